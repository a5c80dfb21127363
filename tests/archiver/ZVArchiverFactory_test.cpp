// The edition factory: what each kind yields, what it caches and owns, and that a second kind
// keeps the first kind's objects (with a warning in the log).
#include "archiver/editions/ZVArchiverFactory.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>

#include "archiver/editions/ORLConfig.h"
#include "archiver/editions/ORLRPMgr.h"
#include "archiver/editions/TmpFolderFinders.h"
#include "archiver/editions/VeskConfig.h"
#include "archiver/editions/VeskRPMgr.h"
#include "platform/testing/machine_builder.h"
#include "tests/archiver/support/scoped_log.h"
#include "win/text.h"

namespace ZrvGenericArchiver {
namespace {

// Every kind, asked for its three objects: the class of each (null where the kind has none).
TEST(ZVArchiverFactoryTest, EachKindYieldsItsEditionObjects) {
  zvtesting::MachineBuilder m;
  m.Build();
  struct Case {
    int kind;
    const std::type_info* config;  // nullptr: no configuration
    const std::type_info* manager;
    const std::type_info* finder;
  };
  const Case cases[] = {
      {FACTORY_TYPE_UNSET, nullptr, nullptr, nullptr},
      {VESK_FACTORY, &typeid(VeskConfig), &typeid(rpmgr::VeskRPMgr), &typeid(VeskTmpFolderFinder)},
      {ORL_FACTORY, &typeid(ORLConfig), &typeid(ORLRPMgr), &typeid(ORLTmpFolderFinder)},
      {CUSTOM_FACTORY, nullptr, nullptr, nullptr},
      {XPD_FACTORY, nullptr, &typeid(rpmgr::XPDRPMgr), &typeid(VeskTmpFolderFinder)},
      {7, nullptr, nullptr, nullptr},
      {-1, nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    ZVArchiverFactory factory;
    factory.SetType(static_cast<FactoriesEnum>(c.kind));
    Config* config = factory.GetConfig();
    rpmgr::RPMgr* manager = factory.GetRPMgr();
    std::unique_ptr<zvfilecopier::TmpFolderFinder> finder(factory.GetTmpFolderFinder());
    ASSERT_EQ(config != nullptr, c.config != nullptr);
    if (config) {
      EXPECT_EQ(typeid(*config), *c.config);
    }
    ASSERT_EQ(manager != nullptr, c.manager != nullptr);
    if (manager) {
      EXPECT_EQ(typeid(*manager), *c.manager);
    }
    ASSERT_EQ(finder != nullptr, c.finder != nullptr);
    if (finder) {
      EXPECT_EQ(typeid(*finder), *c.finder);
    }
  }
}

// The configuration and the manager are made once and kept; every finder is new (the caller's),
// and a finder asked first makes the manager it holds.
TEST(ZVArchiverFactoryTest, CachesConfigAndManagerButMakesANewFinderEachTime) {
  zvtesting::MachineBuilder m;
  m.Build();
  ZVArchiverFactory factory;
  factory.SetType(VESK_FACTORY);
  std::unique_ptr<zvfilecopier::TmpFolderFinder> first(factory.GetTmpFolderFinder());
  rpmgr::RPMgr* manager = factory.GetRPMgr();
  ASSERT_NE(manager, nullptr);
  std::unique_ptr<zvfilecopier::TmpFolderFinder> second(factory.GetTmpFolderFinder());
  EXPECT_NE(first.get(), second.get());
  EXPECT_EQ(factory.GetRPMgr(), manager);
  Config* config = factory.GetConfig();
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(factory.GetConfig(), config);
}

// A second Initialize with another kind gets the first edition's objects: they live as long as
// the factory (the engine and the finders borrow them). The log says so.
TEST(ZVArchiverFactoryTest, ASecondKindKeepsTheFirstEditionsObjectsWithAWarning) {
  zvtesting::MachineBuilder m;
  m.Drive(u'C');
  zvtesting::AddVerboseLogSettings(m);
  m.Build();
  zvtesting::ScopedLog log(m, u"factory");
  {
    ZVArchiverFactory factory;
    factory.SetType(ORL_FACTORY);
    Config* orl = factory.GetConfig();
    rpmgr::RPMgr* orlManager = factory.GetRPMgr();
    ASSERT_NE(dynamic_cast<ORLConfig*>(orl), nullptr);
    factory.SetType(VESK_FACTORY);
    EXPECT_EQ(factory.GetConfig(), orl);
    EXPECT_EQ(factory.GetRPMgr(), orlManager);
    // Setting the kind of the cached objects again says nothing.
    factory.SetType(ORL_FACTORY);
  }
  int warnings = 0;
  for (const auto& line : log.Lines())
    if (line.find(u"Warning: SetType 1: the edition objects made for kind 2 stay in use") == 0) ++warnings;
    else EXPECT_EQ(line.find(u"SetType 2"), std::u16string::npos) << zvplatform::Utf16ToUtf8(line);
  EXPECT_EQ(warnings, 1);
}

// XPD has a manager and finders but no settings: the engine's Initialize stops on that.
TEST(ZVArchiverFactoryTest, XPDHasAManagerAndFindersButNoConfiguration) {
  zvtesting::MachineBuilder m;
  m.Build();
  ZVArchiverFactory factory;
  factory.SetType(XPD_FACTORY);
  EXPECT_EQ(factory.GetConfig(), nullptr);
  EXPECT_EQ(factory.GetConfig(), nullptr);
  ASSERT_NE(dynamic_cast<rpmgr::XPDRPMgr*>(factory.GetRPMgr()), nullptr);
  std::unique_ptr<zvfilecopier::TmpFolderFinder> finder(factory.GetTmpFolderFinder());
  EXPECT_NE(dynamic_cast<VeskTmpFolderFinder*>(finder.get()), nullptr);
}

}  // namespace
}  // namespace ZrvGenericArchiver
