// The big-file splitter on a machine: parts and the list of split files, a split that cuts a file
// too big for a medium, the joining of the parts on another drive, and what failures leave.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "testing/machine_builder.h"
#include "testing/win32_test.h"
#include "win/clock.h"
#include "win/files.h"
#include "splitter/bigfile.h"
#include "splitter/catalog.h"
#include "splitter/split.h"
#include "splitter/trace.h"
#include "splitfixture.h"

namespace zvfilecopier::testing {
namespace {

// 2026-03-04 05:06:07 UTC: the stamp of every cut below.
constexpr SYSTEMTIME kCutTime{2026, 3, 3, 4, 5, 6, 7, 0};
constexpr const char16_t* kStamp = u"04032026050607";

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::string Bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// UTF-16LE with byte-order mark, as the list file is written.
std::string Utf16(std::u16string_view text) {
  std::string out("\xFF\xFE", 2);
  for (char16_t c : text) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

class BigFileTest : public ::testing::Test {
 protected:
  BigFileTest() : time_(kCutTime) {
    machine.Drive(u'C').Drive(u'D').Drive(u'E').Directory(u"C:\\out").Directory(u"E:\\data").Build();
    CZVRulesFactory::GetInstance()->ResetRulesCatalog();
    catalog().ResetFileCatalog();
  }
  ~BigFileTest() override {
    big().SetSplitBigFile(FALSE, 0, nullptr);
    CZVRulesFactory::GetInstance()->ResetRulesCatalog();
    catalog().ResetFileCatalog();
  }
  static CZVSplitBigFile& big() { return *CZVSplitBigFile::GetInstance(); }
  static CZVFileDescCatalog& catalog() { return *CZVFileDescCatalog::GetInstance(); }

  // The rules and the catalog entry of one file, as the catalog makes them.
  void Entry(ZVFileDescMap& map, const std::u16string& path, const std::u16string& target = u"Data") {
    rules_.push_back(std::make_unique<CZVPathRules>(CZVString(u"D:\\data"), CZVString(u"Any"), CZVString(u"INCLUDE"),
                                                    CZVString(target), CZVString(u"1"), -1));
    std::unique_ptr<FileDesc> d(catalog().CreateFileDesc(rules_.back().get(), path.c_str(), target.c_str()));
    ASSERT_NE(d, nullptr);
    map.emplace(CZVFileDescCatalog::KeyOf(path), *d);
  }
  std::vector<std::string> ListFolder(const std::u16string& winFolder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(machine.HostPath(winFolder)))
      names.push_back(std::filesystem::relative(e.path(), machine.HostPath(winFolder)).string());
    std::sort(names.begin(), names.end());
    return names;
  }

  zvtesting::MachineBuilder machine;
  zvplatform::ScopedVirtualTime time_;
  std::vector<std::unique_ptr<CZVPathRules>> rules_;
};

TEST_F(BigFileTest, SwitchingOnStartsAnEmptyListAndRefusesMediaWithoutRoomForAPart) {
  machine.File(u"C:\\out\\split.ini", "an old list");
  struct {
    BOOL on;
    DWORD size;
    HRESULT hr;
    BOOL after;
  } cases[] = {
      {TRUE, 0, E_INVALIDARG, FALSE},   // would divide by zero
      {TRUE, 20, E_INVALIDARG, FALSE},  // parts of no size
      {FALSE, 0, S_OK, FALSE},          // the media planner's call before every split
  };
  for (const auto& c : cases) {
    EXPECT_EQ(big().SetSplitBigFile(c.on, c.size, u"C:\\out\\split.ini"), c.hr) << c.size;
    EXPECT_EQ(big().IsSplitBigFile(), c.after);
    EXPECT_EQ(machine.ReadFile(u"C:\\out\\split.ini"), "an old list") << "a refused switch leaves the list alone";
  }
  ASSERT_EQ(big().SetSplitBigFile(TRUE, 21, u"C:\\out\\split.ini"), S_OK);
  EXPECT_TRUE(big().IsSplitBigFile());
  EXPECT_EQ(big().m_dwPartSizeMB, 1u);
  EXPECT_EQ(machine.ReadFile(u"C:\\out\\split.ini"), Utf16(u"[Files]\r\n"));
  // Off keeps the list as it is.
  ASSERT_EQ(big().SetSplitBigFile(FALSE, 0, nullptr), S_OK);
  EXPECT_FALSE(big().IsSplitBigFile());
  EXPECT_EQ(machine.ReadFile(u"C:\\out\\split.ini"), Utf16(u"[Files]\r\n"));
}

// Parts of (size - 20) MB: an exact multiple gives that many parts, a remainder one more, and the
// list names each cut with the drive letter left out. The source is never changed.
TEST_F(BigFileTest, PartsAndListOfTwoCuts) {
  const std::string exact = Bytes(3 * MB, 1), rest = Bytes(2 * MB + 5, 2);
  machine.File(u"D:\\data\\exact.bin", exact).File(u"D:\\data\\sub\\rest.bin", rest);
  ASSERT_EQ(big().SetSplitBigFile(TRUE, 21, u"C:\\out\\split.ini"), S_OK);
  ZVFileDescMap map;
  Entry(map, u"D:\\data\\exact.bin");
  Entry(map, u"D:\\data\\sub\\rest.bin");
  for (auto it = map.begin(); it != map.end();) {
    ASSERT_EQ(big().SplitFile(map, it), S_OK);
  }
  EXPECT_EQ(machine.ReadFile(u"C:\\out\\split.ini"),
            Utf16(u"[Files]\r\n"
                  u"File0=:\\data\\exact.bin|04032026050607|3\r\n"
                  u"File1=:\\data\\sub\\rest.bin|04032026050607|3\r\n"));
  EXPECT_EQ(ListFolder(u"C:\\out"),
            (std::vector<std::string>{"split.ini", "split.ini.File0", "split.ini.File0/exact.bin.04032026050607.Part1",
                                      "split.ini.File0/exact.bin.04032026050607.Part2",
                                      "split.ini.File0/exact.bin.04032026050607.Part3", "split.ini.File1",
                                      "split.ini.File1/rest.bin.04032026050607.Part1",
                                      "split.ini.File1/rest.bin.04032026050607.Part2",
                                      "split.ini.File1/rest.bin.04032026050607.Part3"}));
  EXPECT_TRUE(machine.ReadFile(u"C:\\out\\split.ini.File1\\rest.bin.04032026050607.Part3") == rest.substr(2 * MB));
  EXPECT_TRUE(machine.ReadFile(u"C:\\out\\split.ini.File0\\exact.bin.04032026050607.Part2") == exact.substr(MB, MB));
  EXPECT_TRUE(machine.ReadFile(u"D:\\data\\exact.bin") == exact);
  EXPECT_TRUE(machine.ReadFile(u"D:\\data\\sub\\rest.bin") == rest);
  // The map holds the parts only, each going where its file would have gone.
  ASSERT_EQ(map.size(), 6u);
  for (const auto& [key, d] : map) {
    EXPECT_EQ(key.find(u".part"), key.size() - 6) << Narrow(key);
    EXPECT_EQ(d.strTargetPath, key.find(u"rest") != std::u16string::npos ? u"\\Data\\sub" : u"\\Data");
    EXPECT_EQ(d.llSize, key.ends_with(u"rest.bin.04032026050607.part3") ? 5 : MB) << Narrow(key);
  }
  EXPECT_EQ(big().m_iFileCount, 2);

  // A new list in the same folder starts again from entry 0 and holds only its own cuts; a file of
  // the same name cut in the same second keeps the first list's parts as they were.
  const std::string other = Bytes(3 * MB, 6);
  machine.File(u"D:\\data\\other\\exact.bin", other);
  ASSERT_EQ(big().SetSplitBigFile(TRUE, 21, u"C:\\out\\second.ini"), S_OK);
  ZVFileDescMap again;
  Entry(again, u"D:\\data\\other\\exact.bin");
  auto it = again.begin();
  ASSERT_EQ(big().SplitFile(again, it), S_OK);
  EXPECT_EQ(machine.ReadFile(u"C:\\out\\second.ini"),
            Utf16(u"[Files]\r\nFile0=:\\data\\other\\exact.bin|04032026050607|3\r\n"));
  for (int n = 1; n <= 3; ++n) {
    const std::u16string part = u"exact.bin.04032026050607.Part" + Wide(std::to_string(n));
    EXPECT_TRUE(machine.ReadFile(u"C:\\out\\split.ini.File0\\" + part) == exact.substr((n - 1) * MB, MB)) << n;
    EXPECT_TRUE(machine.ReadFile(u"C:\\out\\second.ini.File0\\" + part) == other.substr((n - 1) * MB, MB)) << n;
  }
  EXPECT_TRUE(map.count(u"c:\\out\\split.ini.file0\\exact.bin.04032026050607.part1")) << "the first catalog's parts";
}

// A list made again under the same name never writes into a part folder that is already there: the
// earlier list's catalog may still point at its parts.
TEST_F(BigFileTest, APartFolderLeftByAnEarlierListIsNotReused) {
  const std::string first = Bytes(2 * MB, 7), second = Bytes(2 * MB, 8);
  machine.File(u"D:\\a\\big.bin", first).File(u"D:\\b\\big.bin", second);
  for (const char16_t* source : {u"D:\\a\\big.bin", u"D:\\b\\big.bin"}) {
    ASSERT_EQ(big().SetSplitBigFile(TRUE, 21, u"C:\\out\\split.ini"), S_OK);
    ZVFileDescMap map;
    Entry(map, source);
    auto it = map.begin();
    ASSERT_EQ(big().SplitFile(map, it), S_OK);
  }
  EXPECT_TRUE(machine.ReadFile(u"C:\\out\\split.ini.File0\\big.bin.04032026050607.Part1") == first.substr(0, MB));
  EXPECT_TRUE(machine.ReadFile(u"C:\\out\\split.ini.File0.1\\big.bin.04032026050607.Part1") == second.substr(0, MB));
}

// A file too big for a medium goes through a whole split as its parts, in every map that holds it,
// cut once; the parts copied back beside their file on another drive join into it byte for byte.
TEST_F(BigFileTest, SplitAndRecoverRoundTrip) {
  const std::string content = Bytes(22 * MB + 123, 3);
  machine.File(u"D:\\data\\big.bin", content).File(u"D:\\data\\small.txt", "small");
  CZVSplit split;
  ASSERT_EQ(split.SetSplitBigFile(TRUE, 21, u"C:\\out\\split.ini"), S_OK);
  RuleVector rules(2);
  const std::u16string src = u"D:\\data\\big.bin", small = u"D:\\data\\small.txt";
  for (ZVRule& r : rules) r = ZVRule{0, 1, 1, {}, {}, 0, ZVLOC_ANY, 0};
  std::copy(src.begin(), src.end(), rules[0].SourcePath);
  std::copy(small.begin(), small.end(), rules[1].SourcePath);
  rules[1].Location = ZVLOC_FIRST;
  std::u16string target = u"\\data";
  std::copy(target.begin(), target.end(), rules[0].TargetPath);
  Recorder rec;
  ASSERT_EQ(TRUE, split.SetupSplit(u"VolumeId", rules, nullptr, 0, 21, 0, 1, u"C:\\out", &Recorder::Callback, &rec));
  EXPECT_EQ(split.EstimateSplit(), 2) << "23 parts of at most 1 MB, twenty to a 21 MB medium";
  std::vector<std::u16string> placed;
  for (const auto& m : rec.media)
    for (const auto& p : m) placed.push_back(p);
  std::sort(placed.begin(), placed.end());
  ASSERT_EQ(placed.size(), 24u);
  EXPECT_EQ(placed.back(), small);
  for (std::size_t i = 0; i < 23; ++i)
    EXPECT_TRUE(placed[i].starts_with(u"C:\\out\\split.ini.File0\\big.bin.04032026050607.Part")) << Narrow(placed[i]);
  EXPECT_TRUE(machine.ReadFile(u"D:\\data\\big.bin") == content) << "the source is only read";

  // The media's parts, back on drive E beside where their file goes.
  for (int n = 1; n <= 23; ++n) {
    const std::u16string name = u"big.bin.04032026050607.Part" + Wide(std::to_string(n));
    ASSERT_TRUE(CopyFileW((u"C:\\out\\split.ini.File0\\" + name).c_str(), (u"E:\\data\\" + name).c_str(), TRUE));
  }
  machine.File(u"E:\\data\\big.bin", "an older copy");
  EXPECT_EQ(split.RecoverFiles(u'E', u"C:\\out\\split.ini"), S_OK);
  EXPECT_TRUE(machine.ReadFile(u"E:\\data\\big.bin") == content) << "joined byte for byte";
  EXPECT_EQ(ListFolder(u"E:\\data"), std::vector<std::string>{"big.bin"}) << "joined parts are removed";
}

// Every failed write of a cut, to a part or to the list, fails the cut and leaves nothing of it:
// no part, no list line, the entry still in the map.
TEST_F(BigFileTest, AFailedCutLeavesNothing) {
  const std::string content = Bytes(3 * MB + 1, 4);
  machine.File(u"D:\\data\\big.bin", content);
  unsigned fired = zvtesting::FaultSweep("WriteFile", ERROR_DISK_FULL, u"C:\\out\\*", [&](unsigned n) {
    if (big().SetSplitBigFile(TRUE, 21, u"C:\\out\\split.ini") != S_OK) {
      EXPECT_EQ(ListFolder(u"C:\\out"), std::vector<std::string>{"split.ini"}) << "an empty list at most";
      return;
    }
    ZVFileDescMap map;
    Entry(map, u"D:\\data\\big.bin");
    auto it = map.begin();
    const HRESULT hr = big().SplitFile(map, it);
    if (hr == S_OK) return;  // the sweep's last run: no fault fired
    EXPECT_EQ(hr, E_FAIL) << n;
    EXPECT_EQ(map.size(), 1u);
    EXPECT_TRUE(it == map.begin());
    EXPECT_EQ(ListFolder(u"C:\\out"), std::vector<std::string>{"split.ini"}) << n;
    EXPECT_EQ(machine.ReadFile(u"C:\\out\\split.ini"), Utf16(u"[Files]\r\n")) << n;
    EXPECT_TRUE(machine.ReadFile(u"D:\\data\\big.bin") == content);
  });
  EXPECT_GE(fired, 5u) << "four parts and the list";
}

// A file that stands in two maps is cut once: both maps get its parts and lose the file.
TEST_F(BigFileTest, FileInTwoMapsIsCutOnceAndLeavesBoth) {
  machine.File(u"D:\\data\\big.bin", Bytes(2 * MB + 1, 5));
  ASSERT_EQ(big().SetSplitBigFile(TRUE, 21, u"C:\\out\\split.ini"), S_OK);
  Entry(catalog().m_mpFileDescInAll, u"D:\\data\\big.bin");
  Entry(catalog().m_mpFileDescInFirst, u"D:\\data\\big.bin", u"First");
  // Split size 2 MB for the estimate: the file does not fit, its 1 MB parts do.
  LONGLONG bigFile = 0, first = 0, last = 0, group = 0, all = 0;
  const LONGLONG total = catalog().CheckSize(2, bigFile, first, last, group, all);
  EXPECT_EQ(bigFile, MB) << "the biggest file is a part";
  EXPECT_EQ(total, 2 * (2 * MB + 1));
  for (const ZVFileDescMap* map : {&catalog().m_mpFileDescInAll, &catalog().m_mpFileDescInFirst}) {
    ASSERT_EQ(map->size(), 3u);
    EXPECT_EQ(map->count(u"d:\\data\\big.bin"), 0u);
  }
  EXPECT_EQ(catalog().m_mpFileDescInFirst.begin()->second.strTargetPath, u"\\First");
  EXPECT_EQ(machine.ReadFile(u"C:\\out\\split.ini"),
            Utf16(u"[Files]\r\nFile0=:\\data\\big.bin|04032026050607|3\r\n"));
}

// Joining refuses list values that could name a file off the drive's root or off the drive, and
// a file one of whose parts is missing: the target stays as it was, the parts stay, and the call
// reports the failure. The good entries around them are joined all the same.
TEST_F(BigFileTest, RecoveryRefusesBadEntriesAndKeepsPartsOfAFailedJoin) {
  machine.File(u"E:\\data\\good.bin.04032026050607.Part1", "go").File(u"E:\\data\\good.bin.04032026050607.Part2", "od");
  machine.File(u"E:\\data\\hole.bin.04032026050607.Part1", "h").File(u"E:\\data\\hole.bin.04032026050607.Part3", "e");
  machine.File(u"E:\\data\\hole.bin", "kept");
  machine.File(u"E:\\x.04032026050607.Part1", "x");
  const std::u16string values[] = {
      u":\\data\\good.bin|04032026050607|2",
      u":\\data\\hole.bin|04032026050607|3",  // part 2 missing
      u":\\..\\x|04032026050607|1",
      u":\\data\\..\\..\\x|04032026050607|1",
      u"\\server\\share\\x|04032026050607|1",
      u"D:\\x|04032026050607|1",
      u":\\x:stream|04032026050607|1",
      u":\\x|04032026050607",
      u":\\x|04032026050607|0",
      u":\\x|04032026050607|two",
      u":\\x|..\\..\\y|1",
      u":\\x|04032026050607|1|more",
  };
  std::u16string list = u"[Files]\r\n";
  for (std::size_t k = 0; k < std::size(values); ++k) {
    std::string n = std::to_string(k);
    list += u"File" + std::u16string(n.begin(), n.end()) + u"=" + values[k] + u"\r\n";
  }
  machine.File(u"C:\\out\\list.ini", Utf16(list));

  splitlog::ScopedCapture log;
  EXPECT_EQ(big().RecoverFiles(u"C:\\out\\list.ini", u'E'), E_FAIL);
  EXPECT_EQ(machine.ReadFile(u"E:\\data\\good.bin"), "good");
  EXPECT_EQ(machine.ReadFile(u"E:\\data\\hole.bin"), "kept");
  EXPECT_EQ(ListFolder(u"E:\\"), (std::vector<std::string>{"data", "data/good.bin", "data/hole.bin",
                                                           "data/hole.bin.04032026050607.Part1",
                                                           "data/hole.bin.04032026050607.Part3",
                                                           "x.04032026050607.Part1"}));
  const auto errors = log.Texts(splitlog::Kind::Error);
  ASSERT_EQ(errors.size(), std::size(values) - 1);
  EXPECT_EQ(errors[0], u"CZVSplitBigFile::RecoverFiles(LPCTSTR strSplitListFile) Open file "
                       u"E:\\data\\hole.bin.04032026050607.Part2 FAILED");
  EXPECT_EQ(errors[1], u"CZVSplitBigFile::RecoverFiles(LPCTSTR strSplitListFile) Invalid Key Value for File2 = "
                       u":\\..\\x|04032026050607|1 File Skip");
}

TEST_F(BigFileTest, RecoveryOfAListWithoutItsFirstKeyJoinsNothing) {
  machine.File(u"E:\\a.04032026050607.Part1", "a");
  machine.File(u"C:\\out\\list.ini", Utf16(u"[Files]\r\nFile1=:\\a|04032026050607|1\r\n"));
  EXPECT_EQ(big().RecoverFiles(u"C:\\out\\list.ini", u'E'), S_OK);
  EXPECT_FALSE(machine.Exists(u"E:\\a"));
  EXPECT_EQ(big().RecoverFiles(u"C:\\out\\missing.ini", u'E'), E_INVALIDARG);
  EXPECT_EQ(big().RecoverFiles(u"C:\\out\\list.ini", u'1'), E_INVALIDARG);
}

}  // namespace
}  // namespace zvfilecopier::testing
