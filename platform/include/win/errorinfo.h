// Error objects: what a failed COM call says beyond its HRESULT. A method that fails leaves one
// on its thread (SetErrorInfo); its caller, when the object says through ISupportErrorInfo that
// the interface leaves them, takes it (GetErrorInfo).
#pragma once

#include "win/com.h"

inline constexpr IID IID_IErrorInfo{0x1CF2B120, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
inline constexpr IID IID_ICreateErrorInfo{0x22F03340, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
inline constexpr IID IID_ISupportErrorInfo{0xDF0B3D60, 0x548F, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};

// The texts are new BSTRs the caller frees; a text never set is a null BSTR.
struct IErrorInfo : IUnknown {
  virtual HRESULT GetGUID(GUID* pGUID) = 0;
  virtual HRESULT GetSource(BSTR* pBstrSource) = 0;
  virtual HRESULT GetDescription(BSTR* pBstrDescription) = 0;
  virtual HRESULT GetHelpFile(BSTR* pBstrHelpFile) = 0;
  virtual HRESULT GetHelpContext(DWORD* pdwHelpContext) = 0;

 protected:
  ~IErrorInfo() = default;
};

// The texts are copied.
struct ICreateErrorInfo : IUnknown {
  virtual HRESULT SetGUID(REFGUID rguid) = 0;
  virtual HRESULT SetSource(LPOLESTR szSource) = 0;
  virtual HRESULT SetDescription(LPOLESTR szDescription) = 0;
  virtual HRESULT SetHelpFile(LPOLESTR szHelpFile) = 0;
  virtual HRESULT SetHelpContext(DWORD dwHelpContext) = 0;

 protected:
  ~ICreateErrorInfo() = default;
};

// S_OK when the object's methods of interface `riid` leave an error object on failure, S_FALSE when not.
struct ISupportErrorInfo : IUnknown {
  virtual HRESULT InterfaceSupportsErrorInfo(REFIID riid) = 0;

 protected:
  ~ISupportErrorInfo() = default;
};

// A new error object (both interfaces on one object), one reference held by the caller.
HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo);
// The thread's error object: SetErrorInfo replaces it (null clears it; the object gets a reference);
// GetErrorInfo hands it over and clears it, S_FALSE and null when there is none. dwReserved must be 0
// (E_INVALIDARG otherwise).
HRESULT SetErrorInfo(DWORD dwReserved, IErrorInfo* perrinfo);
HRESULT GetErrorInfo(DWORD dwReserved, IErrorInfo** pperrinfo);
