// System queries the other subsystems ask about the running machine: WOW64 file-system
// redirection, registry strings, Windows PE, disk device interfaces, drive letters and privileges.
#pragma once

#include <vector>

#include "foundation/ZVError.h"
#include "foundation/ZVString.h"
#include "win/types.h"

namespace zvlib {

// One present disk device interface. DeviceNumber is the N of \\.\PhysicalDriveN.
struct ZVDiskInterfaceInfo {
  GUID InterfaceClassGuid;
  DWORD Flags;
  DWORD DeviceNumber;
  DWORD PartitionNumber;
  WCHAR DevicePath[260];
  WCHAR InstanceId[201];  // begins with the bus enumerator ("IDE", "SCSI", "USBSTOR"); empty when unknown
};

// Switches the WOW64 file-system redirection of the calling thread off and on. Destroying the
// object leaves the redirection as it is.
class CZVWin64OS {
 public:
  using IsWow64ProcessFn = BOOL (*)(HANDLE, BOOL*);

  CZVWin64OS();
  virtual ~CZVWin64OS();

  // TRUE only when the given IsWow64Process succeeds and reports the current process under WOW64.
  static BOOL IsWow64(IsWow64ProcessFn fnIsWow64Process);
  // FALSE, changing nothing, when the process is not under WOW64 or the functions are missing.
  BOOL DisableFsRedirection();
  // TRUE without any call when the process is not under WOW64.
  BOOL EnableFsRedirection();

 private:
  PVOID m_OldValue;  // saved by the last successful switch-off; null when none is held
  CZVError m_Error;
};

// Reads string values under HKEY_LOCAL_MACHINE (the 32-bit view under WOW64).
class CZVRegistry {
 public:
  CZVRegistry();
  virtual ~CZVRegistry();

  // The value's bytes taken as UTF-16 text up to the first NUL, never beyond the bytes stored,
  // whatever its type. On failure FALSE, the code in the object and the last error, `outValue` unchanged.
  BOOL GetStringValue(LPCWSTR inSubKey, LPCWSTR inValueName, CZVString& outValue);

  CZVError m_Error;
};

// Windows PE test: the Windows folder holds no explorer.exe.
class CZVPE {
 public:
  CZVPE();
  // Unloads the hives the mask names; failures are swallowed (the last one stays the last error).
  virtual ~CZVPE();

  // With refresh: tests again and stores the answer; without: the stored answer.
  BOOL IsWinPE(BOOL inRefresh);
  // Unloads HKEY_LOCAL_MACHINE\ZVHIVE#<id> and clears the id's bits from the mask either way.
  BOOL UnloadHive(DWORD inHiveId);

  CZVError m_Error;

 private:
  BOOL m_bIsWinPE;
  DWORD m_HiveMask;  // hives considered loaded; nothing in the system loads one, so 0
};

// Disk device interfaces, device instance ids and registry properties, drive letters to disk and
// partition numbers, and process privileges.
class CZVSystem {
 public:
  CZVSystem();
  virtual ~CZVSystem();

  // Rebuilds m_Disks from the present disk interfaces; TRUE when the enumeration ran to its end.
  BOOL EnumerateDisks();
  BOOL GetDeviceNumber(LPCWSTR inDevicePath, DWORD* outDeviceNumber, DWORD* outPartitionNumber);
  // Enumerates again and copies the instance id (into 512 units) of the first record with that
  // device number; ERROR_PATH_NOT_FOUND when there is none.
  BOOL GetDeviceInstanceId(DWORD inDiskNumber, WCHAR* outInstanceId);

  // One registry property (SPDRP_…) of the device with that instance id into `inBufferSize` bytes.
  // A text property always comes back NUL-terminated; one that does not fit is cut, terminated, and
  // answered FALSE with ERROR_INSUFFICIENT_BUFFER. Reports through the last error only.
  static BOOL GetDeviceRegistryProperty(LPCWSTR inInstanceId, LPVOID outBuffer, DWORD inProperty,
                                        DWORD inBufferSize);
  // Disk number of the first extent of the volume on that letter; -1 on any failure, also for a
  // volume spanning several disks.
  static int GetDiskNumberFromLetter(WCHAR inLetter);
  static int GetPartitionNumberFromLetter(WCHAR inLetter);
  // Switches one privilege of the process token; FALSE when the token does not hold it.
  static BOOL EnablePrivilege(BOOL inEnable, LPCWSTR inPrivilegeName);
  // The second Windows PE test: no EXPLORER.EXE in the folder above the system folder.
  static BOOL IsExplorerMissing();

  std::vector<ZVDiskInterfaceInfo> m_Disks;  // in enumeration order
  CZVError m_Error;
};

}  // namespace zvlib
