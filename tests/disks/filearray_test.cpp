// CZVFileArray's entry block, path look-ups, full paths and filtered searches, on lists built from
// ZVFileInfo records (no file system involved).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "disks/filearray.h"
#include "win/errors.h"
#include "win/text.h"
#include "platform/testing/win32_test.h"

using namespace zvlib;

namespace {

// Builds a record for AddPath: the creation, access and change times all take `time`, split into
// the low and high halves of a FILETIME, and the modification time takes it whole, so one number
// drives every time filter. The path units are copied without a terminator; the zero-initialised
// record supplies the zero after them.
ZVFileInfo Info(const std::u16string& path, DWORD attributes = 0x20, ULONGLONG size = 0, ULONGLONG time = 0) {
  ZVFileInfo info{};
  info.Attributes = attributes;
  info.CreationTime = FILETIME{static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
  info.LastAccessTime = info.CreationTime;
  info.ChangeTime = info.CreationTime;
  info.ModificationTime = time;
  info.Size = size;
  std::memcpy(info.Path, path.data(), path.size() * sizeof(WCHAR));
  return info;
}

// Adds by record alone, with no text path and flags 0. It returns the entry's offset in the list,
// or 0 when the add fails.
DWORD Add(CZVFileArray& list, const std::u16string& path, DWORD attributes = 0x20, ULONGLONG size = 0,
          ULONGLONG time = 0) {
  const ZVFileInfo info = Info(path, attributes, size, time);
  return list.AddPath(nullptr, &info, 0, 0);
}

// Collects the full path of every hit in the order the search yields them. The last error is read
// right after the loop, while it still holds the error of the FindFirst or FindNext call that
// ended it.
std::vector<std::u16string> Search(CZVFileArray& list, const ZVFileFilter* filter, DWORD* lastError = nullptr) {
  std::vector<std::u16string> hits;
  DWORD entry = 0;
  ZVFileFind* find = list.FindFirst(filter, &entry);
  // A null find gives no hits. Otherwise the current entry is recorded before FindNext moves on,
  // so the first hit is not lost.
  for (bool more = find != nullptr; more; more = list.FindNext(find, &entry) != FALSE)
    hits.push_back(list.GetFullPath(entry));
  if (lastError != nullptr) *lastError = GetLastError();
  CZVFileArray::FindClose(find);
  return hits;
}

}  // namespace

// The sizes and offsets below are the packed record layout: 86 bytes per entry, with no padding
// between fields.
TEST(FileEntryTest, PackedLayoutAndNameHash) {
  EXPECT_EQ(sizeof(ZVFileEntry), 86u);
  EXPECT_EQ(offsetof(ZVFileEntry, ExtraOffset), 26u);
  EXPECT_EQ(offsetof(ZVFileEntry, VolumeSerial), 80u);
  EXPECT_EQ(ZVNameHash(u"abc", 3), 0x352441C2u);
  EXPECT_EQ(ZVNameHash(u"ABC", 3), 0x352441C2u) << "the hash is over the lower-cased name";
  // An empty name hashes to 0.
  EXPECT_EQ(ZVNameHash(u"", 0), 0u);
  // CRC-32 of the low bytes of the lower-cased units (zlib's crc32 of those bytes), at every length modulo 4.
  const struct {
    const char16_t* name;
    DWORD hash;
  } cases[] = {
      {u"a", 0xE8B7BE43u},
      {u"ab", 0x9E83486Du},
      {u"abcd", 0xED82CD11u},
      {u"abcde", 0x8587D865u},
      {u"File Number 00001.TXT", 0xBD322631u},
      {u"Long name number 05.txt", 0xCAC21E07u},
      {u"\u00C9t\u00E9.TXT", 0x1DB88899u},                                 // é: 0xE9
      {u"\u03A3\u03AF\u03C3\u03C5\u03C6\u03BF\u03C2 1.doc", 0x3E6F621Du},  // Σ lowers to σ: 0xC3
  };
  for (const auto& c : cases) {
    const std::u16string name(c.name);
    EXPECT_EQ(ZVNameHash(name.data(), name.size()), c.hash) << zvplatform::Utf16ToUtf8(name);
  }
  // 1030 units of 'A' hash like the first 1023 of them, so names longer than that share a hash.
  const std::u16string longName(1030, u'A');
  EXPECT_EQ(ZVNameHash(longName.data(), longName.size()), 0x86127E89u) << "the first 1023 units";
}

// A new list holds only the root pseudo-entry, so its used size is one entry. The root's Signature
// field carries that same size, 86.
TEST(FileArrayTest, FreshListHasOnlyTheRootPseudoEntry) {
  CZVFileArray list;
  EXPECT_EQ(list.GetUsedSize(), 86u);
  const ZVFileEntry* root = list.GetEntry(0);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(+root->Signature, 86);
  DWORD entry = 7;
  // The root itself is never a search hit, whether the filter is null or an empty folder text.
  EXPECT_EQ(list.FindFirst(nullptr, &entry), nullptr);
  EXPECT_LAST_ERROR(ERROR_NO_MORE_FILES);
  ZVFileFilter filter{};
  filter.Folder = u"";
  EXPECT_EQ(list.FindFirst(&filter, &entry), nullptr);
  EXPECT_LAST_ERROR(ERROR_NO_MORE_FILES);
  // Offset 0 has no full path; asking for it fails with ERROR_INVALID_PARAMETER.
  EXPECT_EQ(list.GetFullPath(0), u"");
  EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER);
}

TEST(FileArrayTest, AddPathCreatesEachComponentOnceAndNamesFullPaths) {
  CZVFileArray list;
  const DWORD file = Add(list, u"D:\\a\\b.txt", 0x20, 12);
  ASSERT_NE(file, 0u);
  EXPECT_EQ(list.GetFullPath(file), u"D:\\a\\b.txt");
  // The info's data went to the created folders too: their names come from the components.
  EXPECT_EQ(list.GetName(+list.GetEntry(file)->Parent), u"a");
  // Adding the same path again, in any case, returns the existing entry instead of creating a new
  // one.
  EXPECT_EQ(Add(list, u"D:\\a\\b.txt"), file);
  EXPECT_EQ(Add(list, u"d:\\A\\B.TXT"), file) << "components compare case-insensitively";
  // A trailing backslash still names the folder "dir", and its full path comes back without that
  // backslash.
  const DWORD folder = Add(list, u"D:\\dir\\", 0x10);
  const DWORD drive = list.GetEntry(folder)->Parent;
  EXPECT_EQ(list.GetFullPath(folder), u"D:\\dir");
  // A drive entry alone keeps its backslash.
  const ZVFileInfo d = Info(u"E:", 0x10);
  EXPECT_EQ(list.GetFullPath(list.AddPath(nullptr, &d, 0, 0)), u"E:\\");
  // Drive entries hang directly below the root, at offset 0.
  EXPECT_EQ(+list.GetEntry(drive)->Parent, 0u);
  EXPECT_EQ(list.FindChild(u"DIR", drive), folder);
  // With ZVFA_LOOKUP_ONLY a path that is not listed creates nothing: the call returns 0 and sets
  // ERROR_NOT_FOUND.
  EXPECT_EQ(list.AddPath(u"D:\\missing", nullptr, ZVFA_LOOKUP_ONLY, 0), 0u);
  EXPECT_LAST_ERROR(ERROR_NOT_FOUND);
}

// A folder of many entries is looked up through an index of its names once a walk of it was long:
// every name is still found in any case, a name added later too, the first of two names sharing a
// hash does not hide the second, and a superseded entry is still the one found first.
TEST(FileArrayTest, NamesOfALargeFolderAreFoundAsByAWalk) {
  CZVFileArray list;
  const DWORD folder = Add(list, u"D:\\big\\", 0x10);
  ASSERT_NE(folder, 0u);
  // "x" stored under the hash of "y", ahead of "y": the index's first of that hash is not "y".
  const DWORD x = list.AppendEntry(u"x", 1, ZVNameHash(u"y", 1), folder, 0, nullptr);
  const DWORD y = Add(list, u"D:\\big\\y");
  std::vector<DWORD> files;
  // A hundred more children make a walk of this folder long enough for the index to be built.
  for (int i = 0; i < 100; ++i) files.push_back(Add(list, u"D:\\big\\f" + zvplatform::Utf8ToUtf16(std::to_string(i))));
  EXPECT_EQ(list.FindChild(u"missing", folder), 0u);  // a long walk: the folder is indexed from here
  EXPECT_EQ(list.FindChild(u"Y", folder), y);
  EXPECT_EQ(list.FindChild(u"x", folder), 0u) << "as the walk, which compares hashes first";
  EXPECT_NE(x, 0u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(list.FindChild((u"F" + zvplatform::Utf8ToUtf16(std::to_string(i))).c_str(), folder), files[i]);
  const DWORD late = Add(list, u"D:\\big\\late.txt");
  EXPECT_EQ(list.FindChild(u"LATE.TXT", folder), late);
  // After indexing, re-adding f7 in another case still finds the existing entry rather than adding
  // one.
  EXPECT_EQ(Add(list, u"d:\\BIG\\f7"), files[7]);
  const ZVFileInfo again = Info(u"D:\\big\\f7", 0x20, 5);
  // ZVFA_ADD_DUPLICATE adds a second f7 even though one is already listed.
  const DWORD dup = list.AddPath(nullptr, &again, ZVFA_ADD_DUPLICATE, 0);
  ASSERT_NE(dup, 0u);
  EXPECT_EQ(list.FindChild(u"f7", folder), files[7]) << "the superseded entry comes first in the folder";
}

// The duplicate gets a higher offset than the old entry. The old entry is marked superseded, the
// new one duplicate, and the old entry's NextSibling points to the new one.
TEST(FileArrayTest, DuplicateFlagSupersedesTheOldEntry) {
  CZVFileArray list;
  const DWORD old = Add(list, u"D:\\a.txt");
  const ZVFileInfo info = Info(u"D:\\a.txt", 0x20, 99);
  const DWORD dup = list.AddPath(nullptr, &info, ZVFA_ADD_DUPLICATE, 0);
  ASSERT_NE(dup, 0u);
  EXPECT_GT(dup, old);
  EXPECT_EQ(+list.GetEntry(old)->Flags, ZVFE_SUPERSEDED);
  EXPECT_EQ(+list.GetEntry(dup)->Flags, ZVFE_DUPLICATE);
  EXPECT_EQ(+list.GetEntry(old)->NextSibling, dup);
  EXPECT_EQ(+list.GetEntry(old)->Length, dup - old) << "storage order: the duplicate follows";
}

// Growth past the first 2048 bytes moves the block; offsets stay the identity of entries and the
// length and back-length fields chain every entry.
TEST(FileArrayTest, GrowthKeepsOffsetsAndTheLengthChain) {
  CZVFileArray list;
  std::vector<DWORD> offsets;
  // 500 entries push the block well past its first 2048 bytes, yet every offset returned earlier
  // still resolves to its own path.
  for (int i = 0; i < 500; ++i) offsets.push_back(Add(list, u"D:\\dir\\file" + zvplatform::Utf8ToUtf16(std::to_string(i))));
  for (int i = 0; i < 500; ++i)
    ASSERT_EQ(list.GetFullPath(offsets[i]), u"D:\\dir\\file" + zvplatform::Utf8ToUtf16(std::to_string(i)));
  DWORD at = 0, count = 0, last = 0;
  // Walks the block by each entry's Length field and stops at the entry whose Length is 0, the
  // last one. For example, root, D:, dir and 499 files give 502 steps, and `at` ends on the offset
  // of the 500th file.
  for (const ZVFileEntry* e = list.GetEntry(0); e != nullptr && e->Length != 0; e = list.GetEntry(at)) {
    last = at;
    at += e->Length;
    ++count;
  }
  EXPECT_EQ(count, 502u) << "root, D:, dir and the files but the last";
  EXPECT_EQ(at, offsets.back());
  EXPECT_GT(at, last);
}

// 255 units is the longest name accepted. A 256-unit name makes AppendEntry return 0 and set
// ERROR_FILENAME_EXCED_RANGE.
TEST(FileArrayTest, NamesLongerThan255UnitsAreRefused) {
  CZVFileArray list;
  const std::u16string longest(255, u'n');
  EXPECT_NE(Add(list, u"D:\\" + longest), 0u);
  const std::u16string tooLong(256, u'n');
  EXPECT_EQ(list.AppendEntry(tooLong.data(), tooLong.size(), 0, 0, nullptr), 0u);
  EXPECT_LAST_ERROR(ERROR_FILENAME_EXCED_RANGE);
}

// One tree, searched with the filters the callers build.
class FileSearchTest : public ::testing::Test {
 protected:
  // The attribute values are Windows bits, where 0x01 is read-only, 0x02 hidden, 0x04 system, 0x10
  // directory and 0x20 archive. Adding "D:" first creates the drive entry that every later path
  // reuses, which makes 13 entries in all. Under preload, the time of each entry equals its size
  // except for sub, whose size is 0, so the filter cases below can be traced by number.
  void SetUp() override {
    Add(list, u"D:", 0x10);
    Add(list, u"D:\\$MFT", 0x06, 4096, 10);
    Add(list, u"D:\\$Extend", 0x16);
    Add(list, u"D:\\$Extend\\$Quota", 0x26, 0, 10);
    Add(list, u"D:\\$Recycle.Bin", 0x16);
    Add(list, u"D:\\System Volume Information", 0x16);
    Add(list, u"D:\\System Volume Information\\tracking.log", 0x20, 20, 10);
    Add(list, u"D:\\preload", 0x10);
    Add(list, u"D:\\preload\\a.TXT", 0x21, 100, 100);
    Add(list, u"D:\\preload\\a", 0x20, 200, 200);
    Add(list, u"D:\\preload\\sub", 0x10, 0, 300);
    Add(list, u"D:\\preload\\sub\\notes.txt", 0x20, 300, 300);
    Add(list, u"D:\\preload\\sub\\tool.exe", 0x20, 400, 400);
  }
  CZVFileArray list;
};

// A search without recursion yields only the direct children, in storage order. Recursion adds the
// contents of sub after them, still in the order the entries were stored.
TEST_F(FileSearchTest, FolderSearchesAndRecursion) {
  ZVFileFilter f{};
  f.Folder = u"D:\\preload";
  f.Flags = ZVFF_HIDE_NTFS_SYSTEM;
  EXPECT_EQ(Search(list, &f), (std::vector<std::u16string>{u"D:\\preload\\a.TXT", u"D:\\preload\\a", u"D:\\preload\\sub"}));
  f.Flags = ZVFF_HIDE_NTFS_SYSTEM | ZVFF_RECURSE;
  EXPECT_EQ(Search(list, &f), (std::vector<std::u16string>{u"D:\\preload\\a.TXT", u"D:\\preload\\a", u"D:\\preload\\sub",
                                                           u"D:\\preload\\sub\\notes.txt", u"D:\\preload\\sub\\tool.exe"}));
  // Storage order over the whole list; the drive entry is an entry like any other.
  EXPECT_EQ(Search(list, nullptr).size(), 13u);
  // An empty folder text searches below the root pseudo-entry.
  f.Folder = u"";
  f.Flags = 0;
  EXPECT_EQ(Search(list, &f), (std::vector<std::u16string>{u"D:\\"}));
}

TEST_F(FileSearchTest, SystemFilesAndSystemVolumeInformationAreHidden) {
  ZVFileFilter f{};
  f.Folder = u"D:\\";
  f.Flags = ZVFF_RECURSE;
  EXPECT_EQ(Search(list, &f).size(), 12u) << "without hiding flags everything is visible";
  f.Flags = ZVFF_RECURSE | ZVFF_HIDE_NTFS_SYSTEM;
  auto hits = Search(list, &f);
  EXPECT_EQ(std::count(hits.begin(), hits.end(), u"D:\\$MFT"), 0);
  EXPECT_EQ(std::count(hits.begin(), hits.end(), u"D:\\$Extend\\$Quota"), 0);
  // $Recycle.Bin has the hidden and system bits too, yet it stays visible, so
  // ZVFF_HIDE_NTFS_SYSTEM does not hide by those bits alone.
  EXPECT_EQ(std::count(hits.begin(), hits.end(), u"D:\\$Recycle.Bin"), 1);
  f.Flags = ZVFF_RECURSE | ZVFF_HIDE_SYSTEM_VOLUME_INFORMATION;
  hits = Search(list, &f);
  EXPECT_EQ(std::count(hits.begin(), hits.end(), u"D:\\System Volume Information"), 0);
  EXPECT_EQ(std::count(hits.begin(), hits.end(), u"D:\\System Volume Information\\tracking.log"), 0);
  EXPECT_EQ(std::count(hits.begin(), hits.end(), u"D:\\$MFT"), 1);
}

TEST_F(FileSearchTest, FilterTable) {
  const DWORD readOnly = 0x01, directory = 0x10;
  const DWORD duplicate = ZVFE_DUPLICATE;
  const ULONGLONG t200 = 200, t300 = 300, s150 = 150, s300 = 300;
  struct Case {
    const char* why;
    ZVFileFilter filter;
    std::vector<std::u16string> names;
  };
  // Each case starts from a recursive search of D:\preload and changes one thing, so the expected
  // names come in storage order: a.TXT, a, sub, notes.txt, tool.exe.
  auto base = []() {
    ZVFileFilter f{};
    f.Folder = u"D:\\preload";
    f.Flags = ZVFF_RECURSE;
    return f;
  };
  std::vector<Case> cases;
  auto add = [&](const char* why, auto&& edit, std::vector<std::u16string> names) {
    ZVFileFilter f = base();
    edit(f);
    cases.push_back({why, f, std::move(names)});
  };
  add("exact name, any case", [](ZVFileFilter& f) { f.NamePattern = u"NOTES.TXT"; }, {u"notes.txt"});
  // The match ignores case: "*.t?t" takes a.TXT.
  add("name wildcard", [](ZVFileFilter& f) { f.NamePattern = u"*.t?t"; }, {u"a.TXT", u"notes.txt"});
  add("star-dot-star matches names without a dot", [](ZVFileFilter& f) { f.NamePattern = u"*.*"; },
      {u"a.TXT", u"a", u"sub", u"notes.txt", u"tool.exe"});
  add("extension by hash", [](ZVFileFilter& f) { f.ExtPattern = u"txt"; }, {u"a.TXT", u"notes.txt"});
  add("extension wildcard", [](ZVFileFilter& f) { f.ExtPattern = u"t*"; }, {u"a.TXT", u"notes.txt"});
  add("extension star matches every name, with or without extension", [](ZVFileFilter& f) { f.ExtPattern = u"*"; },
      {u"a.TXT", u"a", u"sub", u"notes.txt", u"tool.exe"});
  // Filter bounds are pointers to the locals above, and a null pointer means no bound. The locals
  // outlive every search in this test.
  add("required attributes", [&](ZVFileFilter& f) { f.RequiredAttributes = &readOnly; }, {u"a.TXT"});
  add("excluded attributes", [&](ZVFileFilter& f) { f.ExcludedAttributes = &directory; },
      {u"a.TXT", u"a", u"notes.txt", u"tool.exe"});
  // No duplicate was ever added here, so requiring the duplicate flag matches nothing and still
  // ends with ERROR_NO_MORE_FILES.
  add("required entry flags", [&](ZVFileFilter& f) { f.RequiredFlags = &duplicate; }, {});
  // Both ends are inclusive. With bounds 200 and 300, a (200), sub (300) and notes.txt (300) pass,
  // while a.TXT (100) and tool.exe (400) fall outside.
  add("modification bounds inclusive", [&](ZVFileFilter& f) {
        f.MinModificationTime = &t200;
        f.MaxModificationTime = &t300;
      },
      {u"a", u"sub", u"notes.txt"});
  add("creation lower bound", [&](ZVFileFilter& f) { f.MinCreationTime = &t300; }, {u"sub", u"notes.txt", u"tool.exe"});
  add("access upper bound", [&](ZVFileFilter& f) { f.MaxLastAccessTime = &t200; }, {u"a.TXT", u"a"});
  // With sizes from 150 to 300, a (200) and notes.txt (300) pass. sub, of size 0, does not.
  add("size bounds", [&](ZVFileFilter& f) {
        f.MinSize = &s150;
        f.MaxSize = &s300;
      },
      {u"a", u"notes.txt"});
  for (const Case& c : cases) {
    std::vector<std::u16string> names;
    DWORD error = 0;
    for (const auto& path : Search(list, &c.filter, &error)) names.push_back(path.substr(path.rfind(u'\\') + 1));
    EXPECT_EQ(names, c.names) << c.why;
    EXPECT_EQ(error, ERROR_NO_MORE_FILES) << c.why;
  }
}

TEST_F(FileSearchTest, ExhaustedSearchKeepsFailingAndMissingFolderFails) {
  ZVFileFilter f{};
  f.Folder = u"D:\\preload\\sub";
  DWORD entry = 0;
  // sub holds notes.txt and tool.exe. FindFirst yields the first, one FindNext yields the second,
  // and the next call fails.
  ZVFileFind* find = list.FindFirst(&f, &entry);
  ASSERT_NE(find, nullptr);
  EXPECT_EQ(find->Size, 20u);
  EXPECT_TRUE(list.FindNext(find, &entry));
  EXPECT_FALSE(list.FindNext(find, &entry));
  EXPECT_LAST_ERROR(ERROR_NO_MORE_FILES);
  // An exhausted search keeps Current at 0xFFFFFFFF, so every later FindNext fails again with
  // ERROR_NO_MORE_FILES.
  EXPECT_EQ(find->Current, 0xFFFFFFFFu);
  EXPECT_FALSE(list.FindNext(find, &entry));
  EXPECT_LAST_ERROR(ERROR_NO_MORE_FILES);
  CZVFileArray::FindClose(find);
  // A folder that is neither listed nor on disk.
  f.Folder = u"Q:\\nowhere";
  EXPECT_EQ(list.FindFirst(&f, &entry), nullptr);
  // A folder that is neither listed nor found on disk fails with ERROR_PATH_NOT_FOUND. A listed
  // folder with no matching child fails with ERROR_NO_MORE_FILES instead.
  EXPECT_LAST_ERROR(ERROR_PATH_NOT_FOUND);
  // A folder without a match.
  f.Folder = u"D:\\preload";
  f.NamePattern = u"zzz";
  EXPECT_EQ(list.FindFirst(&f, &entry), nullptr);
  EXPECT_LAST_ERROR(ERROR_NO_MORE_FILES);
}
