// Processes. Sections: command lines; the tool folder; the process object; CreateProcessW and the
// process calls; ShellExecuteExW.
//
// A started program is a host process of a stand-in executable; a watcher thread reaps it and marks
// the process object signalled, so that every wait on it (win/sync.h) works as for events.
#include "win/process.h"

#include <memory>
#include <system_error>
#include <thread>

#include "host/host.h"
#include "host/hosterror.h"
#include "host/processes.h"
#include "machine/machine.h"
#include "machine/paths.h"
#include "platform/src/lasterror.h"
#include "src/waitable.h"
#include "win/faults.h"
#include "win/files.h"
#include "win/text.h"

namespace zvplatform {

// ---- command lines

std::vector<std::u16string> SplitCommandLine(std::u16string_view line, bool program) {
  std::vector<std::u16string> out;
  std::size_t i = 0;
  const auto blank = [&](std::size_t at) { return at < line.size() && (line[at] == u' ' || line[at] == u'\t'); };
  while (blank(i)) ++i;
  if (program && i < line.size()) {
    std::u16string name;
    if (line[i] == u'"') {
      const std::size_t end = line.find(u'"', i + 1);
      name = line.substr(i + 1, end == std::u16string_view::npos ? std::u16string_view::npos : end - i - 1);
      i = end == std::u16string_view::npos ? line.size() : end + 1;
    } else {
      while (i < line.size() && !blank(i)) name += line[i++];
    }
    out.push_back(std::move(name));
  }
  while (true) {
    while (blank(i)) ++i;
    if (i >= line.size()) break;
    std::u16string arg;
    bool quoted = false;
    while (i < line.size() && (quoted || !blank(i))) {
      std::size_t slashes = 0;
      while (i < line.size() && line[i] == u'\\') ++slashes, ++i;
      if (i < line.size() && line[i] == u'"') {
        arg.append(slashes / 2, u'\\');
        if (slashes % 2) {
          arg += u'"';
        } else if (quoted && i + 1 < line.size() && line[i + 1] == u'"') {
          arg += u'"';  // "" inside quotes: a literal quote
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        arg.append(slashes, u'\\');
        if (i < line.size() && (quoted || !blank(i))) arg += line[i++];
      }
    }
    out.push_back(std::move(arg));
  }
  return out;
}

namespace {

// ---- the tool folder

// The stand-in of `program` (a bare name or a full Windows path) directly in the tool folder.
DWORD ResolveTool(const machine::Machine& m, std::u16string program, std::string* hostPath) {
  if (program.empty()) return ERROR_FILE_NOT_FOUND;
  const std::size_t slash = program.find_last_of(u"\\/");
  const std::u16string name = slash == std::u16string::npos ? program : program.substr(slash + 1);
  if (name.find(u'.') == std::u16string::npos) program += u".exe";
  ResolvedPath folder;
  if (ResolvePath(m.Folders().tools, &folder) != 0 || !folder.Exists()) return ERROR_FILE_NOT_FOUND;
  ResolvedPath file;
  const std::u16string wanted =
      program.find_first_of(u"\\/:") == std::u16string::npos ? folder.Full() + u"\\" + program : program;
  if (ResolvePath(wanted, &file) != 0 || !file.Exists() || !file.stat.isRegular) return ERROR_FILE_NOT_FOUND;
  WinPath parent = file.win;
  parent.components.pop_back();
  if (!EqualsNoCase(parent.Full(), folder.Full())) return ERROR_FILE_NOT_FOUND;
  *hostPath = file.host;
  return 0;
}

// ---- the process object

struct Outcome {
  bool ended = false;
  DWORD exitCode = STILL_ACTIVE;
  bool terminated = false;
  DWORD terminateCode = 0;
};

// A process this one started, or (no outcome) one it opened by its id, whose state the host tells.
class ProcessObject : public Waitable {
 public:
  ProcessObject(int pid, std::shared_ptr<Outcome> outcome) : pid_(pid), outcome_(std::move(outcome)) {}
  bool IsSignalled() const override { return outcome_ ? outcome_->ended : !host::ProcessAlive(pid_); }
  int Pid() const { return pid_; }
  DWORD ExitCode() const {
    if (!outcome_) return host::ProcessAlive(pid_) ? STILL_ACTIVE : 0;
    std::lock_guard g(Lock());
    return outcome_->exitCode;
  }
  DWORD Terminate(UINT code) {
    if (!outcome_) return ERROR_ACCESS_DENIED;  // opened for queries only
    {
      std::lock_guard g(Lock());
      if (outcome_->ended) return ERROR_ACCESS_DENIED;  // as Windows answers for a process that ended
      outcome_->terminated = true;
      outcome_->terminateCode = code;
    }
    return host::KillProcess(pid_) < 0 ? ERROR_ACCESS_DENIED : 0;
  }

 private:
  int pid_;
  std::shared_ptr<Outcome> outcome_;
};

constexpr DWORD kServedCreationFlags = DETACHED_PROCESS | CREATE_NEW_CONSOLE |
                                       NORMAL_PRIORITY_CLASS | CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW;

// Starts `program` with `args` (args[0] its name as given); the process object or an error.
DWORD Start(const std::u16string& program, std::vector<std::u16string> args, std::shared_ptr<ProcessObject>* out) {
  const auto m = machine::Current();
  if (!m) return ERROR_BAD_ENVIRONMENT;
  std::string host;
  if (DWORD e = ResolveTool(*m, program, &host)) return e;
  std::vector<std::string> argv;
  for (const std::u16string& a : args) argv.push_back(Utf16ToUtf8(a));
  int pid = 0;
  // The child works on this machine, whichever way this process chose it.
  if (int r = host::SpawnProcess(host, argv, {"ZV_MACHINE=" + m->Folder()}, &pid); r < 0)
    return host::HostError(r, "SpawnProcess", host);
  auto outcome = std::make_shared<Outcome>();
  std::thread([pid, outcome] {
    int code = 0;
    host::WaitProcess(pid, &code);
    {
      std::lock_guard g(Waitable::Lock());
      outcome->ended = true;
      outcome->exitCode = outcome->terminated ? outcome->terminateCode : static_cast<DWORD>(code);
    }
    Waitable::Changed();
  }).detach();
  *out = std::make_shared<ProcessObject>(pid, outcome);
  return 0;
}

}  // namespace
}  // namespace zvplatform

using zvplatform::Fail;

BOOL CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                    BOOL, DWORD dwCreationFlags, LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW,
                    LPPROCESS_INFORMATION lpProcessInformation) {
  const std::u16string line = lpCommandLine ? std::u16string(lpCommandLine) : std::u16string();
  const std::u16string named = lpApplicationName ? std::u16string(lpApplicationName) : std::u16string();
  if (zvplatform::FaultFires("CreateProcessW", named.empty() ? line : named)) return FALSE;
  if (!lpProcessInformation || (!lpApplicationName && !lpCommandLine) || lpEnvironment || lpCurrentDirectory ||
      (dwCreationFlags & ~zvplatform::kServedCreationFlags))
    return Fail(ERROR_INVALID_PARAMETER);
  std::vector<std::u16string> args = zvplatform::SplitCommandLine(line, true);
  std::u16string program = named;
  if (program.empty()) {
    if (args.empty()) return Fail(ERROR_FILE_NOT_FOUND);
    program = args[0];
  }
  if (args.empty()) args.push_back(program);
  std::shared_ptr<zvplatform::ProcessObject> process;
  if (DWORD e = zvplatform::Start(program, std::move(args), &process)) return Fail(e);
  lpProcessInformation->dwProcessId = lpProcessInformation->dwThreadId = static_cast<DWORD>(process->Pid());
  lpProcessInformation->hProcess = zvplatform::InsertHandle(process);
  lpProcessInformation->hThread = zvplatform::InsertHandle(process);  // the main thread ends with the process
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
  auto process = zvplatform::LookupHandleAs<zvplatform::ProcessObject>(hProcess);
  if (!process) return Fail(ERROR_INVALID_HANDLE);
  if (!lpExitCode) return Fail(ERROR_INVALID_PARAMETER);
  *lpExitCode = process->ExitCode();
  return TRUE;
}

HANDLE OpenProcess(DWORD dwDesiredAccess, BOOL, DWORD dwProcessId) {
  if (zvplatform::FaultFires("OpenProcess")) return nullptr;
  if (dwDesiredAccess & ~(PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION))
    return Fail(ERROR_ACCESS_DENIED, HANDLE(nullptr));
  const int pid = static_cast<int>(dwProcessId);
  if (pid <= 0 || !zvplatform::host::ProcessAlive(pid)) return Fail(ERROR_INVALID_PARAMETER, HANDLE(nullptr));
  SetLastError(ERROR_SUCCESS);
  return zvplatform::InsertHandle(std::make_shared<zvplatform::ProcessObject>(pid, nullptr));
}

BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode) {
  if (zvplatform::FaultFires("TerminateProcess")) return FALSE;
  auto process = zvplatform::LookupHandleAs<zvplatform::ProcessObject>(hProcess);
  if (!process) return Fail(ERROR_INVALID_HANDLE);
  if (DWORD e = process->Terminate(uExitCode)) return Fail(e);
  return TRUE;
}

std::thread zvplatform::StartThread(std::function<void()> body) {
  if (zvplatform::FaultFires("CreateThread"))
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "CreateThread");
  return std::thread(std::move(body));
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(zvplatform::host::Calls().getpid()); }

BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info) {
  if (!info || info->cbSize != sizeof(SHELLEXECUTEINFOW)) return Fail(ERROR_INVALID_PARAMETER);
  info->hProcess = nullptr;
  const auto instance = [&](INT_PTR v) { info->hInstApp = reinterpret_cast<HINSTANCE>(v); };
  instance(SE_ERR_FNF);
  if (zvplatform::FaultFires("ShellExecuteExW", info->lpFile ? info->lpFile : u"")) return FALSE;
  constexpr ULONG kServedMasks = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  if (!info->lpFile || (info->fMask & ~kServedMasks) || info->lpDirectory) return Fail(ERROR_INVALID_PARAMETER);
  if (info->lpVerb && *info->lpVerb && !zvplatform::EqualsNoCase(info->lpVerb, u"open")) {
    instance(SE_ERR_NOASSOC);
    return Fail(ERROR_NO_ASSOCIATION);
  }
  std::vector<std::u16string> args{info->lpFile};
  if (info->lpParameters)
    for (auto& a : zvplatform::SplitCommandLine(info->lpParameters, false)) args.push_back(std::move(a));
  std::shared_ptr<zvplatform::ProcessObject> process;
  if (DWORD e = zvplatform::Start(info->lpFile, std::move(args), &process)) return Fail(e);
  instance(33);
  if (info->fMask & SEE_MASK_NOCLOSEPROCESS) info->hProcess = zvplatform::InsertHandle(process);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
