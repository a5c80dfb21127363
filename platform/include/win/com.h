// COM and OLE automation as the archiver calls them: BSTR allocation (with a live count for leak
// tests), GUID text, task memory, VARIANT, CoInitialize, class creation through the registry
// (HKCR\CLSID\{…}\InprocServer32 -> a module of the machine's module folder -> DllGetClassObject),
// unloading of unused servers, and the Running Object Table with class monikers.
//
// Interfaces are abstract structs without virtual destructors: their slots follow the declared
// order, and an object is destroyed by its own Release only.
#pragma once

#include <cstdint>

#include "win/errors.h"
#include "win/types.h"

// BSTR: a length-prefixed (4 bytes, in bytes) UTF-16 string, NUL-terminated; the pointer addresses
// the first unit. A null BSTR stands for the empty string.
BSTR SysAllocString(const OLECHAR* psz);
BSTR SysAllocStringLen(const OLECHAR* pch, UINT cch);
void SysFreeString(BSTR bstr);
UINT SysStringLen(BSTR bstr);
UINT SysStringByteLen(BSTR bstr);

// ---- GUIDs

using LPCLSID = CLSID*;
using LPIID = IID*;
inline constexpr GUID GUID_NULL{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr IID IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IClassFactory{0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IMoniker{0x0000000F, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IRunningObjectTable{0x00000010, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IPersist{0x0000010C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

inline BOOL IsEqualGUID(REFGUID a, REFGUID b) { return a == b ? TRUE : FALSE; }
inline BOOL IsEqualIID(REFIID a, REFIID b) { return IsEqualGUID(a, b); }
inline BOOL IsEqualCLSID(REFCLSID a, REFCLSID b) { return IsEqualGUID(a, b); }

constexpr HRESULT CO_E_CLASSSTRING = static_cast<HRESULT>(0x800401F3u);
constexpr HRESULT CO_E_DLLNOTFOUND = static_cast<HRESULT>(0x800401F8u);
constexpr HRESULT CO_E_ERRORINDLL = static_cast<HRESULT>(0x800401F9u);
constexpr HRESULT MK_S_MONIKERALREADYREGISTERED = static_cast<HRESULT>(0x000401E7u);

// What Windows answers, and these do:
// | call                         | input                                    | answer                       |
// |------------------------------|------------------------------------------|------------------------------|
// | StringFromGUID2              | room for 39 units or more                | 39, "{XXXXXXXX-XXXX-…}" upper |
// |                              | less room                                | 0                            |
// | IIDFromString                | "{…}" in either case                     | S_OK                         |
// |                              | NULL                                     | S_OK, GUID_NULL              |
// |                              | anything else (no braces, bad digit, …) | E_INVALIDARG                 |
// | CLSIDFromString              | "{…}"                                    | S_OK                         |
// |                              | NULL                                     | S_OK, GUID_NULL              |
// |                              | text without a leading '{'               | as CLSIDFromProgID           |
// |                              | malformed "{…"                           | CO_E_CLASSSTRING             |
// | CLSIDFromProgID              | HKCR\<ProgID>\CLSID default value        | S_OK                         |
// |                              | no such ProgID (or no CLSID under it)    | CO_E_CLASSSTRING             |
int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);
HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid);
HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid);

// ---- task memory

LPVOID CoTaskMemAlloc(SIZE_T cb);
void CoTaskMemFree(LPVOID pv);

// ---- interfaces

struct IUnknown {
  virtual HRESULT QueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};
using LPUNKNOWN = IUnknown*;

struct IClassFactory : IUnknown {
  virtual HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
  virtual HRESULT LockServer(BOOL fLock) = 0;

 protected:
  ~IClassFactory() = default;
};

struct IBindCtx;  // no bind contexts here: every call that takes one accepts NULL

struct IPersist : IUnknown {
  virtual HRESULT GetClassID(CLSID* pClassID) = 0;

 protected:
  ~IPersist() = default;
};

// The part of a moniker that the Running Object Table and its users need.
struct IMoniker : IPersist {
  // S_OK when `other` names the same object, S_FALSE when not.
  virtual HRESULT IsEqual(IMoniker* other) = 0;
  virtual HRESULT Hash(DWORD* pdwHash) = 0;
  // The display name in task memory (CoTaskMemFree); a class moniker's is "clsid:XXXXXXXX-…:".
  virtual HRESULT GetDisplayName(IBindCtx* pbc, IMoniker* pmkToLeft, LPOLESTR* ppszDisplayName) = 0;

 protected:
  ~IMoniker() = default;
};

struct IEnumMoniker;

constexpr DWORD ROTFLAGS_REGISTRATIONKEEPSALIVE = 0x1;
constexpr DWORD ROTFLAGS_ALLOWANYCLIENT = 0x2;

// The table of the process: Register keeps a reference to the object (and the moniker) until Revoke.
// A second registration under an equal moniker succeeds with MK_S_MONIKERALREADYREGISTERED;
// GetObject of a name not registered is MK_E_UNAVAILABLE; Revoke of an unknown cookie E_INVALIDARG.
struct IRunningObjectTable : IUnknown {
  virtual HRESULT Register(DWORD grfFlags, IUnknown* punkObject, IMoniker* pmkObjectName, DWORD* pdwRegister) = 0;
  virtual HRESULT Revoke(DWORD dwRegister) = 0;
  virtual HRESULT IsRunning(IMoniker* pmkObjectName) = 0;
  virtual HRESULT GetObject(IMoniker* pmkObjectName, IUnknown** ppunkObject) = 0;
  // Not served: E_NOTIMPL.
  virtual HRESULT NoteChangeTime(DWORD dwRegister, FILETIME* pfiletime) = 0;
  virtual HRESULT GetTimeOfLastChange(IMoniker* pmkObjectName, FILETIME* pfiletime) = 0;
  virtual HRESULT EnumRunning(IEnumMoniker** ppenumMoniker) = 0;

 protected:
  ~IRunningObjectTable() = default;
};

// reserved must be 0 (E_INVALIDARG otherwise).
HRESULT GetRunningObjectTable(DWORD reserved, IRunningObjectTable** pprot);
HRESULT CreateClassMoniker(REFCLSID rclsid, IMoniker** ppmk);

// ---- VARIANT, for the kinds the system passes

using VARTYPE = unsigned short;
constexpr VARTYPE VT_EMPTY = 0;
constexpr VARTYPE VT_NULL = 1;
constexpr VARTYPE VT_I2 = 2;
constexpr VARTYPE VT_I4 = 3;
constexpr VARTYPE VT_R4 = 4;
constexpr VARTYPE VT_R8 = 5;
constexpr VARTYPE VT_BSTR = 8;
constexpr VARTYPE VT_DISPATCH = 9;
constexpr VARTYPE VT_ERROR = 10;
constexpr VARTYPE VT_BOOL = 11;
constexpr VARTYPE VT_UNKNOWN = 13;
constexpr VARTYPE VT_I1 = 16;
constexpr VARTYPE VT_UI1 = 17;
constexpr VARTYPE VT_UI2 = 18;
constexpr VARTYPE VT_UI4 = 19;
constexpr VARTYPE VT_I8 = 20;
constexpr VARTYPE VT_UI8 = 21;
constexpr VARTYPE VT_INT = 22;
constexpr VARTYPE VT_UINT = 23;
constexpr VARTYPE VT_BYREF = 0x4000;
constexpr HRESULT DISP_E_BADVARTYPE = static_cast<HRESULT>(0x80020008u);

struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;
    ULONGLONG ullVal;
    LONG lVal;
    ULONG ulVal;
    INT intVal;
    UINT uintVal;
    SHORT iVal;
    USHORT uiVal;
    CHAR cVal;
    BYTE bVal;
    float fltVal;
    double dblVal;
    VARIANT_BOOL boolVal;
    HRESULT scode;
    BSTR bstrVal;
    IUnknown* punkVal;
    IUnknown* pdispVal;  // an IDispatch, released as the IUnknown it derives from
    PVOID byref;
  };
};
using VARIANTARG = VARIANT;

void VariantInit(VARIANT* pvarg);
// Frees what the variant owns (a BSTR, a reference to an interface; nothing for VT_BYREF) and
// makes it VT_EMPTY. DISP_E_BADVARTYPE for a kind not listed above (the variant is left alone).
HRESULT VariantClear(VARIANT* pvarg);
// Clears the destination, then copies: a BSTR is duplicated, an interface gains a reference.
HRESULT VariantCopy(VARIANT* pvargDest, const VARIANT* pvargSrc);

// ---- OLE automation: IDispatch answered from a type description
//
// There is no binary type library: a server describes its interfaces in code (win/typeinfo.h),
// and LoadRegTypeLib/LoadTypeLib hand out that description behind ITypeLib and ITypeInfo. The two
// interfaces carry the part that IDispatch, registration and a reader of the library's types
// (interfaces, enumerations, classes) need, in Windows' order.

using DISPID = LONG;
using MEMBERID = DISPID;
constexpr DISPID DISPID_UNKNOWN = -1;
constexpr WORD DISPATCH_METHOD = 0x1;
constexpr WORD DISPATCH_PROPERTYGET = 0x2;
constexpr WORD DISPATCH_PROPERTYPUT = 0x4;
constexpr WORD DISPATCH_PROPERTYPUTREF = 0x8;
constexpr VARTYPE VT_VARIANT = 12;
inline constexpr IID IID_NULL = GUID_NULL;
inline constexpr IID IID_IDispatch{0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// The standard automation marshaler that registration names for dual interfaces.
inline constexpr CLSID CLSID_PSOAInterface{0x00020424, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// Arguments in reverse order: rgvarg[cArgs - 1] is the first parameter.
struct DISPPARAMS {
  VARIANTARG* rgvarg;
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
};

struct EXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  PVOID pvReserved;
  PVOID pfnDeferredFillIn;
  HRESULT scode;
};

enum SYSKIND { SYS_WIN16 = 0, SYS_WIN32 = 1, SYS_MAC = 2, SYS_WIN64 = 3 };

struct TLIBATTR {
  GUID guid;
  LCID lcid;
  SYSKIND syskind;
  WORD wMajorVerNum;
  WORD wMinorVerNum;
  WORD wLibFlags;
};

enum TYPEKIND {
  TKIND_ENUM = 0,
  TKIND_RECORD = 1,
  TKIND_MODULE = 2,
  TKIND_INTERFACE = 3,
  TKIND_DISPATCH = 4,
  TKIND_COCLASS = 5,
  TKIND_ALIAS = 6,
  TKIND_UNION = 7,
  TKIND_MAX = 8
};

constexpr WORD TYPEFLAG_FCANCREATE = 0x2;
constexpr WORD TYPEFLAG_FDUAL = 0x40;
constexpr WORD TYPEFLAG_FNONEXTENSIBLE = 0x80;
constexpr WORD TYPEFLAG_FOLEAUTOMATION = 0x100;
constexpr WORD TYPEFLAG_FDISPATCHABLE = 0x1000;
constexpr INT IMPLTYPEFLAG_FDEFAULT = 0x1;

enum VARKIND { VAR_PERINSTANCE = 0, VAR_STATIC = 1, VAR_CONST = 2, VAR_DISPATCH = 3 };

// A type of the library as GetRefTypeInfo takes it.
using HREFTYPE = DWORD;

// The part of Windows' TYPEATTR that the described types fill. Freed with ReleaseTypeAttr.
struct TYPEATTR {
  GUID guid;  // GUID_NULL for an enumeration
  LCID lcid;
  TYPEKIND typekind;
  WORD cFuncs;      // methods of an interface
  WORD cVars;       // constants of an enumeration
  WORD cImplTypes;  // interfaces of a class
  WORD wTypeFlags;
  WORD wMajorVerNum;
  WORD wMinorVerNum;
};

// The part of Windows' VARDESC that describes a constant of an enumeration (VAR_CONST, its value
// a VT_I4). Freed with ReleaseVarDesc.
struct VARDESC {
  MEMBERID memid;
  VARIANT* lpvarValue;
  WORD wVarFlags;
  VARKIND varkind;
};

struct ITypeLib;

// The type description of one interface, enumeration or class.
struct ITypeInfo : IUnknown {
  virtual HRESULT GetTypeAttr(TYPEATTR** ppTypeAttr) = 0;
  // The index-th constant of an enumeration; TYPE_E_ELEMENTNOTFOUND past the last.
  virtual HRESULT GetVarDesc(UINT index, VARDESC** ppVarDesc) = 0;
  // The member's name, then its parameters' names, at most cMaxNames of them.
  virtual HRESULT GetNames(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames, UINT* pcNames) = 0;
  // The index-th interface of a class, for GetRefTypeInfo.
  virtual HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* pRefType) = 0;
  virtual HRESULT GetImplTypeFlags(UINT index, INT* pImplTypeFlags) = 0;
  // names[0] is a member, the others its parameters (their DISPIDs are their positions, from 0).
  // A name not found: DISPID_UNKNOWN in its place and DISP_E_UNKNOWNNAME. Names ignore case.
  virtual HRESULT GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames, MEMBERID* pMemId) = 0;
  // Calls the member on `pvInstance` (a pointer to the described interface). A member that answers
  // a failure gives DISP_E_EXCEPTION with that failure in pExcepInfo->scode.
  virtual HRESULT Invoke(PVOID pvInstance, MEMBERID memid, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
                         EXCEPINFO* pExcepInfo, UINT* puArgErr) = 0;
  // MEMBERID -1: the interface itself. Any out-pointer may be NULL.
  virtual HRESULT GetDocumentation(MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext,
                                   BSTR* pBstrHelpFile) = 0;
  virtual HRESULT GetRefTypeInfo(HREFTYPE hRefType, ITypeInfo** ppTInfo) = 0;
  // The library and this type's index in it; either out-pointer may be NULL.
  virtual HRESULT GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) = 0;
  virtual void ReleaseTypeAttr(TYPEATTR* pTypeAttr) = 0;
  virtual void ReleaseVarDesc(VARDESC* pVarDesc) = 0;

 protected:
  ~ITypeInfo() = default;
};

struct ITypeLib : IUnknown {
  virtual UINT GetTypeInfoCount() = 0;
  virtual HRESULT GetTypeInfo(UINT index, ITypeInfo** ppTInfo) = 0;
  virtual HRESULT GetTypeInfoType(UINT index, TYPEKIND* pTKind) = 0;
  virtual HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** ppTinfo) = 0;
  // Freed with ReleaseTLibAttr.
  virtual HRESULT GetLibAttr(TLIBATTR** ppTLibAttr) = 0;
  // index -1: the library itself.
  virtual HRESULT GetDocumentation(INT index, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext,
                                   BSTR* pBstrHelpFile) = 0;
  virtual void ReleaseTLibAttr(TLIBATTR* pTLibAttr) = 0;

 protected:
  ~ITypeLib() = default;
};

struct IDispatch : IUnknown {
  virtual HRESULT GetTypeInfoCount(UINT* pctinfo) = 0;
  virtual HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
  virtual HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) = 0;
  virtual HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                         VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) = 0;

 protected:
  ~IDispatch() = default;
};

// The type library of a module (a path as GetModuleFileNameW gives it, or a name of the module
// folder): the description that the module published when it was loaded. TYPE_E_CANTLOADLIBRARY
// when the module cannot be loaded or publishes none. The library holds the module loaded.
HRESULT LoadTypeLib(LPCOLESTR szFile, ITypeLib** pptlib);
// Through HKCR\TypeLib\{libid}\<major>.<minor>\<lcid>\win32: the same major version with the
// lowest minor version at least wVerMinor; the locale asked, then its primary language, then
// neutral (0), then any registered one. TYPE_E_LIBNOTREGISTERED when nothing fits.
HRESULT LoadRegTypeLib(REFGUID rguid, WORD wVerMajor, WORD wVerMinor, LCID lcid, ITypeLib** pptlib);
// Writes HKCR\TypeLib\{libid}\<ver> (help string, FLAGS, <lcid>\win32 = szFullPath, HELPDIR)
// and, for every dual or automation interface, HKCR\Interface\{iid} (name, ProxyStubClsid32,
// TypeLib with its Version). Only described libraries (LoadTypeLib's) are accepted.
HRESULT RegisterTypeLib(ITypeLib* ptlib, LPCOLESTR szFullPath, LPCOLESTR szHelpDir);
// Removes what RegisterTypeLib wrote for that version and locale, and the TypeLib key when no
// version is left. TYPE_E_LIBNOTREGISTERED when that version is not registered.
HRESULT UnRegisterTypeLib(REFGUID libID, WORD wVerMajor, WORD wVerMinor, LCID lcid, SYSKIND syskind);

// ---- initialisation and class creation

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_ALL = 0x17;
constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106u);

// S_OK for the thread's first initialisation, S_FALSE for each further one.
HRESULT CoInitialize(LPVOID pvReserved);
void CoUninitialize();

// In-process servers only. The class's InprocServer32 default value names the module (a bare name
// or a full path); it is loaded from the machine's module folder and nowhere else. Answers:
// CO_E_NOTINITIALIZED on a thread without CoInitialize; REGDB_E_CLASSNOTREG for a class without
// that key or a context without CLSCTX_INPROC_SERVER; HRESULT_FROM_WIN32(126) for a module that is
// not in the module folder; CO_E_ERRORINDLL for a module without DllGetClassObject; else what the
// module's class factory answers. The module stays loaded until CoFreeUnusedLibraries finds that
// its DllCanUnloadNow answers S_OK.
HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID pvReserved, REFIID riid, LPVOID* ppv);
HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv);
void CoFreeUnusedLibraries();

// The entry points of an in-process server, as GetProcAddress hands them out.
using LPFNGETCLASSOBJECT = HRESULT (*)(REFCLSID rclsid, REFIID riid, LPVOID* ppv);
using LPFNCANUNLOADNOW = HRESULT (*)();

namespace zvplatform {
// BSTRs allocated and not yet freed, for leak tests.
long LiveBstrCount();
// Registrations in the process's Running Object Table.
std::size_t RunningObjectCount();
}  // namespace zvplatform
