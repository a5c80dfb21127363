// Synchronisation.
//   1. Critical sections
//   2. Events and waits (on the one clock)
#include "win/sync.h"

#include <chrono>
#include <map>
#include <memory>
#include <vector>

#include "src/waitable.h"
#include "win/clock.h"
#include "win/faults.h"

// ---- 1. Critical sections --------------------------------------------------------------------

void InitializeCriticalSection(LPCRITICAL_SECTION cs) {
  cs->Lock = new std::recursive_mutex;
  cs->RecursionCount = 0;
}

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD /*spinCount*/) {
  InitializeCriticalSection(cs);
  return TRUE;
}

void EnterCriticalSection(LPCRITICAL_SECTION cs) {
  cs->Lock->lock();
  ++cs->RecursionCount;
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
  if (!cs->Lock->try_lock()) return FALSE;
  ++cs->RecursionCount;
  return TRUE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION cs) {
  --cs->RecursionCount;
  cs->Lock->unlock();
}

void DeleteCriticalSection(LPCRITICAL_SECTION cs) {
  delete cs->Lock;
  cs->Lock = nullptr;
}

// ---- 2. Events and waits ---------------------------------------------------------------------

namespace zvplatform {
namespace {

std::condition_variable& ChangedCondition() {
  static std::condition_variable c;
  return c;
}

class EventObject : public Waitable {
 public:
  EventObject(bool manualReset, bool signalled) : manualReset_(manualReset), signalled_(signalled) {}
  bool IsSignalled() const override { return signalled_; }
  void Acquired() override {
    if (!manualReset_) signalled_ = false;
  }
  void Set() {
    {
      std::lock_guard g(Lock());
      signalled_ = true;
    }
    Changed();
  }
  void Reset() {
    std::lock_guard g(Lock());
    signalled_ = false;
  }

 private:
  const bool manualReset_;
  bool signalled_;
};

// Named events of the process. Entries die with their last handle.
struct NamedEvents {
  std::mutex lock;
  std::map<std::u16string, std::weak_ptr<EventObject>> byName;
};

NamedEvents& Names() {
  static NamedEvents n;
  return n;
}

}  // namespace

std::mutex& Waitable::Lock() {
  static std::mutex m;
  return m;
}

// State changes are made under Lock(), so a waiter either saw the change or is already waiting.
void Waitable::Changed() { ChangedCondition().notify_all(); }

}  // namespace zvplatform

using zvplatform::EventObject;
using zvplatform::Waitable;

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES /*attributes*/, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  if (zvplatform::FaultFires("CreateEventW", name ? name : u"")) return nullptr;
  if (!name) {
    SetLastError(ERROR_SUCCESS);
    return zvplatform::InsertHandle(std::make_shared<EventObject>(manualReset != FALSE, initialState != FALSE));
  }
  auto& names = zvplatform::Names();
  std::lock_guard g(names.lock);
  auto& slot = names.byName[name];
  if (auto existing = slot.lock()) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return zvplatform::InsertHandle(existing);
  }
  auto fresh = std::make_shared<EventObject>(manualReset != FALSE, initialState != FALSE);
  slot = fresh;
  SetLastError(ERROR_SUCCESS);
  return zvplatform::InsertHandle(fresh);
}

HANDLE OpenEventW(DWORD /*desiredAccess*/, BOOL /*inheritHandle*/, LPCWSTR name) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto& names = zvplatform::Names();
  std::lock_guard g(names.lock);
  const auto it = names.byName.find(name);
  auto existing = it == names.byName.end() ? nullptr : it->second.lock();
  if (!existing) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  return zvplatform::InsertHandle(existing);
}

namespace {

std::shared_ptr<EventObject> EventOf(HANDLE h) {
  auto e = zvplatform::LookupHandleAs<EventObject>(h);
  if (!e) SetLastError(ERROR_INVALID_HANDLE);
  return e;
}

}  // namespace

BOOL SetEvent(HANDLE event) {
  if (zvplatform::FaultFires("SetEvent")) return FALSE;
  const auto e = EventOf(event);
  if (!e) return FALSE;
  e->Set();
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  if (zvplatform::FaultFires("ResetEvent")) return FALSE;
  const auto e = EventOf(event);
  if (!e) return FALSE;
  e->Reset();
  return TRUE;
}

namespace {

DWORD Wait(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

}  // namespace

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  if (zvplatform::FaultFires("WaitForSingleObject")) return WAIT_FAILED;
  return Wait(1, &handle, FALSE, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  if (zvplatform::FaultFires("WaitForMultipleObjects")) return WAIT_FAILED;
  return Wait(count, handles, waitAll, milliseconds);
}

namespace {

DWORD Wait(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  using zvplatform::Clock;
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<Waitable>> objects;
  for (DWORD i = 0; i < count; ++i) {
    auto w = zvplatform::LookupHandleAs<Waitable>(handles[i]);
    if (!w) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    objects.push_back(std::move(w));
  }
  DWORD result = WAIT_TIMEOUT;
  // Under the lock: whether the wait is satisfied; if so, the objects are acquired and `result` set.
  const auto satisfied = [&] {
    if (waitAll) {
      for (const auto& o : objects)
        if (!o->IsSignalled()) return false;
      for (const auto& o : objects) o->Acquired();
      result = WAIT_OBJECT_0;
      return true;
    }
    for (DWORD i = 0; i < count; ++i)
      if (objects[i]->IsSignalled()) {
        objects[i]->Acquired();
        result = WAIT_OBJECT_0 + i;
        return true;
      }
    return false;
  };
  auto& changed = zvplatform::ChangedCondition();
  std::unique_lock lock(Waitable::Lock());
  if (satisfied() || milliseconds == 0) return result;
  if (milliseconds == INFINITE) {
    changed.wait(lock, satisfied);
    return result;
  }
  const ULONGLONG deadline = Clock::Ticks() + milliseconds;
  if (Clock::IsVirtual()) {
    // Other threads get a real moment to signal; then the whole timeout passes in virtual time.
    if (changed.wait_for(lock, std::chrono::milliseconds(1), satisfied)) return result;
    const ULONGLONG now = Clock::Ticks();
    if (now < deadline) Clock::Advance(deadline - now);
    return WAIT_TIMEOUT;
  }
  for (;;) {
    const ULONGLONG now = Clock::Ticks();
    if (now >= deadline) return WAIT_TIMEOUT;
    if (changed.wait_for(lock, std::chrono::milliseconds(deadline - now), satisfied)) return result;
  }
}

}  // namespace
