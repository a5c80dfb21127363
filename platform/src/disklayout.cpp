// Partition-table codecs. Sections: CHS arithmetic; MBR and EBR chain (read, write); GPT (read,
// write); the layout controls' buffers.
#include "platform/src/disklayout.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "win/errors.h"

namespace zvplatform::layout {
namespace {

DWORD Le32(const BYTE* p) { return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24; }
ULONGLONG Le64(const BYTE* p) { return ULONGLONG(Le32(p)) | ULONGLONG(Le32(p + 4)) << 32; }
void Put16(BYTE* p, WORD v) {
  p[0] = BYTE(v);
  p[1] = BYTE(v >> 8);
}
void Put32(BYTE* p, DWORD v) {
  for (int i = 0; i < 4; ++i) p[i] = BYTE(v >> (8 * i));
}
void Put64(BYTE* p, ULONGLONG v) {
  Put32(p, DWORD(v));
  Put32(p + 4, DWORD(v >> 32));
}
bool HasBootMark(const std::vector<BYTE>& s) { return s.size() >= 512 && s[kBootMarkOffset] == 0x55 && s[kBootMarkOffset + 1] == 0xAA; }

// One 16-byte slot: boot flag, start CHS, type, end CHS, relative start sector, sector count.
PARTITION_INFORMATION DecodeSlot(const BYTE* slot, ULONGLONG base, DWORD bps) {
  PARTITION_INFORMATION e{};
  e.PartitionType = slot[4];
  if (e.PartitionType == PARTITION_ENTRY_UNUSED) return e;
  DWORD rel = Le32(slot + 8);
  e.StartingOffset.QuadPart = LONGLONG(base + ULONGLONG(rel) * bps);
  e.PartitionLength.QuadPart = LONGLONG(ULONGLONG(Le32(slot + 12)) * bps);
  e.HiddenSectors = rel;
  e.BootIndicator = slot[0] == 0x80;
  return e;
}

void EncodeSlot(BYTE* slot, const PARTITION_INFORMATION& e, ULONGLONG base, const Geometry& g) {
  std::memset(slot, 0, kMbrSlotSize);
  if (e.PartitionType == PARTITION_ENTRY_UNUSED) return;
  ULONGLONG first = ULONGLONG(e.StartingOffset.QuadPart) / g.bytesPerSector;
  ULONGLONG count = ULONGLONG(e.PartitionLength.QuadPart) / g.bytesPerSector;
  slot[0] = e.BootIndicator ? 0x80 : 0x00;
  EncodeChs(first, g, slot + 1);
  slot[4] = e.PartitionType;
  EncodeChs(count ? first + count - 1 : first, g, slot + 5);
  Put32(slot + 8, DWORD(first - base / g.bytesPerSector));
  Put32(slot + 12, DWORD(count));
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

DWORD ReadMbrLayout(SectorStore& disk, const Geometry& g, MbrLayout& out) {
  out = MbrLayout{};
  std::vector<BYTE> sector(g.bytesPerSector);
  if (!disk.Read(0, sector.data(), g.bytesPerSector)) return ERROR_READ_FAULT;
  if (!HasBootMark(sector)) return ERROR_SUCCESS;
  out.present = true;
  out.signature = Le32(&sector[kMbrSignatureOffset]);
  ULONGLONG extStart = 0;
  bool hasExt = false;
  for (DWORD i = 0; i < 4; ++i) {
    auto e = DecodeSlot(&sector[kMbrSlotsOffset + i * kMbrSlotSize], 0, g.bytesPerSector);
    if (!hasExt && IsContainerPartition(e.PartitionType)) {
      hasExt = true;
      extStart = ULONGLONG(e.StartingOffset.QuadPart);
    }
    out.entries.push_back(e);
  }
  ULONGLONG ebr = extStart;
  for (DWORD records = 0; hasExt && records < kMaxChainRecords; ++records) {
    if (ebr + g.bytesPerSector > g.diskSize || !disk.Read(ebr, sector.data(), g.bytesPerSector) || !HasBootMark(sector))
      break;
    bool linked = false;
    ULONGLONG next = 0;
    for (DWORD i = 0; i < 4; ++i) {
      const BYTE* slot = &sector[kMbrSlotsOffset + i * kMbrSlotSize];
      bool container = IsContainerPartition(slot[4]);
      auto e = DecodeSlot(slot, container ? extStart : ebr, g.bytesPerSector);
      if (container && !linked) {
        linked = true;
        next = ULONGLONG(e.StartingOffset.QuadPart);
      }
      out.entries.push_back(e);
    }
    if (!linked || next == ebr) break;
    ebr = next;
  }
  NumberPartitions(out.entries);
  return ERROR_SUCCESS;
}

DWORD WriteMbrLayout(SectorStore& disk, const Geometry& g, const MbrLayout& layout) {
  const DWORD bps = g.bytesPerSector;
  std::vector<BYTE> sector(bps);
  if (!disk.Read(0, sector.data(), bps) || !HasBootMark(sector)) std::fill(sector.begin(), sector.end(), 0);
  Put32(&sector[kMbrSignatureOffset], layout.signature);
  const PARTITION_INFORMATION* ext = nullptr;
  for (DWORD i = 0; i < 4; ++i) {
    PARTITION_INFORMATION e = i < layout.entries.size() ? layout.entries[i] : PARTITION_INFORMATION{};
    EncodeSlot(&sector[kMbrSlotsOffset + i * kMbrSlotSize], e, 0, g);
    if (!ext && i < layout.entries.size() && IsContainerPartition(e.PartitionType)) ext = &layout.entries[i];
  }
  sector[kBootMarkOffset] = 0x55;
  sector[kBootMarkOffset + 1] = 0xAA;
  if (!disk.Write(0, sector.data(), bps)) return ERROR_WRITE_FAULT;
  if (!ext) return ERROR_SUCCESS;

  const ULONGLONG extStart = ULONGLONG(ext->StartingOffset.QuadPart);
  ULONGLONG ebr = extStart;
  bool pending = true;  // a container points at `ebr` and its record has not been written yet
  for (size_t group = 4; pending && group < layout.entries.size(); group += 4) {
    std::fill(sector.begin(), sector.end(), 0);
    pending = false;
    ULONGLONG next = 0;
    for (size_t i = 0; i < 4; ++i) {
      PARTITION_INFORMATION e = group + i < layout.entries.size() ? layout.entries[group + i] : PARTITION_INFORMATION{};
      bool container = IsContainerPartition(e.PartitionType);
      EncodeSlot(&sector[kMbrSlotsOffset + i * kMbrSlotSize], e, container ? extStart : ebr, g);
      if (container && !pending) {
        pending = true;
        next = ULONGLONG(e.StartingOffset.QuadPart);
      }
    }
    sector[kBootMarkOffset] = 0x55;
    sector[kBootMarkOffset + 1] = 0xAA;
    if (!disk.Write(ebr, sector.data(), bps)) return ERROR_WRITE_FAULT;
    ebr = next;
  }
  if (pending) {
    // A container with no group of its own: an empty record, so no stale chain hangs from it.
    std::fill(sector.begin(), sector.end(), 0);
    sector[kBootMarkOffset] = 0x55;
    sector[kBootMarkOffset + 1] = 0xAA;
    if (!disk.Write(ebr, sector.data(), bps)) return ERROR_WRITE_FAULT;
  }
  return ERROR_SUCCESS;
}

// --- GPT ---

GUID GuidFromBytes(const BYTE* p) {
  GUID g{};
  g.Data1 = Le32(p);
  g.Data2 = WORD(p[4] | p[5] << 8);
  g.Data3 = WORD(p[6] | p[7] << 8);
  std::memcpy(g.Data4, p + 8, 8);
  return g;
}

void GuidToBytes(const GUID& g, BYTE* p) {
  Put32(p, g.Data1);
  Put16(p + 4, g.Data2);
  Put16(p + 6, g.Data3);
  std::memcpy(p + 8, g.Data4, 8);
}

namespace {

constexpr char kGptSignature[8] = {'E', 'F', 'I', ' ', 'P', 'A', 'R', 'T'};
constexpr DWORD kGptRevision = 0x00010000;

DWORD Crc(const BYTE* p, size_t n) { return DWORD(crc32(crc32(0L, Z_NULL, 0), p, uInt(n))); }

bool ValidHeader(const std::vector<BYTE>& h) {
  if (std::memcmp(h.data(), kGptSignature, 8) != 0) return false;
  DWORD size = Le32(&h[12]);
  if (size < kGptHeaderSize || size > h.size()) return false;
  std::vector<BYTE> copy(h.begin(), h.begin() + size);
  Put32(&copy[16], 0);
  return Crc(copy.data(), size) == Le32(&h[16]);
}

bool HasProtectiveSlot(const std::vector<BYTE>& mbr) {
  if (!HasBootMark(mbr)) return false;
  for (DWORD i = 0; i < 4; ++i)
    if (mbr[kMbrSlotsOffset + i * kMbrSlotSize + 4] == PARTITION_GPT_PROTECTIVE) return true;
  return false;
}

bool IsZeroGuid(const GUID& g) { return g == GUID{}; }

}  // namespace

bool HasGpt(SectorStore& disk, const Geometry& g) {
  std::vector<BYTE> s(g.bytesPerSector);
  if (!disk.Read(0, s.data(), g.bytesPerSector) || !HasProtectiveSlot(s)) return false;
  if (!disk.Read(g.bytesPerSector, s.data(), g.bytesPerSector)) return false;
  return ValidHeader(s);
}

DWORD ReadGpt(SectorStore& disk, const Geometry& g, GptLayout& out) {
  out = GptLayout{};
  const DWORD bps = g.bytesPerSector;
  std::vector<BYTE> h(bps);
  if (!disk.Read(bps, h.data(), bps)) return ERROR_READ_FAULT;
  if (!ValidHeader(h)) return ERROR_INVALID_DATA;
  out.currentLba = Le64(&h[24]);
  out.backupLba = Le64(&h[32]);
  out.firstUsable = Le64(&h[40]);
  out.lastUsable = Le64(&h[48]);
  out.diskId = GuidFromBytes(&h[56]);
  out.entriesLba = Le64(&h[72]);
  out.entryCount = Le32(&h[80]);
  out.entrySize = Le32(&h[84]);
  if (out.entrySize < kGptEntrySize || out.entrySize % 8 != 0 || out.entryCount == 0 || out.entryCount > 4096)
    return ERROR_INVALID_DATA;
  ULONGLONG bytes = ULONGLONG(out.entryCount) * out.entrySize;
  ULONGLONG rounded = (bytes + bps - 1) / bps * bps;
  if (out.entriesLba * bps + rounded > g.diskSize) return ERROR_INVALID_DATA;
  std::vector<BYTE> arr(rounded);
  if (!disk.Read(out.entriesLba * bps, arr.data(), DWORD(rounded))) return ERROR_READ_FAULT;
  if (Crc(arr.data(), size_t(bytes)) != Le32(&h[88])) return ERROR_INVALID_DATA;
  for (DWORD i = 0; i < out.entryCount; ++i) {
    const BYTE* p = &arr[size_t(i) * out.entrySize];
    GptEntry e;
    e.index = i;
    e.type = GuidFromBytes(p);
    if (IsZeroGuid(e.type)) continue;
    e.id = GuidFromBytes(p + 16);
    e.firstLba = Le64(p + 32);
    e.lastLba = Le64(p + 40);
    e.attributes = Le64(p + 48);
    for (int c = 0; c < 36; ++c) e.name[c] = WCHAR(p[56 + 2 * c] | p[57 + 2 * c] << 8);
    out.entries.push_back(e);
  }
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
    GuidToBytes(e.type, p);
    GuidToBytes(e.id, p + 16);
    Put64(p + 32, e.firstLba);
    Put64(p + 40, e.lastLba);
    Put64(p + 48, e.attributes);
    for (int c = 0; c < 36; ++c) Put16(p + 56 + 2 * c, e.name[c]);
  }
  const DWORD arrCrc = Crc(arr.data(), size_t(bytes));
  const ULONGLONG backupEntries = lastSector - rounded / bps;
  auto header = [&](ULONGLONG current, ULONGLONG other, ULONGLONG entries) {
    std::vector<BYTE> h(bps);
    std::memcpy(h.data(), kGptSignature, 8);
    Put32(&h[8], kGptRevision);
    Put32(&h[12], kGptHeaderSize);
    Put64(&h[24], current);
    Put64(&h[32], other);
    Put64(&h[40], layout.firstUsable);
    Put64(&h[48], layout.lastUsable);
    GuidToBytes(layout.diskId, &h[56]);
    Put64(&h[72], entries);
    Put32(&h[80], layout.entryCount);
    Put32(&h[84], layout.entrySize);
    Put32(&h[88], arrCrc);
    Put32(&h[16], Crc(h.data(), kGptHeaderSize));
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
  std::memcpy(d, &count, 4);
  std::memcpy(d + 4, &layout.signature, 4);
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
  DWORD count = Le32(d);
  if (count > (size - kLayoutHeader) / sizeof(PARTITION_INFORMATION)) return ERROR_INVALID_PARAMETER;
  out.present = true;
  out.signature = Le32(d + 4);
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
