// Child processes of a test that signal it through pipes (see children.h).
#include "platform/testing/children.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>

namespace zvtesting {

namespace {

void Close(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

std::string HowItEnded(int code) {
  return code >= 128 ? "killed by signal " + std::to_string(code - 128) : "exit code " + std::to_string(code);
}

}  // namespace

ChildProcesses::~ChildProcesses() {
  Join();
  for (Child& c : children_)
    for (int* fd : {&c.up[0], &c.up[1], &c.down[0], &c.down[1]}) Close(*fd);
}

bool ChildProcesses::Start(int count, const std::function<int(int)>& body) {
  const std::size_t first = children_.size();
  children_.resize(first + std::size_t(count));
  for (std::size_t i = first; i < children_.size(); ++i)
    if (pipe2(children_[i].up, O_CLOEXEC) != 0 || pipe2(children_[i].down, O_CLOEXEC) != 0) return false;
  for (std::size_t i = first; i < children_.size(); ++i) {
    Child& c = children_[i];
    c.pid = fork();
    if (c.pid < 0) return false;
    if (c.pid == 0) {
      // Only its own ends stay open, so the test and each other child see this one's end as the end
      // of its pipes.
      for (std::size_t j = 0; j < children_.size(); ++j) {
        Child& other = children_[j];
        Close(other.up[0]);
        Close(other.down[1]);
        if (j != i) {
          Close(other.up[1]);
          Close(other.down[0]);
        }
      }
      self_ = int(i);
      _exit(body(int(i)) & 0xFF);  // no destructors, no exit handlers of the test's state
    }
    Close(c.up[1]);
    Close(c.down[0]);
  }
  return true;
}

bool ChildProcesses::Tell(char byte) { return write(children_[std::size_t(self_)].up[1], &byte, 1) == 1; }

bool ChildProcesses::AwaitGo() {
  char byte = 0;
  ssize_t n;
  while ((n = read(children_[std::size_t(self_)].down[0], &byte, 1)) < 0 && errno == EINTR) {
  }
  return n == 1;
}

::testing::AssertionResult ChildProcesses::Heard(int child, char* byte) {
  if (child < 0 || std::size_t(child) >= children_.size() || children_[std::size_t(child)].pid < 0)
    return ::testing::AssertionFailure() << "no child process " << child;
  Child& c = children_[std::size_t(child)];
  const auto deadline = std::chrono::steady_clock::now() + limit_;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd p{c.up[0], POLLIN, 0};
    const int ready = poll(&p, 1, int(std::max<long long>(left, 0)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0)
      return ::testing::AssertionFailure() << "child process " << child << " did not answer within "
                                           << (limit_.count() % 1000 ? std::to_string(limit_.count()) + " ms"
                                                                     : std::to_string(limit_.count() / 1000) + " s");
    char got = 0;
    if (ready > 0 && read(c.up[0], &got, 1) == 1) {
      if (byte) *byte = got;
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "child process " << child << " ended before answering: "
                                         << HowItEnded(End(c, std::chrono::steady_clock::now() + limit_));
  }
}

bool ChildProcesses::Go(int child) {
  if (child < 0 || std::size_t(child) >= children_.size()) return false;
  return write(children_[std::size_t(child)].down[1], "g", 1) == 1;
}

std::vector<int> ChildProcesses::Join() {
  for (Child& c : children_) Close(c.down[1]);
  const auto deadline = std::chrono::steady_clock::now() + limit_;
  std::vector<int> codes;
  for (Child& c : children_)
    if (c.pid > 0) codes.push_back(End(c, deadline));
  return codes;
}

int ChildProcesses::End(Child& c, std::chrono::steady_clock::time_point deadline) {
  while (c.code < 0) {
    int status = 0;
    const pid_t done = waitpid(c.pid, &status, WNOHANG);
    if (done == c.pid) {
      c.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    } else if (done < 0) {
      if (errno != EINTR) c.code = 255;  // not ours to wait for any more
    } else {
      if (std::chrono::steady_clock::now() >= deadline) kill(c.pid, SIGKILL);  // reaped on a next turn
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return c.code;
}

}  // namespace zvtesting
