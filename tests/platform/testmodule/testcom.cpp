// An in-process COM server as our modules build them: one class, its factory, and the two entry
// points that the COM runtime asks for. Objects and server locks keep the module loaded.
#include <atomic>

#include "testcom.h"
#include "win/classfactory.h"
#include "win/modules.h"

namespace {

std::atomic<long> g_objects{0};
std::atomic<long> g_locks{0};

class Counter final : public IZvTestCounter {
 public:
  Counter() { ++g_objects; }
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IZvTestCounter)) {
      *ppv = static_cast<IZvTestCounter*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT Add(LONG step, LONG* count) override {
    if (!count) return E_POINTER;
    *count = count_ += step;
    return S_OK;
  }

 private:
  ~Counter() { --g_objects; }
  std::atomic<ULONG> refs_{1};
  LONG count_ = 0;
};

zvplatform::StaticClassFactory<Counter> g_factory(g_locks);

}  // namespace

ZV_MODULE_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!IsEqualCLSID(clsid, CLSID_ZvTestCounter)) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(riid, ppv);
}

ZV_MODULE_EXPORT HRESULT DllCanUnloadNow() { return g_objects == 0 && g_locks == 0 ? S_OK : S_FALSE; }
