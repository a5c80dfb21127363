// The failure answer of a Win32 call with its last error set, in one line: `return Fail(code)`,
// or `return Fail(code, INVALID_HANDLE_VALUE)` where the call fails with another value.
#pragma once

#include "win/errors.h"

namespace zvplatform {

inline BOOL Fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

template <class T>
T Fail(DWORD code, T failure) {
  SetLastError(code);
  return failure;
}

}  // namespace zvplatform
