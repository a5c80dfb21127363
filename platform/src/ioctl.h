// The device I/O control dispatch (devices.cpp): one table of handlers by control code.
//
// To serve a control: declare its handler below, implement it in your own .cpp, and add one line
// to kIoctlTable in devices.cpp. A code without an entry goes to the object's own
// FileObject::IoControl, so per-object controls need no entry.
#pragma once

#include <memory>

#include "machine/fileobject.h"
#include "win/types.h"

namespace zvplatform {

struct IoctlCall {
  std::shared_ptr<FileObject> object;  // what the handle names; object->path is its Windows name
  DWORD code = 0;
  const void* in = nullptr;
  DWORD inSize = 0;
  void* out = nullptr;
  DWORD outSize = 0;
  DWORD returned = 0;  // bytes written to `out`, also with ERROR_MORE_DATA
};

// Answers a Win32 code: 0 for success.
using IoctlHandler = DWORD (*)(IoctlCall& call);

// Replaces (or adds) the handler of one code at run time; nullptr removes the override.
void RegisterIoctl(DWORD code, IoctlHandler handler);

// ---- handlers (devices.cpp unless noted) ----
DWORD StorageGetDeviceNumber(IoctlCall& call);   // IOCTL_STORAGE_GET_DEVICE_NUMBER
DWORD VolumeGetDiskExtents(IoctlCall& call);     // IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS
DWORD StorageQueryProperty(IoctlCall& call);     // IOCTL_STORAGE_QUERY_PROPERTY
DWORD DiskGetPartitionInfoEx(IoctlCall& call);   // IOCTL_DISK_GET_PARTITION_INFO_EX (diskio.cpp)
DWORD NtfsVolumeControl(IoctlCall& call);        // FSCTL_GET_NTFS_VOLUME_DATA, _FILE_RECORD (ntfs_fsctl.cpp)
DWORD StorageCheckVerify(IoctlCall& call);       // IOCTL_STORAGE_CHECK_VERIFY (optical_controls.cpp)

// Device openers of devices.cpp, registered in extensions.cpp.
// Disk interface paths ("ide#disk…#{53f56307-…}" after \\?\ or \\.\): the disk's device number
// object. Answers nullptr with ERROR_FILE_NOT_FOUND for any other name.
std::shared_ptr<FileObject> OpenDiskInterface(const DeviceOpen& open, DWORD* error);
// "X:": the optical drive declared on the letter, else the volume (diskio::OpenVolume)
// (optical_controls.cpp).
std::shared_ptr<FileObject> OpenVolumeOrOpticalDrive(const DeviceOpen& open, DWORD* error);

}  // namespace zvplatform
