// The guard of shared file mappings against SIGBUS: on Linux a store to a page of a shared mapping
// that its file no longer reaches (another process cut the file shorter) raises SIGBUS, which
// would end the process. The handler, installed with the first guard, puts private memory over a
// guarded mapping hit so, marks it lost and returns: the store is retried into that memory, and the
// owner learns from MappingLost that its stores since went nowhere. A signal at any other address
// goes to the handler that was there before (or ends the process as it would have).
//
// The handler reads a fixed table of atomics only: no lock, no allocation.
#include <signal.h>
#include <sys/mman.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>

#include "host/host.h"

namespace zvplatform::host {

namespace {

struct Guarded {
  std::atomic<std::uintptr_t> base{0};
  std::atomic<std::size_t> bytes{0};
  std::atomic<bool> lost{false};
};

constexpr std::size_t kGuards = 256;
Guarded g_guards[kGuards];
std::atomic<unsigned> g_lostCount{0};  // mappings ever lost: the owners' check costs one load until one is
struct sigaction g_previous;
std::once_flag g_installed;

void OnBusError(int signal, siginfo_t* info, void* context) {
  const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (Guarded& g : g_guards) {
    const std::uintptr_t base = g.base.load(std::memory_order_acquire);
    if (base == 0 || at < base || at - base >= g.bytes.load(std::memory_order_relaxed)) continue;
    void* replaced = ::mmap(reinterpret_cast<void*>(base), g.bytes.load(std::memory_order_relaxed),
                            PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (replaced == MAP_FAILED) break;  // nothing to retry into: as if unguarded
    g.lost.store(true, std::memory_order_release);
    g_lostCount.fetch_add(1, std::memory_order_release);
    return;
  }
  if (g_previous.sa_flags & SA_SIGINFO) {
    if (g_previous.sa_sigaction) g_previous.sa_sigaction(signal, info, context);
    return;
  }
  if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
    g_previous.sa_handler(signal);
    return;
  }
  // The default action: the faulting store runs again and ends the process.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  ::sigaction(SIGBUS, &fallback, nullptr);
}

void Install() {
  struct sigaction action {};
  action.sa_sigaction = OnBusError;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGBUS, &action, &g_previous);
}

}  // namespace

// Taking and freeing slots (never the handler, which only reads them).
std::mutex& SlotLock() {
  static std::mutex* const lock = new std::mutex();
  return *lock;
}

int GuardMapping(void* base, std::size_t bytes) {
  std::call_once(g_installed, Install);
  std::lock_guard lock(SlotLock());
  for (Guarded& g : g_guards) {
    if (g.base.load(std::memory_order_relaxed) != 0) continue;
    g.lost.store(false, std::memory_order_relaxed);
    g.bytes.store(bytes, std::memory_order_relaxed);
    g.base.store(reinterpret_cast<std::uintptr_t>(base), std::memory_order_release);
    return 0;
  }
  return -ENOSPC;
}

void UnguardMapping(const void* base) {
  std::lock_guard lock(SlotLock());
  for (Guarded& g : g_guards) {
    if (g.base.load(std::memory_order_relaxed) != reinterpret_cast<std::uintptr_t>(base)) continue;
    g.base.store(0, std::memory_order_release);
    return;
  }
}

bool MappingLost(const void* base) {
  if (g_lostCount.load(std::memory_order_acquire) == 0) return false;
  for (const Guarded& g : g_guards)
    if (g.base.load(std::memory_order_acquire) == reinterpret_cast<std::uintptr_t>(base))
      return g.lost.load(std::memory_order_acquire);
  return false;
}

}  // namespace zvplatform::host
