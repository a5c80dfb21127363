// CPrimoSDKWrapper: the binding of the burning library "primosdk.dll" (its 27 entry points), and
// the names of its return codes for messages.
#pragma once

#include "vendor/primosdk.h"
#include "win/errors.h"
#include "win/types.h"

namespace zvlib {

class CPrimoSDKWrapper {
 public:
  CPrimoSDKWrapper() = default;
  CPrimoSDKWrapper(const CPrimoSDKWrapper&) = delete;
  CPrimoSDKWrapper& operator=(const CPrimoSDKWrapper&) = delete;
  // Frees the library when one was loaded.
  ~CPrimoSDKWrapper();

  // Loads the library (once) and looks up every entry point; E_FAIL when the library cannot be
  // loaded or lacks one of them (it then stays loaded until the wrapper goes).
  HRESULT Bind();

  HMODULE m_hModule = nullptr;
  PFN_PrimoSDK_AddBootable m_AddBootable = nullptr;
  PFN_PrimoSDK_AddFile m_AddFile = nullptr;
  PFN_PrimoSDK_AddFolder m_AddFolder = nullptr;
  PFN_PrimoSDK_CloseImage m_CloseImage = nullptr;
  PFN_PrimoSDK_DiscInfo2 m_DiscInfo2 = nullptr;
  PFN_PrimoSDK_DiscInfoEx m_DiscInfoEx = nullptr;
  PFN_PrimoSDK_End m_End = nullptr;
  PFN_PrimoSDK_EraseMedium m_EraseMedium = nullptr;
  PFN_PrimoSDK_GetHandle m_GetHandle = nullptr;
  PFN_PrimoSDK_Init m_Init = nullptr;
  PFN_PrimoSDK_MoveMedium m_MoveMedium = nullptr;
  PFN_PrimoSDK_NewImage m_NewImage = nullptr;
  PFN_PrimoSDK_ReleaseHandle m_ReleaseHandle = nullptr;
  PFN_PrimoSDK_RunningStatus m_RunningStatus = nullptr;
  PFN_PrimoSDK_Trace m_Trace = nullptr;
  PFN_PrimoSDK_UnitAIN m_UnitAIN = nullptr;
  PFN_PrimoSDK_UnitInfo m_UnitInfo = nullptr;
  PFN_PrimoSDK_UnitInfo2 m_UnitInfo2 = nullptr;
  PFN_PrimoSDK_UnitLock m_UnitLock = nullptr;
  PFN_PrimoSDK_UnitReady m_UnitReady = nullptr;
  PFN_PrimoSDK_UnitStatus m_UnitStatus = nullptr;
  PFN_PrimoSDK_UnitVxBlock m_UnitVxBlock = nullptr;
  PFN_PrimoSDK_VerifyOtherCDImage m_VerifyOtherCDImage = nullptr;
  PFN_PrimoSDK_WriteImage m_WriteImage = nullptr;
  PFN_PrimoSDK_WriteOtherCDImage m_WriteOtherCDImage = nullptr;
  PFN_PrimoSDK_WriteOtherCDImageWcs m_WriteOtherCDImageWcs = nullptr;
  PFN_PrimoSDK_DiscInfo m_DiscInfo = nullptr;
};

// "PRIMOSDK_OK", "PRIMOSDK_USERABORT" ...; "Unknown error" for a code outside the table.
const WCHAR* PrimoSDKErrorName(DWORD code);

}  // namespace zvlib
