// CZVDisk: one physical disk of the machine by its number: raw access, size and geometry, the
// partition list (partitions and unallocated extents in start order), the recovery partition,
// single sectors, the active partition and partition creation. GPT disks go through the partition
// tools module; MBR disks through the disk I/O controls.
#pragma once

#include <memory>
#include <vector>

#include "disks/QuickmendTools.h"
#include "disks/ZVPartition.h"
#include "disks/ZVVds.h"
#include "foundation/ZVError.h"
#include "win/diskio.h"

namespace zvlib {

// The old-form drive layout as the disk layer edits it: entries 0-3 the MBR slots, then four per
// extended boot record. `extraBytes` is room added behind the entries (sent with the layout).
struct ZVDriveLayout {
  DWORD signature = 0;
  std::vector<PARTITION_INFORMATION> entries;
  DWORD extraBytes = 0;
  DWORD Count() const { return DWORD(entries.size()); }
};

class CZVDisk {
 public:
  CZVDisk();
  CZVDisk(const CZVDisk&) = delete;
  CZVDisk& operator=(const CZVDisk&) = delete;
  virtual ~CZVDisk();

  BOOL Open();
  void Close();
  BOOL Enumerate();
  BOOL EnumerateGPT();
  BOOL Refresh();

  CZVPartition GetPartition(DWORD index) const;
  CZVPartition GetPartitionAtOffset(LONGLONG offset) const;
  CZVPartition GetRecoveryPartition();
  int GetRecoveryPartitionIndex();
  CZVPartition GetExtendedPartition() const;
  DWORD GetPartitionCount() const { return DWORD(m_Partitions.size()); }

  BOOL ReadSector(LONGLONG offset, void* buffer);
  BOOL WriteSector(LONGLONG offset, const void* buffer);
  BOOL SetActivePartition(DWORD partitionNumber);
  BOOL GetFriendlyName(LPWSTR out, DWORD size);
  bool IsIdeOrScsi();

  // TRUE once the new table is on disk, so that a caller never creates the partition twice; a
  // refresh that fails after that is logged and leaves its code in m_Error, and the list shows the
  // new partition after the next Refresh.
  BOOL CreatePartition(ULONGLONG* outStart, LONGLONG offset, LONGLONG size, DWORD type);
  BOOL CreatePrimaryPartition(ULONGLONG* outStart, LONGLONG offset, LONGLONG size, DWORD type);
  BOOL CreateLogicalPartition(ULONGLONG* outStart, LONGLONG offset, LONGLONG size, DWORD type);

  static HRESULT GetAllPartitions(std::vector<CZVPartition>& out, DWORD diskCount);
  static HRESULT GetSystemPartFromFlag(ZVSystemPartFlag role, CZVPartition& out);

  DWORD m_DiskNumber = 0;
  BOOL m_IsGPT = FALSE;
  std::vector<CZVPartition> m_Partitions;
  ULONGLONG m_DiskSize = 1;
  ULONGLONG m_CylinderSize = 0;  // "MinPart"
  ULONGLONG m_TrackSize = 0;     // "StartPart": the first usable offset
  ULONGLONG m_BytesPerSector = 0;
  ULONGLONG m_SectorsPerTrack = 0;
  ULONGLONG m_TracksPerCylinder = 0;
  HANDLE m_hDisk = INVALID_HANDLE_VALUE;
  int m_ToolsDisk = -1;
  DWORD m_MediaType = 0;
  BOOL m_Enumerated = FALSE;
  std::unique_ptr<IZVVdsDisk, void (*)(IZVVdsDisk*)> m_VdsDisk{nullptr, [](IZVVdsDisk* d) {
                                                                   if (d) d->Release();
                                                                 }};
  bool m_UseVds = false;  // the Virtual Disk Service path; no caller sets it
  CZVError m_Error;

  // Internal helpers (public for the creation code and its tests).
  BOOL GetDriveLayout(ZVDriveLayout& out);
  BOOL GetDriveLayoutEx(DWORD& partitionStyle);
  size_t FindInsertPosition(const CZVPartition& partition) const;
  void GetUnallocatedSpace();
  struct Chs {
    DWORD cylinder, head, sector;
  };
  Chs LbaToChs(DWORD sector) const;
  ULONGLONG ChsToLba(DWORD cylinder, DWORD head, DWORD sector) const;

 private:
  BOOL Exit(BOOL result);
  static QuickmendToolsApi* s_Tools;
  BOOL SetDriveLayout(const ZVDriveLayout& layout);
  void Insert(CZVPartition&& partition);
  CZVPartition NewEntry() const;
  // The last byte offset + 1 of the cylinder-aligned end of [start, start + size): the end rounded
  // down to a cylinder boundary, as a size from `start`.
  LONGLONG RoundEndToCylinder(LONGLONG start, LONGLONG size) const;
  void ClearPartitionStart(LONGLONG start);
  // Refresh after a creation whose table is on disk: TRUE whatever the refresh answers.
  BOOL RefreshAfterCreate(const WCHAR* creation);
};

}  // namespace zvlib
