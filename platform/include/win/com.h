// COM and OLE automation as the archiver calls them: BSTR allocation (with a live count for leak
// tests), CoInitialize/CoUninitialize and CoCreateInstance. This is the minimal first cut: no class is
// registered yet, so CoCreateInstance answers REGDB_E_CLASSNOTREG for every class.
#pragma once

#include "win/errors.h"
#include "win/types.h"

// BSTR: a length-prefixed (4 bytes, in bytes) UTF-16 string, NUL-terminated; the pointer addresses
// the first unit. A null BSTR stands for the empty string.
BSTR SysAllocString(const OLECHAR* psz);
BSTR SysAllocStringLen(const OLECHAR* pch, UINT cch);
void SysFreeString(BSTR bstr);
UINT SysStringLen(BSTR bstr);
UINT SysStringByteLen(BSTR bstr);

struct IUnknown {
  virtual HRESULT QueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};
using LPUNKNOWN = IUnknown*;

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_ALL = 0x17;
constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106u);

// S_OK for the thread's first initialisation, S_FALSE for each further one.
HRESULT CoInitialize(LPVOID pvReserved);
void CoUninitialize();
HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv);

namespace zvplatform {
// BSTRs allocated and not yet freed, for leak tests.
long LiveBstrCount();
}  // namespace zvplatform
