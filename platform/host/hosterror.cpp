// errno to Win32, one line per pair, with the caller's context; the one place a host failure
// becomes a system code.
#include "host/hosterror.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "win/errors.h"

namespace zvplatform::host {
namespace {

// Any errno the switch below does not name lands here, and only this code makes HostError write
// the log line.
constexpr DWORD kUnmapped = ERROR_GEN_FAILURE;  // documented fallback; the errno goes to the log

// The two ErrnoUse flags matter only for ENOENT and EEXIST; every other errno maps the same
// whatever the caller's context.
DWORD Map(int err, ErrnoUse use) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    // With use.lastComponent false, ENOENT from a missing folder on the way answers
    // ERROR_PATH_NOT_FOUND instead of ERROR_FILE_NOT_FOUND.
    case ENOENT: return use.lastComponent ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;  // a component that should be a folder is a file
    case EEXIST: return use.creatingNew ? ERROR_FILE_EXISTS : ERROR_ALREADY_EXISTS;
    case EACCES: return ERROR_ACCESS_DENIED;
    case EPERM: return ERROR_ACCESS_DENIED;
    case EISDIR: return ERROR_ACCESS_DENIED;  // Windows opens no folder as a file
    case EROFS: return ERROR_WRITE_PROTECT;
    case ENOSPC: return ERROR_DISK_FULL;
    case EDQUOT: return ERROR_DISK_FULL;
    case EFBIG: return ERROR_FILE_TOO_LARGE;
    case EMFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case EBUSY: return ERROR_BUSY;
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case EAGAIN: return ERROR_LOCK_VIOLATION;  // a lock held elsewhere
    case EIO: return ERROR_IO_DEVICE;
    case ENOMEDIUM: return ERROR_NOT_READY;
    case ENXIO: return ERROR_NOT_READY;
    case ENODEV: return ERROR_NOT_READY;
    case ELOOP: return ERROR_CANT_RESOLVE_FILENAME;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case ESPIPE: return ERROR_SEEK;
    case ENOTSUP: return ERROR_NOT_SUPPORTED;
    case ENOSYS: return ERROR_CALL_NOT_IMPLEMENTED;
    case EINTR: return ERROR_OPERATION_ABORTED;
    case ECANCELED: return ERROR_OPERATION_ABORTED;
    case ETIMEDOUT: return ERROR_WAIT_TIMEOUT;
    case EHOSTUNREACH: return ERROR_BAD_NETPATH;
    case ECONNREFUSED: return ERROR_BAD_NETPATH;
    default: return kUnmapped;
  }
}

// One record per thread, so failures on other threads never overwrite it; each failure here
// replaces the last whole.
thread_local HostFailure t_last;

}  // namespace

DWORD HostError(std::int64_t result, const char* call, std::string_view path, ErrnoUse use) {
  // Success returns before touching t_last, so the last failure outlives later successful calls.
  if (result >= 0) return ERROR_SUCCESS;
  // The table's calls answer a negated errno, so negating the result recovers it.
  const int err = static_cast<int>(-result);
  const DWORD code = Map(err, use);
  // A null call name is stored as empty, so the log line's c_str below always has a string to
  // print.
  t_last.call = call ? call : "";
  t_last.path.assign(path);
  t_last.error = err;
  t_last.code = code;
  if (code == kUnmapped)
    std::fprintf(stderr, "platform: host call %s failed on \"%s\" with errno %d (%s), reported as %lu\n",
                 t_last.call.c_str(), t_last.path.c_str(), err, std::strerror(err), static_cast<unsigned long>(code));
  return code;
}

// The reference stays valid for the thread's life, but its contents change with that thread's next
// failing HostError.
const HostFailure& LastHostFailure() { return t_last; }

}  // namespace zvplatform::host
