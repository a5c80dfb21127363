// The NTFS on-disk layout that both NTFS readers share (the file-record controls of the platform and
// the raw NTFS listing): boot sector, file record header, attribute header, attribute types and the
// values the listing reads. Offsets in bytes from the start of their structure; every field is
// little-endian (format/le.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/le.h"

namespace zvformat::ntfs {

// Boot sector: the first sector of the volume.
namespace boot {
constexpr std::uint32_t kOem = 0x03;                // 8 bytes "NTFS    "
constexpr std::uint32_t kBytesPerSector = 0x0B;     // 16 bits
constexpr std::uint32_t kSectorsPerCluster = 0x0D;  // 8 bits, see SectorsPerCluster
constexpr std::uint32_t kTotalSectors = 0x28;       // 64 bits
constexpr std::uint32_t kMftLcn = 0x30;             // 64 bits: first cluster of $MFT
constexpr std::uint32_t kMft2Lcn = 0x38;            // 64 bits: first cluster of $MFTMirr
constexpr std::uint32_t kClustersPerRecord = 0x40;  // signed 8 bits; negative n: 2^-n bytes per record
constexpr std::uint32_t kSerial = 0x48;             // 64 bits
constexpr std::uint32_t kBytes = 512;
constexpr char kOemText[8] = {'N', 'T', 'F', 'S', ' ', ' ', ' ', ' '};

// Sectors per cluster from its byte: a power of two up to 128, or 0xF4..0xFF for 2^(256 - value) on
// large clusters; 0 for any other value.
constexpr std::uint32_t SectorsPerCluster(std::uint8_t value) {
  if (value >= 0xF4) return 1u << (256 - value);
  return value != 0 && value <= 0x80 && (value & (value - 1)) == 0 ? value : 0;
}
// Bytes per cluster of a boot sector; 0 when its sectors-per-cluster byte is not valid.
constexpr std::uint64_t ClusterBytes(const std::uint8_t* sector) {
  return static_cast<std::uint64_t>(Le16(sector + kBytesPerSector)) * SectorsPerCluster(sector[kSectorsPerCluster]);
}
}  // namespace boot

// File record header ("FILE").
namespace record {
constexpr char kMagic[4] = {'F', 'I', 'L', 'E'};
constexpr std::uint32_t kUsaOffset = 0x04;       // 16 bits: the update sequence array
constexpr std::uint32_t kUsaCount = 0x06;        // 16 bits: its words, the sequence number included
constexpr std::uint32_t kLinkCount = 0x12;       // 16 bits
constexpr std::uint32_t kFirstAttribute = 0x14;  // 16 bits
constexpr std::uint32_t kBytesInUse = 0x18;      // 32 bits
constexpr std::uint32_t kBytesAllocated = 0x1C;  // 32 bits
constexpr std::uint32_t kBaseRecord = 0x20;      // 64 bits: 0 in a base record
constexpr std::uint32_t kHeaderBytes = 0x28;
constexpr std::uint32_t kSectorStride = 512;  // an update sequence protects every 512 bytes, whatever the sector size
constexpr std::uint64_t kNumberMask = 0x0000FFFFFFFFFFFFull;  // a reference without its sequence number

constexpr bool HasMagic(const std::uint8_t* p) {
  for (std::size_t i = 0; i < sizeof kMagic; ++i)
    if (p[i] != static_cast<std::uint8_t>(kMagic[i])) return false;
  return true;
}
}  // namespace record

// Attribute header: a common part, then the resident or the non-resident form.
namespace attr {
constexpr std::uint32_t kType = 0x00;         // 32 bits
constexpr std::uint32_t kLength = 0x04;       // 32 bits
constexpr std::uint32_t kNonResident = 0x08;  // 8 bits
constexpr std::uint32_t kNameLength = 0x09;   // 8 bits
constexpr std::uint32_t kCommonBytes = 0x10;
// resident
constexpr std::uint32_t kValueLength = 0x10;  // 32 bits
constexpr std::uint32_t kValueOffset = 0x14;  // 16 bits
constexpr std::uint32_t kResidentBytes = 0x18;
// non-resident
constexpr std::uint32_t kLowestVcn = 0x10;        // 64 bits
constexpr std::uint32_t kRunsOffset = 0x20;       // 16 bits
constexpr std::uint32_t kDataSize = 0x30;         // 64 bits
constexpr std::uint32_t kInitializedSize = 0x38;  // 64 bits
constexpr std::uint32_t kNonResidentBytes = 0x40;

// Types.
constexpr std::uint32_t kStandardInformation = 0x10;
constexpr std::uint32_t kAttributeList = 0x20;
constexpr std::uint32_t kFileName = 0x30;
constexpr std::uint32_t kData = 0x80;
constexpr std::uint32_t kBitmap = 0xB0;
constexpr std::uint32_t kEnd = 0xFFFFFFFF;
}  // namespace attr

// $STANDARD_INFORMATION value: four times (FILETIME units), then the file attributes.
namespace stdinfo {
constexpr std::uint32_t kCreationTime = 0x00;      // 64 bits
constexpr std::uint32_t kModificationTime = 0x08;  // 64 bits: the data last written
constexpr std::uint32_t kChangeTime = 0x10;        // 64 bits: the record last changed
constexpr std::uint32_t kAccessTime = 0x18;        // 64 bits
constexpr std::uint32_t kAttributes = 0x20;        // 32 bits
constexpr std::uint32_t kBytes = 0x24;             // the shortest value that holds them
}  // namespace stdinfo

// $FILE_NAME value.
namespace filename {
constexpr std::uint32_t kParent = 0x00;      // 64 bits: the parent folder's reference
constexpr std::uint32_t kFlags = 0x38;       // 32 bits
constexpr std::uint32_t kNameLength = 0x40;  // 8 bits: UTF-16 units
constexpr std::uint32_t kNamespace = 0x41;   // 8 bits
constexpr std::uint32_t kName = 0x42;        // the UTF-16LE name
constexpr std::uint8_t kDosNamespace = 2;    // the 8.3 name of a record that also has a long one
constexpr std::uint32_t kDirectoryFlag = 0x10000000;
}  // namespace filename

// $ATTRIBUTE_LIST entry.
namespace listentry {
constexpr std::uint32_t kType = 0x00;    // 32 bits
constexpr std::uint32_t kLength = 0x04;  // 16 bits
constexpr std::uint32_t kNameLength = 0x06;  // 8 bits
constexpr std::uint32_t kRecord = 0x10;  // 64 bits: the record that holds the attribute
constexpr std::uint32_t kHeaderBytes = 0x18;
constexpr std::uint32_t kLastType = 0x100;  // types above this are not attributes
}  // namespace listentry

}  // namespace zvformat::ntfs
