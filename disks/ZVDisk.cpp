// Physical disks. Sections: construction, Open and Close; layouts; enumeration (MBR, GPT) and
// unallocated extents; queries; sectors; activation; device names; the static queries over all
// disks. Partition creation lives in ZVDiskCreate.cpp.
#include "disks/ZVDisk.h"

#include <algorithm>
#include <cstring>

#include "foundation/ZVLog.h"
#include "foundation/ZVSystem.h"
#include "win/devices.h"
#include "win/files.h"
#include "win/text.h"

namespace zvlib {
namespace {

// Shorthand for the process's log singleton, through which every traced method below writes its
// entry, info, error and exit lines.
CZVLog& Log() { return *CZVLog::GetInstance(); }

// Enabled by each disk object's constructor and disabled again by its destructor, so they are held
// for the object's lifetime.
constexpr const WCHAR* kPrivileges[] = {u"SeBackupPrivilege", u"SeRestorePrivilege", u"SeSecurityPrivilege"};

// First layout buffers: room for 27 entries; each refusal for room adds 10.
constexpr DWORD kFirstLayoutEntries = 27;
// With the first size, a layout read tries room for 27, then 37, then 47 entries, and so on, until
// the control accepts the buffer.
constexpr DWORD kLayoutGrowEntries = 10;
// Byte offsets of the entry arrays, so that the header fields come before the entries in both
// layout forms.
constexpr DWORD kLayoutHeader = offsetof(DRIVE_LAYOUT_INFORMATION, PartitionEntry);
constexpr DWORD kLayoutExHeader = offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry);

// One layout control into a buffer that grows while the disk asks for more room.
DWORD ReadLayoutBuffer(HANDLE disk, DWORD code, DWORD header, DWORD entrySize, std::vector<BYTE>& buffer) {
  // Starts with room for the header plus 27 entries of the given size.
  DWORD size = header + kFirstLayoutEntries * entrySize;
  for (;;) {
    try {
      // Reallocates and zeroes the buffer on each pass, so that no bytes from a refused call are
      // left in it.
      buffer.assign(size, 0);
    } catch (const std::bad_alloc&) {
      buffer.clear();
      return ERROR_NOT_ENOUGH_MEMORY;
    }
    DWORD returned = 0;
    // On success the buffer keeps its full allocated size. Callers clamp the entry count to what
    // that size can hold.
    if (DeviceIoControl(disk, code, nullptr, 0, buffer.data(), size, &returned, nullptr)) return ERROR_SUCCESS;
    DWORD code2 = GetLastError();
    // Only a refusal for room loops again. Any other error empties the buffer and is returned as
    // it is.
    if (code2 != ERROR_INSUFFICIENT_BUFFER) {
      buffer.clear();
      return code2;
    }
    size += kLayoutGrowEntries * entrySize;
  }
}

}  // namespace

// Filled by the first disk constructed and shared by all disks for the rest of the process.
QuickmendToolsApi* CZVDisk::s_Tools = nullptr;

// The exit line of a traced operation; the thread's last error is the disk's code afterwards,
// whatever the log did with it.
BOOL CZVDisk::Exit(BOOL result) {
  // Logging comes first because the log may change the thread's last error. Restoring the stored
  // code afterwards makes it what callers read.
  Log().Exiting(int(result));
  SetLastError(m_Error.m_Code);
  return result;
}

CZVDisk::CZVDisk() {
  // Each disk object also enables the three privileges again, whether or not an earlier object
  // already did.
  if (!s_Tools) s_Tools = GetQuickmendToolsApi();
  for (const WCHAR* p : kPrivileges) CZVSystem::EnablePrivilege(TRUE, p);
}

// Close first, so that both the raw handle and any module handle are released before the
// privileges are dropped.
CZVDisk::~CZVDisk() {
  Close();
  for (const WCHAR* p : kPrivileges) CZVSystem::EnablePrivilege(FALSE, p);
}

BOOL CZVDisk::Open() {
  // Reopening starts from the reset state that Close leaves, so a second Open never leaks the
  // earlier handles.
  Close();
  Log().Entering(u"BOOL CZVDisk::Open()");
  Log().Info(u"Disk: %d", int(m_DiskNumber));
  WCHAR path[MAX_PATH] = {};
  // Example: disk 2 gives \\.\PHYSICALDRIVE2.
  swprintf_s(path, MAX_PATH, u"\\\\.\\PHYSICALDRIVE%i", int(m_DiskNumber));
  m_hDisk = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
  if (m_hDisk == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    Log().Error(u"Cannot open disk %d - %u (%8.8X)", int(m_DiskNumber), code, code);
    return Exit(m_Error.Set(code));
  }
  if (m_UseVds) {
    // The service is not part of this system: the disk goes on through its I/O controls.
    m_VdsDisk.reset(GetZVVdsDiskInterface());
    if (!m_VdsDisk) Log().Info(u"Cannot get IZVVdsDisk interface");
  } else {
    Log().Info(u"Not use VDS");
  }
  // Geometry is required: without it, the sector, track and cylinder sizes that every later offset
  // check uses are unknown, so failure ends Open.
  DISK_GEOMETRY geometry{};
  DWORD returned = 0;
  if (!DeviceIoControl(m_hDisk, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry, sizeof geometry, &returned, nullptr)) {
    DWORD code = GetLastError();
    Log().Error(u"Cannot Get Disk geometry - %u (%8.8X)", code, code);
    return Exit(m_Error.Set(code));
  }
  m_BytesPerSector = geometry.BytesPerSector;
  m_SectorsPerTrack = geometry.SectorsPerTrack;
  m_TracksPerCylinder = geometry.TracksPerCylinder;
  // Example: 512-byte sectors, 63 sectors per track and 255 tracks per cylinder give 8225280 bytes
  // per cylinder.
  m_CylinderSize = m_BytesPerSector * m_TracksPerCylinder * m_SectorsPerTrack;
  GET_LENGTH_INFORMATION length{};
  // The length control gives the exact size. If it fails, the size is rounded down to whole
  // cylinders from the geometry.
  if (DeviceIoControl(m_hDisk, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof length, &returned, nullptr))
    m_DiskSize = ULONGLONG(length.Length.QuadPart);
  else
    m_DiskSize = m_CylinderSize * ULONGLONG(geometry.Cylinders.QuadPart);
  m_MediaType = geometry.MediaType;
  // With the geometry above, a track is 63 × 512 = 32256 bytes, the first offset the free-space
  // scan considers.
  m_TrackSize = m_SectorsPerTrack * m_BytesPerSector;
  Log().Info(u"DiskSize: %I64u - MinPart: %I64u - StartPart: %I64u", m_DiskSize, m_CylinderSize, m_TrackSize);

  DWORD style = PARTITION_STYLE_RAW;
  // Only ERROR_INVALID_DATA stops Open here. Any other layout failure leaves the style at RAW, so
  // the disk goes on as a non-GPT disk handled through the MBR path.
  if (!GetDriveLayoutEx(style) && m_Error.m_Code == ERROR_INVALID_DATA) {
    // A GPT disk whose table is damaged in both copies: refused, not taken for a disk of another kind.
    Log().Error(u"Partition table of disk %d is damaged - %u (%8.8X)", int(m_DiskNumber), DWORD(ERROR_INVALID_DATA),
                DWORD(ERROR_INVALID_DATA));
    return Exit(m_Error.Set(ERROR_INVALID_DATA));
  }
  m_IsGPT = style == PARTITION_STYLE_GPT;
  if (!m_IsGPT) return Exit(m_Error.Set(ERROR_SUCCESS));
  Log().Info(u"GPT disk, reopen with XPDQuickmendTool");
  // With no table, nothing is called and the open counts as failed. Otherwise a returned -1 marks
  // failure.
  m_ToolsDisk = s_Tools ? s_Tools->OpenDisk()(m_DiskNumber) : -1;
  if (m_ToolsDisk == -1) {
    // The code comes from the thread's last error after the module's call, or is
    // ERROR_INVALID_FUNCTION when there is no table at all.
    DWORD code = s_Tools ? GetLastError() : ERROR_INVALID_FUNCTION;
    Log().Error(u"Cannot open disk %d - %u (%8.8X)", int(m_DiskNumber), code, code);
    return Exit(m_Error.Set(code));
  }
  return Exit(m_Error.Set(ERROR_SUCCESS));
}

void CZVDisk::Close() {
  if (m_hDisk != INVALID_HANDLE_VALUE) {
    if (!CloseHandle(m_hDisk)) Log().Error(u"failed to close CZVDisk handle");
    m_hDisk = INVALID_HANDLE_VALUE;
  }
  // The module handle is given back only while the table exists. Otherwise the failure is only
  // logged, and the handle is marked closed in either case.
  if (m_ToolsDisk != -1) {
    if (!s_Tools || !s_Tools->CloseDisk()(m_ToolsDisk)) Log().Error(u"failed to close CZVDisk handle GPT");
    m_ToolsDisk = -1;
  }
  m_VdsDisk.reset();
  // Clearing the list and the enumerated flag forces a new Enumerate after the next Open.
  m_Partitions.clear();
  m_Enumerated = FALSE;
  m_MediaType = 0;
  m_CylinderSize = 0;
  m_TrackSize = 0;
  // Reset to 1, matching the field's initial value, not 0.
  m_DiskSize = 1;
}

// --- layouts ---

BOOL CZVDisk::GetDriveLayout(ZVDriveLayout& out) {
  // The output is emptied first, so on any failure the caller sees an empty layout with signature
  // 0.
  out = ZVDriveLayout{};
  if (m_hDisk == INVALID_HANDLE_VALUE) return m_Error.Set(ZV_ERROR_DISK_NOT_OPEN);
  std::vector<BYTE> buffer;
  if (DWORD code = ReadLayoutBuffer(m_hDisk, IOCTL_DISK_GET_DRIVE_LAYOUT, kLayoutHeader, sizeof(PARTITION_INFORMATION), buffer))
    return m_Error.Set(code);
  DWORD count = 0;
  std::memcpy(&count, buffer.data(), 4);
  std::memcpy(&out.signature, buffer.data() + 4, 4);
  // Clamps the reported count to the entries the buffer really holds, so the copy below never
  // reads past it.
  count = std::min<DWORD>(count, DWORD((buffer.size() - kLayoutHeader) / sizeof(PARTITION_INFORMATION)));
  out.entries.resize(count);
  if (count) std::memcpy(out.entries.data(), buffer.data() + kLayoutHeader, count * sizeof(PARTITION_INFORMATION));
  // Records whatever the thread's last error is after the successful control, while the result
  // stays TRUE.
  m_Error.Set(GetLastError());
  return TRUE;
}

BOOL CZVDisk::GetDriveLayoutEx(DWORD& partitionStyle) {
  if (m_hDisk == INVALID_HANDLE_VALUE) return m_Error.Set(ZV_ERROR_DISK_NOT_OPEN);
  std::vector<BYTE> buffer;
  if (DWORD code = ReadLayoutBuffer(m_hDisk, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, kLayoutExHeader, sizeof(PARTITION_INFORMATION_EX), buffer))
    return m_Error.Set(code);
  // Only the partition style, the first field of the extended layout, is taken. The entries are
  // read but not kept.
  std::memcpy(&partitionStyle, buffer.data(), 4);
  m_Error.Set(GetLastError());
  return TRUE;
}

BOOL CZVDisk::SetDriveLayout(const ZVDriveLayout& layout) {
  // The buffer holds the header, one entry per layout entry, then extraBytes of zeroes sent with
  // them.
  const DWORD size = kLayoutHeader + layout.Count() * DWORD(sizeof(PARTITION_INFORMATION)) + layout.extraBytes;
  std::vector<BYTE> buffer;
  try {
    buffer.assign(size, 0);
  } catch (const std::bad_alloc&) {
    return m_Error.Set(ERROR_NOT_ENOUGH_MEMORY);
  }
  DWORD count = layout.Count();
  std::memcpy(buffer.data(), &count, 4);
  std::memcpy(buffer.data() + 4, &layout.signature, 4);
  if (count) std::memcpy(buffer.data() + kLayoutHeader, layout.entries.data(), count * sizeof(PARTITION_INFORMATION));
  DWORD returned = 0;
  if (!DeviceIoControl(m_hDisk, IOCTL_DISK_SET_DRIVE_LAYOUT, buffer.data(), size, nullptr, 0, &returned, nullptr))
    return m_Error.Set(GetLastError());
  return m_Error.Set(ERROR_SUCCESS);
}

// --- enumeration ---

CZVPartition CZVDisk::NewEntry() const {
  // A fresh entry carrying this disk's size, sector size, handle and number. Unallocated extents
  // are built without it and get no handle.
  CZVPartition p;
  p.m_DiskSize = m_DiskSize;
  p.m_BytesPerSector = m_BytesPerSector;
  p.m_hDisk = m_hDisk;
  p.m_DiskNumber = m_DiskNumber;
  return p;
}

// Keeps m_Partitions sorted by start offset at every insert, so callers can walk the list in disk
// order.
void CZVDisk::Insert(CZVPartition&& partition) {
  size_t at = FindInsertPosition(partition);
  m_Partitions.insert(m_Partitions.begin() + std::ptrdiff_t(at), std::move(partition));
}

// Example: with starts {100, 300} and a new start of 300, the search ends with hi = 0, so the new
// entry goes in at index 1, before the old 300.
size_t CZVDisk::FindInsertPosition(const CZVPartition& partition) const {
  // Binary search by start; an equal start goes before the existing entry.
  long lo = 0, hi = long(m_Partitions.size()) - 1;
  while (lo <= hi) {
    long mid = (lo + hi) / 2;
    LONGLONG start = m_Partitions[size_t(mid)].m_StartOffset;
    if (start < partition.m_StartOffset) {
      lo = mid + 1;
    } else if (start > partition.m_StartOffset) {
      hi = mid - 1;
    } else {
      // Moving both bounds past mid ends the loop with hi = mid - 1, so hi + 1 is the equal
      // entry's own index.
      lo = mid + 1;
      hi = mid - 1;
    }
  }
  return size_t(hi + 1);
}

BOOL CZVDisk::Enumerate() {
  // GPT disks are listed by the module, so this MBR path never runs for them.
  if (m_IsGPT) return EnumerateGPT();
  Log().Entering(u"BOOL CZVDisk::Enumerate()");
  // The list and flag are cleared before any check, so a failed enumeration leaves an empty,
  // unenumerated list.
  m_Enumerated = FALSE;
  m_Partitions.clear();
  if (m_hDisk == INVALID_HANDLE_VALUE) return Exit(m_Error.Set(ZV_ERROR_DISK_NOT_OPEN));
  if (m_DiskSize == 0) return Exit(m_Error.Set(ERROR_NOT_READY));
  ZVDriveLayout layout;
  if (!GetDriveLayout(layout)) {
    DWORD code = m_Error.m_Code;
    Log().Error(u"Cannot get partition information");
    return Exit(m_Error.Set(code));
  }
  // A chain whose last record still links on was cut where it looped or could not go on.
  if (layout.Count() > 4 && IsContainerPartition(layout.entries[layout.Count() - 3].PartitionType))
    Log().Warning(u"Extended boot record chain of disk %d cut after %u records: a record links back or to no record",
                  int(m_DiskNumber), (layout.Count() - 4) / 4);
  for (DWORD i = 0; i < layout.Count(); ++i) {
    const PARTITION_INFORMATION& e = layout.entries[i];
    // Unused slots and unrecognized entries, such as the links between extended boot records, are
    // left out of the list.
    if (e.PartitionType == PARTITION_ENTRY_UNUSED || !e.RecognizedPartition) continue;
    CZVPartition p = NewEntry();
    p.m_LayoutIndex = i;
    // Entries 0 to 3 are the MBR slots. Everything after them came from extended boot records and
    // counts as logical.
    p.m_Primary = i < 4;
    p.m_PartitionNumber = e.PartitionNumber;
    p.m_StartOffset = e.StartingOffset.QuadPart;
    p.m_Length = e.PartitionLength.QuadPart;
    p.m_Active = e.BootIndicator;
    p.m_Type = e.PartitionType;
    // A container has no volume of its own, so only the other partitions get one tied to disk and
    // partition number.
    if (!p.IsContainer()) p.m_Volume.Init(m_DiskNumber, p.m_PartitionNumber);
    Log().Info(u"Partition %d (%u) - Start: %I64u - Size: %I64u - Type: %2.2X - Active: %u", p.m_PartitionNumber,
               p.m_LayoutIndex, p.m_StartOffset, p.m_Length, unsigned(p.m_Type), p.m_Active);
    p.UpdateSRPandUPFlags();
    Insert(std::move(p));
  }
  // Free extents are added only after all real partitions are in, because the scan walks the list
  // sorted by start.
  GetUnallocatedSpace();
  m_Enumerated = TRUE;
  return Exit(m_Error.Set(ERROR_SUCCESS));
}

BOOL CZVDisk::EnumerateGPT() {
  Log().Entering(u"BOOL CZVDisk::EnumerateGPT()");
  m_Enumerated = FALSE;
  m_Partitions.clear();
  if (m_ToolsDisk == -1) return Exit(m_Error.Set(ZV_ERROR_DISK_NOT_OPEN));
  if (m_DiskSize == 0) return Exit(m_Error.Set(ERROR_NOT_READY));
  // The 3688-byte record goes on the heap and is reused for every call of the walk.
  auto record = std::make_unique<QuickmendPartitionInfo>();
  // The record must be reset before the first call, and it is not reset between later calls.
  ResetQuickmendPartitionInfo(*record);
  DWORD taken = 0;
  // With no table the walk makes no calls and the list stays empty but counts as enumerated.
  for (BOOL more = s_Tools ? s_Tools->FindFirstPartitionByHandleExW()(m_ToolsDisk, record.get()) : FALSE; more;
       more = s_Tools->FindNextPartitionExW()(m_ToolsDisk, record.get())) {
    CZVPartition p = NewEntry();
    // The index follows the module's walk order, not the final sorted position in the list.
    p.m_LayoutIndex = taken++;
    p.m_PartitionNumber = record->PartitionNumber;
    p.m_StartOffset = LONGLONG(record->StartOffset);
    p.m_Length = LONGLONG(record->Length);
    p.m_Primary = record->Primary;
    p.m_Unallocated = record->Unallocated;
    p.m_Active = record->Active;
    p.m_Type = 0;
    // Forcing the last character to zero caps each copied string at 259 characters, even when the
    // module filled all 260.
    record->Name[MAX_PATH - 1] = 0;
    record->TypeText[MAX_PATH - 1] = 0;
    std::copy_n(record->Name, MAX_PATH, p.m_GptName);
    std::copy_n(record->TypeText, MAX_PATH, p.m_GptType);
    // Volume name and mount point are used only when the module marks them valid.
    if (record->HasVolume) {
      record->VolumeName[MAX_PATH - 1] = 0;
      record->MountPoint[MAX_PATH - 1] = 0;
      p.m_Volume.InitFromPaths(record->VolumeName, record->MountPoint, m_DiskNumber, p.m_PartitionNumber);
    }
    Log().Info(u"Partition %d (%u) - Start: %I64u - Size: %I64u - Type: %s - Active: %u", p.m_PartitionNumber,
               p.m_LayoutIndex, p.m_StartOffset, p.m_Length, p.m_GptType, p.m_Active);
    // The module reports free extents itself through Unallocated, so GetUnallocatedSpace is not
    // run for GPT disks.
    Insert(std::move(p));
  }
  m_Enumerated = TRUE;
  return Exit(m_Error.Set(ERROR_SUCCESS));
}

void CZVDisk::GetUnallocatedSpace() {
  const LONGLONG cylinder = LONGLONG(m_CylinderSize);
  // One counter numbers primary and logical extents together: 1, 2, 3 and so on, in the order they
  // are found.
  DWORD n = 1;
  auto addExtent = [&](LONGLONG start, LONGLONG length, bool primary) {
    CZVPartition e;
    e.m_PartitionNumber = n;
    e.m_Volume.m_PartitionNumber = n;
    e.m_DiskNumber = m_DiskNumber;
    e.m_DiskSize = m_DiskSize;
    e.m_StartOffset = start;
    e.m_Length = length;
    e.m_Type = 0;
    e.m_Unallocated = 1;
    e.m_Primary = primary;
    if (primary)
      Log().Info(u"Primary unallocated space %d (%u) - Start: %I64u - Size: %I64u", n, 0u, start, length);
    else
      Log().Info(u"Logical unallocated space %d (%u) - Start: %I64u - Size: %I64u", n, 0u, start, length);
    ++n;
    Insert(std::move(e));
  };
  // Merge neighbouring extents of one kind that lie less than a cylinder apart.
  auto merge = [&](bool primary) {
    // After a merge, the following entry moves into slot i + 1, and the loop then goes on from
    // there.
    for (size_t i = 0; i + 1 < m_Partitions.size(); ++i) {
      CZVPartition& a = m_Partitions[i];
      const CZVPartition& b = m_Partitions[i + 1];
      if (!a.m_Length || !b.m_Length || !a.m_Unallocated || !b.m_Unallocated || bool(a.m_Primary) != primary ||
          bool(b.m_Primary) != primary)
        continue;
      // Example: an extent ending at 10000000 and the next starting at 12000000 are 2000000 bytes
      // apart. That is under one 8225280-byte cylinder, so they become one extent.
      if (b.m_StartOffset - (a.m_StartOffset + a.m_Length) < cylinder) {
        a.m_Length += b.m_Length;
        m_Partitions.erase(m_Partitions.begin() + std::ptrdiff_t(i + 1));
      }
    }
  };
  // Snapshot of the enumerated partitions: extents are inserted while walking.
  const std::vector<CZVPartition> listed = m_Partitions;
  // The primary scan starts one track in. Each gap wider than a cylinder before a primary
  // partition becomes a free extent.
  LONGLONG cur = LONGLONG(m_TrackSize);
  for (const CZVPartition& p : listed) {
    // Zero-length entries and logical partitions do not move the primary cursor.
    if (!p.m_Length || !p.m_Primary) continue;
    // Example: a first primary at 1048576 leaves 1048576 − 32256 = 1016320 bytes, less than a
    // cylinder, so no extent is added.
    if (p.m_StartOffset - cur > cylinder) addExtent(cur, p.m_StartOffset - cur, true);
    cur = p.m_StartOffset + p.m_Length;
  }
  // The tail after the last primary partition up to the disk size is checked the same way.
  if (LONGLONG(m_DiskSize) - cur > cylinder) addExtent(cur, LONGLONG(m_DiskSize) - cur, true);
  merge(true);

  // Without a container partition there are no logical extents to find.
  CZVPartition ext = GetExtendedPartition();
  if (!ext.m_Length) return;
  // Logical space starts one track into the extended partition and ends at its end.
  cur = ext.m_StartOffset + LONGLONG(m_TrackSize);
  const LONGLONG end = ext.m_StartOffset + ext.m_Length;
  for (const CZVPartition& p : listed) {
    if (!p.m_Length || p.m_Primary) continue;
    if (p.m_StartOffset - cur > cylinder) addExtent(cur, p.m_StartOffset - cur, false);
    cur = p.m_StartOffset + p.m_Length;
  }
  if (end - cur > cylinder) addExtent(cur, end - cur, false);
  merge(false);
}

CZVDisk::Chs CZVDisk::LbaToChs(DWORD sector) const {
  const DWORD perCylinder = DWORD(m_SectorsPerTrack * m_TracksPerCylinder);
  // Example: with 63 sectors per track and 255 tracks per cylinder, sector 16128 gives cylinder 1,
  // head 1, sector 1. Sector numbers count from 1.
  return Chs{sector / perCylinder, (sector % perCylinder) / DWORD(m_SectorsPerTrack), sector % DWORD(m_SectorsPerTrack) + 1};
}

ULONGLONG CZVDisk::ChsToLba(DWORD cylinder, DWORD head, DWORD sector) const {
  // The inverse of LbaToChs: cylinder 1, head 1, sector 1 gives (255 + 1) × 63 + 0 = 16128.
  return (ULONGLONG(cylinder) * m_TracksPerCylinder + head) * m_SectorsPerTrack + sector - 1;
}

BOOL CZVDisk::Refresh() {
  if (m_hDisk == INVALID_HANDLE_VALUE) return m_Error.Set(ZV_ERROR_DISK_NOT_OPEN);
  DWORD returned = 0;
  // The system is told to read the partition table again before the list is rebuilt from it.
  if (!DeviceIoControl(m_hDisk, IOCTL_DISK_UPDATE_PROPERTIES, nullptr, 0, nullptr, 0, &returned, nullptr))
    return m_Error.Set(GetLastError());
  // Enumerate picks the GPT or MBR walk itself.
  m_Partitions.clear();
  return Enumerate();
}

// --- queries ---

CZVPartition CZVDisk::GetPartition(DWORD index) const {
  // Returns a copy. An out-of-range index gives a default-constructed partition, not a failure.
  return index < m_Partitions.size() ? m_Partitions[index] : CZVPartition();
}

// Only entries with nonzero length can match, and the first one at the given start wins.
CZVPartition CZVDisk::GetPartitionAtOffset(LONGLONG offset) const {
  for (const CZVPartition& p : m_Partitions)
    if (p.m_Length && p.m_StartOffset == offset) return p;
  return CZVPartition();
}

int CZVDisk::GetRecoveryPartitionIndex() {
  for (size_t i = 0; i < m_Partitions.size(); ++i) {
    CZVPartition& p = m_Partitions[i];
    // Entries whose type byte is one of these four values are skipped before the volume is asked
    // whether it is a recovery volume.
    if (p.m_Type == 0x05 || p.m_Type == 0x0F || p.m_Type == 0xDD || p.m_Type == 0xDE) continue;
    if (p.m_Volume.IsRecovery()) return int(i);
  }
  return -1;
}

CZVPartition CZVDisk::GetRecoveryPartition() {
  int i = GetRecoveryPartitionIndex();
  return i < 0 ? CZVPartition() : m_Partitions[size_t(i)];
}

// Returns the first container in start order, or an empty partition whose zero length callers
// test.
CZVPartition CZVDisk::GetExtendedPartition() const {
  for (const CZVPartition& p : m_Partitions)
    if (p.IsContainer()) return p;
  return CZVPartition();
}

// --- sectors ---

BOOL CZVDisk::ReadSector(LONGLONG offset, void* buffer) {
  // The buffer must hold m_BytesPerSector bytes. Reads are checked so that the whole sector lies
  // within the disk size.
  if (m_hDisk == INVALID_HANDLE_VALUE) return m_Error.Set(ZV_ERROR_DISK_NOT_OPEN);
  if (offset < 0 || ULONGLONG(offset) > m_DiskSize) return m_Error.Set(ZV_ERROR_DISK_BAD_OFFSET);
  if (!buffer) return m_Error.Set(ZV_ERROR_DISK_BAD_BUFFER);
  if (ULONGLONG(offset) + m_BytesPerSector > m_DiskSize) return m_Error.Set(ZV_ERROR_DISK_BAD_OFFSET);
  LARGE_INTEGER at{};
  at.QuadPart = offset;
  if (!SetFilePointerEx(m_hDisk, at, nullptr, FILE_BEGIN)) return m_Error.Set(GetLastError());
  std::vector<BYTE> sector;
  try {
    sector.resize(size_t(m_BytesPerSector));
  } catch (const std::bad_alloc&) {
    return m_Error.Set(ERROR_NOT_ENOUGH_MEMORY);
  }
  DWORD got = 0;
  // A short read that leaves no error code is reported as ERROR_READ_FAULT, so a failure never
  // records success.
  if (!ReadFile(m_hDisk, sector.data(), DWORD(m_BytesPerSector), &got, nullptr) || got != m_BytesPerSector)
    return m_Error.Set(GetLastError() ? GetLastError() : ERROR_READ_FAULT);
  // The caller's buffer is written only after a complete read.
  std::memcpy(buffer, sector.data(), sector.size());
  return m_Error.Set(ERROR_SUCCESS);
}

BOOL CZVDisk::WriteSector(LONGLONG offset, const void* buffer) {
  if (m_hDisk == INVALID_HANDLE_VALUE) return m_Error.Set(ZV_ERROR_DISK_NOT_OPEN);
  if (offset < 0 || ULONGLONG(offset) > m_DiskSize) return m_Error.Set(ZV_ERROR_DISK_BAD_OFFSET);
  if (!buffer) return m_Error.Set(ZV_ERROR_DISK_BAD_BUFFER);
  if (ULONGLONG(offset) + m_BytesPerSector > m_DiskSize) return m_Error.Set(ZV_ERROR_DISK_BAD_OFFSET);
  // Clearing the last error first means a failed seek or write reports its own code.
  SetLastError(ERROR_SUCCESS);
  LARGE_INTEGER at{};
  at.QuadPart = offset;
  if (!SetFilePointerEx(m_hDisk, at, nullptr, FILE_BEGIN)) return m_Error.Set(GetLastError());
  DWORD written = 0;
  BOOL ok = WriteFile(m_hDisk, buffer, DWORD(m_BytesPerSector), &written, nullptr);
  // The code is captured before the flush so that the flush cannot replace it. The flush runs
  // whether or not the write succeeded.
  DWORD code = ok ? ERROR_SUCCESS : GetLastError();
  FlushFileBuffers(m_hDisk);
  return m_Error.Set(code);
}

// --- activation ---

BOOL CZVDisk::SetActivePartition(DWORD partitionNumber) {
  if (m_hDisk == INVALID_HANDLE_VALUE) return m_Error.Set(ZV_ERROR_DISK_NOT_OPEN);
  ZVDriveLayout layout;
  if (!GetDriveLayout(layout)) return FALSE;
  // Only the first four entries, the MBR slots, can carry the boot flag.
  const DWORD primaries = std::min<DWORD>(4, layout.Count());
  bool matched = false;
  // A slot matches only if it is in use and has the requested partition number.
  for (DWORD i = 0; i < primaries; ++i)
    matched = matched || (layout.entries[i].PartitionType && layout.entries[i].PartitionNumber == partitionNumber);
  // A number that names no primary partition would only clear every boot flag: refuse it.
  if (!matched) return m_Error.Set(ERROR_NOT_FOUND);
  for (DWORD i = 0; i < primaries; ++i) {
    PARTITION_INFORMATION& e = layout.entries[i];
    BOOLEAN active = e.PartitionType && e.PartitionNumber == partitionNumber;
    // Only slots whose flag changes are marked for rewriting.
    if (e.BootIndicator != active) e.RewritePartition = TRUE;
    e.BootIndicator = active;
  }
  // After the new table is written, Refresh reloads the list so the flags it shows are the new
  // ones.
  if (!SetDriveLayout(layout)) return FALSE;
  return Refresh();
}

// --- device names ---

BOOL CZVDisk::GetFriendlyName(LPWSTR out, DWORD size) {
  // A size of zero would leave no room even for the terminator written below, so it is refused.
  if (!out || size == 0) return m_Error.Set(ERROR_INVALID_PARAMETER);
  out[0] = 0;
  CZVSystem system;
  WCHAR instance[512] = {};
  system.GetDeviceInstanceId(m_DiskNumber, instance);
  const DWORD bytes = size * DWORD(sizeof(WCHAR));
  // Without the shell, the device description is read instead of the friendly name.
  if (CZVSystem::IsExplorerMissing())
    CZVSystem::GetDeviceRegistryProperty(instance, reinterpret_cast<BYTE*>(out), SPDRP_DEVICEDESC, bytes);
  else
    CZVSystem::GetDeviceRegistryProperty(instance, reinterpret_cast<BYTE*>(out), SPDRP_FRIENDLYNAME, bytes);
  BOOL ok = CZVSystem::GetDeviceRegistryProperty(instance, reinterpret_cast<BYTE*>(out), SPDRP_FRIENDLYNAME, bytes);
  // The last character is always zeroed, so the output ends in a terminator even if the property
  // filled the buffer.
  out[size - 1] = 0;
  m_Error.Set(GetLastError());
  return ok;
}

bool CZVDisk::IsIdeOrScsi() {
  CZVSystem system;
  WCHAR instance[512] = {};
  if (!system.GetDeviceInstanceId(m_DiskNumber, instance)) return false;
  // Example: an instance id beginning "SCSI\Disk..." has the bus prefix "SCSI", compared
  // case-insensitively.
  wstring16 id(instance);
  size_t slash = id.find(u'\\');
  if (slash == wstring16::npos) return false;
  wstring16 bus = id.substr(0, slash);
  return zvplatform::EqualsNoCase(bus, u"IDE") || zvplatform::EqualsNoCase(bus, u"SCSI");
}

// --- all disks ---

HRESULT CZVDisk::GetAllPartitions(std::vector<CZVPartition>& out, DWORD diskCount) {
  out.clear();
  // Disks are numbered 0 to diskCount − 1. A count of zero fails at once.
  if (diskCount < 1) return E_FAIL;
  bool any = false;
  for (DWORD n = 0; n < diskCount; ++n) {
    CZVDisk disk;
    disk.m_DiskNumber = n;
    disk.m_UseVds = false;
    // A disk that fails to open or enumerate is skipped. Each temporary disk closes itself when
    // the loop iteration ends.
    if (!disk.Open() || !disk.Enumerate()) continue;
    // For MBR disks the copied entries include the free extents found during enumeration.
    out.insert(out.end(), disk.m_Partitions.begin(), disk.m_Partitions.end());
    any = true;
  }
  // Success only needs one disk to have been listed.
  return any ? S_OK : E_FAIL;
}

HRESULT CZVDisk::GetSystemPartFromFlag(ZVSystemPartFlag role, CZVPartition& out) {
  CZVLog& log = Log();
  // Entry and exit lines are written only when the trace level is set, and done() follows the same
  // rule for every return path.
  const bool trace = log.GetLogLevel() & ZVLOG_TRACE;
  if (trace) log.Entering(u"zvlib::CZVDisk::GetSystemPartFromFlag(ZVSystemPartFlag flag=%d)", int(role));
  auto done = [&](HRESULT hr) { return trace ? HRESULT(log.Exiting(int(hr))) : hr; };
  CZVSystem system;
  if (!system.EnumerateDisks()) return done(E_FAIL);
  // The disk count comes from the system's enumeration, and disks are then opened by number from
  // 0.
  const DWORD count = DWORD(system.m_Disks.size());
  if (count == 0) return done(HRESULT_FROM_WIN32(ERROR_INVALID_DRIVE));
  std::vector<CZVPartition> all;
  HRESULT hr = GetAllPartitions(all, count);
  if (FAILED(hr)) return done(hr);
  bool found = false;
  for (const CZVPartition& p : all) {
    bool has = (role == ZV_SYSTEM_PART_UP && p.m_UP) || (role == ZV_SYSTEM_PART_RECOVERY && p.m_Recovery) ||
               (role == ZV_SYSTEM_PART_SRP && p.m_SRP);
    if (has) {
      out = p;  // the last match wins
      found = true;
    }
  }
  // ERROR_NOT_FOUND, as an HRESULT, when no partition on any listed disk has the requested role.
  return done(found ? S_OK : HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
}

}  // namespace zvlib
