// Autoplay suppression: the blocker object, the version rule and the process-wide registration in
// the machine's Running Object Table.
#include <gtest/gtest.h>

#include "filecopier/CQueryCancelAutoplay.h"

#include <memory>

#include "filecopier/ZVFileCopier.h"
#include "platform/testing/machine_builder.h"
#include "tests/filecopier/support/fake_targets.h"
#include "win/com.h"
#include "win/errors.h"
#include "win/faults.h"

using namespace zvfilecopier;

namespace {

// What the shell finds when it looks for a blocker before autoplaying: S_FALSE cancels.
HRESULT AskRegisteredBlocker(HRESULT* answer) {
  // Looks the class moniker up in the Running Object Table as the shell would; on success it calls
  // AllowAutoPlay with fixed sample arguments and stores the reply in *answer, which stays
  // untouched when nothing is registered.
  IMoniker* moniker = nullptr;
  IRunningObjectTable* table = nullptr;
  EXPECT_EQ(CreateClassMoniker(CLSID_QueryCancelAutoPlay, &moniker), S_OK);
  EXPECT_EQ(GetRunningObjectTable(0, &table), S_OK);
  IUnknown* object = nullptr;
  // This result is returned unchanged, so callers see MK_E_UNAVAILABLE when no blocker is
  // registered.
  const HRESULT found = table->GetObject(moniker, &object);
  if (SUCCEEDED(found)) {
    IQueryCancelAutoPlay* blocker = nullptr;
    EXPECT_EQ(object->QueryInterface(IID_IQueryCancelAutoPlay, reinterpret_cast<void**>(&blocker)), S_OK);
    *answer = blocker->AllowAutoPlay(u"E:\\", 0x40, u"DISC 2", 0x1234);
    blocker->Release();
    object->Release();
  }
  table->Release();
  moniker->Release();
  return found;
}

class AutoplayTest : public ::testing::Test {
 protected:
  // COM must be initialised on the thread before the Running Object Table can be reached;
  // SUCCEEDED accepts both S_OK and S_FALSE from CoInitialize.
  void Machine(DWORD major, DWORD minor, DWORD build) {
    machine_.Windows(major, minor, build).Drive(u'C').Build();
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
  }
  // AutoplayRecord() is process-wide, so any registration a test leaves behind is revoked and the
  // record reset here; otherwise it would leak into the next test.
  void TearDown() override {
    if (AutoplayRecord().registered) RevokeAutoplayBlocker();
    AutoplayRecord() = {};
  }
  zvtesting::MachineBuilder machine_;
};

}  // namespace

TEST_F(AutoplayTest, BlockerAnswersFalseAndOnlyItsInterfaces) {
  Machine(5, 1, 2600);
  ASSERT_EQ(RegisterAutoplayBlocker(), S_OK);
  IMoniker* moniker = nullptr;
  IRunningObjectTable* table = nullptr;
  ASSERT_EQ(CreateClassMoniker(CLSID_QueryCancelAutoPlay, &moniker), S_OK);
  ASSERT_EQ(GetRunningObjectTable(0, &table), S_OK);
  IUnknown* object = nullptr;
  ASSERT_EQ(table->GetObject(moniker, &object), S_OK);

  IQueryCancelAutoPlay* blocker = nullptr;
  ASSERT_EQ(object->QueryInterface(IID_IQueryCancelAutoPlay, reinterpret_cast<void**>(&blocker)), S_OK);
  // Every path, including empty and null, and every type value must get S_FALSE, so autoplay is
  // cancelled in all cases.
  for (LPCWSTR path : {u"D:\\", u"", static_cast<LPCWSTR>(nullptr)})
    for (DWORD type : {0u, 0x8u, 0xFFFFFFFFu}) EXPECT_EQ(blocker->AllowAutoPlay(path, type, nullptr, 0), S_FALSE);
  // The table holds one reference, the GetObject and the QueryInterface one each.
  EXPECT_EQ(blocker->AddRef(), 4u);
  // Release returning 3 confirms that AddRef and Release act on the same count.
  EXPECT_EQ(blocker->Release(), 3u);

  // other starts non-null so the test can check that a refused QueryInterface writes nullptr back.
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(object->QueryInterface(IID_IMoniker, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  blocker->Release();
  object->Release();
  table->Release();
  moniker->Release();
  EXPECT_EQ(RevokeAutoplayBlocker(), S_OK);
}

TEST_F(AutoplayTest, VersionRule) {
  struct Case {
    DWORD major, minor, build;
    bool newer;
  } cases[] = {
      {4, 0, 1381, false},        {5, 0, 2195, false}, {5, 0, 2196, true},  {5, 0, 0x10000 + 2195, false},
      {5, 1, 2600, true},         {5, 2, 3790, true},  {6, 0, 6000, true},  {10, 0, 19045, true},
  };
  for (const auto& c : cases) {
    zvtesting::MachineBuilder m;
    m.Windows(c.major, c.minor, c.build).Drive(u'C').Build();
    EXPECT_EQ(IsWindows2000OrLater(), c.newer) << c.major << "." << c.minor << "." << c.build;
  }
  // The extended record refused: the plain one is asked.
  zvtesting::MachineBuilder m;
  m.Windows(5, 1, 2600).Drive(u'C').Build();
  // The fault makes GetVersionExA fail with ERROR_INSUFFICIENT_BUFFER.
  const int id = zvplatform::AddFault({.op = "GetVersionExA", .error = ERROR_INSUFFICIENT_BUFFER});
  EXPECT_TRUE(IsWindows2000OrLater());
  // One hit shows the refused call was made once before the fallback produced the answer.
  EXPECT_EQ(zvplatform::FaultHits(id), 1u);
  zvplatform::RemoveFault(id);
}

TEST_F(AutoplayTest, FirstEngineRegistersFirstDestroyedRevokes) {
  Machine(5, 1, 2600);
  HRESULT answer = S_OK;
  // Before any registration the lookup finds nothing.
  EXPECT_EQ(AskRegisteredBlocker(&answer), MK_E_UNAVAILABLE);

  SuppressAutoplayAtInit(true);
  ASSERT_TRUE(AutoplayRecord().registered);
  const DWORD cookie = AutoplayRecord().cookie;
  // A registration made through the record always carries a non-zero cookie.
  EXPECT_NE(cookie, 0u);
  EXPECT_EQ(AskRegisteredBlocker(&answer), S_OK);
  EXPECT_EQ(answer, S_FALSE);

  // A second engine finds the record taken and registers nothing more.
  SuppressAutoplayAtInit(true);
  EXPECT_EQ(AutoplayRecord().cookie, cookie);

  // Revoking also clears the flag and zeroes the cookie, so a later call sees an empty record.
  RestoreAutoplayAtExit(true);
  EXPECT_FALSE(AutoplayRecord().registered);
  EXPECT_EQ(AutoplayRecord().cookie, 0u);
  EXPECT_EQ(AskRegisteredBlocker(&answer), MK_E_UNAVAILABLE);
  // The engine destroyed later finds nothing to revoke.
  RestoreAutoplayAtExit(true);
  EXPECT_EQ(AskRegisteredBlocker(&answer), MK_E_UNAVAILABLE);
}

TEST_F(AutoplayTest, NothingWithoutTheSettingOrOnWindows2000) {
  // On 5.0.2195 the version rule fails, so even with the setting on nothing is registered.
  Machine(5, 0, 2195);
  HRESULT answer = S_OK;
  SuppressAutoplayAtInit(true);
  EXPECT_FALSE(AutoplayRecord().registered);
  EXPECT_EQ(AskRegisteredBlocker(&answer), MK_E_UNAVAILABLE);

  zvtesting::MachineBuilder xp;
  xp.Windows(5, 1, 2600).Drive(u'C').Build();
  SuppressAutoplayAtInit(false);
  EXPECT_FALSE(AutoplayRecord().registered);
  EXPECT_EQ(AskRegisteredBlocker(&answer), MK_E_UNAVAILABLE);
  // A registration made stays when an engine without the setting goes.
  SuppressAutoplayAtInit(true);
  // With the setting off, exit leaves an existing registration in place.
  RestoreAutoplayAtExit(false);
  EXPECT_TRUE(AutoplayRecord().registered);
  EXPECT_EQ(AskRegisteredBlocker(&answer), S_OK);
}

// The same rule carried by copy engines: the first initialised registers, a second one finds it
// taken, an engine never initialised touches nothing, and the first one destroyed revokes.
TEST_F(AutoplayTest, CopyEnginesRegisterOnceAndTheFirstDestroyedRevokes) {
  Machine(5, 1, 2600);
  machine_.Directory(u"C:\\db");
  FCConfig config;
  config.DatabaseLocation = u"C:\\db\\session.db";
  // Each engine gets its own fake device manager; none of them touches autoplay until Initialize
  // is called.
  auto engine = [] { return std::make_unique<ZVFileCopier>(std::make_unique<zvtesting::FakeDeviceManager>()); };
  auto first = engine();
  auto second = engine();
  auto idle = engine();
  HRESULT answer = S_OK;
  ASSERT_EQ(first->Initialize(config), S_OK);
  ASSERT_TRUE(AutoplayRecord().registered);
  const DWORD cookie = AutoplayRecord().cookie;
  ASSERT_EQ(second->Initialize(config), S_OK);
  EXPECT_EQ(AutoplayRecord().cookie, cookie);
  // Destroying an engine that was never initialised must leave the registration in place.
  idle.reset();
  EXPECT_EQ(AskRegisteredBlocker(&answer), S_OK);
  EXPECT_EQ(answer, S_FALSE);
  // The first engine destroyed revokes the registration even though the second one is still alive.
  first.reset();
  EXPECT_FALSE(AutoplayRecord().registered);
  EXPECT_EQ(AskRegisteredBlocker(&answer), MK_E_UNAVAILABLE);
  second.reset();
  EXPECT_EQ(AskRegisteredBlocker(&answer), MK_E_UNAVAILABLE);
}
