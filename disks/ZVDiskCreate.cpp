// Partition creation: GPT through the partition tools module; MBR as a primary partition or as a
// logical one inside the extended container, in cylinder-aligned positions, by rewriting the layout.
//
// Every new partition stays inside the unallocated extent it was placed in: its size is capped by
// what remains of the extent after its aligned start (not by the extent's length), a size that
// comes out zero or negative is refused with ERROR_DISK_FULL, and a new container spans exactly
// its extended boot record's track and its partition.
#include <algorithm>
#include <vector>

#include "disks/ZVDisk.h"
#include "foundation/ZVLog.h"

namespace zvlib {
namespace {

CZVLog& Log() { return *CZVLog::GetInstance(); }
constexpr LONGLONG kAny = -1;

PARTITION_INFORMATION Entry(LONGLONG start, LONGLONG length, BYTE type, DWORD number) {
  PARTITION_INFORMATION e{};
  e.StartingOffset.QuadPart = start;
  e.PartitionLength.QuadPart = length;
  e.PartitionType = type;
  e.BootIndicator = FALSE;
  e.PartitionNumber = number;
  e.RewritePartition = TRUE;
  return e;
}

PARTITION_INFORMATION Cleared() { return Entry(0, 0, PARTITION_ENTRY_UNUSED, 0); }

bool IsFree(const PARTITION_INFORMATION& e) { return e.PartitionType == PARTITION_ENTRY_UNUSED; }

// Room for `size` entries; new ones are cleared and marked for rewriting.
void Ensure(ZVDriveLayout& layout, size_t size) {
  if (layout.entries.size() < size) layout.entries.resize(size, Cleared());
}

// The end of what is really free from `start` on, at most `end`: the first partition or extended
// boot record (a link's start) of the layout that begins in [start, end). An extent as the list
// reports it can hold one: a record sits in front of its logical partition, and extents less than
// a cylinder apart are merged over what lies between them.
LONGLONG FreeEnd(const ZVDriveLayout& layout, LONGLONG start, LONGLONG end) {
  for (const PARTITION_INFORMATION& e : layout.entries)
    if (!IsFree(e) && e.StartingOffset.QuadPart >= start && e.StartingOffset.QuadPart < end) end = e.StartingOffset.QuadPart;
  return end;
}

// The group (extended boot record) of a layout that takes a logical partition starting at `n`;
// 0 when none.
size_t FindGroup(ZVDriveLayout& layout, LONGLONG n) {
  size_t group = 0, candidate = 0;
  const size_t limit = std::max<size_t>(layout.entries.size(), 4);
  for (size_t g = 4; g < limit && !group; g += 4) {
    Ensure(layout, g + 4);
    const PARTITION_INFORMATION& d = layout.entries[g];
    const PARTITION_INFORMATION& l = layout.entries[g + 1];
    if (IsFree(d) && IsFree(l))
      group = g;
    else if (d.StartingOffset.QuadPart > n && IsContainerPartition(d.PartitionType))
      group = g;
    else if (l.StartingOffset.QuadPart > n && !IsFree(l))
      group = g;
    else if (d.StartingOffset.QuadPart <= n && !IsFree(d))
      candidate = g;
  }
  return group ? group : candidate;
}

// Room for the logical partition's group: a layout of the four MBR slots grows to eight entries.
void GrowForLogical(ZVDriveLayout& layout) {
  if (layout.Count() == 4)
    Ensure(layout, 8);
  else
    layout.extraBytes += 4096;
}

// Whether the partition placed in `group` gets an extended boot record of its own, in the track
// in front of it (otherwise it goes into a record that is already there).
bool NeedsOwnRecord(const ZVDriveLayout& layout, size_t group, bool needFreeContainer) {
  const PARTITION_INFORMATION& d = layout.entries[group];
  const PARTITION_INFORMATION& l = layout.entries[group + 1];
  if (IsFree(d)) return IsFree(l) && needFreeContainer;
  return !IsContainerPartition(d.PartitionType);
}

}  // namespace

LONGLONG CZVDisk::RoundEndToCylinder(LONGLONG start, LONGLONG size) const {
  const LONGLONG bps = LONGLONG(m_BytesPerSector);
  const LONGLONG perCylinder = LONGLONG(m_SectorsPerTrack * m_TracksPerCylinder);
  const LONGLONG endSector = (start + size) / bps;
  const LONGLONG lastSector = endSector / perCylinder * perCylinder - 1;
  return (lastSector - start / bps + 1) * bps;
}

void CZVDisk::ClearPartitionStart(LONGLONG start) {
  // The first sector of the new partition: no old boot sector may make it look formatted.
  std::vector<BYTE> zero(size_t(m_BytesPerSector), 0);
  WriteSector(start, zero.data());
}

BOOL CZVDisk::RefreshAfterCreate(const WCHAR* creation) {
  if (!Refresh()) Log().Error(u"Refresh failed (%s)", creation);
  return TRUE;
}

BOOL CZVDisk::CreatePartition(ULONGLONG* outStart, LONGLONG offset, LONGLONG size, DWORD type) {
  if (m_IsGPT) {
    if (!s_Tools) return m_Error.Set(ERROR_INVALID_FUNCTION);
    if (offset == kAny) {
      // Any offset: the first unallocated extent that takes the size.
      if (!m_Enumerated && !Enumerate()) return FALSE;
      const auto extent = std::find_if(m_Partitions.begin(), m_Partitions.end(), [size](const CZVPartition& p) {
        return p.m_Unallocated && p.m_Length > 0 && (size == kAny || p.m_Length >= size);
      });
      if (extent == m_Partitions.end()) return m_Error.Set(ZV_ERROR_DISK_NO_ROOM);
      offset = extent->m_StartOffset;
    }
    DWORD result = s_Tools->CreatePartitionW()(m_ToolsDisk, ULONGLONG(offset), ULONGLONG(size), type, u"", 0, outStart);
    if (result != 0) {
      DWORD code = GetLastError();
      return m_Error.Set(code ? code : ERROR_INVALID_FUNCTION);
    }
    return RefreshAfterCreate(u"Create partition");
  }
  const CZVPartition ext = GetExtendedPartition();
  const LONGLONG es = ext.m_StartOffset, el = ext.m_Length, ee = es + el;
  const LONGLONG cylinder = LONGLONG(m_CylinderSize);
  if (el == 0) return CreatePrimaryPartition(outStart, offset, size, type);
  if (offset < es && es - offset < cylinder) return CreateLogicalPartition(outStart, es, offset + size - es, type);
  if (offset < ee && ee - offset < cylinder) return CreatePrimaryPartition(outStart, ee, offset + size - ee, type);
  if (es <= offset && offset < ee) return CreateLogicalPartition(outStart, offset, size, type);
  return CreatePrimaryPartition(outStart, offset, size, type);
}

BOOL CZVDisk::CreatePrimaryPartition(ULONGLONG* outStart, LONGLONG offset, LONGLONG size, DWORD type) {
  if (m_hDisk == INVALID_HANDLE_VALUE) return m_Error.Set(ZV_ERROR_DISK_NOT_OPEN);
  if (!outStart) return m_Error.Set(ERROR_INVALID_PARAMETER);
  if (!m_Enumerated && !Enumerate()) return FALSE;
  const BYTE partitionType = BYTE(type);
  if (IsContainerPartition(partitionType) && GetExtendedPartition().m_Length)
    return m_Error.Set(ZV_ERROR_DISK_SECOND_EXTENDED);
  ZVDriveLayout layout;
  if (!GetDriveLayout(layout)) return FALSE;

  const LONGLONG bps = LONGLONG(m_BytesPerSector);
  bool taken = false;
  LONGLONG o = offset, s = size, xs = 0, xl = 0;
  for (const CZVPartition& p : m_Partitions) {
    if (!p.m_Unallocated || !p.m_Primary) continue;
    o = offset;
    s = size;
    if (o == kAny && s == kAny) {
      o = p.m_StartOffset;
      s = p.m_Length;
    } else if (o == kAny) {
      if (p.m_Length < s) continue;
      o = p.m_StartOffset;
    } else if (s == kAny) {
      s = p.m_Length;
    }
    if (p.m_StartOffset <= o && o < p.m_StartOffset + p.m_Length) {
      taken = true;
      xs = p.m_StartOffset;
      xl = p.m_Length;
      break;
    }
  }
  if (!taken) return m_Error.Set(ZV_ERROR_DISK_NO_ROOM);
  xl = FreeEnd(layout, xs, xs + xl) - xs;

  // Head 0 or 1, sector 1 of a cylinder is a partition start; anything else moves to the next cylinder.
  Chs chs = LbaToChs(DWORD(o / bps));
  if (!((chs.head == 0 || chs.head == 1) && chs.sector == 1)) chs = Chs{chs.cylinder + 1, 0, 1};
  o = LONGLONG(ChsToLba(chs.cylinder, chs.head, chs.sector)) * bps;
  if (o == LONGLONG(m_TrackSize) && IsContainerPartition(partitionType)) o = LONGLONG(m_CylinderSize);
  const LONGLONG remaining = xs + xl - o;
  s = std::min(s, remaining);
  s = std::min(RoundEndToCylinder(o, s), remaining);
  if (s <= 0) return m_Error.Set(ERROR_DISK_FULL);

  if (layout.Count() < 4) Ensure(layout, 4);
  int slot = -1;
  for (int i = 0; i < 4 && slot < 0; ++i)
    if (IsFree(layout.entries[size_t(i)])) slot = i;
  if (slot < 0) return m_Error.Set(ZV_ERROR_DISK_NO_ROOM);
  if (ULONGLONG(o + s) > m_DiskSize) s = LONGLONG(m_DiskSize) - o;
  Log().Info(u"Create partition at %I64u - Size: %I64u - Disk Size: %I64u", o, s, m_DiskSize);
  layout.entries[size_t(slot)] = Entry(o, s, partitionType, DWORD(slot + 1));

  ClearPartitionStart(o);
  if (!SetDriveLayout(layout)) return FALSE;
  *outStart = ULONGLONG(o);
  return RefreshAfterCreate(u"Create primary partition");
}

BOOL CZVDisk::CreateLogicalPartition(ULONGLONG* outStart, LONGLONG offset, LONGLONG size, DWORD type) {
  if (m_hDisk == INVALID_HANDLE_VALUE) return m_Error.Set(ZV_ERROR_DISK_NOT_OPEN);
  if (!outStart) return m_Error.Set(ERROR_INVALID_PARAMETER);
  if (!m_Enumerated) return m_Error.Set(ZV_ERROR_DISK_NOT_ENUMERATED);
  const BYTE partitionType = BYTE(type);
  if (IsContainerPartition(partitionType)) return m_Error.Set(ZV_ERROR_DISK_EXTENDED_TYPE);
  Log().Info(u"Create Partition at %I64u - size %I64u", offset, size);
  const LONGLONG bps = LONGLONG(m_BytesPerSector);
  const LONGLONG track = LONGLONG(m_SectorsPerTrack * m_BytesPerSector);
  if (!GetExtendedPartition().m_Length) return m_Error.Set(ZV_ERROR_DISK_NO_EXTENDED);
  ZVDriveLayout layout;
  if (!GetDriveLayout(layout)) return FALSE;

  bool taken = false, needFreeContainer = false;
  LONGLONG n = 0, z = 0, xs = 0, xe = 0;
  for (const CZVPartition& p : m_Partitions) {
    if (!p.m_Unallocated || p.m_Primary) continue;
    xs = p.m_StartOffset;
    const LONGLONG xl = p.m_Length;
    xe = xs + xl;
    Log().Info(u"Unallocated - Offset: %I64u - Size: %I64u", xs, xl);
    if (offset == kAny && size != kAny && xl < size) continue;
    if (offset >= xe) continue;
    if (offset < xs) {
      n = xs;
      z = size;
    } else {
      Chs chs = LbaToChs(DWORD(offset / bps));
      if (!(chs.head == 0 && chs.sector == 1)) ++chs.cylinder;
      n = LONGLONG(ChsToLba(chs.cylinder, 0, 1)) * bps;
      z = size == kAny ? size : std::min(size, xl - track);
      needFreeContainer = n > xs;
    }
    Log().Info(u"New Offset: %I64u - New Size: %I64u", n, z);
    taken = true;
    break;
  }
  if (!taken) return m_Error.Set(ERROR_DISK_FULL);
  const LONGLONG extentEnd = xe;
  xe = FreeEnd(layout, xs, xe);

  // Head 1 of the cylinder in which n + track falls: the cylinder's first track holds the
  // extended boot record. Never before the extent, and a record of its own (in the track in front
  // of the partition) never before the extent either: it would land in the partition before.
  const LONGLONG perCylinder = LONGLONG(m_SectorsPerTrack * m_TracksPerCylinder);
  DWORD cyl = DWORD((n + track) / bps / perCylinder);
  n = LONGLONG(ChsToLba(cyl, 1, 1)) * bps;
  while (n < xs) n = LONGLONG(ChsToLba(++cyl, 1, 1)) * bps;
  {
    // The group does not depend on where in the free extent the partition starts: no entry begins there.
    ZVDriveLayout probe = layout;
    GrowForLogical(probe);
    size_t g = FindGroup(probe, n);
    bool ownRecord = needFreeContainer || (g && NeedsOwnRecord(probe, g, needFreeContainer));
    while (ownRecord && n - track < xs) n = LONGLONG(ChsToLba(++cyl, 1, 1)) * bps;
  }
  const LONGLONG remaining = xe - n;
  if (z == kAny || z > remaining) z = remaining;
  z = std::min(RoundEndToCylinder(n, z), remaining);
  const LONGLONG firstSector = n / bps, lastSector = (n + z) / bps - 1;
  Log().Info(u"New after CHS Offset: %I64u - New Size: %I64u", n, z);
  Log().Info(u"End of partition Ext: %I64u", extentEnd);
  Log().Variable(u"dwOffsetStart", firstSector);
  Log().Variable(u"dwOffsetEnd", lastSector);
  Log().Variable(u"bNeedFreeContainer", int(needFreeContainer));
  if (z <= 0) return m_Error.Set(ERROR_DISK_FULL);

  GrowForLogical(layout);
  // The group (extended boot record) that takes the partition; compared with the chosen start.
  const size_t group = FindGroup(layout, n);
  if (!group) return m_Error.Set(ZV_ERROR_DISK_NO_ROOM);
  Log().Variable(u"static_cast<__int64>(dwInsertOffset)", LONGLONG(group));
  Log().Info(u"Type partition entry %d: %2.2X", int(group), unsigned(layout.entries[group].PartitionType));
  Log().Info(u"Type partition entry %d: %2.2X", int(group + 1), unsigned(layout.entries[group + 1].PartitionType));

  const BYTE containerType = lastSector < 1024 ? PARTITION_EXTENDED : PARTITION_XINT13_EXTENDED;
  auto newPartition = [&] { return Entry(n, z, partitionType, layout.Count()); };
  auto newContainer = [&](LONGLONG dataStart, LONGLONG dataLength) {
    return Entry(dataStart - track, dataLength + track, containerType, 0);
  };
  auto& e = layout.entries;
  const PARTITION_INFORMATION d = e[group], l = e[group + 1];
  const bool dFree = IsFree(d), lFree = IsFree(l);
  const bool dContainer = IsContainerPartition(d.PartitionType), lContainer = IsContainerPartition(l.PartitionType);
  if (dFree && lContainer) {
    Log().Info(u"Partition will be created in an existing container.");
    e[group] = newPartition();
  } else if (dContainer && lFree) {
    Log().Info(u"Partition will be created in an existing container.");
    e[group + 1] = d;
    e[group + 1].RewritePartition = TRUE;
    e[group] = newPartition();
  } else if (!dFree && !dContainer && lFree) {
    Log().Info(u"Partition will be created in a new container.");
    e[group + 1] = newContainer(n, z);
    Ensure(layout, group + 8);
    e[group + 4] = newPartition();
    for (size_t i = group + 5; i < group + 8; ++i) e[i] = Cleared();
  } else if (!dFree && !dContainer && lContainer) {
    Log().Info(u"No free entry in current container.");
    const size_t oldCount = e.size();
    Ensure(layout, oldCount + 4);
    for (size_t i = oldCount + 3; i >= group + 8; --i) {
      e[i] = e[i - 4];
      e[i].RewritePartition = TRUE;
    }
    e[group + 1] = newContainer(n, z);
    e[group + 2] = e[group + 3] = Cleared();
    e[group + 4] = newPartition();
    // The new record links to the next one where it lies: moving that record would put it in
    // whatever occupies the place in front of its partition (the new partition, or free space
    // that is not ours to write).
    e[group + 5] = l;
    e[group + 5].RewritePartition = TRUE;
    e[group + 6] = e[group + 7] = Cleared();
  } else if (dFree && lFree && needFreeContainer) {
    Ensure(layout, group + 8);
    e[group] = Cleared();
    e[group + 1] = newContainer(n, z);
    e[group + 4] = newPartition();
    for (size_t i = group + 5; i < group + 8; ++i) e[i] = Cleared();
  } else if (dFree && lFree) {
    e[group] = newPartition();
    for (size_t i = group + 1; i < group + 4; ++i) e[i] = Cleared();
  } else {
    Log().Info(u"No free Entry in table.");
    return m_Error.Set(ZV_ERROR_DISK_NO_ROOM);
  }

  if (!SetDriveLayout(layout)) return FALSE;
  ClearPartitionStart(n);
  *outStart = ULONGLONG(n);
  return RefreshAfterCreate(u"Create logical partition");
}

}  // namespace zvlib
