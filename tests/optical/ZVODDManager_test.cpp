// The engine factory and the manager's lifecycle: the built-in mock engine, the outside modules
// tried by bit in their order (a module of ours that exports the factory), and the configuration.
#include <gtest/gtest.h>

#include "optical/ZVODDManager.h"
#include "tests/optical/burn_fixture.h"

namespace zvtesting {
namespace {

using namespace zvlib;

TEST(EngineConfigTest, ValuesMapToFlags) {
  const std::pair<LONG, LONG> cases[] = {{1, 16}, {2, 2}, {3, 8}, {4, 4}, {5, 32}, {-1, -1}, {0, 0}, {6, 0}, {32, 0}};
  for (auto [configured, flags] : cases) EXPECT_EQ(ODDEngineFlagsFromConfig(configured), flags) << configured;
}

class MockManagerTest : public WriterTestBase {};

TEST_F(MockManagerTest, OneWriterOnBAndItsLifecycle) {
  CZVODDManager* manager = CreateODDManager(ODD_ENGINE_MOCK);
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(manager->GetEngineType(), 32);
  EXPECT_EQ(manager->GetLifecycle(), CZVODDManager::LIFECYCLE_WRITERS);
  EXPECT_EQ(manager->GetModule(), nullptr);
  ASSERT_EQ(manager->GetWriterCount(), 1u);
  EXPECT_EQ(manager->GetWriter(1), nullptr);
  CZVWriter* writer = manager->GetWriter(0);
  EXPECT_EQ(std::u16string(writer->GetModelName()), u"TheMockWriterDevice");
  unsigned index = 99;
  EXPECT_EQ(manager->GetWriterFromLetter(u'B', &index), writer);
  EXPECT_EQ(index, 0u);
  for (WCHAR letter : {u'A', u'b', u'C', u'['}) EXPECT_EQ(manager->GetWriterFromLetter(letter, &index), nullptr);
  ZVODDMediaInfo info;
  EXPECT_EQ(writer->WaitMedia(&info), S_OK);
  EXPECT_EQ(info.type, 0x8000000);
  EXPECT_EQ(info.status, 1);

  EXPECT_EQ(manager->RefreshWriters(), S_OK);
  EXPECT_EQ(manager->GetWriterCount(), 1u);
  EXPECT_EQ(manager->GetLifecycle(), CZVODDManager::LIFECYCLE_WRITERS);
  EXPECT_EQ(manager->Create(), E_FAIL);  // bound already
  EXPECT_EQ(manager->AddWriter(nullptr), E_INVALIDARG);

  ReleaseODDManager(&manager);
  EXPECT_EQ(manager, nullptr);
  ReleaseODDManager(&manager);  // nothing left to release
}

TEST_F(MockManagerTest, ReleaseOfAnUnboundManagerStillUnbinds) {
  CZVMockManager manager;
  EXPECT_EQ(manager.Release(), S_OK);
  EXPECT_EQ(manager.GetLifecycle(), CZVODDManager::LIFECYCLE_RELEASED);
  EXPECT_EQ(manager.Release(), E_FAIL);
  EXPECT_EQ(manager.Create(), S_OK);  // released managers may bind again
  EXPECT_EQ(manager.Release(), S_OK);
}

// Which modules are in the module folder, the flags asked for, and the engine that answers.
struct FactoryCase {
  std::vector<const char16_t*> modules;  // installed copies of our engine module
  LONG flags;
  LONG engine;  // 0: no manager
  std::vector<const char16_t*> tried;
};

class EngineFactoryTest : public WriterTestBase, public ::testing::WithParamInterface<FactoryCase> {};

TEST_P(EngineFactoryTest, TriesModulesByBitInOrder) {
  const FactoryCase& c = GetParam();
  for (const char16_t* name : c.modules) machine_.Module(name, ZV_TEST_ENGINE_MODULE);
  LogCapture log(machine_);
  CZVODDManager* manager = CreateODDManager(c.flags);
  const auto lines = log.Lines();
  std::vector<std::u16string> tried;
  for (const auto& line : lines)
    if (line.rfind(u"Info:    ODDLoadModule : ", 0) == 0) tried.push_back(line.substr(25));
  EXPECT_EQ(tried, std::vector<std::u16string>(c.tried.begin(), c.tried.end()));
  if (c.engine == 0) {
    EXPECT_EQ(manager, nullptr);
    return;
  }
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(manager->GetEngineType(), c.engine);
  EXPECT_EQ(manager->GetLifecycle(), CZVODDManager::LIFECYCLE_WRITERS);
  EXPECT_NE(manager->GetModule(), nullptr);
  EXPECT_EQ(manager->GetWriterCount(), 0u);
  ReleaseODDManager(&manager);
  EXPECT_EQ(manager, nullptr);
}

constexpr const char16_t* kCL = u"ZVODDCL.DLL";
constexpr const char16_t* kSC = u"ZVODDSC.DLL";
constexpr const char16_t* kIM2 = u"ZVODDIM2.DLL";
constexpr const char16_t* kRD = u"ZVODDRD.DLL";

INSTANTIATE_TEST_SUITE_P(
    Table, EngineFactoryTest,
    ::testing::Values(
        // The built-in vendor engines are not outside modules: their flag never loads one.
        FactoryCase{{kCL, kSC, kRD}, 2, 0, {}}, FactoryCase{{kCL, kSC, kRD}, 4, 0, {}},
        FactoryCase{{kCL, kSC, kRD}, 8, 0, {}},
        FactoryCase{{}, 16, 0, {kIM2}}, FactoryCase{{}, 255, 0, {kCL, kSC, kIM2, kRD}},
        FactoryCase{{kIM2}, 16, 16, {kIM2}}, FactoryCase{{kIM2}, 34, 0, {kSC}},
        FactoryCase{{kSC}, 34, 2, {kSC}}, FactoryCase{{kRD}, 255, 4, {kCL, kSC, kIM2, kRD}},
        FactoryCase{{kCL, kRD}, 255, 8, {kCL}}, FactoryCase{{kIM2, kRD}, 20, 16, {kIM2}},
        FactoryCase{{kRD}, 1, 0, {}}, FactoryCase{{kRD}, 64, 0, {}}));

// A module without the factory export, or no module at all, gives no manager and says why.
TEST_F(MockManagerTest, ModuleWithoutFactoryIsRefused) {
  machine_.Module(u"ZVODDSC.DLL", ZV_TEST_MODULE);
  LogCapture log(machine_);
  EXPECT_EQ(ODDLoadModule(u"ZVODDSC.DLL"), nullptr);
  EXPECT_EQ(ODDLoadModule(u"ZVODDCL.DLL"), nullptr);
  const auto lines = log.Lines();
  bool noFactory = false, loadFailed = false;
  for (const auto& line : lines) {
    noFactory |= line.rfind(u"Error: Failed to create function: _ZV_Factory_Creation_Function_CZVODDManager - 0x7f", 0) == 0;
    loadFailed |= line.rfind(u"Error: Failed to load module : ZVODDCL.DLL", 0) == 0;
  }
  EXPECT_TRUE(noFactory);
  EXPECT_TRUE(loadFailed);
}

}  // namespace
}  // namespace zvtesting
