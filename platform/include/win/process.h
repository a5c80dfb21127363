// Processes: programs named by a Windows path start as the stand-in executable of that name in the
// machine's tool folder (and nowhere else), from an argument vector parsed by the Windows
// command-line rules; never through a shell. A process handle is waitable (win/sync.h), with a
// bound or without.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "win/errors.h"
#include "win/types.h"

struct STARTUPINFOW {
  DWORD cb;
  LPWSTR lpReserved;
  LPWSTR lpDesktop;
  LPWSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
};
using LPSTARTUPINFOW = STARTUPINFOW*;

struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;

// Creation flags served (all about windows and consoles, which the machine has none of).
constexpr DWORD DETACHED_PROCESS = 0x00000008;
constexpr DWORD CREATE_NEW_CONSOLE = 0x00000010;
constexpr DWORD NORMAL_PRIORITY_CLASS = 0x00000020;
constexpr DWORD CREATE_UNICODE_ENVIRONMENT = 0x00000400;
constexpr DWORD CREATE_NO_WINDOW = 0x08000000;
constexpr DWORD STILL_ACTIVE = 259;

// The program is lpApplicationName when given, else the first token of lpCommandLine; the
// arguments are the rest of lpCommandLine. A bare name (".exe" added without an extension) or a
// full path must name a file directly in the tool folder: anything else fails with
// ERROR_FILE_NOT_FOUND, nothing is searched for on the host. lpEnvironment, lpCurrentDirectory
// and flags other than those above are refused with ERROR_INVALID_PARAMETER. Standard handles
// of lpStartupInfo are not passed on. The child works on the same machine.
BOOL CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine, LPSECURITY_ATTRIBUTES lpProcessAttributes,
                    LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles, DWORD dwCreationFlags,
                    LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW lpStartupInfo,
                    LPPROCESS_INFORMATION lpProcessInformation);
// STILL_ACTIVE while the process runs.
BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode);
constexpr DWORD PROCESS_QUERY_INFORMATION = 0x0400;
constexpr DWORD PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;
// A running process by its id, for the query rights above (any other right: ERROR_ACCESS_DENIED);
// no such process: NULL and ERROR_INVALID_PARAMETER. GetExitCodeProcess answers STILL_ACTIVE while
// it runs; the exit code of a process this one did not start is not known (0 once it ended).
HANDLE OpenProcess(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwProcessId);
// Ends the process at once; its exit code becomes uExitCode.
BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode);
DWORD GetCurrentProcessId();

// ---- the shell's start of a program

constexpr ULONG SEE_MASK_DEFAULT = 0x00000000;
constexpr ULONG SEE_MASK_NOCLOSEPROCESS = 0x00000040;
constexpr ULONG SEE_MASK_NOASYNC = 0x00000100;
constexpr ULONG SEE_MASK_FLAG_NO_UI = 0x00000400;
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOW = 5;
// hInstApp values: above 32 on success.
constexpr INT_PTR SE_ERR_FNF = 2;
constexpr INT_PTR SE_ERR_NOASSOC = 31;

struct SHELLEXECUTEINFOW {
  DWORD cbSize;
  ULONG fMask;
  HWND hwnd;
  LPCWSTR lpVerb;
  LPCWSTR lpFile;
  LPCWSTR lpParameters;
  LPCWSTR lpDirectory;
  int nShow;
  HINSTANCE hInstApp;
  LPVOID lpIDList;
  LPCWSTR lpClass;
  HKEY hkeyClass;
  DWORD dwHotKey;
  HANDLE hIconOrMonitor;
  HANDLE hProcess;
};
using LPSHELLEXECUTEINFOW = SHELLEXECUTEINFOW*;

// Programs only (lpFile as for CreateProcessW, lpParameters its arguments), with the verb "open"
// or none; any other verb: FALSE, ERROR_NO_ASSOCIATION and hInstApp SE_ERR_NOASSOC. A program
// not found: FALSE, ERROR_FILE_NOT_FOUND, hInstApp SE_ERR_FNF. On success hInstApp is 33 and,
// with SEE_MASK_NOCLOSEPROCESS, hProcess the process (the caller closes it). nShow is ignored;
// lpDirectory must be NULL (ERROR_INVALID_PARAMETER otherwise), as must be other masks.
BOOL ShellExecuteExW(SHELLEXECUTEINFOW* pExecInfo);
constexpr DWORD ERROR_NO_ASSOCIATION = 1155;

namespace zvplatform {
// The argument vector of a Windows command line (the C runtime's rules: blanks separate, quotes
// group, 2n backslashes before a quote give n and the quote groups, 2n+1 give n and a literal
// quote). With `program`, the first argument is taken as a program name: up to the next blank, or
// between quotes without escapes.
std::vector<std::u16string> SplitCommandLine(std::u16string_view line, bool program);

// A thread of the process running `body`. It fails as std::thread does when the system cannot make
// one (std::system_error), and fault rules of the operation "CreateThread" make it fail so, so that
// a test can prove the caller survives it.
std::thread StartThread(std::function<void()> body);
}  // namespace zvplatform
