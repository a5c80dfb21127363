// The file-description catalog and the rule application: target folders, keys, big files, folder
// entries and their splitting, nested rules, and whole path components in ContainsPathText.
#include <gtest/gtest.h>

#include <memory>

#include "splitter/trace.h"
#include "splitfixture.h"

namespace zvfilecopier::testing {
namespace {

using Keys = std::vector<std::string>;

// Each case asks whether path b lies inside path a by whole components and without regard to case.
// "D:\\data2" is not inside "D:\\data" because the match must end at a separator or at the end of
// b. "D:\\x\\D:\\data" fails because the match is only tried from the start. An empty container
// holds nothing, while "D:\\" holds any path on D.
TEST(ContainsPathTextTest, WholeComponents) {
  struct Case {
    const char16_t* b;
    const char16_t* a;
    bool inside;
  } cases[] = {
      {u"D:\\data\\tmp", u"D:\\data", true},
      {u"D:\\DATA\\tmp\\x.txt", u"d:\\data", true},
      {u"D:\\data", u"D:\\data", true},
      {u"d:\\Data", u"D:\\data", true},
      {u"D:\\data2", u"D:\\data", false},
      {u"D:\\data\\Logs", u"D:\\data\\Logs2019", false},
      {u"D:\\data\\Logs2019", u"D:\\data\\Logs", false},
      {u"D:\\x\\D:\\data", u"D:\\data", false},
      {u"D:\\data", u"D:\\data\\tmp", false},
      {u"D:\\any", u"D:\\", true},
      {u"D:\\any", u"", false},
  };
  // Both paths go to the failure message so a broken case can be told apart in the table.
  for (const Case& k : cases)
    EXPECT_EQ(k.inside, ContainsPathText(k.b, k.a)) << Narrow(k.b) << " in " << Narrow(k.a);
}

// Adds no members: each test below works only through what SplitFixture gives it, such as tree,
// catalog(), Include, Exclude, Split and KeysOf.
class CatalogTest : public SplitFixture {};

// The expected target is a backslash, the rule's target with its backslashes trimmed, then the
// file's folder relative to the rule. For example, rule D:\src, file D:\src\a\b.txt and target
// Drivers give \Drivers\a. A file at the rule's root with an empty target gives "\". A trailing
// backslash on the rule or the target changes nothing.
TEST_F(CatalogTest, TargetFolders) {
  tree.AddFile(u"D:\\src\\a\\b.txt", 10);
  tree.AddFile(u"D:\\src\\top.txt", 10);
  tree.AddFile(u"D:\\one.txt", 10);
  // folder picks CreateDirDesc, which takes the folder's own name as the last component, as in
  // D:\src\a giving \Drivers\a.
  struct Case {
    const char16_t* rule;
    const char16_t* path;
    const char16_t* target;
    bool folder;
    const char16_t* expected;
  } cases[] = {
      {u"D:\\src", u"D:\\src\\a\\b.txt", u"Drivers", false, u"\\Drivers\\a"},
      {u"D:\\src", u"D:\\src\\a\\b.txt", u"", false, u"\\a"},
      {u"D:\\src", u"D:\\src\\a\\b.txt", u"\\Drivers\\", false, u"\\Drivers\\a"},
      {u"D:\\src", u"D:\\src\\top.txt", u"Drivers", false, u"\\Drivers"},
      {u"D:\\src", u"D:\\src\\top.txt", u"", false, u"\\"},
      {u"D:\\src\\", u"D:\\src\\a\\b.txt", u"x", false, u"\\x\\a"},
      {u"D:\\src", u"D:\\src\\a", u"Drivers", true, u"\\Drivers\\a"},
      {u"D:\\src", u"D:\\src\\a\\", u"", true, u"\\a"},
      {u"D:\\one.txt", u"D:\\one.txt", u"T", false, u"\\T"},
      {u"D:\\src\\*.txt", u"D:\\src\\top.txt", u"", false, u"\\"},
  };
  // A fresh rule per case. The catalog is reset after each case, so the next case starts from an
  // empty catalog.
  for (const Case& k : cases) {
    CZVPathRules rule(k.rule, u"Any", u"INCLUDE", k.target, u"1", -1);
    // The returned description is owned and freed here by the test.
    std::unique_ptr<FileDesc> d(k.folder ? catalog().CreateDirDesc(&rule, k.path, k.target)
                                         : catalog().CreateFileDesc(&rule, k.path, k.target));
    ASSERT_TRUE(d) << Narrow(k.path);
    EXPECT_EQ(Narrow(k.expected), Narrow(d->strTargetPath)) << Narrow(k.rule) << " " << Narrow(k.path);
    catalog().ResetFileCatalog();
  }
}

TEST_F(CatalogTest, DescriptionFields) {
  // 2020-05-17 08:09:10 UTC; the machine's local time here is UTC.
  FILETIME ft{};
  // A count of 100-ns FILETIME intervals, split below into its low and high 32-bit halves.
  ULONGLONG t = 132341765500000000ULL;
  ft.dwLowDateTime = static_cast<DWORD>(t);
  ft.dwHighDateTime = static_cast<DWORD>(t >> 32);
  tree.AddFile(u"D:\\src\\f.bin", 1234, ft);
  tree.AddFile(u"D:\\src\\sub\\g.bin", 100);
  tree.AddFile(u"D:\\src\\sub\\System Volume Information\\h.bin", 1000);
  CZVPathRules rule(u"D:\\src", u"Any", u"INCLUDE", u"", u"1", -1);

  std::unique_ptr<FileDesc> f(catalog().CreateFileDesc(&rule, u"D:\\src\\f.bin", u""));
  ASSERT_TRUE(f);
  EXPECT_EQ(&rule, f->pPathRules);
  // 0x20 is FILE_ATTRIBUTE_ARCHIVE. A new description starts on media index 0 and in no group
  // (-1).
  EXPECT_EQ(0x20u, f->dwAttributes);
  EXPECT_EQ(0u, f->dwMediaIndex);
  EXPECT_EQ(-1, f->iGroupID);
  // strDate is the write time as yyyyMMddHHmmss.
  EXPECT_EQ("20200517080910", Narrow(f->strDate));
  EXPECT_EQ(1234, f->llSize);

  // As a folder, the size is the sum of the files below it. g.bin gives 100, and the 1000 bytes
  // under System Volume Information add nothing.
  std::unique_ptr<FileDesc> dir(catalog().CreateDirDesc(&rule, u"D:\\src\\sub", u""));
  ASSERT_TRUE(dir);
  EXPECT_EQ(100, dir->llSize) << "System Volume Information is not counted";
  std::unique_ptr<FileDesc> plain(catalog().CreateFileDesc(&rule, u"D:\\src\\sub", u""));
  EXPECT_EQ(0, plain->llSize) << "a folder described as a file has no size";
  // A path that does not exist gives no description at all.
  EXPECT_EQ(nullptr, catalog().CreateFileDesc(&rule, u"D:\\src\\missing", u""));

  // A copied description points at the same rule object as the original.
  FileDesc copy = *f;
  EXPECT_EQ(f->pPathRules, copy.pPathRules);
  EXPECT_EQ(f->strFileName, copy.strFileName);
}

// A missing argument describes nothing and is logged, each one, under the name of the call made.
TEST_F(CatalogTest, MissingArgumentsAreLoggedByTheCallMade) {
  tree.AddFile(u"D:\\src\\f.bin", 10);
  CZVPathRules rule(u"D:\\src", u"Any", u"INCLUDE", u"", u"1", -1);
  // missing lists the argument names expected in the log, in the order rule, name, target. With
  // all three null, three lines are logged.
  struct Case {
    bool rule, name, target;
    std::vector<std::u16string> missing;
  } cases[] = {
      {false, true, true, {u"pZVPathRules"}},
      {true, false, true, {u"strFileName"}},
      {true, true, false, {u"strTargetPath"}},
      {false, false, false, {u"pZVPathRules", u"strFileName", u"strTargetPath"}},
  };
  // Both calls are checked, since the logged text must carry the name of the call actually made.
  for (bool folder : {false, true}) {
    const std::u16string call = folder ? u"CreateDirDesc" : u"CreateFileDesc";
    for (const Case& k : cases) {
      // The capture is scoped to one case, so each case sees only its own errors.
      splitlog::ScopedCapture log;
      CZVPathRules* r = k.rule ? &rule : nullptr;
      LPCTSTR name = k.name ? u"D:\\src\\f.bin" : nullptr;
      LPCTSTR target = k.target ? u"" : nullptr;
      EXPECT_EQ(nullptr, folder ? catalog().CreateDirDesc(r, name, target) : catalog().CreateFileDesc(r, name, target));
      std::vector<std::u16string> expected;
      for (const auto& arg : k.missing)
        expected.push_back(u"CZVFileDescCatalog::" + call +
                           u"(CZVPathRules *pZVPathRules,\t\t\t\t\t\t\t LPCTSTR strFileName, LPCTSTR strTargetPath) " +
                           arg + u"=NULL !");
      EXPECT_EQ(expected, log.Texts(splitlog::Kind::Error)) << Narrow(call) << " " << Narrow(k.missing.front());
    }
  }
}

// Method 0 adds each file on its own under a lower-cased full-path key, while strFileName keeps
// the original case. A second Include of the same location leaves the map as it was.
TEST_F(CatalogTest, MethodZeroAddsEveryFileOncePerLocation) {
  tree.AddFile(u"D:\\x\\A.TXT", 10);
  tree.AddFile(u"D:\\x\\sub\\b.txt", 10);
  ASSERT_EQ(S_OK, Include(u"D:\\x", u"First"));
  ASSERT_EQ(S_OK, Include(u"D:\\x", u"All"));
  ASSERT_EQ(S_OK, Include(u"D:\\x", u"First"));  // the same location again adds nothing
  catalog().ApplyRules(0, 650);
  EXPECT_EQ((Keys{"d:\\x\\a.txt", "d:\\x\\sub\\b.txt"}), KeysOf(catalog().m_mpFileDescInFirst));
  EXPECT_EQ((Keys{"d:\\x\\a.txt", "d:\\x\\sub\\b.txt"}), KeysOf(catalog().m_mpFileDescInAll));
  EXPECT_EQ(u"D:\\x\\A.TXT", catalog().m_mpFileDescInFirst.begin()->second.strFileName);
}

// A 650 MB split size is a strict limit: 650 MB (681574400 bytes) is left out, while one byte less
// is kept. An oversized .iso is only skipped.
TEST_F(CatalogTest, BigFilesAreLeftOutAndBigImagesFailTheSplit) {
  tree.AddFile(u"D:\\d\\exact.bin", 650 * MB);
  tree.AddFile(u"D:\\d\\less.bin", 650 * MB - 1);
  tree.AddFile(u"D:\\d\\x.iso", 700 * MB);
  ASSERT_EQ(S_OK, Include(u"D:\\d", u"First"));
  splitlog::ScopedCapture log;
  catalog().m_dwSplitSize = 650;
  catalog().ApplyRules(0, 650);
  EXPECT_EQ((Keys{"d:\\d\\less.bin"}), KeysOf(catalog().m_mpFileDescInFirst));
  EXPECT_TRUE(log.Has(splitlog::Kind::Warning,
                      u"CZVFileDescCatalog::AddSingleFileToCatalog(...)\t\t\t\t\t\t\t\t\t\t   Skip Big File "
                      u"D:\\d\\exact.bin (size=681574400)"));
  EXPECT_TRUE(log.Has(splitlog::Kind::Warning,
                      u"CZVFileDescCatalog::AddSingleFileToCatalog(...)\t\t\t\t\t\t\t\t\t\t   Skip Big File "
                      u"D:\\d\\x.iso (size=734003200)"));
  // A skipped .iso does not set the WIM flag. Only the .WIM file below does, and that flag fails
  // the whole Split.
  EXPECT_EQ(0u, catalog().m_bWimTooBig);

  tree.AddFile(u"D:\\img\\boot.WIM", 5000 * MB);
  ASSERT_EQ(S_OK, Include(u"D:\\img"));
  Recorder rec;
  EXPECT_EQ(0, Split(650, 0, rec));
  // The two log texts differ only in a space before the tabs, and either spacing is accepted.
  EXPECT_TRUE(log.Has(splitlog::Kind::Error,
                      u"CZVFileDescCatalog::AddSingleFileToCatalog(...) \t\t\t\t\t\t\t\t\t\t WIM Size too Big "
                      u"D:\\img\\boot.WIM (size=947912704)") ||
              log.Has(splitlog::Kind::Error,
                      u"CZVFileDescCatalog::AddSingleFileToCatalog(...)\t\t\t\t\t\t\t\t\t\t WIM Size too Big "
                      u"D:\\img\\boot.WIM (size=947912704)"));
  EXPECT_TRUE(log.Has(splitlog::Kind::Error, u"CZVFileDescCatalog::ValidateSplitSize(DWORD dwSplitSize=650)FAILED WIM "
                                             u"size too big"));
  // A failed size check records no event at all, not even BEGIN.
  EXPECT_EQ((std::vector<std::string>{}), rec.events);
}

// Method 1 makes a folder whose total is below the split size one entry. fits totals 650 MB - 1,
// so it becomes the entry "d:\\d\\fits\\". full totals exactly 650 MB, so it is listed file by
// file.
TEST_F(CatalogTest, FolderEntryWhenItFitsElseItsContent) {
  tree.AddFile(u"D:\\d\\fits\\a.bin", 300 * MB);
  tree.AddFile(u"D:\\d\\fits\\b.bin", 350 * MB - 1);
  tree.AddFile(u"D:\\d\\full\\a.bin", 300 * MB);
  tree.AddFile(u"D:\\d\\full\\b.bin", 350 * MB);  // a folder of exactly one medium is taken apart
  tree.AddFile(u"D:\\d\\top.bin", 1);
  ASSERT_EQ(S_OK, Include(u"D:\\d"));
  catalog().ApplyRules(1, 650);
  EXPECT_EQ((Keys{"d:\\d\\fits\\", "d:\\d\\full\\a.bin", "d:\\d\\full\\b.bin", "d:\\d\\top.bin"}),
            KeysOf(catalog().m_mpFileDescInAny));
  // The fits entry sorts first among the keys, so begin() is it.
  const FileDesc fits = catalog().m_mpFileDescInAny.begin()->second;
  EXPECT_EQ(650 * MB - 1, fits.llSize);
  EXPECT_TRUE(fits.dwAttributes & kFolderAttribute);
}

// A folder that fits is entered once in each location map its rules name.
TEST_F(CatalogTest, FolderThatFitsIsOneEntryPerLocation) {
  tree.AddFile(u"D:\\d\\a.bin", 10);
  ASSERT_EQ(S_OK, Include(u"D:\\d", u"First"));
  ASSERT_EQ(S_OK, Include(u"D:\\d", u"Last"));
  catalog().ApplyRules(1, 650);
  EXPECT_EQ((Keys{"d:\\d"}), KeysOf(catalog().m_mpFileDescInFirst));
  EXPECT_EQ((Keys{"d:\\d"}), KeysOf(catalog().m_mpFileDescInLast));
}

// Method 0 lists the files outside tmp. Method 1 cannot take D:\data as one entry with tmp
// excluded, so it keeps a.txt as a file and keep as a folder entry.
TEST_F(CatalogTest, ExcludedFolderInsideIncludedOne) {
  tree.AddFile(u"D:\\data\\a.txt", 10);
  tree.AddFile(u"D:\\data\\tmp\\junk.txt", 10);
  tree.AddFile(u"D:\\data\\keep\\k.txt", 10);
  ASSERT_EQ(S_OK, Include(u"D:\\data"));
  ASSERT_EQ(S_OK, Exclude(u"D:\\data\\tmp"));
  struct Case {
    DWORD method;
    Keys keys;
  } cases[] = {
      {0, {"d:\\data\\a.txt", "d:\\data\\keep\\k.txt"}},
      {1, {"d:\\data\\a.txt", "d:\\data\\keep"}},
  };
  for (const Case& k : cases) {
    // The catalog is reset before each method so the two runs do not add up.
    catalog().ResetFileCatalog();
    catalog().ApplyRules(k.method, 650);
    EXPECT_EQ(k.keys, KeysOf(catalog().m_mpFileDescInAny)) << "method " << k.method;
  }
}

// Excluding Logs2019 matches whole components, so the file Logs stays. Logs is included twice yet
// keyed once.
TEST_F(CatalogTest, ExcludingLogs2019KeepsTheFileLogs) {
  tree.AddFile(u"D:\\data\\Logs", 10);
  tree.AddFile(u"D:\\data\\Logs2019\\old.log", 10);
  tree.AddFile(u"D:\\data\\other.txt", 10);
  ASSERT_EQ(S_OK, Include(u"D:\\data"));
  ASSERT_EQ(S_OK, Include(u"D:\\data\\Logs"));
  ASSERT_EQ(S_OK, Exclude(u"D:\\data\\Logs2019"));
  for (DWORD method : {0u, 1u}) {
    catalog().ResetFileCatalog();
    catalog().ApplyRules(method, 650);
    EXPECT_EQ((Keys{"d:\\data\\logs", "d:\\data\\other.txt"}), KeysOf(catalog().m_mpFileDescInAny)) << method;
  }
}

// Excluding x.txt breaks folder a into its remaining file y.txt, while b stays one folder entry.
TEST_F(CatalogTest, ExcludedFileInsideIncludedFolderLeavesItsNeighbours) {
  tree.AddFile(u"D:\\src\\a\\x.txt", 10);
  tree.AddFile(u"D:\\src\\a\\y.txt", 10);
  tree.AddFile(u"D:\\src\\b\\z.txt", 10);
  ASSERT_EQ(S_OK, Include(u"D:\\src"));
  ASSERT_EQ(S_OK, Exclude(u"D:\\src\\a\\x.txt"));
  catalog().ApplyRules(1, 650);
  EXPECT_EQ((Keys{"d:\\src\\a\\y.txt", "d:\\src\\b"}), KeysOf(catalog().m_mpFileDescInAny));
}

// The nested rule keeps D:\a\b for Last. First gets a's other contents, c as a folder and top.txt,
// rather than a as a whole.
TEST_F(CatalogTest, NestedIncludeLeavesItsFolderToItsOwnRule) {
  tree.AddFile(u"D:\\a\\top.txt", 10);
  tree.AddFile(u"D:\\a\\b\\inner.txt", 10);
  tree.AddFile(u"D:\\a\\c\\side.txt", 10);
  ASSERT_EQ(S_OK, Include(u"D:\\a", u"First"));
  ASSERT_EQ(S_OK, Include(u"D:\\a\\b", u"Last"));
  catalog().ApplyRules(1, 650);
  EXPECT_EQ((Keys{"d:\\a\\c", "d:\\a\\top.txt"}), KeysOf(catalog().m_mpFileDescInFirst));
  EXPECT_EQ((Keys{"d:\\a\\b"}), KeysOf(catalog().m_mpFileDescInLast));
}

// Include of a wildcard returns S_OK, but ApplyRules treats the pattern as a missing path and adds
// nothing. AddFileToCatalog matches the pattern without regard to case and fills every location in
// vtIncludeLocations.
TEST_F(CatalogTest, WildcardRules) {
  tree.AddFile(u"D:\\src\\One.TXT", 10);
  tree.AddFile(u"D:\\src\\two.txt", 10);
  tree.AddFile(u"D:\\src\\three.bin", 10);
  ASSERT_EQ(S_OK, Include(u"D:\\src\\*.TXT", u"First"));
  EXPECT_EQ(S_OK, Include(u"D:\\src\\*.none"));  // no match: skipped as a missing path
  catalog().ApplyRules(0, 650);
  EXPECT_EQ(Keys{}, KeysOf(catalog().m_mpFileDescInFirst)) << "a wildcard is no existing path: the rule is skipped";
  CZVPathRules rule(u"D:\\src\\*.TXT", u"First", u"INCLUDE", u"", u"1", -1);
  // The location and its target are pushed together, so index k of vtIncludeLocations goes with
  // index k of vtTargetPaths.
  rule.vtIncludeLocations.push_back(ZVLOC_LAST);
  rule.vtTargetPaths.push_back(u"");
  EXPECT_EQ(S_OK, catalog().AddFileToCatalog(650, &rule, u"D:\\src\\*.TXT"));
  EXPECT_EQ((Keys{"d:\\src\\one.txt", "d:\\src\\two.txt"}), KeysOf(catalog().m_mpFileDescInFirst));
  EXPECT_EQ((Keys{"d:\\src\\one.txt", "d:\\src\\two.txt"}), KeysOf(catalog().m_mpFileDescInLast));
  EXPECT_EQ(u"D:\\src\\One.TXT", catalog().m_mpFileDescInFirst.begin()->second.strFileName);
  // Deletion by pattern o* touches only the listed location: one.txt leaves Last and stays in
  // First.
  EXPECT_EQ(S_OK, catalog().DeleteFilesFromCatalog(u"D:\\src\\o*", {ZVLOC_LAST}));
  EXPECT_EQ((Keys{"d:\\src\\two.txt"}), KeysOf(catalog().m_mpFileDescInLast));
}

// Excluding the parent after including the child still leaves the child as one folder entry.
TEST_F(CatalogTest, ExcludeOfAFolderLeavesAFolderEntryOfIt) {
  tree.AddFile(u"D:\\p\\q\\f.txt", 10);
  ASSERT_EQ(S_OK, Include(u"D:\\p\\q"));
  ASSERT_EQ(S_OK, Exclude(u"D:\\p"));
  catalog().ApplyRules(1, 650);
  EXPECT_EQ((Keys{"d:\\p\\q"}), KeysOf(catalog().m_mpFileDescInAny));
}

// A link to a folder is the folder it leads to, as on every target: its files are planned.
TEST_F(CatalogTest, LinkedFoldersAreWalkedAsTheirFolders) {
  tree.AddFile(u"D:\\src\\real.txt", 10);
  // The folder carries the reparse-point attribute, yet the file under it is planned like any
  // other.
  tree.AddFolder(u"D:\\src\\lnk", FILE_ATTRIBUTE_REPARSE_POINT);
  tree.AddFile(u"D:\\src\\lnk\\seen-through-link.txt", 10);
  ASSERT_EQ(S_OK, Include(u"D:\\src"));
  catalog().ApplyRules(0, 650);
  EXPECT_EQ((Keys{"d:\\src\\lnk\\seen-through-link.txt", "d:\\src\\real.txt"}), KeysOf(catalog().m_mpFileDescInAny));
}

// An output method of 5 adds no entries. Split returns 0 and records only BEGIN.
TEST_F(CatalogTest, OutputMethodOutsideZeroToTwoAddsNothing) {
  tree.AddFile(u"D:\\src\\a.txt", 10);
  ASSERT_EQ(S_OK, Include(u"D:\\src"));
  Recorder rec;
  EXPECT_EQ(0, Split(650, 5, rec));
  EXPECT_EQ((std::vector<std::string>{"BEGIN"}), rec.events);
}

// The true argument marks a together rule. Its Any entries get a group number, while its First
// entries keep -1.
TEST_F(CatalogTest, GroupsNumberTheAnyEntriesOfATogetherRule) {
  tree.AddFile(u"D:\\g\\a.txt", 10);
  tree.AddFile(u"D:\\h\\b.txt", 10);
  // Read before any rule is added; the group of the first together rule is expected to carry this
  // value.
  INT base = CZVRulesFactory::GetInstance()->m_iGroupIDCount;
  ASSERT_EQ(S_OK, Include(u"D:\\g", u"Any", u"", true));
  ASSERT_EQ(S_OK, Include(u"D:\\h", u"First", u"", true));
  catalog().ApplyRules(1, 650);
  EXPECT_EQ(base, catalog().m_mpFileDescInAny.at(u"d:\\g").iGroupID);
  EXPECT_EQ(-1, catalog().m_mpFileDescInFirst.at(u"d:\\h").iGroupID) << "only Any entries belong to groups";
}


// A listing its source already holds is read where it is: the folder cache gives it as it gives a
// listing it asks for, dots left out and names in the listings' order, and asks for none.
TEST(FolderCacheTest, AListingTheSourceHoldsIsReadAsAListingItAsksFor) {
  // Query always fails, so any size the cache reports must come from a listing. List counts its
  // calls and succeeds only for "D:\\f\\*". Held hands back the same entries without a call, but
  // only when m_holds is set.
  class Source : public ISplitFileSource {
   public:
    explicit Source(bool holds) : m_holds(holds) {}
    bool Query(const std::u16string&, SplitFileInfo&) override { return false; }
    bool List(const std::u16string& pattern, std::vector<SplitDirEntry>& out) override {
      ++lists;
      out = m_entries;
      return pattern == u"D:\\f\\*";
    }
    const std::vector<SplitDirEntry>* Held(const std::u16string& pattern) override {
      return m_holds && pattern == u"D:\\f\\*" ? &m_entries : nullptr;
    }
    int lists = 0;

   private:
    const bool m_holds;
    // Unsorted on purpose, with dots and names that differ only in case.
    const std::vector<SplitDirEntry> m_entries = {
        {u"b", {FILE_ATTRIBUTE_ARCHIVE, 2, {}}}, {u".", {FILE_ATTRIBUTE_DIRECTORY, 0, {}}},
        {u"a", {FILE_ATTRIBUTE_ARCHIVE, 3, {}}}, {u"C", {FILE_ATTRIBUTE_DIRECTORY, 0, {}}},
        {u"A", {FILE_ATTRIBUTE_ARCHIVE, 4, {}}}, {u"..", {FILE_ATTRIBUTE_DIRECTORY, 0, {}}},
    };
  };
  // The cache is given the folder with a trailing backslash and must ask for "D:\\f\\*" to get an
  // answer. "B" is then looked up in the cached listing.
  auto listed = [](Source& source) {
    CZVFolderCache cache(source);
    std::vector<std::string> out;
    const CZVFolderCache::Listing* l = cache.List(u"D:\\f\\");
    if (!l) return out;
    for (std::size_t i = 0; i < l->Count(); ++i)
      out.push_back(Narrow(std::u16string(l->Name(i))) + "=" + std::to_string(l->Info(i).llSize));
    SplitFileInfo info;
    out.push_back(cache.Query(u"D:\\f\\B", info) ? "B=" + std::to_string(info.llSize) : "no B");
    return out;
  };
  Source asked(false), held(true);
  // The dots are dropped, and the names are ordered without regard to case, with "A" before "a". B
  // resolves to b's size 2 even though Source::Query fails.
  const std::vector<std::string> expected = {"A=4", "a=3", "b=2", "C=0", "B=2"};
  EXPECT_EQ(expected, listed(asked));
  EXPECT_EQ(1, asked.lists);
  EXPECT_EQ(expected, listed(held));
  // A source that already holds the listing is never asked to list.
  EXPECT_EQ(0, held.lists);
}

}  // namespace
}  // namespace zvfilecopier::testing
