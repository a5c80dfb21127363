// Binding of the partition tools module "XPDQuickmendTools.dll": one process-wide table of its 48
// entries, each a stub until the module supplies it. GPT disks are opened, listed and partitioned
// through it.
#pragma once

#include <cstddef>

#include "win/types.h"

namespace zvlib {

constexpr const WCHAR* kQuickmendToolsModule = u"XPDQuickmendTools.dll";

// The record the partition walk fills: 3688 bytes exchanged with the module.
struct QuickmendPartitionInfo {
  DWORD PartitionNumber;
  DWORD Reserved04;
  ULONGLONG StartOffset;
  ULONGLONG Length;
  BYTE Reserved18;
  BYTE Reserved19[3];
  DWORD Primary;
  DWORD Unallocated;
  DWORD Active;
  DWORD HasVolume;  // nonzero: VolumeName and MountPoint are valid
  WCHAR Name[260];
  WCHAR TypeText[260];
  WCHAR VolumeName[260];
  WCHAR Reserved644[260];
  WCHAR MountPoint[260];
  WCHAR ReservedA54[260];
  WCHAR ReservedC5C[260];
  WORD ReservedE64;
  WORD ReservedE66;
};
static_assert(sizeof(QuickmendPartitionInfo) == 3688);
static_assert(offsetof(QuickmendPartitionInfo, StartOffset) == 0x008 && offsetof(QuickmendPartitionInfo, Length) == 0x010 &&
              offsetof(QuickmendPartitionInfo, Reserved18) == 0x018 && offsetof(QuickmendPartitionInfo, Primary) == 0x01C &&
              offsetof(QuickmendPartitionInfo, Unallocated) == 0x020 && offsetof(QuickmendPartitionInfo, Active) == 0x024 &&
              offsetof(QuickmendPartitionInfo, HasVolume) == 0x028 && offsetof(QuickmendPartitionInfo, Name) == 0x02C &&
              offsetof(QuickmendPartitionInfo, TypeText) == 0x234 && offsetof(QuickmendPartitionInfo, VolumeName) == 0x43C &&
              offsetof(QuickmendPartitionInfo, Reserved644) == 0x644 && offsetof(QuickmendPartitionInfo, MountPoint) == 0x84C &&
              offsetof(QuickmendPartitionInfo, ReservedA54) == 0xA54 && offsetof(QuickmendPartitionInfo, ReservedC5C) == 0xC5C &&
              offsetof(QuickmendPartitionInfo, ReservedE64) == 0xE64 && offsetof(QuickmendPartitionInfo, ReservedE66) == 0xE66);

// Resets the record as the disk layer does before the first call of a walk.
void ResetQuickmendPartitionInfo(QuickmendPartitionInfo& info);

// The entries the disk layer calls.
using PFN_OpenDisk = int (*)(DWORD disk);
using PFN_CloseDisk = BOOL (*)(int handle);
using PFN_FindFirstPartitionByHandleExW = BOOL (*)(int handle, QuickmendPartitionInfo* info);
using PFN_FindNextPartitionExW = BOOL (*)(int handle, QuickmendPartitionInfo* info);
using PFN_CreatePartitionW = DWORD (*)(int handle, ULONGLONG start, ULONGLONG size, DWORD type, const WCHAR* name,
                                       DWORD reserved, ULONGLONG* out);

// Positions of the entries in the table, in the module's order.
enum QuickmendEntry : DWORD {
  QM_FindFirstDiskW, QM_FindFirstDiskA, QM_FindNextDiskW, QM_FindNextDiskA, QM_FindDiskClose,
  QM_SaveDiskDataA, QM_SaveDiskDataW, QM_SaveDiskXmlA, QM_SaveDiskXmlW,
  QM_OpenDisk, QM_CloseDisk, QM_IsGptDisk, QM_IsMbrDisk,
  QM_InitializeDisk, QM_CreatePartitionW, QM_CreatePartitionA,
  QM_FindFirstPartitionByHandleExW, QM_FindFirstPartitionByHandleExA,
  QM_FindFirstPartitionA, QM_FindFirstPartitionW,
  QM_FindNextPartitionW, QM_FindNextPartitionA, QM_FindNextPartitionExW, QM_FindNextPartitionExA, QM_FindPartitionClose,
  QM_CheckMasterBootRecord, QM_CheckPartitionTable, QM_CheckPartition, QM_CheckBootFiles, QM_CheckBootFilesPartial,
  QM_CheckWindowsFiles, QM_CheckBootFilesOnDriveA, QM_CheckBootFilesOnDriveW, QM_LookupPrimaryPartitions,
  QM_RepairPartitionTableA, QM_RepairPartitionTableW, QM_AutomaticPartitionActivation, QM_RepairMasterBootRecord,
  QM_RepairPartition, QM_RepairBootFiles, QM_RepairBootFilesPartial, QM_RepairBootFilesWithRecovery,
  QM_RepairBootFilesPartialWithRecovery, QM_RepairWindowsFiles, QM_RepairBootFilesOnDriveA, QM_RepairBootFilesOnDriveW,
  QM_RepairBootFilesOnDriveWithRecoveryA, QM_RepairBootFilesOnDriveWithRecoveryW,
  QM_EntryCount
};
static_assert(QM_EntryCount == 48);

struct QuickmendToolsApi {
  FARPROC m_Entries[QM_EntryCount];
  HMODULE m_Module;  // null when the module could not be loaded

  PFN_OpenDisk OpenDisk() const { return reinterpret_cast<PFN_OpenDisk>(m_Entries[QM_OpenDisk]); }
  PFN_CloseDisk CloseDisk() const { return reinterpret_cast<PFN_CloseDisk>(m_Entries[QM_CloseDisk]); }
  PFN_FindFirstPartitionByHandleExW FindFirstPartitionByHandleExW() const {
    return reinterpret_cast<PFN_FindFirstPartitionByHandleExW>(m_Entries[QM_FindFirstPartitionByHandleExW]);
  }
  PFN_FindNextPartitionExW FindNextPartitionExW() const {
    return reinterpret_cast<PFN_FindNextPartitionExW>(m_Entries[QM_FindNextPartitionExW]);
  }
  PFN_CreatePartitionW CreatePartitionW() const {
    return reinterpret_cast<PFN_CreatePartitionW>(m_Entries[QM_CreatePartitionW]);
  }
};

// The process's table, built on the first call: stubs everywhere, then the module beside this
// library ("<own folder>\XPDQuickmendTools.dll") and its entries by name. When this library's own
// folder cannot be found nothing is loaded (never a bare module name). Kept until the process ends.
QuickmendToolsApi* GetQuickmendToolsApi();

// The entry names in table order.
extern const char* const kQuickmendEntryNames[QM_EntryCount];

namespace testhooks {
// Binds the process's table again, in place, for the machine now active (tests only).
void ResetQuickmendToolsApi();
}  // namespace testhooks

}  // namespace zvlib
