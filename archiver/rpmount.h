// Partition mounting helpers: the drive path through which the Vesk and XPD editions read the
// recovery partition (a drive that already shows it, its own mount point, or a letter defined here
// for the time it is needed), and the "RECOVERY" boot-sector label.
#pragma once

#include "win/types.h"

namespace ZrvGenericArchiver {

// One record for the whole process.
struct RPLetterMapping {
  WCHAR drivePath[MAX_PATH] = {};  // "X:\" or the volume's mount point; empty when none is known
  DWORD letterNotOurs = 1;         // 0 when MountPartitionLetter defined the letter
};

constexpr HRESULT kRPNoSystemDisk = static_cast<HRESULT>(0x80070003);
constexpr HRESULT kRPNotFound = static_cast<HRESULT>(0x8007000F);
constexpr HRESULT kRPNoFreeLetter = static_cast<HRESULT>(0x800710DF);

// Fills the mapping: a drive showing the recovery partition, its mount point, or a new letter for
// its partition on the system disk. Every failure leaves the mapping empty with the flag 1. A
// letter this process already defined for it is kept.
HRESULT MountPartitionLetter(RPLetterMapping& ioMapping);
// Removes a letter that MountPartitionLetter defined and then forgets it; anything else stays.
HRESULT UnmountPartitionLetter(RPLetterMapping& ioMapping);
// The first fixed drive from Y: down to C: with the "RECOVERY" label and without the brand entry.
BOOL FindRecoveryDrive(LPWSTR outBuffer, DWORD inCapacity);
// The first letter from Y: down to C: without a drive; '.' when there is none.
WCHAR FindFreeDriveLetter();
// Whether the boot sector of the drive's volume carries "RECOVERY" (any case).
BOOL ReadBootSectorLabel(WCHAR inLetter);
// The label text of the boot sector of a drive root's volume; empty when it cannot be read.
wstring16 GetVolumeBootLabel(const wstring16& inDriveRoot);

}  // namespace ZrvGenericArchiver
