// The partition tools module: opens the machine's GPT disks by number, walks their partitions and
// the free space between them into the 3688-byte partition record, and creates partitions.
// Handles are small positive numbers; -1 is failure.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "machine/machine.h"
#include "platform/src/diskio.h"
#include "platform/src/disklayout.h"
#include "win/errors.h"
#include "win/modules.h"
#include "win/text.h"

#define QM_EXPORT ZV_MODULE_EXPORT

namespace {

using namespace zvplatform;

// The record, as this module writes it (offsets in bytes).
constexpr size_t kNumber = 0x000, kStart = 0x008, kLength = 0x010, kPrimary = 0x01C, kUnallocated = 0x020,
                 kActive = 0x024, kHasVolume = 0x028, kName = 0x02C, kTypeText = 0x234, kVolumeName = 0x43C,
                 kMountPoint = 0x84C, kTextUnits = 260;

constexpr ULONGLONG kAlignSectors = 2048;  // new partitions start on 1 MiB boundaries
constexpr ULONGLONG kLegacyBootable = 1ull << 2;

struct Slot {
  DWORD number = 0;  // 0 for free space
  ULONGLONG first = 0, last = 0;  // sectors, inclusive
  layout::GptEntry entry;
};

struct OpenDiskState {
  int disk = -1;
  std::vector<Slot> walk;
  size_t next = 0;
};

std::mutex g_mutex;
std::map<int, OpenDiskState> g_disks;
int g_nextHandle = 1;

void PutText(BYTE* record, size_t at, std::u16string_view text) {
  size_t n = std::min(text.size(), kTextUnits - 1);
  std::memcpy(record + at, text.data(), n * sizeof(char16_t));
  std::memset(record + at + n * sizeof(char16_t), 0, (kTextUnits - n) * sizeof(char16_t));
}
template <class T>
void Put(BYTE* record, size_t at, T value) {
  std::memcpy(record + at, &value, sizeof(T));
}

std::u16string GuidText(const GUID& g) {
  return Format(u"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, unsigned(g.Data2), unsigned(g.Data3),
                unsigned(g.Data4[0]), unsigned(g.Data4[1]), unsigned(g.Data4[2]), unsigned(g.Data4[3]),
                unsigned(g.Data4[4]), unsigned(g.Data4[5]), unsigned(g.Data4[6]), unsigned(g.Data4[7]));
}

// Partitions in start order with the free space between them (at least one alignment unit).
bool Walk(int disk, std::vector<Slot>& out, layout::GptLayout* gptOut = nullptr, layout::Geometry* geometryOut = nullptr) {
  out.clear();
  auto m = machine::Current();
  if (!m) return false;
  DWORD error = 0;
  auto image = diskio::DiskImage::Open(*m, disk, false, &error);
  if (!image) return false;
  layout::GptLayout gpt;
  if (layout::ReadGpt(*image, image->Geometry(), gpt)) return false;
  std::vector<Slot> used;
  DWORD number = 0;
  for (const auto& e : gpt.entries) used.push_back(Slot{++number, e.firstLba, e.lastLba, e});
  std::sort(used.begin(), used.end(), [](const Slot& a, const Slot& b) { return a.first < b.first; });
  ULONGLONG cur = gpt.firstUsable;
  for (const Slot& s : used) {
    if (s.first > cur && s.first - cur >= kAlignSectors) out.push_back(Slot{0, cur, s.first - 1, {}});
    out.push_back(s);
    cur = std::max(cur, s.last + 1);
  }
  if (gpt.lastUsable + 1 > cur && gpt.lastUsable + 1 - cur >= kAlignSectors) out.push_back(Slot{0, cur, gpt.lastUsable, {}});
  if (gptOut) *gptOut = gpt;
  if (geometryOut) *geometryOut = image->Geometry();
  return true;
}

void Fill(const OpenDiskState& state, const Slot& s, BYTE* record) {
  auto m = machine::Current();
  const ULONGLONG bps = 512;
  Put<DWORD>(record, kNumber, s.number);
  Put<ULONGLONG>(record, kStart, s.first * bps);
  Put<ULONGLONG>(record, kLength, (s.last + 1 - s.first) * bps);
  Put<DWORD>(record, kPrimary, 1);
  Put<DWORD>(record, kUnallocated, s.number ? 0 : 1);
  Put<DWORD>(record, kActive, (s.entry.attributes & kLegacyBootable) ? 1 : 0);
  PutText(record, kName, std::u16string_view(s.entry.name, std::find(s.entry.name, s.entry.name + 36, u'\0') - s.entry.name));
  PutText(record, kTypeText, s.number ? GuidText(s.entry.type) : u"");
  DWORD hasVolume = 0;
  if (s.number && m) {
    std::u16string guid = diskio::PartitionGuid(*m, state.disk, s.number);
    std::u16string mount;
    for (const auto& d : m->Drives())
      if (d.disk == state.disk && d.partition == int(s.number) && d.kind != machine::DriveKind::None)
        mount = std::u16string{d.letter, u':', u'\\'};
    PutText(record, kVolumeName, u"\\\\?\\Volume" + guid + u"\\");
    PutText(record, kMountPoint, mount);
    hasVolume = 1;
  }
  Put<DWORD>(record, kHasVolume, hasVolume);
}

BOOL Step(int handle, void* info, bool first) {
  std::lock_guard lock(g_mutex);
  auto it = g_disks.find(handle);
  if (it == g_disks.end() || !info) return FALSE;
  OpenDiskState& state = it->second;
  if (first) {
    if (!Walk(state.disk, state.walk)) return FALSE;
    state.next = 0;
  }
  if (state.next >= state.walk.size()) return FALSE;
  Fill(state, state.walk[state.next++], static_cast<BYTE*>(info));
  return TRUE;
}

// The GPT type of an MBR type byte handed on by the caller.
GUID TypeOf(DWORD type) {
  switch (type) {
    case 0xEF: return GUID{0xC12A7328, 0xF81F, 0x11D2, {0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B}};  // EFI system
    case 0x27: return GUID{0xDE94BBA4, 0x06D1, 0x4D40, {0xA1, 0x6A, 0xBF, 0xD5, 0x01, 0x79, 0xD6, 0xAC}};  // recovery
    case 0x83: return GUID{0x0FC63DAF, 0x8483, 0x4772, {0x8E, 0x79, 0x3D, 0x69, 0xD8, 0x47, 0x7D, 0xE4}};  // Linux data
    default: return GUID{0xEBD0A0A2, 0xB9E5, 0x4433, {0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7}};    // basic data
  }
}

GUID NewPartitionId(int disk, ULONGLONG first) {
  return GUID{0x5A560000u + DWORD(disk), WORD(first >> 32), WORD(first >> 16), {BYTE(first >> 8), BYTE(first), 0x51, 0x4D, 0x54, 0x4F, 0x4F, 0x4C}};
}

}  // namespace

QM_EXPORT int OpenDisk(DWORD disk) {
  std::vector<Slot> walk;
  if (!Walk(int(disk), walk)) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return -1;
  }
  std::lock_guard lock(g_mutex);
  int handle = g_nextHandle++;
  g_disks[handle].disk = int(disk);
  return handle;
}

QM_EXPORT BOOL CloseDisk(int handle) {
  std::lock_guard lock(g_mutex);
  return g_disks.erase(handle) ? TRUE : FALSE;
}

QM_EXPORT BOOL FindFirstPartitionByHandleExW(int handle, void* info) { return Step(handle, info, true); }
QM_EXPORT BOOL FindNextPartitionExW(int handle, void* info) { return Step(handle, info, false); }

// Start and size in bytes; the start moves up to the next 1 MiB boundary inside the first free space
// at or after it, and the size is cut to that free space. 0 on success (the start in *out), 1 otherwise.
QM_EXPORT DWORD CreatePartitionW(int handle, ULONGLONG start, ULONGLONG size, DWORD type, const WCHAR* name, DWORD,
                                  ULONGLONG* out) {
  int disk = -1;
  {
    std::lock_guard lock(g_mutex);
    auto it = g_disks.find(handle);
    if (it == g_disks.end()) return 1;
    disk = it->second.disk;
  }
  std::vector<Slot> walk;
  layout::GptLayout gpt;
  layout::Geometry g;
  if (!Walk(disk, walk, &gpt, &g)) return 1;
  const ULONGLONG bps = g.bytesPerSector;
  // The first free space that ends at or after the wanted start; the start moves into it.
  auto alignUp = [](ULONGLONG sector) { return (sector + kAlignSectors - 1) / kAlignSectors * kAlignSectors; };
  ULONGLONG first = alignUp(start / bps);
  const Slot* free = nullptr;
  for (const Slot& s : walk)
    if (!free && !s.number && s.last >= first && alignUp(std::max(first, s.first)) <= s.last) free = &s;
  if (!free || size / bps == 0) return 1;
  first = alignUp(std::max(first, free->first));
  ULONGLONG last = std::min(free->last, first + size / bps - 1);
  // Slot: the first unused entry of the array.
  DWORD index = 0;
  while (std::any_of(gpt.entries.begin(), gpt.entries.end(), [&](const layout::GptEntry& e) { return e.index == index; })) ++index;
  if (index >= gpt.entryCount) return 1;
  layout::GptEntry e;
  e.index = index;
  e.type = TypeOf(type);
  e.id = NewPartitionId(disk, first);
  e.firstLba = first;
  e.lastLba = last;
  for (size_t i = 0; name && name[i] && i < 36; ++i) e.name[i] = name[i];
  gpt.entries.push_back(e);
  std::sort(gpt.entries.begin(), gpt.entries.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
  auto m = machine::Current();
  DWORD error = 0;
  auto image = m ? diskio::DiskImage::Open(*m, disk, true, &error) : nullptr;
  if (!image || layout::WriteGpt(*image, image->Geometry(), gpt) || image->Flush()) return 1;
  if (out) *out = first * bps;
  return 0;
}
