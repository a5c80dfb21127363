// CZVFileArray on a simulated machine: folder walks through the file API, raw reads of FAT and NTFS
// partitions through \\.\X: (ReadFile, DeviceIoControl), and the FAT reader's switch to the mounted view.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "disks/filearray.h"
#include "machine/handles.h"
#include "platform/testing/disk_fixtures.h"
#include "platform/testing/machine_builder.h"
#include "tests/disks/support/fixtures.h"
#include "win/errors.h"
#include "platform/testing/win32_test.h"

using namespace zvlib;
using zvtesting::MachineBuilder;

namespace {

constexpr std::uint64_t kPartitionOffset = 1024 * 1024;
constexpr std::uint64_t kDiskBytes = 64 * 1024 * 1024;

// A disk 0 with one partition from 1 MiB, drive `letter` on it.
std::string PartitionedDisk(MachineBuilder& m, WCHAR letter, const char* fileSystem, const char* type) {
  const std::string image = zvtesting::AddDisk(m, 0, kDiskBytes);
  zvtesting::Sfdisk(image, std::string("label: dos\nstart=2048, type=") + type + "\n");
  m.Drive(letter, zvtesting::DriveKind::Fixed, zvplatform::Utf8ToUtf16(fileSystem)).DiskRegion(letter, 0, 1);
  return image;
}

std::string AtPartition(const std::string& image) { return image + "@@" + std::to_string(kPartitionOffset); }

}  // namespace

// The two views agree: the raw list is what mdir lists. Then a folder that only the raw view has sends the
// read to the mounted view, whose walk gives the final list.
TEST(VolumeListTest, FatPartitionReadRawAndMountedViewFallback) {
  MachineBuilder m;
  const std::string image = PartitionedDisk(m, u'E', "FAT32", "c");
  m.File(u"E:\\docs\\a.txt", "aaa").File(u"E:\\docs\\A long file name.text", "bb").Directory(u"E:\\empty");
  m.File(u"E:\\root.bin", "r").Build();
  zvtesting::ScratchFolder dir;
  std::ofstream(dir / "seed") << "x";
  zvtesting::Run({"mkfs.fat", "-F", "32", "--offset", "2048", image, std::to_string((kDiskBytes - kPartitionOffset) / 1024)});
  const std::string at = AtPartition(image);
  const std::string seed = dir / "seed";
  for (const zvtesting::MtoolsCommand& c :
       std::vector<zvtesting::MtoolsCommand>{{"mmd", "-i", at, "::docs", "::empty"}, {"mcopy", "-i", at, seed, "::docs/a.txt"},
                                             {"mcopy", "-i", at, seed, "::docs/A long file name.text"},
                                             {"mcopy", "-i", at, seed, "::root.bin"}})
    zvtesting::Run(c);
  ASSERT_FALSE(::testing::Test::HasFailure());

  CZVFileArray list;
  ASSERT_TRUE(list.ReadVolume(u"E:\\")) << GetLastError();
  EXPECT_EQ(list.GetVolumeKind(), ZVVOLUME_FAT32);
  EXPECT_EQ(zvtesting::ListedPaths(list), zvtesting::MdirPaths(AtPartition(image), u'E'));

  // A folder only the raw view has, and a file only the mounted view has.
  zvtesting::Run({"mmd", "-i", at, "::zz-raw-only"});
  m.File(u"E:\\host-only.txt", "h");
  CZVFileArray fallback;
  ASSERT_TRUE(fallback.ReadVolume(u"E:"));
  EXPECT_EQ(zvtesting::ListedPaths(fallback),
            (std::set<std::u16string>{u"E:\\docs", u"E:\\docs\\a.txt", u"E:\\docs\\A long file name.text", u"E:\\empty",
                                      u"E:\\root.bin", u"E:\\host-only.txt"}));
  // Entries of the mounted walk carry the file API's data.
  const DWORD hostOnly = fallback.AddPath(u"E:\\host-only.txt", nullptr, ZVFA_LOOKUP_ONLY, 0);
  ASSERT_NE(hostOnly, 0u);
  EXPECT_EQ(+fallback.GetEntry(hostOnly)->Size, 1u);
}

// Short names whose bytes are above 0x7F (mtools writes them in code page 850) are read in the machine's
// OEM code page, so the raw names match the mounted view and their subtrees are listed from the raw view.
// A host-only file shows whether the read fell back to the mounted view: read as code page 437, the
// folder ÀB is not found there and the whole listing comes from the mounted walk.
TEST(VolumeListTest, FatShortNamesAboveAsciiKeepTheRawListing) {
  for (const UINT codePage : {850u, 437u}) {
    SCOPED_TRACE(codePage);
    MachineBuilder m;
    const std::string image = PartitionedDisk(m, u'E', "FAT16", "6");
    m.OemCodePage(codePage).File(u"E:\\\u00C0B\\IN.TXT", "in").File(u"E:\\\u00C9T\u00C9\\DEEP\\F.TXT", "f");
    m.File(u"E:\\\u00C8.TXT", "e").File(u"E:\\host-only.txt", "h").Build();
    zvtesting::ScratchFolder dir;
    std::ofstream(dir / "seed") << "x";
    zvtesting::Run({"mkfs.fat", "-F", "16", "--offset", "2048", image, std::to_string((kDiskBytes - kPartitionOffset) / 1024)});
    const std::string at = AtPartition(image);
    const std::string seed = dir / "seed";
    // mtools takes UTF-8 names only in a UTF-8 locale.
    const zvtesting::ToolOptions utf8{{}, {"LC_ALL=C.UTF-8"}, false};
    for (const zvtesting::MtoolsCommand& c : std::vector<zvtesting::MtoolsCommand>{
             {"mmd", "-i", at, "::\xC3\x80" "B", "::\xC3\x89T\xC3\x89", "::\xC3\x89T\xC3\x89/DEEP"},
             {"mcopy", "-i", at, seed, "::\xC3\x80" "B/IN.TXT"},
             {"mcopy", "-i", at, seed, "::\xC3\x89T\xC3\x89/DEEP/F.TXT"},
             {"mcopy", "-i", at, seed, "::\xC3\x88.TXT"}})
      zvtesting::Run(c, utf8);
    ASSERT_FALSE(::testing::Test::HasFailure());

    CZVFileArray list;
    ASSERT_TRUE(list.ReadVolume(u"E:")) << GetLastError();
    const auto listed = zvtesting::ListedPaths(list);
    const std::set<std::u16string> raw{u"E:\\\u00C0B",       u"E:\\\u00C0B\\IN.TXT",
                                       u"E:\\\u00C9T\u00C9", u"E:\\\u00C9T\u00C9\\DEEP",
                                       u"E:\\\u00C9T\u00C9\\DEEP\\F.TXT", u"E:\\\u00C8.TXT"};
    if (codePage == 850) {
      EXPECT_EQ(zvtesting::MdirPaths(at, u'E'), raw) << "the fixture holds short names only";
      EXPECT_EQ(listed, raw) << zvtesting::Lines(listed);
    } else {
      std::set<std::u16string> mounted = raw;
      mounted.insert(u"E:\\host-only.txt");
      EXPECT_EQ(listed, mounted) << zvtesting::Lines(listed);
    }
  }
}

// Each raw item is checked in its own folder of the mounted view, names compared as Windows compares them
// (case ignored, also beyond ASCII): an item the mounted view lacks is left out, also where a sibling
// folder holds one of that name, and the read stays raw (no item of the mounted view only is listed).
TEST(VolumeListTest, FatItemsAreCheckedInTheirOwnMountedFolderIgnoringCase) {
  MachineBuilder m;
  const std::string image = PartitionedDisk(m, u'E', "FAT32", "c");
  m.File(u"E:\\DOCS\\README.TXT", "").File(u"E:\\DOCS\\sub\\INNER.BIN", "").File(u"E:\\DOCS\\ZZZ LAST.txt", "");
  m.File(u"E:\\A\\same.txt", "").Directory(u"E:\\B").File(u"E:\\\u00C9T\u00C9.TXT", "");
  m.File(u"E:\\mounted only.txt", "").Build();
  zvtesting::ScratchFolder dir;
  std::ofstream(dir / "seed") << "x";
  zvtesting::Run({"mkfs.fat", "-F", "32", "--offset", "2048", image, std::to_string((kDiskBytes - kPartitionOffset) / 1024)});
  const std::string at = AtPartition(image);
  const std::string seed = dir / "seed";
  const zvtesting::ToolOptions utf8{{}, {"LC_ALL=C.UTF-8"}, false};
  for (const zvtesting::MtoolsCommand& c : std::vector<zvtesting::MtoolsCommand>{
           {"mmd", "-i", at, "::Docs", "::Docs/Sub", "::a", "::b"},
           {"mcopy", "-i", at, seed, "::Docs/ReadMe.txt"},
           {"mcopy", "-i", at, seed, "::Docs/Sub/inner.bin"},
           {"mcopy", "-i", at, seed, "::Docs/zzz last.txt"},
           {"mcopy", "-i", at, seed, "::Docs/raw only.txt"},
           {"mcopy", "-i", at, seed, "::a/same.txt"},
           {"mcopy", "-i", at, seed, "::b/same.txt"},
           {"mcopy", "-i", at, seed, "::\xC3\xA9t\xC3\xA9.txt"}})
    zvtesting::Run(c, utf8);
  ASSERT_FALSE(::testing::Test::HasFailure());

  CZVFileArray list;
  ASSERT_TRUE(list.ReadVolume(u"E:")) << GetLastError();
  const auto listed = zvtesting::ListedPaths(list);
  EXPECT_EQ(listed, (std::set<std::u16string>{u"E:\\Docs", u"E:\\Docs\\ReadMe.txt", u"E:\\Docs\\Sub",
                                              u"E:\\Docs\\Sub\\inner.bin", u"E:\\Docs\\zzz last.txt", u"E:\\a",
                                              u"E:\\a\\same.txt", u"E:\\b", u"E:\\\u00E9t\u00E9.txt"}))
      << zvtesting::Lines(listed);
}

TEST(VolumeListTest, NtfsPartitionReadThroughTheFileSystemControls) {
  MachineBuilder m;
  const std::string image = PartitionedDisk(m, u'F', "NTFS", "7");
  m.Build();
  zvtesting::ScratchFolder dir;
  const std::string volume = zvtesting::MakeNtfsImage(
      dir, "ntfs.img", 32, "-p 2048",
      "mkdir\t/Users\nfile\t/Users/ntuser.dat\t4096\nlink\t/Users/ntuser.dat\t/second name.dat\n");
  zvtesting::Run({"dd", "if=" + volume, "of=" + image, "bs=1M", "seek=1", "conv=notrunc", "status=none"});
  ASSERT_FALSE(::testing::Test::HasFailure());
  const std::size_t handles = zvplatform::OpenHandleCount();
  CZVFileArray list;
  ASSERT_TRUE(list.ReadVolume(u"F:")) << GetLastError();
  EXPECT_EQ(list.GetVolumeKind(), ZVVOLUME_NTFS);
  EXPECT_EQ(zvtesting::ListedPaths(list), zvtesting::NtfslsPaths(volume, u'F'));
  EXPECT_EQ(zvplatform::OpenHandleCount(), handles) << "the volume is closed again";
}

TEST(VolumeListTest, VolumesThatCannotBeReadFailCleanly) {
  MachineBuilder m;
  PartitionedDisk(m, u'G', "RAW", "83");
  m.Build();
  const std::size_t handles = zvplatform::OpenHandleCount();
  CZVFileArray list;
  EXPECT_FALSE(list.ReadVolume(u"G:"));
  EXPECT_EQ(GetLastError(), ERROR_BAD_FORMAT) << "a zeroed boot sector is no known kind";
  EXPECT_EQ(zvplatform::OpenHandleCount(), handles);
  EXPECT_FALSE(list.ReadVolume(u"Q:"));
  EXPECT_NE(GetLastError(), 0u);
  EXPECT_FALSE(list.ReadVolume(nullptr));
  EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER);
}

struct Events {
  std::vector<std::pair<int, std::u16string>> seen;
  std::map<std::u16string, DWORD> added;
};

int Record(int event, void* context, LPCWSTR path, DWORD entry) {
  auto* e = static_cast<Events*>(context);
  e->seen.emplace_back(event, path);
  if (event == ZVFA_EVENT_ADDED) e->added[path] = entry;
  return std::u16string(path) == u"C:\\src\\skip" ? static_cast<int>(ERROR_CANCELLED) : 0;
}

// Empty folders and files are added with an event each; a cancelled folder is not walked; a reparse point
// is listed but never followed (this one loops back to its own parent).
TEST(FolderListTest, AddFolderEventsCancelAndReparsePoints) {
  MachineBuilder m;
  m.Drive(u'C').Directory(u"C:\\src\\empty").File(u"C:\\src\\file.txt", "12345").File(u"C:\\src\\skip\\inner.txt", "i");
  m.File(u"C:\\src\\sub\\deep.txt", "dd").Build();
  m.Symlink(u"C:\\src\\loop", m.HostPath(u"C:\\src"));
  CZVFileArray list;
  Events events;
  ASSERT_TRUE(list.AddFolder(u"C:\\src", 0, 0, &Record, &events));
  const auto listed = zvtesting::ListedPaths(list);
  EXPECT_EQ(listed, (std::set<std::u16string>{u"C:\\src", u"C:\\src\\empty", u"C:\\src\\file.txt", u"C:\\src\\sub",
                                              u"C:\\src\\sub\\deep.txt", u"C:\\src\\loop"}));
  for (const auto& [path, entry] : events.added) EXPECT_EQ(list.GetFullPath(entry), path);
  EXPECT_EQ(events.added.count(u"C:\\src\\sub"), 0u) << "a folder with contents gets no event of its own";
  EXPECT_EQ(events.added.count(u"C:\\src\\skip"), 0u);
  // Each added item: event 1 right before event 2.
  for (std::size_t i = 0; i < events.seen.size(); ++i)
    if (events.seen[i].first == ZVFA_EVENT_ADDED) {
      ASSERT_GT(i, 0u);
      EXPECT_EQ(events.seen[i - 1], std::make_pair(ZVFA_EVENT_CANDIDATE, events.seen[i].second));
    }
  // Entries added by name carry the file API's data.
  const DWORD file = list.AddPath(u"C:\\src\\file.txt", nullptr, ZVFA_LOOKUP_ONLY, 0);
  ASSERT_NE(file, 0u);
  EXPECT_EQ(+list.GetEntry(file)->Size, 5u);
  EXPECT_NE(+list.GetEntry(file)->VolumeSerial, 0xFFFFFFFFu);

  EXPECT_FALSE(list.AddFolder(u""));
  EXPECT_TRUE(list.AddFolder(u"C:\\no such folder")) << "a folder that cannot be searched adds nothing";
}

TEST(FolderListTest, SearchedFolderOnDiskIsAddedFirst) {
  MachineBuilder m;
  m.Drive(u'C').File(u"C:\\data\\one.txt", "1").Build();
  CZVFileArray list;
  ZVFileFilter filter{};
  filter.Folder = u"C:\\data";
  DWORD entry = 0;
  EXPECT_EQ(list.FindFirst(&filter, &entry), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES) << "listed now, but without children";
  const DWORD data = list.AddPath(u"C:\\data", nullptr, ZVFA_LOOKUP_ONLY, 0);
  ASSERT_NE(data, 0u);
  EXPECT_EQ(list.GetFullPath(data), u"C:\\data");
  EXPECT_EQ(list.GetFullPath(+list.GetEntry(data)->Parent), u"C:\\");
}
