// How a failed host call becomes a Win32 code: one function that takes the call's result as it
// came back, with the caller's context, and keeps the call, the path and the errno for the log.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "win/types.h"

namespace zvplatform::host {

// What the failing call meant, where Windows answers differently by context.
struct ErrnoUse {
  bool lastComponent = true;  // ENOENT: on the last component FILE_NOT_FOUND, on a folder on the way PATH_NOT_FOUND
  bool creatingNew = false;   // EEXIST: FILE_EXISTS for CREATE_NEW, else ALREADY_EXISTS
};

// The Win32 code of a host call's result as returned: a negative errno is a failure, 0 or more is
// ERROR_SUCCESS. Every failure becomes the thread's last host failure; an errno without a Windows
// counterpart answers ERROR_GEN_FAILURE and is written to the log (stderr) with the call and path.
DWORD HostError(std::int64_t result, const char* call, std::string_view path = {}, ErrnoUse use = {});

struct HostFailure {
  std::string call;  // the host call's name in the table ("open", "pwrite" …)
  std::string path;  // the host path it worked on, when there is one
  int error = 0;     // the errno
  DWORD code = 0;    // what the caller was told
};
// The last failure this thread passed through HostError.
const HostFailure& LastHostFailure();

}  // namespace zvplatform::host
