// System information from the machine: the Windows version, WOW64 and the file-system redirection
// of a 32-bit process under WOW64 (per thread).
#pragma once

#include "win/errors.h"
#include "win/types.h"

struct OSVERSIONINFOW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
};
using LPOSVERSIONINFOW = OSVERSIONINFOW*;

struct OSVERSIONINFOEXW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
};
static_assert(sizeof(OSVERSIONINFOW) == 276 && sizeof(OSVERSIONINFOEXW) == 284);

// The ANSI records: the same fields with an 8-bit service-pack text.
struct OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
};
using LPOSVERSIONINFOA = OSVERSIONINFOA*;

struct OSVERSIONINFOEXA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
};
static_assert(sizeof(OSVERSIONINFOA) == 148 && sizeof(OSVERSIONINFOEXA) == 156);

constexpr DWORD VER_PLATFORM_WIN32_NT = 2;
constexpr BYTE VER_NT_WORKSTATION = 1;

// dwOSVersionInfoSize must be the size of one of the two records (ERROR_INSUFFICIENT_BUFFER
// otherwise). szCSDVersion is "Service Pack N", empty without a service pack.
BOOL GetVersionExW(LPOSVERSIONINFOW lpVersionInformation);
// The same for the ANSI records (sizes 148 and 156).
BOOL GetVersionExA(LPOSVERSIONINFOA lpVersionInformation);

// Reached through GetProcAddress(GetModuleHandleW(u"kernel32"), …) by the archiver, as on Windows.
// A machine without WOW64 reports FALSE; the redirection switches then fail with
// ERROR_INVALID_FUNCTION, as on 32-bit Windows.
BOOL IsWow64Process(HANDLE hProcess, BOOL* Wow64Process);
BOOL Wow64DisableWow64FsRedirection(PVOID* OldValue);
BOOL Wow64RevertWow64FsRedirection(PVOID OldValue);
BOOLEAN Wow64EnableWow64FsRedirection(BOOLEAN Wow64FsEnableRedirection);

// ---- well-known folders
// The length written without the terminator, or, when the buffer is short, the size needed
// including the terminator. GetTempPathW: <Windows folder>\Temp\zv<pid>\, private to the process.
DWORD GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer);
UINT GetWindowsDirectoryW(LPWSTR lpBuffer, UINT uSize);
UINT GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize);

// Shell folders: only the common application-data folder, on the Windows folder's drive
// ("\ProgramData" from Vista on, "\Documents and Settings\All Users\Application Data" before).
// lpszPath holds MAX_PATH units. A folder that does not exist is made when fCreate is nonzero, else
// FALSE with ERROR_FILE_NOT_FOUND; another csidl is refused with ERROR_INVALID_PARAMETER.
constexpr int CSIDL_COMMON_APPDATA = 0x0023;
BOOL SHGetSpecialFolderPathW(HWND hwndOwner, LPWSTR lpszPath, int csidl, BOOL fCreate);

namespace zvplatform {
// True while the calling thread has switched the WOW64 file-system redirection off. The file API
// maps %windir%\system32 to %windir%\SysWOW64 for a 32-bit process under WOW64 unless this is true.
bool FsRedirectionDisabled();
}  // namespace zvplatform
