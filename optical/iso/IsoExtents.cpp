/*
 * Reads the volume descriptors of an ISO 9660 image file and lists the start sector and byte
 * length of each file it finds in the primary hierarchy and, when there is one, in the Joliet
 * hierarchy. ReadImageExtents scans descriptors from sector 16 and keeps the first primary and
 * first Joliet descriptor. It hands each root record to WalkHierarchy, which reads directories
 * breadth first and checks each record against the image size and the sector bounds. Any malformed
 * structure makes the call return FALSE.
 */
#include "optical/iso/IsoExtents.h"

#include <cstring>
#include <deque>
#include <set>

#include "win/files.h"

namespace zviso {

namespace {

constexpr DWORD kSector = 2048;
constexpr DWORD kFirstDescriptor = 16;
constexpr DWORD kMostDescriptors = 64;
// A directory larger than this is taken for a damaged record rather than read.
constexpr DWORD kMostDirectoryBytes = 256u << 20;
constexpr std::size_t kRootRecordAt = 156;
constexpr std::size_t kRecordHeader = 33;  // the fixed part of a directory record, before the name
constexpr BYTE kFlagDirectory = 0x02;

// Little-endian: the bytes 00 08 00 00 give 2048.
DWORD Le32(const BYTE* p) {
  return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 | static_cast<DWORD>(p[2]) << 16 |
         static_cast<DWORD>(p[3]) << 24;
}

bool ReadAt(HANDLE image, ULONGLONG offset, BYTE* out, DWORD bytes) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  // A short read counts as a failure, so a truncated image fails too.
  return ReadFile(image, out, bytes, &got, &at) && got == bytes;
}

// Walks the hierarchy under the root record `root`, adding every file to `out`; every directory
// lies within the image's `imageBytes`.
bool WalkHierarchy(HANDLE image, ULONGLONG imageBytes, const BYTE* root, std::vector<IsoFileExtent>& out) {
  // Byte 2 of a directory record holds the little-endian extent sector, and byte 10 holds the data
  // length.
  std::deque<IsoFileExtent> pending{{Le32(root + 2), Le32(root + 10)}};
  // A directory sector met twice fails the walk, so a loop of directory records cannot run
  // forever.
  std::set<DWORD> seen{Le32(root + 2)};
  std::vector<BYTE> dir;
  while (!pending.empty()) {
    const IsoFileExtent d = pending.front();
    pending.pop_front();
    const ULONGLONG at = static_cast<ULONGLONG>(d.sector) * kSector;
    // A sector of 100 with 4096 bytes starts at byte 204,800 and must end within the file.
    if (d.bytes == 0 || d.bytes > kMostDirectoryBytes || at + d.bytes > imageBytes) return false;
    dir.resize(d.bytes);
    if (!ReadAt(image, at, dir.data(), d.bytes)) return false;
    std::size_t pos = 0;
    while (pos < dir.size()) {
      const std::size_t len = dir[pos];
      if (len == 0) {  // the rest of this sector is unused; records never cross a sector
        // pos 2100 moves on to 4096, the start of the next sector.
        pos = (pos / kSector + 1) * kSector;
        continue;
      }
      // A record needs its 33 fixed bytes plus at least one name byte, and it must fit both within
      // the directory and within its sector.
      if (len < kRecordHeader + 1 || pos + len > dir.size() || pos % kSector + len > kSector) return false;
      const BYTE* r = dir.data() + pos;
      const std::size_t nameLen = r[32];
      if (kRecordHeader + nameLen > len) return false;
      // One-byte names 0 and 1 are the directory itself and its parent.
      const bool selfOrParent = nameLen == 1 && (r[33] == 0 || r[33] == 1);
      if (!selfOrParent) {
        const IsoFileExtent e{Le32(r + 2), Le32(r + 10)};
        // Bit 0x02 of byte 25 marks a directory.
        if (r[25] & kFlagDirectory) {
          if (!seen.insert(e.sector).second) return false;
          pending.push_back(e);
        } else {
          out.push_back(e);
        }
      }
      pos += len;
    }
  }
  return true;
}

}  // namespace

BOOL ReadImageExtents(HANDLE image, IsoImageExtents& outExtents) {
  outExtents = IsoImageExtents{};
  BYTE primary[kSector], joliet[kSector], vd[kSector];
  bool havePrimary = false, haveJoliet = false;
  // Sectors 16 to 79 at most; a set with no terminator ends after 64 descriptors.
  for (DWORD s = kFirstDescriptor; s < kFirstDescriptor + kMostDescriptors; ++s) {
    if (!ReadAt(image, static_cast<ULONGLONG>(s) * kSector, vd, kSector)) return FALSE;
    if (std::memcmp(vd + 1, "CD001", 5) != 0) return FALSE;
    // Type 255 ends the descriptor set, and type 1 is the primary descriptor.
    if (vd[0] == 255) break;
    if (vd[0] == 1 && !havePrimary) {
      std::memcpy(primary, vd, kSector);
      havePrimary = true;
    } else if (vd[0] == 2 && !haveJoliet && vd[88] == '%' && vd[89] == '/' &&
               (vd[90] == '@' || vd[90] == 'C' || vd[90] == 'E')) {
      std::memcpy(joliet, vd, kSector);
      haveJoliet = true;
    }
  }
  LARGE_INTEGER size{};
  if (!havePrimary || !GetFileSizeEx(image, &size)) return FALSE;
  const auto bytes = static_cast<ULONGLONG>(size.QuadPart);
  // The root directory record lies at byte 156 of the descriptor.
  if (!WalkHierarchy(image, bytes, primary + kRootRecordAt, outExtents.primary)) return FALSE;
  if (haveJoliet && !WalkHierarchy(image, bytes, joliet + kRootRecordAt, outExtents.joliet)) return FALSE;
  return TRUE;
}

}  // namespace zviso
