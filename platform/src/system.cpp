// System answers from the machine's Windows description. Sections:
//   version and WOW64
//   well-known folders
#include "win/system.h"

#include <cstring>

#include "machine/edition_files.h"
#include "machine/machine.h"
#include "platform/src/filecore.h"
#include "win/faults.h"
#include "win/security.h"
#include "win/text.h"

using namespace zvplatform::filecore;

namespace {

// The thread's redirection switch: on until a successful disable.
thread_local bool t_redirectionDisabled = false;

// Reports whether the current machine is described as WOW64 and sets `error` to match:
// ERROR_BAD_ENVIRONMENT with no current machine, ERROR_INVALID_FUNCTION for a machine that is not
// WOW64, ERROR_SUCCESS otherwise. Callers use `error` to tell a missing machine apart from a plain
// "no".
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

namespace {

// Fills either family of version records: the fields they share come first in both, and the
// extended part follows the service-pack text, whose unit is CHAR or WCHAR.
template <class Info, class InfoEx, class Char>
BOOL FillVersion(Info* info, const char* call) {
  if (zvplatform::FaultFires(call)) return FALSE;
  if (!info) return Fail(ERROR_INVALID_PARAMETER);
  // The caller's size field picks the record: it must equal exactly the plain or the extended
  // size, and any other value fails with ERROR_INSUFFICIENT_BUFFER.
  const DWORD size = info->dwOSVersionInfoSize;
  if (size != sizeof(Info) && size != sizeof(InfoEx)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  auto m = zvplatform::machine::Current();
  if (!m) return Fail(ERROR_BAD_ENVIRONMENT);
  const auto& w = m->Windows();
  info->dwMajorVersion = w.major;
  info->dwMinorVersion = w.minor;
  info->dwBuildNumber = w.build;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  // The whole service-pack array is cleared first, so the text stays NUL-terminated and service
  // pack 0 leaves it empty.
  std::memset(info->szCSDVersion, 0, sizeof(info->szCSDVersion));
  if (w.servicePackMajor) {
    const std::u16string sp = zvplatform::Format(u"Service Pack %u", static_cast<unsigned>(w.servicePackMajor));
    // Example: servicePackMajor 3 gives "Service Pack 3"; each unit is narrowed to Char, which is
    // lossless for this ASCII text.
    for (std::size_t i = 0; i < sp.size(); ++i) info->szCSDVersion[i] = static_cast<Char>(sp[i]);
  }
  if (size == sizeof(InfoEx)) {
    // Reading the extended fields is allowed only because the size check above showed the caller's
    // buffer is the extended record.
    auto* ex = reinterpret_cast<InfoEx*>(info);
    ex->wServicePackMajor = w.servicePackMajor;
    ex->wServicePackMinor = w.servicePackMinor;
    ex->wSuiteMask = 0;
    ex->wProductType = VER_NT_WORKSTATION;
    ex->wReserved = 0;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace

BOOL GetVersionExW(LPOSVERSIONINFOW lpVersionInformation) {
  return FillVersion<OSVERSIONINFOW, OSVERSIONINFOEXW, WCHAR>(lpVersionInformation, "GetVersionExW");
}

BOOL GetVersionExA(LPOSVERSIONINFOA lpVersionInformation) {
  return FillVersion<OSVERSIONINFOA, OSVERSIONINFOEXA, CHAR>(lpVersionInformation, "GetVersionExA");
}

BOOL IsWow64Process(HANDLE hProcess, BOOL* Wow64Process) {
  if (zvplatform::FaultFires("IsWow64Process")) return FALSE;
  if (!Wow64Process || hProcess != GetCurrentProcess()) return Fail(ERROR_INVALID_PARAMETER);
  DWORD error = 0;
  const bool wow64 = Wow64Machine(error);
  // Only a missing machine fails here, so a machine that is not WOW64 still succeeds and writes
  // FALSE.
  if (error == ERROR_BAD_ENVIRONMENT) return Fail(error);
  *Wow64Process = wow64 ? TRUE : FALSE;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// Fails with ERROR_INVALID_FUNCTION on a machine that is not WOW64, before the thread's state
// changes.
BOOL Wow64DisableWow64FsRedirection(PVOID* OldValue) {
  if (zvplatform::FaultFires("Wow64DisableWow64FsRedirection")) return FALSE;
  if (!OldValue) return Fail(ERROR_INVALID_PARAMETER);
  DWORD error = 0;
  if (!Wow64Machine(error)) return Fail(error);
  *OldValue = SavedValue(t_redirectionDisabled);
  // The token for the previous state is taken first, so nested disables each return the state they
  // found.
  t_redirectionDisabled = true;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL Wow64RevertWow64FsRedirection(PVOID OldValue) {
  if (zvplatform::FaultFires("Wow64RevertWow64FsRedirection")) return FALSE;
  DWORD error = 0;
  if (!Wow64Machine(error)) return Fail(error);
  if (OldValue != SavedValue(true) && OldValue != SavedValue(false)) return Fail(ERROR_INVALID_PARAMETER);
  // Only the two tokens SavedValue makes are accepted, and the WOW64 check runs before the token
  // is looked at.
  t_redirectionDisabled = OldValue == SavedValue(true);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOLEAN Wow64EnableWow64FsRedirection(BOOLEAN Wow64FsEnableRedirection) {
  if (zvplatform::FaultFires("Wow64EnableWow64FsRedirection")) return FALSE;
  DWORD error = 0;
  if (!Wow64Machine(error)) return static_cast<BOOLEAN>(Fail(error));
  // The flag is set outright, with no token and no record of the previous state.
  t_redirectionDisabled = !Wow64FsEnableRedirection;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

namespace zvplatform {

// The flag is thread_local, so this answers for the calling thread only.
bool FsRedirectionDisabled() { return t_redirectionDisabled; }

}  // namespace zvplatform

// ---- well-known folders

// <Windows folder>\Temp\zv<pid>\, made private (0700) to this process.
DWORD GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer) {
  auto m = MachineOrFail();
  if (!m) return 0;
  if (zvplatform::FaultFires("GetTempPathW")) return 0;
  // Example: a Windows folder of C:\Windows and pid 1234 give C:\Windows\Temp\zv1234, one folder
  // per process.
  std::u16string path = m->Windows().folder + u"\\Temp\\zv" + zvplatform::Utf8ToUtf16(std::to_string(host::Calls().getpid()));
  zvplatform::ResolvedPath rp;
  if (DWORD e = zvplatform::ResolvePath(path, &rp)) {
    SetLastError(e);
    return 0;
  }
  // A missing folder is made with its parents, then created itself with mode 0700.
  if (!rp.Exists()) {
    std::size_t slash = rp.host.find_last_of('/');
    if (host::MakeDirs(rp.host.substr(0, slash)) < 0 || host::Calls().mkdir(rp.host.c_str(), 0700) < 0) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return 0;
    }
  }
  // Runs also when the folder already existed, so a folder left from before is narrowed to 0700
  // too.
  host::Calls().chmod(rp.host.c_str(), 0700);
  SetLastError(0);
  return CopyOut(rp.Full() + u"\\", lpBuffer, nBufferLength);
}

UINT GetWindowsDirectoryW(LPWSTR lpBuffer, UINT uSize) {
  if (zvplatform::FaultFires("GetWindowsDirectoryW")) return 0;
  auto m = MachineOrFail();
  if (!m) return 0;
  SetLastError(0);
  return CopyOut(m->Windows().folder, lpBuffer, uSize);
}

// Only CSIDL_COMMON_APPDATA is answered. Without fCreate a missing folder fails with
// ERROR_FILE_NOT_FOUND, and with it the folder is made with its parents.
BOOL SHGetSpecialFolderPathW(HWND, LPWSTR lpszPath, int csidl, BOOL fCreate) {
  if (zvplatform::FaultFires("SHGetSpecialFolderPathW")) return FALSE;
  if (!lpszPath || csidl != CSIDL_COMMON_APPDATA) return Fail(ERROR_INVALID_PARAMETER);
  auto m = MachineOrFail();
  if (!m) return FALSE;
  const std::u16string path = zvplatform::machine::CommonAppDataFolder(m->Windows());
  zvplatform::ResolvedPath rp;
  if (DWORD e = zvplatform::ResolvePath(path, &rp)) return Fail(e);
  if (!rp.Exists()) {
    if (!fCreate) return Fail(ERROR_FILE_NOT_FOUND);
    if (host::MakeDirs(rp.host) < 0) return Fail(ERROR_PATH_NOT_FOUND);
  }
  // The caller's buffer is taken to hold MAX_PATH units, so the path must leave room for the
  // terminator.
  if (path.size() >= MAX_PATH) return Fail(ERROR_INSUFFICIENT_BUFFER);
  CopyOut(path, lpszPath, MAX_PATH);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

UINT GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize) {
  if (zvplatform::FaultFires("GetSystemDirectoryW")) return 0;
  auto m = MachineOrFail();
  if (!m) return 0;
  SetLastError(0);
  return CopyOut(m->Windows().folder + u"\\system32", lpBuffer, uSize);
}

// With no current machine, 437 is returned; MultiByteToWideChar resolves CP_OEMCP through this.
UINT GetOEMCP() {
  auto m = zvplatform::machine::Current();
  return m ? m->Windows().oemCodePage : 437;
}
