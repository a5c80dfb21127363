// zvclient stopped on demand at a chosen call, for the tests that stop a copy at each step:
//   ZV_KILL_AT_SYNC=N         kills the process (SIGKILL, no clean-up at all) at its N-th
//                             FlushFileBuffers, a write of the session database or of its record;
//   ZV_INTERRUPT_AT=OP|PATH|N Ctrl-C (SIGINT) at the N-th call of OP on a path matching PATH (a
//                             Windows pattern), which then goes on: a stop at an exact moment;
//   ZV_KILL_AT=OP|PATH|N      kills the process (SIGKILL) at the N-th call of OP on a path
//                             matching PATH: a burn cut short as it reads its image;
//   ZV_FAIL_AT=OP|PATH|N      the N-th call of OP on a path matching PATH fails with
//                             ERROR_CRC (a read error of the disk under the file); with N+
//                             every call from the N-th on fails;
//   ZV_FILL_AT=OP|PATH|N|FILE as ZV_INTERRUPT_AT, but the host file FILE is written until its file
//                             system has no room left (another program filling it at that moment);
//   ZV_WRITE_AT=OP|PATH|N|KIB|FILE
//                             as ZV_FILL_AT, but KIB KiB are written: another program taking a
//                             little of the file system's room at that moment;
//   ZV_DATABASE_WAITS_TIME_OUT=1
//                             every wait for a lock that another process holds on a file times
//                             out at once (ERROR_WAIT_TIMEOUT), as after the whole wait;
//   ZV_HOST_FREE_MB=N         every host file system has at most N MB free (a host disk that other
//                             work fills), whatever it has in fact;
//   ZV_EJECT_AFTER_CHECK=N|COMMAND
//                             runs COMMAND (another process: the drive tool's eject; its words
//                             split at blanks, run through the test kit's runner) as the N-th
//                             device control of \\.\D: (the writer's medium check) has answered,
//                             at the close of its handle; each control is said on standard error
//                             with its number, and the command with its exit status;
//   ZV_CHANGE_AT=OP|PATH|N|HOW|FILE
//                             at the N-th call of OP on a path matching PATH (which then goes
//                             on), FILE (a Windows path) is deleted (HOW "delete"), cut to 0
//                             bytes ("truncate") or written anew with as many other bytes
//                             ("rewrite"); a time a second later each: a source that changes at an
//                             exact moment of the copy; or written anew with as many other bytes
//                             and its old time put back ("disguise"); or, FILE being a folder
//                             holding one work file of the copy ("~zv" and 8 hex digits, ".N"),
//                             a file of another program is made there under the next work name
//                             (".N+1", "occupy"). Said on standard error.
//   ZV_HOLD_AT=OP|PATH|N|X    at the N-th call of OP on a path matching PATH, the simulated drive
//                             X is recorded as held by this process's parent (the test, alive
//                             throughout), as a burn of another program records it. Said on
//                             standard error.
// Linked only into zvclient_killable.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/host/host.h"
#include "platform/host/processes.h"
#include "platform/testing/tools.h"

#include "win/errors.h"
#include "win/files.h"
#include "win/faults.h"
#include "win/text.h"

namespace {

int KillAtSync() {
  const char* at = std::getenv("ZV_KILL_AT_SYNC");
  if (!at || std::atol(at) <= 0) return 0;
  zvplatform::FaultRule rule;
  rule.op = "FlushFileBuffers";
  rule.nth = static_cast<unsigned>(std::atol(at));
  rule.sideEffect = [] { std::raise(SIGKILL); };
  return zvplatform::AddFault(std::move(rule));
}

// The rule of a text "OP|PATH|N", or false when it is not of that form.
bool RuleOf(const std::string& text, zvplatform::FaultRule* rule) {
  const std::size_t first = text.find('|'), second = text.rfind('|');
  if (first == std::string::npos || second == first) return false;
  rule->op = text.substr(0, first);
  rule->pattern = zvplatform::Utf8ToUtf16(text.substr(first + 1, second - first - 1));
  rule->nth = static_cast<unsigned>(std::atol(text.c_str() + second + 1));
  return true;
}

// The rule of a variable "OP|PATH|N", or false when it is not set or not of that form.
bool RuleAt(const char* variable, zvplatform::FaultRule* rule) {
  const char* at = std::getenv(variable);
  return at && RuleOf(at, rule);
}

int InterruptAt() {
  zvplatform::FaultRule rule;
  if (!RuleAt("ZV_INTERRUPT_AT", &rule)) return 0;
  rule.fails = false;
  rule.sideEffect = [] { std::raise(SIGINT); };
  return zvplatform::AddFault(std::move(rule));
}

int KillAt() {
  zvplatform::FaultRule rule;
  if (!RuleAt("ZV_KILL_AT", &rule)) return 0;
  rule.fails = false;
  rule.sideEffect = [] { std::raise(SIGKILL); };
  return zvplatform::AddFault(std::move(rule));
}

int FailAt() {
  zvplatform::FaultRule rule;
  if (!RuleAt("ZV_FAIL_AT", &rule)) return 0;
  rule.error = ERROR_CRC;
  rule.persistent = std::string(std::getenv("ZV_FAIL_AT")).ends_with('+');
  return zvplatform::AddFault(std::move(rule));
}

// The rule `OP|PATH|N|FILE` (text), whose firing writes the host file FILE with `bytes` zeros, or
// until its file system is full.
int WriteAt(const std::string& text, std::size_t bytes) {
  zvplatform::FaultRule rule;
  const std::size_t bar = text.rfind('|');
  if (bar == std::string::npos || !RuleOf(text.substr(0, bar), &rule)) return 0;
  rule.fails = false;
  rule.sideEffect = [file = text.substr(bar + 1), bytes] {
    FILE* out = std::fopen(file.c_str(), "wb");
    static const char zeros[1 << 16] = {};
    for (std::size_t left = bytes; out && left > 0;) {
      const std::size_t n = std::min(left, sizeof zeros);
      if (std::fwrite(zeros, 1, n, out) != n || std::fflush(out) != 0) break;
      left -= n;
    }
    if (out) std::fclose(out);
  };
  return zvplatform::AddFault(std::move(rule));
}

int FillAt() {
  const char* at = std::getenv("ZV_FILL_AT");
  return at ? WriteAt(at, SIZE_MAX) : 0;
}

int WriteSomeAt() {
  const char* at = std::getenv("ZV_WRITE_AT");
  if (!at) return 0;
  // OP|PATH|N|KIB|FILE: the KiB taken out, the rest is the rule.
  const std::string text = at;
  const std::size_t fileBar = text.rfind('|');
  if (fileBar == std::string::npos || fileBar == 0) return 0;
  const std::size_t kibBar = text.rfind('|', fileBar - 1);
  if (kibBar == std::string::npos) return 0;
  const std::size_t kib = std::strtoull(text.c_str() + kibBar + 1, nullptr, 10);
  return WriteAt(text.substr(0, kibBar) + text.substr(fileBar), kib << 10);
}

int WaitsTimeOut() {
  const char* on = std::getenv("ZV_DATABASE_WAITS_TIME_OUT");
  if (!on || std::atol(on) <= 0) return 0;
  zvplatform::FaultRule rule;
  rule.op = "WaitForFileRange";
  rule.persistent = true;
  rule.error = ERROR_WAIT_TIMEOUT;
  return zvplatform::AddFault(std::move(rule));
}

int EjectAfterCheck() {
  const char* at = std::getenv("ZV_EJECT_AFTER_CHECK");
  if (!at) return 0;
  const std::string text = at;
  const std::size_t bar = text.find('|');
  if (bar == std::string::npos || std::atol(at) <= 0) return 0;
  static std::atomic<bool> armed{false};
  static std::atomic<long> checks{0};
  static const long chosen = std::atol(at);
  static const std::string command = text.substr(bar + 1);
  static const std::vector<std::string> words = [] {
    std::vector<std::string> argv;
    std::istringstream in(command);
    for (std::string word; in >> word;) argv.push_back(word);
    return argv;
  }();
  // Each control is said, numbered, so that a run that takes out no disc shows where each falls.
  zvplatform::FaultRule check;
  check.op = "DeviceIoControl";
  check.pattern = u"\\\\.\\D:";
  check.persistent = true;
  check.fails = false;
  check.sideEffect = [] {
    const long n = ++checks;
    std::fprintf(stderr, "killhook: medium check %ld\n", n);
    if (n == chosen) armed = true;
  };
  // The handle's close after the control: the check has answered, the writer has not yet asked
  // for the medium's description.
  zvplatform::FaultRule close;
  close.op = "CloseHandle";
  close.persistent = true;
  close.fails = false;
  close.sideEffect = [] {
    if (!armed.exchange(false)) return;
    // The other process works on this machine.
    const char* machine = std::getenv("ZV_MACHINE");
    const int status =
        zvtesting::RunTool(words, zvtesting::ToolOptions{"", {"ZV_MACHINE=" + std::string(machine ? machine : "")}, false})
            .status;
    std::fprintf(stderr, "killhook: after the medium check: %s: %d\n", command.c_str(), status);
  };
  return zvplatform::AddFault(std::move(check)) + zvplatform::AddFault(std::move(close));
}

std::uint64_t HostFreeBytes() {
  const char* mb = std::getenv("ZV_HOST_FREE_MB");
  return mb ? std::strtoull(mb, nullptr, 10) << 20 : 0;
}

int HostStatfs(const char* path, std::uint64_t* total, std::uint64_t* available, std::uint32_t* blockBytes) {
  const int r = zvplatform::host::RealCalls().statfs(path, total, available, blockBytes);
  if (r == 0 && available) *available = std::min(*available, HostFreeBytes());
  return r;
}

int HostFree() {
  if (!std::getenv("ZV_HOST_FREE_MB")) return 0;
  static zvplatform::host::ScopedHostCall<decltype(zvplatform::host::HostCalls::statfs)> statfs(
      &zvplatform::host::HostCalls::statfs, HostStatfs);
  return 1;
}


// Makes, in `folder`, a file of another program named as the folder's one work file with the next
// number; answers its path, empty when there is no such work file or the name is taken.
std::u16string OccupyNextWorkName(const std::u16string& folder) {
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((folder + u"\\~zv*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return {};
  FindClose(find);
  const std::u16string work = found.cFileName;
  const std::size_t dot = work.find(u'.');
  if (dot == std::u16string::npos) return {};
  const long n = std::atol(zvplatform::Utf16ToUtf8(work.substr(dot + 1)).c_str());
  const std::u16string path = folder + u"\\" + work.substr(0, dot + 1) + zvplatform::Utf8ToUtf16(std::to_string(n + 1));
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  static const std::string kBytes = "another program's file";
  DWORD written = 0;
  const bool done = WriteFile(h, kBytes.data(), static_cast<DWORD>(kBytes.size()), &written, nullptr);
  CloseHandle(h);
  return done ? path : std::u16string();
}

int ChangeAt() {
  const char* at = std::getenv("ZV_CHANGE_AT");
  if (!at) return 0;
  const std::string text = at;
  // OP|PATH|N, then HOW|FILE.
  std::size_t bar = 0;
  for (int i = 0; i < 3 && bar != std::string::npos; ++i) bar = text.find('|', bar + (i ? 1 : 0));
  const std::size_t howEnd = bar == std::string::npos ? bar : text.find('|', bar + 1);
  if (howEnd == std::string::npos) return 0;
  const std::string rule = text.substr(0, bar);
  static const std::string how = text.substr(bar + 1, howEnd - bar - 1);
  static const std::u16string file = zvplatform::Utf8ToUtf16(text.substr(howEnd + 1));
  zvplatform::FaultRule change;
  const std::size_t first = rule.find('|'), second = rule.rfind('|');
  if (first == std::string::npos || second == first) return 0;
  change.op = rule.substr(0, first);
  change.pattern = zvplatform::Utf8ToUtf16(rule.substr(first + 1, second - first - 1));
  change.nth = static_cast<unsigned>(std::atol(rule.c_str() + second + 1));
  change.fails = false;
  change.sideEffect = [] {
    bool done = false;
    std::u16string made;
    if (how == "delete") {
      done = DeleteFileW(file.c_str());
    } else if (how == "occupy") {
      made = OccupyNextWorkName(file);
      done = !made.empty();
    } else {
      WIN32_FILE_ATTRIBUTE_DATA was{};
      HANDLE h = GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &was)
                     ? CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, 0, nullptr)
                     : INVALID_HANDLE_VALUE;
      if (h != INVALID_HANDLE_VALUE) {
        const bool keepsSize = how == "rewrite" || how == "disguise";
        const std::string bytes(keepsSize ? was.nFileSizeLow : 0, 'n');
        DWORD written = 0;
        const ULONGLONG ticks =
            ((static_cast<ULONGLONG>(was.ftLastWriteTime.dwHighDateTime) << 32) | was.ftLastWriteTime.dwLowDateTime) +
            (how == "disguise" ? 0 : 10000000);
        FILETIME later{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
        done = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
               SetFileTime(h, nullptr, nullptr, &later);
        CloseHandle(h);
      }
    }
    std::fprintf(stderr, "killhook: %s %s: %s\n", how.c_str(), zvplatform::Utf16ToUtf8(made.empty() ? file : made).c_str(),
                 done ? "done" : "failed");
  };
  return zvplatform::AddFault(std::move(change));
}

int HoldAt() {
  const char* at = std::getenv("ZV_HOLD_AT");
  const char* machine = std::getenv("ZV_MACHINE");
  if (!at || !machine) return 0;
  const std::string text = at;
  const std::size_t bar = text.rfind('|');
  zvplatform::FaultRule rule;
  if (bar == std::string::npos || !RuleOf(text.substr(0, bar), &rule)) return 0;
  static const std::string state = std::string(machine) + "/state/optical-" + text.substr(bar + 1);
  rule.fails = false;
  rule.sideEffect = [] {
    std::ifstream in(state, std::ios::binary);
    std::string kept;
    for (std::string line; std::getline(in, line);)
      if (line.rfind("busy", 0) != 0) kept += line + "\n";
    in.close();
    const int holder = getppid();
    const std::string fresh = state + ".held";
    std::ofstream(fresh, std::ios::binary | std::ios::trunc)
        << kept << "busy=" << holder << "\nbusysince=" << zvplatform::host::ProcessStartTicks(holder) << "\n";
    const bool done = std::rename(fresh.c_str(), state.c_str()) == 0;
    std::fprintf(stderr, "killhook: %s held by process %d: %s\n", state.c_str(), holder, done ? "done" : "failed");
  };
  return zvplatform::AddFault(std::move(rule));
}

const int kRules = HostFree() + KillAtSync() + InterruptAt() + KillAt() + FailAt() + FillAt() + WriteSomeAt() + WaitsTimeOut() + EjectAfterCheck() +
                   ChangeAt() + HoldAt();

}  // namespace
