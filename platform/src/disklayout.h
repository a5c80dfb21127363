// Partition tables as they lie on a disk: the MBR with its chain of extended boot records, reported
// and written in the groups-of-four form of the disk layout controls, and the GUID partition table.
// Pure code over a sector store, so the codecs run on any image file.
#pragma once

#include <cstdint>
#include <vector>

#include "win/diskio.h"
#include "win/types.h"

namespace zvplatform::layout {

struct Geometry {
  DWORD bytesPerSector = 512;
  DWORD sectorsPerTrack = 63;
  DWORD tracksPerCylinder = 255;
  ULONGLONG diskSize = 0;  // bytes
  ULONGLONG Sectors() const { return diskSize / bytesPerSector; }
  ULONGLONG Cylinders() const { return Sectors() / (ULONGLONG(sectorsPerTrack) * tracksPerCylinder); }
};

// Byte-addressed access to the disk; offsets and lengths given here are always whole sectors.
class SectorStore {
 public:
  virtual ~SectorStore() = default;
  virtual bool Read(ULONGLONG offset, void* buffer, DWORD length) = 0;
  virtual bool Write(ULONGLONG offset, const void* buffer, DWORD length) = 0;
  // Makes the writes so far durable before later ones (the order a table change relies on).
  virtual bool Sync() { return true; }
};

// MBR record: boot code, disk signature at 0x1B8, four 16-byte slots from 0x1BE, 0x55 0xAA at 0x1FE.
constexpr DWORD kMbrSignatureOffset = 0x1B8;
constexpr DWORD kMbrSlotsOffset = 0x1BE;
constexpr DWORD kMbrSlotSize = 16;
constexpr DWORD kBootMarkOffset = 0x1FE;
constexpr DWORD kMaxChainRecords = 128;  // extended boot records read at most

struct Chs {
  DWORD cylinder, head, sector;
};
// Sector number to cylinder/head/sector and back (sector counted from 1).
Chs LbaToChs(ULONGLONG lba, const Geometry& g);
ULONGLONG ChsToLba(const Chs& chs, const Geometry& g);
// The three CHS bytes of a slot; positions past cylinder 1023 are written as 1023/last head/last sector.
void EncodeChs(ULONGLONG lba, const Geometry& g, BYTE out[3]);

struct MbrLayout {
  bool present = false;  // the boot mark 0x55AA was found
  bool chainLooped = false;  // the EBR chain linked back to a record already read and was cut there
  DWORD signature = 0;
  std::vector<PARTITION_INFORMATION> entries;  // 0-3 the MBR slots, then four per extended boot record
};

// The MBR and its EBR chain. A disk without a boot mark reads as a layout of no entries.
// Every used entry is recognized; every one that is not a container gets a partition number,
// 1, 2, ... in layout order. A sector that cannot be read is ERROR_READ_FAULT, never the end of
// the chain; a chain that links back to a record already read ends before the repeat.
DWORD ReadMbrLayout(SectorStore& disk, const Geometry& g, MbrLayout& out);
// Writes the MBR (boot code kept) and one extended boot record per group of four entries from the
// first container slot of the MBR, each record at the container that the previous group links to.
// On failure the table on disk is the one that was there before (see the write order in the code).
DWORD WriteMbrLayout(SectorStore& disk, const Geometry& g, const MbrLayout& layout);

// GUID partition table: header at sector 1 ("EFI PART"), entries from the header's entry sector.
constexpr DWORD kGptHeaderSize = 92;
constexpr DWORD kGptEntrySize = 128;
constexpr DWORD kGptMaxEntrySize = 4096;  // 128 times a power of two, at most this
constexpr DWORD kGptMaxEntries = 4096;
struct GptEntry {
  DWORD index = 0;  // slot in the entry array
  GUID type{};
  GUID id{};
  ULONGLONG firstLba = 0, lastLba = 0, attributes = 0;
  WCHAR name[36]{};
};
struct GptLayout {
  GUID diskId{};
  ULONGLONG currentLba = 1, backupLba = 0, firstUsable = 0, lastUsable = 0, entriesLba = 2;
  DWORD entryCount = 128, entrySize = kGptEntrySize;
  std::vector<GptEntry> entries;  // used slots only, in slot order
  bool fromBackup = false;  // the primary header or array was damaged; read from the backup
};

// A protective MBR (a slot of type 0xEE): the disk is GPT-partitioned, whatever state its table is in.
bool HasGpt(SectorStore& disk, const Geometry& g);
// The primary table, or the backup at the last sector when the primary header or its entry array
// is damaged. ERROR_INVALID_DATA when neither copy is whole and sane (CRCs, an entry size of 128
// times a power of two, an array inside the disk, every used entry with first <= last inside the
// usable area); ERROR_READ_FAULT when a sector cannot be read.
DWORD ReadGpt(SectorStore& disk, const Geometry& g, GptLayout& out);
// Writes the primary and the backup header and entry arrays with fresh CRCs.
DWORD WriteGpt(SectorStore& disk, const Geometry& g, const GptLayout& layout);

PARTITION_STYLE DetectStyle(SectorStore& disk, const Geometry& g);

// The layout controls' output buffers. ERROR_INSUFFICIENT_BUFFER (122) when `size` is short;
// `*returned` is the byte count written.
DWORD EncodeLayout(const MbrLayout& layout, void* out, DWORD size, DWORD* returned);
DWORD EncodeLayoutEx(const MbrLayout& layout, void* out, DWORD size, DWORD* returned);
DWORD EncodeLayoutEx(const GptLayout& layout, const Geometry& g, void* out, DWORD size, DWORD* returned);
// The old layout record as the set control receives it; 87 when the count does not fit the size.
DWORD DecodeLayout(const void* in, DWORD size, MbrLayout& out);

// The extended layout record as the set control receives it, applied to the disk's `current` GPT
// (slots kept by partition id, new entries in the first free slots). 87 for a record that does not
// fit its size, too many entries, or entries that overlap or leave the usable area.
DWORD DecodeLayoutEx(const void* in, DWORD size, const Geometry& g, const GptLayout& current, GptLayout& out);

GUID GuidFromBytes(const BYTE* p);
void GuidToBytes(const GUID& g, BYTE* p);

}  // namespace zvplatform::layout
