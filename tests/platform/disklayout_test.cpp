#include "platform/src/disklayout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "platform/testing/disk_fixtures.h"
#include "win/errors.h"

using namespace zvplatform::layout;
using zvtesting::ImageFile;

namespace {

constexpr std::uint64_t MiB = 1024 * 1024;

class DiskLayoutTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_ / name; }
  static Geometry GeometryOf(const std::string& image) {
    Geometry g;
    g.diskSize = std::filesystem::file_size(image);
    return g;
  }
  // A 128 MiB image at `img` with kSixLogicals; its layout as read.
  static MbrLayout SixLogicals(const std::string& img);
  zvtesting::ScratchFolder dir_;
};

const PARTITION_INFORMATION* FindEntry(const MbrLayout& l, std::uint64_t startSector) {
  for (const auto& e : l.entries)
    if (e.PartitionType && !IsContainerPartition(e.PartitionType) && std::uint64_t(e.StartingOffset.QuadPart) == startSector * 512)
      return &e;
  return nullptr;
}

// Two primaries and an extended container with six logical partitions: 28 entries in the
// Windows form, more than the 27 a first layout buffer holds.
const char* const kSixLogicals =
    "label: dos\nlabel-id: 0x12345678\n,20M,7,*\n,10M,c\n,,5\n,5M,83\n,5M,83\n,5M,83\n,5M,83\n,5M,83\n,5M,7\n";

MbrLayout DiskLayoutTest::SixLogicals(const std::string& img) {
  zvtesting::MakeSparseImage(img, 128 * MiB);
  zvtesting::Sfdisk(img, kSixLogicals);
  ImageFile disk(img);
  MbrLayout l;
  EXPECT_EQ(ReadMbrLayout(disk, GeometryOf(img), l), ERROR_SUCCESS);
  return l;
}

TEST_F(DiskLayoutTest, MbrWithSixLogicalsMatchesSfdiskInGroupsOfFour) {
  auto img = Path("six.img");
  zvtesting::MakeSparseImage(img, 128 * MiB);
  zvtesting::Sfdisk(img, kSixLogicals);
  ImageFile disk(img);
  MbrLayout l;
  ASSERT_EQ(ReadMbrLayout(disk, GeometryOf(img), l), ERROR_SUCCESS);
  EXPECT_TRUE(l.present);
  EXPECT_EQ(l.signature, 0x12345678u);
  ASSERT_EQ(l.entries.size(), 4u + 6 * 4);

  auto dump = zvtesting::SfdiskDump(img);
  ASSERT_EQ(dump.size(), 9u);
  DWORD windowsNumber = 0;
  for (const auto& p : dump) {
    if (IsContainerPartition(BYTE(p.type))) {
      EXPECT_EQ(l.entries[2].PartitionType, p.type);
      EXPECT_EQ(l.entries[2].StartingOffset.QuadPart, LONGLONG(p.start * 512));
      EXPECT_EQ(l.entries[2].PartitionNumber, 0u) << "containers carry no number";
      continue;
    }
    auto* e = FindEntry(l, p.start);
    ASSERT_NE(e, nullptr) << "partition " << p.number << " missing";
    EXPECT_EQ(e->PartitionLength.QuadPart, LONGLONG(p.size * 512));
    EXPECT_EQ(e->PartitionType, p.type);
    EXPECT_EQ(bool(e->BootIndicator), p.bootable);
    EXPECT_TRUE(e->RecognizedPartition);
    EXPECT_EQ(e->PartitionNumber, ++windowsNumber) << "numbers run through primaries, then the chain";
  }
  // Each record: its logical partition in slot 0 (hidden sectors counted from the record), the link
  // to the next record in slot 1 (absent in the last), slots 2 and 3 empty.
  for (size_t g = 4; g < l.entries.size(); g += 4) {
    const auto& data = l.entries[g];
    const auto& link = l.entries[g + 1];
    EXPECT_EQ(data.HiddenSectors, 2048u);
    EXPECT_EQ(l.entries[g + 2].PartitionType, 0);
    EXPECT_EQ(l.entries[g + 3].PartitionType, 0);
    if (g + 4 < l.entries.size()) {
      EXPECT_EQ(link.PartitionType, PARTITION_EXTENDED);
      EXPECT_EQ(link.StartingOffset.QuadPart, l.entries[g + 4].StartingOffset.QuadPart - 2048 * 512)
          << "the link points at the next record, 2048 sectors before its partition";
    } else {
      EXPECT_EQ(link.PartitionType, 0);
    }
  }
}

TEST_F(DiskLayoutTest, WrittenLayoutReadsBackIdenticallyWithSfdisk) {
  auto src = Path("src.img"), dst = Path("dst.img");
  zvtesting::MakeSparseImage(src, 128 * MiB);
  zvtesting::Sfdisk(src, kSixLogicals);
  zvtesting::MakeSparseImage(dst, 128 * MiB);
  ImageFile in(src), out(dst);
  MbrLayout l;
  ASSERT_EQ(ReadMbrLayout(in, GeometryOf(src), l), ERROR_SUCCESS);
  ASSERT_EQ(WriteMbrLayout(out, GeometryOf(dst), l), ERROR_SUCCESS);

  auto a = zvtesting::SfdiskDump(src), b = zvtesting::SfdiskDump(dst);
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].start, b[i].start) << i;
    EXPECT_EQ(a[i].size, b[i].size) << i;
    EXPECT_EQ(a[i].type, b[i].type) << i;
    EXPECT_EQ(a[i].bootable, b[i].bootable) << i;
  }
  MbrLayout back;
  ASSERT_EQ(ReadMbrLayout(out, GeometryOf(dst), back), ERROR_SUCCESS);
  EXPECT_EQ(back.signature, 0x12345678u);
  // Golden bytes of the first slot: boot flag, CHS of sector 2048 (0/32/33), type, CHS of the end.
  auto mbr = out.Bytes(0, 512);
  const BYTE slot0[] = {0x80, 0x20, 0x21, 0x00, 0x07};
  EXPECT_EQ(0, std::memcmp(&mbr[kMbrSlotsOffset], slot0, sizeof slot0));
  EXPECT_EQ(mbr[0x1FE], 0x55);
  EXPECT_EQ(mbr[0x1FF], 0xAA);
}

TEST_F(DiskLayoutTest, EmptyContainerGetsAnEmptyRecordAndDiskWithoutMarkReadsEmpty) {
  auto img = Path("e.img");
  zvtesting::MakeSparseImage(img, 64 * MiB);
  ImageFile disk(img);
  MbrLayout l;
  ASSERT_EQ(ReadMbrLayout(disk, GeometryOf(img), l), ERROR_SUCCESS);
  EXPECT_FALSE(l.present);
  EXPECT_TRUE(l.entries.empty());
  EXPECT_EQ(DetectStyle(disk, GeometryOf(img)), PARTITION_STYLE_RAW);

  // A container among the primaries and no group: the record at its start is written empty.
  std::vector<BYTE> junk(512, 0xA5);
  ASSERT_TRUE(disk.Write(32 * MiB, junk.data(), 512));
  l.present = true;
  l.entries.resize(4);
  l.entries[0].StartingOffset.QuadPart = 32 * MiB;
  l.entries[0].PartitionLength.QuadPart = 16 * MiB;
  l.entries[0].PartitionType = PARTITION_EXTENDED;
  ASSERT_EQ(WriteMbrLayout(disk, GeometryOf(img), l), ERROR_SUCCESS);
  auto ebr = disk.Bytes(32 * MiB, 512);
  EXPECT_EQ(ebr[0x1FE], 0x55);
  EXPECT_EQ(ebr[kMbrSlotsOffset + 4], 0);
  MbrLayout back;
  ASSERT_EQ(ReadMbrLayout(disk, GeometryOf(img), back), ERROR_SUCCESS);
  ASSERT_EQ(back.entries.size(), 8u);
  EXPECT_EQ(back.entries[4].PartitionType, 0);
  EXPECT_EQ(DetectStyle(disk, GeometryOf(img)), PARTITION_STYLE_MBR);
  auto dump = zvtesting::SfdiskDump(img);
  ASSERT_EQ(dump.size(), 1u);
  EXPECT_EQ(dump[0].start, 32 * MiB / 512);
}

// A chain that links back is cut before the first record read twice: to itself, or through a
// second record to the first.
TEST_F(DiskLayoutTest, LoopingChainIsCutAtTheFirstRepeat) {
  struct Case {
    const char* name;
    const char* script;
    std::uint64_t looping;  // byte offset of the record whose link is turned back to the first
    size_t entries;
  };
  const Case cases[] = {
      {"ToItself", "label: dos\n,,5\n,8M,83\n", 1 * MiB, 8},
      {"ThroughASecondRecord", "label: dos\n,,5\n,8M,83\n,8M,83\n", 0, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto img = Path(std::string(c.name) + ".img");
    zvtesting::MakeSparseImage(img, 64 * MiB);
    zvtesting::Sfdisk(img, c.script);
    ImageFile disk(img);
    MbrLayout l;
    ASSERT_EQ(ReadMbrLayout(disk, GeometryOf(img), l), ERROR_SUCCESS);
    std::uint64_t at = c.looping;
    if (!at) at = std::uint64_t(l.entries[5].StartingOffset.QuadPart);  // the second record
    // Link back to relative start 0 of the container: its first record.
    auto ebr = disk.Bytes(at, 512);
    ebr[kMbrSlotsOffset + 16 + 4] = PARTITION_EXTENDED;
    std::memset(&ebr[kMbrSlotsOffset + 16 + 8], 0, 4);
    ebr[kMbrSlotsOffset + 16 + 12] = 1;
    ASSERT_TRUE(disk.Write(at, ebr.data(), 512));
    ASSERT_EQ(ReadMbrLayout(disk, GeometryOf(img), l), ERROR_SUCCESS);
    EXPECT_EQ(l.entries.size(), c.entries);
    EXPECT_TRUE(l.chainLooped);
  }
}

// A sector store over an image that fails chosen calls, and counts them.
class FaultyStore : public SectorStore {
 public:
  explicit FaultyStore(const std::string& path) : image_(path) {}
  bool Read(std::uint64_t offset, void* buffer, DWORD length) override {
    if (offset == failReadAt) return false;
    return image_.Read(offset, buffer, length);
  }
  bool Write(std::uint64_t offset, const void* buffer, DWORD length) override {
    if (++writes == failWrite) return false;
    return image_.Write(offset, buffer, length);
  }
  bool Sync() override { return ++syncs != failSync; }
  std::uint64_t failReadAt = ~0ull;
  unsigned failWrite = 0, failSync = 0, writes = 0, syncs = 0;

 private:
  ImageFile image_;
};

// One unreadable record of the chain: the layout is unknown, not shorter. Read and write both
// refuse, and the write changes nothing.
TEST_F(DiskLayoutTest, ReadErrorOnTheChainIsAnErrorNotItsEnd) {
  auto img = Path("six.img");
  const MbrLayout l = SixLogicals(img);
  const Geometry g = GeometryOf(img);
  const std::uint64_t third = std::uint64_t(l.entries[9].StartingOffset.QuadPart);  // link of the 2nd record
  FaultyStore disk(img);
  disk.failReadAt = third;
  MbrLayout partial;
  EXPECT_EQ(ReadMbrLayout(disk, g, partial), DWORD(ERROR_READ_FAULT));
  MbrLayout fewer = l;
  fewer.entries.resize(12);  // what the old reader answered: the chain up to the failed read
  fewer.entries[9] = PARTITION_INFORMATION{};
  EXPECT_EQ(WriteMbrLayout(disk, g, fewer), DWORD(ERROR_READ_FAULT));
  EXPECT_EQ(disk.writes, 0u);
  EXPECT_EQ(zvtesting::SfdiskDump(img).size(), 9u);
}

// Every write and every flush of a table change fails in turn: each run ends with the old table
// or the new one on disk (as sfdisk reads it), and the answer says which.
TEST_F(DiskLayoutTest, FailedWriteLeavesTheOldTableAndSaysSo) {
  auto base = Path("base.img");
  const MbrLayout old = SixLogicals(base);
  const Geometry g = GeometryOf(base);
  // Changes that rewrite records in place, add records and drop them: a logical partition
  // inserted after the first (a new record in the free space, linked from the first), the last
  // logical partition removed, and the boot flag moved.
  MbrLayout inserted = old;
  {
    PARTITION_INFORMATION& firstData = inserted.entries[4];
    firstData.PartitionLength.QuadPart -= LONGLONG(2 * MiB);  // room for 1 MiB record + 1 MiB partition
    const LONGLONG record = firstData.StartingOffset.QuadPart + firstData.PartitionLength.QuadPart;
    PARTITION_INFORMATION link{}, data{};
    link.PartitionType = PARTITION_EXTENDED;
    link.StartingOffset.QuadPart = record;
    link.PartitionLength.QuadPart = LONGLONG(2 * MiB);
    data.PartitionType = 0x83;
    data.StartingOffset.QuadPart = record + LONGLONG(MiB);
    data.PartitionLength.QuadPart = LONGLONG(MiB);
    std::vector<PARTITION_INFORMATION> group{data, inserted.entries[5], {}, {}};
    inserted.entries[5] = link;
    inserted.entries.insert(inserted.entries.begin() + 8, group.begin(), group.end());
  }
  MbrLayout removed = old;
  removed.entries.resize(removed.entries.size() - 4);
  removed.entries[removed.entries.size() - 3] = PARTITION_INFORMATION{};
  MbrLayout flag = old;
  flag.entries[0].BootIndicator = FALSE;
  flag.entries[1].BootIndicator = TRUE;
  const std::pair<const char*, const MbrLayout*> changes[] = {{"inserted", &inserted}, {"removed", &removed}, {"flag", &flag}};

  auto img = Path("run.img");
  for (const auto& [name, wanted] : changes) {
    SCOPED_TRACE(name);
    std::filesystem::copy_file(base, img, std::filesystem::copy_options::overwrite_existing);
    auto oldDump = zvtesting::SfdiskDump(img);
    {
      FaultyStore disk(img);
      ASSERT_EQ(WriteMbrLayout(disk, g, *wanted), ERROR_SUCCESS);
    }
    auto newDump = zvtesting::SfdiskDump(img);
    ASSERT_NE(newDump, oldDump);
    for (bool flush : {false, true}) {
      for (unsigned n = 1;; ++n) {
        SCOPED_TRACE((flush ? "flush " : "write ") + std::to_string(n));
        std::filesystem::copy_file(base, img, std::filesystem::copy_options::overwrite_existing);
        FaultyStore disk(img);
        (flush ? disk.failSync : disk.failWrite) = n;
        DWORD result = WriteMbrLayout(disk, g, *wanted);
        auto dump = zvtesting::SfdiskDump(img);
        if (result == ERROR_SUCCESS) {
          EXPECT_EQ(dump, newDump);
          EXPECT_LT(flush ? disk.syncs : disk.writes, n) << "no fault fired, yet the sweep goes on";
          break;
        }
        EXPECT_EQ(result, DWORD(ERROR_WRITE_FAULT));
        EXPECT_EQ(dump, oldDump) << "a failure leaves the old table";
      }
    }
  }
}

TEST(ChsTest, ArithmeticAndCaps) {
  Geometry g;
  struct {
    ULONGLONG lba;
    Chs chs;
  } cases[] = {
      {0, {0, 0, 1}},           // first sector
      {62, {0, 0, 63}},         // last sector of the first track
      {63, {0, 1, 1}},          // head 1: where a first partition starts
      {16065, {1, 0, 1}},       // one cylinder = 255 * 63 sectors
      {16065 + 64, {1, 1, 2}},  // inside the second cylinder
  };
  for (const auto& c : cases) {
    Chs r = LbaToChs(c.lba, g);
    EXPECT_EQ(r.cylinder, c.chs.cylinder) << c.lba;
    EXPECT_EQ(r.head, c.chs.head) << c.lba;
    EXPECT_EQ(r.sector, c.chs.sector) << c.lba;
    EXPECT_EQ(ChsToLba(r, g), c.lba);
  }
  BYTE b[3];
  EncodeChs(ULONGLONG(1024) * 16065, g, b);  // past cylinder 1023: 1023/254/63
  EXPECT_EQ(b[0], 254);
  EXPECT_EQ(b[1], 0xFF);
  EXPECT_EQ(b[2], 0xFF);
}

TEST(LayoutBufferTest, ShortBufferGives122AndDecodeChecksCount) {
  MbrLayout l;
  l.present = true;
  l.entries.resize(28);
  std::vector<BYTE> buf(8 + 27 * 32);
  DWORD got = 1;
  EXPECT_EQ(EncodeLayout(l, buf.data(), DWORD(buf.size()), &got), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(got, 0u);
  buf.resize(8 + 28 * 32);
  EXPECT_EQ(EncodeLayout(l, buf.data(), DWORD(buf.size()), &got), ERROR_SUCCESS);
  EXPECT_EQ(got, 8u + 28 * 32);
  std::vector<BYTE> ex(48 + 27 * 144);
  EXPECT_EQ(EncodeLayoutEx(l, ex.data(), DWORD(ex.size()), &got), ERROR_INSUFFICIENT_BUFFER);

  MbrLayout d;
  EXPECT_EQ(DecodeLayout(buf.data(), DWORD(buf.size()), d), ERROR_SUCCESS);
  EXPECT_EQ(d.entries.size(), 28u);
  EXPECT_EQ(DecodeLayout(buf.data(), DWORD(buf.size() - 1), d), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DecodeLayout(buf.data(), 7, d), ERROR_INVALID_PARAMETER);
}

TEST_F(DiskLayoutTest, GptMatchesSgdiskAndCreatedEntryShowsInSgdisk) {
  auto img = Path("gpt.img");
  zvtesting::MakeSparseImage(img, 64 * MiB);
  zvtesting::Sgdisk(img, {"-n", "1:2048:+10M", "-t", "1:0700", "-n", "2:0:+5M", "-t", "2:EF00", "-c", "2:ESP"});
  ImageFile disk(img);
  Geometry g = GeometryOf(img);
  EXPECT_EQ(DetectStyle(disk, g), PARTITION_STYLE_GPT);
  GptLayout l;
  ASSERT_EQ(ReadGpt(disk, g, l), ERROR_SUCCESS);
  auto print = zvtesting::SgdiskPrint(img);
  ASSERT_EQ(l.entries.size(), print.size());
  for (size_t i = 0; i < print.size(); ++i) {
    EXPECT_EQ(l.entries[i].firstLba, print[i].start);
    EXPECT_EQ(l.entries[i].lastLba, print[i].end);
  }
  EXPECT_EQ(l.entries[1].name[0], u'E');
  EXPECT_EQ(l.entries[0].type.Data1, 0xEBD0A0A2u) << "basic data type GUID, mixed-endian on disk";

  std::vector<BYTE> buf(48 + 2 * 144);
  DWORD got = 0;
  ASSERT_EQ(EncodeLayoutEx(l, g, buf.data(), DWORD(buf.size()), &got), ERROR_SUCCESS);
  DRIVE_LAYOUT_INFORMATION_EX head;
  std::memcpy(&head, buf.data(), 48);
  EXPECT_EQ(head.PartitionStyle, DWORD(PARTITION_STYLE_GPT));
  EXPECT_EQ(head.PartitionCount, 2u);

  GptEntry e;
  e.index = 2;
  e.type = l.entries[0].type;
  e.id = GUID{0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};
  e.firstLba = 40960;
  e.lastLba = 40960 + 8 * 2048 - 1;
  l.entries.push_back(e);
  ASSERT_EQ(WriteGpt(disk, g, l), ERROR_SUCCESS);
  auto after = zvtesting::SgdiskPrint(img);
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[2].start, 40960u);
  EXPECT_EQ(after[2].code, "0700");
  auto verify = zvtesting::RunTool({"sgdisk", "-v", img});
  EXPECT_NE(verify.out.find("No problems found"), std::string::npos) << verify.out;
}

// A damaged primary header or entry array: the backup at the last sector serves, as it does for
// sgdisk; damaged beyond that, the table is refused.
TEST_F(DiskLayoutTest, DamagedPrimaryGptIsReadFromTheBackupAndBothDamagedIsRefused) {
  auto img = Path("bad.img");
  zvtesting::MakeSparseImage(img, 16 * MiB);
  zvtesting::Sgdisk(img, {"-n", "1:2048:+4M", "-n", "2:0:+2M", "-c", "2:second"});
  ImageFile disk(img);
  Geometry g = GeometryOf(img);
  GptLayout whole;
  ASSERT_EQ(ReadGpt(disk, g, whole), ERROR_SUCCESS);
  EXPECT_FALSE(whole.fromBackup);
  ASSERT_EQ(whole.entries.size(), 2u);
  const std::uint64_t backupHeader = g.diskSize - 512;
  const struct {
    const char* what;
    std::uint64_t offset;
  } damage[] = {{"signature", 512}, {"first usable (under the header CRC)", 512 + 40}, {"entry start (under the array CRC)", 2 * 512 + 32}};
  for (const auto& d : damage) {
    SCOPED_TRACE(d.what);
    auto keep = disk.Bytes(d.offset, 1);
    BYTE flipped = BYTE(keep[0] ^ 0xFF);
    ASSERT_TRUE(disk.Write(d.offset, &flipped, 1));
    GptLayout l;
    ASSERT_EQ(ReadGpt(disk, g, l), ERROR_SUCCESS);
    EXPECT_TRUE(l.fromBackup);
    ASSERT_EQ(l.entries.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(l.entries[i].firstLba, whole.entries[i].firstLba);
      EXPECT_EQ(l.entries[i].lastLba, whole.entries[i].lastLba);
      EXPECT_EQ(l.entries[i].id, whole.entries[i].id);
    }
    EXPECT_EQ(l.entries[1].name[0], u's');
    EXPECT_EQ(l.currentLba, 1u) << "described as the primary it is to be written again";
    EXPECT_EQ(l.entriesLba, 2u);
    EXPECT_EQ(l.backupLba, backupHeader / 512);

    auto keepBackup = disk.Bytes(backupHeader, 1);
    BYTE broken = BYTE(keepBackup[0] ^ 0xFF);
    ASSERT_TRUE(disk.Write(backupHeader, &broken, 1));
    EXPECT_EQ(ReadGpt(disk, g, l), DWORD(ERROR_INVALID_DATA)) << "both copies damaged";
    EXPECT_EQ(DetectStyle(disk, g), PARTITION_STYLE_GPT) << "still a GPT disk: its table is refused, not read as MBR";
    ASSERT_TRUE(disk.Write(backupHeader, keepBackup.data(), 1));
    ASSERT_TRUE(disk.Write(d.offset, keep.data(), 1));
  }
  // Written back from the backup's reading, the table is whole again for sgdisk.
  ASSERT_TRUE(disk.Write(512, std::vector<BYTE>(512, 0).data(), 512));
  GptLayout fromBackup;
  ASSERT_EQ(ReadGpt(disk, g, fromBackup), ERROR_SUCCESS);
  ASSERT_EQ(WriteGpt(disk, g, fromBackup), ERROR_SUCCESS);
  auto verify = zvtesting::RunTool({"sgdisk", "-v", img});
  EXPECT_NE(verify.out.find("No problems found"), std::string::npos) << verify.out;
}

// Entries that cannot be, written with valid CRCs in both copies: the table is refused.
TEST_F(DiskLayoutTest, GptEntriesOutsideTheUsableAreaOrBackwardsAreRefused) {
  auto img = Path("entries.img");
  zvtesting::MakeSparseImage(img, 16 * MiB);
  zvtesting::Sgdisk(img, {"-n", "1:2048:+4M"});
  ImageFile disk(img);
  Geometry g = GeometryOf(img);
  GptLayout good;
  ASSERT_EQ(ReadGpt(disk, g, good), ERROR_SUCCESS);
  const struct {
    const char* what;
    ULONGLONG first, last;
  } cases[] = {{"first after last", 4096, 4095},
               {"before the first usable sector", good.firstUsable - 1, 4096},
               {"past the last usable sector", 4096, good.lastUsable + 1},
               {"far past the disk", 4096, ~0ull / 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GptLayout bad = good;
    bad.entries[0].firstLba = c.first;
    bad.entries[0].lastLba = c.last;
    ASSERT_EQ(WriteGpt(disk, g, bad), ERROR_SUCCESS);
    GptLayout l;
    EXPECT_EQ(ReadGpt(disk, g, l), DWORD(ERROR_INVALID_DATA));
  }
  ASSERT_EQ(WriteGpt(disk, g, good), ERROR_SUCCESS);
  GptLayout l;
  EXPECT_EQ(ReadGpt(disk, g, l), ERROR_SUCCESS);
}

}  // namespace
