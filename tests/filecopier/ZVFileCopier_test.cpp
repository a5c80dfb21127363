// The copy engine over a real session database and planner, with scripted targets: the public
// operations, the medium-by-medium loop with its questions, retries and failover, cancel, reset,
// resume in a new engine, and the backup table.
#include "filecopier/ZVFileCopier.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "filecopier/FCUtils.h"
#include "foundation/ZVLog.h"
#include "platform/testing/machine_builder.h"
#include "platform/testing/tools.h"
#include "platform/testing/win32_test.h"
#include "tests/filecopier/support/device_machine.h"
#include "tests/filecopier/support/fake_targets.h"
#include "tests/filecopier/support/recording_observer.h"
#include "win/clock.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/modules.h"
#include "win/text.h"

namespace zvfilecopier {
namespace {

using zvtesting::FakeDeviceManager;
using zvtesting::FakeTarget;
using Events = std::vector<std::pair<int, int>>;

constexpr const char16_t* kDb = u"C:\\db\\session.db";
constexpr std::size_t kKiB = 1024;
constexpr HRESULT kCanceled = static_cast<HRESULT>(0x800400F1);

using zvtesting::ScopedFault;

// Three files of 400 KiB on media of 1 MB: two media, a.bin and b.bin on the first.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_.Drive(u'C').Directory(u"C:\\db").Directory(u"C:\\WINDOWS");
    for (const char* name : {"a", "b", "c"})
      m_.File(u"C:\\src\\" + std::u16string(name, name + 1) + u".bin", std::string(400 * kKiB, name[0]));
    m_.Build();
    config_.DatabaseLocation = kDb;
    config_.VerifMode = 0;
  }

  // A new engine over one fake target of `type` on E:, initialised, observed and targeted.
  void MakeEngine(DeviceInfoTypeEnum type = DEVICE_TYPE_LOCAL_HARD_DRIVE, LONGLONG capacityMB = 1) {
    auto manager = std::make_unique<FakeDeviceManager>();
    manager_ = manager.get();
    target_ = manager_->Add(std::make_unique<FakeTarget>(type, u'E', capacityMB, 50));
    engine_ = std::make_unique<ZVFileCopier>(std::move(manager));
    ASSERT_EQ(engine_->Initialize(config_), S_OK);
    ASSERT_EQ(engine_->SetObserver(&observer_), S_OK);
    ASSERT_EQ(engine_->SelectTargetDevice(0), S_OK);
  }
  void Plan(std::initializer_list<const char16_t*> sources = {u"C:\\src\\a.bin", u"C:\\src\\b.bin",
                                                              u"C:\\src\\c.bin"}) {
    for (const char16_t* s : sources) ASSERT_EQ(engine_->AddElement(s, u"\\", 4), S_OK);
    ASSERT_EQ(engine_->CheckCopyIntegrity(), S_OK);
    ASSERT_EQ(engine_->Prepare(), S_OK);
    observer_.Clear();
  }
  std::string Sql(const std::string& query) const {
    std::string out = zvtesting::RunTool({"sqlite3", m_.HostPath(kDb), query}).out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  LONG StateId() const { return engine_->GetState()->m_Id; }
  // A new database with the three files planned onto two media and the first one written, the
  // copy stopped by the client; answers the session's name. The engine is gone.
  std::u16string StoppedAfterTheFirstMedium() {
    DeleteFileW(kDb);
    MakeEngine();
    Plan();
    const std::u16string session = engine_->SessionDatabase().GetCurrentSessionName();
    observer_.AnswerNext("CopyMediaSucceeded", {false});
    EXPECT_EQ(engine_->StartCopy(), S_OK);
    engine_.reset();
    return session;
  }
  static std::vector<std::u16string> Names(const PathVector& paths) { return paths; }
  // Writes `bytes` over the start of `file` in place, then moves its last-write time to one no plan
  // here holds; no folder on the way gets a new date.
  static void Touch(const char16_t* file, const std::string& bytes = "") {
    HANDLE h = CreateFileW(file, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    FILETIME later{0, 0x01F00000};
    ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &later));
    CloseHandle(h);
  }

  zvtesting::MachineBuilder m_;
  FCConfig config_;
  zvtesting::RecordingObserver observer_;  // outlives the engine
  FakeDeviceManager* manager_ = nullptr;
  FakeTarget* target_ = nullptr;
  std::unique_ptr<ZVFileCopier> engine_;
};

TEST_F(EngineTest, SmallOperationsOfTheEngine) {
  MakeEngine();
  EXPECT_EQ(engine_->GetVersion(), u"  9.0.28.53");
  // A finder of our own replaces the default one; null keeps it.
  auto* finder = new TmpFolderFinder();
  EXPECT_EQ(engine_->SetTmpFolderFinder(finder), S_OK);
  EXPECT_EQ(engine_->SetTmpFolderFinder(nullptr), static_cast<HRESULT>(0x80040104));
  EXPECT_EQ(engine_->GetTmpFolderFinder(), finder);
  // The finder learns the target's drive, where no temporary folder may lie.
  EXPECT_EQ(finder->GetTargetDrive(), u'E');
  ZVDeviceInfo info;
  EXPECT_EQ(engine_->GetTargetInfo(info), S_OK);
  EXPECT_EQ(info.m_DeviceLetter, u'E');
  EXPECT_EQ(engine_->SelectTargetDeviceFromLetter(u'q'), E_FAIL);
  EXPECT_EQ(engine_->m_TargetDevice, target_);
  EXPECT_EQ(engine_->SetSessionName(u"X"), S_OK);
  Plan();
  EXPECT_EQ(engine_->SessionDatabase().GetCurrentSessionName().rfind(u"X_", 0), 0u);
  int count = 0;
  EXPECT_EQ(engine_->GetMediaCount(count), S_OK);
  EXPECT_EQ(count, 2);
  // An estimate leaves the plan alone.
  DWORD estimate = 0;
  EXPECT_EQ(engine_->EstimateMediaCount(3, estimate), S_OK);
  EXPECT_EQ(estimate, 1u);
  EXPECT_EQ(engine_->GetMediaCount(count), S_OK);
  EXPECT_EQ(count, 2);
}

// The space test: 1.2 MB of sources on a disk with 3 MB free fails (3 MB do not hold them and the
// 2 MB kept free); with 4 MB it passes; a destructive copy compares the capacity instead.
TEST_F(EngineTest, IntegrityCheckComparesSpaceWithAMarginOfTwoMegabytes) {
  MakeEngine();
  for (const char16_t* s : {u"C:\\src\\a.bin", u"C:\\src\\b.bin", u"C:\\src\\c.bin"})
    ASSERT_EQ(engine_->AddElement(s, u"\\", 4), S_OK);
  struct Case {
    LONGLONG free, capacity;
    bool destructive;
    HRESULT expected;
  } cases[] = {{3, 100, false, static_cast<HRESULT>(0x800400D3)},
               {4, 100, false, S_OK},
               {0, 3, true, static_cast<HRESULT>(0x800400D3)},
               {0, 4, true, S_OK},
               {100, 2, true, static_cast<HRESULT>(0x800400D3)}};
  GenericParam on;
  for (const Case& c : cases) {
    engine_->SetState(GetFCState(FC_STATE_CONFIGURATION_SET));
    target_->m_Info.m_AvailableSpace = c.free;
    target_->m_Info.m_Capacity = c.capacity;
    config_.CopyIsDestructive = c.destructive;
    const_cast<FCConfig&>(engine_->Config()).CopyIsDestructive = c.destructive;
    EXPECT_EQ(engine_->CheckCopyIntegrity(), c.expected) << c.free << " " << c.capacity;
  }
}

// Judged to the byte: 1 MB of sources and the 2 MB kept free fit a room of exactly 3 MB (refused
// before, as "3 MB needed … 3 MB free"); a byte more does not, and the refusal's figures tell the
// need from the room.
TEST_F(EngineTest, SourcesAndTheMarginFitARoomOfExactlyTheirSize) {
  m_.File(u"C:\\one\\mib.bin", std::string(1 << 20, 'm'));
  MakeEngine();
  target_->m_Info.m_AvailableSpace = 3;
  ASSERT_EQ(engine_->AddElement(u"C:\\one\\mib.bin", u"\\", 4), S_OK);
  for (const std::size_t bytes : {std::size_t{1} << 20, (std::size_t{1} << 20) + 1}) {
    SCOPED_TRACE(bytes);
    m_.File(u"C:\\one\\mib.bin", std::string(bytes, 'm'));
    engine_->SetState(GetFCState(FC_STATE_CONFIGURATION_SET));
    const HRESULT hr = engine_->CheckCopyIntegrity();
    const ZVFileCopier::TargetSpace& space = engine_->GetTargetSpace();
    EXPECT_EQ(space.sourcesBytes, static_cast<LONGLONG>(bytes));
    EXPECT_EQ(space.roomBytes, 3 << 20);
    if (bytes == std::size_t{1} << 20) {
      EXPECT_EQ(hr, S_OK);
      continue;
    }
    EXPECT_EQ(hr, static_cast<HRESULT>(0x800400D3));
    const ZVFileCopier::TargetSpace::Figures f = space.InMegabytes();
    EXPECT_EQ(std::vector<std::u16string>({f.needed, f.sources, f.margin, f.room}),
              (std::vector<std::u16string>{u"3.000001", u"1.000001", u"2", u"3.000000"}));
  }
}

// The figures of a refusal in MB: whole where they differ so, else with the fewest decimals that
// tell the need from the room; the room cut, never rounded up past what it is.
TEST(TargetSpaceTest, FiguresHaveTheDecimalsThatTellTheNeedFromTheRoom) {
  constexpr LONGLONG MiB = 1 << 20;
  const struct {
    LONGLONG sources, room;
    std::vector<std::u16string> says;  // needed, sources, margin, room
  } cases[] = {
      {80 * MiB + MiB / 4, 63 * MiB + MiB / 2, {u"82", u"80", u"2", u"63"}},
      {7 * MiB + MiB / 4, 9 * MiB, {u"9.2", u"7.2", u"2", u"9.0"}},
      {7 * MiB + 3 * MiB / 4, 9 * MiB + 7 * MiB / 10, {u"10", u"8", u"2", u"9"}},
      {8 * MiB + MiB / 100, 10 * MiB, {u"10.01", u"8.01", u"2", u"10.00"}},
  };
  for (const auto& c : cases) {
    ZVFileCopier::TargetSpace space;
    space.sourcesBytes = c.sources;
    space.marginBytes = 2 * MiB;
    space.roomBytes = c.room;
    const ZVFileCopier::TargetSpace::Figures f = space.InMegabytes();
    EXPECT_EQ(std::vector<std::u16string>({f.needed, f.sources, f.margin, f.room}), c.says) << c.sources << " " << c.room;
  }
}

TEST_F(EngineTest, CopyOfTwoMediaToADiskCommitsTheSession) {
  MakeEngine();
  Plan();
  ASSERT_EQ(engine_->StartCopy(), S_OK);
  EXPECT_EQ(observer_.Events(), (Events{{FC_EVENT_STARTED, 1},
                                        {FC_EVENT_COPY, 1},
                                        {FC_EVENT_REQUEST_NEW_MEDIA, 1},
                                        {FC_EVENT_REQUEST_NEW_MEDIA, 4},
                                        {FC_EVENT_MEDIA_VALIDATION, 1},
                                        {FC_EVENT_MEDIA_VALIDATION, 4},
                                        {FC_EVENT_COPY, 1},
                                        {FC_EVENT_FINISHED, 4}}));
  EXPECT_EQ(observer_.Count("CopyMediaSucceeded"), 1u);
  EXPECT_EQ(observer_.Count("CopyHasFinished"), 1u);
  EXPECT_EQ(observer_.Count("DriveMediaCreated"), 2u);
  ASSERT_EQ(target_->copied.size(), 2u);
  EXPECT_EQ(target_->copied[0], (PathVector{u"C:\\src\\a.bin", u"C:\\src\\b.bin"}));
  EXPECT_EQ(target_->copied[1], (PathVector{u"C:\\src\\c.bin"}));
  EXPECT_EQ(target_->begins, 1);
  EXPECT_EQ(target_->ends, 1);
  EXPECT_EQ(StateId(), FC_STATE_FINISHED);
  EXPECT_EQ(Sql("SELECT Status FROM Session; SELECT count(*) FROM File;"), "2\n0");
}

// Two copies sharing the session database that plan in the same second keep a session each: the
// later one takes the next second's name. Regression: it took the earlier one's name and purged its
// rows, and the earlier copy then found nothing to copy.
TEST_F(EngineTest, TwoCopiesPlannedInTheSameSecondKeepASessionEach) {
  const zvplatform::ScopedVirtualTime time(SYSTEMTIME{2026, 12, 14, 1, 9, 0, 0, 0});
  MakeEngine();
  ASSERT_EQ(engine_->SetSessionName(u"twin"), S_OK);
  Plan();
  auto manager = std::make_unique<FakeDeviceManager>();
  FakeTarget* other = manager->Add(std::make_unique<FakeTarget>(DEVICE_TYPE_LOCAL_HARD_DRIVE, u'F', 1, 50));
  zvtesting::RecordingObserver otherObserver;
  ZVFileCopier later(std::move(manager));
  ASSERT_EQ(later.Initialize(config_), S_OK);
  ASSERT_EQ(later.SetObserver(&otherObserver), S_OK);
  ASSERT_EQ(later.SelectTargetDevice(0), S_OK);
  ASSERT_EQ(later.SetSessionName(u"twin"), S_OK);
  for (const char16_t* source : {u"C:\\src\\a.bin", u"C:\\src\\c.bin"}) ASSERT_EQ(later.AddElement(source, u"\\", 4), S_OK);
  ASSERT_EQ(later.CheckCopyIntegrity(), S_OK);
  ASSERT_EQ(later.Prepare(), S_OK);

  const std::u16string first = engine_->SessionDatabase().GetCurrentSessionName();
  const std::u16string second = later.SessionDatabase().GetCurrentSessionName();
  ASSERT_EQ(first.substr(0, 5), u"twin_");
  EXPECT_EQ(second, u"twin_" + zvplatform::Utf8ToUtf16(std::to_string(std::stoll(std::string(first.begin() + 5, first.end())) + 1)));
  EXPECT_EQ(Sql("SELECT count(*) FROM Session; SELECT count(*) FROM File;"), "2\n5");
  ASSERT_EQ(engine_->StartCopy(), S_OK);
  ASSERT_EQ(later.StartCopy(), S_OK);
  ASSERT_EQ(target_->copied.size(), 2u);
  EXPECT_EQ(target_->copied[1], (PathVector{u"C:\\src\\c.bin"}));
  ASSERT_EQ(other->copied.size(), 1u);
  EXPECT_EQ(other->copied[0], (PathVector{u"C:\\src\\a.bin", u"C:\\src\\c.bin"}));
}

// A source the client chose not to copy is neither committed nor reported copied, and the copy
// counts it.
TEST_F(EngineTest, SkippedSourcesAreNotReportedCopied) {
  MakeEngine();
  Plan();
  target_->skip = {u"C:\\src\\b.bin"};
  observer_.OnCall("CopyMediaSucceeded", [this] {
    EXPECT_EQ(Sql("SELECT SourcePath, State FROM File ORDER BY SourcePath;"),
              "C:\\src\\a.bin|3\nC:\\src\\b.bin|2\nC:\\src\\c.bin|1");
  });
  ASSERT_EQ(engine_->StartCopy(), S_OK);
  EXPECT_EQ(observer_.CallsOf("FileCopied"),
            (std::vector<std::string>{"FileCopied(C:\\src\\a.bin,)", "FileCopied(C:\\src\\c.bin,)"}));
  EXPECT_EQ(engine_->GetSkippedCount(), 1u);
}

TEST_F(EngineTest, NumberedVolumeNamesOnlyForSeveralMedia) {
  config_.NumberVolumeNames = true;
  MakeEngine();
  engine_->m_VolumeName = u"BACKUP";
  Plan();
  ASSERT_EQ(engine_->StartCopy(), S_OK);
  EXPECT_EQ(target_->volumeNames, (std::vector<std::u16string>{u"BACKUP_1", u"BACKUP_2"}));
}

TEST_F(EngineTest, DecliningAfterTheFirstMediumKeepsTheSessionOpen) {
  MakeEngine();
  Plan();
  observer_.AnswerNext("CopyMediaSucceeded", {false});
  ASSERT_EQ(engine_->StartCopy(), S_OK);
  EXPECT_EQ(observer_.Events().back(), (std::pair<int, int>{FC_EVENT_FINISHED, FC_SUBTYPE_END}));
  EXPECT_EQ(target_->copied.size(), 1u);
  EXPECT_EQ(StateId(), FC_STATE_COPYING);
  EXPECT_EQ(engine_->GetMediaNumber(), 2);
  EXPECT_EQ(Sql("SELECT count(*) FROM File WHERE State=1;"), "1");
}

// A copy that fails for ever while the observer keeps asking for a retry: every failover count,
// zero and negative ones included, ends the copy; an optical target switches engines once.
TEST_F(EngineTest, RetriesAreBoundedAndTheFailoverHappensOnce) {
  struct Case {
    DeviceInfoTypeEnum type;
    int failoverCount;
    std::size_t attempts;
    int failovers;
  } cases[] = {
      {DEVICE_TYPE_LOCAL_HARD_DRIVE, -1, 1, 0}, {DEVICE_TYPE_LOCAL_HARD_DRIVE, 0, 1, 0},
      {DEVICE_TYPE_LOCAL_HARD_DRIVE, 1, 2, 0},  {DEVICE_TYPE_LOCAL_HARD_DRIVE, 3, 4, 0},
      {DEVICE_TYPE_OPTICAL_DEVICE, -5, 1, 0},   {DEVICE_TYPE_OPTICAL_DEVICE, 0, 1, 0},
      {DEVICE_TYPE_OPTICAL_DEVICE, 1, 2, 1},    {DEVICE_TYPE_OPTICAL_DEVICE, 2, 3, 1},
  };
  for (const Case& c : cases) {
    config_.Failover_count = c.failoverCount;
    MakeEngine(c.type);
    Plan();
    target_->copyResults.assign(10, E_FAIL);
    observer_.AnswerAlways("CopyFailed", {true});
    EXPECT_EQ(engine_->StartCopy(), E_FAIL) << c.failoverCount;
    EXPECT_EQ(target_->copied.size(), c.attempts) << c.type << " " << c.failoverCount;
    EXPECT_EQ(manager_->failovers, c.failovers) << c.type << " " << c.failoverCount;
    engine_.reset();
  }
}

// A failover whose new engine no longer has the drive deletes the target: the engine holds no
// pointer to it afterwards (the clean-up of the reset and of the destructor would reach it).
TEST_F(EngineTest, AFailoverThatLosesTheDriveDropsTheTarget) {
  struct LosingManager : FakeDeviceManager {
    HRESULT LoadFailOverEngine(ZVDevice* inCurrent, ZVDevice*& outNew) override {
      ++failovers;
      std::erase_if(targets, [&](const auto& t) { return t.get() == inCurrent; });
      outNew = nullptr;
      return static_cast<HRESULT>(0x800400FD);
    }
  };
  config_.Failover_count = 1;
  auto manager = std::make_unique<LosingManager>();
  auto* target = manager->Add(std::make_unique<FakeTarget>(DEVICE_TYPE_OPTICAL_DEVICE, u'E', 1, 50));
  target->copyResults.assign(4, E_FAIL);
  auto* losing = manager.get();
  engine_ = std::make_unique<ZVFileCopier>(std::move(manager));
  ASSERT_EQ(engine_->Initialize(config_), S_OK);
  ASSERT_EQ(engine_->SetObserver(&observer_), S_OK);
  ASSERT_EQ(engine_->SelectTargetDevice(0), S_OK);
  Plan({u"C:\\src\\a.bin"});
  observer_.AnswerAlways("CopyFailed", {true});
  EXPECT_EQ(engine_->StartCopy(), static_cast<HRESULT>(0x800400EF));
  EXPECT_EQ(losing->failovers, 1);
  EXPECT_TRUE(losing->targets.empty());
  ZVDeviceInfo info;
  EXPECT_EQ(engine_->GetTargetInfo(info), static_cast<HRESULT>(0x800400D4));
  EXPECT_EQ(engine_->Reset(false), S_OK);
}

TEST_F(EngineTest, CopyFailureWithRetryCopiesTheMediumAgainAfterAValidMedium) {
  config_.Failover_count = 2;
  MakeEngine();
  Plan({u"C:\\src\\a.bin"});
  target_->copyResults = {E_FAIL};
  ASSERT_EQ(engine_->StartCopy(), S_OK);
  EXPECT_EQ(target_->copied.size(), 2u);
  EXPECT_EQ(observer_.Events(), (Events{{FC_EVENT_STARTED, 1},
                                        {FC_EVENT_COPY, 1},
                                        {FC_EVENT_COPY, 6},
                                        {FC_EVENT_REQUEST_NEW_MEDIA, 1},
                                        {FC_EVENT_REQUEST_NEW_MEDIA, 4},
                                        {FC_EVENT_MEDIA_VALIDATION, 1},
                                        {FC_EVENT_MEDIA_VALIDATION, 4},
                                        {FC_EVENT_COPY, 1},
                                        {FC_EVENT_FINISHED, 4}}));
  // Declining the retry ends the copy as cancelled.
  engine_.reset();
  MakeEngine();
  Plan({u"C:\\src\\a.bin"});
  target_->copyResults = {E_FAIL};
  observer_.AnswerNext("CopyFailed", {false});
  EXPECT_EQ(engine_->StartCopy(), kCanceled);
}

TEST_F(EngineTest, VerificationFailureWithAndWithoutRetry) {
  config_.VerifMode = 1;
  config_.Failover_count = 2;
  MakeEngine();
  Plan({u"C:\\src\\a.bin"});
  const HRESULT verifyError = static_cast<HRESULT>(0x80070017);
  target_->verifyResults = {verifyError};
  EXPECT_EQ(engine_->StartCopy(), verifyError);
  EXPECT_EQ(observer_.Events().back(), (std::pair<int, int>{FC_EVENT_FINISHED, FC_SUBTYPE_END}));
  EXPECT_EQ(observer_.Count("CopyHasFinished"), 0u);

  engine_.reset();
  MakeEngine();
  Plan({u"C:\\src\\a.bin"});
  target_->verifyResults = {verifyError};
  observer_.AnswerNext("VerifFailed", {true});
  ASSERT_EQ(engine_->StartCopy(), S_OK);
  // The same medium again at once: no wait and no validation in between.
  EXPECT_EQ(observer_.Events(), (Events{{FC_EVENT_STARTED, 1},
                                        {FC_EVENT_COPY, 1},
                                        {FC_EVENT_VERIFYING, 1},
                                        {FC_EVENT_VERIFYING, 6},
                                        {FC_EVENT_COPY, 1},
                                        {FC_EVENT_VERIFYING, 1},
                                        {FC_EVENT_VERIFYING, 4},
                                        {FC_EVENT_FINISHED, 4}}));
  EXPECT_EQ(target_->verifies, 2);
}

TEST_F(EngineTest, CancelFromACallbackEndsTheCopyAsCancelled) {
  MakeEngine();
  Plan();
  observer_.OnCall("NotifyUser", [&] {
    if (observer_.Events().back() == std::pair<int, int>{FC_EVENT_COPY, FC_SUBTYPE_START}) engine_->Cancel();
  });
  EXPECT_EQ(engine_->StartCopy(), kCanceled);
  EXPECT_EQ(target_->ends, 1);
  EXPECT_EQ(observer_.Count("CopyHasFinished"), 0u);
  EXPECT_EQ(Sql("SELECT Status FROM Session;"), "1");
}

// The medium's files cannot be read (its rows are gone): the copy fails, nothing is copied.
TEST_F(EngineTest, UnreadableMediumContentFailsTheCopy) {
  MakeEngine();
  Plan();
  Sql("DELETE FROM File;");
  EXPECT_EQ(engine_->StartCopy(), static_cast<HRESULT>(0x800400D6));
  EXPECT_TRUE(target_->copied.empty());
}

// A refused disc in each of the waits: after a verified disc the request is posted again before
// the refusal (19/1 then 20/6); a resume waits for the refused disc to be replaced before it asks
// again (a second wait for a medium in the same round).
TEST_F(EngineTest, RefusedDiscInTheWaitsAfterAVerifiedDiscAndOnResume) {
  config_.VerifMode = 1;
  MakeEngine(DEVICE_TYPE_OPTICAL_DEVICE);
  Plan();
  target_->validateResults = {E_FAIL, S_OK};
  observer_.AnswerNext("CopyMediaSucceeded", {true});
  ASSERT_EQ(engine_->StartCopy(), S_OK);
  Events waited;
  for (const auto& e : observer_.Events())
    if (e.first == FC_EVENT_REQUEST_NEW_MEDIA || e.first == FC_EVENT_MEDIA_VALIDATION) waited.push_back(e);
  EXPECT_EQ(waited, (Events{{FC_EVENT_REQUEST_NEW_MEDIA, FC_SUBTYPE_END},
                            {FC_EVENT_MEDIA_VALIDATION, FC_SUBTYPE_START},
                            {FC_EVENT_REQUEST_NEW_MEDIA, FC_SUBTYPE_START},
                            {FC_EVENT_MEDIA_VALIDATION, FC_SUBTYPE_ERROR},
                            {FC_EVENT_REQUEST_NEW_MEDIA, FC_SUBTYPE_END},
                            {FC_EVENT_MEDIA_VALIDATION, FC_SUBTYPE_START},
                            {FC_EVENT_MEDIA_VALIDATION, FC_SUBTYPE_END}}));
  EXPECT_EQ(target_->waits, 2);

  engine_.reset();
  MakeEngine(DEVICE_TYPE_OPTICAL_DEVICE);
  Plan();
  const std::u16string session = engine_->SessionDatabase().GetCurrentSessionName();
  observer_.AnswerNext("CopyMediaSucceeded", {false});
  ASSERT_EQ(engine_->StartCopy(), S_OK);
  engine_.reset();
  MakeEngine(DEVICE_TYPE_OPTICAL_DEVICE);
  observer_.Clear();
  target_->validateResults = {E_FAIL, S_OK};
  ASSERT_EQ(engine_->Resume(session.c_str()), S_OK);
  EXPECT_EQ(observer_.Events(), (Events{{FC_EVENT_RESUME, FC_SUBTYPE_NOT_DEFINED},
                                        {FC_EVENT_REQUEST_NEW_MEDIA, FC_SUBTYPE_START},
                                        {FC_EVENT_REQUEST_NEW_MEDIA, FC_SUBTYPE_END},
                                        {FC_EVENT_MEDIA_VALIDATION, FC_SUBTYPE_START},
                                        {FC_EVENT_MEDIA_VALIDATION, FC_SUBTYPE_ERROR},
                                        {FC_EVENT_REQUEST_NEW_MEDIA, FC_SUBTYPE_START},
                                        {FC_EVENT_REQUEST_NEW_MEDIA, FC_SUBTYPE_END},
                                        {FC_EVENT_MEDIA_VALIDATION, FC_SUBTYPE_START},
                                        {FC_EVENT_MEDIA_VALIDATION, FC_SUBTYPE_END}}));
  EXPECT_EQ(target_->waits, 3) << "the refused disc, its replacement, and the round that judges it";
}

// The observer aborts the wait for the next disc: the copy ends instead of waiting for ever.
TEST_F(EngineTest, AbortedMediumWaitEndsTheCopy) {
  MakeEngine(DEVICE_TYPE_OPTICAL_DEVICE);
  Plan();
  target_->waitResult = E_FAIL;
  EXPECT_EQ(engine_->StartCopy(), kCanceled);
  EXPECT_EQ(target_->copied.size(), 1u);
  EXPECT_EQ(target_->waits, 1);
  EXPECT_EQ(manager_->opticalSwitch, 1) << "the optical target gets the configuration's burn flow";
}

TEST_F(EngineTest, SourceChangedSincePlanningStopsTheCopy) {
  MakeEngine();
  Plan();
  Touch(u"C:\\src\\c.bin");
  EXPECT_EQ(engine_->StartCopy(), static_cast<HRESULT>(0x800400F8));
  EXPECT_TRUE(target_->copied.empty());
}

// A copy or a resume that stops at a changed source leaves no read of the session database open:
// another process (here the sqlite3 shell) commits at once.
TEST_F(EngineTest, AStopAtAChangedSourceLeavesTheDatabaseToOthers) {
  const auto othersCommit = [this] {
    return zvtesting::RunTool({"sqlite3", m_.HostPath(kDb), "UPDATE Session SET Status=Status;"}).status == 0;
  };
  const std::u16string session = StoppedAfterTheFirstMedium();
  Touch(u"C:\\src\\c.bin");
  MakeEngine();
  EXPECT_EQ(engine_->Resume(session.c_str()), E_FAIL);
  EXPECT_TRUE(othersCommit()) << "after the resume";

  DeleteFileW(kDb);
  MakeEngine();
  Plan();
  Touch(u"C:\\src\\a.bin");
  EXPECT_EQ(engine_->StartCopy(), static_cast<HRESULT>(0x800400F8));
  EXPECT_TRUE(othersCommit()) << "after the copy";
}

// A file deleted or rewritten deep below a folder of the next medium, whose own date stays as
// planned, stops the copy before that medium and is named; the backup's index files rewritten on
// purpose, and a file of a folder already written, do not stop it.
TEST_F(EngineTest, AFileChangedBelowAFolderOfTheNextMediumStopsTheCopy) {
  constexpr const char16_t* kDeep = u"C:\\tree\\two\\deep\\x.bin";
  const struct {
    const char* what;
    const char16_t* file;
    bool gone;
    HRESULT expected;
    const char16_t* named;
  } cases[] = {
      {"deleted", kDeep, true, static_cast<HRESULT>(0x800400F8), kDeep},
      {"rewritten", kDeep, false, static_cast<HRESULT>(0x800400F8), kDeep},
      {"an index file rewritten", u"C:\\tree\\two\\deep\\BASE.DAT", false, S_OK, u""},
      {"a written folder's file rewritten", u"C:\\tree\\one\\a.bin", false, S_OK, u""},
  };
  std::function<void()> change;
  observer_.OnCall("CopyMediaSucceeded", [&] { change(); }, 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    m_.File(u"C:\\tree\\one\\a.bin", std::string(400 * kKiB, 'a'))
        .File(u"C:\\tree\\one\\b.bin", std::string(400 * kKiB, 'b'))
        .File(kDeep, std::string(400 * kKiB, 'x'))
        .File(u"C:\\tree\\two\\deep\\BASE.DAT", "index");
    DeleteFileW(kDb);
    MakeEngine();
    Plan({u"C:\\tree\\one", u"C:\\tree\\two"});
    change = [&] {
      if (c.gone)
        ASSERT_TRUE(DeleteFileW(c.file));
      else
        Touch(c.file, "new");
    };
    EXPECT_EQ(engine_->StartCopy(), c.expected);
    EXPECT_EQ(engine_->FailedSource(), c.named);
    ASSERT_FALSE(target_->copied.empty());
    EXPECT_EQ(target_->copied[0], (PathVector{u"C:\\tree\\one"}));
    EXPECT_EQ(target_->copied.size(), c.expected == S_OK ? 2u : 1u);
  }
}

// The system's own files below a planned folder change during the copy whatever the plan holds: the
// session database with its journal, the session's folder beside it and the log in use do not stop
// it, nor its resume (a copy of a folder that holds the database once stopped before its first
// medium). They lie deeper than the planned folder, whose own date the copy compares.
TEST_F(EngineTest, TheSystemsOwnFilesBelowAPlannedFolderDoNotStopTheCopy) {
  config_.DatabaseLocation = u"C:\\users\\ZRV\\session.db";
  config_.AddAskMediaFiles = true;  // the session's folder gets the media's marker files
  std::string ini = "\xFF\xFE";     // UTF-16LE log settings: every level
  for (char c : std::string("[log]\r\nloglevel=63\r\n")) ini += {c, '\0'};
  m_.File(u"C:\\tree\\one\\a.bin", std::string(400 * kKiB, 'a'))
      .File(u"C:\\tree\\one\\b.bin", std::string(400 * kKiB, 'b'))
      .File(u"C:\\users\\filler.bin", std::string(300 * kKiB, 'f'))
      .File(u"C:\\App\\ZV_LOG.INI", ini)
      .Directory(u"C:\\users\\ZRV")
      .Directory(u"C:\\users\\Logs");
  zvplatform::SetProgramPath(u"C:\\App\\client.exe");
  zvlib::CZVLog& log = *zvlib::CZVLog::GetInstance();
  log.SetLogFile(zvlib::CZVString(u"C:\\users\\Logs\\engine"));
  ASSERT_TRUE(log.Open(TRUE, FALSE));
  zvplatform::SetProgramPath(u"");
  // The plan takes the folders in the order of their names: C:\users is left for the resume.
  for (const bool resumed : {true, false}) {
    SCOPED_TRACE(resumed ? "stopped after the first medium and resumed" : "straight through");
    MakeEngine();
    Plan({u"C:\\tree\\one", u"C:\\users"});
    const std::u16string session = engine_->SessionDatabase().GetCurrentSessionName();
    if (resumed) observer_.AnswerNext("CopyMediaSucceeded", {false});
    ASSERT_EQ(engine_->StartCopy(), S_OK) << zvplatform::Utf16ToUtf8(engine_->FailedSource());
    if (resumed) {
      ASSERT_EQ(target_->copied.size(), 1u);
      ASSERT_EQ(target_->copied[0].front(), u"C:\\tree\\one") << "the resume writes C:\\users";
      MakeEngine();
      ASSERT_EQ(engine_->Resume(session.c_str()), S_OK);
      ASSERT_EQ(engine_->StartResumedSession(), S_OK) << zvplatform::Utf16ToUtf8(engine_->FailedSource());
    }
    EXPECT_EQ(target_->copied.size(), resumed ? 1u : 2u);
    EXPECT_EQ(StateId(), FC_STATE_FINISHED);
  }
  log.Close(FALSE);
}

// A planned folder's date moves during the copy (here after the first medium): the session
// database's journal moves it, and so does any file that comes or goes in a live folder. Its date
// alone stops neither the copy nor its resume, the files below it being as planned; a planned file
// below it that changed stops the copy, named. (A folder's date moved otherwise once stopped it.)
TEST_F(EngineTest, APlannedFolderHoldingTheSessionDatabaseDoesNotStopTheCopyByItsDate) {
  m_.File(u"C:\\tree\\one\\a.bin", std::string(400 * kKiB, 'a'))
      .File(u"C:\\tree\\one\\b.bin", std::string(400 * kKiB, 'b'))
      .File(u"C:\\users\\filler.bin", std::string(300 * kKiB, 'f'))
      .File(u"C:\\zother\\filler.bin", std::string(300 * kKiB, 'f'))
      .Directory(u"C:\\users\\ZRV");
  constexpr HRESULT kChanged = static_cast<HRESULT>(0x800400F8);
  const struct {
    const char16_t* database;
    const char16_t* planned;  // written second; its date moves after the first medium
    HRESULT copy;
    const char16_t* named;  // by the failure: the file below the folder written anew
  } cases[] = {
      {u"C:\\users\\session.db", u"C:\\users", S_OK, u""},
      {u"C:\\users\\session.db", u"C:\\zother", S_OK, u""},
      {u"C:\\users\\ZRV\\session.db", u"C:\\users", S_OK, u""},
      {u"C:\\users\\session.db", u"C:\\zother", kChanged, u"C:\\zother\\filler.bin"},
  };
  for (const auto& c : cases) {
    for (const bool resumed : {false, true}) {
      if (resumed && c.copy != S_OK) continue;  // a resume compares the files below, unchanged here
      SCOPED_TRACE(zvplatform::Utf16ToUtf8(c.database) + " " + zvplatform::Utf16ToUtf8(c.planned) +
                   (resumed ? ", stopped after the first medium and resumed" : ""));
      config_.DatabaseLocation = c.database;
      MakeEngine();
      Plan({u"C:\\tree\\one", c.planned});
      const std::u16string session = engine_->SessionDatabase().GetCurrentSessionName();
      const std::string folder = m_.HostPath(c.planned);
      auto moveDate = [&] {
        if (c.copy != S_OK) m_.File(std::u16string(c.named), std::string(300 * kKiB, 'g'));
        ASSERT_EQ(zvtesting::RunTool({"touch", "-d", "@2000000000", folder}).status, 0);
      };
      if (resumed) {
        observer_.AnswerNext("CopyMediaSucceeded", {false});
        ASSERT_EQ(engine_->StartCopy(), S_OK);
        ASSERT_EQ(target_->copied.size(), 1u);
        moveDate();
        MakeEngine();
        ASSERT_EQ(engine_->Resume(session.c_str()), S_OK);
        EXPECT_EQ(engine_->StartResumedSession(), S_OK) << zvplatform::Utf16ToUtf8(engine_->FailedSource());
        EXPECT_EQ(target_->copied.size(), 1u);
      } else {
        observer_.OnCall("CopyMediaSucceeded", moveDate);
        EXPECT_EQ(engine_->StartCopy(), c.copy) << zvplatform::Utf16ToUtf8(engine_->FailedSource());
        EXPECT_EQ(engine_->FailedSource(), c.named);
        EXPECT_EQ(target_->copied.size(), c.copy == S_OK ? 2u : 1u);
      }
    }
  }
}

// The backup's index files and the archiver's master log are written again after planning: their
// new dates do not stop the copy.
TEST_F(EngineTest, BookkeepingFilesRewrittenAfterPlanningDoNotStopTheCopy) {
  for (const char16_t* name : {u"C:\\log\\BASE.DAT", u"C:\\log\\SPLIT.LOG", u"C:\\log\\MASTER.LOG"}) {
    SCOPED_TRACE(zvplatform::Utf16ToUtf8(name));
    m_.File(name, "planned");
    MakeEngine(DEVICE_TYPE_LOCAL_HARD_DRIVE, 4);
    Plan({u"C:\\src\\a.bin", name});
    Touch(name);
    EXPECT_EQ(engine_->StartCopy(), S_OK);
    ASSERT_EQ(target_->copied.size(), 1u);
    EXPECT_EQ(target_->copied[0].size(), 2u);
  }
}

TEST_F(EngineTest, ResetKeepsOrClearsTheSources) {
  MakeEngine();
  Plan();
  ASSERT_EQ(engine_->Reset(true), S_OK);
  EXPECT_EQ(StateId(), FC_STATE_OBSERVER_SET);
  EXPECT_EQ(engine_->FileContainer().Elements().size(), 3u);
  EXPECT_EQ(Sql("SELECT count(*) FROM Session;"), "0");
  // The kept sources plan again without being added.
  ASSERT_EQ(engine_->SelectTargetDevice(0), S_OK);
  ASSERT_EQ(engine_->CheckCopyIntegrity(), S_OK);
  ASSERT_EQ(engine_->Prepare(), S_OK);
  ASSERT_EQ(engine_->Reset(false), S_OK);
  EXPECT_TRUE(engine_->FileContainer().IsEmpty());
}

// A copy declined after its first medium is taken up by a new engine on the same database; the
// session's name holds a quote, which the media-size query must take as a value. The ask-media
// marker files are planned sources: the first engine's end must leave them for the resume.
TEST_F(EngineTest, ResumeInANewEngineFinishesTheSession) {
  config_.AddAskMediaFiles = true;
  MakeEngine();
  ASSERT_EQ(engine_->SetSessionName(u"it's"), S_OK);
  Plan();
  const std::u16string session = engine_->SessionDatabase().GetCurrentSessionName();
  observer_.AnswerNext("CopyMediaSucceeded", {false});
  ASSERT_EQ(engine_->StartCopy(), S_OK);
  engine_.reset();

  MakeEngine();
  EXPECT_EQ(engine_->Resume(u"no such session"), static_cast<HRESULT>(0x800400DA));
  ASSERT_EQ(engine_->Resume(session.c_str()), S_OK);
  EXPECT_EQ(StateId(), FC_STATE_READY);
  EXPECT_EQ(engine_->GetMediaNumber(), 2);
  EXPECT_EQ(engine_->GetMediaSize(), 1);
  ASSERT_EQ(engine_->StartResumedSession(), S_OK);
  ASSERT_EQ(target_->copied.size(), 1u);
  EXPECT_EQ(target_->copied[0].front(), u"C:\\src\\c.bin");
  EXPECT_EQ(target_->copied[0].size(), 2u);  // with the medium's marker file
  EXPECT_EQ(StateId(), FC_STATE_FINISHED);
  EXPECT_EQ(Sql("SELECT count(*) FROM File;"), "0");
}

// A copy killed once every medium was written, after its last files were committed and before the
// session was, or after the session was committed and before its status: a resume closes it
// without a medium or a copy. A session whose copy never started still has no plan to go on with.
TEST_F(EngineTest, ResumeOfASessionWithEveryMediumWrittenClosesIt) {
  const struct {
    const char* name;
    std::string sql;
    HRESULT resumed;
  } cases[] = {
      {"files committed, the session not", "UPDATE File SET State=3;", S_OK},
      {"session committed, its status not", "DELETE FROM File; DELETE FROM Media;", S_OK},
      {"the copy never started", "DELETE FROM File; DELETE FROM Media; UPDATE Session SET Status=0;",
       static_cast<HRESULT>(0x800400DB)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::u16string session = StoppedAfterTheFirstMedium();
    Sql(c.sql);
    MakeEngine();
    observer_.Clear();
    ASSERT_EQ(engine_->Resume(session.c_str()), c.resumed);
    if (FAILED(c.resumed)) continue;
    EXPECT_EQ(StateId(), FC_STATE_READY);
    ASSERT_EQ(engine_->StartResumedSession(), S_OK);
    EXPECT_EQ(StateId(), FC_STATE_FINISHED);
    EXPECT_TRUE(target_->copied.empty());
    EXPECT_EQ(target_->waits, 0);
    EXPECT_EQ(observer_.Events().back(), (std::pair<int, int>{FC_EVENT_FINISHED, FC_SUBTYPE_END}));
    EXPECT_EQ(Sql("SELECT count(*) FROM File; SELECT count(*) FROM Media; SELECT Status FROM Session;"), "0\n0\n2");
    // Closed once, it is closed again as often as it is resumed.
    engine_.reset();
    MakeEngine();
    ASSERT_EQ(engine_->Resume(session.c_str()), S_OK);
    EXPECT_EQ(engine_->StartResumedSession(), S_OK);
  }
}

// Crafted or damaged rows of a session stopped after its first medium: the resume refuses the
// session with its own code, writes nothing (the database is the same byte for byte), copies
// nothing, and never takes a medium it cannot read for a medium written.
TEST_F(EngineTest, ResumeRefusesADamagedSessionAndWritesNothing) {
  const struct {
    const char* name;
    std::string sql;
  } cases[] = {
      {"medium index beyond 32 bits", "UPDATE Media SET MediaIndex=4294967298 WHERE MediaIndex=2;"},
      {"medium index 0", "UPDATE Media SET MediaIndex=0 WHERE MediaIndex=2;"},
      {"two media of one number", "UPDATE Media SET MediaIndex=1;"},
      {"state out of range", "UPDATE File SET State=7 WHERE State=1;"},
      {"state as text", "UPDATE File SET State='one' WHERE State=1;"},
      {"file without medium", "UPDATE File SET MediaId=NULL WHERE State=1;"},
      {"file on another session's medium", "UPDATE File SET MediaId=MediaId+100 WHERE State=1;"},
      {"file planned twice", "INSERT INTO File(SourcePath,DestinationPath,Size,State,LastModif,UserData,MediaId,"
                             "SessionId) SELECT SourcePath,DestinationPath,Size,State,LastModif,UserData,MediaId,"
                             "SessionId FROM File WHERE State=1;"},
      {"file without source", "UPDATE File SET SourcePath=NULL WHERE State=1;"},
      {"two sessions of the name", "INSERT INTO Session(Name,Creation_Date,Media_Size,Type,Status) SELECT Name,"
                                   "Creation_Date,Media_Size,Type,Status FROM Session;"},
      {"status out of range", "UPDATE Session SET Status=9;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::u16string session = StoppedAfterTheFirstMedium();
    ASSERT_EQ(Sql("SELECT count(*) FROM File WHERE State=3; SELECT count(*) FROM File WHERE State=1;"), "2\n1");
    Sql(c.sql);
    const std::string before = m_.ReadFile(kDb);
    MakeEngine();
    observer_.Clear();
    EXPECT_EQ(engine_->Resume(session.c_str()), static_cast<HRESULT>(0x80040115));
    EXPECT_EQ(observer_.Events(), (Events{{FC_EVENT_RESUME, FC_SUBTYPE_NOT_DEFINED}, {FC_EVENT_RESUME, FC_SUBTYPE_ERROR}}));
    EXPECT_NE(StateId(), FC_STATE_READY);
    EXPECT_EQ(engine_->StartResumedSession(), E_ACCESSDENIED);
    engine_.reset();
    EXPECT_TRUE(m_.ReadFile(kDb) == before) << "the database is left as it was";
  }
}

// A page of table File that cannot be read is a damaged session, not a missing one, and the rows
// before it are not taken for the whole plan.
TEST_F(EngineTest, ResumeOverADamagedPageIsNotSessionNotFound) {
  std::vector<std::u16string> files;
  for (int i = 0; i < 60; ++i)
    files.push_back(u"C:\\many\\" + std::u16string(60, u'f') + zvplatform::Utf8ToUtf16(std::to_string(i)));
  for (const std::u16string& file : files) m_.File(file, "x");
  MakeEngine(DEVICE_TYPE_LOCAL_HARD_DRIVE, 100);
  ASSERT_EQ(engine_->SetSessionName(u"S"), S_OK);
  for (const std::u16string& file : files) ASSERT_EQ(engine_->AddElement(file.c_str(), u"\\many", 4), S_OK);
  ASSERT_EQ(engine_->CheckCopyIntegrity(), S_OK);
  ASSERT_EQ(engine_->Prepare(), S_OK);
  const std::u16string session = engine_->SessionDatabase().GetCurrentSessionName();
  engine_.reset();
  const std::string pages = Sql("SELECT pageno FROM dbstat WHERE name='File' AND pagetype='leaf';");
  ASSERT_NE(pages.find('\n'), std::string::npos) << "table File spans several pages: " << pages;
  const long page = std::stol(pages.substr(pages.rfind('\n') + 1));
  const long pageSize = std::stol(Sql("PRAGMA page_size;"));
  std::string bytes = m_.ReadFile(kDb);
  ASSERT_GE(bytes.size(), static_cast<std::size_t>(page * pageSize));
  for (long i = (page - 1) * pageSize; i < page * pageSize; ++i) bytes[static_cast<std::size_t>(i)] = '\x5A';
  m_.File(kDb, bytes);
  MakeEngine(DEVICE_TYPE_LOCAL_HARD_DRIVE, 100);
  EXPECT_EQ(engine_->Resume(session.c_str()), static_cast<HRESULT>(0x80040115));
  EXPECT_TRUE(target_->copied.empty());
}

TEST_F(EngineTest, DeviceStatusChangedDropsOnlyTheTargetsOwnLetter) {
  MakeEngine();
  EXPECT_EQ(engine_->DeviceStatusChanged(u'e', true), S_OK);
  EXPECT_EQ(observer_.Count("TargetDeviceNotAvailable"), 0u);
  EXPECT_EQ(StateId(), FC_STATE_CONFIGURATION_SET);
  EXPECT_EQ(engine_->DeviceStatusChanged(u'E', true), S_OK);
  EXPECT_EQ(observer_.Count("TargetDeviceNotAvailable"), 1u);
  EXPECT_EQ(observer_.Count("DeviceListHasChanged"), 2u);
  EXPECT_EQ(StateId(), FC_STATE_OBSERVER_SET);
}

// Refreshing the drives while a medium is being written would delete the target in use.
TEST_F(EngineTest, RefreshTargetsIsRefusedDuringACopy) {
  MakeEngine();
  for (LONG id : {FC_STATE_COPYING, FC_STATE_WAITING_FOR_NEXT_MEDIA}) {
    engine_->SetState(GetFCState(id));
    EXPECT_EQ(engine_->RefreshTargets(), E_ACCESSDENIED);
    EXPECT_EQ(engine_->m_TargetDevice, target_);
  }
  engine_->SetState(GetFCState(FC_STATE_CONFIGURATION_SET));
  manager_->goneLetter = u'E';
  EXPECT_EQ(engine_->RefreshTargets(), S_OK);
  EXPECT_EQ(engine_->m_TargetDevice, nullptr);
  EXPECT_EQ(StateId(), FC_STATE_OBSERVER_SET);
  EXPECT_EQ(observer_.Count("TargetDeviceNotAvailable"), 1u);
}

TEST_F(EngineTest, BootSettingsNeedABootableTarget) {
  MakeEngine();
  EXPECT_EQ(engine_->SetTargetBootable(true, u"BOOT", true, false, true), static_cast<HRESULT>(0x800400D9));
  target_->m_Info.m_Type = DEVICE_REMOVABLE_USB_DEVICE;
  EXPECT_EQ(engine_->SetTargetBootable(true, u"BOOT", true, false, true), S_OK);
  EXPECT_TRUE(target_->IsBootable());
  ASSERT_EQ(engine_->Reset(true), S_OK);
  EXPECT_EQ(engine_->SetTargetBootable(true, u"BOOT", true, false, true), static_cast<HRESULT>(0x800400D8));
}

}  // namespace
}  // namespace zvfilecopier

namespace zvfilecopier {
namespace {

// Index files of a backup planned over media of 3 MB with files of 1 MiB: the first medium keeps
// 1 MB free for the backup table, so it takes two of them.
class BackupTableTest : public EngineTest {
 protected:
  void SetUp() override {}
  void Build(DWORD major, DWORD minor, std::initializer_list<std::pair<const char16_t*, std::string>> files) {
    // A running Windows (not a preinstallation environment) has its shell.
    m_.Windows(major, minor, major == 5 ? 2600 : 7601).Drive(u'C').Directory(u"C:\\db");
    m_.File(u"C:\\WINDOWS\\explorer.exe", "MZ");
    for (const auto& [path, contents] : files) m_.File(path, contents);
    m_.Build();
    ASSERT_TRUE(FCUtils::GetOSVersionString());
    config_.DatabaseLocation = kDb;
    config_.VerifMode = 0;
    MakeEngine(DEVICE_TYPE_LOCAL_HARD_DRIVE, 3);
  }
  static std::string Big(char c) { return std::string(1024 * kKiB, c); }
  std::string TableText() { return m_.ReadFile(engine_->SessionFolder() + u"Backup_Table.xml"); }
};

TEST_F(BackupTableTest, TableListsEachIndexFileWithItsMediumAndIsPlannedOnTheFirst) {
  // Without the room kept, a.inp, x.bin and f.bin would fill the first medium to 50 bytes short.
  Build(6, 1, {{u"C:\\preload\\DISK1\\a.inp", Big('a')},
               {u"C:\\preload\\DISK1\\x.bin", Big('x')},
               {u"C:\\preload\\f.bin", std::string(1024 * kKiB - 50, 'f')},
               {u"C:\\preload\\DISK2\\b.inp", Big('b')},
               {u"C:\\preload\\disk3\\c.inp", "c"}});
  Plan({u"C:\\preload\\DISK1\\a.inp", u"C:\\preload\\DISK1\\x.bin", u"C:\\preload\\f.bin",
        u"C:\\preload\\DISK2\\b.inp", u"C:\\preload\\disk3\\c.inp"});
  ASSERT_EQ(engine_->ProcessBackupTable(), S_OK);
  const std::string table = TableText();
  EXPECT_NE(table.find("<Backup path=\"DISK1\\a.inp\" media_index=\"1\"/>"), std::string::npos) << table;
  EXPECT_NE(table.find("<Backup path=\"DISK2\\b.inp\" media_index=\"2\"/>"), std::string::npos) << table;
  // No "DISK" in exact case: the path keeps the blank of a new attribute and has no medium.
  EXPECT_NE(table.find("<Backup path=\" \"/>"), std::string::npos) << table;
  EXPECT_EQ(Sql("SELECT f.DestinationPath, m.MediaIndex, f.UserData FROM File f JOIN Media m ON f.MediaId=m.id "
                "WHERE f.SourcePath LIKE '%Backup_Table.xml';"),
            "\\|1|1");
  // The table was given room on the first medium before the plan was made.
  EXPECT_LE(std::stoll(Sql("SELECT sum(f.Size) FROM File f JOIN Media m ON f.MediaId=m.id WHERE m.MediaIndex=1;")),
            3 * 1048576LL);
  // The table lives in the session's own folder beside the database, which a resume in another
  // process finds; the folder goes with the session.
  const std::u16string folder = u"C:\\db\\" + engine_->SessionDatabase().GetCurrentSessionName() + u"\\";
  EXPECT_EQ(engine_->SessionFolder(), folder);
  ASSERT_EQ(engine_->Reset(false), S_OK);
  EXPECT_FALSE(m_.Exists(folder));
}

// Every platform call on the table fails in turn: the table is then missing or whole, never
// empty. Regression: an empty document was saved first, and a failure of the second save left it.
TEST_F(BackupTableTest, AFailedSaveLeavesNoEmptyTable) {
  Build(6, 1, {{u"C:\\src\\a.bin", "a"}, {u"C:\\pre\\DISK1\\x.inp", "x"}});
  Plan({u"C:\\src\\a.bin"});
  const std::u16string table = engine_->SessionFolder() + u"Backup_Table.xml";
  unsigned failed = 0;
  const unsigned runs = zvtesting::FaultSweep("*", ERROR_WRITE_FAULT, u"*Backup_Table.xml*", [&](unsigned n) {
    DeleteFileW(table.c_str());
    const HRESULT hr = engine_->WriteBackupTable(u"C:\\pre");
    failed += FAILED(hr);
    if (!m_.Exists(table)) {
      EXPECT_TRUE(FAILED(hr)) << "run " << n;
      return;
    }
    EXPECT_NE(TableText().find("path=\"DISK1\\x.inp\" media_index=\"1\""), std::string::npos)
        << "run " << n << ": " << TableText();
  });
  EXPECT_GT(runs, 0u);
  EXPECT_GT(failed, 0u);
}

TEST_F(BackupTableTest, WrittenFolderListsOnlyInpAndINPFiles) {
  Build(6, 1, {{u"C:\\src\\a.bin", "a"},
               {u"C:\\pre\\DISK1\\x.inp", "x"},
               {u"C:\\pre\\DISK1\\y.INP", "y"},
               {u"C:\\pre\\DISK1\\z.Inp", "z"}});
  Plan({u"C:\\src\\a.bin"});
  ASSERT_EQ(engine_->WriteBackupTable(u"C:\\pre"), S_OK);
  const std::string table = TableText();
  EXPECT_NE(table.find("path=\"DISK1\\x.inp\" media_index=\"1\""), std::string::npos) << table;
  EXPECT_NE(table.find("path=\"DISK1\\y.INP\" media_index=\"1\""), std::string::npos) << table;
  EXPECT_EQ(table.find("z.Inp"), std::string::npos) << table;
}

// On Windows XP "SPLIT.LOG" beside "BASE.DAT" gets one line per matched entry, the medium counted
// from 0. The folder is that of the index files (a cut at the first "base" would give C:\Data);
// "BASE.DAT" is in the ANSI code page (0xE9 is U+00E9, which a sign extension would lose).
TEST_F(BackupTableTest, SplitLogOnWindowsXp) {
  // The planner takes a folder's files by name: BASE.INP, c0.bin and café.inp on medium 1, d.inp on 2.
  Build(5, 1, {{u"C:\\Database\\DISK1\\BASE.INP", Big('B')},
               {u"C:\\Database\\DISK1\\c0.bin", Big('x')},
               {u"C:\\Database\\DISK1\\caf\u00e9.inp", "c"},
               {u"C:\\Database\\DISK1\\d.inp", Big('d')},
               {u"C:\\Database\\DISK1\\BASE.DAT",
                "BASE.INP,1,2,3\nd.inp,1,2\nzz.inp,1,2,3\ncaf\xe9.inp,1,2,3\nd.inp,1,2,3,4\nd.inp,,,\n"},
               {u"C:\\Database\\DISK1\\SPLIT.LOG", "old"}});
  Plan({u"C:\\Database\\DISK1"});
  ASSERT_EQ(engine_->ProcessBackupTable(), S_OK);
  std::string expected("\xFF\xFE");
  for (char16_t c : std::u16string(u"BASE.INP=0\r\ncaf\u00e9.inp=0\r\nd.inp=1\r\n")) {
    expected += static_cast<char>(c & 0xFF);
    expected += static_cast<char>(c >> 8);
  }
  EXPECT_EQ(m_.ReadFile(u"C:\\Database\\DISK1\\SPLIT.LOG"), expected);
  EXPECT_EQ(m_.ReadFile(u"C:\\Database\\DISK1\\SPLIT.LOG.bak"), "old");
  EXPECT_FALSE(m_.Exists(u"C:\\Data\\SPLIT.LOG"));
}

TEST_F(BackupTableTest, UnreadableBaseDatLeavesSplitLogAndFails) {
  Build(5, 1, {{u"C:\\Database\\DISK1\\a.inp", "a"}, {u"C:\\Database\\DISK1\\SPLIT.LOG", "old"}});
  Plan({u"C:\\Database\\DISK1\\a.inp"});
  EXPECT_TRUE(FAILED(engine_->ProcessBackupTable()));
  EXPECT_EQ(m_.ReadFile(u"C:\\Database\\DISK1\\SPLIT.LOG"), "old");
  EXPECT_FALSE(m_.Exists(u"C:\\Database\\DISK1\\SPLIT.LOG.bak"));
}

}  // namespace
}  // namespace zvfilecopier

namespace zvfilecopier {
namespace {

TEST_F(EngineTest, IntegrityCheckOpensEverySourceWhenAsked) {
  config_.DoFilesCheck = true;
  MakeEngine();
  ASSERT_EQ(engine_->AddElement(u"C:\\src\\a.bin", u"\\", 4), S_OK);
  ASSERT_EQ(engine_->AddElement(u"C:\\src\\b.bin", u"\\", 4), S_OK);
  ASSERT_TRUE(DeleteFileW(u"C:\\src\\b.bin"));
  EXPECT_EQ(engine_->CheckCopyIntegrity(), static_cast<HRESULT>(0x800400D1));
  EXPECT_EQ(StateId(), FC_STATE_CONFIGURATION_SET);
}

TEST_F(EngineTest, PrepareFailures) {
  // Planning on demand is not offered: the session row and its media size are made first.
  config_.SpanOnDemand = 1;
  MakeEngine();
  ASSERT_EQ(engine_->AddElement(u"C:\\src\\a.bin", u"\\", 4), S_OK);
  ASSERT_EQ(engine_->CheckCopyIntegrity(), S_OK);
  EXPECT_EQ(engine_->Prepare(), E_NOTIMPL);
  EXPECT_EQ(Sql("SELECT Media_Size FROM Session;"), "1");
  EXPECT_EQ(engine_->GetCurrentMediaCount(), -1);
  EXPECT_EQ(StateId(), FC_STATE_CHECKED);
  engine_.reset();

  // A refused medium and a plan without media.
  config_.SpanOnDemand = 0;
  MakeEngine();
  ASSERT_EQ(engine_->AddElement(u"C:\\src\\a.bin", u"\\", 4), S_OK);
  ASSERT_EQ(engine_->CheckCopyIntegrity(), S_OK);
  target_->validateResult = E_FAIL;
  EXPECT_EQ(engine_->Prepare(), static_cast<HRESULT>(0x800400DE));
  target_->validateResult = S_OK;
  ASSERT_EQ(engine_->Reset(false), S_OK);
  ASSERT_EQ(engine_->SelectTargetDevice(0), S_OK);
  engine_->SetState(GetFCState(FC_STATE_CHECKED));
  EXPECT_EQ(engine_->Prepare(), static_cast<HRESULT>(0x800400E1));
}

TEST_F(EngineTest, SourceSizeIsRoundedDownToMegabytes) {
  m_.File(u"C:\\s\\one.bin", std::string(1048575, 'x')).File(u"C:\\s\\two.bin", "y").Build();
  MakeEngine();
  ASSERT_EQ(engine_->AddElement(u"C:\\s\\one.bin", u"\\", 4), S_OK);
  DWORD mb = 99;
  EXPECT_EQ(engine_->GetSourceTotalSize(mb), S_OK);
  EXPECT_EQ(mb, 0u);
  ASSERT_EQ(engine_->AddElement(u"C:\\s\\two.bin", u"\\", 4), S_OK);
  UINT64 wide = 0;
  EXPECT_EQ(engine_->QuerySourceTotalSize(wide), S_OK);
  EXPECT_EQ(wide, 1u);
}

}  // namespace
}  // namespace zvfilecopier

namespace zvfilecopier {
namespace {

// The wait for a disc before any copy: only an optical drive waits; the inserted kind is kept for
// the next-medium waits whatever the wait answered, and only a successful wait locks the drive.
TEST_F(EngineTest, WaitForMediaOnTarget) {
  MakeEngine();
  auto* optical = manager_->Add(std::make_unique<FakeTarget>(DEVICE_TYPE_OPTICAL_DEVICE, u'F', -1, -1));
  optical->m_Info.m_LoadedMediaType = 0x10;
  int type = 0, status = 0;
  EXPECT_EQ(engine_->WaitForMediaOnTarget(2, 0x10, false, type, status), E_INVALIDARG);
  EXPECT_EQ(engine_->WaitForMediaOnTarget(0, 0x10, false, type, status), static_cast<HRESULT>(0x80040101));
  EXPECT_EQ(target_->unlocks, 1);
  optical->waitResult = E_FAIL;
  EXPECT_EQ(engine_->WaitForMediaOnTarget(1, 0x10, false, type, status), E_FAIL);
  EXPECT_EQ(engine_->GetInsertedMediaType(), 0x10);
  EXPECT_EQ(optical->locks, 0);
  optical->waitResult = S_OK;
  optical->m_Info.m_LoadedMediaType = 0x2;
  EXPECT_EQ(engine_->WaitForMediaOnTarget(1, 0x2, false, type, status), S_OK);
  EXPECT_EQ(type, 0x2);
  EXPECT_EQ(optical->locks, 1);
}

}  // namespace
}  // namespace zvfilecopier

namespace zvfilecopier {
namespace {

// The engine with the device manager it makes itself, over the machine of device_machine.h (the
// list: C:, E:, F:, the stick's partition without a letter, the mock writer on B:, the network).
class EngineWithItsDevicesTest : public ::testing::Test {
 protected:
  explicit EngineWithItsDevicesTest(WCHAR opticalLetter = u'B') {
    zvtesting::BuildDeviceMachine(m_, opticalLetter);
    m_.Directory(u"C:\\db").File(u"C:\\src\\a.bin", std::string(4 * kKiB, 'a'));
    // A fixed drive outside the disks, with room for the temporary folder of an optical copy.
    m_.Drive(u'H').Capacity(u'H', 2048ull << 20).FreeSpace(u'H', 1024ull << 20);
    config_.DatabaseLocation = kDb;
    config_.AllowNetwork = true;
    config_.Primary = 32;
    config_.Secondary = 2;
    config_.Custom_default = 32;
    config_.CustomMediaSize = 700;
    config_.VerifMode = 0;
  }
  void Start() {
    engine_ = std::make_unique<ZVFileCopier>();
    ASSERT_EQ(engine_->Initialize(config_), S_OK);
    ASSERT_EQ(engine_->SetObserver(&observer_), S_OK);
  }
  HRESULT TargetInfo(ZVDeviceInfo& info) { return engine_->GetTargetInfo(info); }
  LONG StateId() const { return engine_->GetState()->m_Id; }

  zvplatform::ScopedVirtualTime time_{SYSTEMTIME{2026, 12, 6, 12, 9, 0, 0, 0}};
  zvtesting::MachineBuilder m_;
  FCConfig config_;
  zvtesting::RecordingObserver observer_;
  std::unique_ptr<ZVFileCopier> engine_;
};

class EngineWithoutDriveBTest : public EngineWithItsDevicesTest {
 protected:
  EngineWithoutDriveBTest() : EngineWithItsDevicesTest(u'G') {}
};

TEST_F(EngineWithItsDevicesTest, InitializeListsTheMachinesDevices) {
  // Without any engine the device manager cannot be initialised.
  config_.Primary = 4;
  config_.Secondary = 4;
  ZVFileCopier failing;
  EXPECT_EQ(failing.Initialize(config_), static_cast<HRESULT>(0x800400CB));
  EXPECT_EQ(failing.GetDeviceCount(), 0u);

  config_.Primary = 32;
  Start();
  ASSERT_EQ(engine_->GetDeviceCount(), 6u);
  const struct {
    DeviceInfoTypeEnum type;
    WCHAR letter;
    LONGLONG capacity;
  } expected[] = {{DEVICE_TYPE_LOCAL_HARD_DRIVE, u'C', 16},  {DEVICE_TYPE_LOCAL_HARD_DRIVE, u'E', 20},
                  {DEVICE_REMOVABLE_USB_DEVICE, u'F', 16},   {DEVICE_REMOVABLE_USB_DEVICE, 0, 15},
                  {DEVICE_TYPE_OPTICAL_DEVICE, u'B', 700},   {DEVICE_TYPE_NETWORK_HARD_DRIVE, 0, -1}};
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    ZVDeviceInfo info;
    ASSERT_EQ(engine_->GetDriveInfo(i, info), S_OK);
    EXPECT_EQ(info.m_Type, expected[i].type) << i;
    EXPECT_EQ(info.m_DeviceLetter, expected[i].letter) << i;
    EXPECT_EQ(info.m_Capacity, expected[i].capacity) << i;
  }
  ZVDeviceInfo info;
  EXPECT_EQ(engine_->GetDriveInfo(6, info), E_INVALIDARG);
  ASSERT_EQ(engine_->SelectTargetDevice(1), S_OK);
  ASSERT_EQ(TargetInfo(info), S_OK);
  EXPECT_EQ(info.m_DeviceLetter, u'E');
  ASSERT_EQ(engine_->SelectTargetDeviceFromLetter(u'f'), S_OK);
  ASSERT_EQ(TargetInfo(info), S_OK);
  EXPECT_EQ(info.m_DeviceLetter, u'F');
  EXPECT_EQ(engine_->SelectTargetDevice(6), E_INVALIDARG);
}

// The unlettered partition and the network entry both have letter 0: each is found again as
// itself, and the state keeps its target.
TEST_F(EngineWithItsDevicesTest, RefreshTargetsBindsTheTargetAgain) {
  Start();
  for (DWORD index : {3u, 5u, 4u, 0u}) {
    SCOPED_TRACE(index);
    ASSERT_EQ(engine_->SelectTargetDevice(index), S_OK);
    ZVDeviceInfo before, after;
    ASSERT_EQ(TargetInfo(before), S_OK);
    const LONG state = StateId();
    ASSERT_EQ(engine_->RefreshTargets(), S_OK);
    ASSERT_EQ(TargetInfo(after), S_OK);
    EXPECT_EQ(after.m_Index, index);
    EXPECT_EQ(after.m_Type, before.m_Type);
    EXPECT_EQ(after.m_DiskNumber, before.m_DiskNumber);
    EXPECT_EQ(after.m_PartitionNumber, before.m_PartitionNumber);
    EXPECT_EQ(StateId(), state);
  }
  EXPECT_EQ(observer_.Count("TargetDeviceNotAvailable"), 0u);
}

// The stick is pulled: the refresh drops the target before the old devices go, so that an
// observer asking for it while the list changes finds none (under ASan this reads freed memory
// otherwise), and the engine is back to choosing a target.
TEST_F(EngineWithItsDevicesTest, RefreshTargetsDropsATargetThatIsGone) {
  Start();
  ASSERT_EQ(engine_->SelectTargetDeviceFromLetter(u'F'), S_OK);
  HRESULT during = S_OK;
  observer_.OnCall("DeviceListHasChanged", [&] {
    ZVDeviceInfo info;
    during = engine_->GetTargetInfo(info);
  });
  ScopedFault pulled("CreateFileW", ERROR_FILE_NOT_FOUND, u"\\\\.\\PHYSICALDRIVE2", 1, true);
  EXPECT_EQ(engine_->RefreshTargets(), S_OK);
  EXPECT_GT(pulled.Hits(), 0u);
  EXPECT_EQ(during, static_cast<HRESULT>(0x800400D4));
  ZVDeviceInfo info;
  EXPECT_EQ(TargetInfo(info), static_cast<HRESULT>(0x800400D4));
  EXPECT_EQ(observer_.Count("TargetDeviceNotAvailable"), 1u);
  EXPECT_EQ(StateId(), FC_STATE_OBSERVER_SET);
  EXPECT_EQ(engine_->GetDeviceCount(), 4u);
}

// The check switches to the engine configured for the loaded disc; the target is the drive's new
// device.
TEST_F(EngineWithItsDevicesTest, TheCheckSwitchesToTheEngineOfTheLoadedMedium) {
  config_.Custom_default = 2;  // the mock's custom disc asks for PrimoSDK
  Start();
  ASSERT_EQ(engine_->SelectTargetDeviceFromLetter(u'B'), S_OK);
  ASSERT_EQ(engine_->AddElement(u"C:\\src\\a.bin", u"\\", 4), S_OK);
  EXPECT_EQ(engine_->CheckCopyIntegrity(), S_OK);
  EXPECT_EQ(StateId(), FC_STATE_CHECKED);
  ZVDeviceInfo info;
  ASSERT_EQ(TargetInfo(info), S_OK);
  EXPECT_EQ(info.m_DeviceLetter, u'B');
  EXPECT_NE(info.m_Name, u"TheMockWriterDevice");
}

TEST_F(EngineWithoutDriveBTest, TheCheckDropsATargetTheNewEngineDoesNotHave) {
  config_.Custom_default = 2;
  Start();
  ASSERT_EQ(engine_->SelectTargetDeviceFromLetter(u'B'), S_OK);
  ASSERT_EQ(engine_->AddElement(u"C:\\src\\a.bin", u"\\", 4), S_OK);
  EXPECT_EQ(engine_->CheckCopyIntegrity(), static_cast<HRESULT>(0x80040103));
  ZVDeviceInfo info;
  EXPECT_EQ(TargetInfo(info), static_cast<HRESULT>(0x800400D4));
  EXPECT_EQ(engine_->CheckCopyIntegrity(), static_cast<HRESULT>(0x800400D4));
}

}  // namespace
}  // namespace zvfilecopier
