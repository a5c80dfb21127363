// The splitter object on a simulated machine: rules documents read into the rules catalog, the rules
// file the rule-list form writes, setups that never leak rules into the next, and the estimate with
// its replies.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "testing/machine_builder.h"
#include "testing/win32_test.h"
#include "win/files.h"
#include "win/system.h"
#include "win/text.h"
#include "splitter/split.h"
#include "splitter/trace.h"
#include "splitfixture.h"

namespace zvfilecopier::testing {
namespace {

// The `{}` zero fill gives the copied paths their terminator, because std::copy copies no NUL of
// its own. Source and target must therefore be shorter than their arrays.
ZVRule MakeRule(LONG id, LONG action, const char16_t* source, const char16_t* target, LONG location,
                LONG together = 0, LONG notForced = 0) {
  ZVRule r{};
  r.RuleID = id;
  r.Action = action;
  r.AllTogether = together;
  std::u16string s(source), t(target);
  std::copy(s.begin(), s.end(), r.SourcePath);
  std::copy(t.begin(), t.end(), r.TargetPath);
  r.Location = location;
  r.LocationNotForced = notForced;
  return r;
}

// The rules and file catalogs are singletons that outlive a test, so both are reset before each
// test builds its machine. The destructor empties the rules again for the next test. The sources
// are D:\src (300, 200 and 1 MB, totalling 501 MB) and D:\other (10 MB).
class SplitObjectTest : public ::testing::Test {
 protected:
  SplitObjectTest() {
    machine.Drive(u'C').Drive(u'D').Directory(u"D:\\out").Build();
    File(u"D:\\src\\a.bin", 300 * MB);
    File(u"D:\\src\\b.bin", 200 * MB);
    File(u"D:\\src\\tmp\\junk.bin", 1 * MB);
    File(u"D:\\other\\c.bin", 10 * MB);
    CZVRulesFactory::GetInstance()->ResetRulesCatalog();
    CZVFileDescCatalog::GetInstance()->ResetFileCatalog();
  }
  ~SplitObjectTest() override { CZVRulesFactory::GetInstance()->ResetRulesCatalog(); }

  // Sparse files give real sizes without writing their bytes.
  void File(std::u16string_view path, std::uintmax_t bytes) { SparseFile(machine, path, bytes); }
  // The file is read in binary through its host path, so the saved rules file is compared byte for
  // byte, line feeds included.
  std::string HostText(std::u16string_view path) {
    std::ifstream in(machine.HostPath(path), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static CZVRulesFactory& rules() { return *CZVRulesFactory::GetInstance(); }

  zvtesting::MachineBuilder machine;
};

// A catalog entry in short: "source: +locations -locations >targets #group".
std::vector<std::string> Describe() {
  std::vector<std::string> out;
  // m_mpRules is an ordered map, so entries print sorted by path text, and D:\other comes before
  // D:\src.
  for (const auto& [text, r] : CZVRulesFactory::GetInstance()->m_mpRules) {
    std::string s = Narrow(std::u16string(text)) + ":";
    // Locations print as numbers. Going by the expectations below, First prints 1, Last 2, All 3
    // as an exclude, and Any 4.
    for (auto l : r->vtIncludeLocations) s += " +" + std::to_string(l);
    for (auto l : r->vtExcludeLocations) s += " -" + std::to_string(l);
    for (const auto& t : r->vtTargetPaths) s += " >" + Narrow(t);
    // Only the presence of a group is shown, because group numbers keep growing from test to test.
    s += r->iGroupID >= 0 ? " #g" : "";
    s += " id" + std::to_string(r->iRuleID);
    out.push_back(s);
  }
  return out;
}

// ReadRules takes the document text itself. Root and rule element names are not checked. Child
// element names and attribute values are read in any letter case. RuleID is read from its leading
// digits, so "12abc" gives 12, and a missing RuleID gives 0. Exclude entries get no target, and
// NotFirst on an exclude reads as Any (-4). Both an empty root and text that does not parse fail
// with E_FAIL.
TEST_F(SplitObjectTest, RulesDocumentsToCatalog) {
  struct Case {
    const char* why;
    const char16_t* document;
    HRESULT result;
    std::vector<std::string> catalog;
  } cases[] = {
      {"one rule",
       u"<RulesFile><Rule RuleID=\"3\" Action=\"INCLUDE\" AllTogether=\"FALSE\" Location=\"First\"><SourcePath>D:\\src"
       u"</SourcePath><TargetPath>Data</TargetPath></Rule></RulesFile>",
       S_OK, {"D:\\src: +1 >Data id3"}},
      {"texts in any letter case, any element name, children in any case",
       u"<R><X RuleID=\"12abc\" Action=\"include\" AllTogether=\"true\" Location=\"last\"><sourcepath>D:\\src"
       u"</sourcepath><TARGETPATH>T</TARGETPATH></X><Y Action=\"Exclude\" Location=\"NotFirst\"><SourcePath>"
       u"D:\\other</SourcePath></Y></R>",
       S_OK, {"D:\\other: -4 id0", "D:\\src: +2 >T #g id12"}},
      {"locations NotLast, blank and missing read as Any",
       u"<RulesFile><Rule Action=\"INCLUDE\" Location=\"NotLast\"><SourcePath>D:\\src</SourcePath></Rule>"
       u"<Rule Action=\"INCLUDE\" Location=\" \"><SourcePath>D:\\src</SourcePath></Rule>"
       u"<Rule Action=\"INCLUDE\"><SourcePath>D:\\src</SourcePath></Rule></RulesFile>",
       S_OK, {"D:\\src: +4 +4 +4 > > > id0"}},
      {"missing paths are skipped", u"<RulesFile><Rule Action=\"INCLUDE\"><SourcePath>D:\\nowhere</SourcePath></Rule>"
       u"<Rule Action=\"INCLUDE\"><SourcePath>D:\\src\\*.*</SourcePath></Rule></RulesFile>",
       S_OK, {}},
      {"a contradiction fails the reading; rules read before stay",
       u"<RulesFile><Rule Action=\"INCLUDE\"><SourcePath>D:\\other</SourcePath></Rule>"
       u"<Rule Action=\"INCLUDE\" Location=\"Any\"><SourcePath>D:\\src</SourcePath></Rule>"
       u"<Rule Action=\"EXCLUDE\" Location=\"Any\"><SourcePath>D:\\src</SourcePath></Rule></RulesFile>",
       E_FAIL, {"D:\\other: +4 > id0", "D:\\src: +4 -4 > id0"}},
      {"a root without rules", u"<RulesFile/>", E_FAIL, {}},
      {"not a document", u"<RulesFile><Rule>", E_FAIL, {}},
  };
  for (const Case& k : cases) {
    rules().ResetRulesCatalog();
    EXPECT_EQ(k.result, CZVRulesReader::GetInstance()->ReadRules(k.document)) << k.why;
    EXPECT_EQ(k.catalog, Describe()) << k.why;
  }
}

TEST_F(SplitObjectTest, RuleListIsWrittenAsRulesFile) {
  // In method 1 with an output folder, the list is saved as D:\out\Rules.xml and the catalog is
  // then filled from that file. This is why the location 9 and the not-forced location both come
  // back as Any.
  RuleVector v = {MakeRule(1, 1, u"D:\\src", u"Data", ZVLOC_FIRST),
                  MakeRule(2, 0, u"D:\\src\\tmp", u"", ZVLOC_ALL, 1, 1),
                  MakeRule(3, 1, u"D:\\other", u"O", ZVLOC_NOTFIRST),
                  MakeRule(4, 1, u"D:\\other\\c.bin", u"O", 9)};
  CZVSplit split;
  ASSERT_EQ(TRUE, split.SetupSplit(u"VolumeId", v, nullptr, 0, 650, 0, 1, u"D:\\out", nullptr, nullptr));
  // The document as made by the XML classes (root element with its line feed), attributes in the
  // writer's order; a location that is not imposed (or out of range) keeps the blank a new
  // attribute holds; "NotFirst" is written and read back as Any.
  EXPECT_EQ(
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<RulesFile>\n"
      "<Rule RuleID=\"1\" Action=\"INCLUDE\" AllTogether=\"FALSE\" Location=\"First\">"
      "<SourcePath>D:\\src</SourcePath><TargetPath>Data</TargetPath></Rule>"
      "<Rule RuleID=\"2\" Action=\"EXCLUDE\" AllTogether=\"TRUE\" Location=\" \">"
      "<SourcePath>D:\\src\\tmp</SourcePath><TargetPath></TargetPath></Rule>"
      "<Rule RuleID=\"3\" Action=\"INCLUDE\" AllTogether=\"FALSE\" Location=\"NotFirst\">"
      "<SourcePath>D:\\other</SourcePath><TargetPath>O</TargetPath></Rule>"
      "<Rule RuleID=\"4\" Action=\"INCLUDE\" AllTogether=\"FALSE\" Location=\" \">"
      "<SourcePath>D:\\other\\c.bin</SourcePath><TargetPath>O</TargetPath></Rule>"
      "</RulesFile>\n",
      HostText(u"D:\\out\\Rules.xml"));
  // Rule 2's AllTogether=1 becomes TRUE in the file, and its entry gets a group; as an exclude it
  // keeps no target. NotFirst is written out as it is but read back as Any.
  EXPECT_EQ((std::vector<std::string>{"D:\\other: +4 >O id3", "D:\\other\\c.bin: +4 >O id4",
                                      "D:\\src: +1 >Data id1", "D:\\src\\tmp: -4 #g id2"}),
            Describe());
}

// A rule list goes into the catalog as reading its rules file back gives it, and the file holds what
// the XML classes write: names the file escapes or encodes, blanks, a missing source, a merge and a
// contradiction (their lines too); texts the file does not give back as they are (a host name that
// is no UTF-8, a last tab, a CDATA marker) are read back from the file.
TEST_F(SplitObjectTest, RuleListGoesIntoTheCatalogAsItsFileGivesItBack) {
  const std::u16string odd = u"D:\\odd\\";
  for (const char16_t* name : {u"a&b.bin", u"\u00e9t\u00e9.bin", u"\U0001F600.bin", u" lead.bin", u"it's.bin"})
    File(odd + name, 1 * MB);
  // The host name holds a byte that is not valid UTF-8. notUtf8 is the path under which the test
  // expects the file API to list it.
  std::ofstream(machine.HostPath(u"D:\\odd") + "/bad\xff.bin") << "x";
  const std::u16string notUtf8 = odd + u"bad" + char16_t(0xDC00 + 0xFF) + u".bin";
  const auto rule = [](LONG id, LONG action, const std::u16string& source, const std::u16string& target,
                       LONG location = ZVLOC_ANY) { return MakeRule(id, action, source.c_str(), target.c_str(), location); };
  struct Case {
    const char* why;
    RuleVector rules;
  } cases[] = {
      {"escaped and encoded names",
       {rule(1, 1, odd + u"a&b.bin", u"T&>\"'"), rule(2, 1, odd + u"\u00e9t\u00e9.bin", u"\u00e9"),
        rule(3, 1, odd + u"\U0001F600.bin", u"\U0001F600", ZVLOC_FIRST), rule(4, 1, odd + u" lead.bin", u" T "),
        rule(5, 0, odd + u"it's.bin", u"", ZVLOC_LAST), rule(6, 1, odd + u"gone.bin", u"G")}},
      {"one rule", {rule(7, 1, odd + u"a&b.bin", u"")}},
      {"a merge", {rule(1, 1, u"D:\\src", u"A", ZVLOC_FIRST), rule(2, 1, u"D:\\src", u"B", ZVLOC_LAST)}},
      {"a contradiction", {rule(1, 1, u"D:\\src", u"", ZVLOC_ANY), rule(2, 0, u"D:\\src", u"", ZVLOC_ANY)}},
      {"a host name that is no UTF-8", {rule(1, 1, notUtf8, u""), rule(2, 1, odd + u"a&b.bin", u"")}},
      {"a last tab", {rule(1, 1, odd + u"a&b.bin", u"T\t")}},
      {"blanks alone", {rule(1, 1, odd + u"a&b.bin", u"  ")}},
      {"a CDATA marker", {rule(1, 1, odd + u"a&b.bin", u"<![CDATA[T]]>")}},
  };
  // Each case is set up twice: from the list, and then from the file that list wrote. Both setups
  // must return the same result, give the same catalog and log the same lines. Lines are collected
  // Info, Warning, Error in that order, so their order within each kind also has to match.
  for (Case& k : cases) {
    CZVSplit split;
    BOOL listed = FALSE, read = FALSE;
    std::vector<std::u16string> listLines, readLines;
    {
      splitlog::ScopedCapture log;
      listed = split.SetupSplit(u"VolumeId", k.rules, nullptr, 0, 650, 0, 1, u"D:\\out", nullptr, nullptr);
      for (splitlog::Kind kind : {splitlog::Kind::Info, splitlog::Kind::Warning, splitlog::Kind::Error})
        for (const std::u16string& line : log.Texts(kind)) listLines.push_back(line);
    }
    const std::vector<std::string> fromList = Describe();
    const std::string file = HostText(u"D:\\out\\Rules.xml");
    {
      splitlog::ScopedCapture log;
      // The file form takes no output folder and writes nothing, so the second setup only reads
      // what the first one saved.
      read = split.SetupSplit(u"VolumeId", u"D:\\out\\Rules.xml", nullptr, 0, 650, 0, 1, nullptr);
      for (splitlog::Kind kind : {splitlog::Kind::Info, splitlog::Kind::Warning, splitlog::Kind::Error})
        for (const std::u16string& line : log.Texts(kind)) readLines.push_back(line);
    }
    EXPECT_EQ(listed, read) << k.why;
    EXPECT_EQ(fromList, Describe()) << k.why;
    EXPECT_EQ(listLines, readLines) << k.why;
    // The text form keeps the document the XML classes make, which names its encoding in capitals.
    split.SetupSplit(u"VolumeId", k.rules, nullptr, 0, 650, 0, 11, u"D:\\out", nullptr, nullptr);
    std::string document = zvplatform::Utf16ToUtf8(split.m_strRulesFilePath);
    if (const std::size_t at = document.find("encoding=\"UTF-8\""); at != std::string::npos)
      document.replace(at, 16, "encoding=\"utf-8\"");
    EXPECT_EQ(document, file) << k.why;
  }
}

// A fault at any call while a rule list is saved as the rules file leaves the old file or the new one,
// never an empty or cut one: a reported failure to save keeps the old file, a reported success has
// the new one, and nothing else is left in the folder.
TEST_F(SplitObjectTest, RulesFileIsOldOrNewUnderAFaultAtEveryCall) {
  RuleVector before = {MakeRule(1, 1, u"D:\\src", u"Data", ZVLOC_FIRST)};
  // fresh is captured by saving `after` first, and then `before` is saved so that the old file
  // lies on disk before the sweep.
  RuleVector after = {MakeRule(2, 1, u"D:\\other", u"O", ZVLOC_ANY), MakeRule(3, 0, u"D:\\src\\tmp", u"", ZVLOC_ALL)};
  CZVSplit split;
  ASSERT_EQ(TRUE, split.SetupSplit(u"VolumeId", after, nullptr, 0, 650, 0, 1, u"D:\\out", nullptr, nullptr));
  const std::string fresh = HostText(u"D:\\out\\Rules.xml");
  ASSERT_EQ(TRUE, split.SetupSplit(u"VolumeId", before, nullptr, 0, 650, 0, 1, u"D:\\out", nullptr, nullptr));
  const std::string old = HostText(u"D:\\out\\Rules.xml");
  ASSERT_NE(fresh.find("D:\\other"), std::string::npos);
  ASSERT_NE(old.find("D:\\src"), std::string::npos);
  const std::string host = machine.HostPath(u"D:\\out\\Rules.xml");
  unsigned keptOld = 0;
  // The sweep makes a call fail with ERROR_DISK_FULL, once for each call the setup reaches, and
  // runs the body after every attempt. A success must leave the new file, and a logged save
  // failure must leave the old one. Any other failure may leave either file but nothing cut short.
  const unsigned fired = zvtesting::FaultSweep("*", ERROR_DISK_FULL, u"", [&](unsigned n) {
    splitlog::ScopedCapture log;
    const BOOL ok = split.SetupSplit(u"VolumeId", after, nullptr, 0, 650, 0, 1, u"D:\\out", nullptr, nullptr);
    const std::string now = HostText(u"D:\\out\\Rules.xml");
    const bool saveFailed =
        log.Has(splitlog::Kind::Error, u"CZVSplit::SetupSplit(...) FAILED to save Xml file D:\\out\\Rules.xml");
    if (ok)
      EXPECT_EQ(now, fresh) << "call " << n;
    else if (saveFailed)
      EXPECT_EQ(now, old) << "call " << n;
    else
      EXPECT_TRUE(now == old || now == fresh) << "call " << n << ":\n" << now;
    keptOld += now == old;
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(host).parent_path()))
      names.push_back(e.path().filename().string());
    // Only Rules.xml may remain, so no intermediate file is left after any fault.
    EXPECT_EQ(names, std::vector<std::string>{"Rules.xml"}) << "call " << n;
    std::ofstream(host, std::ios::binary | std::ios::trunc) << old;  // the next run starts from the old rules
  });
  // At least ten calls were faulted, so the sweep reached well into the setup.
  EXPECT_GE(fired, 10u);
  EXPECT_GE(keptOld, 1u) << "some fault fell on the save itself";
}

// With method 11 the list is kept as document text instead of a file, so m_strRulesFilePath starts
// with '<'. The method is stored as 1, and the catalog is still filled.
TEST_F(SplitObjectTest, RuleListAsTextLeavesNoFile) {
  RuleVector v = {MakeRule(1, 1, u"D:\\src", u"", ZVLOC_ANY)};
  CZVSplit split;
  ASSERT_EQ(TRUE, split.SetupSplit(u"VolumeId", v, nullptr, 0, 650, 0, 11, u"D:\\out", nullptr, nullptr));
  EXPECT_FALSE(PathFileExistsW(u"D:\\out\\Rules.xml"));
  EXPECT_EQ(u'<', split.m_strRulesFilePath.front());
  EXPECT_EQ(1u, split.m_dwOutputMethod);
  EXPECT_EQ((std::vector<std::string>{"D:\\src: +4 > id1"}), Describe());
}

// Each setup empties the rules catalog first, so the estimate lays out only D:\src\a.bin. Neither
// the successful D:\other rule nor the failed pair carries over.
TEST_F(SplitObjectTest, EverySetupStartsFromAnEmptyRulesCatalog) {
  CZVSplit split;
  // A setup that never reaches an estimate, and one that fails on a contradiction.
  RuleVector first = {MakeRule(1, 1, u"D:\\other", u"", ZVLOC_ANY)};
  ASSERT_EQ(TRUE, split.SetupSplit(u"VolumeId", first, nullptr, 0, 650, 0, 1, u"D:\\out", nullptr, nullptr));
  RuleVector bad = {MakeRule(1, 1, u"D:\\other", u"", ZVLOC_ANY), MakeRule(2, 0, u"D:\\other", u"", ZVLOC_ANY)};
  EXPECT_EQ(FALSE, split.SetupSplit(u"VolumeId", bad, nullptr, 0, 650, 0, 1, u"D:\\out", nullptr, nullptr));
  RuleVector good = {MakeRule(1, 1, u"D:\\src\\a.bin", u"", ZVLOC_ANY)};
  ASSERT_EQ(TRUE, split.SetupSplit(u"VolumeId", good, nullptr, 0, 650, 0, 1, u"D:\\out", &Recorder::Callback, nullptr));
  Recorder rec;
  // The setup was given a null user parameter, so the recorder is attached afterwards, before the
  // estimate calls back.
  split.m_lpUserParam = &rec;
  EXPECT_EQ(1, split.EstimateSplit());
  EXPECT_EQ((std::vector<std::string>{"BEGIN", "NEW 1", "D:\\src\\a.bin", "END"}), rec.events);
}

// A rule list whose rules file cannot be saved fails its setup with the old file kept and none of
// its rules in the catalog (they are catalogued while the file is saved), as a setup from a file
// that cannot be read leaves it.
TEST_F(SplitObjectTest, ARulesFileThatCannotBeSavedLeavesNoRuleOfItsListInTheCatalog) {
  // Each setup begins from an empty catalog, so after the failed save even `before`'s rules are
  // gone. One refused MoveFileExW call is enough to fail the save and keep the old file.
  CZVSplit split;
  RuleVector before = {MakeRule(1, 1, u"D:\\src", u"Data", ZVLOC_FIRST)};
  ASSERT_EQ(TRUE, split.SetupSplit(u"VolumeId", before, nullptr, 0, 650, 0, 1, u"D:\\out", nullptr, nullptr));
  const std::string old = HostText(u"D:\\out\\Rules.xml");
  RuleVector after = {MakeRule(2, 1, u"D:\\other", u"O", ZVLOC_ANY), MakeRule(3, 1, u"D:\\src\\a.bin", u"", ZVLOC_LAST)};
  {
    zvtesting::ScopedFault refused("MoveFileExW", ERROR_ACCESS_DENIED, u"D:\\out\\*");
    splitlog::ScopedCapture log;
    EXPECT_EQ(FALSE, split.SetupSplit(u"VolumeId", after, nullptr, 0, 650, 0, 1, u"D:\\out", nullptr, nullptr));
    EXPECT_EQ(refused.Hits(), 1u);
    EXPECT_TRUE(
        log.Has(splitlog::Kind::Error, u"CZVSplit::SetupSplit(...) FAILED to save Xml file D:\\out\\Rules.xml"));
  }
  EXPECT_EQ(HostText(u"D:\\out\\Rules.xml"), old);
  EXPECT_EQ(std::vector<std::string>{}, Describe());
}

// A Rules.xml in the temp folder names D:\src. The setup names D:\rules\mine.xml, so only D:\other
// may enter the catalog.
TEST_F(SplitObjectTest, FileFormReadsOnlyTheFileItNames) {
  machine.File(u"D:\\rules\\mine.xml",
               "<RulesFile><Rule Action=\"INCLUDE\"><SourcePath>D:\\other</SourcePath></Rule></RulesFile>");
  WCHAR temp[MAX_PATH + 1] = {};
  ASSERT_GT(GetTempPathW(MAX_PATH + 1, temp), 0u);
  const std::u16string decoy = std::u16string(temp) + u"Rules.xml";
  const std::string decoyText =
      "<RulesFile><Rule Action=\"INCLUDE\"><SourcePath>D:\\src</SourcePath></Rule></RulesFile>";
  HANDLE h = CreateFileW(decoy.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  DWORD written = 0;
  WriteFile(h, decoyText.data(), static_cast<DWORD>(decoyText.size()), &written, nullptr);
  CloseHandle(h);

  CZVSplit split;
  ASSERT_EQ(TRUE, split.SetupSplit(u"VolumeId", u"D:\\rules\\mine.xml", nullptr, 0, 650, 0, 1, nullptr));
  EXPECT_EQ((std::vector<std::string>{"D:\\other: +4 > id0"}), Describe());
}

// An estimate before any setup returns 0 and logs why. A null text, an empty text, a document with
// a leading blank, a missing file and an empty list all fail the setup, and m_bReady stays FALSE
// throughout.
TEST_F(SplitObjectTest, SetupFailures) {
  CZVSplit split;
  splitlog::ScopedCapture log;
  EXPECT_EQ(0, split.EstimateSplit());
  EXPECT_TRUE(log.Has(splitlog::Kind::Error, u"CZVSplit::EstimateSplit(void) Error Execute SetupSplit before estimation."));
  EXPECT_EQ(FALSE, split.SetupSplit(u"VolumeId", static_cast<LPCTSTR>(nullptr), nullptr, 0, 650, 0, 1));
  EXPECT_EQ(FALSE, split.SetupSplit(u"VolumeId", u"", nullptr, 0, 650, 0, 1));
  EXPECT_EQ(FALSE, split.SetupSplit(u"VolumeId", u" <RulesFile/>", nullptr, 0, 650, 0, 1));
  EXPECT_EQ(FALSE, split.SetupSplit(u"VolumeId", u"D:\\missing.xml", nullptr, 0, 650, 0, 1));
  RuleVector none;
  EXPECT_EQ(FALSE, split.SetupSplit(u"VolumeId", none, nullptr, 0, 650, 0, 1, u"D:\\out"));
  EXPECT_TRUE(log.Has(splitlog::Kind::Error, u"CZVSplit::SetupSplit(...) FAILED RuleVector empty"));
  EXPECT_EQ(FALSE, split.m_bReady);
}

// The recorder answers one event kind with the given reply and every other event with 0. With 400
// MB media, D:\src (501 MB) and D:\other (10 MB) fill two media. Reply 1 at BEGIN aborts with
// E_ABORT, but at END it gives 0. Reply 2 at BEGIN goes on, and 5 at a file gives 0. The exit line
// prints the result in decimal and in hex.
TEST_F(SplitObjectTest, EstimateRepliesAndTheRulesCatalogAfterwards) {
  struct Case {
    const char* why;
    DWORD event;
    LONG reply;
    LONG result;
    std::u16string exitLine;  // the result in the code form of the exit line
  } cases[] = {
      {"plain", SPLITCB_POLL, 0, 2, u"... RETURNED 2(0x00000002)"},
      {"abort at BEGIN", SPLITCB_BEGIN, 1, E_ABORT, u"... RETURNED -2147467260(0x80004004)"},
      {"abort at END", SPLITCB_END, 1, 0, u"... RETURNED 0(0x00000000)"},
      {"2 at BEGIN goes on", SPLITCB_BEGIN, 2, 2, u"... RETURNED 2(0x00000002)"},
      {"a file the receiver could not record", SPLITCB_FILE, 5, 0, u"... RETURNED 0(0x00000000)"},
  };
  for (const Case& k : cases) {
    Recorder rec;
    rec.replyTo[k.event] = k.reply;
    CZVSplit split;
    RuleVector v = {MakeRule(1, 1, u"D:\\src", u"", ZVLOC_ANY), MakeRule(2, 1, u"D:\\other", u"", ZVLOC_ANY)};
    ASSERT_EQ(TRUE, split.SetupSplit(u"VolumeId", v, nullptr, 0, 400, 0, 0, u"D:\\out", &Recorder::Callback, &rec));
    {
      splitlog::ScopedCapture log;
      EXPECT_EQ(k.result, split.EstimateSplit()) << k.why;
      EXPECT_EQ(Narrow(k.exitLine), Narrow(log.Texts(splitlog::Kind::Exiting).back())) << k.why;
    }
    // An estimate leaves the rules catalog empty whatever its outcome, so a second estimate finds
    // nothing to lay out.
    EXPECT_TRUE(rules().m_mpRules.empty()) << k.why;
    rec.replyTo[k.event] = 0;
    EXPECT_EQ(0, split.EstimateSplit()) << k.why << ": a second estimate lays out an empty rules catalog";
  }
}

// Both rules are all-together on different paths, so each setup numbers two groups. The second
// setup therefore gets base+2 and base+3, which leaves the count at base+4.
TEST_F(SplitObjectTest, GroupNumbersGrowOverSetups) {
  CZVSplit split;
  RuleVector v = {MakeRule(1, 1, u"D:\\src", u"", ZVLOC_ANY, 1), MakeRule(2, 1, u"D:\\other", u"", ZVLOC_ANY, 1)};
  const INT base = rules().m_iGroupIDCount;
  ASSERT_EQ(TRUE, split.SetupSplit(u"VolumeId", v, nullptr, 0, 650, 0, 1, u"D:\\out"));
  ASSERT_EQ(TRUE, split.SetupSplit(u"VolumeId", v, nullptr, 0, 650, 0, 1, u"D:\\out"));
  EXPECT_EQ(base + 2, rules().m_mpRules.at(u"D:\\src")->iGroupID);
  EXPECT_EQ(base + 3, rules().m_mpRules.at(u"D:\\other")->iGroupID);
  EXPECT_EQ(base + 4, rules().GetGroupIDCount());
}

// Files of 400, 300, 200 and 100 MB make 1000 MB for 650 MB media. Every method puts a and c (600
// MB) on the first medium and b and d (400 MB) on the second. Methods 2 and 12 list d before b.
TEST_F(SplitObjectTest, AbcdOracleThroughTheSplitter) {
  File(u"D:\\abcd\\a", 400 * MB);
  File(u"D:\\abcd\\b", 300 * MB);
  File(u"D:\\abcd\\c", 200 * MB);
  File(u"D:\\abcd\\d", 100 * MB);
  struct Case {
    DWORD method;
    std::vector<std::string> events;
  } cases[] = {
      {0, {"BEGIN", "NEW 1", "D:\\abcd\\a", "D:\\abcd\\c", "NEW 0", "D:\\abcd\\b", "D:\\abcd\\d", "END"}},
      {1, {"BEGIN", "NEW 1", "D:\\abcd\\a", "D:\\abcd\\c", "NEW 0", "D:\\abcd\\b", "D:\\abcd\\d", "END"}},
      {2, {"BEGIN", "NEW 1", "D:\\abcd\\a", "D:\\abcd\\c", "NEW 0", "D:\\abcd\\d", "D:\\abcd\\b", "END"}},
      {12, {"BEGIN", "NEW 1", "D:\\abcd\\a", "D:\\abcd\\c", "NEW 0", "D:\\abcd\\d", "D:\\abcd\\b", "END"}},
  };
  for (const Case& k : cases) {
    Recorder rec;
    CZVSplit split;
    RuleVector v = {MakeRule(1, 1, u"D:\\abcd", u"", ZVLOC_ANY)};
    ASSERT_EQ(TRUE, split.SetupSplit(u"VolumeId", v, nullptr, 0, 650, 0, k.method, u"D:\\out", &Recorder::Callback,
                                     &rec));
    EXPECT_EQ(2, split.EstimateSplit()) << k.method;
    EXPECT_EQ(k.events, rec.events) << "method " << k.method;
  }
}

// Turning big-file splitting off with a zero size and a null argument succeeds, while turning it
// on with a null argument fails with E_INVALIDARG. Recovery fails the same way for a null list and
// for a list file that is not there.
TEST_F(SplitObjectTest, BigFileSwitch) {
  CZVSplit split;
  EXPECT_EQ(S_OK, split.SetSplitBigFile(FALSE, 0, nullptr));
  EXPECT_EQ(E_INVALIDARG, split.SetSplitBigFile(TRUE, 650, nullptr));
  EXPECT_EQ(E_INVALIDARG, split.RecoverFiles(u'E', nullptr));
  EXPECT_EQ(E_INVALIDARG, split.RecoverFiles(u'E', u"D:\\no-list.ini"));
}

}  // namespace
}  // namespace zvfilecopier::testing
