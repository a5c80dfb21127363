// The copy engine's state machine: every operation in every state as one table, the moves of the
// operations that succeed, the number lookup and the exported singletons.
#include "filecopier/FCState.h"

#include <gtest/gtest.h>
#include <boost/serialization/singleton.hpp>

#include <functional>
#include <set>
#include <string>

#include "filecopier/ZVFileCopier.h"
#include "platform/testing/machine_builder.h"
#include "platform/testing/tools.h"
#include "tests/filecopier/support/fake_targets.h"
#include "tests/filecopier/support/recording_observer.h"
#include "win/errors.h"

namespace zvfilecopier {
namespace {

using zvtesting::FakeDeviceManager;
using zvtesting::FakeTarget;

constexpr const char16_t* kDb = u"C:\\db\\session.db";

// An initialised engine over one fake disk target E: with no observer and no target selected.
class StateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_.Drive(u'C').Directory(u"C:\\db").Directory(u"C:\\WINDOWS").Build();
    auto manager = std::make_unique<FakeDeviceManager>();
    manager_ = manager.get();
    manager_->Add(std::make_unique<FakeTarget>(DEVICE_TYPE_LOCAL_HARD_DRIVE, u'E', 100, 50));
    engine_ = std::make_unique<ZVFileCopier>(std::move(manager));
    config_.DatabaseLocation = kDb;
    ASSERT_EQ(engine_->Initialize(config_), S_OK);
    ASSERT_EQ(engine_->GetState()->m_Id, FC_STATE_IDLE);
  }
  void Force(LONG id) { engine_->SetState(GetFCState(id)); }
  LONG StateId() const { return engine_->GetState()->m_Id; }

  zvtesting::MachineBuilder m_;
  FCConfig config_;
  // Outlives the engine, which reports to it until its end.
  zvtesting::RecordingObserver observer_;
  FakeDeviceManager* manager_ = nullptr;
  std::unique_ptr<ZVFileCopier> engine_;
};

// Columns: the states 0 to 9 (Unknown, Idle, TargetSet, ObserverSet, ConfigurationSet, Checked,
// Ready, Copying, WaitingForNextMedia, Finished); 'x' runs the worker, '.' refuses. Each call is
// made with arguments its worker rejects, so a run answers the worker's own failure (or success)
// and never E_ACCESSDENIED; GetDeviceCount answers the device count when it runs, 0 otherwise.
TEST_F(StateTest, EveryOperationRunsOnlyInTheStatesThatAllowIt) {
  GenericParam param;
  param.SetInt(1);
  DWORD count = 0;
  int mediaCount = 0;
  ZVDeviceInfo info;
  struct Row {
    const char* op;
    const char* runs;
    std::function<HRESULT()> call;
  };
  const Row rows[] = {
      {"Initialize(config)", "x.xxxxx..x", [&] { return engine_->Initialize(config_); }},
      {"Initialize(xml)", "x.........", [&] { return engine_->Initialize(u"<FCConfig>"); }},
      {"CheckCopyIntegrity", "....x.....", [&] { return engine_->CheckCopyIntegrity(); }},
      {"StartCopy", "......x...", [&] { return engine_->StartCopy(); }},
      {"EstimateMediaCount", ".xxxxxx...", [&] { return engine_->EstimateMediaCount(-1, count); }},
      {"AddElement", ".xxxx.....", [&] { return engine_->AddElement(u"C:\\missing", u"\\", 4); }},
      {"GetMediaCount", "......x...", [&] { return engine_->GetMediaCount(mediaCount); }},
      {"Resume", "....xxx...", [&] { return engine_->Resume(u"no such session"); }},
      {"Continue", "......xxx.", [&] { return engine_->Continue(); }},
      {"Prepare", ".....x....", [&] { return engine_->Prepare(); }},
      {"SelectTargetDevice", ".xxxx.....", [&] { return engine_->SelectTargetDevice(7); }},
      {"SelectTargetDeviceFromLetter", ".xxxx.....", [&] { return engine_->SelectTargetDeviceFromLetter(u'Q'); }},
      {"SetSessionName", ".xxxxx....", [&] { return engine_->SetSessionName(nullptr); }},
      {"SetConfigParameter", "xxxxxxxxxx", [&] { return engine_->SetConfigParameter(999, param); }},
      {"SetObserver", ".xxxx.....", [&] { return engine_->SetObserver(nullptr); }},
      {"SetTargetParameter", "..x.x.....", [&] { return engine_->SetTargetParameter(1, param); }},
      {"Reset", ".xxxxxxxxx", [&] { return engine_->Reset(true); }},
      {"Cancel", "xxxxxxxxxx", [&] { return engine_->Cancel(); }},
      {"StartResumedSession", "......x...", [&] { return engine_->StartResumedSession(); }},
      {"GetDeviceCount", ".xxxxxxxxx", [&] { return engine_->GetDeviceCount() == 1 ? S_OK : E_ACCESSDENIED; }},
      {"GetDeviceInfo", ".xxxxxxxxx", [&] { return engine_->GetDeviceInfo(5, info); }},
      {"PurgeSession", ".xxxxx...x", [&] { return engine_->PurgeSession(u"no such session"); }},
      {"DeviceStatusChanged", ".xxxxxx...", [&] { return engine_->DeviceStatusChanged(u'Q', true); }},
  };
  ASSERT_EQ(std::size(rows), 23u);
  for (const Row& row : rows) {
    std::string seen;
    for (LONG id = FC_STATE_UNKNOWN; id <= FC_STATE_FINISHED; ++id) {
      Force(id);
      const HRESULT hr = row.call();
      seen += hr == E_ACCESSDENIED ? '.' : 'x';
      // A refusal changes nothing.
      if (hr == E_ACCESSDENIED) {
        EXPECT_EQ(StateId(), id) << row.op << " in state " << id;
      }
    }
    EXPECT_EQ(seen, row.runs) << row.op;
  }
}

// A failed worker leaves the state as it was; the cases that the table's rejected arguments show.
TEST_F(StateTest, FailedWorkerKeepsTheState) {
  for (LONG id : {FC_STATE_CONFIGURATION_SET, FC_STATE_CHECKED}) {
    Force(id);
    EXPECT_NE(id == FC_STATE_CHECKED ? engine_->Prepare() : engine_->CheckCopyIntegrity(), S_OK);
    EXPECT_EQ(StateId(), id);
  }
}

TEST_F(StateTest, SettingObserverAndTargetLeadsToConfigurationSetInEitherOrder) {
  struct Case {
    LONG from;
    bool observer;  // else the target by letter, in lower case
    LONG to;
  } cases[] = {
      {FC_STATE_IDLE, true, FC_STATE_OBSERVER_SET},
      {FC_STATE_OBSERVER_SET, true, FC_STATE_OBSERVER_SET},
      {FC_STATE_TARGET_SET, true, FC_STATE_CONFIGURATION_SET},
      {FC_STATE_CONFIGURATION_SET, true, FC_STATE_CONFIGURATION_SET},
      {FC_STATE_IDLE, false, FC_STATE_TARGET_SET},
      {FC_STATE_TARGET_SET, false, FC_STATE_TARGET_SET},
      {FC_STATE_OBSERVER_SET, false, FC_STATE_CONFIGURATION_SET},
      {FC_STATE_CONFIGURATION_SET, false, FC_STATE_CONFIGURATION_SET},
  };
  for (const Case& c : cases) {
    Force(c.from);
    EXPECT_EQ(c.observer ? engine_->SetObserver(&observer_) : engine_->SelectTargetDeviceFromLetter(u'e'), S_OK);
    EXPECT_EQ(StateId(), c.to) << c.from << (c.observer ? " observer" : " target");
  }
  EXPECT_EQ(engine_->m_TargetDevice, manager_->targets[0].get());
}

// Reset and re-initialisation derive the state from what is set; the target is always dropped by a
// reset, and by a re-initialisation, whose new enumeration deletes the old targets.
TEST_F(StateTest, ResetAndReinitializationDeriveTheState) {
  EXPECT_EQ(engine_->SelectTargetDevice(0), S_OK);
  EXPECT_EQ(StateId(), FC_STATE_TARGET_SET);
  EXPECT_EQ(engine_->Reset(true), S_OK);
  EXPECT_EQ(StateId(), FC_STATE_IDLE);
  EXPECT_EQ(engine_->m_TargetDevice, nullptr);

  EXPECT_EQ(engine_->SetObserver(&observer_), S_OK);
  EXPECT_EQ(engine_->SelectTargetDevice(0), S_OK);
  Force(FC_STATE_WAITING_FOR_NEXT_MEDIA);
  observer_.Clear();
  EXPECT_EQ(engine_->Reset(false), S_OK);
  EXPECT_EQ(StateId(), FC_STATE_OBSERVER_SET);
  EXPECT_EQ(observer_.Events(), (std::vector<std::pair<int, int>>{{FC_EVENT_RESET, FC_SUBTYPE_END}}));

  EXPECT_EQ(engine_->SelectTargetDevice(0), S_OK);
  Force(FC_STATE_FINISHED);
  EXPECT_EQ(engine_->Initialize(config_), S_OK);
  EXPECT_EQ(StateId(), FC_STATE_OBSERVER_SET);
  EXPECT_EQ(engine_->m_TargetDevice, nullptr);
}

// A re-initialisation that fails answers its code: before the enumeration (the database) the state
// and the target stay; at the enumeration the target is gone and the state says so.
TEST_F(StateTest, FailedReinitializationAnswersItsCode) {
  EXPECT_EQ(engine_->SetObserver(&observer_), S_OK);
  EXPECT_EQ(engine_->SelectTargetDevice(0), S_OK);
  Force(FC_STATE_CHECKED);
  FCConfig bad = config_;
  bad.DatabaseLocation = u"C:\\no such folder\\session.db";
  observer_.Clear();
  EXPECT_EQ(engine_->Initialize(bad), static_cast<HRESULT>(0x800400CA));
  EXPECT_EQ(StateId(), FC_STATE_CHECKED);
  EXPECT_NE(engine_->m_TargetDevice, nullptr);
  EXPECT_EQ(observer_.Events(), (std::vector<std::pair<int, int>>{{FC_EVENT_INITIALIZE_DBMANAGER, FC_SUBTYPE_START},
                                                                  {FC_EVENT_INITIALIZE_DBMANAGER, FC_SUBTYPE_ERROR}}));

  manager_->initializeResult = E_FAIL;
  EXPECT_EQ(engine_->Initialize(config_), static_cast<HRESULT>(0x800400CB));
  EXPECT_EQ(engine_->m_TargetDevice, nullptr);
  EXPECT_EQ(StateId(), FC_STATE_OBSERVER_SET);
}

TEST(FCStateLookupTest, NumbersNamesAndSingletons) {
  const struct {
    LONG id;
    const char16_t* name;
  } states[] = {{0, u"UNKNOWN"},           {1, u"IDLE"},
                {2, u"TARGET SET"},        {3, u"OBSERVER SET"},
                {4, u"CONFIGURATION SET"}, {5, u"CHECKED"},
                {6, u"READY"},             {7, u"COPYING..."},
                {8, u"WAITING FOR NEXT MEDIA..."}, {9, u"FINISHED"}};
  for (const auto& s : states) {
    EXPECT_EQ(GetFCState(s.id)->m_Id, s.id);
    EXPECT_EQ(GetFCState(s.id)->m_Name, s.name);
  }
  EXPECT_EQ(GetFCState(10), GetFCState(0));
  EXPECT_EQ(GetFCState(-1), GetFCState(0));
  EXPECT_EQ(GetFCState(9), &boost::serialization::singleton<FCStateFinished>::get_mutable_instance());
  EXPECT_EQ(&boost::serialization::singleton<FCStateReady>::get_mutable_instance(),
            &boost::serialization::singleton<FCStateReady>::get_const_instance());
}

// Each state class's singleton leaves a library built with everything hidden, under the names
// Boost 1.74 gives its members, and nothing else of the states does.
TEST(FCStateExportsTest, EveryStateSingletonIsExported) {
  int status = -1;
  const std::set<std::string> symbols = zvtesting::ExportedSymbols(ZV_FILECOPIER_EXPORTS, status);
  ASSERT_EQ(status, 0);
  for (const char* name : {"FCStateUnknown", "FCStateIdle", "FCStateTargetSet", "FCStateObserverSet",
                           "FCStateConfigurationSet", "FCStateChecked", "FCStateReady", "FCStateCopying",
                           "FCStateWaitingForNextMedia", "FCStateFinished"}) {
    const std::string singleton = std::string("boost::serialization::singleton<zvfilecopier::") + name + ">";
    for (const std::string& member :
         {singleton + "::get_instance()", singleton + "::get_mutable_instance()", singleton + "::m_instance"})
      EXPECT_EQ(symbols.count(member), 1u) << member;
  }
  EXPECT_EQ(symbols.count("zvfilecopier::GetFCState(int)"), 0u);
}

}  // namespace
}  // namespace zvfilecopier
