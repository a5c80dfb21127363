// ZVArchiverFactory: turns the client's edition kind into the edition's objects: its settings
// (Config), its recovery-partition manager (cached and owned here) and a new temporary-folder
// finder for each request (owned by the caller).
#pragma once

#include "filecopier/TmpFolderFinder.h"
#include "filecopier/typelib_enums.h"
#include "win/types.h"

namespace ZrvGenericArchiver {

class Config;
namespace rpmgr {
class RPMgr;
}  // namespace rpmgr

class ZVArchiverFactory {
 public:
  ZVArchiverFactory() = default;
  ZVArchiverFactory(const ZVArchiverFactory&) = delete;
  ZVArchiverFactory& operator=(const ZVArchiverFactory&) = delete;
  // Deletes the cached manager, then the cached configuration.
  virtual ~ZVArchiverFactory();

  // Creates nothing; objects already cached stay in use even for another kind (with a warning).
  void SetType(FactoriesEnum inKind);
  FactoriesEnum GetType() const { return static_cast<FactoriesEnum>(m_Kind); }

  // Cached; null for a kind without one (and after a failed creation, which a later call retries).
  // The factory keeps ownership.
  Config* GetConfig();
  rpmgr::RPMgr* GetRPMgr();
  // A new finder on every call, holding GetRPMgr(); the caller owns it. Null for other kinds.
  zvfilecopier::TmpFolderFinder* GetTmpFolderFinder();

 private:
  rpmgr::RPMgr* m_RPMgr = nullptr;  // owned
  Config* m_Config = nullptr;       // owned
  int32_t m_Kind = FACTORY_TYPE_UNSET;
  int32_t m_CachedKind = FACTORY_TYPE_UNSET;  // the kind whose objects are cached
};

}  // namespace ZrvGenericArchiver
