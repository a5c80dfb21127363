// An outside engine module: its factory makes a manager of its own with no drives.
#include "optical/ZVODDManager.h"
#include "win/modules.h"

namespace {

class ModuleManager : public zvlib::CZVODDManager {
 public:
  HRESULT DetectWriters() override { return S_OK; }
  HRESULT CreateManager() override { return S_OK; }
  HRESULT UnloadManager() override { return S_OK; }
  HRESULT DestroyManager() override { return S_OK; }
};

}  // namespace

ZV_MODULE_EXPORT zvlib::CZVODDManager* _ZV_Factory_Creation_Function_CZVODDManager() { return new ModuleManager; }
