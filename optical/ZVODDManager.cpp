// The engine manager's lifecycle and writer list, and the engine factory with its outside modules.
#include "optical/ZVODDManager.h"

#include <exception>

#include "foundation/ZVLog.h"
#include "optical/engines/ZVMockEngine.h"
#include "optical/engines/ZVSonicManager.h"
#include "win/errors.h"
#include "win/modules.h"

namespace zvlib {
namespace {

CZVLog& Log() { return *CZVLog::GetInstance(); }

using ODDFactory = CZVODDManager* (*)();

// The built-in engines by flag. An engine without a manager in this build fails as a manager whose
// Create failed.
struct BuiltInEngine {
  LONG flag;
  CZVODDManager* (*create)();
};
// Entries are compared with ==, unlike the outside modules, which test single bits. A value equal
// to one of these flags never reaches the module list.
constexpr BuiltInEngine kBuiltInEngines[] = {
    {ODD_ENGINE_PRIMOSDK, [] { return static_cast<CZVODDManager*>(new CZVSonicManager); }},
    {ODD_ENGINE_RECDEV, nullptr},
    {ODD_ENGINE_CL, nullptr},
    {ODD_ENGINE_MOCK, [] { return static_cast<CZVODDManager*>(new CZVMockManager); }},
};

// The outside modules in the order they are tried.
struct OutsideModule {
  LONG flag;
  const WCHAR* name;
};
// When several bits are set, the first module in this order that loads wins; with CL and IM2 set,
// ZVODDCL.DLL is tried before ZVODDIM2.DLL.
constexpr OutsideModule kOutsideModules[] = {
    {ODD_ENGINE_CL, u"ZVODDCL.DLL"},
    {ODD_ENGINE_PRIMOSDK, u"ZVODDSC.DLL"},
    {ODD_ENGINE_IM2, u"ZVODDIM2.DLL"},
    {ODD_ENGINE_RECDEV, u"ZVODDRD.DLL"},
};

// Frees a manager and its module: the module's own code deletes its object before it is unloaded.
void FreeManager(CZVODDManager* manager) {
  // The handle is read before delete, because the destructor ends the object.
  HMODULE module = manager->GetModule();
  // Clearing the handle keeps the destructor from logging that the module was not released.
  if (module) manager->SetModule(nullptr);
  delete manager;
  // The module is unloaded only after its own code has run the deletion.
  if (module) FreeLibrary(module);
}

}  // namespace

// ---- the manager

CZVODDManager::~CZVODDManager() {
  // The destructor only logs; it frees neither writers nor the module.
  if (m_nLifecycle != LIFECYCLE_NEW && m_nLifecycle != LIFECYCLE_RELEASED)
    Log().Error(u"Bad state for CZVODDManager destructor");
  if (m_hModule) Log().Error(u"this module should be released already");
}

HRESULT CZVODDManager::Create() {
  if (m_nLifecycle != LIFECYCLE_NEW && m_nLifecycle != LIFECYCLE_RELEASED) {
    Log().Error(u"Bad state for Create()");
    return E_FAIL;
  }
  // The lifecycle goes NEW, then BOUND, then WRITERS. A CreateManager failure leaves the state
  // unchanged, and a DetectWriters failure leaves BOUND and returns that error.
  HRESULT hr = CreateManager();
  if (FAILED(hr)) return hr;
  m_nLifecycle = LIFECYCLE_BOUND;
  hr = DetectWriters();
  if (SUCCEEDED(hr)) m_nLifecycle = LIFECYCLE_WRITERS;
  return hr;
}

HRESULT CZVODDManager::RefreshWriters() {
  // ClearWriters moves WRITERS to BOUND; from any other state it logs and fails, and the check
  // below sees that state. S_OK is returned in every case.
  ClearWriters();
  if (m_nLifecycle != LIFECYCLE_BOUND) {
    Log().Error(u"Bad state for Create()");
    return S_OK;
  }
  if (SUCCEEDED(DetectWriters())) m_nLifecycle = LIFECYCLE_WRITERS;
  return S_OK;
}

HRESULT CZVODDManager::ClearWriters() {
  Log().Info(u"ClearWriters()");
  if (m_nLifecycle != LIFECYCLE_WRITERS) {
    Log().Error(u"Bad state for ClearWriters()");
    return E_FAIL;
  }
  // The manager owns the writers given to AddWriter. An exception from one deletion is caught so
  // the remaining writers are still deleted.
  for (CZVWriter* writer : m_Writers) {
    if (!writer) continue;
    try {
      delete writer;
    } catch (...) {
      Log().Error(u"Unexpected exception");
    }
  }
  m_Writers.clear();
  m_nLifecycle = LIFECYCLE_BOUND;
  return S_OK;
}

HRESULT CZVODDManager::Release() {
  if (m_nLifecycle == LIFECYCLE_DESTROYED || m_nLifecycle == LIFECYCLE_RELEASED) {
    Log().Error(u"Bad state for Release()");
    return E_FAIL;
  }
  // The result of ClearWriters is ignored; from BOUND it only logs. A DestroyManager failure
  // returns without reaching UnloadManager.
  ClearWriters();
  HRESULT hr = DestroyManager();
  if (FAILED(hr)) return hr;
  m_nLifecycle = LIFECYCLE_DESTROYED;
  hr = UnloadManager();
  if (SUCCEEDED(hr)) m_nLifecycle = LIFECYCLE_RELEASED;
  return hr;
}

unsigned CZVODDManager::GetWriterCount() const { return static_cast<unsigned>(m_Writers.size()); }

CZVWriter* CZVODDManager::GetWriter(unsigned index) {
  if (index >= m_Writers.size()) {
    Log().Warning(u"Writer index out of range");
    return nullptr;
  }
  return m_Writers[index];
}

CZVWriter* CZVODDManager::GetWriterFromLetter(WCHAR letter, unsigned* outIndex) {
  // Only 'B' through 'Z' are searched, so 'A' and lowercase letters give null. The first match in
  // list order wins, and outIndex is untouched when nothing matches.
  if (m_Writers.empty() || letter < u'B' || letter > u'Z') return nullptr;
  for (unsigned i = 0; i < m_Writers.size(); ++i) {
    CZVWriter* writer = m_Writers[i];
    if (!writer) {
      Log().Error(u"NULL Writer");
      continue;
    }
    if (writer->GetDriveLetter() == letter) {
      if (outIndex) *outIndex = i;
      return writer;
    }
  }
  return nullptr;
}

HRESULT CZVODDManager::AddWriter(CZVWriter* writer) {
  // Duplicates are accepted, and the writer is deleted later by ClearWriters.
  if (!writer) return E_INVALIDARG;
  m_Writers.push_back(writer);
  return S_OK;
}

LONG CZVODDManager::SetEngineType(LONG flags) {
  m_nEngineType = flags;
  return flags;
}

HMODULE CZVODDManager::GetModule() {
  // The null is still returned. FreeManager calls this, so freeing a built-in manager also logs
  // the warning.
  if (!m_hModule) Log().Warning(u"The module is NULL!.");
  return m_hModule;
}

void CZVODDManager::SetModule(HMODULE module) { m_hModule = module; }

// ---- the factory

CZVODDManager* ODDLoadModule(const WCHAR* moduleName) {
  Log().Info(u"ODDLoadModule : %s", moduleName);
  HMODULE module = LoadLibraryW(moduleName);
  if (!module) {
    Log().Error(u"Failed to load module : %s", moduleName);
    return nullptr;
  }
  Log().Info(u"Module Successfully loaded");
  Log().Info(u"trying to load function %hs", kODDFactoryExport);
  auto factory = reinterpret_cast<ODDFactory>(GetProcAddress(module, kODDFactoryExport));
  if (!factory) {
    // The error code is read right after GetProcAddress, before FreeLibrary can change it.
    const DWORD code = GetLastError();
    Log().Error(u"Failed to create function: %hs - 0x%x", kODDFactoryExport, code);
    FreeLibrary(module);
    return nullptr;
  }
  Log().Info(u"Function loaded successfully : %hs", kODDFactoryExport);
  CZVODDManager* manager = factory();
  if (!manager) {
    Log().Error(u"Failed to create ODD Manager");
    FreeLibrary(module);
    return nullptr;
  }
  // The handle is stored so that FreeManager unloads the module after deleting the object.
  manager->SetModule(module);
  return manager;
}

LONG ODDEngineFlagsFromConfig(LONG configured) {
  constexpr LONG kFlags[] = {ODD_ENGINE_IM2, ODD_ENGINE_PRIMOSDK, ODD_ENGINE_CL, ODD_ENGINE_RECDEV, ODD_ENGINE_MOCK};
  constexpr LONG kStay = -1;
  if (configured == kStay) return kStay;
  // Configured values 1 to 5 pick from the array, so 2 gives ODD_ENGINE_PRIMOSDK and 5 gives
  // ODD_ENGINE_MOCK; -1 passes through, and anything else gives 0.
  if (configured >= 1 && configured <= 5) return kFlags[configured - 1];
  return 0;
}

CZVODDManager* CreateODDManager(LONG engineFlags) {
  CZVODDManager* manager = nullptr;
  bool builtIn = false;
  for (const BuiltInEngine& engine : kBuiltInEngines) {
    if (engine.flag != engineFlags) continue;
    builtIn = true;
    if (!engine.create) {
      Log().Error(u"FAILED(pODDManager->Create()) : 0x%x", static_cast<DWORD>(E_FAIL));
      return nullptr;
    }
    manager = engine.create();
    if (!manager) return nullptr;
    // The built-in manager records the full value that matched.
    manager->SetEngineType(engineFlags);
  }
  if (!builtIn) {
    for (const OutsideModule& outside : kOutsideModules) {
      // Each set bit with a module is tried in table order.
      if (!(engineFlags & outside.flag)) continue;
      manager = ODDLoadModule(outside.name);
      if (manager) {
        // The engine type becomes the single flag of the module that loaded, not the whole
        // requested set.
        manager->SetEngineType(outside.flag);
        break;
      }
    }
    // Zero flags, or no module that loads, gives null.
    if (!manager) return nullptr;
  }
  const HRESULT hr = manager->Create();
  if (FAILED(hr)) {
    Log().Error(u"FAILED(pODDManager->Create()) : 0x%x", static_cast<DWORD>(hr));
    // Whatever Create bound is let go before the object goes.
    if (manager->GetLifecycle() != CZVODDManager::LIFECYCLE_NEW) manager->Release();
    FreeManager(manager);
    return nullptr;
  }
  return manager;
}

void ReleaseODDManager(CZVODDManager** manager) {
  Log().Entering(u"ReleaseODDManager(%p)", static_cast<const void*>(manager ? *manager : nullptr));
  if (manager && *manager) {
    (*manager)->Release();
    // The result of Release is ignored; the object and its module are freed anyway, and the
    // caller's pointer is set to null.
    FreeManager(*manager);
    *manager = nullptr;
  }
  Log().Exiting();
}

}  // namespace zvlib
