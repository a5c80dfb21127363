// The class factory of an in-process server of ours: one static object per class, whose
// CreateInstance makes a new `Object` and hands out the interface asked for, and whose LockServer
// counts in the module's lock count (which its DllCanUnloadNow reads).
#pragma once

#include <atomic>
#include <new>

#include "win/com.h"

namespace zvplatform {

// `Object` is default-constructible, starts with one reference and answers QueryInterface.
template <class Object>
class StaticClassFactory final : public IClassFactory {
 public:
  explicit StaticClassFactory(std::atomic<long>& locks) : locks_(locks) {}

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
      *ppv = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }  // static: never deleted
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* object = new (std::nothrow) Object;
    if (!object) return E_OUTOFMEMORY;
    const HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
  }
  HRESULT LockServer(BOOL lock) override {
    lock ? ++locks_ : --locks_;
    return S_OK;
  }

 private:
  std::atomic<long>& locks_;
};

}  // namespace zvplatform
