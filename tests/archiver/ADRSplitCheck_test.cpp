// The applications-and-drivers split check on a fixture archive: the rules of the builder and of
// "appdriv.xml" handed back as source entries, where "appdriv.xml" is looked up, how its elements
// become rules, the media mask, and what the splitter module is given.
#include "archiver/editions/ADRSplitCheck.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "foundation/ZVLog.h"
#include "platform/testing/machine_builder.h"
#include "tests/foundation/log_lines.h"
#include "win/files.h"
#include "win/modules.h"
#include "win/system.h"
#include "win/text.h"

namespace ZrvGenericArchiver {
namespace {

using zvtesting::MachineBuilder;

constexpr const char16_t* kAdr = u"C:\\Suite\\ADR";
constexpr const char16_t* kInstall = u"C:\\Suite";

std::string Desc() { return "<AppDrv><Type>APP</Type></AppDrv>"; }

std::string AppDrv(const std::string& files) { return "<Root>" + files + "</Root>"; }
std::string Rule(const std::string& full, const std::string& more = "") {
  return "<FILE><FullPath>" + full + "</FullPath>" + more + "</FILE>";
}

// The archive: two items listed by "ZVAppDrv.xml", each described by its "Desc.xml".
void BuildArchive(MachineBuilder& m, const char* splitter = ZV_SPLITSPY_MODULE) {
  m.Drive(u'C')
      .File(std::u16string(kAdr) + u"\\ZVAppDrv.xml", "<ZVAppDrv><Paths><Path>\\Archive\\Apps</Path></Paths></ZVAppDrv>")
      .File(u"C:\\Archive\\Apps\\Editor\\Desc.xml", Desc())
      .File(u"C:\\Archive\\Apps\\Editor\\editor.exe", std::string(100, 'e'))
      .File(u"C:\\Archive\\Apps\\Tool\\Desc.xml", Desc())
      .File(u"C:\\Archive\\Apps\\Tool\\tool.exe", std::string(300, 't'))
      .Module(u"ZVSplit.dll", splitter);
}

const ADRSourceEntry kEditor{u"C:\\Archive\\Apps\\Editor\\", u"\\Archive\\Apps\\Editor\\", 4};
const ADRSourceEntry kTool{u"C:\\Archive\\Apps\\Tool\\", u"\\Archive\\Apps\\Tool\\", 4};

std::string Show(const ADRSourceEntries& entries) {
  std::string out;
  for (const auto& e : entries)
    out += zvplatform::Utf16ToUtf8(e.SourcePath) + "|" + zvplatform::Utf16ToUtf8(e.TargetPath) + "|" +
           std::to_string(e.Location) + "\n";
  return out;
}

// What the recording module was handed, by name.
std::map<std::string, std::string> SpyRecord(MachineBuilder& m) {
  std::map<std::string, std::string> out;
  std::istringstream in(m.ReadFile(u"C:\\splitspy.txt"));
  for (std::string line; std::getline(in, line);) {
    const auto eq = line.find('=');
    out[line.substr(0, eq)] = eq == std::string::npos ? "" : line.substr(eq + 1);
  }
  return out;
}

class ADRSplitCheckTest : public ::testing::Test {
 protected:
  void SetUp() override { zvplatform::SetProgramPath(u"C:\\Suite\\client.exe"); }
  void TearDown() override { zvplatform::SetProgramPath(u""); }
  MachineBuilder m;
};

TEST_F(ADRSplitCheckTest, SplitCheckOnAFixtureArchive) {
  BuildArchive(m);
  m.File(std::u16string(kAdr) + u"\\appdriv.xml",
         AppDrv(Rule("C:\\Extra\\a.inf", "<TargetPath>\\Drivers\\</TargetPath><Location>Last</Location>") +
                Rule("C:\\Extra\\b.inf") + Rule("C:\\Extra\\c.inf", "<Location>last</Location>") +
                "<Other><FullPath>C:\\Extra\\d.inf</FullPath><Location>NotFirst</Location></Other>"));
  m.Build();
  ADRSourceEntries sources{{u"kept", u"", 1}};
  EXPECT_EQ(ADRSplitCheck(kAdr, kInstall, sources), S_OK);
  EXPECT_EQ(Show(sources),
            "kept||1\n"
            "C:\\Archive\\Apps\\Editor\\|\\Archive\\Apps\\Editor\\|4\n"
            "C:\\Archive\\Apps\\Tool\\|\\Archive\\Apps\\Tool\\|4\n"
            "C:\\Extra\\a.inf|\\Drivers\\|2\n"
            "C:\\Extra\\b.inf||0\n"
            "C:\\Extra\\c.inf||0\n"
            "C:\\Extra\\d.inf||5\n")
      << "builder's rules first, then the file's; a location in other case is none; parents are not examined";

  const auto spy = SpyRecord(m);
  EXPECT_EQ(spy.at("volume"), "VolumeID");
  EXPECT_EQ(spy.at("rules"), "6");
  EXPECT_EQ(spy.at("media"), "CD");
  EXPECT_EQ(spy.at("mask"), "FFFFFFFF") << "everything fits every medium";
  EXPECT_EQ(spy.at("size"), "650");
  EXPECT_EQ(spy.at("method"), "0");
  EXPECT_EQ(spy.at("callback"), "0");
  EXPECT_EQ(spy.at("user"), "0");
  EXPECT_EQ(spy.count("split"), 1u);
  // The module's output goes to a folder of the process's own temporary folder, removed afterwards.
  WCHAR temp[MAX_PATH] = {};
  ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
  const std::string output = spy.at("output");
  EXPECT_EQ(output, zvplatform::Utf16ToUtf8(temp) + "ZVSplit");
  EXPECT_EQ(spy.at("outputIsFolder"), "1");
  EXPECT_FALSE(PathFileExistsW(zvplatform::Utf8ToUtf16(output).c_str()));
  EXPECT_FALSE(m.Exists(u"C:\\temp"));
}

// "appdriv.xml" beside the archive first, then in the install folder; never in the current folder.
TEST_F(ADRSplitCheckTest, RulesFileLookup) {
  struct Case {
    bool inAdr, inInstall;
    const char* expected;
  } cases[] = {
      {true, true, "C:\\FromAdr||0\n"},
      {false, true, "C:\\FromInstall||0\n"},
      {false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    MachineBuilder machine;
    BuildArchive(machine);
    machine.File(u"C:\\Work\\appdriv.xml", AppDrv(Rule("C:\\FromCurrent")));
    if (c.inAdr) machine.File(std::u16string(kAdr) + u"\\appdriv.xml", AppDrv(Rule("C:\\FromAdr")));
    if (c.inInstall) machine.File(std::u16string(kInstall) + u"\\appdriv.xml", AppDrv(Rule("C:\\FromInstall")));
    machine.Build();
    ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\Work"));
    ADRSourceEntries sources;
    EXPECT_EQ(ADRSplitCheck(kAdr, kInstall, sources), S_OK);
    ADRSourceEntries expected{kEditor, kTool};
    EXPECT_EQ(Show(sources), Show(expected) + c.expected);
    SetCurrentDirectoryW(u"C:\\");
  }
}

// Elements that cannot make a rule: a TargetPath or Location before any FullPath, and texts longer
// than a rule's field, which are skipped (with what belongs to them), never cut. The lines say so.
TEST_F(ADRSplitCheckTest, ElementsThatCannotMakeARuleAreSkippedWithAWarning) {
  BuildArchive(m);
  const std::string tooLong = "C:\\" + std::string(257, 'x');  // 260 characters: no room for the terminator
  const std::string fits = "C:\\" + std::string(256, 'y');     // 259
  m.File(std::u16string(kAdr) + u"\\appdriv.xml",
         AppDrv("<FILE><TargetPath>\\Orphan\\</TargetPath><Location>All</Location></FILE>" +
                Rule("C:\\First", "<Location>First</Location>") +
                Rule(tooLong, "<TargetPath>\\Stray\\</TargetPath><Location>All</Location>") +
                Rule(fits, "<TargetPath>" + tooLong + "</TargetPath><Location>Any</Location>")));
  std::string ini = "\xFF\xFE";
  for (char c : std::string("[log]\r\nloglevel=63\r\n")) ini += {c, '\0'};
  m.File(u"C:\\Suite\\ZV_LOG.INI", ini).Directory(u"C:\\Logs");
  m.Build();
  zvlib::CZVLog& log = *zvlib::CZVLog::GetInstance();
  log.SetLogFile(zvlib::CZVString(u"C:\\Logs\\check"));
  ASSERT_TRUE(log.Open(TRUE, FALSE));
  const std::string logFile = m.HostPath(log.GetCurrentFile());
  ADRSourceEntries sources;
  EXPECT_EQ(ADRSplitCheck(kAdr, kInstall, sources), S_OK);
  log.Close(FALSE);
  ADRSourceEntries expected{kEditor, kTool, {u"C:\\First", u"", 1}, {zvplatform::Utf8ToUtf16(fits), u"", 4}};
  EXPECT_EQ(Show(sources), Show(expected));

  const auto lines = zvtesting::LogLines(logFile);
  auto has = [&](const std::u16string& want) {
    for (const auto& line : lines)
      if (line == want) return true;
    return false;
  };
  const std::u16string longText = zvplatform::Utf8ToUtf16(tooLong);
  for (const std::u16string& want :
       {std::u16string(u"Warning: TargetPath without a FullPath before it, ignored"),
        std::u16string(u"Warning: Location without a FullPath before it, ignored"),
        u"Warning: FullPath longer than a rule holds, skipped: " + longText,
        u"Warning: TargetPath longer than a rule holds, skipped: " + longText,
        std::u16string(u"Info:    vtRules.size() : 4"), std::u16string(u"Info:    Split is possible")}) {
    EXPECT_TRUE(has(want)) << zvplatform::Utf16ToUtf8(want);
  }
}

// A rule for every medium as big as a DVD DL: no size fits, the mask loses the CD, DVD and DVD DL
// bits only, and the check goes on.
TEST_F(ADRSplitCheckTest, SizesThatDoNotFitClearTheirBitsOnly) {
  BuildArchive(m);
  m.File(u"C:\\Big\\huge.bin", "");
  m.File(std::u16string(kAdr) + u"\\appdriv.xml", AppDrv(Rule("C:\\Big\\huge.bin", "<Location>All</Location>")));
  m.Build();
  std::filesystem::resize_file(m.HostPath(u"C:\\Big\\huge.bin"), 8150ull * 1024 * 1024);  // sparse
  ADRSourceEntries sources;
  EXPECT_EQ(ADRSplitCheck(kAdr, kInstall, sources), S_OK);
  EXPECT_EQ(sources.size(), 3u);
  EXPECT_EQ(SpyRecord(m).at("mask"), "FFFFFEED");
}

// Our splitter module writes its plan into the folder it is given; the check removes it, and the
// module's answers change nothing in the entries.
TEST_F(ADRSplitCheckTest, OurSplitterModuleLeavesNothingBehind) {
  BuildArchive(m, ZV_ZVSPLIT_MODULE);
  m.Build();
  ADRSourceEntries sources;
  EXPECT_EQ(ADRSplitCheck(kAdr, kInstall, sources), S_OK);
  ADRSourceEntries expected{kEditor, kTool};
  EXPECT_EQ(sources, expected);
  WCHAR temp[MAX_PATH] = {};
  ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
  EXPECT_FALSE(PathFileExistsW((std::u16string(temp) + u"ZVSplit").c_str()));
}

// Without the splitter module the check still hands the rules back.
TEST_F(ADRSplitCheckTest, WithoutTheSplitterModuleTheEntriesStillCome) {
  m.Drive(u'C')
      .File(std::u16string(kAdr) + u"\\ZVAppDrv.xml", "<ZVAppDrv><Paths><Path>\\Archive\\Apps</Path></Paths></ZVAppDrv>")
      .File(u"C:\\Archive\\Apps\\Editor\\Desc.xml", Desc())
      .File(u"C:\\Archive\\Apps\\Editor\\editor.exe", "e");
  m.Build();
  ADRSourceEntries sources;
  EXPECT_EQ(ADRSplitCheck(kAdr, kInstall, sources), S_OK);
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0].SourcePath, kEditor.SourcePath);
}

}  // namespace
}  // namespace ZrvGenericArchiver
