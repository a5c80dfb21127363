// Crash safety of a copy session: a process driving the copy engine onto a folder-backed disk is
// killed at points drawn from a fixed seed and the session is resumed in a new process. A kill
// after the plan was committed resumes and completes; a kill before it leaves no plan to resume
// (0x800400DB, or 0x800400DA before the session row exists) and a new copy completes. Every
// completed copy has every file equal to its source by CRC on every medium.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "foundation/ZVCrypto.h"
#include "platform/testing/machine_builder.h"
#include "platform/testing/tools.h"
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
  long planned = -1, callbacks = -1;
  std::string resume;  // Resume's answer, "0x…"
};

class CrashTest : public ::testing::Test {
 protected:
  // A fresh machine of the device tests with the sources on C:, the empty FAT volume E: of the
  // IDE disk, the database folder and a drive for the temporary folder.
  void NewMachine() {
    m_ = std::make_unique<zvtesting::MachineBuilder>();
    zvtesting::BuildDeviceMachine(*m_);
    m_->Directory(u"C:\\db").File(u"C:\\WINDOWS\\explorer.exe", "MZ");
    // A fixed drive outside the disks, with room for the temporary folder.
    m_->Drive(u'H').Capacity(u'H', 2048ull << 20).FreeSpace(u'H', 1024ull << 20);
    std::minstd_rand bytes(kSeed);
    for (const auto& [name, size] : kTree) {
      std::string content(size, '\0');
      for (char& c : content) c = static_cast<char>(bytes());
      m_->File(u"C:\\src\\" + name, content);
    }
  }
  CopierRun Copier(const std::vector<std::string>& args) {
    std::vector<std::string> argv{ZV_CRASHCOPY};
    argv.insert(argv.end(), args.begin(), args.end());
    const zvtesting::ToolResult r =
        zvtesting::RunTool(argv, zvtesting::ToolOptions{"", {"ZV_MACHINE=" + m_->Folder()}, true});
    CopierRun run{r.status};
    std::smatch m;
    if (std::regex_search(r.out, m, std::regex("planned (\\d+)"))) run.planned = std::stol(m[1]);
    if (std::regex_search(r.out, m, std::regex("callbacks (\\d+)"))) run.callbacks = std::stol(m[1]);
    if (std::regex_search(r.out, m, std::regex("resume (0x[0-9A-F]+)"))) run.resume = m[1];
    return run;
  }
  std::string Sql(const std::string& query) const {
    std::string out = zvtesting::RunTool({"sqlite3", m_->HostPath(u"C:\\db\\session.db"), query}).out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // Every source file has its copy under E:\backup with the same CRC, and the completed session
  // holds no plan any more. (A resumed session keeps the status it had while copying.)
  void ExpectCompleteCopy() {
    for (const auto& [name, size] : kTree) {
      const DWORD source = zvlib::ComputeFileCrc32((u"C:\\src\\" + name).c_str());
      const DWORD copy = zvlib::ComputeFileCrc32((u"E:\\backup\\" + name).c_str());
      ASSERT_NE(source, 0xFFFFFFFFu);
      EXPECT_EQ(copy, source) << zvplatform::Utf16ToUtf8(name);
    }
    EXPECT_EQ(Sql("SELECT count(*) FROM Session; SELECT count(*) FROM Media; SELECT count(*) FROM File;"), "1\n0\n0");
  }

  std::unique_ptr<zvtesting::MachineBuilder> m_;
};

TEST_F(CrashTest, KilledCopiesResumeInANewProcessAndComplete) {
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

  int resumedPlans = 0, sessionsWithoutPlan = 0;
  for (const long point : points) {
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
  EXPECT_EQ(resumedPlans, kKills - kKillsBeforeThePlan);
  EXPECT_GT(sessionsWithoutPlan, 0);
}

// A disk target's file commits of a medium reach the database together when its verification
// ends: a kill at any callback of the copy leaves every medium wholly committed or wholly not, and
// the resume copies the uncommitted media again and completes.
TEST_F(CrashTest, AKillMidMediumLeavesNoMediumHalfCommittedAndTheResumeCompletes) {
  NewMachine();
  const CopierRun whole = Copier({"start", "whole", "0"});
  ASSERT_EQ(whole.status, 0);
  int halfCommitted = 0;
  for (long point = whole.planned + 1; point < whole.callbacks; ++point) {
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

}  // namespace
}  // namespace zvfilecopier
