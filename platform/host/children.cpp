// Child processes of a test that needs several processes on one machine: fork without exec, so
// each child runs a function of the test and ends with its result.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "host/host.h"

namespace zvplatform::host {

int RunInChildProcesses(int count, const std::function<int(int)>& body, std::vector<int>* exitCodes) {
  std::vector<pid_t> children;
  int result = 0;
  for (int i = 0; i < count; ++i) {
    const pid_t pid = fork();
    if (pid == 0) _exit(body(i) & 0xFF);  // no destructors, no exit handlers of the parent's state
    if (pid < 0) {
      result = -errno;
      break;
    }
    children.push_back(pid);
  }
  if (exitCodes) exitCodes->clear();
  for (pid_t pid : children) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (exitCodes) exitCodes->push_back(code);
  }
  return result;
}

}  // namespace zvplatform::host
