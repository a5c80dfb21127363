// What an in-process COM server of ours is built from, in ATL's shapes: the module with its lock
// count, object map and registration (ServerModule), the registrar that applies registration
// scripts to the registry, objects with a plain reference count that lock the module while they
// live (ComObject, ComAggObject for an aggregated one), the class factory, and IDispatch answered
// from the registered type library (DispatchImpl).
//
// A class T names its interfaces through `IUnknown* InterfaceFor(REFIID)` (no reference added;
// IID_IUnknown gives its identity) and derives from ObjectRoot. Each server defines ThisModule().
#pragma once

#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "win/com.h"
#include "win/typeinfo.h"

namespace zvplatform::com {

// ---- registrar

struct Replacement {
  std::u16string name;   // %name% in the script
  std::u16string value;
};

// Applies a registration script (ATL's registrar syntax: root keys HKCR, HKCU, HKLM; keys with
// NoRemove, ForceRemove or Delete; "= s|e|d|b value" for a key's default value; "val name = …" for
// a named value) with %name% replaced and %% giving %. Registering creates and sets; unregistering
// removes named values and every key not marked NoRemove that has no sub-key left. A script that
// does not parse changes nothing and gives DISP_E_EXCEPTION; a refused registry call its error.
HRESULT RunRegistrarScript(std::u16string_view script, const std::vector<Replacement>& replacements, bool doRegister);

// ---- module

class ServerModule {
 public:
  struct ClassEntry {
    const CLSID* clsid;
    std::string_view script;       // registration script, UTF-8
    IClassFactory* (*factory)();   // the class's factory, kept by the module
  };

  // `appScript` registers the AppID (replacement APPID = `appId`); `lib` is the module's type
  // library, registered with the classes.
  ServerModule(const TypeLibInfo& lib, const GUID& appId, std::string_view appScript, std::vector<ClassEntry> classes);
  ServerModule(const ServerModule&) = delete;
  ServerModule& operator=(const ServerModule&) = delete;
  ~ServerModule();

  LONG Lock() { return ++m_nLockCnt; }
  LONG Unlock() { return --m_nLockCnt; }
  LONG GetLockCount() const { return m_nLockCnt; }

  // The entry points' work.
  HRESULT GetClassObject(REFCLSID clsid, REFIID riid, LPVOID* ppv);
  HRESULT CanUnloadNow() const { return m_nLockCnt == 0 ? S_OK : S_FALSE; }
  HRESULT RegisterServer();
  HRESULT UnregisterServer();

  // The module's file as GetModuleFileNameW gives it (%MODULE%).
  std::u16string ModulePath() const;

 private:
  HRESULT RunScript(std::string_view script, bool doRegister) const;

  const TypeLibInfo& m_Lib;
  GUID m_AppId;
  std::string_view m_AppScript;
  std::vector<ClassEntry> m_Classes;
  LONG m_nLockCnt = 0;  // apartment-threaded: a plain count
};

// The module object of the server that the code is linked into.
ServerModule& ThisModule();

// ---- objects

// The reference count of an object (apartment model: not atomic).
class ObjectRoot {
 protected:
  ULONG m_dwRef = 0;
};

template <class T>
class ComObject final : public T {
 public:
  ComObject() { ThisModule().Lock(); }
  ~ComObject() {
    this->m_dwRef = std::numeric_limits<ULONG>::max() / 2;  // a reference taken while dying never deletes again
    ThisModule().Unlock();
  }

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    IUnknown* p = this->InterfaceFor(riid);
    *ppv = p;
    if (!p) return E_NOINTERFACE;
    p->AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++this->m_dwRef; }
  ULONG Release() override {
    const ULONG n = --this->m_dwRef;
    if (n == 0) delete this;
    return n;
  }

  // A new object with no reference yet (ATL's CComObject<T>::CreateInstance).
  static HRESULT CreateInstance(ComObject** out) {
    if (!out) return E_POINTER;
    *out = new (std::nothrow) ComObject;
    return *out ? S_OK : E_OUTOFMEMORY;
  }
};

// T inside an aggregate: its interfaces' IUnknown is the outer object's.
template <class T>
class ComContainedObject final : public T {
 public:
  explicit ComContainedObject(IUnknown* outer) : m_pOuterUnknown(outer) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return m_pOuterUnknown->QueryInterface(riid, ppv); }
  ULONG AddRef() override { return m_pOuterUnknown->AddRef(); }
  ULONG Release() override { return m_pOuterUnknown->Release(); }

 private:
  IUnknown* m_pOuterUnknown;
};

// The inner, non-delegating IUnknown of an aggregated T.
template <class T>
class ComAggObject final : public IUnknown {
 public:
  explicit ComAggObject(IUnknown* outer) : m_contained(outer) { ThisModule().Lock(); }
  ~ComAggObject() {
    m_dwRef = std::numeric_limits<ULONG>::max() / 2;
    ThisModule().Unlock();
  }

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown)) {
      *ppv = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    IUnknown* p = m_contained.InterfaceFor(riid);
    *ppv = p;
    if (!p) return E_NOINTERFACE;
    p->AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++m_dwRef; }
  ULONG Release() override {
    const ULONG n = --m_dwRef;
    if (n == 0) delete this;
    return n;
  }

 private:
  ULONG m_dwRef = 0;
  ComContainedObject<T> m_contained;
};

// The class factory of T (ATL's CComClassFactory held as a cached object): the module keeps one
// reference, and every further one locks the module.
template <class T>
class ClassFactory final : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory)) return E_NOINTERFACE;
    *ppv = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override {
    const ULONG n = ++m_dwRef;
    if (n == 2) ThisModule().Lock();
    return n;
  }
  ULONG Release() override {
    const ULONG n = --m_dwRef;
    if (n == 1) ThisModule().Unlock();
    return n;  // the module's reference is never given back: the factory is a static object
  }

  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer && !IsEqualIID(riid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
    IUnknown* object = nullptr;
    if (outer) object = new (std::nothrow) ComAggObject<T>(outer);
    else object = static_cast<IUnknown*>(static_cast<typename T::PrimaryInterface*>(new (std::nothrow) ComObject<T>));
    if (!object) return E_OUTOFMEMORY;
    const HRESULT hr = object->QueryInterface(riid, ppv);
    if (FAILED(hr)) {
      object->AddRef();
      object->Release();  // never handed out: gone again
    }
    return hr;
  }
  HRESULT LockServer(BOOL lock) override {
    lock ? ThisModule().Lock() : ThisModule().Unlock();
    return S_OK;
  }

  static IClassFactory* Instance() {
    static ClassFactory factory;
    return &factory;
  }

 private:
  ClassFactory() = default;
  ULONG m_dwRef = 1;
};

// IDispatch of the dual interface I from the type library `Lib` at its version, loaded through the
// registry on each call (ATL's IDispatchImpl over CComTypeInfoHolder): without the registration,
// late-bound calls answer TYPE_E_LIBNOTREGISTERED.
template <class I, const GUID& Lib, WORD Major, WORD Minor>
class DispatchImpl : public I {
 public:
  using PrimaryInterface = I;

  HRESULT GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    return Load(lcid, out);
  }
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override {
    if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    ITypeInfo* info = nullptr;
    if (HRESULT hr = Load(lcid, &info); FAILED(hr)) return hr;
    const HRESULT hr = info->GetIDsOfNames(names, count, ids);
    info->Release();
    return hr;
  }
  HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excepInfo, UINT* argErr) override {
    if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    ITypeInfo* info = nullptr;
    if (HRESULT hr = Load(lcid, &info); FAILED(hr)) return hr;
    const HRESULT hr = info->Invoke(static_cast<I*>(this), id, flags, params, result, excepInfo, argErr);
    info->Release();
    return hr;
  }

 private:
  static HRESULT Load(LCID lcid, ITypeInfo** out) {
    ITypeLib* lib = nullptr;
    if (HRESULT hr = LoadRegTypeLib(Lib, Major, Minor, lcid, &lib); FAILED(hr)) return hr;
    const HRESULT hr = lib->GetTypeInfoOfGuid(*kIidOf<I>, out);
    lib->Release();
    return hr;
  }
};

}  // namespace zvplatform::com
