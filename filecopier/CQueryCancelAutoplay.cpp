/*
 * Keeps autoplay cancelled by placing one IQueryCancelAutoPlay object in the Running Object Table
 * and taking it out again. SuppressAutoplayAtInit and RestoreAutoplayAtExit check the
 * configuration flag, the system version and the shared AutoplayRecord, then call
 * RegisterAutoplayBlocker or RevokeAutoplayBlocker. The cookie kept in that record links a
 * registration to its later revocation.
 */
#include "filecopier/CQueryCancelAutoplay.h"

#include <new>

#include "win/com.h"
#include "win/errors.h"
#include "win/sync.h"
#include "win/system.h"

namespace zvfilecopier {

HRESULT CQueryCancelAutoplay::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IQueryCancelAutoPlay)) {
    // Both interfaces get the same pointer, and the reference is added before it is handed out,
    // because the caller will release it.
    AddRef();
    *ppv = static_cast<IQueryCancelAutoPlay*>(this);
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG CQueryCancelAutoplay::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }

ULONG CQueryCancelAutoplay::Release() {
  const LONG count = InterlockedDecrement(&m_cRef);
  // The count returned is the one after the decrement, so 0 means the object has been deleted.
  if (count == 0) delete this;
  return static_cast<ULONG>(count);
}

HRESULT CQueryCancelAutoplay::AllowAutoPlay(LPCWSTR, DWORD, LPCWSTR, DWORD) { return S_FALSE; }

AutoplayRegistration& AutoplayRecord() {
  static AutoplayRegistration record;
  return record;
}

bool IsWindows2000OrLater() {
  OSVERSIONINFOEXA ex{};
  ex.dwOSVersionInfoSize = sizeof ex;
  auto* info = reinterpret_cast<OSVERSIONINFOA*>(&ex);
  // A system that rejects the extended structure is asked again with the size of the plain one.
  if (!GetVersionExA(info)) {
    ex = {};
    ex.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
    if (!GetVersionExA(info)) return false;
  }
  if (info->dwPlatformId != VER_PLATFORM_WIN32_NT) return false;
  if (info->dwMajorVersion > 5) return true;
  if (info->dwMajorVersion < 5) return false;
  // Only the low word of the build counts: 5.0 build 2195 gives false, while 5.0 build 2196 or any
  // 5.1 gives true.
  return info->dwMinorVersion != 0 || (info->dwBuildNumber & 0xFFFF) > 2195;
}

HRESULT RegisterAutoplayBlocker() {
  (void)CoInitialize(nullptr);  // the thread may already be initialised
  IMoniker* moniker = nullptr;
  HRESULT hr = CreateClassMoniker(CLSID_QueryCancelAutoPlay, &moniker);
  if (FAILED(hr)) return hr;
  IRunningObjectTable* table = nullptr;
  hr = GetRunningObjectTable(0, &table);
  if (FAILED(hr)) {
    moniker->Release();
    return hr;
  }
  auto* blocker = new (std::nothrow) CQueryCancelAutoplay;
  if (!blocker) {
    table->Release();
    moniker->Release();
    return E_OUTOFMEMORY;
  }
  IUnknown* unknown = nullptr;
  hr = blocker->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown));
  if (SUCCEEDED(hr)) {
    hr = table->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, unknown, moniker, &AutoplayRecord().cookie);
    // Reference counts: new gives 1, the query 2, a successful registration 3, this release 2, and
    // the blocker's release below leaves only the table's 1. If Register fails, that release
    // brings the count to 0 and the blocker is deleted.
    unknown->Release();
  }
  // From here the table holds the only reference, until the revocation.
  blocker->Release();
  table->Release();
  moniker->Release();
  return hr;
}

HRESULT RevokeAutoplayBlocker() {
  IRunningObjectTable* table = nullptr;
  if (SUCCEEDED(GetRunningObjectTable(0, &table))) {
    table->Revoke(AutoplayRecord().cookie);
    table->Release();
  }
  return S_OK;
}

void SuppressAutoplayAtInit(bool disableAutoplay) {
  AutoplayRegistration& record = AutoplayRecord();
  // Any cookie still standing blocks a second registration, so only the first caller registers.
  if (!disableAutoplay || !IsWindows2000OrLater() || record.registered || record.cookie != 0) return;
  if (SUCCEEDED(RegisterAutoplayBlocker())) record.registered = true;
}

void RestoreAutoplayAtExit(bool disableAutoplay) {
  AutoplayRegistration& record = AutoplayRecord();
  if (!disableAutoplay || !IsWindows2000OrLater() || !record.registered || record.cookie == 0) return;
  if (SUCCEEDED(RevokeAutoplayBlocker())) {
    record.cookie = 0;
    record.registered = false;
  }
}

}  // namespace zvfilecopier
