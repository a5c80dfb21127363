// The PrimoSDK engine's manager: binds "primosdk.dll", opens the library's handle and gives every
// writing unit it finds a CZVSonicWriter.
#pragma once

#include "optical/ZVODDManager.h"
#include "optical/engines/PrimoSDKWrapper.h"

namespace zvlib {

class CZVSonicManager : public CZVODDManager {
 public:
  CZVSonicManager() = default;
  // The wrapper frees the library after the writers are gone.
  ~CZVSonicManager() override = default;

  // Asks every host adapter 0-255 and target id 0-63; always S_OK.
  HRESULT DetectWriters() override;
  HRESULT CreateManager() override;
  HRESULT UnloadManager() override { return S_OK; }
  HRESULT DestroyManager() override;

  // When set before CreateManager, the library traces its work.
  void SetTrace(bool on) { m_bTrace = on ? 1 : 0; }

 protected:
  DWORD m_hPrimo = 0;
  BOOL m_bUnitsAnswered = FALSE;
  BYTE m_bTrace = 0;
  CPrimoSDKWrapper m_Wrapper;
};

}  // namespace zvlib
