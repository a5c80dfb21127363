// The engine manager: binds one burning engine, finds the drives it writes with and owns one writer
// per drive; and the factory that creates the manager of an engine, built in or from a module.
#pragma once

#include <vector>

#include "foundation/ZVError.h"
#include "optical/ZVWriter.h"
#include "win/types.h"

namespace zvlib {

// The engine flag of CreateODDManager. Any value but the four built-in ones tries the outside
// modules of its bits 8, 2, 16 and 4, in that order.
enum ODDEngineFlags : LONG {
  ODD_ENGINE_PRIMOSDK = 2,
  ODD_ENGINE_RECDEV = 4,
  ODD_ENGINE_CL = 8,
  ODD_ENGINE_IM2 = 16,  // outside module only
  ODD_ENGINE_MOCK = 32,
};

// The factory every outside engine module exports.
inline constexpr const char* kODDFactoryExport = "_ZV_Factory_Creation_Function_CZVODDManager";

class CZVODDManager {
 public:
  enum Lifecycle : LONG {
    LIFECYCLE_NEW = 0,
    LIFECYCLE_BOUND = 1,
    LIFECYCLE_WRITERS = 2,
    LIFECYCLE_DESTROYED = 3,
    LIFECYCLE_RELEASED = 4,
  };

  CZVODDManager(const CZVODDManager&) = delete;
  CZVODDManager& operator=(const CZVODDManager&) = delete;
  // Writers still listed are not deleted here: Release or ClearWriters does that.
  virtual ~CZVODDManager();
  // Always S_OK; the lifecycle tells whether writers were found.
  virtual HRESULT RefreshWriters();
  // The engine's: finds the drives and hands each new writer to AddWriter.
  virtual HRESULT DetectWriters() = 0;
  virtual HRESULT CreateManager() = 0;
  virtual HRESULT UnloadManager() = 0;
  virtual HRESULT DestroyManager() = 0;

  HRESULT Create();
  HRESULT ClearWriters();
  HRESULT Release();
  unsigned GetWriterCount() const;
  CZVWriter* GetWriter(unsigned index);
  // 'B' to 'Z' only; the index of the writer found goes to outIndex.
  CZVWriter* GetWriterFromLetter(WCHAR letter, unsigned* outIndex);
  // The manager owns the writer from here on.
  HRESULT AddWriter(CZVWriter* writer);
  LONG SetEngineType(LONG flags);
  LONG GetEngineType() const { return m_nEngineType; }
  LONG GetLifecycle() const { return m_nLifecycle; }
  HMODULE GetModule();
  void SetModule(HMODULE module);

 protected:
  CZVODDManager() = default;

  std::vector<CZVWriter*> m_Writers;
  HMODULE m_hModule = nullptr;
  LONG m_nLifecycle = LIFECYCLE_NEW;
  CZVError m_Error;
  LONG m_nEngineType = 0;
};

// The engine flag of a configured engine value: 1 to 5 stand for 16, 2, 8, 4 and 32; -1 (stay with
// the engine in use) stays -1; any other value is 0.
LONG ODDEngineFlagsFromConfig(LONG configured);
// A created manager (writers detected) or NULL: no engine.
CZVODDManager* CreateODDManager(LONG engineFlags);
// The manager made by the factory of one outside module (loaded from the module folder), or NULL.
CZVODDManager* ODDLoadModule(const WCHAR* moduleName);
// Releases and frees the manager (and its module) and sets the pointer to NULL.
void ReleaseODDManager(CZVODDManager** manager);

}  // namespace zvlib
