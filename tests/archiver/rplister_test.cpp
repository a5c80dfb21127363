// The recovery-partition listers over real partitions: a FAT recovery partition read raw as a drive
// root, the same tree below a folder root, and exclusion lists with the cases that matter.
#include "archiver/rplister.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/archiver/support/recovery_disk.h"
#include "tests/optical/burn_fixture.h"
#include "win/machine.h"
#include "win/text.h"

namespace ZrvGenericArchiver::rplister {
namespace {

using zvtesting::MachineBuilder;

std::vector<std::u16string> Sorted(const RPPathSet& set) { return {set.begin(), set.end()}; }

std::string Text(const std::vector<std::u16string>& paths) {
  std::string t;
  for (const auto& p : paths) t += zvplatform::Utf16ToUtf8(p) + "\n";
  return t;
}

// The Windows 7 layout on a FAT recovery partition E: read raw, with the exclusion list of `entries`.
HRESULT ListSevenDrive(const std::vector<std::string>& entries, RPPathSet& result, const std::u16string& root = u"E:\\") {
  MachineBuilder m;
  zvtesting::RecoveryDisk d = zvtesting::AddRecoveryDisk(m, u'E');
  zvtesting::PutRecoveryFiles(d, zvtesting::SevenLayout());
  m.File(u"C:\\excl.xml", zvtesting::ExclusionList(entries));
  m.Build();
  zvtesting::MirrorRecoveryFiles(d);
  RPListerWinSeven lister;
  std::vector<wstring16> exclusions;
  return lister.list(root, result, u"C:\\excl.xml", exclusions);
}

// The table folders are replaced by their children, the lister's own entries take the master log
// (in any case) and the brand folder out, and the NTFS-less FAT volume shows its top folders.
TEST(RPListerTest, SevenLayoutOnADriveRootIsReadRaw) {
  for (const std::u16string root : {u"E:\\", u"E:"}) {
    SCOPED_TRACE(zvplatform::Utf16ToUtf8(root));
    RPPathSet result;
    ASSERT_EQ(ListSevenDrive({}, result, root), S_OK);
    const std::vector<std::u16string> expected = {
        u"E:\\Boot",
        u"E:\\bootmgr",
        u"E:\\Data",
        u"E:\\Data2",
        u"E:\\preload\\app.exe",
        u"E:\\preload\\big.wim",
        u"E:\\preload\\Tmp1",
        u"E:\\preload\\TMPDATA",
        u"E:\\Recovery\\reagent.xml",
        u"E:\\Recovery\\WindowsRE\\boot.sdi",
        u"E:\\Recovery\\WindowsRE\\WinRE.WIM",
        u"E:\\Sources\\install.wim",
        u"E:\\System Volume Information",
    };
    EXPECT_EQ(Sorted(result), expected) << Text(Sorted(result));
  }
}

// Each exclusion case on the drive root, alone, as the paths it takes out and puts in.
TEST(RPListerTest, ExclusionCasesOnADriveRoot) {
  struct Case {
    const char* name;
    std::vector<std::string> entries;
    std::vector<std::u16string> gone, added;
  };
  const Case cases[] = {
      {"a wildcard matches text, any case", {":\\preload\\Tmp*"}, {u"E:\\preload\\Tmp1", u"E:\\preload\\TMPDATA"}, {}},
      {"a plain folder matches whole components", {":\\Data"}, {u"E:\\Data"}, {}},
      {"a file below a listed folder expands it",
       {":\\Boot\\Fonts\\a.ttf"},
       {u"E:\\Boot"},
       {u"E:\\Boot\\BCD", u"E:\\Boot\\Fonts\\b.ttf"}},
      {"a missing path without asterisk", {":\\missing.txt"}, {}, {}},
      {"a file of a table folder", {":\\preload\\big.wim"}, {u"E:\\preload\\big.wim"}, {}},
      {"a table folder as a whole", {":\\Recovery"},
       {u"E:\\Recovery\\reagent.xml", u"E:\\Recovery\\WindowsRE\\boot.sdi", u"E:\\Recovery\\WindowsRE\\WinRE.WIM"}, {}},
      {"climbing out of the root", {":\\..\\Data"}, {}, {}},
  };
  RPPathSet base;
  ASSERT_EQ(ListSevenDrive({}, base), S_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RPPathSet result;
    ASSERT_EQ(ListSevenDrive(c.entries, result), S_OK);
    RPPathSet expected = base;
    for (const auto& p : c.gone) expected.erase(p);
    expected.insert(c.added.begin(), c.added.end());
    EXPECT_EQ(Sorted(result), Sorted(expected)) << Text(Sorted(result));
  }
}

// Several entries at once: each keeps to its own paths, and a table folder stays replaced by its
// children when the root is expanded for another entry.
TEST(RPListerTest, SeveralEntriesTogether) {
  RPPathSet result;
  ASSERT_EQ(ListSevenDrive({":\\preload\\Tmp*", ":\\Data", ":\\Boot\\Fonts\\a.ttf", ":\\missing.txt"}, result), S_OK);
  const std::vector<std::u16string> expected = {
      u"E:\\Boot\\BCD",
      u"E:\\Boot\\Fonts\\b.ttf",
      u"E:\\bootmgr",
      u"E:\\Data2",
      u"E:\\preload\\app.exe",
      u"E:\\preload\\big.wim",
      u"E:\\Recovery\\reagent.xml",
      u"E:\\Recovery\\WindowsRE\\boot.sdi",
      u"E:\\Recovery\\WindowsRE\\WinRE.WIM",
      u"E:\\Sources\\install.wim",
      u"E:\\System Volume Information",
  };
  EXPECT_EQ(Sorted(result), expected) << Text(Sorted(result));
}

// NTFS metadata files of the volume root never appear in a raw listing.
TEST(RPListerTest, NtfsMetadataIsLeftOut) {
  MachineBuilder m;
  zvtesting::AddRecoveryDisk(m, u'E', true);
  m.File(u"C:\\excl.xml", zvtesting::ExclusionList({}));
  m.Build();
  RPListerWinSeven lister;
  std::vector<wstring16> exclusions;
  RPPathSet result;
  ASSERT_EQ(lister.list(u"E:\\", result, u"C:\\excl.xml", exclusions), S_OK);
  for (const auto& p : result) EXPECT_NE(p.substr(0, 4), u"E:\\$") << zvplatform::Utf16ToUtf8(p);
}

// A folder root: the same tree below C:\RP, beside folders the entries must never reach.
class FolderRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_.Drive(u'C');
    for (const auto& [path, contents] : zvtesting::SevenLayout())
      m_.File(u"C:\\RP\\" + zvplatform::Utf8ToUtf16(path), contents);
    m_.File(u"C:\\Secret\\s.txt", "secret").File(u"C:\\RPX\\y.txt", "y");
    m_.Symlink(u"C:\\RP\\Link", m_.HostPath(u"C:\\Secret"));
    m_.Build();
  }
  HRESULT List(const std::vector<std::string>& entries, RPPathSet& result, const std::u16string& root = u"C:\\RP") {
    m_.File(u"C:\\excl.xml", zvtesting::ExclusionList(entries));
    RPListerWinSeven lister;
    std::vector<wstring16> exclusions;
    return lister.list(root, result, u"C:\\excl.xml", exclusions);
  }
  MachineBuilder m_;
};

TEST_F(FolderRootTest, TrailingBackslashesGiveOneSeparator) {
  RPPathSet plain, trailing;
  ASSERT_EQ(List({}, plain), S_OK);
  ASSERT_EQ(List({}, trailing, u"C:\\RP\\\\"), S_OK);
  EXPECT_EQ(Sorted(plain), Sorted(trailing));
  EXPECT_TRUE(plain.count(u"C:\\RP\\bootmgr"));
  EXPECT_TRUE(plain.count(u"C:\\RP\\Link")) << "a link is listed, never entered";
  for (const auto& p : plain) EXPECT_EQ(p.find(u"s.txt"), std::u16string::npos) << zvplatform::Utf16ToUtf8(p);
}

// Entries that would leave the root are refused with a warning and change nothing; an entry below
// a file of a folder root expands the chain down to it.
TEST_F(FolderRootTest, EntriesLeavingTheRootAreRefused) {
  zvtesting::LogCapture log(m_);
  RPPathSet base;
  ASSERT_EQ(List({}, base), S_OK);
  RPPathSet result;
  ASSERT_EQ(List({":\\..\\Secret", ":\\Link\\s.txt", ":X", ":\\Boot\\..\\..\\RPX", ":\\Data\\. .\\d.txt",
                  "C:\\RP\\Boot\\BCD"},
                 result),
            S_OK);
  EXPECT_EQ(Sorted(result), Sorted(base)) << Text(Sorted(result));
  EXPECT_TRUE(m_.Exists(u"C:\\RPX\\y.txt"));
  const auto lines = log.Lines();
  for (const char16_t* entry : {u":\\..\\Secret", u":\\Link\\s.txt", u":\\Boot\\..\\..\\RPX"}) {
    const std::u16string want = std::u16string(u"Warning: Exclusion entry refused, it leaves the listed root: ") + entry;
    EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << zvplatform::Utf16ToUtf8(want);
  }
  // An entry written with a drive, or without the backslash, is not said to leave the root: the
  // warning shows the form an entry is written in.
  for (const char16_t* entry : {u":X", u"C:\\RP\\Boot\\BCD"}) {
    const std::u16string want =
        std::u16string(u"Warning: Exclusion entry refused, expected the form :\\folder\\name: ") + entry;
    EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << zvplatform::Utf16ToUtf8(want);
  }
}

TEST_F(FolderRootTest, FileBelowAFolderRootExpandsItsFolders) {
  zvtesting::LogCapture log(m_);
  RPPathSet result;
  ASSERT_EQ(List({":\\Boot\\Fonts\\a.ttf", ":\\Data"}, result), S_OK);
  EXPECT_FALSE(result.count(u"C:\\RP\\Boot"));
  EXPECT_TRUE(result.count(u"C:\\RP\\Boot\\BCD"));
  EXPECT_TRUE(result.count(u"C:\\RP\\Boot\\Fonts\\b.ttf"));
  EXPECT_FALSE(result.count(u"C:\\RP\\Boot\\Fonts\\a.ttf"));
  EXPECT_FALSE(result.count(u"C:\\RP\\Data"));
  EXPECT_TRUE(result.count(u"C:\\RP\\Data2"));
  EXPECT_FALSE(result.count(u"C:\\RP\\preload")) << "a table folder stays replaced by its children";
  EXPECT_TRUE(result.count(u"C:\\RP\\preload\\big.wim"));
  EXPECT_TRUE(log.Has(u"Info:    Excluding file: C:\\RP\\Boot\\Fonts\\a.ttf"));
  EXPECT_TRUE(log.Has(u"Info:    Excluding file: C:\\RP\\Master.LOG"));
}

// The failures: a missing or unreadable list keeps the listing without exclusions; a drive root
// that cannot be read raw lists nothing.
// The Vesk edition's lists as the default machine ships them name what they mean below the root.
TEST(RPListerTest, TheShippedVeskListsExcludeTheirEntries) {
  MachineBuilder m;
  m.Drive(u'C').File(u"C:\\RP\\pagefile.sys", "p").File(u"C:\\RP\\hiberfil.sys", "h");
  m.File(u"C:\\RP\\System Volume Information\\t.dat", "t").File(u"C:\\RP\\keep.txt", "k");
  m.Build();
  ASSERT_TRUE(zvplatform::WriteVeskEdition(m.Folder()));
  const std::u16string settings = u"C:\\Program Files\\Vesk\\Kellarin\\Components\\VQMCpn\\";
  for (const char16_t* list : {u"Excluded_Archiver.xml", u"Excluded_Archiver_7.xml"}) {
    SCOPED_TRACE(zvplatform::Utf16ToUtf8(list));
    zvtesting::LogCapture log(m);
    RPPathSet result;
    std::vector<wstring16> extra;
    ASSERT_EQ(RPListerWinSeven().list(u"C:\\RP", result, settings + list, extra), S_OK);
    EXPECT_TRUE(result.count(u"C:\\RP\\keep.txt"));
    EXPECT_FALSE(result.count(u"C:\\RP\\pagefile.sys"));
    EXPECT_FALSE(result.count(u"C:\\RP\\hiberfil.sys"));
    for (const auto& line : log.Lines()) EXPECT_EQ(line.find(u"refused"), std::u16string::npos) << zvplatform::Utf16ToUtf8(line);
  }
}

TEST(RPListerTest, Failures) {
  MachineBuilder m;
  m.Drive(u'C').File(u"C:\\RP\\master.log", "l").File(u"C:\\RP\\a.txt", "a").File(u"C:\\bad.xml", "<Other/>");
  m.File(u"C:\\text.xml", "not xml").Drive(u'D');
  m.Build();
  zvtesting::LogCapture log(m);
  for (const char16_t* list : {u"C:\\missing.xml", u"C:\\bad.xml", u"C:\\text.xml"}) {
    SCOPED_TRACE(zvplatform::Utf16ToUtf8(list));
    RPListerWinSeven lister;
    std::vector<wstring16> exclusions;
    RPPathSet result;
    EXPECT_EQ(lister.list(u"C:\\RP", result, list, exclusions), kExclusionListFailed);
    EXPECT_EQ(Sorted(result), (std::vector<std::u16string>{u"C:\\RP\\a.txt", u"C:\\RP\\master.log"}));
  }
  RPListerWinSeven lister;
  std::vector<wstring16> exclusions;
  RPPathSet result{u"kept"};
  EXPECT_EQ(lister.list(u"D:\\", result, u"C:\\bad.xml", exclusions), kListRootFailed);
  EXPECT_EQ(Sorted(result), std::vector<std::u16string>{u"kept"}) << "the lister adds, never clears";
  EXPECT_EQ(exclusions, (std::vector<wstring16>{u":\\Master.LOG", u":\\Orlinde"}));
  RPListerXP xp;
  std::vector<wstring16> xpExclusions{u":\\mine"};
  EXPECT_EQ(xp.list(u"C:\\nowhere", result, u"C:\\missing.xml", xpExclusions), kExclusionListFailed);
  EXPECT_EQ(xpExclusions, (std::vector<wstring16>{u":\\mine", u":\\Master.LOG"}));
  const auto lines = log.Lines();
  // The line carries the system error left by the failing step, when there is one.
  constexpr std::u16string_view kLine = u"Error: listRecoveryPartitionGenericFileArray has failed.";
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const auto& l) { return l.starts_with(kLine); }), 4);
}

// The exclusion list format: "FullPath" children of "FILE" children of "Root", names exact.
TEST(RPListerTest, ExclusionListFormat) {
  MachineBuilder m;
  m.Drive(u'C');
  m.File(u"C:\\l.xml",
         "<Root><FILE><FullPath>:\\a</FullPath><FullPath>:\\b</FullPath><fullpath>:\\c</fullpath></FILE>"
         "<file><FullPath>:\\d</FullPath></file><Other><FullPath>:\\e</FullPath></Other>"
         "<FILE a=\"1\"><!-- c --><FullPath>:\\A</FullPath></FILE></Root>");
  m.File(u"C:\\noroot.xml", "<Top><FILE><FullPath>:\\a</FullPath></FILE></Top>");
  m.Build();
  RPPathSet entries;
  EXPECT_EQ(RPLister::ReadFileListXml(u"C:\\l.xml", entries), kReadListOk);
  EXPECT_EQ(Sorted(entries), (std::vector<std::u16string>{u":\\a", u":\\b"}));
  RPPathSet none;
  EXPECT_EQ(RPLister::ReadFileListXml(u"C:\\noroot.xml", none), kReadListFailed);
  EXPECT_EQ(RPLister::ReadFileListXml(u"C:\\missing.xml", none), kReadListFailed);
  EXPECT_TRUE(none.empty());
}

TEST(RPListerTest, PathSetFoldsOnlyAToZ) {
  RPPathSet set{u"E:\\Data", u"e:\\DATA", u"E:\\\u00C9t\u00E9", u"E:\\\u00E9t\u00E9"};
  EXPECT_EQ(set.size(), 3u);
  EXPECT_TRUE(RPPathLess()(u"E:\\Z", u"e:\\a\\b") == false);
  EXPECT_TRUE(RPPathLess()(u"E:\\a", u"E:\\a\\b"));
}

}  // namespace
}  // namespace ZrvGenericArchiver::rplister
