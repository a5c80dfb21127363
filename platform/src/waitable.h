// Platform-internal: objects that WaitForSingleObject/WaitForMultipleObjects can wait on.
// Every waitable shares one lock and one condition; an object whose state changes calls
// Waitable::Changed() (under no lock of its own), and waiters re-check their objects.
#pragma once

#include <condition_variable>
#include <mutex>

#include "machine/handles.h"

namespace zvplatform {

class Waitable : public KernelObject {
 public:
  // The lock guarding every waitable's state, and the condition waiters sleep on.
  static std::mutex& Lock();
  // Wakes every waiter; call after changing state (Signal helpers do it for you).
  static void Changed();

  // Under Lock(): whether a wait would be satisfied now.
  virtual bool IsSignalled() const = 0;
  // Under Lock(): the wait was satisfied by this object (an auto-reset event resets here).
  virtual void Acquired() {}
};

}  // namespace zvplatform
