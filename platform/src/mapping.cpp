// File mappings: CreateFileMappingW over a host file open for reading and writing, and its views
// (MapViewOfFile, UnmapViewOfFile) as shared host mappings, with the table of views by base address.
//
// A store to a page of a shared mapping that the file has no room for kills the host process
// (SIGBUS), where Windows would raise an in-page error. A mapping therefore never reaches past room
// that is reserved: the file is extended through the drive's capacity and the host's allocation
// before any view of it exists. A file cut shorter by another process is met by the host's guard
// (ViewLost).
#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>

#include "platform/src/filecore.h"
#include "win/errors.h"
#include "win/memory.h"

using namespace zvplatform::filecore;

namespace {

// What a mapping handle names: the file (kept open by it) and the mapping's size.
class FileMapping : public zvplatform::KernelObject {
 public:
  std::shared_ptr<HostFile> file;
  std::uint64_t size = 0;
};

struct Views {
  std::mutex mu;
  std::map<std::uintptr_t, std::size_t> sizes;  // base -> bytes
};

Views& TheViews() {
  static Views* const views = new Views();  // outlives every view handed out
  return *views;
}

DWORD RoomError(std::int64_t r, const std::string& hostPath) {
  return r == -ENOSPC || r == -EDQUOT ? ERROR_DISK_FULL : HostError(r, "fallocate", hostPath);
}

}  // namespace

HANDLE CreateFileMappingW(HANDLE hFile, LPSECURITY_ATTRIBUTES lpAttributes, DWORD flProtect, DWORD dwMaximumSizeHigh,
                          DWORD dwMaximumSizeLow, LPCWSTR lpName) {
  HANDLE const none = nullptr;
  auto f = zvplatform::LookupHandleAs<HostFile>(hFile);
  if (!f) {
    // A handle of another kind (a device) cannot be mapped here.
    return Fail(zvplatform::LookupHandle(hFile) ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE, none);
  }
  if (FaultFires("CreateFileMappingW", f->path)) return none;
  const std::uint64_t size = (static_cast<std::uint64_t>(dwMaximumSizeHigh) << 32) | dwMaximumSizeLow;
  if (lpAttributes || lpName || flProtect != PAGE_READWRITE || size == 0 || f->isDir_ || size > SIZE_MAX)
    return Fail(ERROR_INVALID_PARAMETER, none);
  if (!WantsRead(f->access) || !WantsWrite(f->access)) return Fail(ERROR_ACCESS_DENIED, none);
  std::uint64_t now = 0;
  if (DWORD e = f->Size(&now)) return Fail(e, none);
  if (size > now) {
    if (!Fits(f->drive_, now, size)) return Fail(ERROR_DISK_FULL, none);
    if (const int r = host::Calls().allocate(f->fd_, now, size - now); r < 0) {
      host::Calls().ftruncate(f->fd_, now);  // a partial extension goes back
      return Fail(RoomError(r, f->hostPath_), none);
    }
  }
  auto mapping = std::make_shared<FileMapping>();
  mapping->file = std::move(f);
  mapping->size = size;
  HANDLE h = zvplatform::InsertHandle(std::move(mapping));
  SetLastError(0);
  return h;
}

LPVOID MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess, DWORD dwFileOffsetHigh, DWORD dwFileOffsetLow,
                     SIZE_T dwNumberOfBytesToMap) {
  LPVOID const none = nullptr;
  auto mapping = zvplatform::LookupHandleAs<FileMapping>(hFileMappingObject);
  if (!mapping) return Fail(ERROR_INVALID_HANDLE, none);
  if (FaultFires("MapViewOfFile", mapping->file->path)) return none;
  if (dwDesiredAccess != FILE_MAP_WRITE && dwDesiredAccess != FILE_MAP_ALL_ACCESS)
    return Fail(ERROR_INVALID_PARAMETER, none);
  const std::uint64_t offset = (static_cast<std::uint64_t>(dwFileOffsetHigh) << 32) | dwFileOffsetLow;
  if (offset % kAllocationGranularity) return Fail(ERROR_MAPPED_ALIGNMENT, none);
  if (offset >= mapping->size) return Fail(ERROR_ACCESS_DENIED, none);
  const std::uint64_t bytes = dwNumberOfBytesToMap ? dwNumberOfBytesToMap : mapping->size - offset;
  if (bytes > mapping->size - offset) return Fail(ERROR_ACCESS_DENIED, none);
  int error = 0;
  void* base = host::Calls().mapShared(mapping->file->fd_, offset, static_cast<std::size_t>(bytes), &error);
  if (!base) return Fail(error == -ENOMEM ? ERROR_NOT_ENOUGH_MEMORY : HostError(error, "mmap", mapping->file->hostPath_), none);
  // An unguarded view would let a cut by another process end this one: none is handed out then.
  if (host::GuardMapping(base, static_cast<std::size_t>(bytes)) < 0) {
    host::Calls().release(base, static_cast<std::size_t>(bytes));
    return Fail(ERROR_NOT_ENOUGH_MEMORY, none);
  }
  Views& views = TheViews();
  std::lock_guard lock(views.mu);
  views.sizes[reinterpret_cast<std::uintptr_t>(base)] = static_cast<std::size_t>(bytes);
  SetLastError(0);
  return base;
}

BOOL UnmapViewOfFile(LPCVOID lpBaseAddress) {
  if (FaultFires("UnmapViewOfFile")) return FALSE;
  Views& views = TheViews();
  std::size_t bytes = 0;
  {
    std::lock_guard lock(views.mu);
    auto it = views.sizes.find(reinterpret_cast<std::uintptr_t>(lpBaseAddress));
    if (it == views.sizes.end()) return Fail(ERROR_INVALID_ADDRESS);
    bytes = it->second;
    views.sizes.erase(it);
  }
  host::UnguardMapping(lpBaseAddress);
  host::Calls().release(const_cast<void*>(lpBaseAddress), bytes);
  SetLastError(0);
  return TRUE;
}

bool zvplatform::ViewLost(LPCVOID base) { return host::MappingLost(base); }
