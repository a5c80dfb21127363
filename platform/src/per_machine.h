// Process-held state that belongs to the active machine: a test that switches to a fresh machine
// starts from that machine's own initial state, not from what an earlier machine left behind.
#pragma once

#include <mutex>
#include <string>

#include "machine/machine.h"

namespace zvplatform {

template <class T>
class PerMachine {
 public:
  // Runs `f(state, machine)` under the lock; the state is rebuilt by `T(machine)` when the active
  // machine is not the one it was built for.
  template <class F>
  auto With(const machine::Machine& m, F&& f) {
    std::lock_guard lock(mutex_);
    if (folder_ != m.Folder()) {
      state_ = T(m);
      folder_ = m.Folder();
    }
    return f(state_);
  }

 private:
  std::mutex mutex_;
  std::string folder_;
  T state_{};
};

}  // namespace zvplatform
