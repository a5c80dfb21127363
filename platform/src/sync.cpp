// Synchronisation.
//   1. Critical sections
//   2. Events and waits (on the one clock)
//   3. Mutexes, named ones shared by the machine's processes
#include "win/mutex.h"

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "host/host.h"
#include "machine/machine.h"
#include "src/waitable.h"
#include "win/clock.h"
#include "win/faults.h"
#include "win/text.h"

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

// Named objects of the process (events, mutexes), one table per kind. Entries die with their
// last handle.
template <class T>
struct NamedObjects {
  std::mutex lock;
  std::map<std::u16string, std::weak_ptr<T>> byName;
};

template <class T>
NamedObjects<T>& Names() {
  static NamedObjects<T> n;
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
  auto& names = zvplatform::Names<EventObject>();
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
  auto& names = zvplatform::Names<EventObject>();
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
  // Another process's release wakes no one here: the objects are looked at again in short steps.
  constexpr auto kLookAgain = std::chrono::milliseconds(5);
  if (milliseconds == INFINITE) {
    while (!changed.wait_for(lock, kLookAgain, satisfied)) {
    }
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
    if (changed.wait_for(lock, std::min<std::chrono::milliseconds>(std::chrono::milliseconds(deadline - now), kLookAgain),
                         satisfied))
      return result;
  }
}

}  // namespace

// ---- 3. Mutexes --------------------------------------------------------------------------------

namespace zvplatform {
namespace {

class MutexObject : public Waitable {
 public:
  // `fd`: the lock file of a named mutex, whose flock is the machine-wide ownership; -1 for a
  // mutex of this process only.
  explicit MutexObject(int fd) : fd_(fd) {}
  ~MutexObject() override {
    if (fd_ >= 0) host::Calls().close(fd_);
  }
  bool IsSignalled() const override {
    if (count_ > 0) return owner_ == std::this_thread::get_id();
    // Free in this process: free on the machine once the lock file's flock is ours.
    if (fd_ >= 0 && !locked_) locked_ = host::Calls().tryFlock(fd_, true) == 0;
    return fd_ < 0 || locked_;
  }
  void Acquired() override {
    owner_ = std::this_thread::get_id();
    ++count_;
  }
  // Under Lock(): false when the calling thread does not own it.
  bool Release() {
    if (count_ == 0 || owner_ != std::this_thread::get_id()) return false;
    if (--count_ > 0) return true;
    owner_ = std::thread::id();
    if (locked_) host::Calls().funlock(fd_);
    locked_ = false;
    return true;
  }

 private:
  const int fd_;
  mutable bool locked_ = false;  // the flock is held
  unsigned count_ = 0;
  std::thread::id owner_;
};

// The lock file of a name: in the machine's state, named by the name's UTF-16 units in hex (a
// name may hold any character but '\\' on Windows, and any case).
int OpenMutexFile(const std::u16string& name, DWORD* error) {
  auto m = machine::Current();
  if (!m) {
    *error = ERROR_BAD_ENVIRONMENT;
    return -1;
  }
  // Through the state folder's descriptor: never where a link put in its place leads.
  const int folder = m->OpenStateFolder("mutexes");
  if (folder < 0) {
    *error = folder == -ELOOP || folder == -EXDEV ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND;
    return -1;
  }
  std::string file;
  for (char16_t c : name) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%04x", static_cast<unsigned>(c));
    file += hex;
  }
  const int fd = host::Calls().openAt(folder, file.c_str(), host::kRead | host::kCreate | host::kNoFollow, 0644);
  host::Calls().close(folder);
  if (fd < 0) *error = ERROR_ACCESS_DENIED;
  return fd;
}

}  // namespace
}  // namespace zvplatform

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES /*attributes*/, BOOL initialOwner, LPCWSTR name) {
  if (zvplatform::FaultFires("CreateMutexW", name ? name : u"")) return nullptr;
  std::shared_ptr<zvplatform::MutexObject> mutex;
  DWORD error = ERROR_SUCCESS;
  if (!name) {
    mutex = std::make_shared<zvplatform::MutexObject>(-1);
  } else {
    auto& names = zvplatform::Names<zvplatform::MutexObject>();
    std::lock_guard g(names.lock);
    auto& slot = names.byName[name];
    mutex = slot.lock();
    if (mutex) {
      error = ERROR_ALREADY_EXISTS;
    } else {
      const int fd = zvplatform::OpenMutexFile(name, &error);
      if (fd < 0) {
        SetLastError(error);
        return nullptr;
      }
      mutex = std::make_shared<zvplatform::MutexObject>(fd);
      slot = mutex;
    }
  }
  HANDLE h = zvplatform::InsertHandle(mutex);
  // Ownership asked of a mutex that exists is not granted (as on Windows, the creator of an
  // existing mutex must wait for it).
  if (initialOwner && error != ERROR_ALREADY_EXISTS) WaitForSingleObject(h, 0);
  SetLastError(error);
  return h;
}

BOOL ReleaseMutex(HANDLE mutex) {
  if (zvplatform::FaultFires("ReleaseMutex")) return FALSE;
  const auto m = zvplatform::LookupHandleAs<zvplatform::MutexObject>(mutex);
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  {
    std::lock_guard g(Waitable::Lock());
    if (!m->Release()) {
      SetLastError(ERROR_NOT_OWNER);
      return FALSE;
    }
  }
  Waitable::Changed();
  return TRUE;
}
