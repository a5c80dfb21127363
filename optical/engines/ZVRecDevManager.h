// The RecDev engine's manager: binds "RecDev.dll", runs the library's device search and gives
// every drive that writes CDs, and has a drive letter, a CZVRecDevWriter.
#pragma once

#include "optical/ZVODDManager.h"
#include "optical/engines/RecDevWrapper.h"

namespace zvlib {

class CZVRecDevManager : public CZVODDManager {
 public:
  CZVRecDevManager() = default;
  // The wrapper frees the library after the writers are gone.
  ~CZVRecDevManager() override = default;

  // S_OK when the search ran, else S_FALSE.
  HRESULT DetectWriters() override;
  HRESULT CreateManager() override { return m_Wrapper.Bind(); }
  HRESULT UnloadManager() override { return S_OK; }
  HRESULT DestroyManager() override { return S_OK; }

 protected:
  // The library's device callback: the manager is the context.
  static void DeviceCallback(DWORD notice, void* context, const RECDEV_DEVICE_ADDRESS* address);

  CRecDevWrapper m_Wrapper;
};

}  // namespace zvlib
