// The Running Object Table of the process and class monikers. The table keeps a reference to each
// registered object and its moniker until the registration is revoked; look-ups compare monikers
// with IsEqual, as the system's table does.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "win/com.h"

namespace zvplatform {
namespace {

// A moniker that names a class: "clsid:XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX:".
class ClassMoniker final : public IMoniker {
 public:
  explicit ClassMoniker(REFCLSID clsid) : clsid_(clsid) {}

  // Gives out the same object for IUnknown, IPersist and IMoniker and adds the caller's reference.
  // Any other interface sets *ppv to null.
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IPersist || riid == IID_IMoniker) {
      *ppv = static_cast<IMoniker*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  // Deletes the moniker when its last reference goes. The count starts at 1 for the creator, so a
  // CreateClassMoniker caller that releases once frees it.
  ULONG Release() override {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT GetClassID(CLSID* out) override {
    if (!out) return E_POINTER;
    *out = kClassMonikerClsid;
    return S_OK;
  }
  // A moniker of any other class, or one whose GetClassID fails, compares unequal instead of
  // failing. Two class monikers are equal when their class ids match.
  HRESULT IsEqual(IMoniker* other) override {
    if (!other) return E_INVALIDARG;
    CLSID kind;
    if (FAILED(other->GetClassID(&kind)) || kind != kClassMonikerClsid) return S_FALSE;
    // Only our class monikers report that class id.
    return static_cast<ClassMoniker*>(other)->clsid_ == clsid_ ? S_OK : S_FALSE;
  }
  // Mixes the first three GUID fields. For example, Data1 0x1, Data2 0x2 and Data3 0x3 give 0x1 ^
  // 0x00020003 = 0x00020002, so equal monikers hash alike.
  HRESULT Hash(DWORD* out) override {
    if (!out) return E_POINTER;
    *out = clsid_.Data1 ^ (static_cast<DWORD>(clsid_.Data2) << 16 | clsid_.Data3);
    return S_OK;
  }
  HRESULT GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* out) override {
    if (!out) return E_POINTER;
    WCHAR text[40];
    // StringFromGUID2 writes the braced form, 38 units plus a terminator. Copying 36 units from
    // index 1 drops both braces.
    StringFromGUID2(clsid_, text, 40);
    // "clsid:" + the GUID without braces + ":"
    constexpr int kUnits = 6 + 36 + 1;
    // The caller owns the returned text and frees it with CoTaskMemFree.
    auto* name = static_cast<LPOLESTR>(CoTaskMemAlloc((kUnits + 1) * sizeof(OLECHAR)));
    if (!name) return E_OUTOFMEMORY;
    const char16_t prefix[] = u"clsid:";
    for (int i = 0; i < 6; ++i) name[i] = prefix[i];
    for (int i = 0; i < 36; ++i) name[6 + i] = text[1 + i];
    name[42] = u':';
    name[43] = 0;
    *out = name;
    return S_OK;
  }

  // {0000031A-0000-0000-C000-000000000046}: the class of class monikers.
  static constexpr CLSID kClassMonikerClsid{0x0000031A, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

 private:
  // Private, so an instance can only be destroyed through Release, which needs it on the heap.
  ~ClassMoniker() = default;
  CLSID clsid_;
  std::atomic<ULONG> refs_{1};
};

class RunningObjectTable final : public IRunningObjectTable {
 public:
  // Adds no reference, which matches AddRef and Release doing nothing.
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IRunningObjectTable) {
      *ppv = static_cast<IRunningObjectTable*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The table lives as long as the process.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }

  // A moniker that is already present still gets a new entry and cookie; the status only informs
  // the caller. The table holds a reference to both pointers until Revoke.
  HRESULT Register(DWORD flags, IUnknown* object, IMoniker* name, DWORD* cookie) override {
    if (!object || !name || !cookie) return E_INVALIDARG;
    if (flags & ~(ROTFLAGS_REGISTRATIONKEEPSALIVE | ROTFLAGS_ALLOWANYCLIENT)) return E_INVALIDARG;
    std::lock_guard g(lock_);
    const bool again = Find(name) != entries_.end();
    object->AddRef();
    name->AddRef();
    const DWORD id = next_++;
    entries_.push_back(Entry{id, object, name});
    *cookie = id;
    return again ? MK_S_MONIKERALREADYREGISTERED : S_OK;
  }
  HRESULT Revoke(DWORD cookie) override {
    Entry gone{};
    {
      std::lock_guard g(lock_);
      auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.cookie == cookie; });
      // An unknown or already revoked cookie leaves the table unchanged.
      if (it == entries_.end()) return E_INVALIDARG;
      gone = *it;
      entries_.erase(it);
    }
    // Released outside the lock: the object's destructor may call back into the table.
    gone.name->Release();
    gone.object->Release();
    return S_OK;
  }
  HRESULT IsRunning(IMoniker* name) override {
    if (!name) return E_INVALIDARG;
    std::lock_guard g(lock_);
    return Find(name) != entries_.end() ? S_OK : S_FALSE;
  }
  HRESULT GetObject(IMoniker* name, IUnknown** out) override {
    if (!name || !out) return E_INVALIDARG;
    std::lock_guard g(lock_);
    // When several registrations use equal monikers, the earliest one still present answers.
    const auto it = Find(name);
    if (it == entries_.end()) {
      *out = nullptr;
      return MK_E_UNAVAILABLE;
    }
    // The returned reference belongs to the caller, who must release it.
    it->object->AddRef();
    *out = it->object;
    return S_OK;
  }
  HRESULT NoteChangeTime(DWORD, FILETIME*) override { return E_NOTIMPL; }
  HRESULT GetTimeOfLastChange(IMoniker*, FILETIME*) override { return E_NOTIMPL; }
  HRESULT EnumRunning(IEnumMoniker**) override { return E_NOTIMPL; }

  // Counts registrations, so a moniker registered twice counts twice.
  std::size_t Count() {
    std::lock_guard g(lock_);
    return entries_.size();
  }

 private:
  struct Entry {
    DWORD cookie;
    IUnknown* object;
    IMoniker* name;
  };
  // Asks each stored moniker to compare itself with the argument, in registration order. Every
  // caller holds lock_ while this runs.
  std::vector<Entry>::iterator Find(IMoniker* name) {
    return std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.name->IsEqual(name) == S_OK; });
  }

  std::mutex lock_;
  std::vector<Entry> entries_;
  DWORD next_ = 1;  // 0 is never a cookie: callers keep 0 for "not registered"
};

RunningObjectTable& TheTable() {
  static auto* table = new RunningObjectTable;  // registrations may outlive static destruction
  return *table;
}

}  // namespace

std::size_t RunningObjectCount() { return TheTable().Count(); }

}  // namespace zvplatform

HRESULT GetRunningObjectTable(DWORD reserved, IRunningObjectTable** pprot) {
  if (!pprot) return E_INVALIDARG;
  *pprot = nullptr;
  // *pprot is already null here, so a rejected call leaves no stale pointer behind.
  if (reserved != 0) return E_INVALIDARG;
  *pprot = &zvplatform::TheTable();
  return S_OK;
}

HRESULT CreateClassMoniker(REFCLSID rclsid, IMoniker** ppmk) {
  if (!ppmk) return E_INVALIDARG;
  *ppmk = new zvplatform::ClassMoniker(rclsid);
  return S_OK;
}
