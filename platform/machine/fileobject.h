// What a file handle names: a host file or folder, or a device (a disk image, a volume region, an
// optical drive). ReadFile, WriteFile, SetFilePointerEx, GetFileSizeEx, SetEndOfFile,
// FlushFileBuffers and GetFileInformationByHandle work on every FileObject through these virtuals.
// A device derives from FileObject and is opened through RegisterDeviceOpener.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "machine/handles.h"
#include "win/files.h"

namespace zvplatform {

class FileObject : public KernelObject {
 public:
  // Every call answers 0 or a Win32 error.
  virtual DWORD Read(void* buf, DWORD n, std::uint64_t offset, DWORD* done) = 0;
  virtual DWORD Write(const void* buf, DWORD n, std::uint64_t offset, DWORD* done) = 0;
  virtual DWORD Size(std::uint64_t* size) = 0;
  virtual DWORD SetEnd(std::uint64_t length) { (void)length; return 1; /* ERROR_INVALID_FUNCTION */ }
  virtual DWORD Flush() { return 0; }
  virtual DWORD Information(BY_HANDLE_FILE_INFORMATION* out) { (void)out; return 1; }
  virtual DWORD Times(FILETIME* creation, FILETIME* access, FILETIME* write) {
    (void)creation, (void)access, (void)write;
    return 1;
  }
  virtual DWORD SetTimes(const FILETIME* creation, const FILETIME* access, const FILETIME* write) {
    (void)creation, (void)access, (void)write;
    return 1;
  }
  // Device controls; devices override. Answers 0 or a Win32 error (1 = not a device control here).
  virtual DWORD IoControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) {
    (void)code, (void)in, (void)inSize, (void)out, (void)outSize, (void)returned;
    return 1;
  }
  virtual bool IsDirectory() const { return false; }
  // LockFileEx, UnlockFileEx and the wait for a range (files.cpp); files override.
  virtual DWORD LockRange(std::uint64_t offset, std::uint64_t length, bool exclusive) {
    (void)offset, (void)length, (void)exclusive;
    return 1;
  }
  virtual DWORD UnlockRange(std::uint64_t offset, std::uint64_t length) {
    (void)offset, (void)length;
    return 1;
  }
  // Whether another handle holds a lock that a lock of this kind on the range would meet.
  virtual bool RangeHeldByOther(std::uint64_t offset, std::uint64_t length, bool exclusive) {
    (void)offset, (void)length, (void)exclusive;
    return false;
  }

  std::u16string path;       // the full Windows path or device name it was opened by (faults match it)
  DWORD access = 0;          // GENERIC_* / FILE_* as asked
  DWORD flags = 0;           // FILE_FLAG_* as asked
  std::uint64_t position = 0;
};

// What CreateFileW asks of a device (`name` is the part after \\.\, e.g. "PhysicalDrive0", "C:",
// "Volume{…}").
struct DeviceOpen {
  std::u16string name;
  DWORD access = 0;
  DWORD share = 0;
  DWORD disposition = 0;
  DWORD flags = 0;
};
// Answers the device object, or nullptr and a Win32 error in *error.
using DeviceOpener = std::function<std::shared_ptr<FileObject>(const DeviceOpen& open, DWORD* error)>;

// Devices whose name starts with `prefix` (case-insensitive) open through `opener`; the longest
// matching prefix wins. Register from RegisterBuiltInExtensions (platform/src/extensions.cpp).
void RegisterDeviceOpener(std::u16string prefix, DeviceOpener opener);
// Called once before the first device open.
void RegisterBuiltInExtensions();

}  // namespace zvplatform
