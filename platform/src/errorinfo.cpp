// Error objects: one per thread, set by a failing method and taken by its caller.
#include <atomic>
#include <new>
#include <string>

#include "win/errorinfo.h"

namespace {

// One heap object serves both the build side and the read side: CreateErrorInfo hands it out as
// ICreateErrorInfo, and the same object, queried for IErrorInfo, is what SetErrorInfo stores.
class ErrorObject final : public IErrorInfo, public ICreateErrorInfo {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // IUnknown gives the IErrorInfo pointer, so both interfaces report one identity; each
    // successful query adds a reference the caller must release.
    if (riid == IID_IUnknown || riid == IID_IErrorInfo) {
      *ppv = static_cast<IErrorInfo*>(this);
    } else if (riid == IID_ICreateErrorInfo) {
      *ppv = static_cast<ICreateErrorInfo*>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The count is atomic; the Release that brings it to zero deletes the object, so it must not
    // be touched after that.
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

  HRESULT GetGUID(GUID* out) override {
    if (!out) return E_INVALIDARG;
    *out = guid_;
    return S_OK;
  }
  HRESULT GetSource(BSTR* out) override { return Give(source_, out); }
  HRESULT GetDescription(BSTR* out) override { return Give(description_, out); }
  HRESULT GetHelpFile(BSTR* out) override { return Give(helpFile_, out); }
  HRESULT GetHelpContext(DWORD* out) override {
    if (!out) return E_INVALIDARG;
    *out = helpContext_;
    return S_OK;
  }

  HRESULT SetGUID(REFGUID guid) override {
    guid_ = guid;
    return S_OK;
  }
  HRESULT SetSource(LPOLESTR text) override { return Keep(text, source_); }
  HRESULT SetDescription(LPOLESTR text) override { return Keep(text, description_); }
  HRESULT SetHelpFile(LPOLESTR text) override { return Keep(text, helpFile_); }
  HRESULT SetHelpContext(DWORD context) override {
    helpContext_ = context;
    return S_OK;
  }

 private:
  // `set` tells a text never given, or given as null, from one given as empty: Give returns a null
  // BSTR for the first and a zero-length string for the second.
  struct Text {
    bool set = false;
    std::u16string text;
  };

  static HRESULT Give(const Text& text, BSTR* out) {
    if (!out) return E_INVALIDARG;
    if (!text.set) {
      *out = nullptr;
      return S_OK;
    }
    *out = SysAllocStringLen(text.text.data(), static_cast<UINT>(text.text.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  static HRESULT Keep(LPOLESTR in, Text& text) {
    text.set = in != nullptr;
    text.text = in ? std::u16string(in) : std::u16string();
    return S_OK;
  }

  // Starts at 1: that reference belongs to the caller of CreateErrorInfo, which gets no extra
  // AddRef.
  std::atomic<ULONG> refs_{1};
  GUID guid_ = GUID_NULL;
  Text source_, description_, helpFile_;
  DWORD helpContext_ = 0;
};

// The thread's object; released when the thread ends.
struct ThreadError {
  IErrorInfo* info = nullptr;
  ~ThreadError() {
    if (info) info->Release();
  }
};
// Each thread holds at most one object; the destructor drops its reference when the thread ends.
thread_local ThreadError t_error;

}  // namespace

HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo) {
  if (!pperrinfo) return E_INVALIDARG;
  ErrorObject* object = new (std::nothrow) ErrorObject;
  *pperrinfo = object;
  return object ? S_OK : E_OUTOFMEMORY;
}

HRESULT SetErrorInfo(DWORD dwReserved, IErrorInfo* perrinfo) {
  if (dwReserved != 0) return E_INVALIDARG;
  // The new object is referenced before the old one is released, so setting the object already
  // held does not free it midway; a null perrinfo just empties the slot.
  if (perrinfo) perrinfo->AddRef();
  IErrorInfo* before = t_error.info;
  t_error.info = perrinfo;
  if (before) before->Release();
  return S_OK;
}

HRESULT GetErrorInfo(DWORD dwReserved, IErrorInfo** pperrinfo) {
  if (!pperrinfo) return E_INVALIDARG;
  *pperrinfo = nullptr;
  if (dwReserved != 0) return E_INVALIDARG;
  *pperrinfo = t_error.info;
  // The thread's reference moves to the caller, who must release it; a second call finds the slot
  // empty and returns S_FALSE.
  t_error.info = nullptr;
  return *pperrinfo ? S_OK : S_FALSE;
}
