// The edition factory: one settings object and one recovery-partition manager per factory, made at
// the first request for the kind set then, and a new temporary-folder finder for every request.
#include "archiver/editions/ZVArchiverFactory.h"

#include <exception>
#include <new>

#include "archiver/editions/Config.h"
#include "archiver/editions/ORLConfig.h"
#include "archiver/editions/ORLRPMgr.h"
#include "archiver/editions/TmpFolderFinders.h"
#include "archiver/editions/VeskConfig.h"
#include "archiver/editions/VeskRPMgr.h"
#include "archiver/engtexts.h"
#include "archiver/rpmgr.h"
#include "foundation/ZVLog.h"

namespace ZrvGenericArchiver {

namespace {

zvlib::CZVLog& Log() { return *zvlib::CZVLog::GetInstance(); }

// Runs `make`; any exception gives null, so nothing is cached and a later call tries again.
template <class Make>
auto Create(Make make) noexcept -> decltype(make()) {
  try {
    return make();
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

ZVArchiverFactory::~ZVArchiverFactory() {
  delete m_RPMgr;
  m_RPMgr = nullptr;
  delete m_Config;
  m_Config = nullptr;
}

void ZVArchiverFactory::SetType(FactoriesEnum inKind) {
  // The edition objects live as long as the factory: a second kind gets the first kind's objects.
  if ((m_Config || m_RPMgr) && inKind != m_CachedKind)
    Log().Warning(engtexts::kEditionKept, static_cast<int>(inKind), static_cast<int>(m_CachedKind));
  m_Kind = inKind;
}

Config* ZVArchiverFactory::GetConfig() {
  if (m_Config) return m_Config;
  switch (m_Kind) {
    case VESK_FACTORY: m_Config = Create([]() -> Config* { return new VeskConfig(); }); break;
    case ORL_FACTORY: m_Config = Create([]() -> Config* { return new ORLConfig(); }); break;
    default: return nullptr;
  }
  if (m_Config && !m_RPMgr) m_CachedKind = m_Kind;
  return m_Config;
}

rpmgr::RPMgr* ZVArchiverFactory::GetRPMgr() {
  if (m_RPMgr) return m_RPMgr;
  switch (m_Kind) {
    case VESK_FACTORY: m_RPMgr = Create([]() -> rpmgr::RPMgr* { return new rpmgr::VeskRPMgr(); }); break;
    case ORL_FACTORY: m_RPMgr = Create([]() -> rpmgr::RPMgr* { return new ORLRPMgr(); }); break;
    case XPD_FACTORY: m_RPMgr = Create([]() -> rpmgr::RPMgr* { return new rpmgr::XPDRPMgr(); }); break;
    default: return nullptr;
  }
  if (m_RPMgr && !m_Config) m_CachedKind = m_Kind;
  return m_RPMgr;
}

zvfilecopier::TmpFolderFinder* ZVArchiverFactory::GetTmpFolderFinder() {
  if (m_Kind != VESK_FACTORY && m_Kind != ORL_FACTORY && m_Kind != XPD_FACTORY) return nullptr;
  rpmgr::RPMgr* manager = GetRPMgr();
  try {
    if (m_Kind == ORL_FACTORY) return new ORLTmpFolderFinder(manager);
    return new VeskTmpFolderFinder(manager);
  } catch (const std::exception&) {
    Log().Error(engtexts::kFinderException);
    return nullptr;
  }
}

}  // namespace ZrvGenericArchiver
