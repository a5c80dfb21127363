// Version and WOW64 answers from the machine's Windows description.
#include "win/system.h"

#include <cstring>

#include "machine/machine.h"
#include "win/faults.h"
#include "win/security.h"
#include "win/text.h"

namespace {

// The thread's redirection switch: on until a successful disable.
thread_local bool t_redirectionDisabled = false;

BOOL Fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

bool Wow64Machine(DWORD& error) {
  auto m = zvplatform::machine::Current();
  if (!m) {
    error = ERROR_BAD_ENVIRONMENT;
    return false;
  }
  error = m->Windows().wow64 ? ERROR_SUCCESS : ERROR_INVALID_FUNCTION;
  return m->Windows().wow64;
}

// An opaque non-zero token for the saved redirection state.
PVOID SavedValue(bool disabled) { return reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(disabled ? 2 : 1)); }

}  // namespace

BOOL GetVersionExW(LPOSVERSIONINFOW lpVersionInformation) {
  if (zvplatform::FaultFires("GetVersionExW")) return FALSE;
  if (!lpVersionInformation) return Fail(ERROR_INVALID_PARAMETER);
  const DWORD size = lpVersionInformation->dwOSVersionInfoSize;
  if (size != sizeof(OSVERSIONINFOW) && size != sizeof(OSVERSIONINFOEXW)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  auto m = zvplatform::machine::Current();
  if (!m) return Fail(ERROR_BAD_ENVIRONMENT);
  const auto& w = m->Windows();
  lpVersionInformation->dwMajorVersion = w.major;
  lpVersionInformation->dwMinorVersion = w.minor;
  lpVersionInformation->dwBuildNumber = w.build;
  lpVersionInformation->dwPlatformId = VER_PLATFORM_WIN32_NT;
  std::memset(lpVersionInformation->szCSDVersion, 0, sizeof(lpVersionInformation->szCSDVersion));
  if (w.servicePackMajor) {
    const std::u16string sp = zvplatform::Format(u"Service Pack %u", static_cast<unsigned>(w.servicePackMajor));
    std::memcpy(lpVersionInformation->szCSDVersion, sp.c_str(), sp.size() * sizeof(WCHAR));
  }
  if (size == sizeof(OSVERSIONINFOEXW)) {
    auto* ex = reinterpret_cast<OSVERSIONINFOEXW*>(lpVersionInformation);
    ex->wServicePackMajor = w.servicePackMajor;
    ex->wServicePackMinor = w.servicePackMinor;
    ex->wSuiteMask = 0;
    ex->wProductType = VER_NT_WORKSTATION;
    ex->wReserved = 0;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL IsWow64Process(HANDLE hProcess, BOOL* Wow64Process) {
  if (zvplatform::FaultFires("IsWow64Process")) return FALSE;
  if (!Wow64Process || hProcess != GetCurrentProcess()) return Fail(ERROR_INVALID_PARAMETER);
  DWORD error = 0;
  const bool wow64 = Wow64Machine(error);
  if (error == ERROR_BAD_ENVIRONMENT) return Fail(error);
  *Wow64Process = wow64 ? TRUE : FALSE;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL Wow64DisableWow64FsRedirection(PVOID* OldValue) {
  if (zvplatform::FaultFires("Wow64DisableWow64FsRedirection")) return FALSE;
  if (!OldValue) return Fail(ERROR_INVALID_PARAMETER);
  DWORD error = 0;
  if (!Wow64Machine(error)) return Fail(error);
  *OldValue = SavedValue(t_redirectionDisabled);
  t_redirectionDisabled = true;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL Wow64RevertWow64FsRedirection(PVOID OldValue) {
  if (zvplatform::FaultFires("Wow64RevertWow64FsRedirection")) return FALSE;
  DWORD error = 0;
  if (!Wow64Machine(error)) return Fail(error);
  if (OldValue != SavedValue(true) && OldValue != SavedValue(false)) return Fail(ERROR_INVALID_PARAMETER);
  t_redirectionDisabled = OldValue == SavedValue(true);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOLEAN Wow64EnableWow64FsRedirection(BOOLEAN Wow64FsEnableRedirection) {
  if (zvplatform::FaultFires("Wow64EnableWow64FsRedirection")) return FALSE;
  DWORD error = 0;
  if (!Wow64Machine(error)) return static_cast<BOOLEAN>(Fail(error));
  t_redirectionDisabled = !Wow64FsEnableRedirection;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

namespace zvplatform {

bool FsRedirectionDisabled() { return t_redirectionDisabled; }

}  // namespace zvplatform
