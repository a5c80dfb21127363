// The source container: missing sources, path limits, boot files first, trailing backslashes,
// drives added as their top-level entries (listed raw on an image-backed volume, by a walk of the
// folders otherwise), and the look-ups of the media planner.
#include "filecopier/ZVFileContainer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <tuple>

#include "filecopier/fcresults.h"
#include "platform/testing/disk_fixtures.h"
#include "platform/testing/machine_builder.h"
#include "platform/testing/win32_test.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/text.h"

namespace zvfilecopier {
namespace {

using zvtesting::MachineBuilder;

constexpr std::uint64_t MiB = 1024 * 1024;

using Row = std::tuple<std::string, std::string, bool>;  // source, destination, is folder

std::vector<Row> Rows(const ZVFileContainer& c) {
  std::vector<Row> out;
  for (const SourceElement& e : c.Elements())
    out.emplace_back(zvplatform::Utf16ToUtf8(e.m_SourcePath), zvplatform::Utf16ToUtf8(e.m_DestinationPath),
                     e.m_IsFolder);
  return out;
}

std::set<Row> RowSet(const ZVFileContainer& c) {
  auto rows = Rows(c);
  return {rows.begin(), rows.end()};
}

TEST(SourceContainerTest, MissingSourceAddsNothing) {
  MachineBuilder m;
  m.Drive(u'C').File(u"C:\\here.txt", "x").Build();
  ZVFileContainer c;
  EXPECT_EQ(c.AddSource(u"C:\\gone.txt", u"\\", 4, false), ERROR_SOURCE_MISSING);
  EXPECT_EQ(c.AddSource(u"C:\\gone\\", u"\\", 4, false), ERROR_SOURCE_MISSING);
  EXPECT_TRUE(c.IsEmpty());
  EXPECT_EQ(c.AddSource(u"C:\\here.txt", u"\\", 4, false), S_OK);
  EXPECT_EQ(c.Elements().size(), 1u);
}

// A file source below 240 characters and a destination below 200 are taken; a folder is limited
// by its destination only.
TEST(SourceContainerTest, PathLimits) {
  const std::u16string folder = u"C:\\" + std::u16string(100, u'a');
  const std::u16string src239 = folder + u"\\" + std::u16string(135, u'b');
  const std::u16string src240 = folder + u"\\" + std::u16string(136, u'b');
  const std::u16string dst199 = u"\\" + std::u16string(198, u'd');
  const std::u16string dst200 = u"\\" + std::u16string(199, u'd');
  ASSERT_EQ(src239.size(), 239u);
  MachineBuilder m;
  m.Drive(u'C').File(src239, "x").File(src240, "y").Build();
  struct Case {
    std::u16string source, destination;
    HRESULT expected;
  } cases[] = {
      {src239, dst199, S_OK},
      {src240, dst199, ERROR_PATH_TOO_LONG_FOR_SOURCE},
      {src239, dst200, ERROR_PATH_TOO_LONG_FOR_SOURCE},
      {folder, dst199, S_OK},
      {folder, dst200, E_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.source.size() << " " << c.destination.size());
    ZVFileContainer container;
    EXPECT_EQ(container.AddSource(c.source, c.destination, 4, false), c.expected);
    EXPECT_EQ(container.Elements().size(), c.expected == S_OK ? 1u : 0u);
  }
}

// Boot files go to the front as they come, so two of them end up in reverse order of adding; the
// marks are matched in their letter case.
TEST(SourceContainerTest, BootFilesAtTheFront) {
  MachineBuilder m;
  m.Drive(u'C').File(u"C:\\data.txt", "d").File(u"C:\\boot\\BOOTMGR", "b").File(u"C:\\boot\\NTLDR", "n");
  m.File(u"C:\\boot\\bootmgr.txt", "l").File(u"C:\\Boot\\BCD", "s").Build();
  ZVFileContainer c;
  for (const char16_t* p : {u"C:\\data.txt", u"C:\\boot\\BOOTMGR", u"C:\\boot\\NTLDR", u"C:\\boot\\bootmgr.txt",
                            u"C:\\Boot\\BCD"})
    ASSERT_EQ(c.AddSource(p, u"\\", 1, false), S_OK);
  std::vector<std::string> order;
  for (const SourceElement& e : c.Elements()) order.push_back(zvplatform::Utf16ToUtf8(e.m_SourcePath));
  EXPECT_EQ(order, (std::vector<std::string>{"C:\\Boot\\BCD", "C:\\boot\\NTLDR", "C:\\boot\\BOOTMGR", "C:\\data.txt",
                                             "C:\\boot\\bootmgr.txt"}));
}

// One trailing backslash goes from an existing folder source and from any destination but "\".
TEST(SourceContainerTest, TrailingBackslashes) {
  MachineBuilder m;
  m.Drive(u'C').File(u"C:\\Data\\f.txt", "f").Build();
  ZVFileContainer c;
  ASSERT_EQ(c.AddSource(u"C:\\Data\\", u"\\Out\\", 4, false), S_OK);
  ASSERT_EQ(c.AddSource(u"C:\\Data\\f.txt", u"\\", 4, true), S_OK);
  ASSERT_EQ(c.AddSource(u"C:\\Data\\f.txt", u"\\Not\\On\\This\\Computer\\", 4, true), S_OK);
  EXPECT_EQ(Rows(c), (std::vector<Row>{{"C:\\Data", "\\Out", true},
                                       {"C:\\Data\\f.txt", "\\", false},
                                       {"C:\\Data\\f.txt", "\\Not\\On\\This\\Computer", false}}));
  EXPECT_TRUE(c.Elements()[1].m_PutAtStartOfMedia);
  EXPECT_FALSE(c.Elements()[0].m_PutAtStartOfMedia);
}

// The tree of a drive: what a copy of the whole drive must take, and the system's folders that it
// must leave. "RECYCLED_photos" is user data.
void DriveTree(MachineBuilder& m, WCHAR letter) {
  const std::u16string r = std::u16string(1, letter) + u":\\";
  m.File(r + u"a.txt", "a").File(r + u"Data\\x.txt", "x").File(r + u"RECYCLED_photos\\p.jpg", "p");
  m.File(r + u"System Volume Information\\tracking.log", "t").File(r + u"$RECYCLE.BIN\\S-1-5\\f.dat", "r");
  m.File(r + u"Recycler\\y.dat", "y").File(r + u"RECYCLED\\z.dat", "z");
}

std::set<Row> ExpectedDriveRows(const std::string& d, const std::string& below) {
  const std::string sep = below == "\\" ? "" : "\\";
  return {{d + ":\\a.txt", below, false},
          {d + ":\\Data", below + sep + "Data", true},
          {d + ":\\RECYCLED_photos", below + sep + "RECYCLED_photos", true}};
}

TEST(SourceContainerTest, DriveOnAFolderIsItsTopLevelEntries) {
  MachineBuilder m;
  m.Drive(u'C').Drive(u'E');
  DriveTree(m, u'E');
  m.Build();
  ZVFileContainer c;
  ASSERT_EQ(c.AddSource(u"E:\\", u"\\", 3, false), S_OK);
  EXPECT_EQ(RowSet(c), ExpectedDriveRows("E", "\\"));
  ZVFileContainer below;
  ASSERT_EQ(below.AddSource(u"E:", u"\\Backup\\", 3, false), S_OK);
  EXPECT_EQ(RowSet(below), ExpectedDriveRows("E", "\\Backup"));
  for (const SourceElement& e : below.Elements()) EXPECT_EQ(e.m_PlacementFlag, 3);
}

// A drive's entries are what its root's full listing shows them: a link by what it leads to (a
// folder of the drive, a file, out of the drive, nowhere), a name its path cannot reach; in the
// listing's order, files among folders.
TEST(SourceContainerTest, DriveEntriesAreWhatTheRootsListingShowsThem) {
  MachineBuilder m;
  m.Drive(u'C').Drive(u'E');
  DriveTree(m, u'E');
  m.File(u"E:\\b.bin", "b").File(u"E:\\trailing.dot.", "t").Directory(u"E:\\Zeta");
  m.Symlink(u"E:\\linkToFolder", "Data").Symlink(u"E:\\linkToFile", "a.txt");
  m.Symlink(u"E:\\linkOut", "/").Symlink(u"E:\\dangling", "nothing");
  m.Build();
  std::vector<Row> listed;
  WIN32_FIND_DATAW d;
  HANDLE find = FindFirstFileW(u"E:\\*", &d);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  do {
    const std::u16string name = d.cFileName;
    if (name == u"System Volume Information" || name == u"$RECYCLE.BIN" || name == u"Recycler" || name == u"RECYCLED")
      continue;
    const bool folder = (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    listed.emplace_back("E:\\" + zvplatform::Utf16ToUtf8(name), folder ? "\\" + zvplatform::Utf16ToUtf8(name) : "\\",
                        folder);
  } while (FindNextFileW(find, &d));
  FindClose(find);
  ASSERT_EQ(listed.size(), 10u);
  EXPECT_EQ(std::count_if(listed.begin(), listed.end(), [](const Row& r) { return std::get<2>(r); }), 5);

  ZVFileContainer c;
  ASSERT_EQ(c.AddSource(u"E:\\", u"\\", 4, false), S_OK);
  EXPECT_EQ(Rows(c), listed);
}

// The entries of a list are what each one's own look-up makes of it, though most are read from
// their folder's listing: files, folders, links by what they lead to, a name in another letter case,
// one ending in a dot, one made after its folder was listed, one that is missing, and a drive root's.
TEST(SourceContainerTest, AListsEntriesAreWhatTheirOwnLookUpsMakeOfThem) {
  MachineBuilder m;
  m.Drive(u'C').Drive(u'E');
  m.File(u"E:\\d\\a.txt", "a").File(u"E:\\d\\b.txt", "b").Directory(u"E:\\d\\Sub").File(u"E:\\d\\dot.", "t");
  m.Symlink(u"E:\\d\\toSub", "Sub").Symlink(u"E:\\d\\toFile", "a.txt").Symlink(u"E:\\d\\out", "/");
  m.File(u"E:\\top.txt", "t").Directory(u"E:\\Top");
  m.Build();
  const std::vector<std::u16string> entries = {
      u"E:\\d\\a.txt", u"E:\\d\\b.txt", u"E:\\d\\Sub", u"E:\\d\\toSub", u"E:\\d\\toFile", u"E:\\d\\out",
      u"E:\\d\\A.TXT", u"E:\\d\\sub",   u"E:\\d\\dot.", u"E:\\d\\later.txt", u"E:\\d\\gone.txt",
      u"E:\\top.txt", u"E:\\Top"};
  ZVFileContainer list;
  std::vector<HRESULT> listed;
  list.BeginList();
  for (const std::u16string& e : entries) {
    if (e == u"E:\\d\\later.txt") {
      zvtesting::UniqueHandle made(CreateFileW(e.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
      ASSERT_TRUE(made.valid());
    }
    listed.push_back(list.AddSource(e, u"\\", 4, false));
  }
  list.EndList();
  std::vector<HRESULT> looked;
  std::vector<Row> alone;
  for (const std::u16string& e : entries) {
    ZVFileContainer one;
    looked.push_back(one.AddSource(e, u"\\", 4, false));
    if (!one.IsEmpty()) alone.push_back(Rows(one).at(0));
  }
  EXPECT_EQ(listed, looked);
  EXPECT_EQ(looked[10], ERROR_SOURCE_MISSING) << "gone.txt";
  EXPECT_EQ(Rows(list), alone);
  EXPECT_EQ(std::count_if(alone.begin(), alone.end(), [](const Row& r) { return std::get<2>(r); }), 5);
}

// An image-backed volume is listed raw: the same entries from its FAT, and a volume whose boot
// sector is no file system cannot be listed, whatever its files show.
TEST(SourceContainerTest, DriveOnAnImageIsListedRaw) {
  MachineBuilder m;
  const std::string image = zvtesting::AddDisk(m, 0, 64 * MiB);
  zvtesting::Sfdisk(image, "label: dos\nstart=2048, size=40M, type=c\nstart=86016, type=83\n");
  m.Drive(u'C').Drive(u'E', zvtesting::DriveKind::Fixed, u"FAT32").DiskRegion(u'E', 0, 1);
  m.Drive(u'G', zvtesting::DriveKind::Fixed, u"NTFS").DiskRegion(u'G', 0, 2);
  DriveTree(m, u'E');
  DriveTree(m, u'G');
  m.Build();
  zvtesting::FormatFat(image, MiB, 40 * MiB);
  zvtesting::MirrorFolderIntoFat(image, MiB, m.HostPath(u"E:\\"));

  ZVFileContainer c;
  ASSERT_EQ(c.AddSource(u"E:\\", u"\\", 4, false), S_OK);
  EXPECT_EQ(RowSet(c), ExpectedDriveRows("E", "\\"));
  ZVFileContainer unreadable;
  EXPECT_EQ(unreadable.AddSource(u"G:\\", u"\\", 4, false), E_FAIL);
  EXPECT_TRUE(unreadable.IsEmpty());
}

// The look-ups match whole path components in any letter case; the first holder in list order wins.
TEST(SourceContainerTest, FlagAndPutAtStartOfTheHoldingElement) {
  MachineBuilder m;
  m.Drive(u'E').File(u"E:\\A\\B\\x.txt", "x").File(u"E:\\AB\\x.txt", "y").Build();
  ZVFileContainer c;
  ASSERT_EQ(c.AddSource(u"E:\\A", u"\\", 1, true), S_OK);
  ASSERT_EQ(c.AddSource(u"E:\\A\\B", u"\\", 2, false), S_OK);
  struct Case {
    const char16_t* path;
    HRESULT hr;
    LONGLONG flag;
    bool putAtStart;
  } cases[] = {
      {u"E:\\A\\B\\x.txt", S_OK, 1, true},   // both hold it: the first added
      {u"e:\\a\\b\\x.txt", S_OK, 1, true},
      {u"E:\\A", S_OK, 1, true},
      {u"E:\\AB\\x.txt", E_FAIL, 77, false},  // E:\A is not a folder of E:\AB
      {u"D:\\E:\\A\\x", E_FAIL, 77, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(zvplatform::Utf16ToUtf8(k.path));
    LONGLONG flag = 77;
    bool put = false;
    EXPECT_EQ(c.GetFlagForPath(flag, k.path), k.hr);
    EXPECT_EQ(c.GetPutAtStartOfMedia(put, k.path), k.hr);
    EXPECT_EQ(flag, k.flag);
    EXPECT_EQ(put, k.putAtStart);
  }
  ZVFileContainer reversed;
  ASSERT_EQ(reversed.AddSource(u"E:\\A\\B", u"\\", 2, false), S_OK);
  ASSERT_EQ(reversed.AddSource(u"E:\\A", u"\\", 1, true), S_OK);
  LONGLONG flag = 0;
  ASSERT_EQ(reversed.GetFlagForPath(flag, u"E:\\A\\B\\x.txt"), S_OK);
  EXPECT_EQ(flag, 2);
  // The same source twice, in another case, and one written with its backslash: the first added
  // still wins, and the backslash ends a component.
  ZVFileContainer twice;
  ASSERT_EQ(twice.AddSource(u"E:\\A\\B", u"\\", 2, false), S_OK);
  ASSERT_EQ(twice.AddSource(u"e:\\a\\b", u"\\", 3, false), S_OK);
  ASSERT_EQ(twice.AddSource(u"E:\\A\\", u"\\", 5, false), S_OK);
  ASSERT_EQ(twice.GetFlagForPath(flag, u"E:\\A\\B\\x.txt"), S_OK);
  EXPECT_EQ(flag, 2);
  ASSERT_EQ(twice.GetFlagForPath(flag, u"E:\\A\\x.txt"), S_OK);
  EXPECT_EQ(flag, 5);
  ZVFileContainer empty;
  EXPECT_EQ(empty.GetFlagForPath(flag, u"E:\\A"), E_FAIL);
  EXPECT_EQ(c.Clear(), S_OK);
  EXPECT_TRUE(c.IsEmpty());
}

// Taking a file's place on the medium: a file element of that name (in any case) goes; a folder
// element that would put it there stands by its entries instead, the one on the way taken apart
// too; elements elsewhere and other names stay, in their order.
TEST(SourceContainerTest, RemoveTargetFileTakesOutWhatLandsThere) {
  MachineBuilder m;
  m.Drive(u'R').File(u"R:\\bootmgr", "m").File(u"R:\\boot\\boot.sdi", "s").File(u"R:\\boot\\Fonts\\a.ttf", "f");
  m.File(u"R:\\boot\\BCD", "b").File(u"R:\\Deep\\x\\BCD", "d").File(u"R:\\Deep\\y.txt", "y").File(u"R:\\other\\BCD", "o");
  m.Build();
  struct Case {
    const char16_t* target;
    std::vector<std::string> removed;
    std::vector<Row> after;  // empty: as before
  };
  // A boot file's element goes to the front of the list (R:\other\BCD).
  const Case cases[] = {
      {u"\\BOOTMGR", {"R:\\bootmgr"},
       {{"R:\\other\\BCD", "\\Boot", false}, {"R:\\boot", "\\boot", true}, {"R:\\Deep", "\\Media\\Deep", true}}},
      {u"\\BOOT\\boot.SDI", {"R:\\boot\\boot.sdi"},
       {{"R:\\other\\BCD", "\\Boot", false}, {"R:\\bootmgr", "\\", false}, {"R:\\boot\\BCD", "\\boot", false},
        {"R:\\boot\\Fonts", "\\boot\\Fonts", true}, {"R:\\Deep", "\\Media\\Deep", true}}},
      // Two sources at one name: both go.
      {u"\\Boot\\BCD", {"R:\\other\\BCD", "R:\\boot\\BCD"},
       {{"R:\\bootmgr", "\\", false}, {"R:\\boot\\boot.sdi", "\\boot", false}, {"R:\\boot\\Fonts", "\\boot\\Fonts", true},
        {"R:\\Deep", "\\Media\\Deep", true}}},
      {u"\\Media\\Deep\\x\\BCD", {"R:\\Deep\\x\\BCD"},
       {{"R:\\other\\BCD", "\\Boot", false}, {"R:\\bootmgr", "\\", false}, {"R:\\boot", "\\boot", true},
        {"R:\\Deep\\y.txt", "\\Media\\Deep", false}}},
      // A folder of that name, a name nothing holds, a folder's own path: nothing changes.
      {u"\\boot\\Fonts", {}, {}},
      {u"\\Boot\\none", {}, {}},
      {u"\\Media\\Deep", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(zvplatform::Utf16ToUtf8(c.target));
    ZVFileContainer container;
    ASSERT_EQ(container.AddSource(u"R:\\bootmgr", u"\\", 1, false), S_OK);
    ASSERT_EQ(container.AddSource(u"R:\\boot", u"\\boot", 1, false), S_OK);
    ASSERT_EQ(container.AddSource(u"R:\\Deep", u"\\Media\\Deep", 4, false), S_OK);
    ASSERT_EQ(container.AddSource(u"R:\\other\\BCD", u"\\Boot", 4, false), S_OK);
    const std::vector<Row> before = Rows(container);
    std::vector<std::string> removed;
    for (const std::u16string& r : container.RemoveTargetFile(c.target)) removed.push_back(zvplatform::Utf16ToUtf8(r));
    EXPECT_EQ(removed, c.removed);
    EXPECT_EQ(Rows(container), c.after.empty() ? before : c.after);
    for (const SourceElement& e : container.Elements())
      EXPECT_EQ(e.m_PlacementFlag, e.m_SourcePath.starts_with(u"R:\\Deep") || e.m_SourcePath == u"R:\\other\\BCD" ? 4 : 1)
          << "an entry keeps its folder's placement";
  }
}

// A folder on the way that cannot be listed whole stays as it was, never some of its entries: the
// plan then fails and names it, where its other files would have gone missing.
TEST(SourceContainerTest, RemoveTargetFileKeepsAFolderItCannotList) {
  MachineBuilder m;
  m.Drive(u'R').File(u"R:\\boot\\boot.sdi", "s").File(u"R:\\boot\\BCD", "b").File(u"R:\\boot\\memtest", "t").Build();
  for (const char* op : {"FindFirstFileW", "FindNextFileW"}) {
    SCOPED_TRACE(op);
    ZVFileContainer container;
    ASSERT_EQ(container.AddSource(u"R:\\boot", u"\\boot", 1, false), S_OK);
    const std::vector<Row> before = Rows(container);
    const zvtesting::ScopedFault fault(op, ERROR_READ_FAULT, std::string(op) == "FindNextFileW" ? u"" : u"R:\\boot\\*");
    EXPECT_TRUE(container.RemoveTargetFile(u"\\boot\\BCD").empty());
    EXPECT_EQ(Rows(container), before);
  }
}

}  // namespace
}  // namespace zvfilecopier
