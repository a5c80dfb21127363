// Child processes of a test (fork without exec: each runs a function of the test) that signal the
// test through pipes. The test awaits a child's word within a limit, so a child that died or stopped
// answering fails the test in seconds, with what became of it, instead of hanging it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <vector>

namespace zvtesting {

class ChildProcesses {
 public:
  // How long the test waits for a child's word, and for the children to end once let go.
  static constexpr std::chrono::seconds kLimit{60};

  explicit ChildProcesses(std::chrono::milliseconds limit = kLimit) : limit_(limit) {}
  // Children still running are let go (their AwaitGo answers false), then killed after the limit.
  ~ChildProcesses();
  ChildProcesses(const ChildProcesses&) = delete;
  ChildProcesses& operator=(const ChildProcesses&) = delete;

  // Forks `count` children: child i runs body(i) and exits with its result. False when a fork failed
  // (the children started still run).
  bool Start(int count, const std::function<int(int)>& body);

  // In a child: one byte to the test; the test's go (false when the test ended without one).
  bool Tell(char byte);
  bool AwaitGo();

  // In the test: child `child`'s next byte, or a failure that says the child ended first (and how)
  // or did not answer within the limit.
  ::testing::AssertionResult Heard(int child, char* byte = nullptr);
  // Lets child `child` go on.
  bool Go(int child);
  // Waits for every child to end, killing those still running after the limit: their exit codes
  // (128 + signal when killed).
  std::vector<int> Join();

 private:
  struct Child {
    int pid = -1;
    int up[2] = {-1, -1};    // child -> test
    int down[2] = {-1, -1};  // test -> child
    int code = -1;           // once ended
  };
  int End(Child& c, std::chrono::steady_clock::time_point deadline);

  std::chrono::milliseconds limit_;
  std::vector<Child> children_;
  int self_ = -1;  // in a child: its index
};

}  // namespace zvtesting
