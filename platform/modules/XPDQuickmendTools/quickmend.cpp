// The partition tools module: opens the machine's GPT disks by number, walks their partitions and
// the free space between them into the 3688-byte partition record, and creates partitions. Like any
// Windows module it works through the process's Windows functions: \\.\PhysicalDriveN and its
// layout controls, the volume search. Every failure leaves its Win32 code as the last error.
// Handles are small positive numbers; -1 is failure.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "win/devices.h"
#include "win/diskio.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/modules.h"
#include "win/text.h"
#include "win/volumes.h"

#define QM_EXPORT ZV_MODULE_EXPORT

namespace {

using zvplatform::Format;

// The record, as this module writes it (offsets in bytes).
constexpr size_t kNumber = 0x000, kStart = 0x008, kLength = 0x010, kPrimary = 0x01C, kUnallocated = 0x020,
                 kActive = 0x024, kHasVolume = 0x028, kName = 0x02C, kTypeText = 0x234, kVolumeName = 0x43C,
                 kMountPoint = 0x84C, kTextUnits = 260;

constexpr ULONGLONG kAlignSectors = 2048;  // new partitions start on 1 MiB boundaries
constexpr ULONGLONG kLegacyBootable = 1ull << 2;
constexpr DWORD kLayoutHeader = offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry);
constexpr DWORD kMaxLayoutBytes = 1u << 20;

// A handle closed at the end of the scope; closing keeps the last error of the failure before it.
class ScopedHandle {
 public:
  explicit ScopedHandle(HANDLE h) : h_(h) {}
  ~ScopedHandle() {
    if (valid()) {
      DWORD error = GetLastError();
      CloseHandle(h_);
      SetLastError(error);
    }
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

BOOL Fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

HANDLE OpenPhysicalDrive(DWORD disk, bool write) {
  std::u16string path = Format(u"\\\\.\\PhysicalDrive%u", disk);
  return CreateFileW(path.c_str(), GENERIC_READ | (write ? GENERIC_WRITE : 0), FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, 0, nullptr);
}

// A GPT disk as its layout control reports it.
struct DiskLayout {
  DRIVE_LAYOUT_INFORMATION_EX head{};
  std::vector<PARTITION_INFORMATION_EX> entries;  // in the disk's partition order
  DWORD bytesPerSector = 512;
};

// False with the last error set; ERROR_INVALID_FUNCTION for a disk that is not GPT.
bool ReadLayout(HANDLE disk, DiskLayout& out) {
  DISK_GEOMETRY geometry{};
  DWORD got = 0;
  if (!DeviceIoControl(disk, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry, sizeof(geometry), &got, nullptr))
    return false;
  out.bytesPerSector = geometry.BytesPerSector ? geometry.BytesPerSector : 512;
  std::vector<BYTE> buffer(kLayoutHeader + 128 * sizeof(PARTITION_INFORMATION_EX));
  while (!DeviceIoControl(disk, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, buffer.data(), DWORD(buffer.size()), &got,
                          nullptr)) {
    DWORD error = GetLastError();
    if ((error != ERROR_INSUFFICIENT_BUFFER && error != ERROR_MORE_DATA) || buffer.size() >= kMaxLayoutBytes) return false;
    buffer.resize(buffer.size() * 2);
  }
  std::memcpy(&out.head, buffer.data(), kLayoutHeader);
  if (out.head.PartitionStyle != PARTITION_STYLE_GPT) return Fail(ERROR_INVALID_FUNCTION);
  out.entries.resize(out.head.PartitionCount);
  for (DWORD i = 0; i < out.head.PartitionCount; ++i)
    std::memcpy(&out.entries[i], buffer.data() + kLayoutHeader + i * sizeof(PARTITION_INFORMATION_EX),
                sizeof(PARTITION_INFORMATION_EX));
  return true;
}

struct Slot {
  DWORD number = 0;  // 0 for free space
  ULONGLONG first = 0, last = 0;  // sectors, inclusive
  PARTITION_INFORMATION_GPT gpt{};
};

// Partitions in start order with the free space between them (at least one alignment unit).
std::vector<Slot> Slots(const DiskLayout& layout) {
  const ULONGLONG bps = layout.bytesPerSector;
  std::vector<Slot> used;
  for (const auto& e : layout.entries)
    used.push_back(Slot{e.PartitionNumber, ULONGLONG(e.StartingOffset.QuadPart) / bps,
                        ULONGLONG(e.StartingOffset.QuadPart + e.PartitionLength.QuadPart) / bps - 1, e.Gpt});
  std::sort(used.begin(), used.end(), [](const Slot& a, const Slot& b) { return a.first < b.first; });
  const ULONGLONG firstUsable = ULONGLONG(layout.head.Gpt.StartingUsableOffset.QuadPart) / bps;
  const ULONGLONG end = firstUsable + ULONGLONG(layout.head.Gpt.UsableLength.QuadPart) / bps;  // one past the last
  std::vector<Slot> out;
  ULONGLONG cur = firstUsable;
  for (const Slot& s : used) {
    if (s.first > cur && s.first - cur >= kAlignSectors) out.push_back(Slot{0, cur, s.first - 1, {}});
    out.push_back(s);
    cur = std::max(cur, s.last + 1);
  }
  if (end > cur && end - cur >= kAlignSectors) out.push_back(Slot{0, cur, end - 1, {}});
  return out;
}

// The volume of a partition: its "\\?\Volume{…}\" name and its first mount point.
struct VolumeOf {
  std::u16string name, mount;
};

// The volumes on `disk` by partition number, from the volume search and each volume's device number.
std::map<DWORD, VolumeOf> VolumesOn(DWORD disk) {
  std::map<DWORD, VolumeOf> out;
  WCHAR name[MAX_PATH] = {};
  HANDLE search = FindFirstVolumeW(name, MAX_PATH);
  if (search == INVALID_HANDLE_VALUE) return out;
  do {
    std::u16string volume(name);
    if (volume.empty() || volume.back() != u'\\') continue;
    ScopedHandle device(CreateFileW(volume.substr(0, volume.size() - 1).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr));
    STORAGE_DEVICE_NUMBER number{};
    DWORD got = 0;
    if (!device.valid() || !DeviceIoControl(device.get(), IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number,
                                            sizeof(number), &got, nullptr))
      continue;
    if (number.DeviceNumber != disk || number.PartitionNumber == 0) continue;
    WCHAR paths[MAX_PATH] = {};
    DWORD needed = 0;
    std::u16string mount;
    if (GetVolumePathNamesForVolumeNameW(volume.c_str(), paths, MAX_PATH, &needed)) mount = paths;
    out[number.PartitionNumber] = VolumeOf{volume, mount};
  } while (FindNextVolumeW(search, name, MAX_PATH));
  FindVolumeClose(search);
  return out;
}

struct OpenDiskState {
  DWORD disk = 0;
  std::vector<Slot> walk;
  std::map<DWORD, VolumeOf> volumes;
  ULONGLONG bytesPerSector = 512;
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

void Fill(const OpenDiskState& state, const Slot& s, BYTE* record) {
  const ULONGLONG bps = state.bytesPerSector;
  Put<DWORD>(record, kNumber, s.number);
  Put<ULONGLONG>(record, kStart, s.first * bps);
  Put<ULONGLONG>(record, kLength, (s.last + 1 - s.first) * bps);
  Put<DWORD>(record, kPrimary, 1);
  Put<DWORD>(record, kUnallocated, s.number ? 0 : 1);
  Put<DWORD>(record, kActive, (s.gpt.Attributes & kLegacyBootable) ? 1 : 0);
  PutText(record, kName, std::u16string_view(s.gpt.Name, std::find(s.gpt.Name, s.gpt.Name + 36, u'\0') - s.gpt.Name));
  PutText(record, kTypeText, s.number ? GuidText(s.gpt.PartitionType) : u"");
  auto volume = s.number ? state.volumes.find(s.number) : state.volumes.end();
  if (volume != state.volumes.end()) {
    PutText(record, kVolumeName, volume->second.name);
    PutText(record, kMountPoint, volume->second.mount);
  }
  Put<DWORD>(record, kHasVolume, volume != state.volumes.end() ? 1 : 0);
}

// Reads the disk's layout and volumes for a new walk.
bool Load(OpenDiskState& state) {
  ScopedHandle disk(OpenPhysicalDrive(state.disk, false));
  if (!disk.valid()) return false;
  DiskLayout layout;
  if (!ReadLayout(disk.get(), layout)) return false;
  state.walk = Slots(layout);
  state.bytesPerSector = layout.bytesPerSector;
  state.volumes = VolumesOn(state.disk);
  state.next = 0;
  return true;
}

BOOL Step(int handle, void* info, bool first) {
  std::lock_guard lock(g_mutex);
  auto it = g_disks.find(handle);
  if (it == g_disks.end()) return Fail(ERROR_INVALID_HANDLE);
  if (!info) return Fail(ERROR_INVALID_PARAMETER);
  OpenDiskState& state = it->second;
  if (first && !Load(state)) return FALSE;
  if (state.next >= state.walk.size()) return Fail(ERROR_NO_MORE_ITEMS);
  Fill(state, state.walk[state.next++], static_cast<BYTE*>(info));
  SetLastError(ERROR_SUCCESS);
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

GUID NewPartitionId(DWORD disk, ULONGLONG first) {
  return GUID{0x5A560000u + disk, WORD(first >> 32), WORD(first >> 16), {BYTE(first >> 8), BYTE(first), 0x51, 0x4D, 0x54, 0x4F, 0x4F, 0x4C}};
}

}  // namespace

QM_EXPORT int OpenDisk(DWORD disk) {
  OpenDiskState state;
  state.disk = disk;
  if (!Load(state)) return -1;
  std::lock_guard lock(g_mutex);
  int handle = g_nextHandle++;
  g_disks[handle].disk = disk;
  SetLastError(ERROR_SUCCESS);
  return handle;
}

QM_EXPORT BOOL CloseDisk(int handle) {
  std::lock_guard lock(g_mutex);
  if (!g_disks.erase(handle)) return Fail(ERROR_INVALID_HANDLE);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

QM_EXPORT BOOL FindFirstPartitionByHandleExW(int handle, void* info) { return Step(handle, info, true); }
QM_EXPORT BOOL FindNextPartitionExW(int handle, void* info) { return Step(handle, info, false); }

// Start and size in bytes; the start moves up to the next 1 MiB boundary inside the first free space
// at or after it, and the size is cut to that free space. 0 on success (the start in *out), 1 otherwise
// with the last error: 6 for an unknown handle, 87 for a size under one sector, 112 when no free
// space or partition entry is left, else the code of the failing disk call.
QM_EXPORT DWORD CreatePartitionW(int handle, ULONGLONG start, ULONGLONG size, DWORD type, const WCHAR* name, DWORD,
                                  ULONGLONG* out) {
  DWORD diskNumber = 0;
  {
    std::lock_guard lock(g_mutex);
    auto it = g_disks.find(handle);
    if (it == g_disks.end()) return Fail(ERROR_INVALID_HANDLE), 1;
    diskNumber = it->second.disk;
  }
  ScopedHandle disk(OpenPhysicalDrive(diskNumber, true));
  if (!disk.valid()) return 1;
  DiskLayout layout;
  if (!ReadLayout(disk.get(), layout)) return 1;
  const ULONGLONG bps = layout.bytesPerSector;
  if (size / bps == 0) return Fail(ERROR_INVALID_PARAMETER), 1;
  // The first free space that ends at or after the wanted start; the start moves into it.
  auto alignUp = [](ULONGLONG sector) { return (sector + kAlignSectors - 1) / kAlignSectors * kAlignSectors; };
  ULONGLONG first = alignUp(start / bps);
  std::optional<Slot> free;
  for (const Slot& s : Slots(layout))
    if (!free && !s.number && s.last >= first && alignUp(std::max(first, s.first)) <= s.last) free = s;
  if (!free || layout.entries.size() >= layout.head.Gpt.MaxPartitionCount) return Fail(ERROR_DISK_FULL), 1;
  first = alignUp(std::max(first, free->first));
  ULONGLONG last = std::min(free->last, first + size / bps - 1);

  PARTITION_INFORMATION_EX e{};
  e.PartitionStyle = PARTITION_STYLE_GPT;
  e.StartingOffset.QuadPart = LONGLONG(first * bps);
  e.PartitionLength.QuadPart = LONGLONG((last + 1 - first) * bps);
  e.RewritePartition = TRUE;
  e.Gpt.PartitionType = TypeOf(type);
  e.Gpt.PartitionId = NewPartitionId(diskNumber, first);
  for (size_t i = 0; name && name[i] && i < 36; ++i) e.Gpt.Name[i] = name[i];
  layout.entries.push_back(e);
  layout.head.PartitionCount = DWORD(layout.entries.size());
  std::vector<BYTE> buffer(kLayoutHeader + layout.entries.size() * sizeof(PARTITION_INFORMATION_EX));
  std::memcpy(buffer.data(), &layout.head, kLayoutHeader);
  std::memcpy(buffer.data() + kLayoutHeader, layout.entries.data(), layout.entries.size() * sizeof(PARTITION_INFORMATION_EX));
  DWORD got = 0;
  if (!DeviceIoControl(disk.get(), IOCTL_DISK_SET_DRIVE_LAYOUT_EX, buffer.data(), DWORD(buffer.size()), nullptr, 0, &got,
                       nullptr))
    return 1;
  if (out) *out = first * bps;
  SetLastError(ERROR_SUCCESS);
  return 0;
}
