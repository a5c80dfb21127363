/*
 * Tests CPowerManager, a reference-counted single instance, on a simulated machine. The first
 * GetInstance captures the thread's execution state and the screen-saver setting; DisableSleepMode
 * holds display and system awake and switches the screen saver off, and RestoreInitalState gives
 * both back. Each fixture test builds a fresh machine, and TearDown closes until no instance is
 * left, so every test starts with a new capture. ScopedFault makes a named system call fail with a
 * chosen error, to check how the manager answers failures, and MachineExecutionRequests reads the
 * hold the machine sees.
 */
#include <gtest/gtest.h>

#include "foundation/PowerManager.h"
#include "platform/testing/machine_builder.h"
#include "platform/testing/win32_test.h"
#include "win/power.h"
#include "win/registry.h"

namespace {

using zvtesting::MachineBuilder;
using zvtesting::ScopedFault;

// The flags DisableSleepMode is expected to request; the thread-state reads add ES_CONTINUOUS to
// them.
constexpr EXECUTION_STATE kHold = ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED;

BOOL ScreenSaverActive() {
  // -1 is neither TRUE nor FALSE, so a query that fails shows a value no test expects.
  BOOL active = -1;
  SystemParametersInfoW(SPI_GETSCREENSAVEACTIVE, 0, &active, 0);
  return active;
}

// The thread's execution state, read without changing it.
EXECUTION_STATE ThreadState() {
  // SetThreadExecutionState answers the previous state; setting ES_CONTINUOUS alone drops any
  // hold, so the next line writes the previous state back at once.
  const EXECUTION_STATE state = SetThreadExecutionState(ES_CONTINUOUS);
  SetThreadExecutionState(state);
  return state;
}

// True when the current user's Control Panel\Desktop key holds a ScreenSaveActive value; a query
// with null buffers only asks for its size.
bool ProfileHasScreenSaverValue() {
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, u"Control Panel\\Desktop", 0, KEY_READ, &k) != 0) return false;
  DWORD size = 0;
  const bool has = RegQueryValueExW(k, u"ScreenSaveActive", nullptr, nullptr, nullptr, &size) == 0;
  RegCloseKey(k);
  return has;
}

class PowerManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { m.Build(); }
  void TearDown() override {
    // Close answers S_OK while the instance exists and E_INVALIDARG once it is gone, so this loop
    // drops every reference a failed test left behind.
    while (CPowerManager::Close() == S_OK) {
    }
  }
  MachineBuilder m;
};

}  // namespace

TEST_F(PowerManagerTest, ReferencesCountAndTheLastCloseDestroys) {
  EXPECT_EQ(CPowerManager::Close(), E_INVALIDARG) << "before any GetInstance";
  CPowerManager* first = CPowerManager::GetInstance();
  ASSERT_NE(first, nullptr);
  CPowerManager* second = CPowerManager::GetInstance();
  EXPECT_EQ(first, second);
  // The second GetInstance returned the same object and raised the count to 2.
  EXPECT_EQ(first->m_RefCount, 2u);
  EXPECT_EQ(CPowerManager::Close(), S_OK);
  EXPECT_EQ(first->m_RefCount, 1u);
  EXPECT_EQ(CPowerManager::Close(), S_OK);
  // The second Close destroyed the instance, so a third finds none.
  EXPECT_EQ(CPowerManager::Close(), E_INVALIDARG);
}

// The initial sleep state is 0 only when the thread already required both display and system;
// the restore gives back exactly the flags found, and the screen saver as found.
TEST_F(PowerManagerTest, InitialStateIsCapturedOnceAndRestored) {
  struct Case {
    const char* why;
    EXECUTION_STATE before;
    BOOL screenSaver;
    int initialSleepState;
  };
  // "system only" holds one of the two flags and still starts at 1; only both flags together give
  // 0.
  const Case cases[] = {
      {"nothing held", ES_CONTINUOUS, TRUE, 1},
      {"display and system already required", ES_CONTINUOUS | kHold, TRUE, 0},
      {"system only", ES_CONTINUOUS | ES_SYSTEM_REQUIRED, TRUE, 1},
      {"screen saver off before the copy", ES_CONTINUOUS, FALSE, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Set before GetInstance so the capture sees it; the last Close of the previous pass destroyed
    // the instance, so each pass captures afresh.
    SetThreadExecutionState(c.before);
    SystemParametersInfoW(SPI_SETSCREENSAVEACTIVE, c.screenSaver, nullptr, 0);

    CPowerManager* power = CPowerManager::GetInstance();
    ASSERT_NE(power, nullptr);
    EXPECT_EQ(power->m_InitialSleepState, c.initialSleepState);
    EXPECT_EQ(power->m_CurrentSleepState, c.initialSleepState);
    EXPECT_EQ(power->m_ExecutionState, c.before);
    EXPECT_EQ(power->m_bScreenSaverActive, c.screenSaver);
    EXPECT_EQ(ThreadState(), c.before) << "capturing changes nothing";

    EXPECT_EQ(power->DisableSleepMode(), 0);
    EXPECT_EQ(power->m_CurrentSleepState, 0);
    EXPECT_EQ(ScreenSaverActive(), FALSE);
    EXPECT_EQ(ThreadState(), ES_CONTINUOUS | kHold);

    // A second user of the record finds the state of the first capture.
    SetThreadExecutionState(ES_CONTINUOUS);
    // This GetInstance only raises the count on the existing instance, so it still reports the
    // first capture; the two Close calls below balance the two GetInstance calls.
    EXPECT_EQ(CPowerManager::GetInstance()->m_ExecutionState, c.before);
    SetThreadExecutionState(ES_CONTINUOUS | kHold);

    // After restoring, the thread state and screen saver must match this case's starting values,
    // whatever was set in between.
    EXPECT_EQ(power->RestoreInitalState(), 0);
    EXPECT_EQ(power->m_CurrentSleepState, c.initialSleepState);
    EXPECT_EQ(ThreadState(), c.before);
    EXPECT_EQ(ScreenSaverActive(), c.screenSaver);
    EXPECT_EQ(CPowerManager::Close(), S_OK);
    EXPECT_EQ(CPowerManager::Close(), S_OK);
    // The third Close confirms the instance is gone before the next case.
    EXPECT_EQ(CPowerManager::Close(), E_INVALIDARG);
  }
}

// A failed screen-saver switch is answered as a positive code; the hold is still requested.
TEST_F(PowerManagerTest, ForcedScreenSaverFailureStillHoldsTheMachineAwake) {
  CPowerManager* power = CPowerManager::GetInstance();
  ASSERT_NE(power, nullptr);
  {
    // SystemParametersInfoW fails for the screen-saver switch, and DisableSleepMode answers that
    // Win32 error as a positive int.
    ScopedFault fault("SystemParametersInfoW", ERROR_ACCESS_DENIED);
    EXPECT_EQ(power->DisableSleepMode(), static_cast<int>(ERROR_ACCESS_DENIED));
    // One hit: the switch was tried once and not retried.
    EXPECT_EQ(fault.Hits(), 1u);
  }
  // Despite the failed switch, the sleep state is 0 and the hold is requested; the screen saver
  // stays on.
  EXPECT_EQ(power->m_CurrentSleepState, 0);
  EXPECT_EQ(zvplatform::MachineExecutionRequests(), kHold);
  EXPECT_EQ(ScreenSaverActive(), TRUE);
  {
    ScopedFault fault("SystemParametersInfoW", ERROR_ACCESS_DENIED);
    EXPECT_EQ(power->RestoreInitalState(), static_cast<int>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(fault.Hits(), 1u);
  }
  // Unlike DisableSleepMode, a failed restore leaves m_CurrentSleepState unchanged.
  EXPECT_EQ(power->m_CurrentSleepState, 0) << "a failed restore keeps the current sleep state";
  EXPECT_EQ(zvplatform::MachineExecutionRequests(), 0u) << "the execution state is restored anyway";
}

// The copy engine counts a positive result as success: a machine without screen saver must not
// keep it from starting.
TEST(PowerManagerMachineTest, MachineWithoutScreenSaverAnswersAPositiveCode) {
  MachineBuilder m;
  // A machine with no screen saver makes the switch answer ERROR_NOT_SUPPORTED.
  m.RawXml("<power screenSaver=\"none\"/>").Build();
  CPowerManager* power = CPowerManager::GetInstance();
  ASSERT_NE(power, nullptr);
  const int result = power->DisableSleepMode();
  EXPECT_EQ(result, static_cast<int>(ERROR_NOT_SUPPORTED));
  EXPECT_GT(result, 0);
  EXPECT_EQ(zvplatform::MachineExecutionRequests(), kHold);
  power->RestoreInitalState();
  // A plain TEST has no fixture TearDown, so it balances its own GetInstance.
  EXPECT_EQ(CPowerManager::Close(), S_OK);
}

TEST_F(PowerManagerTest, ScreenSaverIsSwitchedOffWithoutPersistingToTheProfile) {
  CPowerManager* power = CPowerManager::GetInstance();
  ASSERT_NE(power, nullptr);
  ASSERT_EQ(power->DisableSleepMode(), 0);
  EXPECT_EQ(ScreenSaverActive(), FALSE);
  // The registry value is checked to be absent: the switch changes the running setting only, not
  // the user's profile.
  EXPECT_FALSE(ProfileHasScreenSaverValue()) << "a crash now must not leave the screen saver off for good";
  power->RestoreInitalState();
}

// A capture that could not read the execution state holds 0; restoring 0 without ES_CONTINUOUS
// would only reset the idle timers and leave the hold of DisableSleepMode in place.
TEST_F(PowerManagerTest, RestoreInitalStateLeavesNoExecutionStateHold) {
  CPowerManager* power = nullptr;
  {
    // The failing SetThreadExecutionState during GetInstance leaves the captured execution state
    // at 0.
    ScopedFault fault("SetThreadExecutionState", ERROR_ACCESS_DENIED);
    power = CPowerManager::GetInstance();
    EXPECT_EQ(fault.Hits(), 1u);
  }
  ASSERT_NE(power, nullptr);
  EXPECT_EQ(power->m_ExecutionState, 0u);
  power->DisableSleepMode();
  EXPECT_EQ(zvplatform::MachineExecutionRequests(), kHold);
  power->RestoreInitalState();
  // Even with 0 captured, the restore leaves no hold on the machine.
  EXPECT_EQ(zvplatform::MachineExecutionRequests(), 0u);
}
