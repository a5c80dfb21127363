// The media planner over a real splitter and a real session database: a plan of three media with
// its rows and marker files, an estimate that records nothing, and plans that fail whole.
#include "filecopier/FCSpanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "filecopier/FCUtils.h"
#include "filecopier/fcresults.h"
#include "platform/testing/disk_fixtures.h"
#include "platform/testing/machine_builder.h"
#include "platform/testing/win32_test.h"
#include "tests/filecopier/support/recording_observer.h"
#include "win/system.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/text.h"

namespace zvfilecopier {
namespace {

using zvtesting::MachineBuilder;
using zvtesting::ScopedFault;

constexpr const char16_t* kDb = u"C:\\db\\session.db";
constexpr int kKiB = 1024;

TEST(ComputePercentTest, TruncatedShareOfTheWhole) {
  EXPECT_EQ(ComputePercent(1, 3), 33u);
  EXPECT_EQ(ComputePercent(2, 3), 66u);
  EXPECT_EQ(ComputePercent(3, 3), 100u);
  EXPECT_EQ(ComputePercent(5, 0), 0u);
  EXPECT_EQ(ComputePercent(0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull), 100u);
}

// Six files of 400 KiB on media of 1 MB: two a medium, three media. C:\src\first.bin goes first
// with its files at the start of the medium; the folder C:\src\data anywhere.
class SpannerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Local time 5 h 30 behind UTC: the plan's times must still be the file system's.
    m_.UtcOffset(-330).Drive(u'C').Directory(u"C:\\db").Directory(u"C:\\WINDOWS");
    m_.File(u"C:\\src\\first.bin", std::string(400 * kKiB, '1'));
    for (int i = 1; i <= 5; ++i)
      m_.File(u"C:\\src\\data\\d" + Num(i) + u".bin", std::string(400 * kKiB, char('0' + i)));
    m_.Build();
    ASSERT_EQ(db_.Create(kDb), S_OK);
    ASSERT_EQ(sources_.AddSource(u"C:\\src\\data", u"\\data", 4, false), S_OK);
    ASSERT_EQ(sources_.AddSource(u"C:\\src\\first.bin", u"\\", 1, true), S_OK);
    spanner_.SetContainer(&sources_);
    spanner_.SetDatabase(&db_);
  }

  static std::u16string Num(long long v) { return zvplatform::Utf8ToUtf16(std::to_string(v)); }

  std::string Shell(const std::string& sql) const {
    std::string out = zvtesting::RunTool({"sqlite3", m_.HostPath(kDb), sql}).out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // Every planned file: source|destination|size|medium|user data, in the order planned.
  std::string Plan() const {
    return Shell("SELECT f.SourcePath,f.DestinationPath,f.Size,m.MediaIndex,f.UserData,f.State FROM File f "
                 "LEFT JOIN Media m ON f.MediaId=m.id ORDER BY f.id;");
  }

  static std::u16string TempFolder() {
    WCHAR b[MAX_PATH + 1] = {};
    return std::u16string(b, GetTempPathW(MAX_PATH + 1, b));
  }

  std::vector<std::string> FilesIn(const std::u16string& folder) const {
    std::vector<std::string> names;
    const std::string host = m_.HostPath(folder);
    if (!std::filesystem::exists(host)) return names;
    for (const auto& e : std::filesystem::directory_iterator(host)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  HRESULT Span(int& count, FCSpanner& s, bool notify = true) { return s.span(1, 0, count, 1, notify); }

  MachineBuilder m_;
  ZVSessionDBManager db_;
  ZVFileContainer sources_;
  FCSpanner spanner_;
};

TEST_F(SpannerTest, ThreeMediaWithAskMediaFiles) {
  ASSERT_EQ(db_.BeginSession(u"Session_1700000000", 1700000000, 1, 0, 0), S_OK);
  spanner_.SetAskMediaFiles(true);
  spanner_.SetMediaLabel(u"DVD");
  zvtesting::RecordingObserver observer;
  spanner_.SetObserver(&observer);
  int count = 0;
  ASSERT_EQ(Span(count, spanner_), S_OK);
  EXPECT_EQ(count, 3);

  const std::u16string folder = u"C:\\db\\Session_1700000000\\";
  const std::string f = zvplatform::Utf16ToUtf8(folder);
  EXPECT_EQ(FilesIn(folder), (std::vector<std::string>{"AskCD1", "AskCD2", "CD0", "CD1", "CD2", "DVD"}));
  EXPECT_EQ(Shell("SELECT MediaIndex FROM Media ORDER BY id;"), "1\n3\n2")
      << "the medium the splitter numbered 0 is the last";
  // The first medium takes the First file (257: First, put at start) and fills up with the folder's
  // files; the last medium (numbered 0 during the layout) is made second.
  EXPECT_EQ(Plan(),
            "C:\\src\\first.bin|\\|409600|1|257|1\n"
            "C:\\src\\data\\d1.bin|\\data|409600|1|4|1\n"
            "C:\\src\\data\\d2.bin|\\data|409600|3|4|1\n"
            "C:\\src\\data\\d3.bin|\\data|409600|3|4|1\n"
            "C:\\src\\data\\d4.bin|\\data|409600|2|4|1\n"
            "C:\\src\\data\\d5.bin|\\data|409600|2|4|1\n" +
                f + "AskCD1|\\preload|0|1|0|1\n" + f + "CD0|\\preload|0|1|0|1\n" + f + "DVD|\\preload|0|1|0|1\n" + f +
                "AskCD2|\\preload|0|2|0|1\n" + f + "CD1|\\preload|0|2|0|1\n" + f + "CD2|\\preload|0|3|0|1");
  EXPECT_EQ(spanner_.GetCreatedFiles().size(), 6u);
  // Each row's time is the source's last-write time as the change detection reads it again.
  std::string times = Shell("SELECT SourcePath||'|'||LastModif FROM File ORDER BY id;");
  for (std::size_t at = 0, end; at < times.size(); at = end + 1) {
    end = times.find('\n', at);
    if (end == std::string::npos) end = times.size();
    const std::string row = times.substr(at, end - at);
    const std::size_t bar = row.rfind('|');
    LONGLONG t = 0;
    ASSERT_EQ(FCUtils::GetLastModifDateForPath(zvplatform::Utf8ToUtf16(row.substr(0, bar)), t), S_OK);
    EXPECT_EQ(std::to_string(t), row.substr(bar + 1)) << row;
    EXPECT_GT(t, 1600000000);
  }

  // Progress: start, one step per placed file, end.
  const auto progress = observer.CallsOf("SpanProgress");
  EXPECT_EQ(progress, (std::vector<std::string>{"SpanProgress(0)", "SpanProgress(16)", "SpanProgress(33)",
                                                "SpanProgress(50)", "SpanProgress(66)", "SpanProgress(83)",
                                                "SpanProgress(100)", "SpanProgress(100)"}));
  EXPECT_EQ(observer.Count("SpanStarted"), 1u);
  EXPECT_EQ(observer.Count("SpanFinished"), 1u);
  EXPECT_EQ(observer.CallsOf("ProgressInfo").front(), "ProgressInfo(3,0,0,0)");

  // The engine's clean-up takes the markers and their folder away.
  spanner_.DeleteCreatedFiles();
  EXPECT_FALSE(m_.Exists(folder));
}

// An estimate (no database) records nothing, makes no marker and leaves the plan's markers alone;
// a new plan replaces the previous plan's markers.
TEST_F(SpannerTest, EstimateLeavesThePlanAndANewPlanReplacesItsMarkers) {
  ASSERT_EQ(db_.BeginSession(u"Session_1", 1, 1, 0, 0), S_OK);
  spanner_.SetAskMediaFiles(true);
  int count = 0;
  ASSERT_EQ(Span(count, spanner_), S_OK);
  const std::u16string first = u"C:\\db\\Session_1\\";
  const auto stamp = std::filesystem::last_write_time(m_.HostPath(first + u"CD0"));
  const std::string rows = Plan();

  FCSpanner estimate;
  estimate.SetContainer(&sources_);
  estimate.SetAskMediaFiles(true);
  zvtesting::RecordingObserver observer;
  estimate.SetObserver(&observer);
  int estimated = 0;
  ASSERT_EQ(Span(estimated, estimate, /*notify=*/false), S_OK);
  EXPECT_EQ(estimated, 3);
  EXPECT_TRUE(estimate.GetCreatedFiles().empty());
  EXPECT_TRUE(observer.Calls().empty()) << "an estimate does not notify";
  EXPECT_EQ(Plan(), rows);
  EXPECT_EQ(std::filesystem::last_write_time(m_.HostPath(first + u"CD0")), stamp);
  EXPECT_EQ(FilesIn(first).size(), 5u);

  ASSERT_EQ(db_.BeginSession(u"Session_2", 2, 1, 0, 0), S_OK);
  ASSERT_EQ(Span(count, spanner_), S_OK);
  EXPECT_FALSE(m_.Exists(first)) << "the previous plan's markers are replaced";
  EXPECT_EQ(FilesIn(u"C:\\db\\Session_2\\").size(), 5u);
}

// The markers live in the session's folder beside the database, which outlives the process; a
// session name from the client cannot lead them out of the database's folder.
TEST_F(SpannerTest, SessionNameIsOneFolderBesideTheDatabase) {
  ASSERT_EQ(db_.BeginSession(u"..\\..\\x:y", 1, 1, 0, 0), S_OK);
  spanner_.SetAskMediaFiles(true);
  int count = 0;
  ASSERT_EQ(Span(count, spanner_), S_OK);
  EXPECT_EQ(FilesIn(u"C:\\db\\.._.._x_y\\").size(), 5u);
}

TEST_F(SpannerTest, VanishedSourceFailsThePlanWithItsName) {
  ASSERT_EQ(db_.BeginSession(u"S", 1, 1, 0, 0), S_OK);
  ASSERT_TRUE(DeleteFileW(u"C:\\src\\first.bin"));
  int count = 0;
  EXPECT_EQ(Span(count, spanner_), ERROR_SOURCE_MISSING);
  EXPECT_EQ(count, -1);
  EXPECT_EQ(spanner_.GetMissingSources(), (std::vector<wstring16>{u"C:\\src\\first.bin"}));
  EXPECT_EQ(Shell("SELECT count(*) FROM File; SELECT count(*) FROM Media;"), "0\n0");
}

// A file that no medium of 1 MB holds whole, given alone or inside a folder, fails the plan with
// nothing recorded: the split would leave it out with a warning and the copy report success.
TEST_F(SpannerTest, AFileLargerThanAMediumFailsThePlan) {
  struct Case {
    const char16_t* file;
    std::size_t bytes;
    const char16_t* source;
    bool folder;
    HRESULT expected;
  } cases[] = {
      {u"C:\\big\\huge.bin", 1024 * kKiB, u"C:\\big\\huge.bin", false, ERROR_SOURCE_FILE_LARGER_THAN_MEDIUM},
      {u"C:\\tree\\deep\\huge.bin", 1536 * kKiB, u"C:\\tree", true, ERROR_SOURCE_FILE_LARGER_THAN_MEDIUM},
      {u"C:\\fits\\almost.bin", 1024 * kKiB - 1, u"C:\\fits\\almost.bin", false, S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(zvplatform::Utf16ToUtf8(c.file));
    m_.File(c.file, std::string(c.bytes, 'h'));
    ZVFileContainer sources;
    ASSERT_EQ(sources.AddSource(u"C:\\src\\first.bin", u"\\", 4, false), S_OK);
    ASSERT_EQ(sources.AddSource(c.source, u"\\", 4, false), S_OK);
    ZVSessionDBManager db;
    ASSERT_EQ(db.Create(kDb), S_OK);
    ASSERT_EQ(db.BeginSession(zvplatform::Utf8ToUtf16(std::to_string(c.bytes)), 1, 1, 0, 0), S_OK);
    FCSpanner spanner;
    spanner.SetContainer(&sources);
    spanner.SetDatabase(&db);
    int count = 0;
    EXPECT_EQ(Span(count, spanner), c.expected);
    EXPECT_EQ(count, SUCCEEDED(c.expected) ? 2 : -1);
    EXPECT_EQ(Shell("SELECT count(*) FROM File WHERE SourcePath LIKE '%" +
                    zvplatform::Utf16ToUtf8(c.file).substr(zvplatform::Utf16ToUtf8(c.file).rfind('\\') + 1) + "';"),
              SUCCEEDED(c.expected) ? "1" : "0");
  }
}

// A database write refused in the middle of the plan, a folder whose time cannot be read, or a
// commit that fails, fail the plan whole: no row, no marker. The splitter stops at the failure.
TEST_F(SpannerTest, FailuresDuringThePlanLeaveNothing) {
  ASSERT_EQ(db_.BeginSession(u"S", 1, 1, 0, 0), S_OK);
  spanner_.SetAskMediaFiles(true);
  zvtesting::RecordingObserver observer;
  spanner_.SetObserver(&observer);
  int count = 0;
  // When the second medium begins, table File starts refusing rows.
  observer.OnCall("ProgressInfo", [&] {
    if (observer.Count("ProgressInfo") == 4)
      db_.ExecuteStatement(u"CREATE TRIGGER refuse BEFORE INSERT ON File BEGIN SELECT RAISE(ABORT,'full'); END");
  });
  EXPECT_EQ(Span(count, spanner_), E_FAIL);
  EXPECT_EQ(count, -1);
  EXPECT_EQ(observer.Count("SpanFinished"), 0u) << "the split stopped";
  EXPECT_EQ(Shell("SELECT count(*) FROM File; SELECT count(*) FROM Media; SELECT count(*) FROM sqlite_master "
                  "WHERE name='refuse';"),
            "0\n0\n0");
  EXPECT_FALSE(m_.Exists(u"C:\\db\\S"));

  // Filling mode 1 places a folder that fits as one entry: its time is read at its placement.
  ZVFileContainer small;
  m_.File(u"C:\\small\\a.txt", "a").File(u"C:\\small\\b.txt", "b");
  ASSERT_EQ(small.AddSource(u"C:\\small", u"\\s", 4, false), S_OK);
  spanner_.SetContainer(&small);
  spanner_.SetObserver(nullptr);
  // Every read of the folder's attributes fails in turn: the splitter's own fail the split, the
  // planner's at the placement fails the plan with the system's code; nothing is ever recorded.
  std::vector<HRESULT> results;
  const unsigned fired = zvtesting::FaultSweep("GetFileAttributesExW", ERROR_ACCESS_DENIED, u"C:\\small", [&](unsigned) {
    results.push_back(spanner_.span(1, 1, count, 1, true));
    if (FAILED(results.back())) {
      EXPECT_EQ(Shell("SELECT count(*) FROM File; SELECT count(*) FROM Media;"), "0\n0");
    }
  });
  ASSERT_EQ(results.size(), fired + 1u);
  EXPECT_EQ(results.back(), S_OK) << "the run without a fault";
  results.pop_back();
  for (HRESULT hr : results) EXPECT_TRUE(FAILED(hr));
  EXPECT_NE(std::find(results.begin(), results.end(), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)), results.end());
  ASSERT_TRUE(db_.PurgeSession(u"S") == S_OK && db_.BeginSession(u"S", 1, 1, 0, 0) == S_OK);
  // The commit fails: the plan's own markers go, the previous plan's stay as they were.
  const std::vector<wstring16> previous = spanner_.GetCreatedFiles();
  ASSERT_EQ(previous, (std::vector<wstring16>{u"C:\\db\\S\\CD0"}));
  {
    ScopedFault fault("WriteFile", ERROR_DISK_FULL, u"C:\\db\\*", 1, true);
    EXPECT_TRUE(FAILED(spanner_.span(1, 1, count, 1, true)));
    EXPECT_GE(fault.Hits(), 1u);
  }
  EXPECT_EQ(count, -1);
  EXPECT_EQ(Shell("SELECT count(*) FROM File; SELECT count(*) FROM Media;"), "0\n0");
  EXPECT_EQ(spanner_.GetCreatedFiles(), previous);
  EXPECT_TRUE(m_.Exists(previous.front()));
  ASSERT_EQ(spanner_.span(1, 1, count, 1, true), S_OK) << "nothing stays in the way of the next plan";
  EXPECT_EQ(Shell("SELECT count(*) FROM File;"), "2") << "the folder and the marker CD0";
}

TEST_F(SpannerTest, EmptySourcesPlanNoMedium) {
  ZVFileContainer none;
  spanner_.SetContainer(&none);
  int count = -5;
  EXPECT_EQ(Span(count, spanner_), S_OK);
  EXPECT_EQ(count, 0);
  EXPECT_FALSE(m_.Exists(TempFolder() + u"Rules.xml")) << "the splitter is not asked";
}

// A source ending in *.* stands for its folder: the rule's source ends with the backslash before it.
TEST_F(SpannerTest, WildcardSourceBecomesItsFolder) {
  ZVFileContainer wild;
  ASSERT_EQ(wild.AddSource(u"C:\\src\\data\\*.*", u"\\w", 4, false), S_OK);
  spanner_.SetContainer(&wild);
  spanner_.SetDatabase(nullptr);
  int count = 0;
  ASSERT_EQ(Span(count, spanner_), S_OK);
  EXPECT_EQ(count, 3);
  const std::string rules = m_.ReadFile(TempFolder() + u"Rules.xml");
  EXPECT_NE(rules.find("<SourcePath>C:\\src\\data\\</SourcePath>"), std::string::npos) << rules;
}

// A folder source of MAX_PATH characters or more, beside a sibling whose name shares its first
// 259: the plan names neither (a rule cut to 259 characters would plan the sibling's files).
TEST_F(SpannerTest, FolderSourceLongerThanARuleIsRefusedNotCut) {
  const std::u16string parent = u"C:\\" + std::u16string(195, u'p') + u"\\";
  const std::u16string longName = std::u16string(60, u'n') + u"-the-one-named";
  const std::u16string longFolder = parent + longName;
  const std::u16string sibling = parent + std::u16string(60, u'n');
  ASSERT_GE(longFolder.size(), std::size_t{MAX_PATH});
  ASSERT_EQ(sibling.size(), std::size_t{MAX_PATH - 1}) << "the sibling is the cut path";
  m_.File(longFolder + u"\\wanted.bin", "wanted").File(sibling + u"\\other.bin", "other");
  ZVFileContainer sources;
  ASSERT_EQ(sources.AddSource(longFolder, u"\\long", 4, false), S_OK);
  spanner_.SetContainer(&sources);
  ASSERT_EQ(db_.BeginSession(u"S", 1, 1, 0, 0), S_OK);
  int count = 0;
  EXPECT_EQ(Span(count, spanner_), ERROR_PATH_TOO_LONG_FOR_SOURCE);
  EXPECT_EQ(count, -1);
  EXPECT_EQ(Shell("SELECT count(*) FROM File; SELECT count(*) FROM Media;"), "0\n0");
}

// A file source is read from its folder's listing only where its path reaches the entry the
// listing names: a name Windows takes a last dot or blank off, or a device name, reaches something
// else (here nothing), and the plan fails naming it, as its own look-up says.
TEST_F(SpannerTest, ASourceItsFoldersListingNamesButItsPathDoesNotReachIsMissing) {
  for (const char16_t* name : {u"ghost.", u"ghost ", u"aux.txt"}) {
    const std::u16string source = u"C:\\src\\" + std::u16string(name);
    SCOPED_TRACE(zvplatform::Utf16ToUtf8(source));
    const std::string host = m_.HostPath(u"C:\\src") + "/" + zvplatform::Utf16ToUtf8(name);
    std::ofstream(host) << "listed";
    ZVFileContainer sources;
    ASSERT_EQ(sources.AddSource(u"C:\\src\\first.bin", u"\\", 4, false), S_OK);
    ASSERT_EQ(sources.AddFileSource(source, u"\\", 4, false), S_OK);
    FCSpanner spanner;
    spanner.SetContainer(&sources);
    int count = 0;
    EXPECT_EQ(Span(count, spanner), ERROR_SOURCE_MISSING);
    EXPECT_EQ(spanner.GetMissingSources(), (std::vector<wstring16>{source}));
    std::filesystem::remove(host);
  }
}


// A drive's root is one source per top entry, and each placed file is looked up among the sources
// (its placement, its put-at-start mark), the drive listed and the rules read back: ten times the
// entries must take about ten times as long, not a hundred. The best of three plans of each, so
// that a busy machine slows both alike (two of the large one: a test of its own must stay short).
TEST(SpannerGrowthTest, DriveRootOfTenTimesTheEntriesPlansInAboutTenTimesTheTime) {
  constexpr int kSmall = 2000;
  constexpr int kLarge = 20000;
  MachineBuilder m;
  m.Drive(u'C').Directory(u"C:\\db").Directory(u"C:\\WINDOWS").Drive(u'S').Drive(u'T').Build();
  for (const auto& [letter, count] : {std::pair{u'S', kSmall}, std::pair{u'T', kLarge}}) {
    const std::string root = m.HostPath(std::u16string{letter, u':', u'\\'});
    for (int i = 0; i < count; ++i) std::ofstream(root + "/f" + std::to_string(i) + ".dat") << "a small file";
  }
  int plans = 0;
  auto bestPlan = [&](WCHAR letter, int files, int rounds) {
    double best = 1e9;
    for (int round = 0; round < rounds; ++round) {
      const std::u16string file = u"C:\\db\\plan" + zvplatform::Utf8ToUtf16(std::to_string(++plans)) + u".db";
      const auto start = std::chrono::steady_clock::now();
      ZVSessionDBManager db;
      EXPECT_EQ(db.Create(file.c_str()), S_OK);
      EXPECT_EQ(db.BeginSession(u"Growth", 1700000000, 700, 0, 0), S_OK);
      ZVFileContainer sources;
      EXPECT_EQ(sources.AddSource(std::u16string{letter, u':', u'\\'}, u"\\", 4, false), S_OK);
      EXPECT_EQ(sources.Elements().size(), std::size_t(files));
      FCSpanner spanner;
      spanner.SetContainer(&sources);
      spanner.SetDatabase(&db);
      int media = 0;
      EXPECT_EQ(spanner.span(700, 0, media, 700, false), S_OK);
      EXPECT_EQ(media, 1);
      best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      if (round > 0) continue;
      const std::string rows = zvtesting::RunTool({"sqlite3", m.HostPath(file), "SELECT count(*) FROM File;"}).out;
      EXPECT_EQ(rows, std::to_string(files) + "\n");
    }
    return best;
  };
  const double small = bestPlan(u'S', kSmall, 3);
  const double large = bestPlan(u'T', kLarge, 2);
  EXPECT_LE(large, 20 * small) << kSmall << " entries planned in " << small << " s, " << kLarge << " in " << large
                               << " s";
}

}  // namespace
}  // namespace zvfilecopier
