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

TEST_F(DiskLayoutTest, LoopingChainEnds) {
  auto img = Path("loop.img");
  zvtesting::MakeSparseImage(img, 64 * MiB);
  zvtesting::Sfdisk(img, "label: dos\n,,5\n,8M,83\n");
  ImageFile disk(img);
  // Point the record's link back at itself (relative start 0 from the container).
  auto ebr = disk.Bytes(1 * MiB, 512);
  ebr[kMbrSlotsOffset + 16 + 4] = PARTITION_EXTENDED;
  std::memset(&ebr[kMbrSlotsOffset + 16 + 8], 0, 4);
  ebr[kMbrSlotsOffset + 16 + 12] = 1;
  ASSERT_TRUE(disk.Write(1 * MiB, ebr.data(), 512));
  MbrLayout l;
  ASSERT_EQ(ReadMbrLayout(disk, GeometryOf(img), l), ERROR_SUCCESS);
  EXPECT_EQ(l.entries.size(), 8u);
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

TEST_F(DiskLayoutTest, CorruptGptHeaderOrEntriesAreRefused) {
  auto img = Path("bad.img");
  zvtesting::MakeSparseImage(img, 16 * MiB);
  zvtesting::Sgdisk(img, {"-n", "1:2048:+4M"});
  ImageFile disk(img);
  Geometry g = GeometryOf(img);
  GptLayout l;
  for (DWORD offset : {512u + 0, 512u + 40, 2 * 512u + 32}) {  // signature, first usable (CRC'd), entry start
    auto keep = disk.Bytes(offset, 1);
    BYTE flipped = BYTE(keep[0] ^ 0xFF);
    ASSERT_TRUE(disk.Write(offset, &flipped, 1));
    EXPECT_EQ(ReadGpt(disk, g, l), ERROR_INVALID_DATA) << offset;
    ASSERT_TRUE(disk.Write(offset, keep.data(), 1));
  }
  EXPECT_EQ(ReadGpt(disk, g, l), ERROR_SUCCESS);
}

}  // namespace
