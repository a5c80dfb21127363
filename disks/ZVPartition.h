// CZVPartition: one entry of a disk's partition list, a partition or an unallocated extent, with
// its volume and the roles that tell the Windows, recovery and system-reserved partitions apart.
#pragma once

#include "disks/ZVVolume.h"
#include "foundation/ZVError.h"
#include "foundation/ZVString.h"

namespace zvlib {

// Roles a partition can be asked for (CZVDisk::GetSystemPartFromFlag).
enum ZVSystemPartFlag : DWORD {
  ZV_SYSTEM_PART_UP = 0,        // holds a Windows installation
  ZV_SYSTEM_PART_RECOVERY = 1,  // the Virtual Disk Service's recovery flag
  ZV_SYSTEM_PART_SRP = 2,       // system reserved: boot manager and BCD store, under 1 GiB
};

constexpr LONGLONG kSystemReservedLimit = 0x40000000;  // 1 GiB

class CZVPartition {
 public:
  CZVPartition();
  CZVPartition(const CZVPartition& other) = default;
  CZVPartition& operator=(const CZVPartition& other) = default;
  virtual ~CZVPartition();

  // Sets the SRP and UP flags from the volume; never clears them.
  void UpdateSRPandUPFlags();
  bool GetMountPoint(CZVString& out) const;

  bool IsEmpty() const { return m_Length == 0; }
  bool IsContainer() const { return m_Type == 0x05 || m_Type == 0x0F; }

  ULONGLONG m_DiskSize = 1;
  LONGLONG m_StartOffset = 0;
  LONGLONG m_Length = 0;
  ULONGLONG m_BytesPerSector = 512;
  CZVVolume m_Volume;
  HANDLE m_hDisk = INVALID_HANDLE_VALUE;  // borrowed from the disk; never closed here
  WCHAR m_GptName[MAX_PATH];
  WCHAR m_GptType[MAX_PATH];
  BYTE m_Type = 0;
  DWORD m_Active = 0;
  DWORD m_Unallocated = 0;
  DWORD m_Primary = 0;
  DWORD m_LayoutIndex = 0;
  DWORD m_PartitionNumber = 0;
  DWORD m_DiskNumber = 0;
  DWORD m_Recovery = 0;
  BYTE m_UP = 0;
  BYTE m_SRP = 0;
  CZVError m_Error;
};

}  // namespace zvlib
