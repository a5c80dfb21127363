// Crash safety of a copy session: a process driving the copy engine onto a disk, or onto discs, is
// killed and the session is resumed in a new process: at callbacks drawn from a fixed seed, and at
// every durable write of the session database in turn (of a copy, and of a resume). A kill after
// the plan was committed resumes and completes, also once every medium is written; a kill before
// it leaves no plan to resume (0x800400DB, or 0x800400DA before the session row exists) and a new
// copy completes. Every completed copy holds each source file once, equal to it by CRC, nothing
// else, and leaves no plan and no temporary file behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "filecopier/ZVFileCopier.h"
#include "foundation/ZVCrypto.h"
#include "platform/testing/machine_builder.h"
#include "platform/testing/tools.h"
#include "platform/testing/win32_test.h"
#include "tests/filecopier/support/recording_observer.h"
#include "win/clock.h"
#include "win/errors.h"
#include "win/machine.h"
#include "tests/filecopier/support/device_machine.h"
#include "win/text.h"

namespace zvfilecopier {
namespace {

constexpr std::size_t kKiB = 1024;
constexpr unsigned kSeed = 20261213;
constexpr int kKills = 20;
constexpr int kKillsBeforeThePlan = 5;

// The sources: 1.6 MB in a small tree, three media of 1 MB.
const std::vector<std::pair<std::u16string, std::size_t>> kTree = {
    {u"a.bin", 400 * kKiB},         {u"b.bin", 400 * kKiB},          {u"sub\\c.bin", 400 * kKiB},
    {u"sub\\d.txt", 3000},          {u"sub\\deep\\e.bin", 300 * kKiB}, {u"f.txt", 17},
    {u"sub\\deep\\empty.txt", 0},
};

struct CopierRun {
  int status;  // -1 when killed
  long planned = -1, callbacks = -1, writes = -1;
  std::string resume;  // Resume's answer, "0x…"
  std::string result;  // the run's answer, "0x…"
};

class CrashTest : public ::testing::Test {
 protected:
  // A fresh machine of the device tests with the sources on C:, the empty FAT volume E: of the
  // IDE disk, the writer R:, the database folder and a drive for the temporary folders. Built once
  // per test (sfdisk, mkntfs and mkfs.fat, the sources written through the platform), then copied
  // back from a copy taken at once: a sweep takes a fresh machine for each of its kills.
  void NewMachine() {
    if (m_) {
      RestoreMachine();
      return;
    }
    m_ = std::make_unique<zvtesting::MachineBuilder>();
    zvtesting::BuildDeviceMachine(*m_, u'R');
    m_->Directory(u"C:\\db").File(u"C:\\WINDOWS\\explorer.exe", "MZ");
    // A fixed drive outside the disks, with room for the temporary folder.
    m_->Drive(u'H').Capacity(u'H', 2048ull << 20).FreeSpace(u'H', 1024ull << 20).Directory(u"H:\\tmp");
    std::minstd_rand bytes(kSeed);
    for (const auto& [name, size] : kTree) {
      std::string content(size, '\0');
      for (char& c : content) c = static_cast<char>(bytes());
      m_->File(u"C:\\src\\" + name, content);
    }
    fresh_ = m_->Folder() + ".fresh";
    CopyFolder(m_->Folder(), fresh_);
  }
  void RestoreMachine() {
    zvplatform::UseMachine("");
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(m_->Folder(), ec)) {
      std::filesystem::remove_all(entry.path(), ec);
      ASSERT_FALSE(ec) << entry.path() << ": " << ec.message();
    }
    ASSERT_FALSE(ec) << m_->Folder() << ": " << ec.message();
    CopyFolder(fresh_, m_->Folder());
    zvplatform::UseMachine(m_->Folder());
  }
  // Holes stay holes (the disks are sparse images); modes, links and extended attributes go along.
  static void CopyFolder(const std::string& from, const std::string& to) {
    const zvtesting::ToolResult copied = zvtesting::RunTool(
        {"cp", "-R", "--no-dereference", "--preserve=mode,links,xattr", "--sparse=always", from + "/.", to});
    ASSERT_EQ(copied.status, 0) << copied.out;
  }
  void TearDown() override {
    if (!fresh_.empty()) zvplatform::RemoveMachineFolder(fresh_);
  }
  CopierRun Copier(const std::vector<std::string>& args) {
    std::vector<std::string> argv{ZV_CRASHCOPY};
    if (optical_) argv.push_back("--optical");
    argv.insert(argv.end(), args.begin(), args.end());
    const zvtesting::ToolResult r =
        zvtesting::RunTool(argv, zvtesting::ToolOptions{"", {"ZV_MACHINE=" + m_->Folder()}, true});
    CopierRun run{r.status};
    std::smatch m;
    if (std::regex_search(r.out, m, std::regex("planned (\\d+)"))) run.planned = std::stol(m[1]);
    if (std::regex_search(r.out, m, std::regex("callbacks (\\d+)"))) run.callbacks = std::stol(m[1]);
    if (std::regex_search(r.out, m, std::regex("durable writes (\\d+)"))) run.writes = std::stol(m[1]);
    if (std::regex_search(r.out, m, std::regex("resume (0x[0-9A-F]+)"))) run.resume = m[1];
    if (std::regex_search(r.out, m, std::regex("result (0x[0-9A-F]+)"))) run.result = m[1];
    return run;
  }
  std::string Sql(const std::string& query) const {
    // A database killed before its tables were made answers nothing.
    std::string out =
        zvtesting::RunTool({"sqlite3", m_->HostPath(u"C:\\db\\session.db"), query}, zvtesting::ToolOptions{"", {}, true})
            .out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // The files below a folder of the machine, as paths relative to it with '\\'.
  std::set<std::u16string> FilesBelow(const std::u16string& folder) const {
    std::set<std::u16string> files;
    const std::filesystem::path host = m_->HostPath(folder);
    if (!std::filesystem::exists(host)) return files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(host)) {
      if (!e.is_regular_file()) continue;
      std::u16string relative = zvplatform::Utf8ToUtf16(std::filesystem::relative(e.path(), host).string());
      std::replace(relative.begin(), relative.end(), u'/', u'\\');
      files.insert(relative);
    }
    return files;
  }
  // Where the copy is: E:\backup, or the \backup folders of the last disc of each medium on the shelf.
  std::map<std::u16string, std::u16string> CopiedFiles() const {
    std::map<std::u16string, std::u16string> copies;  // relative path -> the copy's path
    std::vector<std::u16string> roots{u"E:\\backup"};
    if (optical_) {
      roots.clear();
      std::map<std::u16string, std::pair<int, std::u16string>> last;  // volume name -> last disc
      for (const auto& e : std::filesystem::directory_iterator(m_->HostPath(u"C:\\shelf"))) {
        const std::string name = e.path().filename().string();
        const std::size_t dot = name.rfind('.');
        const int n = std::stoi(name.substr(dot + 1));
        auto& slot = last[zvplatform::Utf8ToUtf16(name.substr(0, dot))];
        if (n > slot.first) slot = {n, u"C:\\shelf\\" + zvplatform::Utf8ToUtf16(name) + u"\\backup"};
      }
      for (const auto& [volume, disc] : last) roots.push_back(disc.second);
    }
    for (const std::u16string& root : roots)
      for (const std::u16string& file : FilesBelow(root)) {
        EXPECT_TRUE(copies.emplace(file, root + u"\\" + file).second) << "on two media: " << zvplatform::Utf16ToUtf8(file);
      }
    return copies;
  }
  // Every source file has its one copy with the same CRC and there is no other file; the completed
  // session holds no plan any more, and nothing of the copy is left beside the database or in the
  // temporary folders. (A resumed session keeps the status it had while copying.)
  void ExpectCompleteCopy() {
    const std::map<std::u16string, std::u16string> copies = CopiedFiles();
    std::set<std::u16string> expected, copied;
    for (const auto& [name, size] : kTree) expected.insert(name);
    for (const auto& [name, copy] : copies) copied.insert(name);
    EXPECT_EQ(copied, expected);
    for (const auto& [name, size] : kTree) {
      const auto copy = copies.find(name);
      if (copy == copies.end()) continue;
      const DWORD source = zvlib::ComputeFileCrc32((u"C:\\src\\" + name).c_str());
      ASSERT_NE(source, 0xFFFFFFFFu);
      EXPECT_EQ(zvlib::ComputeFileCrc32(copy->second.c_str()), source) << zvplatform::Utf16ToUtf8(name);
    }
    EXPECT_EQ(Sql("SELECT count(*) FROM Session; SELECT count(*) FROM Media; SELECT count(*) FROM File;"), "1\n0\n0");
    EXPECT_EQ(FilesBelow(u"C:\\db"), (std::set<std::u16string>{u"session.db"}));
    EXPECT_EQ(FilesBelow(u"H:\\tmp"), (std::set<std::u16string>{}));
  }

  enum Outcome { kCopyNotKilled, kResumeNotKilled, kBothKilled };
  // Kills a copy just before its durable write `copyWrite`, then a resume of it before its write
  // `resumeWrite` (0: never), then resumes until the copy is complete and checks it. A copy that was
  // not killed leaves its number of durable writes in `copyWrites_`.
  Outcome KillAndResume(int copyWrite, int resumeWrite);
  std::string SessionName() const {
    const std::string name = Sql("SELECT Name FROM Session;");
    return name.empty() ? "none" : name;
  }
  // Kills a copy at each durable write in turn, then resumes of copies killed in the middle and at
  // their last write, each at every `resumeStride`-th of their own writes. Shard `shard` of `shards`
  // takes every `shards`-th of those points from its own offset, so the shards together make the
  // whole sweep. Answers the number of durable writes of a whole copy.
  int SweepDurableWrites(int resumeStride, int shard, int shards);

  bool optical_ = false;
  long copyWrites_ = -1;
  std::unique_ptr<zvtesting::MachineBuilder> m_;
  std::string fresh_;  // the machine as built, copied back for each kill
};

CrashTest::Outcome CrashTest::KillAndResume(int copyWrite, int resumeWrite) {
  NewMachine();
  const CopierRun first = Copier({"start", "first", "s" + std::to_string(copyWrite)});
  if (first.status == 0) {
    copyWrites_ = first.writes;
    ExpectCompleteCopy();
    return kCopyNotKilled;
  }
  EXPECT_EQ(first.status, -1) << "the copy was killed";
  // Once the plan is committed (media planned, or the copy started and its plan already closed)
  // every resume takes it up.
  const std::string plan = Sql("SELECT (SELECT count(*) FROM Media) + ifnull((SELECT max(Status) FROM Session), 0);");
  const bool planned = !plan.empty() && std::stol(plan) > 0;
  Outcome outcome = kResumeNotKilled;
  if (resumeWrite > 0) {
    const CopierRun killed = Copier({"resume", SessionName(), "second", "s" + std::to_string(resumeWrite)});
    if (killed.status == 0) {
      ExpectCompleteCopy();
      return kResumeNotKilled;
    }
    EXPECT_EQ(killed.status, -1) << "the resume was killed";
    outcome = kBothKilled;
  }
  const std::string session = SessionName();
  const CopierRun resumed = Copier({"resume", session, "third", "0"});
  EXPECT_EQ(resumed.status, 0);
  if (planned) {
    EXPECT_EQ(resumed.resume, "0x00000000") << session;
    EXPECT_EQ(resumed.planned, -1) << "no new plan";
  } else if (resumeWrite == 0) {
    EXPECT_EQ(resumed.resume, session == "none" ? "0x800400DA" : "0x800400DB");
  }
  ExpectCompleteCopy();
  return outcome;
}

int CrashTest::SweepDurableWrites(int resumeStride, int shard, int shards) {
  constexpr int kMostWrites = 1000;  // a bound for a sweep that never ends
  // The first copy of this shard's points that is not killed tells how many durable writes a whole
  // copy makes: the other shards' points below it are theirs.
  copyWrites_ = -1;
  int n = shard + 1;
  for (; n < kMostWrites; n += shards) {
    SCOPED_TRACE("copy killed before its durable write " + std::to_string(n));
    const Outcome outcome = KillAndResume(n, 0);
    if (::testing::Test::HasFailure() || outcome == kCopyNotKilled) break;
  }
  const int writes = static_cast<int>(copyWrites_);
  if (::testing::Test::HasFailure()) return writes;
  EXPECT_GE(n, writes + 1) << "a copy not killed before a durable write it made";
  EXPECT_LE(n, writes + shards) << "a copy killed before a durable write past its last";
  for (const int copyWrite : {writes / 2, writes}) {
    for (int m = 1 + shard * resumeStride; m < kMostWrites && !::testing::Test::HasFailure();
         m += shards * resumeStride) {
      SCOPED_TRACE("copy killed before its durable write " + std::to_string(copyWrite) + ", its resume before its " +
                   std::to_string(m));
      if (KillAndResume(copyWrite, m) != kBothKilled) break;
    }
  }
  return writes;
}

// The sweeps over kill points run in shards, each a test of its own that ctest runs beside the
// others; together they take every point.
constexpr int kShards = 16;

class ShardedCrashTest : public CrashTest, public ::testing::WithParamInterface<int> {};

TEST_P(ShardedCrashTest, AKillAtEachDurableWriteOfACopyOntoADiskResumes) {
  const int writes = SweepDurableWrites(1, GetParam(), kShards);
  RecordProperty("durable_writes", writes);
  EXPECT_GT(writes, 20);
}

// Each disc is built, burnt and read back: the resumes are killed at every third of their writes.
TEST_P(ShardedCrashTest, AKillAtEachDurableWriteOfACopyOntoDiscsResumes) {
  optical_ = true;
  const int writes = SweepDurableWrites(3, GetParam(), kShards);
  RecordProperty("durable_writes", writes);
  EXPECT_GT(writes, 10);
}

TEST_P(ShardedCrashTest, KilledCopiesResumeInANewProcessAndComplete) {
  // A whole run tells how many callbacks a copy makes and after which one the plan is committed.
  NewMachine();
  const CopierRun whole = Copier({"start", "whole", "0"});
  ASSERT_EQ(whole.status, 0);
  ASSERT_GT(whole.planned, 2);
  ASSERT_GT(whole.callbacks, whole.planned + kKills);
  ExpectCompleteCopy();
  EXPECT_EQ(Sql("SELECT Status FROM Session;"), "2");

  // Kill points: some while the copy is being planned, the others while the media are written.
  std::mt19937 draw(kSeed);
  std::set<long> points;
  while (points.size() < kKillsBeforeThePlan)
    points.insert(std::uniform_int_distribution<long>(1, whole.planned)(draw));
  while (points.size() < kKills)
    points.insert(std::uniform_int_distribution<long>(whole.planned + 1, whole.callbacks)(draw));

  // This shard's points: every kShards-th from its own offset. A kill that finds the session row
  // finds it at every later point before the plan, so the shard with the last of those points
  // reaches both kinds of kill if any does.
  const std::vector<long> drawn(points.begin(), points.end());
  std::vector<long> mine;
  for (std::size_t i = std::size_t(GetParam()); i < drawn.size(); i += kShards) mine.push_back(drawn[i]);
  const long lastBeforeThePlan = drawn[kKillsBeforeThePlan - 1];
  const bool bothKinds = std::find(mine.begin(), mine.end(), lastBeforeThePlan) != mine.end();
  const long duringTheMedia = std::count_if(mine.begin(), mine.end(), [&](long p) { return p > whole.planned; });

  int resumedPlans = 0, sessionsWithoutPlan = 0;
  for (const long point : mine) {
    SCOPED_TRACE("killed at callback " + std::to_string(point));
    NewMachine();
    ASSERT_EQ(Copier({"start", "first", std::to_string(point)}).status, -1) << "the process was killed";
    const std::string session = Sql("SELECT Name FROM Session;");
    const CopierRun resumed = Copier({"resume", session.empty() ? "none" : session, "second", "0"});
    ASSERT_EQ(resumed.status, 0);
    if (point > whole.planned) {
      EXPECT_EQ(resumed.resume, "0x00000000");
      EXPECT_EQ(resumed.planned, -1) << "no new plan";
      ++resumedPlans;
    } else {
      sessionsWithoutPlan += session.empty() ? 0 : 1;
      EXPECT_EQ(resumed.resume, session.empty() ? "0x800400DA" : "0x800400DB");
      EXPECT_GT(resumed.planned, 0) << "a new copy";
    }
    ExpectCompleteCopy();
  }
  // The seed's points reach both kinds of kill: during the media, and between the session row and
  // the plan's commit.
  EXPECT_EQ(resumedPlans, duringTheMedia);
  if (bothKinds) {
    EXPECT_GT(sessionsWithoutPlan, 0);
  }
}

// A disk target's file commits of a medium reach the database together when its verification
// ends: a kill at any callback of the copy leaves every medium wholly committed or wholly not, and
// the resume copies the uncommitted media again and completes.
TEST_P(ShardedCrashTest, AKillMidMediumLeavesNoMediumHalfCommittedAndTheResumeCompletes) {
  NewMachine();
  const CopierRun whole = Copier({"start", "whole", "0"});
  ASSERT_EQ(whole.status, 0);
  int halfCommitted = 0;
  for (long point = whole.planned + 1 + GetParam(); point < whole.callbacks; point += kShards) {
    SCOPED_TRACE("killed at callback " + std::to_string(point));
    NewMachine();
    ASSERT_EQ(Copier({"start", "first", std::to_string(point)}).status, -1) << "the process was killed";
    const std::string mixed = Sql("SELECT MediaId FROM File GROUP BY MediaId HAVING min(State) <> max(State);");
    EXPECT_EQ(mixed, "") << "media with some files committed";
    halfCommitted += !mixed.empty();
    // Every third point is resumed to the end (the other test resumes kills at drawn points). A
    // kill after the last medium's commits leaves nothing to copy again: that resume is not this
    // test's matter.
    if ((point - whole.planned) % 3 != 1 || Sql("SELECT count(*) FROM File WHERE State <> 3;") == "0") continue;
    const CopierRun resumed = Copier({"resume", Sql("SELECT Name FROM Session;"), "second", "0"});
    ASSERT_EQ(resumed.status, 0);
    EXPECT_EQ(resumed.resume, "0x00000000");
    ExpectCompleteCopy();
  }
  EXPECT_EQ(halfCommitted, 0);
}

INSTANTIATE_TEST_SUITE_P(Shard, ShardedCrashTest, ::testing::Range(0, kShards),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::to_string(info.param) + "of" + std::to_string(kShards);
                         });

// Two copies onto one disk a moment apart, in two processes: the later one is refused at its
// check, before it writes anything to the disk or plans anything, and says why; the first copy's
// medium then holds its own files only, and once it is done the disk takes a copy again.
// Regression: the later copy went on, and the disk held the files of both.
TEST_F(CrashTest, ACopyOntoATargetAnotherCopyHoldsIsRefusedBeforeItWritesAnything) {
  NewMachine();
  m_->File(u"C:\\mine\\only.txt", "the first copy's own file");
  zvplatform::ScopedVirtualTime time(SYSTEMTIME{2026, 12, 6, 12, 9, 0, 0, 0});
  zvtesting::RecordingObserver observer;
  observer.AnswerAlways("CopyMediaSucceeded", {true});
  FCConfig config;
  config.AllowODD = false;
  config.DatabaseLocation = u"C:\\db\\session.db";
  config.VerifMode = 1;
  {
    ZVFileCopier first;
    ASSERT_EQ(first.Initialize(config), S_OK);
    ASSERT_EQ(first.SetObserver(&observer), S_OK);
    ASSERT_EQ(first.SelectTargetDeviceFromLetter(u'E'), S_OK);
    ASSERT_EQ(first.AddElement(u"C:\\mine", u"\\mine", 4), S_OK);
    ASSERT_EQ(first.CheckCopyIntegrity(), S_OK);

    const CopierRun second = Copier({"start", "second", "0"});
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.result, "0x80040117");
    EXPECT_EQ(second.planned, -1) << "nothing planned";
    EXPECT_EQ(FilesBelow(u"E:\\"), (std::set<std::u16string>{}));
    EXPECT_EQ(Sql("SELECT count(*) FROM Session;"), "0");

    ASSERT_EQ(first.Prepare(), S_OK);
    ASSERT_EQ(first.StartCopy(), S_OK);
  }
  EXPECT_EQ(FilesBelow(u"E:\\"), (std::set<std::u16string>{u"mine\\only.txt"}));
  EXPECT_EQ(Copier({"start", "third", "0"}).status, 0) << "the disk is free again";
}

// Another program holds the session database (a write transaction that keeps every reader out)
// past the whole wait: the resume and the engine's start say so with a code of their own, never
// as a damaged session nor as changed sources. The wait ends by a fault instead of five minutes.
// Regression: the resume refused such a session as damaged.
TEST_F(CrashTest, ADatabaseHeldPastTheWaitIsReportedBusyNeverDamaged) {
  constexpr HRESULT kBusy = static_cast<HRESULT>(0x80040116);
  NewMachine();
  const CopierRun whole = Copier({"start", "whole", "0"});
  ASSERT_EQ(whole.status, 0);
  NewMachine();
  ASSERT_EQ(Copier({"start", "first", std::to_string((whole.planned + whole.callbacks) / 2)}).status, -1);
  const std::u16string session = zvplatform::Utf8ToUtf16(SessionName());

  zvplatform::ScopedVirtualTime time(SYSTEMTIME{2026, 12, 6, 12, 9, 0, 0, 0});
  zvtesting::RecordingObserver observer;
  FCConfig config;
  config.AllowODD = false;
  config.DatabaseLocation = u"C:\\db\\session.db";
  config.VerifMode = 1;
  config.CustomMediaSize = 1;
  ZVFileCopier engine;
  ASSERT_EQ(engine.Initialize(config), S_OK);
  ASSERT_EQ(engine.SetObserver(&observer), S_OK);
  ASSERT_EQ(engine.SelectTargetDeviceFromLetter(u'E'), S_OK);
  {
    ZVSessionDBManager other;
    ASSERT_EQ(other.Create(u"C:\\db\\session.db"), S_OK);
    ASSERT_TRUE(other.ExecuteStatement(u"BEGIN EXCLUSIVE;"));
    zvtesting::ScopedFault outlasted("WaitForFileRange", ERROR_WAIT_TIMEOUT, u"", 1, true);
    EXPECT_EQ(engine.Resume(session.c_str()), kBusy);
    EXPECT_GT(outlasted.Hits(), 0u);
    for (const auto& [event, status] : observer.Events()) EXPECT_NE(event, FC_EVENT_RESUME_SOURCE_FILES_HAVE_CHANGED);
    ZVFileCopier second;
    EXPECT_EQ(second.Initialize(config), kBusy) << "a new engine meets the same hold";
    ASSERT_TRUE(other.ExecuteStatement(u"ROLLBACK;"));
  }
  // Free again: the session was left as it was and goes on.
  ZVFileCopier after;
  ASSERT_EQ(after.Initialize(config), S_OK);
  ASSERT_EQ(after.SetObserver(&observer), S_OK);
  ASSERT_EQ(after.SelectTargetDeviceFromLetter(u'E'), S_OK);
  ASSERT_EQ(after.Resume(session.c_str()), S_OK);
}

// A stopped session (medium 1 written and committed, the others planned) whose database has one
// page overwritten, each page in turn: the resume refuses it as damaged (0x80040115; the engine
// cannot open a database whose schema cannot be read: 0x800400CA), or resumes it and completes the
// copy. None is taken for a session without a plan (0x800400DA, 0x800400DB), without a file left
// to copy (0x800400DC) or for a finished one. Regression: a damaged page of the index of files
// by medium answered 0x800400DC, and the client suggested dropping the session.
class DamagedPageTest : public CrashTest, public ::testing::WithParamInterface<int> {
 public:
  static constexpr int kShards = 4;

 protected:
  // Copies `from` over `to` (host folders), `to` emptied first.
  static void CopyTree(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::filesystem::remove_all(to);
    std::filesystem::create_directories(to);
    std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
  }
};

TEST_P(DamagedPageTest, EachDamagedPageOfAStoppedSessionIsRefusedOrResumedWhole) {
  const bool zeros = GetParam() / kShards == 0;
  const std::size_t shard = static_cast<std::size_t>(GetParam() % kShards);
  NewMachine();
  const CopierRun whole = Copier({"start", "whole", "0"});
  ASSERT_EQ(whole.status, 0);
  NewMachine();
  // Killed halfway through the media: some committed, some planned.
  ASSERT_EQ(Copier({"start", "first", std::to_string((whole.planned + whole.callbacks) / 2)}).status, -1);
  ASSERT_NE(Sql("SELECT count(*) FROM File WHERE State = 3;"), "0");
  ASSERT_NE(Sql("SELECT count(*) FROM File WHERE State <> 3;"), "0");
  const std::string session = SessionName();
  const std::filesystem::path db = m_->HostPath(u"C:\\db"), backup = m_->HostPath(u"E:\\backup");
  const std::filesystem::path kept = m_->Folder() + "/kept";
  CopyTree(db, kept / "db");
  CopyTree(backup, kept / "backup");
  const std::string file = (db / "session.db").string();
  std::string bytes;
  {
    std::ifstream in(file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::size_t pageSize = (static_cast<unsigned char>(bytes[16]) << 8 | static_cast<unsigned char>(bytes[17])) == 1
                                   ? 65536
                                   : static_cast<unsigned char>(bytes[16]) << 8 | static_cast<unsigned char>(bytes[17]);
  const std::size_t pages = bytes.size() / pageSize;
  ASSERT_GE(pages, 8u) << "the schema's tables and indexes";
  std::minstd_rand noise(kSeed);
  int refused = 0, resumed = 0, initializeRefused = 0;
  for (std::size_t page = shard; page < pages; page += kShards) {
    SCOPED_TRACE("page " + std::to_string(page + 1) + " of " + std::to_string(pages));
    CopyTree(kept / "db", db);
    CopyTree(kept / "backup", backup);
    {
      std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
      std::string garbage(pageSize, '\0');
      if (!zeros)
        for (char& c : garbage) c = static_cast<char>(noise() >> 7);
      out.seekp(static_cast<std::streamoff>(page * pageSize));
      out.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }
    const CopierRun run = Copier({"resume", session, "second", "0"});
    if (run.resume == "0x00000000") {
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.planned, -1) << "no new plan";
      ExpectCompleteCopy();
      ++resumed;
    } else {
      // Refused, and refused as damaged: never a shorter or finished session, never a new copy.
      EXPECT_NE(run.status, 0);
      EXPECT_EQ(run.planned, -1) << "no new plan";
      EXPECT_TRUE(run.resume == "0x80040115" || (run.resume.empty() && run.result == "0x800400CA"))
          << "resume answered " << run.resume << ", the run " << run.result;
      initializeRefused += run.resume.empty();
      ++refused;
    }
    if (::testing::Test::HasFailure()) break;
  }
  RecordProperty("refused", refused);
  RecordProperty("refused_at_initialize", initializeRefused);
  RecordProperty("resumed", resumed);
}

// Zeros, then bytes of a fixed seed, each over four shards of the pages.
INSTANTIATE_TEST_SUITE_P(FillsAndShards, DamagedPageTest, ::testing::Range(0, 2 * DamagedPageTest::kShards));

}  // namespace
}  // namespace zvfilecopier
