// Host processes over posix_spawn and waitpid (see processes.h).
#include "host/processes.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/host.h"

extern char** environ;

namespace zvplatform::host {

int SpawnProcess(const std::string& path, const std::vector<std::string>& args,
                 const std::vector<std::string>& extraEnv, int* pid, bool discardOutput, int errorFd,
                 const std::vector<int>& passed) {
  if (path.empty() || path[0] != '/') return -EINVAL;
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (char** e = environ; e && *e; ++e) {
    bool replaced = false;
    for (const std::string& x : extraEnv) {
      const auto eq = x.find('=');
      if (eq != std::string::npos && std::string_view(*e).substr(0, eq + 1) == std::string_view(x).substr(0, eq + 1))
        replaced = true;
    }
    if (!replaced) envp.push_back(*e);
  }
  for (const std::string& x : extraEnv) envp.push_back(const_cast<char*>(x.c_str()));
  envp.push_back(nullptr);
  pid_t child = 0;
  // posix_spawn, not posix_spawnp: no search path, the absolute path only.
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  // A tool run for its work alone asks nothing of the user either: a question (a name clash, say)
  // reads the end of input instead of waiting on the terminal.
  if (discardOutput) {
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  if (errorFd >= 0) ::posix_spawn_file_actions_adddup2(&actions, errorFd, 2);
  // Each passed descriptor is first copied above the numbers it goes to, so that none is overwritten
  // before it is placed; the copies close at the exec, the placed ones stay.
  constexpr int kFirstPassed = 3, kAbovePassed = 64;
  std::vector<int> copies;
  int failed = 0;
  for (std::size_t i = 0; i < passed.size() && !failed; ++i) {
    const int copy = ::fcntl(passed[i], F_DUPFD_CLOEXEC, kAbovePassed);
    if (copy < 0) failed = errno;
    else {
      copies.push_back(copy);
      ::posix_spawn_file_actions_adddup2(&actions, copy, kFirstPassed + static_cast<int>(i));
    }
  }
  const int r = failed ? failed : ::posix_spawn(&child, path.c_str(), &actions, nullptr, argv.data(), envp.data());
  for (int copy : copies) ::close(copy);
  ::posix_spawn_file_actions_destroy(&actions);
  if (r != 0) return -r;
  *pid = child;
  return 0;
}

int WaitProcess(int pid, int* exitCode) {
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return -errno;
  *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return 0;
}

int RunSystemTool(const std::string& name, const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
                  std::string* errors, const std::vector<int>& passed) {
  for (const char* dir : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
    const std::string path = std::string(dir) + "/" + name;
    Stat st{};
    if (Calls().lstat(path.c_str(), &st) != 0) continue;
    std::vector<std::string> argv{name};
    argv.insert(argv.end(), args.begin(), args.end());
    int pid = 0, code = 0;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return -errno;
    const int started = SpawnProcess(path, argv, extraEnv, &pid, true, pipeFds[1], passed);
    ::close(pipeFds[1]);
    // Read to its end before the wait: a tool that says much would otherwise block on a full pipe.
    std::string said;
    char buffer[4096];
    for (ssize_t n; started >= 0 && ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR));)
      if (n > 0) said.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    if (started < 0) return started;
    if (errors) *errors = said;
    if (int r = WaitProcess(pid, &code); r < 0) return r;
    return code;
  }
  return -ENOENT;
}

int KillProcess(int pid) { return ::kill(pid, SIGKILL) < 0 ? -errno : 0; }

bool ProcessAlive(int pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

unsigned long long ProcessStartTicks(int pid) {
  if (pid <= 0) return 0;
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[1024];
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return 0;
  text[n] = 0;
  // The name in parentheses may hold anything: the fields count from the last ')', the state
  // being field 3 and the start time field 22.
  const char* at = std::strrchr(text, ')');
  if (!at) return 0;
  ++at;
  for (int field = 3; field < 22 && at; ++field) at = std::strchr(at + 1, ' ');
  return at ? std::strtoull(at + 1, nullptr, 10) : 0;
}

bool ProcessAlive(int pid, unsigned long long started) {
  if (!ProcessAlive(pid)) return false;
  if (started == 0) return true;
  const unsigned long long now = ProcessStartTicks(pid);
  return now == 0 || now == started;
}

}  // namespace zvplatform::host
