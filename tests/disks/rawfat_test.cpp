// The raw FAT reader on FAT12, FAT16 and FAT32 images made by mkfs.fat and mtools, compared with what mdir
// lists of the same image, and on damaged copies of them (every damage must end in a bounded, clean read).
#include <gtest/gtest.h>

#include <cstring>

#include "disks/filearray.h"
#include "format/le.h"
#include "tests/disks/support/fixtures.h"
#include "tests/disks/support/raw_image.h"
#include "win/clock.h"
#include "win/errors.h"
#include "platform/testing/machine_builder.h"
#include "platform/testing/win32_test.h"

using namespace zvlib;
using zvtesting::MemoryVolume;

namespace {

WORD Le16(const std::vector<BYTE>& b, std::size_t at) { return zvformat::Le16(&b[at]); }
DWORD Le32(const std::vector<BYTE>& b, std::size_t at) { return zvformat::Le32(&b[at]); }
void Put32(std::vector<BYTE>& b, std::size_t at, DWORD v) { zvformat::PutLe32(&b[at], v); }

// Where things are in a FAT image, from its boot sector.
struct FatLayout {
  explicit FatLayout(const std::vector<BYTE>& b) {
    bytesPerSector = Le16(b, 0x0B);
    sectorsPerCluster = b[0x0D];
    const DWORD reserved = Le16(b, 0x0E);
    const DWORD fatSectors = Le16(b, 0x16) != 0 ? Le16(b, 0x16) : Le32(b, 0x24);
    fatOffset = static_cast<std::size_t>(reserved) * bytesPerSector;
    rootOffset = (reserved + b[0x10] * fatSectors) * static_cast<std::size_t>(bytesPerSector);
    const DWORD rootBytes = Le16(b, 0x11) * 32;
    dataOffset = rootOffset + (rootBytes + bytesPerSector - 1) / bytesPerSector * bytesPerSector;
    rootCluster = Le32(b, 0x2C);
  }
  std::size_t ClusterOffset(DWORD cluster) const {
    return dataOffset + static_cast<std::size_t>(cluster - 2) * sectorsPerCluster * bytesPerSector;
  }
  std::size_t ClusterBytes() const { return static_cast<std::size_t>(sectorsPerCluster) * bytesPerSector; }
  DWORD bytesPerSector, sectorsPerCluster, rootCluster;
  std::size_t fatOffset, rootOffset, dataOffset;
};

// Offset of the short entry named `name83` (11 bytes, blank-padded) in `bytes` of a directory at `at`.
std::size_t FindShortEntry(const std::vector<BYTE>& b, std::size_t at, std::size_t bytes, const char* name83) {
  for (std::size_t e = at; e + 32 <= at + bytes; e += 32)
    if (b[e + 11] != 0x0F && std::memcmp(&b[e], name83, 11) == 0) return e;
  ADD_FAILURE() << "no entry " << name83;
  return 0;
}

DWORD EntryCluster(const std::vector<BYTE>& b, std::size_t entry) { return Le16(b, entry + 0x1A) | (Le16(b, entry + 0x14) << 16); }

bool ReadImage(MemoryVolume& volume, CZVFileArray& list) { return list.ReadVolume(u"D:", volume); }

// The FAT32 image most damage tests start from: 512-byte clusters, so that BIG's 25 items (75 entries with
// "." and "..") span five clusters, with the long name of the fifth file across the first boundary.
std::string MakeBigDirImage(const zvtesting::ScratchFolder& dir) {
  std::vector<zvtesting::MtoolsCommand> mtools = {{"mmd", "IMG", "::big"}, {"mcopy", "IMG", dir / "seed", "::top.bin"}};
  for (int i = 1; i <= 24; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "Long name number %02d.txt", i);
    mtools.push_back({"mcopy", "IMG", dir / "seed", std::string("::big/") + name});
  }
  mtools.push_back({"mmd", "IMG", "::big/inner"});
  std::ofstream(dir / "seed") << "seed data";
  return zvtesting::MakeFatImage(dir, "big.img", "-F 32 -s 1", 40 * 1024, mtools);
}

}  // namespace

struct FatCase {
  const char* name;
  const char* mkfs;
  unsigned sizeKiB;
  DWORD kind;
};

class FatListingTest : public ::testing::TestWithParam<FatCase> {};

// The tree: folders three deep, long names, 8.3 names (README.TXT, NOEXT), lower-case 8.3 names, a name
// whose long-name entry has 0 as second byte, and a deleted file and folder with their long names.
TEST_P(FatListingTest, ListsWhatMdirLists) {
  const FatCase& c = GetParam();
  zvtesting::ScratchFolder dir;
  std::ofstream(dir / "seed") << "0123456789";
  const std::string seed = dir / "seed";
  const std::string image = zvtesting::MakeFatImage(
      dir, "fat.img", c.mkfs, c.sizeKiB,
      {{"mmd", "IMG", "::Program Files", "::Program Files/Vendor", "::Program Files/Vendor/Deep Folder", "::gone", "::EMPTY"},
       {"mcopy", "IMG", seed, "::README.TXT"}, {"mcopy", "IMG", seed, "::NOEXT"}, {"mcopy", "IMG", seed, "::lower.txt"},
       {"mcopy", "IMG", seed, "::\xC4\x80" "bc after a zero byte.txt"}, {"mcopy", "IMG", seed, "::Deleted long file.txt"},
       {"mcopy", "IMG", seed, "::Program Files/Vendor/Deep Folder/A rather long file name.document"},
       {"mcopy", "IMG", seed, "::Program Files/Vendor/setup.exe"}, {"mcopy", "IMG", seed, "::gone/x.txt"},
       {"mdel", "IMG", "::Deleted long file.txt"}, {"mdel", "IMG", "::gone/x.txt"}, {"mrd", "IMG", "::gone"},
       {"mcopy", "IMG", seed, "::last.txt"},
       // Names that begin with a dot are names like any other; only "." and ".." are skipped.
       {"mmd", "IMG", "::.config"}, {"mcopy", "IMG", seed, "::.profile"},
       {"mcopy", "IMG", seed, "::.config/.settings.ini"}, {"mcopy", "IMG", seed, "::..two dots.txt"}});
  MemoryVolume volume(MemoryVolume::LoadFile(image));
  // Deleted items must not even be looked up: were the reader to check the deleted folder, the mounted
  // view (which does not have it) would switch it to the mounted-volume search and lose the rest.
  volume.missing = {u"d:\\gone", u"d:\\deleted long file.txt"};
  CZVFileArray list;
  ASSERT_TRUE(ReadImage(volume, list)) << GetLastError();
  EXPECT_EQ(list.GetVolumeKind(), c.kind);
  const auto expected = zvtesting::MdirPaths(image);
  const auto listed = zvtesting::ListedPaths(list);
  EXPECT_EQ(listed, expected) << "listed:\n" << zvtesting::Lines(listed) << "mdir:\n" << zvtesting::Lines(expected);
  EXPECT_TRUE(listed.count(u"D:\\README.TXT") && listed.count(u"D:\\NOEXT") && listed.count(u"D:\\lower.txt"));
  EXPECT_TRUE(listed.count(u"D:\\last.txt")) << "entries after a long-name part with a 0 second byte are read";
  EXPECT_TRUE(listed.count(u"D:\\.profile") && listed.count(u"D:\\.config\\.settings.ini") &&
              listed.count(u"D:\\..two dots.txt"))
      << zvtesting::Lines(listed);

  DWORD entry = list.AddPath(u"D:\\Program Files\\Vendor\\setup.exe", nullptr, ZVFA_LOOKUP_ONLY, 0);
  ASSERT_NE(entry, 0u);
  EXPECT_EQ(+list.GetEntry(entry)->Size, 10u);
  EXPECT_EQ(+list.GetEntry(entry)->Attributes & 0x10, 0u);
  EXPECT_EQ(+list.GetEntry(entry)->VolumeSerial, 0xFFFFFFFFu);
  EXPECT_NE(+list.GetEntry(entry)->ModificationTime, 0u);
  entry = list.AddPath(u"D:\\EMPTY", nullptr, ZVFA_LOOKUP_ONLY, 0);
  ASSERT_NE(entry, 0u);
  EXPECT_EQ(+list.GetEntry(entry)->Attributes & 0x10, 0x10u);
  EXPECT_EQ(list.GetFullPath(+list.GetEntry(entry)->Parent), u"D:\\");
}

INSTANTIATE_TEST_SUITE_P(Kinds, FatListingTest,
                         ::testing::Values(FatCase{"Fat12", "-F 12", 4 * 1024, ZVVOLUME_FAT12},
                                           FatCase{"Fat16", "-F 16 -s 1", 32 * 1024, ZVVOLUME_FAT16},
                                           FatCase{"Fat32", "-F 32", 40 * 1024, ZVVOLUME_FAT32}),
                         [](const auto& info) { return std::string(info.param.name); });

// Short names are bytes of the machine's OEM code page (mtools writes 850): a lower-case 8.3 name
// whose first byte is 0xD4 reads as "è.txt" on an 850 machine, not as Latin-1 "Ô.txt"; a folder
// whose first byte 0x05 stands for 0xE5 reads with that byte in the same page.
TEST(RawFatTest, ShortNamesAreReadInTheMachinesOemCodePage) {
  zvtesting::ScratchFolder dir;
  std::ofstream(dir / "seed") << "seed";
  const std::string image = zvtesting::MakeFatImage(
      dir, "oem.img", "-F 16 -s 1", 16 * 1024,
      {{"mcopy", "IMG", dir / "seed", "::E.TXT"}, {"mmd", "IMG", "::DTD"}, {"mcopy", "IMG", dir / "seed", "::DTD/X.TXT"}});
  std::vector<BYTE> bytes = MemoryVolume::LoadFile(image);
  const FatLayout fat(bytes);
  const std::size_t rootBytes = fat.dataOffset - fat.rootOffset;
  const std::size_t file = FindShortEntry(bytes, fat.rootOffset, rootBytes, "E       TXT");
  bytes[file] = 0xD4;
  bytes[file + 12] = 0x18;  // base and extension in lower case
  const std::size_t folder = FindShortEntry(bytes, fat.rootOffset, rootBytes, "DTD        ");
  bytes[folder] = 0x05;
  bytes[folder + 2] = 0xE5;
  const struct {
    UINT codePage;
    const char16_t *file, *folder;
  } cases[] = {{850, u"D:\\\u00E8.txt", u"D:\\\u00D5T\u00D5"}, {437, u"D:\\\u2558.txt", u"D:\\\u03C3T\u03C3"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codePage);
    zvtesting::MachineBuilder m;
    m.OemCodePage(c.codePage).Build();
    MemoryVolume volume(bytes);
    CZVFileArray list;
    ASSERT_TRUE(ReadImage(volume, list));
    const auto listed = zvtesting::ListedPaths(list);
    EXPECT_TRUE(listed.count(c.file)) << zvtesting::Lines(listed);
    EXPECT_TRUE(listed.count(c.folder)) << zvtesting::Lines(listed);
    EXPECT_TRUE(listed.count(std::u16string(c.folder) + u"\\X.TXT")) << zvtesting::Lines(listed);
  }
}

TEST(RawFatTest, DirectoryAcrossClustersWithALongNameOnTheBoundary) {
  zvtesting::ScratchFolder dir;
  const std::string image = MakeBigDirImage(dir);
  MemoryVolume volume(MemoryVolume::LoadFile(image));
  // The fifth file's long-name part sits in the last slot of BIG's first cluster, its short entry in the
  // first slot of the next one.
  const FatLayout fat(volume.Bytes());
  const std::size_t bigEntry =
      FindShortEntry(volume.Bytes(), fat.ClusterOffset(fat.rootCluster), fat.ClusterBytes(), "BIG        ");
  const std::size_t first = fat.ClusterOffset(EntryCluster(volume.Bytes(), bigEntry));
  ASSERT_EQ(volume.Bytes()[first + 15 * 32 + 11], 0x0F) << "a long-name part ends the first cluster";
  CZVFileArray list;
  ASSERT_TRUE(ReadImage(volume, list));
  std::vector<std::u16string> order;
  const auto listed = zvtesting::ListedPaths(list, &order);
  EXPECT_EQ(listed, zvtesting::MdirPaths(image));
  EXPECT_TRUE(listed.count(u"D:\\big\\Long name number 05.txt"));
  // Directory order, each folder followed at once by its subtree.
  ASSERT_GE(order.size(), 27u);
  EXPECT_EQ(order[0], u"D:\\big");
  EXPECT_EQ(order[1], u"D:\\big\\Long name number 01.txt");
  EXPECT_EQ(order[25], u"D:\\big\\inner");
  EXPECT_EQ(order[26], u"D:\\top.bin");
}

TEST(RawFatTest, WholeFat16RootRegionIsRead) {
  // 512-byte clusters: the root region's 40 items take three clusters' worth of entries.
  zvtesting::ScratchFolder dir;
  std::ofstream(dir / "seed") << "x";
  std::vector<zvtesting::MtoolsCommand> mtools;
  for (int i = 0; i < 40; ++i) mtools.push_back({"mcopy", "IMG", dir / "seed", "::F" + std::to_string(i) + ".TXT"});
  const std::string image = zvtesting::MakeFatImage(dir, "root.img", "-F 16 -s 1", 32 * 1024, mtools);
  MemoryVolume volume(MemoryVolume::LoadFile(image));
  CZVFileArray list;
  ASSERT_TRUE(ReadImage(volume, list));
  EXPECT_EQ(zvtesting::ListedPaths(list).size(), 40u);
}

TEST(RawFatTest, ReadAddsToTheListAndFindsExistingEntries) {
  zvtesting::ScratchFolder dir;
  const std::string image = MakeBigDirImage(dir);
  MemoryVolume volume(MemoryVolume::LoadFile(image));
  CZVFileArray list;
  ZVFileInfo other{};
  std::memcpy(other.Path, u"E:\\kept", 8 * sizeof(WCHAR));
  ASSERT_NE(list.AddPath(nullptr, &other, 0, 0), 0u);
  ASSERT_TRUE(ReadImage(volume, list));
  const std::size_t once = zvtesting::ListedPaths(list).size();
  ASSERT_TRUE(ReadImage(volume, list));
  EXPECT_EQ(zvtesting::ListedPaths(list).size(), once) << "a second read finds every entry again";
  EXPECT_EQ(list.AddPath(u"E:\\kept", nullptr, ZVFA_LOOKUP_ONLY, 0) != 0, true);
}

// A damaged directory holding one name twice (TOP.BIN's entry copied to the next free slot, in another
// case): the name is one entry, as a path is one entry however often it is added.
TEST(RawFatTest, NameTwiceInADirectoryIsOneEntry) {
  zvtesting::ScratchFolder dir;
  const std::string image = MakeBigDirImage(dir);
  std::vector<BYTE> bytes = MemoryVolume::LoadFile(image);
  const FatLayout fat(bytes);
  const std::size_t root = fat.ClusterOffset(fat.rootCluster);
  const std::size_t top = FindShortEntry(bytes, root, fat.ClusterBytes(), "TOP     BIN");
  std::size_t free = top;
  while (bytes[free] != 0) free += 32;
  ASSERT_LT(free + 32, root + fat.ClusterBytes());
  std::memcpy(&bytes[free], &bytes[top], 32);
  bytes[free + 12] = 0;  // no lower-case flags: "TOP.BIN"
  MemoryVolume volume(bytes);
  CZVFileArray list;
  ASSERT_TRUE(ReadImage(volume, list));
  std::vector<std::u16string> order;
  const auto listed = zvtesting::ListedPaths(list, &order);
  EXPECT_EQ(order.size(), listed.size()) << zvtesting::Lines(listed);
  EXPECT_EQ(listed, zvtesting::MdirPaths(image));
}

// "uejgtcuo.txt" and "iiwucoup.txt" share their name hash (0x692A9983): each is an entry of its own, and a
// second read finds each of them again rather than adding it.
TEST(RawFatTest, NamesSharingAHashAreEntriesOfTheirOwn) {
  ASSERT_EQ(ZVNameHash(u"uejgtcuo.txt", 12), ZVNameHash(u"IIWUCOUP.TXT", 12));
  zvtesting::ScratchFolder dir;
  std::ofstream(dir / "seed") << "x";
  const std::string image = zvtesting::MakeFatImage(
      dir, "hash.img", "-F 16", 16 * 1024,
      {{"mcopy", "IMG", dir / "seed", "::uejgtcuo.txt"}, {"mcopy", "IMG", dir / "seed", "::iiwucoup.txt"}});
  MemoryVolume volume(MemoryVolume::LoadFile(image));
  CZVFileArray list;
  ASSERT_TRUE(ReadImage(volume, list));
  const auto listed = zvtesting::ListedPaths(list);
  EXPECT_EQ(listed, zvtesting::MdirPaths(image));
  EXPECT_EQ(listed.size(), 2u) << zvtesting::Lines(listed);
  const DWORD used = list.GetUsedSize();
  ASSERT_TRUE(ReadImage(volume, list));
  EXPECT_EQ(list.GetUsedSize(), used) << "no entry added by the second read";
}

// Each item carries its own times, also where items before it had others (the reader keeps the last
// conversion at hand): written and access dates set in the entries, read back on a UTC machine.
TEST(RawFatTest, ItemTimesAreEachItemsOwn) {
  zvtesting::MachineBuilder m;
  m.UtcOffset(0).Build();
  zvtesting::ScratchFolder dir;
  std::ofstream(dir / "seed") << "x";
  const std::string image = zvtesting::MakeFatImage(dir, "times.img", "-F 16", 16 * 1024,
                                                    {{"mcopy", "IMG", dir / "seed", "::A.TXT"},
                                                     {"mcopy", "IMG", dir / "seed", "::B.TXT"},
                                                     {"mcopy", "IMG", dir / "seed", "::C.TXT"},
                                                     {"mcopy", "IMG", dir / "seed", "::D.TXT"}});
  std::vector<BYTE> bytes = MemoryVolume::LoadFile(image);
  const FatLayout fat(bytes);
  const struct {
    const char* name83;
    const char16_t* path;
    WORD year, month, day, hour, minute, second;
    WORD accessYear, accessMonth, accessDay;
  } cases[] = {
      {"A       TXT", u"D:\\A.TXT", 2001, 2, 3, 4, 5, 6, 2001, 2, 3},
      {"B       TXT", u"D:\\B.TXT", 2001, 2, 3, 4, 5, 8, 2002, 2, 3},      // two seconds later
      {"C       TXT", u"D:\\C.TXT", 2019, 12, 31, 23, 59, 58, 2019, 12, 31},
      {"D       TXT", u"D:\\D.TXT", 2001, 2, 3, 4, 5, 6, 2001, 2, 3},      // A's again
  };
  for (const auto& c : cases) {
    const std::size_t e = FindShortEntry(bytes, fat.rootOffset, fat.dataOffset - fat.rootOffset, c.name83);
    zvformat::PutLe16(&bytes[e + 22], static_cast<WORD>(c.hour << 11 | c.minute << 5 | c.second / 2));
    zvformat::PutLe16(&bytes[e + 24], static_cast<WORD>((c.year - 1980) << 9 | c.month << 5 | c.day));
    zvformat::PutLe16(&bytes[e + 18], static_cast<WORD>((c.accessYear - 1980) << 9 | c.accessMonth << 5 | c.accessDay));
  }
  MemoryVolume volume(bytes);
  CZVFileArray list;
  ASSERT_TRUE(ReadImage(volume, list));
  for (const auto& c : cases) {
    SCOPED_TRACE(zvplatform::Utf16ToUtf8(c.path));
    const DWORD entry = list.AddPath(c.path, nullptr, ZVFA_LOOKUP_ONLY, 0);
    ASSERT_NE(entry, 0u);
    const auto asTime = [](ULONGLONG value) {
      const FILETIME ft{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
      SYSTEMTIME st{};
      EXPECT_TRUE(FileTimeToSystemTime(&ft, &st));
      return st;
    };
    const SYSTEMTIME written = asTime(list.GetEntry(entry)->ModificationTime);
    EXPECT_EQ(std::vector<WORD>({written.wYear, written.wMonth, written.wDay, written.wHour, written.wMinute,
                                 written.wSecond}),
              std::vector<WORD>({c.year, c.month, c.day, c.hour, c.minute, c.second}));
    EXPECT_EQ(+list.GetEntry(entry)->ChangeTime, +list.GetEntry(entry)->ModificationTime);
    const SYSTEMTIME accessed = asTime(list.GetEntry(entry)->LastAccessTime);
    EXPECT_EQ(std::vector<WORD>({accessed.wYear, accessed.wMonth, accessed.wDay, accessed.wHour}),
              std::vector<WORD>({c.accessYear, c.accessMonth, c.accessDay, 0}));
  }
}

// Damage to BIG's chain: each must end the directory cleanly where the chain becomes impossible.
TEST(RawFatTest, DamagedChainsEndCleanly) {
  zvtesting::ScratchFolder dir;
  const std::string image = MakeBigDirImage(dir);
  const std::vector<BYTE> pristine = MemoryVolume::LoadFile(image);
  const FatLayout fat(pristine);
  const std::size_t bigEntry = FindShortEntry(pristine, fat.ClusterOffset(fat.rootCluster), fat.ClusterBytes(), "BIG        ");
  const DWORD first = EntryCluster(pristine, bigEntry);
  const std::size_t link = fat.fatOffset + first * 4;
  const DWORD second = Le32(pristine, link);
  struct Case {
    const char* defect;
    DWORD value;  // BIG's first FAT entry
    bool secondClusterListed;
  } cases[] = {
      {"TopFourBitsOfFat32ValueAreMasked", 0xF0000000u | second, true},
      {"ChainLoopingOnItselfIsBounded", first, false},
      {"ChainToClusterBelowTwoEnds", 1, false},
      {"ChainPastTheLastClusterEnds", 0x0FFFFFF0u, false},
      {"BadClusterValueEndsChain", 0x0FFFFFF7u, false},
      {"FreeClusterValueEndsChain", 0, false},
  };
  for (const Case& c : cases) {
    std::vector<BYTE> bytes = pristine;
    Put32(bytes, link, c.value);
    MemoryVolume volume(bytes);
    CZVFileArray list;
    ASSERT_TRUE(ReadImage(volume, list)) << c.defect;
    const auto listed = zvtesting::ListedPaths(list);
    EXPECT_TRUE(listed.count(u"D:\\big\\Long name number 04.txt")) << c.defect;
    EXPECT_EQ(listed.count(u"D:\\big\\Long name number 05.txt") == 1, c.secondClusterListed) << c.defect;
    EXPECT_TRUE(listed.count(u"D:\\top.bin")) << c.defect << ": the walk goes on after the damaged folder";
    EXPECT_LT(volume.reads, 100000u) << c.defect;
  }
}

// A folder whose cluster is its own parent's: the tree it describes is infinitely deep (and with two such
// folders, infinitely wide). A folder's clusters are read once.
// A directory of empty files takes clusters that follow one another on the volume (no file data between
// them): they are read together. Moved apart (the third copied to a free cluster and the chain sent through
// it), the directory lists the same; with its third cluster unreadable, it ends there: the items of the
// first two clusters (1 to 10) are listed, the later ones not.
TEST(RawFatTest, DirectoryClustersReadTogetherWhereTheyFollowOneAnother) {
  zvtesting::ScratchFolder dir;
  std::ofstream(dir / "empty");
  std::vector<zvtesting::MtoolsCommand> mtools = {{"mmd", "IMG", "::big"}, {"mcopy", "IMG", dir / "empty", "::top.bin"}};
  for (int i = 1; i <= 24; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "Long name number %02d.txt", i);
    mtools.push_back({"mcopy", "IMG", dir / "empty", std::string("::big/") + name});
  }
  const std::string image = zvtesting::MakeFatImage(dir, "run.img", "-F 32 -s 1", 40 * 1024, mtools);
  const std::vector<BYTE> pristine = MemoryVolume::LoadFile(image);
  const FatLayout fat(pristine);
  const std::size_t bigEntry = FindShortEntry(pristine, fat.ClusterOffset(fat.rootCluster), fat.ClusterBytes(), "BIG        ");
  std::vector<DWORD> chain{EntryCluster(pristine, bigEntry)};
  while (Le32(pristine, fat.fatOffset + chain.back() * 4) < 0x0FFFFFF8u)
    chain.push_back(Le32(pristine, fat.fatOffset + chain.back() * 4));
  ASSERT_EQ(chain.size(), 5u);
  for (std::size_t i = 1; i < chain.size(); ++i) ASSERT_EQ(chain[i], chain[i - 1] + 1) << "one run";
  const auto listOf = [](std::vector<BYTE> bytes, ULONGLONG failAt) {
    MemoryVolume volume(std::move(bytes));
    volume.failReadAt = failAt;
    CZVFileArray list;
    EXPECT_TRUE(ReadImage(volume, list));
    return zvtesting::ListedPaths(list);
  };
  const auto whole = listOf(pristine, ~0ull);
  ASSERT_EQ(whole, zvtesting::MdirPaths(image));

  std::vector<BYTE> moved = pristine;
  DWORD spare = chain.back() + 100;
  while (Le32(moved, fat.fatOffset + spare * 4) != 0) ++spare;
  std::memcpy(&moved[fat.ClusterOffset(spare)], &moved[fat.ClusterOffset(chain[2])], fat.ClusterBytes());
  std::memset(&moved[fat.ClusterOffset(chain[2])], 0, fat.ClusterBytes());  // read there, it would end BIG
  Put32(moved, fat.fatOffset + chain[1] * 4, spare);
  Put32(moved, fat.fatOffset + spare * 4, chain[3]);
  Put32(moved, fat.fatOffset + chain[2] * 4, 0);
  EXPECT_EQ(listOf(moved, ~0ull), whole);

  const auto cut = listOf(pristine, fat.ClusterOffset(chain[2]) + 7);
  for (int i = 1; i <= 24; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "D:\\big\\Long name number %02d.txt", i);
    EXPECT_EQ(cut.count(zvplatform::Utf8ToUtf16(name)) == 1, i <= 10) << name;
  }
  EXPECT_TRUE(cut.count(u"D:\\top.bin"));
}

TEST(RawFatTest, DirectoryLoopIsCutAtTheRepeatedCluster) {
  zvtesting::ScratchFolder dir;
  const std::string image = MakeBigDirImage(dir);
  std::vector<BYTE> bytes = MemoryVolume::LoadFile(image);
  const FatLayout fat(bytes);
  const std::size_t bigEntry = FindShortEntry(bytes, fat.ClusterOffset(fat.rootCluster), fat.ClusterBytes(), "BIG        ");
  const DWORD big = EntryCluster(bytes, bigEntry);
  // INNER is the last item of BIG: its entry lies in BIG's last cluster.
  DWORD cluster = big;
  for (DWORD next; (next = Le32(bytes, fat.fatOffset + cluster * 4) & 0x0FFFFFFF) < 0x0FFFFFF8;) cluster = next;
  const std::size_t inner = FindShortEntry(bytes, fat.ClusterOffset(cluster), fat.ClusterBytes(), "INNER      ");
  bytes[inner + 0x1A] = static_cast<BYTE>(big);
  bytes[inner + 0x1B] = static_cast<BYTE>(big >> 8);
  bytes[inner + 0x14] = static_cast<BYTE>(big >> 16);
  bytes[inner + 0x15] = static_cast<BYTE>(big >> 24);
  MemoryVolume volume(bytes);
  CZVFileArray list;
  ASSERT_TRUE(ReadImage(volume, list));
  const auto listed = zvtesting::ListedPaths(list);
  EXPECT_TRUE(listed.count(u"D:\\big\\inner")) << "listed, not walked";
  EXPECT_EQ(listed.size(), zvtesting::MdirPaths(image).size());
  EXPECT_TRUE(listed.count(u"D:\\top.bin"));
}

TEST(RawFatTest, LongNameIsBoundedTo255Units) {
  zvtesting::ScratchFolder dir;
  const std::string image = zvtesting::MakeFatImage(dir, "long.img", "-F 16", 32 * 1024, {});
  std::vector<BYTE> bytes = MemoryVolume::LoadFile(image);
  const FatLayout fat(bytes);
  // 21 long-name parts of 13 'a' each (273 units, no terminator) before one short entry.
  std::size_t at = fat.rootOffset;
  for (int part = 21; part >= 1; --part, at += 32) {
    bytes[at] = static_cast<BYTE>(part | (part == 21 ? 0x40 : 0));
    bytes[at + 11] = 0x0F;
    for (int offset : {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30}) bytes[at + offset] = 'a';
  }
  std::memcpy(&bytes[at], "AAAAAA~1TXT", 11);
  bytes[at + 11] = 0x20;
  MemoryVolume volume(bytes);
  CZVFileArray list;
  ASSERT_TRUE(ReadImage(volume, list));
  const auto listed = zvtesting::ListedPaths(list);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(*listed.begin(), u"D:\\" + std::u16string(255, u'a'));
}

TEST(RawFatTest, ImpossibleBootSectorsAreRefused) {
  zvtesting::ScratchFolder dir;
  const std::string image = zvtesting::MakeFatImage(dir, "boot.img", "-F 32", 40 * 1024, {{"mmd", "IMG", "::x"}});
  const std::vector<BYTE> pristine = MemoryVolume::LoadFile(image);
  struct Case {
    const char* defect;
    std::size_t offset;
    BYTE value;
  } cases[] = {
      {"ZeroSectorsPerCluster", 0x0D, 0},        {"SectorsPerClusterNotAPowerOfTwo", 0x0D, 3},
      {"ZeroBytesPerSector", 0x0C, 0},           {"ZeroReservedSectors", 0x0E, 0},
      {"NoFats", 0x10, 0},                       {"RootClusterOutsideTheVolume", 0x2F, 0x7F},
  };
  for (const Case& c : cases) {
    std::vector<BYTE> bytes = pristine;
    bytes[c.offset] = c.value;
    if (c.offset == 0x0C) bytes[0x0B] = 0;
    if (c.offset == 0x0E) bytes[0x0F] = 0;
    MemoryVolume volume(bytes);
    CZVFileArray list;
    EXPECT_FALSE(ReadImage(volume, list)) << c.defect;
    EXPECT_EQ(GetLastError(), ERROR_BAD_FORMAT) << c.defect;
  }
}

TEST(RawFatTest, UnrecognisedBootSectorFailsWithBadFormat) {
  MemoryVolume volume(std::vector<BYTE>(64 * 1024, 0));
  CZVFileArray list;
  EXPECT_FALSE(ReadImage(volume, list));
  EXPECT_LAST_ERROR(ERROR_BAD_FORMAT);
  EXPECT_FALSE(list.ReadVolume(nullptr, volume));
  EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER);
}
