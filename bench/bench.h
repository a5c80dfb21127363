// What the benches do alike: time a step, run a peer's tool, stop with a message when a step fails.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/testing/tools.h"

namespace zvbench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The bench's own name, which starts each of its messages; set once at the top of main.
inline std::string& Name() {
  static std::string name = "bench";
  return name;
}

// What a bench made that must not outlive it when it stops at a failure (its machine folder, which
// may hold gigabytes), undone by Die.
inline std::vector<std::function<void()>>& OnDie() {
  static std::vector<std::function<void()>> undo;
  return undo;
}

[[noreturn]] inline void Die(const std::string& what) {
  std::fprintf(stderr, "%s: %s failed\n", Name().c_str(), what.c_str());
  for (auto it = OnDie().rbegin(); it != OnDie().rend(); ++it) (*it)();
  std::exit(1);
}

// A peer's tool or a step of the set-up; its output is shown when it fails.
inline void Run(const std::vector<std::string>& argv) {
  const zvtesting::ToolResult r = zvtesting::RunTool(argv);
  if (r.status != 0) Die(argv[0] + (argv.size() > 1 ? " " + argv[1] : std::string()) + ":\n" + r.out);
}

}  // namespace zvbench
