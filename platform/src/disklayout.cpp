// Partition-table codecs. Sections: CHS arithmetic; MBR and EBR chain (read, write); GPT (read,
// write); the layout controls' buffers.
#include "platform/src/disklayout.h"

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <set>

#include "format/le.h"
#include "win/errors.h"

namespace zvplatform::layout {
namespace {

using zvformat::Le16;
using zvformat::Le32;
using zvformat::Le64;
using zvformat::PutLe16;
using zvformat::PutLe32;
using zvformat::PutLe64;

// One MBR or EBR slot (kMbrSlotSize bytes).
constexpr DWORD kSlotBootFlag = 0;
constexpr DWORD kSlotStartChs = 1;     // 3 bytes
constexpr DWORD kSlotType = 4;
constexpr DWORD kSlotEndChs = 5;       // 3 bytes
constexpr DWORD kSlotFirstSector = 8;  // 32 bits, from the table's own sector (a link: from the container)
constexpr DWORD kSlotSectorCount = 12; // 32 bits
constexpr BYTE kSlotActive = 0x80;
constexpr BYTE kBootMark[2] = {0x55, 0xAA};

bool HasBootMark(const std::vector<BYTE>& s) {
  return s.size() >= 512 && std::memcmp(&s[kBootMarkOffset], kBootMark, sizeof kBootMark) == 0;
}
void SetBootMark(std::vector<BYTE>& s) { std::memcpy(&s[kBootMarkOffset], kBootMark, sizeof kBootMark); }

// One 16-byte slot: boot flag, start CHS, type, end CHS, relative start sector, sector count.
PARTITION_INFORMATION DecodeSlot(const BYTE* slot, ULONGLONG base, DWORD bps) {
  PARTITION_INFORMATION e{};
  e.PartitionType = slot[kSlotType];
  if (e.PartitionType == PARTITION_ENTRY_UNUSED) return e;
  DWORD rel = Le32(slot + kSlotFirstSector);
  e.StartingOffset.QuadPart = LONGLONG(base + ULONGLONG(rel) * bps);
  e.PartitionLength.QuadPart = LONGLONG(ULONGLONG(Le32(slot + kSlotSectorCount)) * bps);
  e.HiddenSectors = rel;
  e.BootIndicator = slot[kSlotBootFlag] == kSlotActive;
  return e;
}

void EncodeSlot(BYTE* slot, const PARTITION_INFORMATION& e, ULONGLONG base, const Geometry& g) {
  std::memset(slot, 0, kMbrSlotSize);
  if (e.PartitionType == PARTITION_ENTRY_UNUSED) return;
  ULONGLONG first = ULONGLONG(e.StartingOffset.QuadPart) / g.bytesPerSector;
  ULONGLONG count = ULONGLONG(e.PartitionLength.QuadPart) / g.bytesPerSector;
  slot[kSlotBootFlag] = e.BootIndicator ? kSlotActive : 0x00;
  EncodeChs(first, g, slot + kSlotStartChs);
  slot[kSlotType] = e.PartitionType;
  EncodeChs(count ? first + count - 1 : first, g, slot + kSlotEndChs);
  PutLe32(slot + kSlotFirstSector, DWORD(first - base / g.bytesPerSector));
  PutLe32(slot + kSlotSectorCount, DWORD(count));
}

void NumberPartitions(std::vector<PARTITION_INFORMATION>& entries) {
  DWORD n = 1;
  for (auto& e : entries) {
    // Every used slot is reported as recognized (containers included, so that readers of the
    // layout see the extended container); every one that is not a container gets a number,
    // whatever its type.
    e.RecognizedPartition = e.PartitionType != PARTITION_ENTRY_UNUSED;
    e.PartitionNumber = e.RecognizedPartition && !IsContainerPartition(e.PartitionType) ? n++ : 0;
  }
}

}  // namespace

// --- CHS arithmetic ---

Chs LbaToChs(ULONGLONG lba, const Geometry& g) {
  ULONGLONG perCylinder = ULONGLONG(g.sectorsPerTrack) * g.tracksPerCylinder;
  return Chs{DWORD(lba / perCylinder), DWORD((lba % perCylinder) / g.sectorsPerTrack), DWORD(lba % g.sectorsPerTrack + 1)};
}

ULONGLONG ChsToLba(const Chs& chs, const Geometry& g) {
  return (ULONGLONG(chs.cylinder) * g.tracksPerCylinder + chs.head) * g.sectorsPerTrack + chs.sector - 1;
}

void EncodeChs(ULONGLONG lba, const Geometry& g, BYTE out[3]) {
  Chs c = LbaToChs(lba, g);
  if (c.cylinder > 1023) c = Chs{1023, g.tracksPerCylinder - 1, g.sectorsPerTrack};
  out[0] = BYTE(c.head);
  out[1] = BYTE((c.sector & 0x3F) | ((c.cylinder >> 2) & 0xC0));
  out[2] = BYTE(c.cylinder & 0xFF);
}

// --- MBR and EBR chain ---

namespace {

// One record of the chain as it lies on disk: the MBR at 0, then each extended boot record.
struct Record {
  ULONGLONG at = 0;
  std::vector<BYTE> bytes;
};

// The first container slot of a record (MBR: the container; EBR: the link to the next record).
const BYTE* FirstContainerSlot(const std::vector<BYTE>& sector) {
  for (DWORD i = 0; i < 4; ++i) {
    const BYTE* slot = &sector[kMbrSlotsOffset + i * kMbrSlotSize];
    if (IsContainerPartition(slot[kSlotType])) return slot;
  }
  return nullptr;
}

// The MBR and the records its container chain reaches, in chain order. A record without the boot
// mark, or a link outside the disk, ends the chain; a link back to a record already read ends it
// too (`*looped`). A read that fails is an error: the rest of the chain is unknown, not absent.
DWORD ReadChain(SectorStore& disk, const Geometry& g, std::vector<Record>& out, bool* looped) {
  const DWORD bps = g.bytesPerSector;
  out.clear();
  *looped = false;
  Record mbr{0, std::vector<BYTE>(bps)};
  if (!disk.Read(0, mbr.bytes.data(), bps)) return ERROR_READ_FAULT;
  out.push_back(std::move(mbr));
  if (!HasBootMark(out[0].bytes)) return ERROR_SUCCESS;
  const BYTE* container = FirstContainerSlot(out[0].bytes);
  if (!container) return ERROR_SUCCESS;
  const ULONGLONG extStart = ULONGLONG(Le32(container + kSlotFirstSector)) * bps;
  std::set<ULONGLONG> seen{0};
  for (ULONGLONG at = extStart; out.size() <= kMaxChainRecords;) {
    if (!seen.insert(at).second) {
      *looped = true;
      break;
    }
    if (at > g.diskSize || g.diskSize - at < bps) break;
    Record r{at, std::vector<BYTE>(bps)};
    if (!disk.Read(at, r.bytes.data(), bps)) return ERROR_READ_FAULT;
    if (!HasBootMark(r.bytes)) break;
    const BYTE* link = FirstContainerSlot(r.bytes);
    out.push_back(std::move(r));
    if (!link) break;
    at = extStart + ULONGLONG(Le32(link + kSlotFirstSector)) * bps;
  }
  return ERROR_SUCCESS;
}

}  // namespace

DWORD ReadMbrLayout(SectorStore& disk, const Geometry& g, MbrLayout& out) {
  out = MbrLayout{};
  std::vector<Record> chain;
  bool looped = false;
  if (DWORD e = ReadChain(disk, g, chain, &looped)) return e;
  const std::vector<BYTE>& mbr = chain[0].bytes;
  if (!HasBootMark(mbr)) return ERROR_SUCCESS;
  out.present = true;
  out.chainLooped = looped;
  out.signature = Le32(&mbr[kMbrSignatureOffset]);
  ULONGLONG extStart = 0;
  bool hasExt = false;
  for (DWORD i = 0; i < 4; ++i) {
    auto e = DecodeSlot(&mbr[kMbrSlotsOffset + i * kMbrSlotSize], 0, g.bytesPerSector);
    if (!hasExt && IsContainerPartition(e.PartitionType)) {
      hasExt = true;
      extStart = ULONGLONG(e.StartingOffset.QuadPart);
    }
    out.entries.push_back(e);
  }
  for (size_t r = 1; r < chain.size(); ++r)
    for (DWORD i = 0; i < 4; ++i) {
      const BYTE* slot = &chain[r].bytes[kMbrSlotsOffset + i * kMbrSlotSize];
      // Links count from the container's start, partitions from their own record.
      out.entries.push_back(DecodeSlot(slot, IsContainerPartition(slot[kSlotType]) ? extStart : chain[r].at, g.bytesPerSector));
    }
  NumberPartitions(out.entries);
  return ERROR_SUCCESS;
}

namespace {

// The records that hold `layout`: the MBR (its boot code taken from `oldMbr`), then one extended
// boot record per group of four entries from the first container slot of the MBR, each at the
// container that the previous group links to; a container with no group of its own gets an empty
// record, so no stale chain hangs from it.
std::vector<Record> BuildChain(const Geometry& g, const MbrLayout& layout, const std::vector<BYTE>& oldMbr) {
  const DWORD bps = g.bytesPerSector;
  std::vector<Record> out;
  Record mbr{0, HasBootMark(oldMbr) ? oldMbr : std::vector<BYTE>(bps)};
  PutLe32(&mbr.bytes[kMbrSignatureOffset], layout.signature);
  const PARTITION_INFORMATION* ext = nullptr;
  for (DWORD i = 0; i < 4; ++i) {
    PARTITION_INFORMATION e = i < layout.entries.size() ? layout.entries[i] : PARTITION_INFORMATION{};
    EncodeSlot(&mbr.bytes[kMbrSlotsOffset + i * kMbrSlotSize], e, 0, g);
    if (!ext && i < layout.entries.size() && IsContainerPartition(e.PartitionType)) ext = &layout.entries[i];
  }
  SetBootMark(mbr.bytes);
  out.push_back(std::move(mbr));
  if (!ext) return out;

  const ULONGLONG extStart = ULONGLONG(ext->StartingOffset.QuadPart);
  ULONGLONG ebr = extStart;
  bool pending = true;  // a container points at `ebr` and its record is not built yet
  for (size_t group = 4; pending && group < layout.entries.size(); group += 4) {
    Record r{ebr, std::vector<BYTE>(bps)};
    pending = false;
    ULONGLONG next = 0;
    for (size_t i = 0; i < 4; ++i) {
      PARTITION_INFORMATION e = group + i < layout.entries.size() ? layout.entries[group + i] : PARTITION_INFORMATION{};
      bool container = IsContainerPartition(e.PartitionType);
      EncodeSlot(&r.bytes[kMbrSlotsOffset + i * kMbrSlotSize], e, container ? extStart : ebr, g);
      if (container && !pending) {
        pending = true;
        next = ULONGLONG(e.StartingOffset.QuadPart);
      }
    }
    SetBootMark(r.bytes);
    out.push_back(std::move(r));
    ebr = next;
  }
  if (pending) {
    Record r{ebr, std::vector<BYTE>(bps)};
    SetBootMark(r.bytes);
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace

// A failed write never tears the table. Records at places the table on disk does not use are
// written first (the last of the chain first) and flushed: nothing links to them yet. Then the
// records the table on disk uses are rewritten, deepest first and the MBR last, each one sector, so
// the old chain stays whole until the write that links the new one in. Records that do not change
// are not written. When a write or the final flush fails, the records already rewritten get their
// old bytes back, so a failure leaves the old table on disk.
DWORD WriteMbrLayout(SectorStore& disk, const Geometry& g, const MbrLayout& layout) {
  const DWORD bps = g.bytesPerSector;
  std::vector<Record> old;
  bool looped = false;
  if (DWORD e = ReadChain(disk, g, old, &looped)) return e;
  std::vector<Record> chain = BuildChain(g, layout, old[0].bytes);
  std::set<ULONGLONG> places;
  for (const Record& r : chain)
    if (!places.insert(r.at).second || r.at > g.diskSize || g.diskSize - r.at < bps) return ERROR_INVALID_PARAMETER;

  std::vector<const Record*> fresh, changed;
  std::vector<const std::vector<BYTE>*> before;  // the old bytes of each of `changed`
  for (auto r = chain.rbegin(); r != chain.rend(); ++r) {
    auto o = std::find_if(old.begin(), old.end(), [&](const Record& x) { return x.at == r->at; });
    if (o == old.end()) {
      fresh.push_back(&*r);
    } else if (o->bytes != r->bytes) {
      changed.push_back(&*r);
      before.push_back(&o->bytes);
    }
  }
  for (const Record* r : fresh)
    if (!disk.Write(r->at, r->bytes.data(), bps)) return ERROR_WRITE_FAULT;
  if (!fresh.empty() && !disk.Sync()) return ERROR_WRITE_FAULT;

  if (changed.empty()) return ERROR_SUCCESS;
  size_t written = 0;
  bool ok = true;
  // A write that fails may still have reached the disk: it is put back as well.
  for (; ok && written < changed.size(); ++written) ok = disk.Write(changed[written]->at, changed[written]->bytes.data(), bps);
  if (ok && disk.Sync()) return ERROR_SUCCESS;
  while (written-- > 0) disk.Write(changed[written]->at, before[written]->data(), bps);
  disk.Sync();
  return ERROR_WRITE_FAULT;
}

// --- GPT ---

namespace {

// A GUID on disk: the first three fields little-endian, the last eight bytes as they are.
constexpr DWORD kGuidData1 = 0;
constexpr DWORD kGuidData2 = 4;
constexpr DWORD kGuidData3 = 6;
constexpr DWORD kGuidData4 = 8;

// GPT header (LBA 1, and its backup in the last sector).
constexpr DWORD kHdrSignature = 0;  // "EFI PART"
constexpr DWORD kHdrRevision = 8;
constexpr DWORD kHdrSize = 12;
constexpr DWORD kHdrCrc = 16;  // CRC-32 of the header with this field zero
constexpr DWORD kHdrCurrentLba = 24;
constexpr DWORD kHdrBackupLba = 32;
constexpr DWORD kHdrFirstUsable = 40;
constexpr DWORD kHdrLastUsable = 48;
constexpr DWORD kHdrDiskId = 56;
constexpr DWORD kHdrEntriesLba = 72;
constexpr DWORD kHdrEntryCount = 80;
constexpr DWORD kHdrEntrySize = 84;
constexpr DWORD kHdrEntriesCrc = 88;

// GPT partition entry.
constexpr DWORD kEntType = 0;
constexpr DWORD kEntId = 16;
constexpr DWORD kEntFirstLba = 32;
constexpr DWORD kEntLastLba = 40;
constexpr DWORD kEntAttributes = 48;
constexpr DWORD kEntName = 56;  // 36 UTF-16LE units
constexpr DWORD kEntNameUnits = 36;
static_assert(sizeof(GptEntry::name) == kEntNameUnits * sizeof(WCHAR) && kEntName + 2 * kEntNameUnits == kGptEntrySize);

}  // namespace

GUID GuidFromBytes(const BYTE* p) {
  GUID g{};
  g.Data1 = Le32(p + kGuidData1);
  g.Data2 = Le16(p + kGuidData2);
  g.Data3 = Le16(p + kGuidData3);
  std::memcpy(g.Data4, p + kGuidData4, sizeof g.Data4);
  return g;
}

void GuidToBytes(const GUID& g, BYTE* p) {
  PutLe32(p + kGuidData1, g.Data1);
  PutLe16(p + kGuidData2, g.Data2);
  PutLe16(p + kGuidData3, g.Data3);
  std::memcpy(p + kGuidData4, g.Data4, sizeof g.Data4);
}

namespace {

constexpr char kGptSignature[8] = {'E', 'F', 'I', ' ', 'P', 'A', 'R', 'T'};
constexpr DWORD kGptRevision = 0x00010000;

DWORD Crc(const BYTE* p, size_t n) { return DWORD(crc32(crc32(0L, Z_NULL, 0), p, uInt(n))); }

bool ValidHeader(const std::vector<BYTE>& h) {
  if (std::memcmp(h.data() + kHdrSignature, kGptSignature, sizeof kGptSignature) != 0) return false;
  DWORD size = Le32(&h[kHdrSize]);
  if (size < kGptHeaderSize || size > h.size()) return false;
  std::vector<BYTE> copy(h.begin(), h.begin() + size);
  PutLe32(&copy[kHdrCrc], 0);
  return Crc(copy.data(), size) == Le32(&h[kHdrCrc]);
}

bool HasProtectiveSlot(const std::vector<BYTE>& mbr) {
  if (!HasBootMark(mbr)) return false;
  for (DWORD i = 0; i < 4; ++i)
    if (mbr[kMbrSlotsOffset + i * kMbrSlotSize + kSlotType] == PARTITION_GPT_PROTECTIVE) return true;
  return false;
}

bool IsZeroGuid(const GUID& g) { return g == GUID{}; }

}  // namespace

namespace {

// One copy of the table: the header at `lba` and the entry array it names, every field checked
// before it is used, so that no crafted header can make a read, a size or an offset overflow.
DWORD ReadGptCopy(SectorStore& disk, const Geometry& g, ULONGLONG lba, GptLayout& out) {
  out = GptLayout{};
  const DWORD bps = g.bytesPerSector;
  const ULONGLONG sectors = g.Sectors();
  if (lba >= sectors) return ERROR_INVALID_DATA;
  std::vector<BYTE> h(bps);
  if (!disk.Read(lba * bps, h.data(), bps)) return ERROR_READ_FAULT;
  if (!ValidHeader(h)) return ERROR_INVALID_DATA;
  out.currentLba = Le64(&h[kHdrCurrentLba]);
  out.backupLba = Le64(&h[kHdrBackupLba]);
  out.firstUsable = Le64(&h[kHdrFirstUsable]);
  out.lastUsable = Le64(&h[kHdrLastUsable]);
  out.diskId = GuidFromBytes(&h[kHdrDiskId]);
  out.entriesLba = Le64(&h[kHdrEntriesLba]);
  out.entryCount = Le32(&h[kHdrEntryCount]);
  out.entrySize = Le32(&h[kHdrEntrySize]);
  // Entries are 128 bytes times a power of two; the array at most kGptMaxArrayBytes.
  if (out.currentLba != lba || out.entrySize < kGptEntrySize || out.entrySize > kGptMaxEntrySize ||
      (out.entrySize & (out.entrySize - 1)) != 0 || out.entryCount == 0 || out.entryCount > kGptMaxEntries)
    return ERROR_INVALID_DATA;
  const ULONGLONG bytes = ULONGLONG(out.entryCount) * out.entrySize;
  const ULONGLONG arraySectors = (bytes + bps - 1) / bps;
  if (out.entriesLba < 2 || out.entriesLba >= sectors || arraySectors > sectors - out.entriesLba ||
      (out.entriesLba <= lba && lba < out.entriesLba + arraySectors))
    return ERROR_INVALID_DATA;
  if (out.firstUsable > out.lastUsable || out.lastUsable >= sectors) return ERROR_INVALID_DATA;
  std::vector<BYTE> arr(arraySectors * bps);
  if (!disk.Read(out.entriesLba * bps, arr.data(), DWORD(arr.size()))) return ERROR_READ_FAULT;
  if (Crc(arr.data(), size_t(bytes)) != Le32(&h[kHdrEntriesCrc])) return ERROR_INVALID_DATA;
  for (DWORD i = 0; i < out.entryCount; ++i) {
    const BYTE* p = &arr[size_t(i) * out.entrySize];
    GptEntry e;
    e.index = i;
    e.type = GuidFromBytes(p + kEntType);
    if (IsZeroGuid(e.type)) continue;
    e.id = GuidFromBytes(p + kEntId);
    e.firstLba = Le64(p + kEntFirstLba);
    e.lastLba = Le64(p + kEntLastLba);
    e.attributes = Le64(p + kEntAttributes);
    if (e.firstLba > e.lastLba || e.firstLba < out.firstUsable || e.lastLba > out.lastUsable) return ERROR_INVALID_DATA;
    for (DWORD c = 0; c < kEntNameUnits; ++c) e.name[c] = WCHAR(Le16(p + kEntName + 2 * c));
    out.entries.push_back(e);
  }
  return ERROR_SUCCESS;
}

}  // namespace

bool HasGpt(SectorStore& disk, const Geometry& g) {
  std::vector<BYTE> s(g.bytesPerSector);
  return disk.Read(0, s.data(), g.bytesPerSector) && HasProtectiveSlot(s);
}

DWORD ReadGpt(SectorStore& disk, const Geometry& g, GptLayout& out) {
  const DWORD primary = ReadGptCopy(disk, g, 1, out);
  if (primary == ERROR_SUCCESS) return ERROR_SUCCESS;
  // The primary header or its array is damaged: the backup at the disk's last sector serves, as
  // it does for sfdisk, sgdisk and blkid. The layout then describes the primary as it is to be
  // written again (header at 1, array at 2).
  const ULONGLONG last = g.Sectors() ? g.Sectors() - 1 : 0;
  if (ReadGptCopy(disk, g, last, out) != ERROR_SUCCESS) {
    out = GptLayout{};
    return primary;
  }
  out.fromBackup = true;
  out.backupLba = out.currentLba;
  out.currentLba = 1;
  out.entriesLba = 2;
  return ERROR_SUCCESS;
}

DWORD WriteGpt(SectorStore& disk, const Geometry& g, const GptLayout& layout) {
  const DWORD bps = g.bytesPerSector;
  const ULONGLONG lastSector = g.Sectors() - 1;
  const ULONGLONG bytes = ULONGLONG(layout.entryCount) * layout.entrySize;
  const ULONGLONG rounded = (bytes + bps - 1) / bps * bps;
  std::vector<BYTE> arr(rounded);
  for (const auto& e : layout.entries) {
    if (e.index >= layout.entryCount) return ERROR_INVALID_PARAMETER;
    BYTE* p = &arr[size_t(e.index) * layout.entrySize];
    GuidToBytes(e.type, p + kEntType);
    GuidToBytes(e.id, p + kEntId);
    PutLe64(p + kEntFirstLba, e.firstLba);
    PutLe64(p + kEntLastLba, e.lastLba);
    PutLe64(p + kEntAttributes, e.attributes);
    for (DWORD c = 0; c < kEntNameUnits; ++c) PutLe16(p + kEntName + 2 * c, e.name[c]);
  }
  const DWORD arrCrc = Crc(arr.data(), size_t(bytes));
  const ULONGLONG backupEntries = lastSector - rounded / bps;
  auto header = [&](ULONGLONG current, ULONGLONG other, ULONGLONG entries) {
    std::vector<BYTE> h(bps);
    std::memcpy(h.data() + kHdrSignature, kGptSignature, sizeof kGptSignature);
    PutLe32(&h[kHdrRevision], kGptRevision);
    PutLe32(&h[kHdrSize], kGptHeaderSize);
    PutLe64(&h[kHdrCurrentLba], current);
    PutLe64(&h[kHdrBackupLba], other);
    PutLe64(&h[kHdrFirstUsable], layout.firstUsable);
    PutLe64(&h[kHdrLastUsable], layout.lastUsable);
    GuidToBytes(layout.diskId, &h[kHdrDiskId]);
    PutLe64(&h[kHdrEntriesLba], entries);
    PutLe32(&h[kHdrEntryCount], layout.entryCount);
    PutLe32(&h[kHdrEntrySize], layout.entrySize);
    PutLe32(&h[kHdrEntriesCrc], arrCrc);
    PutLe32(&h[kHdrCrc], Crc(h.data(), kGptHeaderSize));
    return h;
  };
  auto primary = header(1, lastSector, layout.entriesLba);
  auto backup = header(lastSector, 1, backupEntries);
  if (!disk.Write(layout.entriesLba * bps, arr.data(), DWORD(rounded)) || !disk.Write(bps, primary.data(), bps) ||
      !disk.Write(backupEntries * bps, arr.data(), DWORD(rounded)) || !disk.Write(lastSector * bps, backup.data(), bps))
    return ERROR_WRITE_FAULT;
  return ERROR_SUCCESS;
}

PARTITION_STYLE DetectStyle(SectorStore& disk, const Geometry& g) {
  std::vector<BYTE> s(g.bytesPerSector);
  if (!disk.Read(0, s.data(), g.bytesPerSector) || !HasBootMark(s)) return PARTITION_STYLE_RAW;
  return HasGpt(disk, g) ? PARTITION_STYLE_GPT : PARTITION_STYLE_MBR;
}

// --- layout control buffers ---

namespace {
constexpr DWORD kLayoutHeader = offsetof(DRIVE_LAYOUT_INFORMATION, PartitionEntry);
constexpr DWORD kLayoutExHeader = offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry);
}  // namespace

DWORD EncodeLayout(const MbrLayout& layout, void* out, DWORD size, DWORD* returned) {
  DWORD need = kLayoutHeader + DWORD(layout.entries.size() * sizeof(PARTITION_INFORMATION));
  if (returned) *returned = 0;
  if (!out || size < need) return ERROR_INSUFFICIENT_BUFFER;
  auto* d = static_cast<BYTE*>(out);
  std::memset(d, 0, need);
  DWORD count = DWORD(layout.entries.size());
  std::memcpy(d + offsetof(DRIVE_LAYOUT_INFORMATION, PartitionCount), &count, sizeof count);
  std::memcpy(d + offsetof(DRIVE_LAYOUT_INFORMATION, Signature), &layout.signature, sizeof layout.signature);
  if (count) std::memcpy(d + kLayoutHeader, layout.entries.data(), count * sizeof(PARTITION_INFORMATION));
  if (returned) *returned = need;
  return ERROR_SUCCESS;
}

namespace {
// Checks room for `count` extended entries and zeroes it; nullptr (with `*result` 122) when short.
BYTE* BeginLayoutEx(size_t count, void* out, DWORD size, DWORD* returned, DWORD* result) {
  DWORD need = kLayoutExHeader + DWORD(count * sizeof(PARTITION_INFORMATION_EX));
  if (returned) *returned = 0;
  *result = ERROR_INSUFFICIENT_BUFFER;
  if (!out || size < need) return nullptr;
  std::memset(out, 0, need);
  if (returned) *returned = need;
  *result = ERROR_SUCCESS;
  return static_cast<BYTE*>(out);
}
}  // namespace

DWORD EncodeLayoutEx(const MbrLayout& layout, void* out, DWORD size, DWORD* returned) {
  DWORD result;
  BYTE* d = BeginLayoutEx(layout.entries.size(), out, size, returned, &result);
  if (!d) return result;
  DRIVE_LAYOUT_INFORMATION_EX head{};
  head.PartitionStyle = layout.present ? PARTITION_STYLE_MBR : PARTITION_STYLE_RAW;
  head.PartitionCount = DWORD(layout.entries.size());
  head.Mbr.Signature = layout.signature;
  std::memcpy(d, &head, kLayoutExHeader);
  for (size_t i = 0; i < layout.entries.size(); ++i) {
    const auto& s = layout.entries[i];
    PARTITION_INFORMATION_EX e{};
    e.PartitionStyle = PARTITION_STYLE_MBR;
    e.StartingOffset = s.StartingOffset;
    e.PartitionLength = s.PartitionLength;
    e.PartitionNumber = s.PartitionNumber;
    e.RewritePartition = s.RewritePartition;
    e.Mbr.PartitionType = s.PartitionType;
    e.Mbr.BootIndicator = s.BootIndicator;
    e.Mbr.RecognizedPartition = s.RecognizedPartition;
    e.Mbr.HiddenSectors = s.HiddenSectors;
    std::memcpy(d + kLayoutExHeader + i * sizeof(e), &e, sizeof(e));
  }
  return ERROR_SUCCESS;
}

DWORD EncodeLayoutEx(const GptLayout& layout, const Geometry& g, void* out, DWORD size, DWORD* returned) {
  DWORD result;
  BYTE* d = BeginLayoutEx(layout.entries.size(), out, size, returned, &result);
  if (!d) return result;
  DRIVE_LAYOUT_INFORMATION_EX head{};
  head.PartitionStyle = PARTITION_STYLE_GPT;
  head.PartitionCount = DWORD(layout.entries.size());
  head.Gpt.DiskId = layout.diskId;
  head.Gpt.StartingUsableOffset.QuadPart = LONGLONG(layout.firstUsable * g.bytesPerSector);
  head.Gpt.UsableLength.QuadPart = LONGLONG((layout.lastUsable + 1 - layout.firstUsable) * g.bytesPerSector);
  head.Gpt.MaxPartitionCount = layout.entryCount;
  std::memcpy(d, &head, kLayoutExHeader);
  for (size_t i = 0; i < layout.entries.size(); ++i) {
    const auto& s = layout.entries[i];
    PARTITION_INFORMATION_EX e{};
    e.PartitionStyle = PARTITION_STYLE_GPT;
    e.StartingOffset.QuadPart = LONGLONG(s.firstLba * g.bytesPerSector);
    e.PartitionLength.QuadPart = LONGLONG((s.lastLba + 1 - s.firstLba) * g.bytesPerSector);
    e.PartitionNumber = DWORD(i + 1);
    e.Gpt.PartitionType = s.type;
    e.Gpt.PartitionId = s.id;
    e.Gpt.Attributes = s.attributes;
    std::memcpy(e.Gpt.Name, s.name, sizeof(e.Gpt.Name));
    std::memcpy(d + kLayoutExHeader + i * sizeof(e), &e, sizeof(e));
  }
  return ERROR_SUCCESS;
}

DWORD DecodeLayout(const void* in, DWORD size, MbrLayout& out) {
  out = MbrLayout{};
  if (!in || size < kLayoutHeader) return ERROR_INVALID_PARAMETER;
  const auto* d = static_cast<const BYTE*>(in);
  DWORD count = Le32(d + offsetof(DRIVE_LAYOUT_INFORMATION, PartitionCount));
  if (count > (size - kLayoutHeader) / sizeof(PARTITION_INFORMATION)) return ERROR_INVALID_PARAMETER;
  out.present = true;
  out.signature = Le32(d + offsetof(DRIVE_LAYOUT_INFORMATION, Signature));
  out.entries.resize(count);
  if (count) std::memcpy(out.entries.data(), d + kLayoutHeader, count * sizeof(PARTITION_INFORMATION));
  return ERROR_SUCCESS;
}

DWORD DecodeLayoutEx(const void* in, DWORD size, const Geometry& g, const GptLayout& current, GptLayout& out) {
  out = current;
  out.entries.clear();
  if (!in || size < kLayoutExHeader) return ERROR_INVALID_PARAMETER;
  DRIVE_LAYOUT_INFORMATION_EX head;
  std::memcpy(&head, in, kLayoutExHeader);
  if (head.PartitionStyle != PARTITION_STYLE_GPT) return ERROR_INVALID_FUNCTION;
  if (head.PartitionCount > (size - kLayoutExHeader) / sizeof(PARTITION_INFORMATION_EX)) return ERROR_INVALID_PARAMETER;
  out.diskId = head.Gpt.DiskId;
  const auto* d = static_cast<const BYTE*>(in) + kLayoutExHeader;
  std::vector<GptEntry> added;
  std::vector<bool> taken(current.entryCount, false);
  for (DWORD i = 0; i < head.PartitionCount; ++i) {
    PARTITION_INFORMATION_EX e;
    std::memcpy(&e, d + i * sizeof(e), sizeof(e));
    if (e.Gpt.PartitionType == GUID{}) continue;
    if (e.PartitionStyle != PARTITION_STYLE_GPT || e.StartingOffset.QuadPart < 0 || e.PartitionLength.QuadPart <= 0 ||
        e.StartingOffset.QuadPart % g.bytesPerSector || e.PartitionLength.QuadPart % g.bytesPerSector)
      return ERROR_INVALID_PARAMETER;
    GptEntry entry;
    entry.type = e.Gpt.PartitionType;
    entry.id = e.Gpt.PartitionId;
    entry.attributes = e.Gpt.Attributes;
    std::memcpy(entry.name, e.Gpt.Name, sizeof(entry.name));
    entry.firstLba = ULONGLONG(e.StartingOffset.QuadPart) / g.bytesPerSector;
    entry.lastLba = entry.firstLba + ULONGLONG(e.PartitionLength.QuadPart) / g.bytesPerSector - 1;
    if (entry.firstLba < current.firstUsable || entry.lastLba > current.lastUsable) return ERROR_INVALID_PARAMETER;
    auto same = std::find_if(current.entries.begin(), current.entries.end(),
                             [&](const GptEntry& c) { return c.id == entry.id && c.index < current.entryCount; });
    if (same != current.entries.end() && !taken[same->index]) {
      entry.index = same->index;
      taken[entry.index] = true;
      out.entries.push_back(entry);
    } else {
      added.push_back(entry);
    }
  }
  DWORD slot = 0;
  for (GptEntry& entry : added) {
    while (slot < current.entryCount && taken[slot]) ++slot;
    if (slot >= current.entryCount) return ERROR_INVALID_PARAMETER;
    entry.index = slot;
    taken[slot] = true;
    out.entries.push_back(entry);
  }
  std::sort(out.entries.begin(), out.entries.end(), [](const GptEntry& a, const GptEntry& b) { return a.firstLba < b.firstLba; });
  for (size_t i = 1; i < out.entries.size(); ++i)
    if (out.entries[i].firstLba <= out.entries[i - 1].lastLba) return ERROR_INVALID_PARAMETER;
  std::sort(out.entries.begin(), out.entries.end(), [](const GptEntry& a, const GptEntry& b) { return a.index < b.index; });
  return ERROR_SUCCESS;
}

}  // namespace zvplatform::layout
