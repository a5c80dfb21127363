// The Virtual Disk Service wrappers' interfaces. The disk layer reaches them only when a caller
// sets CZVDisk::m_UseVds, which no caller of this library does; the service is not part of the
// simulated machine, so GetZVVdsDiskInterface answers none (ERROR_NOT_SUPPORTED) and the disk
// layer goes on through the disk I/O controls.
#pragma once

#include "win/errors.h"
#include "win/types.h"

namespace zvlib {

class IZVVdsPartition {
 public:
  virtual ~IZVVdsPartition() = default;
  virtual HRESULT GetVolumeName(LPWSTR out, DWORD size) = 0;
  virtual ULONGLONG GetOffset() = 0;
  virtual ULONGLONG GetSize() = 0;
  virtual BYTE GetType() = 0;
  virtual BOOL IsActive() = 0;
  virtual BOOL IsPrimary() = 0;
  virtual BOOL IsRecovery() = 0;
  virtual DWORD GetPartitionNumber() = 0;
  virtual void Release() = 0;
};

class IZVVdsDisk {
 public:
  virtual ~IZVVdsDisk() = default;
  virtual HRESULT Init(DWORD disk) = 0;
  virtual HRESULT GetProperties(ULONGLONG* size, DWORD* bytesPerSector, DWORD* sectorsPerTrack, DWORD* tracksPerCylinder) = 0;
  virtual BOOL IsOK() = 0;
  virtual void Release() = 0;
};

// None here: sets ERROR_NOT_SUPPORTED and answers nullptr.
inline IZVVdsDisk* GetZVVdsDiskInterface() {
  SetLastError(ERROR_NOT_SUPPORTED);
  return nullptr;
}

}  // namespace zvlib
