// The raw NTFS reader on mkntfs images whose trees the ntfsfixture tool made (hard links, DOS names,
// resident and non-resident attribute lists, 1 KiB and 4 KiB records), compared with what ntfsls lists,
// and on damaged copies of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "disks/filearray.h"
#include "format/le.h"
#include "tests/disks/support/fixtures.h"
#include "tests/disks/support/raw_image.h"
#include "win/errors.h"
#include "win/fsctl.h"

using namespace zvlib;
using zvtesting::MemoryVolume;

namespace {

WORD Le16(const std::vector<BYTE>& b, std::size_t at) { return zvformat::Le16(&b[at]); }
DWORD Le32(const std::vector<BYTE>& b, std::size_t at) { return zvformat::Le32(&b[at]); }
ULONGLONG Le64(const std::vector<BYTE>& b, std::size_t at) { return zvformat::Le64(&b[at]); }

// Where the records of an mkntfs image are (its MFT is contiguous).
struct Mft {
  explicit Mft(const std::vector<BYTE>& b) {
    const std::size_t cluster = static_cast<std::size_t>(Le16(b, 0x0B)) * b[0x0D];
    const auto perRecord = static_cast<signed char>(b[0x40]);
    recordBytes = perRecord > 0 ? cluster * perRecord : std::size_t{1} << -perRecord;
    start = static_cast<std::size_t>(Le64(b, 0x30)) * cluster;
  }
  std::size_t Record(std::size_t n) const { return start + n * recordBytes; }
  std::size_t start, recordBytes;
};

// Offset of the $FILE_NAME value naming `name` (ASCII) in the first 200 records, and its record number.
std::size_t FindFileName(const std::vector<BYTE>& b, const char* name, std::size_t* record = nullptr) {
  const Mft mft(b);
  const std::size_t length = std::strlen(name);
  for (std::size_t r = 0; r < 200; ++r) {
    const std::size_t rec = mft.Record(r);
    if (std::memcmp(&b[rec], "FILE", 4) != 0) continue;
    for (std::size_t at = rec + Le16(b, rec + 0x14); at + 24 < rec + mft.recordBytes;) {
      const DWORD type = Le32(b, at), len = Le32(b, at + 4);
      if (type == 0xFFFFFFFF || len == 0) break;
      if (type == 0x30) {
        const std::size_t value = at + Le16(b, at + 0x14);
        bool same = b[value + 0x40] == length;
        for (std::size_t i = 0; same && i < length; ++i) same = b[value + 0x42 + 2 * i] == static_cast<BYTE>(name[i]);
        if (same) {
          if (record != nullptr) *record = r;
          return value;
        }
      }
      at += len;
    }
  }
  ADD_FAILURE() << "no record named " << name;
  return 0;
}

// Folders, a long name with a DOS name, a hard link into another folder, a file whose name and data sit
// in an extension record behind a resident attribute list, one with 60 links behind a non-resident list.
const char* const kTree =
    "mkdir\t/docs\nmkdir\t/docs/deep\nmkdir\t/other\nmkdir\t/$Recycle.Bin\n"
    "file\t/docs/report with a long name.txt\t5000\n"
    "dosname\t/docs/report with a long name.txt\tREPORT~1.TXT\n"
    "file\t/docs/deep/small.bin\t10\n"
    "link\t/docs/deep/small.bin\t/other/small-link.bin\n"
    "file\t/docs/moved.dat\t70000\nattrlist\t/docs/moved.dat\nmoveaway\t/docs/moved.dat\t48\nmoveaway\t/docs/moved.dat\t128\n"
    "file\t/other/many.dat\t3\nlinks\t/other/many.dat\t60\tnonresident-list-link-\n";

bool ReadImage(MemoryVolume& volume, CZVFileArray& list) { return list.ReadVolume(u"D:", volume); }

}  // namespace

struct NtfsCase {
  const char* name;
  const char* mkntfs;
  DWORD recordBytes;
};

class NtfsListingTest : public ::testing::TestWithParam<NtfsCase> {};

TEST_P(NtfsListingTest, ListsWhatNtfslsLists) {
  zvtesting::ScratchFolder dir;
  const std::string image = zvtesting::MakeNtfsImage(dir, "ntfs.img", 32, GetParam().mkntfs, kTree);
  MemoryVolume volume(MemoryVolume::LoadFile(image));
  NTFS_VOLUME_DATA_BUFFER data{};
  DWORD returned = 0;
  ASSERT_TRUE(volume.Control(FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, &data, sizeof(data), &returned));
  EXPECT_EQ(data.BytesPerFileRecordSegment, GetParam().recordBytes);

  CZVFileArray list;
  ASSERT_TRUE(ReadImage(volume, list)) << GetLastError();
  EXPECT_EQ(list.GetVolumeKind(), ZVVOLUME_NTFS);
  const auto expected = zvtesting::NtfslsPaths(image);
  const auto listed = zvtesting::ListedPaths(list);
  EXPECT_EQ(listed, expected) << "listed:\n" << zvtesting::Lines(listed) << "ntfsls:\n" << zvtesting::Lines(expected);

  // The DOS name gives no entry of its own.
  EXPECT_EQ(listed.count(u"D:\\docs\\REPORT~1.TXT"), 0u);
  // Both names of a hard-linked file, each under its folder, with the same data.
  const DWORD a = list.AddPath(u"D:\\docs\\deep\\small.bin", nullptr, ZVFA_LOOKUP_ONLY, 0);
  const DWORD b = list.AddPath(u"D:\\other\\small-link.bin", nullptr, ZVFA_LOOKUP_ONLY, 0);
  ASSERT_TRUE(a != 0 && b != 0);
  EXPECT_EQ(+list.GetEntry(a)->Size, 10u);
  EXPECT_EQ(+list.GetEntry(b)->Size, 10u);
  EXPECT_EQ(+list.GetEntry(a)->ModificationTime, +list.GetEntry(b)->ModificationTime);
  EXPECT_EQ(+list.GetEntry(a)->CreationTime, +list.GetEntry(b)->CreationTime);
  // Names and sizes from extension records.
  const DWORD moved = list.AddPath(u"D:\\docs\\moved.dat", nullptr, ZVFA_LOOKUP_ONLY, 0);
  ASSERT_NE(moved, 0u);
  EXPECT_EQ(+list.GetEntry(moved)->Size, 70000u);
  const DWORD link = list.AddPath(u"D:\\other\\nonresident-list-link-059", nullptr, ZVFA_LOOKUP_ONLY, 0);
  ASSERT_NE(link, 0u);
  EXPECT_EQ(+list.GetEntry(link)->Size, 3u);
  // The drive entry is record 5, the only top-level entry; every entry carries its parent's record number.
  const ZVFileEntry* drive = list.GetEntry(list.GetEntry(list.AddPath(u"D:\\docs", nullptr, ZVFA_LOOKUP_ONLY, 0))->Parent);
  ASSERT_NE(drive, nullptr);
  EXPECT_EQ(+drive->Parent, 0u);
  EXPECT_EQ(+drive->NextSibling, 0u);
  EXPECT_EQ(+drive->Attributes & 0x10, 0x10u);
  EXPECT_EQ(+list.GetEntry(a)->ExtraLength, 8);
}

INSTANTIATE_TEST_SUITE_P(RecordSizes, NtfsListingTest,
                         ::testing::Values(NtfsCase{"Records1K", "-c 4096", 1024}, NtfsCase{"Records4K", "-s 4096", 4096}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RawNtfsTest, SystemFilesAreHiddenBySearchFlag8) {
  zvtesting::ScratchFolder dir;
  const std::string image = zvtesting::MakeNtfsImage(dir, "sys.img", 16, "", "mkdir\t/$Recycle.Bin\nfile\t/a.txt\t1\n");
  MemoryVolume volume(MemoryVolume::LoadFile(image));
  CZVFileArray list;
  ASSERT_TRUE(ReadImage(volume, list));
  ZVFileFilter filter{};
  filter.Folder = u"D:\\";
  filter.Flags = ZVFF_RECURSE | ZVFF_HIDE_NTFS_SYSTEM;
  std::set<std::u16string> hits;
  DWORD entry = 0;
  ZVFileFind* find = list.FindFirst(&filter, &entry);
  for (bool more = find != nullptr; more; more = list.FindNext(find, &entry) != FALSE) hits.insert(list.GetFullPath(entry));
  CZVFileArray::FindClose(find);
  EXPECT_EQ(hits, (std::set<std::u16string>{u"D:\\$Recycle.Bin", u"D:\\a.txt"}));
  EXPECT_TRUE(zvtesting::ListedPaths(list).count(u"D:\\$Extend\\$Quota")) << "listed, only hidden from the search";
}

TEST(RawNtfsTest, ReadEmptiesTheListFirst) {
  zvtesting::ScratchFolder dir;
  const std::string image = zvtesting::MakeNtfsImage(dir, "e.img", 16, "");
  MemoryVolume volume(MemoryVolume::LoadFile(image));
  CZVFileArray list;
  ZVFileInfo other{};
  std::memcpy(other.Path, u"E:\\gone", 8 * sizeof(WCHAR));
  ASSERT_NE(list.AddPath(nullptr, &other, 0, 0), 0u);
  ASSERT_TRUE(ReadImage(volume, list));
  EXPECT_EQ(list.AddPath(u"E:\\gone", nullptr, ZVFA_LOOKUP_ONLY, 0), 0u);
}

// The read fails only when the very first request fails; it never "succeeds" with an empty list.
TEST(RawNtfsTest, FirstRequestFailureFailsTheRead) {
  zvtesting::ScratchFolder dir;
  const std::string image = zvtesting::MakeNtfsImage(dir, "f.img", 16, "");
  for (unsigned failing : {1u, 2u}) {  // the volume data, then the first record
    MemoryVolume volume(MemoryVolume::LoadFile(image));
    volume.failControlAt = failing;
    CZVFileArray list;
    EXPECT_FALSE(ReadImage(volume, list)) << failing;
    EXPECT_EQ(GetLastError(), ERROR_IO_DEVICE) << failing;
  }
}

// A record that cannot be read (a request that fails, a record torn between its sectors) is skipped and
// the walk goes on below it.
TEST(RawNtfsTest, UnreadableRecordIsSkippedAndTheWalkGoesOn) {
  zvtesting::ScratchFolder dir;
  std::string fixture;
  for (int i = 0; i < 20; ++i) fixture += "file\t/f" + std::to_string(i) + ".txt\t1\n";
  const std::string image = zvtesting::MakeNtfsImage(dir, "u.img", 16, "", fixture);
  const auto all = zvtesting::NtfslsPaths(image);

  MemoryVolume failing(MemoryVolume::LoadFile(image));
  failing.failControlAt = 5;
  failing.failOnce = true;
  CZVFileArray list;
  ASSERT_TRUE(ReadImage(failing, list));
  auto listed = zvtesting::ListedPaths(list);
  EXPECT_EQ(listed.size(), all.size() - 1);
  EXPECT_TRUE(std::includes(all.begin(), all.end(), listed.begin(), listed.end()));

  std::vector<BYTE> bytes = MemoryVolume::LoadFile(image);
  const Mft mft(bytes);
  std::size_t record = 0;
  FindFileName(bytes, "f7.txt", &record);
  bytes[mft.Record(record) + 510] ^= 0xFF;  // the first sector's tail no longer carries the sequence number
  MemoryVolume torn(bytes);
  CZVFileArray list2;
  ASSERT_TRUE(ReadImage(torn, list2));
  listed = zvtesting::ListedPaths(list2);
  EXPECT_EQ(listed.count(u"D:\\f7.txt"), 0u);
  EXPECT_EQ(listed.size(), all.size() - 1);
}

// A record whose attribute chain breaks after its name is skipped, as one without a name: the
// attribute after the name does not advance, or starts where the bytes in use end.
TEST(RawNtfsTest, RecordWithABrokenChainAfterItsNameIsNotListed) {
  zvtesting::ScratchFolder dir;
  std::string fixture;
  for (int i = 0; i < 10; ++i) fixture += "file\t/f" + std::to_string(i) + ".txt\t1\n";
  const std::string image = zvtesting::MakeNtfsImage(dir, "b.img", 16, "", fixture);
  const auto all = zvtesting::NtfslsPaths(image);
  const std::vector<BYTE> pristine = MemoryVolume::LoadFile(image);
  const Mft mft(pristine);
  std::size_t record = 0;
  const std::size_t nameAttribute = FindFileName(pristine, "f7.txt", &record) - 0x18;
  const std::size_t next = nameAttribute + Le32(pristine, nameAttribute + 4);
  const std::size_t rec = mft.Record(record);
  ASSERT_NE(Le32(pristine, next), 0xFFFFFFFFu) << "an attribute follows the name";
  const std::pair<const char*, std::function<void(std::vector<BYTE>&)>> cases[] = {
      {"LengthZero", [&](auto& b) { std::memset(&b[next + 4], 0, 4); }},
      {"PastTheBytesInUse",
       [&](auto& b) {
         for (int i = 0; i < 4; ++i) b[rec + 0x18 + i] = static_cast<BYTE>((next - rec) >> (8 * i));
       }},
  };
  for (const auto& [defect, damage] : cases) {
    SCOPED_TRACE(defect);
    std::vector<BYTE> bytes = pristine;
    damage(bytes);
    MemoryVolume volume(bytes);
    CZVFileArray list;
    ASSERT_TRUE(ReadImage(volume, list));
    EXPECT_EQ(GetLastError(), 0u);
    const auto listed = zvtesting::ListedPaths(list);
    EXPECT_EQ(listed.count(u"D:\\f7.txt"), 0u);
    EXPECT_EQ(listed.size(), all.size() - 1);
  }
}

// Two folders, each named the other's parent: linked to the root, their paths stay finite.
TEST(RawNtfsTest, ParentLoopIsLinkedToTheRoot) {
  zvtesting::ScratchFolder dir;
  const std::string image = zvtesting::MakeNtfsImage(dir, "l.img", 16, "", "mkdir\t/A\nmkdir\t/A/B\nfile\t/A/B/x.txt\t1\n");
  std::vector<BYTE> bytes = MemoryVolume::LoadFile(image);
  std::size_t recordB = 0;
  FindFileName(bytes, "B", &recordB);
  const std::size_t valueA = FindFileName(bytes, "A");
  for (int i = 0; i < 6; ++i) bytes[valueA + i] = static_cast<BYTE>(recordB >> (8 * i));
  MemoryVolume volume(bytes);
  CZVFileArray list;
  ASSERT_TRUE(ReadImage(volume, list));
  const auto listed = zvtesting::ListedPaths(list);
  EXPECT_TRUE(listed.count(u"A") && listed.count(u"B") && listed.count(u"B\\x.txt")) << zvtesting::Lines(listed);
  EXPECT_TRUE(listed.count(u"D:\\$MFT")) << "the rest of the volume is linked as usual";
}

// Damaged fields of one record: each read ends cleanly, as a skipped name or a failed read, never outside
// a buffer (the sanitizer build checks that).
TEST(RawNtfsTest, DamagedRecordFieldsAreCheckedAgainstTheirBuffers) {
  zvtesting::ScratchFolder dir;
  const std::string image = zvtesting::MakeNtfsImage(dir, "d.img", 32, "-c 4096", kTree);
  const std::vector<BYTE> pristine = MemoryVolume::LoadFile(image);
  const Mft mft(pristine);
  std::size_t manyRecord = 0, movedRecord = 0;
  const std::size_t nameValue = FindFileName(pristine, "small.bin");
  FindFileName(pristine, "many.dat", &manyRecord);
  FindFileName(pristine, "moved.dat", &movedRecord);
  // The base record of a name's record, and the offset of its attribute list's header.
  auto baseOf = [&](std::size_t record) {
    const ULONGLONG base = Le64(pristine, mft.Record(record) + 0x20) & 0xFFFFFFFFFFFFull;
    return base != 0 ? static_cast<std::size_t>(base) : record;
  };
  auto listAttribute = [&](std::size_t record) {
    const std::size_t rec = mft.Record(record);
    for (std::size_t at = rec + Le16(pristine, rec + 0x14); at < rec + mft.recordBytes && Le32(pristine, at + 4) != 0;
         at += Le32(pristine, at + 4))
      if (Le32(pristine, at) == 0x20) return at;
    ADD_FAILURE() << "record " << record << " has no attribute list";
    return rec;
  };
  movedRecord = baseOf(movedRecord);
  const std::size_t movedList = listAttribute(movedRecord);
  const std::size_t manyList = listAttribute(baseOf(manyRecord));
  const std::size_t nameAttribute = nameValue - 0x18;  // a $FILE_NAME value follows its 0x18-byte header
  struct Case {
    const char* defect;
    std::function<void(std::vector<BYTE>&)> damage;
    bool readSucceeds;
    DWORD error;
  };
  std::vector<Case> cases = {
      {"NameLengthPastTheValue", [&](auto& b) { b[nameValue + 0x40] = 255; }, true, 0},
      {"ValueOffsetPastTheAttribute", [&](auto& b) { b[nameAttribute + 0x14] = 0xF0; }, true, 0},
      {"AttributeListEntryLengthPastTheList",
       [&](auto& b) { b[movedList + Le16(pristine, movedList + 0x14) + 4] = 0xFF; }, false, ERROR_READ_FAULT},
      {"AttributeListRunOutsideTheVolume",
       [&](auto& b) {
         const std::size_t runs = manyList + Le16(pristine, manyList + 0x20);
         b[runs] = 0x41;  // one length byte, four offset bytes
         b[runs + 2] = 0xFF, b[runs + 3] = 0xFF, b[runs + 4] = 0xFF, b[runs + 5] = 0x7F;
       },
       false, ERROR_HANDLE_EOF},
      {"AttributeListRunWithoutOffset", [&](auto& b) { b[manyList + Le16(pristine, manyList + 0x20)] = 0x01; }, false,
       ERROR_READ_FAULT},
      {"AttributeHeaderPastTheRecord",
       [&](auto& b) {
         // The first attribute starts 8 bytes before the end; the record claims to be in use to its end.
         const std::size_t rec = mft.Record(movedRecord);
         b[rec + 0x14] = static_cast<BYTE>(mft.recordBytes - 8), b[rec + 0x15] = static_cast<BYTE>((mft.recordBytes - 8) >> 8);
         for (int i = 0; i < 4; ++i) b[rec + 0x18 + i] = static_cast<BYTE>(mft.recordBytes >> (8 * i));
       },
       false, ERROR_READ_FAULT},
  };
  for (const Case& c : cases) {
    std::vector<BYTE> bytes = pristine;
    c.damage(bytes);
    MemoryVolume volume(bytes);
    CZVFileArray list;
    EXPECT_EQ(ReadImage(volume, list), c.readSucceeds) << c.defect;
    if (!c.readSucceeds) {
      EXPECT_EQ(GetLastError(), c.error) << c.defect;
    } else {
      EXPECT_GT(zvtesting::ListedPaths(list).size(), 20u) << c.defect;
    }
  }
}
