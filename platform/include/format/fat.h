// The FAT on-disk layout that the raw FAT listing, the volume identification and the volume label
// code read: the boot sector with its parameter block, and the 32-byte directory entry. Offsets in
// bytes from the start of their structure; every field is little-endian (format/le.h).
#pragma once

#include <cstdint>

namespace zvformat::fat {

// Boot sector: the first sector of the volume.
namespace boot {
constexpr std::uint32_t kJump = 0x00;               // 0xEB or 0xE9: a jump over the parameter block
constexpr std::uint32_t kOem = 0x03;                // 8 bytes
constexpr std::uint32_t kBytesPerSector = 0x0B;     // 16 bits
constexpr std::uint32_t kSectorsPerCluster = 0x0D;  // 8 bits
constexpr std::uint32_t kReservedSectors = 0x0E;    // 16 bits
constexpr std::uint32_t kFatCount = 0x10;           // 8 bits
constexpr std::uint32_t kRootEntries = 0x11;        // 16 bits; 0 on FAT32
constexpr std::uint32_t kTotalSectors16 = 0x13;     // 16 bits; 0: see kTotalSectors32
constexpr std::uint32_t kFatSectors16 = 0x16;       // 16 bits; 0 on FAT32
constexpr std::uint32_t kTotalSectors32 = 0x20;     // 32 bits
// FAT32 only.
constexpr std::uint32_t kFatSectors32 = 0x24;  // 32 bits
constexpr std::uint32_t kRootCluster = 0x2C;   // 32 bits
// The extended parameter block: at 0x24 on FAT12/16, at 0x40 on FAT32.
constexpr std::uint32_t kSignature16 = 0x26;  // kExtendedSignature when the serial, label and type follow
constexpr std::uint32_t kSerial16 = 0x27;     // 32 bits
constexpr std::uint32_t kFsType16 = 0x36;     // 8 bytes, "FAT12   " or "FAT16   "
constexpr std::uint32_t kSignature32 = 0x42;
constexpr std::uint32_t kSerial32 = 0x43;
constexpr std::uint32_t kFsType32 = 0x52;  // "FAT32   "
constexpr std::uint8_t kExtendedSignature = 0x29;
constexpr std::uint8_t kJumpShort = 0xEB;
constexpr std::uint8_t kJumpNear = 0xE9;
}  // namespace boot

// Directory entry: a short (8.3) entry, or one part of a long name (attributes kLongNameAttr).
namespace dir {
constexpr std::uint32_t kEntryBytes = 32;
constexpr std::uint32_t kName = 0x00;         // kNameBytes, blank-padded, in the OEM code page
constexpr std::uint32_t kExtension = 0x08;    // kExtensionBytes, the same way
constexpr std::uint32_t kNameBytes = 8;
constexpr std::uint32_t kExtensionBytes = 3;
constexpr std::uint32_t kAttributes = 0x0B;   // 8 bits
constexpr std::uint32_t kCase = 0x0C;         // 8 bits: kLowerName, kLowerExtension
constexpr std::uint32_t kCreateTime = 0x0E;   // 16 bits, DOS time
constexpr std::uint32_t kCreateDate = 0x10;   // 16 bits, DOS date
constexpr std::uint32_t kAccessDate = 0x12;   // 16 bits
constexpr std::uint32_t kClusterHigh = 0x14;  // 16 bits, FAT32
constexpr std::uint32_t kWriteTime = 0x16;    // 16 bits
constexpr std::uint32_t kWriteDate = 0x18;    // 16 bits
constexpr std::uint32_t kClusterLow = 0x1A;   // 16 bits
constexpr std::uint32_t kSize = 0x1C;         // 32 bits
constexpr std::uint8_t kLowerName = 0x08;       // the 8.3 name is shown in lower case
constexpr std::uint8_t kLowerExtension = 0x10;  // its extension too
constexpr std::uint8_t kLongNameAttr = 0x0F;
constexpr std::uint8_t kVolumeLabelAttr = 0x08;
constexpr std::uint8_t kDirectoryAttr = 0x10;
constexpr std::uint8_t kDeleted = 0xE5;    // first name byte of a deleted entry
constexpr std::uint8_t kEscapedE5 = 0x05;  // first name byte that stands for a real 0xE5
// Long-name part: its ordinal in byte 0 (0x40 marks the last part), 13 UTF-16 units at these offsets.
constexpr std::uint8_t kOrdinalMask = 0x3F;
constexpr std::uint32_t kUnitsPerLongEntry = 13;
constexpr std::uint32_t kLongNameUnitOffsets[kUnitsPerLongEntry] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
// "." and "..", which open every folder.
constexpr std::uint64_t kDotEntriesBytes = 2 * kEntryBytes;
// What a name of `units` UTF-16 units takes in its folder at the most: its short entry and the
// long-name parts that carry it (a name already in 8.3 form needs none; counting them errs high).
constexpr std::uint64_t NameEntriesBytes(std::uint64_t units) {
  return kEntryBytes * (1 + (units + kUnitsPerLongEntry - 1) / kUnitsPerLongEntry);
}
}  // namespace dir

}  // namespace zvformat::fat
