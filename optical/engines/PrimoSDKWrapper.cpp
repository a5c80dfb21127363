// The binding of "primosdk.dll" and the names of its return codes.
#include "optical/engines/PrimoSDKWrapper.h"

#include "optical/engines/EngineLibrary.h"

namespace zvlib {

// Copying is deleted, so each loaded handle has one owner and is freed once. Every bound entry
// point becomes unusable once this runs, so no call through them may outlive the wrapper.
CPrimoSDKWrapper::~CPrimoSDKWrapper() {
  if (m_hModule) FreeLibrary(m_hModule);
}

HRESULT CPrimoSDKWrapper::Bind() {
  // The library is loaded only on the first call. A later call, even after a failed lookup, reuses
  // the same handle instead of loading the library again.
  if (!m_hModule) m_hModule = LoadEngineLibrary(u"primosdk.dll");
  if (!m_hModule) return E_FAIL;
  HMODULE m = m_hModule;
  // The && chain stops at the first name the library lacks, so no lookups after it are attempted.
  // Entries bound before that name keep their addresses, and the result is E_FAIL.
  const bool bound =
      BindEntry(m, "PrimoSDK_AddBootable", m_AddBootable) && BindEntry(m, "PrimoSDK_AddFile", m_AddFile) &&
      BindEntry(m, "PrimoSDK_AddFolder", m_AddFolder) && BindEntry(m, "PrimoSDK_CloseImage", m_CloseImage) &&
      BindEntry(m, "PrimoSDK_DiscInfo2", m_DiscInfo2) && BindEntry(m, "PrimoSDK_DiscInfoEx", m_DiscInfoEx) &&
      BindEntry(m, "PrimoSDK_End", m_End) && BindEntry(m, "PrimoSDK_EraseMedium", m_EraseMedium) &&
      BindEntry(m, "PrimoSDK_GetHandle", m_GetHandle) && BindEntry(m, "PrimoSDK_Init", m_Init) &&
      BindEntry(m, "PrimoSDK_MoveMedium", m_MoveMedium) && BindEntry(m, "PrimoSDK_NewImage", m_NewImage) &&
      BindEntry(m, "PrimoSDK_ReleaseHandle", m_ReleaseHandle) &&
      BindEntry(m, "PrimoSDK_RunningStatus", m_RunningStatus) && BindEntry(m, "PrimoSDK_Trace", m_Trace) &&
      BindEntry(m, "PrimoSDK_UnitAIN", m_UnitAIN) && BindEntry(m, "PrimoSDK_UnitInfo", m_UnitInfo) &&
      BindEntry(m, "PrimoSDK_UnitInfo2", m_UnitInfo2) && BindEntry(m, "PrimoSDK_UnitLock", m_UnitLock) &&
      BindEntry(m, "PrimoSDK_UnitReady", m_UnitReady) && BindEntry(m, "PrimoSDK_UnitStatus", m_UnitStatus) &&
      BindEntry(m, "PrimoSDK_UnitVxBlock", m_UnitVxBlock) &&
      BindEntry(m, "PrimoSDK_VerifyOtherCDImage", m_VerifyOtherCDImage) &&
      BindEntry(m, "PrimoSDK_WriteImage", m_WriteImage) &&
      BindEntry(m, "PrimoSDK_WriteOtherCDImage", m_WriteOtherCDImage) &&
      BindEntry(m, "PrimoSDK_WriteOtherCDImageWcs", m_WriteOtherCDImageWcs) &&
      BindEntry(m, "PrimoSDK_DiscInfo", m_DiscInfo);
  return bound ? S_OK : E_FAIL;
}

// Linear search of a small table whose codes have gaps. For example, code 24 gives
// "PRIMOSDK_USERABORT", while codes 5, 15, 19 to 23 and 28 have no row and give the fallback text.
const WCHAR* PrimoSDKErrorName(DWORD code) {
  struct Row {
    DWORD code;
    const WCHAR* name;
  };
  // Static constexpr storage means the table is built once, and the returned pointers to its
  // literals stay valid for the whole program.
  static constexpr Row kNames[] = {
      {0, u"PRIMOSDK_OK"},
      {1, u"PRIMOSDK_CMDSEQUENCE"},
      {2, u"PRIMOSDK_NOASPI/PRIMOSDK_NO_DRIVER"},
      {3, u"PRIMOSDK_INTERR"},
      {4, u"PRIMOSDK_BADPARAM"},
      {6, u"PRIMOSDK_ALREADYEXIST"},
      {7, u"PRIMOSDK_NOTREADABLE"},
      {8, u"PRIMOSDK_NOSPACE"},
      {9, u"PRIMOSDK_INVALIDMEDIUM"},
      {10, u"PRIMOSDK_RUNNING"},
      {11, u"PRIMOSDK_BUR"},
      {12, u"PRIMOSDK_SCSIERROR"},
      {13, u"PRIMOSDK_UNITERROR"},
      {14, u"PRIMOSDK_NOTREADY"},
      {16, u"PRIMOSDK_INVALIDSOURCE"},
      {17, u"PRIMOSDK_INCOMPATIBLE"},
      {18, u"PRIMOSDK_FILEERROR"},
      {24, u"PRIMOSDK_USERABORT"},
      {25, u"PRIMOSDK_BADHANDLE"},
      {26, u"PRIMOSDK_BADUNIT"},
      {27, u"PRIMOSDK_ERRORLOADING"},
      {29, u"PRIMOSDK_NOAINCONTROL"},
      {30, u"PRIMOSDK_READERROR"},
      {31, u"PRIMOSDK_WRITEERROR"},
      {32, u"PRIMOSDK_TMPOVERFLOW"},
      {33, u"PRIMOSDK_DVDSTRUCTERROR"},
      {34, u"PRIMOSDK_FILETOOLARGE"},
      {35, u"PRIMOSDK_CACHEFULL"},
      {36, u"PRIMOSDK_FEATURE_NOT_SUPPORTED"},
      {37, u"PRIMOSDK_FEATURE_DISABLED"},
      {38, u"PRIMOSDK_CALLBACK_ERROR"},
      {39, u"PRIMOSDK_PROTECTEDWMA"},
  };
  // Codes in the table are unique, so the first match is the only match and row order does not
  // change the result.
  for (const Row& row : kNames)
    if (row.code == code) return row.name;
  // Any code above 39, and each gap below it, lands here.
  return u"Unknown error";
}

}  // namespace zvlib
