#include "disks/ZVDisk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>

#include "host/host.h"
#include "platform/testing/disk_fixtures.h"
#include "platform/testing/machine_builder.h"
#include "win/errors.h"
#include "platform/testing/win32_test.h"

using namespace zvlib;
using zvtesting::ImageFile;

namespace {

constexpr LONGLONG MiB = 1024 * 1024;
constexpr LONGLONG kTrack = 63 * 512;
constexpr LONGLONG kCylinder = 255 * 63 * 512;
constexpr LONGLONG kSector = 512;

class DiskTest : public ::testing::Test {
 protected:
  // Disk 0 of a fresh machine, partitioned by sfdisk with `script` (empty: left wiped).
  void MakeDisk(LONGLONG bytes, const std::string& script, const std::string& bus = "IDE") {
    image_ = zvtesting::AddDisk(m_, 0, std::uint64_t(bytes), bus);
    if (!script.empty()) zvtesting::Sfdisk(image_, script);
    m_.Build();
  }
  void OpenAndEnumerate() {
    disk_.m_DiskNumber = 0;
    ASSERT_TRUE(disk_.Open()) << disk_.m_Error.m_Code;
    ASSERT_TRUE(disk_.Enumerate()) << disk_.m_Error.m_Code;
  }
  std::vector<CZVPartition> Partitions(bool unallocated) const {
    std::vector<CZVPartition> out;
    for (DWORD i = 0; i < disk_.GetPartitionCount(); ++i) {
      CZVPartition p = disk_.GetPartition(i);
      if (bool(p.m_Unallocated) == unallocated) out.push_back(p);
    }
    return out;
  }
  // Every pair of used partitions: none overlaps another (containers hold their logicals).
  void ExpectNoOverlap() const {
    auto dump = zvtesting::SfdiskDump(image_);
    for (size_t i = 0; i < dump.size(); ++i) {
      if (dump[i].type == 0x05 || dump[i].type == 0x0F) continue;
      EXPECT_LE((dump[i].start + dump[i].size) * 512, std::uint64_t(std::filesystem::file_size(image_))) << dump[i].number;
      for (size_t j = i + 1; j < dump.size(); ++j) {
        if (dump[j].type == 0x05 || dump[j].type == 0x0F) continue;
        bool apart = dump[i].start + dump[i].size <= dump[j].start || dump[j].start + dump[j].size <= dump[i].start;
        EXPECT_TRUE(apart) << "partitions " << dump[i].number << " and " << dump[j].number << " overlap";
      }
    }
  }

  zvtesting::MachineBuilder m_;
  std::string image_;
  CZVDisk disk_;
};

// --- enumeration ---

TEST_F(DiskTest, EnumerationMatchesSfdiskWithSixLogicalsAndSortsByStart) {
  MakeDisk(128 * MiB, "label: dos\n,20M,7,*\n,10M,c\n,,5\n,5M,83\n,5M,83\n,5M,83\n,5M,83\n,5M,83\n,5M,7\n");
  OpenAndEnumerate();
  EXPECT_FALSE(disk_.m_IsGPT);
  EXPECT_EQ(disk_.m_DiskSize, ULONGLONG(128 * MiB));
  EXPECT_EQ(disk_.m_TrackSize, ULONGLONG(kTrack));
  EXPECT_EQ(disk_.m_CylinderSize, ULONGLONG(kCylinder));

  auto used = Partitions(false);
  auto dump = zvtesting::SfdiskDump(image_);
  // The sfdisk list plus one link container per record but the last (five links).
  size_t containers = 0;
  for (const auto& p : used) containers += p.IsContainer();
  EXPECT_EQ(containers, 1u + 5u);
  DWORD windowsNumber = 0;
  for (const auto& d : dump) {
    auto it = std::find_if(used.begin(), used.end(), [&](const CZVPartition& p) {
      return p.m_StartOffset == LONGLONG(d.start * 512) && p.m_Type == d.type && !(p.IsContainer() && p.m_Primary == 0);
    });
    ASSERT_NE(it, used.end()) << "sfdisk partition " << d.number;
    EXPECT_EQ(it->m_Length, LONGLONG(d.size * 512));
    EXPECT_EQ(bool(it->m_Active), d.bootable);
    EXPECT_EQ(bool(it->m_Primary), d.number <= 4);
    if (!it->IsContainer()) {
      EXPECT_EQ(it->m_PartitionNumber, ++windowsNumber);
    }
  }
  for (DWORD i = 1; i < disk_.GetPartitionCount(); ++i)
    EXPECT_LE(disk_.GetPartition(i - 1).m_StartOffset, disk_.GetPartition(i).m_StartOffset);
  // Behind the last logical: free space to the end of the disk, one primary extent.
  auto extents = Partitions(true);
  ASSERT_EQ(extents.size(), 1u);
  EXPECT_EQ(extents[0].m_StartOffset, LONGLONG((126976 + 10240) * 512));
  EXPECT_EQ(extents[0].m_Primary, 0u) << "inside the container: a logical extent";
  EXPECT_EQ(disk_.GetExtendedPartition().m_StartOffset, LONGLONG(63488 * 512));
  EXPECT_EQ(disk_.GetPartition(disk_.GetPartitionCount()).m_Length, 0);
  EXPECT_EQ(disk_.GetPartition(disk_.GetPartitionCount() + 5).m_Length, 0);
  EXPECT_EQ(disk_.GetPartitionAtOffset(43008 * 512).m_Type, 0x0C);
  EXPECT_EQ(disk_.GetPartitionAtOffset(43008 * 512 + 512).m_Length, 0);
}

struct ExtentCase {
  const char* name;
  const char* script;  // sfdisk, sectors
  std::vector<std::tuple<LONGLONG, LONGLONG, bool>> extents;  // start, length, primary (bytes)
};

// Cylinder = 16065 sectors; track = 63 sectors; the disk is 64 MiB = 131072 sectors.
const ExtentCase kExtentCases[] = {
    {"FirstPartitionAtTrackLeavesNoExtentBefore", "label: dos\nstart=63, size=16002, type=7\n",
     {{16065 * 512, (131072 - 16065) * 512, true}}},
    {"GapOfExactlyOneCylinderIsNoExtent", "label: dos\nstart=63, size=16002, type=7\nstart=32130, size=98942, type=7\n", {}},
    {"GapOfOneCylinderAndOneSectorIsAnExtent",
     "label: dos\nstart=63, size=16002, type=7\nstart=32131, size=98941, type=7\n", {{16065 * 512, 16066 * 512, true}}},
    {"EmptyContainerGivesOneLogicalExtent", "label: dos\nstart=63, size=16002, type=7\nstart=16065, size=64260, type=5\n",
     {{(16065 + 63) * 512, (64260 - 63) * 512, false}, {80325 * 512, (131072 - 80325) * 512, true}}},
    {"WipedDiskIsOneExtentFromTheTrack", "", {{kTrack, 64 * MiB - kTrack, true}}},
};

TEST_F(DiskTest, UnallocatedExtentsOfTheEdgeCases) {
  for (const auto& c : kExtentCases) {
    SCOPED_TRACE(c.name);
    zvtesting::MachineBuilder m;
    std::string image = zvtesting::AddDisk(m, 0, 64 * MiB);
    if (*c.script) zvtesting::Sfdisk(image, c.script);
    m.Build();
    CZVDisk disk;
    ASSERT_TRUE(disk.Open());
    ASSERT_TRUE(disk.Enumerate());
    std::vector<CZVPartition> extents;
    for (DWORD i = 0; i < disk.GetPartitionCount(); ++i)
      if (disk.GetPartition(i).m_Unallocated) extents.push_back(disk.GetPartition(i));
    ASSERT_EQ(extents.size(), c.extents.size());
    DWORD n = 0;
    std::sort(extents.begin(), extents.end(), [](auto& a, auto& b) { return a.m_PartitionNumber < b.m_PartitionNumber; });
    for (size_t i = 0; i < extents.size(); ++i) {
      EXPECT_EQ(extents[i].m_PartitionNumber, ++n) << "extents are numbered 1, 2, 3 ... across both passes";
      EXPECT_EQ(extents[i].m_Type, 0);
    }
    std::sort(extents.begin(), extents.end(), [](auto& a, auto& b) { return a.m_StartOffset < b.m_StartOffset; });
    auto expected = c.extents;
    std::sort(expected.begin(), expected.end());
    for (size_t i = 0; i < extents.size(); ++i) {
      EXPECT_EQ(extents[i].m_StartOffset, std::get<0>(expected[i]));
      EXPECT_EQ(extents[i].m_Length, std::get<1>(expected[i]));
      EXPECT_EQ(bool(extents[i].m_Primary), std::get<2>(expected[i]));
    }
  }
}

TEST_F(DiskTest, InsertPositionPutsEqualStartBeforeTheExisting) {
  MakeDisk(64 * MiB, "label: dos\nstart=63, size=16002, type=7\nstart=16065, size=16065, type=7\n");
  OpenAndEnumerate();
  CZVPartition p;
  p.m_StartOffset = 16065 * 512;
  EXPECT_EQ(disk_.FindInsertPosition(p), 1u);
  p.m_StartOffset = 0;
  EXPECT_EQ(disk_.FindInsertPosition(p), 0u);
  p.m_StartOffset = 64 * MiB;
  EXPECT_EQ(disk_.FindInsertPosition(p), size_t(disk_.GetPartitionCount()));
}

// --- sectors ---

TEST_F(DiskTest, SectorReadsAndWritesAtTheDiskEdgeAndBadArguments) {
  MakeDisk(8 * MiB, "label: dos\n,,7\n");
  OpenAndEnumerate();
  std::vector<BYTE> buf(512, 0x5A);
  const LONGLONG last = 8 * MiB - kSector;
  EXPECT_TRUE(disk_.WriteSector(last, buf.data()));
  std::vector<BYTE> back(512, 0);
  EXPECT_TRUE(disk_.ReadSector(last, back.data()));
  EXPECT_EQ(back, buf);
  EXPECT_EQ(ImageFile(image_).Bytes(std::uint64_t(last), 512), buf);
  EXPECT_FALSE(disk_.ReadSector(last + 1, back.data()));
  EXPECT_EQ(disk_.m_Error.m_Code, DWORD(ZV_ERROR_DISK_BAD_OFFSET));
  EXPECT_LAST_ERROR(DWORD(ZV_ERROR_DISK_BAD_OFFSET));
  EXPECT_FALSE(disk_.ReadSector(-512, back.data()));
  EXPECT_FALSE(disk_.WriteSector(0, nullptr));
  EXPECT_EQ(disk_.m_Error.m_Code, DWORD(ZV_ERROR_DISK_BAD_BUFFER));
  disk_.Close();
  EXPECT_FALSE(disk_.ReadSector(0, back.data()));
  EXPECT_EQ(disk_.m_Error.m_Code, DWORD(ZV_ERROR_DISK_NOT_OPEN));
  EXPECT_EQ(disk_.m_DiskSize, 1u);
}

TEST_F(DiskTest, EnumerateOfAnEmptyDiskIsNotReady) {
  MakeDisk(0, "");
  disk_.m_DiskNumber = 0;
  ASSERT_TRUE(disk_.Open());
  EXPECT_EQ(disk_.m_DiskSize, 0u);
  EXPECT_FALSE(disk_.Enumerate());
  EXPECT_EQ(disk_.m_Error.m_Code, DWORD(ERROR_NOT_READY));
  EXPECT_EQ(disk_.GetPartitionCount(), 0u);
}

TEST_F(DiskTest, OpenOfAMissingDiskFailsAndEnumerateOfAClosedDiskSaysNotOpen) {
  MakeDisk(8 * MiB, "");
  CZVDisk other;
  other.m_DiskNumber = 3;
  EXPECT_FALSE(other.Open());
  EXPECT_EQ(other.m_Error.m_Code, DWORD(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(other.Enumerate());
  EXPECT_EQ(other.m_Error.m_Code, DWORD(ZV_ERROR_DISK_NOT_OPEN));
}

// --- activation ---

TEST_F(DiskTest, SetActivePartitionMovesTheBootFlag) {
  MakeDisk(64 * MiB, "label: dos\n,10M,7,*\n,10M,7\n");
  OpenAndEnumerate();
  ASSERT_TRUE(disk_.SetActivePartition(2));
  auto dump = zvtesting::SfdiskDump(image_);
  ASSERT_EQ(dump.size(), 2u);
  EXPECT_FALSE(dump[0].bootable);
  EXPECT_TRUE(dump[1].bootable);
  EXPECT_TRUE(disk_.GetPartitionAtOffset(LONGLONG(dump[1].start * 512)).m_Active) << "refreshed";
}

TEST_F(DiskTest, SetActivePartitionWithUnknownNumberFailsAndWritesNothing) {
  MakeDisk(64 * MiB, "label: dos\n,10M,7,*\n,10M,7\n");
  OpenAndEnumerate();
  auto before = ImageFile(image_).Bytes(0, 512);
  EXPECT_FALSE(disk_.SetActivePartition(7));
  EXPECT_EQ(disk_.m_Error.m_Code, DWORD(ERROR_NOT_FOUND));
  EXPECT_EQ(ImageFile(image_).Bytes(0, 512), before) << "no boot flag may be cleared";
}

// --- partition creation ---

struct CreateCase {
  const char* name;
  const char* script;
  LONGLONG offset, size;
  DWORD type;
  DWORD error;  // 0: success
  LONGLONG start, length;  // of the new partition (bytes), when created
};

// 64 MiB disk: cylinders of 16065 sectors; the 8th cylinder ends at sector 128519.
const CreateCase kCreateCases[] = {
    {"WholeEmptyDiskEndsOnACylinder", "label: dos\n", -1, -1, 0x07, 0, kTrack, (128520 - 63) * kSector},
    {"HeadZeroSectorOneKeepsItsOffset", "label: dos\n", 16065 * kSector, 2 * kCylinder, 0x07, 0, 16065 * kSector,
     2 * kCylinder},
    {"HeadOneSectorOneKeepsItsOffset", "label: dos\n", (16065 + 63) * kSector, 2 * kCylinder, 0x07, 0,
     (16065 + 63) * kSector, 2 * kCylinder - kTrack},
    {"HeadZeroSectorTwoMovesToTheNextCylinder", "label: dos\n", (16065 + 1) * kSector, 2 * kCylinder, 0x07, 0,
     32130 * kSector, 2 * kCylinder},
    // Free extent [16065, 48195) between two partitions; a start inside it that is moved to the next
    // cylinder must not carry the whole extent length past the next partition.
    {"OverlapRegressionCapsAtTheExtentAfterAlignedStart",
     "label: dos\nstart=63, size=16002, type=7\nstart=48195, size=16065, type=7\n", (16065 + 100) * kSector,
     2 * kCylinder, 0x07, 0, 32130 * kSector, kCylinder},
    {"SizeThatComesOutZeroIsDiskFull", "label: dos\nstart=63, size=16002, type=7\nstart=40000, size=16065, type=7\n",
     (16065 + 100) * kSector, kCylinder, 0x07, ERROR_DISK_FULL, 0, 0},
    {"FourPrimariesFullIsNoRoom",
     "label: dos\nstart=63, size=16002, type=7\nstart=16065, size=16065, type=7\nstart=32130, size=16065, "
     "type=7\nstart=48195, size=16065, type=7\n",
     -1, -1, 0x07, ZV_ERROR_DISK_NO_ROOM, 0, 0},
    {"SecondContainerRefused", "label: dos\nstart=63, size=16002, type=5\n", 40000 * kSector, kCylinder, 0x0F,
     ZV_ERROR_DISK_SECOND_EXTENDED, 0, 0},
    {"OffsetInNoExtentIsNoRoom", "label: dos\nstart=63, size=16002, type=7\n", 100 * kSector, kCylinder, 0x07,
     ZV_ERROR_DISK_NO_ROOM, 0, 0},
    // Half a cylinder before the container: a logical partition at the container's start.
    {"RequestJustBeforeTheContainerBecomesLogical", "label: dos\nstart=63, size=16002, type=7\nstart=32130, size=64260, type=5\n",
     (32130 - 8000) * kSector, 3 * kCylinder, 0x07, 0, (32130 + 63) * kSector, 2 * kCylinder - kTrack},
};

TEST_F(DiskTest, CreationTableOnMbrImages) {
  for (const auto& c : kCreateCases) {
    SCOPED_TRACE(c.name);
    zvtesting::MachineBuilder m;
    std::string image = zvtesting::AddDisk(m, 0, 64 * MiB);
    zvtesting::Sfdisk(image, c.script);
    m.Build();
    auto before = zvtesting::SfdiskDump(image);
    auto mbrBefore = ImageFile(image).Bytes(0, 512);
    CZVDisk disk;
    ASSERT_TRUE(disk.Open());
    ASSERT_TRUE(disk.Enumerate());
    ULONGLONG start = 0;
    BOOL ok = disk.CreatePartition(&start, c.offset, c.size, c.type);
    if (c.error) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(disk.m_Error.m_Code, c.error);
      EXPECT_LAST_ERROR(c.error);
      EXPECT_EQ(ImageFile(image).Bytes(0, 512), mbrBefore) << "a refused request writes nothing";
      continue;
    }
    ASSERT_TRUE(ok) << disk.m_Error.m_Code;
    EXPECT_EQ(LONGLONG(start), c.start);
    CZVPartition made = disk.GetPartitionAtOffset(c.start);
    EXPECT_EQ(made.m_Length, c.length);
    EXPECT_EQ(made.m_Type, c.type);
    EXPECT_EQ((made.m_StartOffset + made.m_Length) % kCylinder, 0) << "ends on a cylinder boundary";
    auto after = zvtesting::SfdiskDump(image);
    auto it = std::find_if(after.begin(), after.end(), [&](auto& d) { return LONGLONG(d.start * 512) == c.start; });
    ASSERT_NE(it, after.end()) << "sfdisk sees the new partition";
    EXPECT_EQ(LONGLONG(it->size * 512), c.length);
    EXPECT_EQ(after.size(), before.size() + 1);
    image_ = image;
    ExpectNoOverlap();
  }
}

// Every device request of a creation failing in turn: the creation answers TRUE exactly when the new
// table reached the disk (a caller that retries a FALSE would make a second partition), and a
// refresh that failed after the table was written leaves a list that the next Refresh completes.
TEST(DiskCreateFaultTest, TrueExactlyWhenTheTableIsOnDisk) {
  struct Case {
    const char* name;
    const char* script;
    LONGLONG offset;
  } cases[] = {
      {"Primary", "label: dos\nstart=63, size=16002, type=7\n", 2 * kCylinder},
      {"Logical", "label: dos\nstart=63, size=16002, type=7\nstart=16065, size=64260, type=5\n", 16065 * kSector},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unsigned writtenButRefreshFailed = 0;
    for (unsigned n = 1;; ++n) {
      SCOPED_TRACE(n);
      zvtesting::MachineBuilder m;
      const std::string image = zvtesting::AddDisk(m, 0, 64 * MiB);
      zvtesting::Sfdisk(image, c.script);
      m.Build();
      const std::size_t before = zvtesting::SfdiskDump(image).size();
      CZVDisk disk;
      ASSERT_TRUE(disk.Open());
      ASSERT_TRUE(disk.Enumerate());
      ULONGLONG start = 0;
      BOOL ok = FALSE;
      unsigned hits = 0;
      {
        zvtesting::ScopedFault fault("DeviceIoControl", ERROR_IO_DEVICE, u"", n);
        ok = disk.CreatePartition(&start, c.offset, kCylinder, 0x07);
        hits = fault.Hits();
      }
      const bool written = zvtesting::SfdiskDump(image).size() == before + 1;
      EXPECT_EQ(bool(ok), written);
      if (hits == 0) break;
      if (!written) continue;
      if (disk.GetPartitionAtOffset(LONGLONG(start)).m_Type != 0x07) {  // the refresh failed
        ++writtenButRefreshFailed;
        ASSERT_TRUE(disk.Refresh());
      }
      EXPECT_EQ(disk.GetPartitionAtOffset(LONGLONG(start)).m_Type, 0x07u);
    }
    EXPECT_GE(writtenButRefreshFailed, 1u) << "no fault hit the refresh after the table was written";
  }
}

TEST_F(DiskTest, LogicalPartitionsFillAContainerWithoutOverlapAndExactLinks) {
  // Container over cylinders 1-6; logicals are added at the start, at the end and between.
  MakeDisk(64 * MiB, "label: dos\nstart=63, size=16002, type=7\nstart=16065, size=96390, type=5\n");
  OpenAndEnumerate();
  ULONGLONG a = 0, b = 0, c = 0;
  ASSERT_TRUE(disk_.CreatePartition(&a, 16065 * kSector, kCylinder, 0x07)) << disk_.m_Error.m_Code;
  EXPECT_EQ(LONGLONG(a), (16065 + 63) * kSector);
  ASSERT_TRUE(disk_.CreatePartition(&b, 4 * kCylinder, 2 * kCylinder, 0x0C)) << disk_.m_Error.m_Code;
  EXPECT_EQ(LONGLONG(b), 4 * kCylinder + kTrack) << "free space stays in front: a record of its own";
  ASSERT_TRUE(disk_.CreatePartition(&c, 2 * kCylinder, kCylinder, 0x07)) << disk_.m_Error.m_Code;
  EXPECT_EQ(LONGLONG(c), 2 * kCylinder + kTrack) << "between the two: the chain is shifted";
  ExpectNoOverlap();

  auto dump = zvtesting::SfdiskDump(image_);
  std::vector<std::uint64_t> logicals;
  for (auto& d : dump)
    if (d.number >= 5) logicals.push_back(d.start * 512);
  EXPECT_EQ(logicals, (std::vector<std::uint64_t>{a, c, b})) << "chain order follows the disk";

  // Every link spans exactly its record's track and the partition that follows it.
  ImageFile file(image_);
  zvplatform::layout::Geometry g;
  g.diskSize = file.Size();
  zvplatform::layout::MbrLayout l;
  ASSERT_EQ(zvplatform::layout::ReadMbrLayout(file, g, l), 0u);
  for (size_t grp = 4; grp + 4 < l.entries.size(); grp += 4) {
    const auto& link = l.entries[grp + 1];
    if (!link.PartitionType) continue;
    const auto& next = l.entries[grp + 4];
    EXPECT_EQ(link.StartingOffset.QuadPart + link.PartitionLength.QuadPart,
              next.StartingOffset.QuadPart + next.PartitionLength.QuadPart)
        << "group " << grp;
  }
}

TEST_F(DiskTest, FirstLogicalGrowsAFourEntryLayoutAndLogicalErrors) {
  MakeDisk(64 * MiB, "label: dos\nstart=16065, size=64260, type=5\n");
  // No record at the container's start: the layout holds the four MBR slots only.
  std::vector<BYTE> zero(512, 0);
  ASSERT_TRUE(ImageFile(image_).Write(16065 * 512, zero.data(), 512));
  OpenAndEnumerate();
  ZVDriveLayout layout;
  ASSERT_TRUE(disk_.GetDriveLayout(layout));
  ASSERT_EQ(layout.Count(), 4u);
  ULONGLONG out = 0;
  EXPECT_FALSE(disk_.CreateLogicalPartition(&out, -1, -1, 0x0F));
  EXPECT_EQ(disk_.m_Error.m_Code, DWORD(ZV_ERROR_DISK_EXTENDED_TYPE));
  EXPECT_FALSE(disk_.CreateLogicalPartition(nullptr, -1, -1, 0x07));
  EXPECT_EQ(disk_.m_Error.m_Code, DWORD(ERROR_INVALID_PARAMETER));
  ASSERT_TRUE(disk_.CreateLogicalPartition(&out, -1, -1, 0x07));
  EXPECT_EQ(LONGLONG(out), (16065 + 63) * kSector);
  auto made = disk_.GetPartitionAtOffset(LONGLONG(out));
  EXPECT_EQ(made.m_Length, 4 * kCylinder - kTrack) << "size -1 fills the container up to its end";
  ASSERT_TRUE(disk_.GetDriveLayout(layout));
  EXPECT_EQ(layout.Count(), 8u) << "the first logical partition adds the first record";
  ExpectNoOverlap();

  CZVDisk fresh;
  ASSERT_TRUE(fresh.Open());
  EXPECT_FALSE(fresh.CreateLogicalPartition(&out, -1, -1, 0x07));
  EXPECT_EQ(fresh.m_Error.m_Code, DWORD(ZV_ERROR_DISK_NOT_ENUMERATED));
}

// --- partition creation: what it may touch, and failures on the way ---

// Creations on 64 MiB disks, each with the free extent it is placed in and the table records that
// may change besides (sectors): the MBR, the container's first record, the records of the chain.
struct PlacedCase {
  const char* name;
  const char* script;
  LONGLONG offset, size;
  DWORD type;
  std::uint64_t freeStart, freeEnd;
  std::set<std::uint64_t> records;
};

const PlacedCase kPlacedCases[] = {
    // The logical at 16128 ends 10 sectors into cylinder 2: the new record must not go to 32130.
    {"AfterALogicalThatEndsOffACylinder", "label: dos\nstart=16065, size=96390, type=5\nstart=16128, size=16012, type=83\n",
     16165 * kSector, 2 * kCylinder, 0x07, 32140, 112455, {0, 16065}},
    // The next logical's record lies at 80325, one sector before its data: the new partition ends
    // before it and links to it where it is.
    {"BetweenTwoLogicals",
     "label: dos\nstart=16065, size=96390, type=5\nstart=16128, size=16002, type=83\nstart=80326, size=32129, type=83\n",
     2 * kCylinder, -1, 0x0C, 32130, 80325, {0, 16065, 80325}},
    {"FirstLogicalInAnEmptyContainer", "label: dos\nstart=16065, size=96390, type=5\n", 16065 * kSector, -1, 0x07, 16128,
     112455, {0, 16065}},
    {"PrimaryOnAnEmptyDisk", "label: dos\n", -1, -1, 0x07, 63, 131072, {0}},
    {"ContainerAfterAPrimary", "label: dos\nstart=63, size=16002, type=7\n", -1, -1, 0x05, 16065, 131072, {0}},
};

// Host calls of the sweep: the disk writes and flushes are counted, one of them can fail, and the
// places written are kept so that a run is undone by copying them back.
namespace sweep {
unsigned writes = 0, syncs = 0, failWrite = 0, failSync = 0;
std::string image;  // the disk's image: other files' calls pass untouched
std::vector<std::pair<std::uint64_t, std::size_t>> written;
bool OnImage(int fd) {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec) == image;
}
std::int64_t Write(int fd, const void* buf, std::size_t n, std::uint64_t offset) {
  if (!OnImage(fd)) return zvplatform::host::RealCalls().pwrite(fd, buf, n, offset);
  if (++writes == failWrite) return -5;  // EIO
  written.emplace_back(offset, n);
  return zvplatform::host::RealCalls().pwrite(fd, buf, n, offset);
}
int Sync(int fd) {
  if (!OnImage(fd)) return zvplatform::host::RealCalls().fsync(fd);
  if (++syncs == failSync) return -5;
  return zvplatform::host::RealCalls().fsync(fd);
}
}  // namespace sweep

// A partition creation with its disk prepared once; each run starts from a fresh copy.
class PlacedCreation {
 public:
  explicit PlacedCreation(const PlacedCase& c) : c_(c) {
    image_ = zvtesting::AddDisk(m_, 0, 64 * MiB);
    zvtesting::Sfdisk(image_, c.script);
    m_.Build();
    base_ = m_.Folder() + "/base.img";
    sweep::image = std::filesystem::canonical(image_).string();
    sweep::written.clear();
    std::filesystem::copy_file(image_, base_);
    before_ = zvtesting::SfdiskDump(image_);
  }
  // The disk as it was before the last run.
  void Reset() {
    ImageFile from(base_), to(image_);
    for (const auto& [offset, n] : sweep::written)
      ASSERT_TRUE(to.Write(offset, from.Bytes(offset, n).data(), DWORD(n)));
    sweep::written.clear();
  }
  // The creation, with the disk writes (or flushes) failing at call `failWrite` (`failSync`).
  BOOL Run(ULONGLONG* start, DWORD* error, unsigned failWrite = 0, unsigned failSync = 0) {
    using zvplatform::host::HostCalls;
    using zvplatform::host::ScopedHostCall;
    sweep::writes = sweep::syncs = 0;
    sweep::failWrite = failWrite;
    sweep::failSync = failSync;
    ScopedHostCall<std::int64_t (*)(int, const void*, std::size_t, std::uint64_t)> w(&HostCalls::pwrite, sweep::Write);
    ScopedHostCall<int (*)(int)> f(&HostCalls::fsync, sweep::Sync);
    CZVDisk disk;
    if (!disk.Open() || !disk.Enumerate()) return FALSE;
    BOOL ok = disk.CreatePartition(start, c_.offset, c_.size, c_.type);
    *error = disk.m_Error.m_Code;
    return ok;
  }
  const std::string& Image() const { return image_; }
  const std::vector<zvtesting::SfdiskPart>& Before() const { return before_; }

 private:
  const PlacedCase& c_;
  zvtesting::MachineBuilder m_;
  std::string image_, base_;
  std::vector<zvtesting::SfdiskPart> before_;
};

// Each creation of the table on its disk, after one run without faults that made the partition at `start`.
void EachPlacedCreation(const std::function<void(const PlacedCase&, PlacedCreation&, ULONGLONG start)>& check) {
  for (const auto& c : kPlacedCases) {
    SCOPED_TRACE(c.name);
    PlacedCreation run(c);
    ULONGLONG start = 0;
    DWORD error = 0;
    ASSERT_TRUE(run.Run(&start, &error)) << error;
    check(c, run, start);
  }
}

// No sector outside the free extent is written but the table's own records; the partitions that
// were there keep their place, and filling the new one to its last sector loses none of them.
TEST(PartitionPlacementTest, CreationChangesNothingOutsideItsFreeExtent) {
  EachPlacedCreation([](const PlacedCase& c, PlacedCreation& run, ULONGLONG start) {
    // Every write that reached the disk, sector by sector.
    ASSERT_FALSE(sweep::written.empty());
    for (const auto& [offset, n] : sweep::written)
      for (std::uint64_t sector = offset / 512; sector < (offset + n) / 512; ++sector)
        EXPECT_TRUE((sector >= c.freeStart && sector < c.freeEnd) || c.records.count(sector)) << "sector " << sector << " written";
    auto after = zvtesting::SfdiskDump(run.Image());
    ASSERT_EQ(after.size(), run.Before().size() + 1);
    auto made = std::find_if(after.begin(), after.end(), [&](auto& p) { return p.start * 512 == start; });
    ASSERT_NE(made, after.end());
    EXPECT_GE(made->start, c.freeStart);
    EXPECT_LE(made->start + made->size, c.freeEnd);
    // Fill the new partition whole: everything that was there is still listed.
    ImageFile file(run.Image());
    std::vector<BYTE> fill(made->size * 512, 0xA5);
    ASSERT_TRUE(file.Write(made->start * 512, fill.data(), DWORD(fill.size())));
    auto filled = zvtesting::SfdiskDump(run.Image());
    for (const auto& old : run.Before()) {
      if (old.type == 0x05 || old.type == 0x0F) continue;
      EXPECT_TRUE(std::any_of(filled.begin(), filled.end(), [&](auto& p) { return p.start == old.start && p.size == old.size; }))
          << "partition at " << old.start << " lost";
    }
  });
}

// The sweep: every disk write, then every flush, of each creation fails in turn. Each run ends
// with the old table or the new one, and the answer says which.
TEST(PartitionPlacementTest, FailedWriteDuringCreationLeavesTheOldTableOrTheNewAndSaysWhich) {
  EachPlacedCreation([](const PlacedCase&, PlacedCreation& run, ULONGLONG start) {
    DWORD error = 0;
    const auto created = zvtesting::SfdiskDump(run.Image());
    for (bool flush : {false, true}) {
      for (unsigned n = 1;; ++n) {
        SCOPED_TRACE((flush ? "flush " : "write ") + std::to_string(n));
        run.Reset();
        BOOL ok = run.Run(&start, &error, flush ? 0 : n, flush ? n : 0);
        const bool fired = (flush ? sweep::syncs : sweep::writes) >= n;
        auto table = zvtesting::SfdiskDump(run.Image());
        if (ok) {
          EXPECT_EQ(table, created);
        } else {
          EXPECT_TRUE(fired);
          EXPECT_EQ(table, run.Before()) << "a failed creation leaves the old table";
        }
        if (!fired) break;
      }
    }
  });
}

// The copy engine's bootable-USB request: one partition from the track to 4 MiB before the end.
TEST_F(DiskTest, BootableUsbRequestOnAWipedDisk) {
  for (DWORD type : {0x07u, 0x17u}) {
    SCOPED_TRACE(type);
    zvtesting::MachineBuilder m;
    std::string image = zvtesting::AddDisk(m, 0, 64 * MiB, "USBSTOR");
    m.Build();
    CZVDisk disk;
    ASSERT_TRUE(disk.Open());
    ASSERT_TRUE(disk.Enumerate());
    EXPECT_EQ(disk.GetPartitionCount(), 1u) << "one extent, no partition";
    ULONGLONG start = 0;
    ASSERT_TRUE(disk.CreatePartition(&start, LONGLONG(disk.m_TrackSize), LONGLONG(disk.m_DiskSize) - 0x400000, type))
        << disk.m_Error.m_Code;
    disk.Close();
    ASSERT_TRUE(disk.Open());
    ASSERT_TRUE(disk.Refresh());
    EXPECT_EQ(LONGLONG(start), kTrack);
    CZVPartition p = disk.GetPartitionAtOffset(LONGLONG(start));
    EXPECT_EQ(p.m_Type, type);
    EXPECT_EQ(p.m_PartitionNumber, 1u);
    auto dump = zvtesting::SfdiskDump(image);
    ASSERT_EQ(dump.size(), 1u);
    EXPECT_EQ(dump[0].start, 63u);
    EXPECT_EQ(dump[0].size, 112455u - 63u) << "the end (4 MiB before the disk's) rounded down to a cylinder";
    EXPECT_EQ(dump[0].type, type);
    auto mbr = ImageFile(image).Bytes(0, 512);
    EXPECT_EQ(mbr[0x1FE], 0x55);
    EXPECT_EQ(mbr[0x1BE + 1], 1) << "CHS start: head 1";
    EXPECT_EQ(mbr[0x1BE + 2], 1) << "sector 1, cylinder 0";
  }
}

// --- GPT through the partition tools module ---

TEST_F(DiskTest, GptDiskWithoutToolsModuleFailsToOpenAndMbrStillWorks) {
  testhooks::ResetQuickmendToolsApi();
  image_ = zvtesting::AddDisk(m_, 0, 32 * MiB);
  zvtesting::Sgdisk(image_, {"-n", "1:2048:+8M"});
  std::string mbr = zvtesting::AddDisk(m_, 1, 32 * MiB);
  zvtesting::Sfdisk(mbr, "label: dos\n,,7\n");
  m_.Build();
  CZVDisk gpt;
  EXPECT_FALSE(gpt.Open());
  EXPECT_EQ(gpt.m_Error.m_Code, DWORD(ERROR_INVALID_FUNCTION));
  EXPECT_TRUE(gpt.m_IsGPT);
  ULONGLONG out = 0;
  EXPECT_FALSE(gpt.CreatePartition(&out, -1, -1, 0x07));
  CZVDisk plain;
  plain.m_DiskNumber = 1;
  EXPECT_TRUE(plain.Open());
  EXPECT_TRUE(plain.Enumerate());
  testhooks::ResetQuickmendToolsApi();
}

}  // namespace

namespace {

TEST(DiskDeviceTest, FriendlyNameAndBusFromTheDeviceTable) {
  zvtesting::MachineBuilder m;
  zvtesting::AddDisk(m, 0, 8 * MiB, "IDE");
  zvtesting::AddDisk(m, 1, 8 * MiB, "USBSTOR");
  zvtesting::AddDisk(m, 2, 8 * MiB, "SCSI");
  m.Build();
  struct {
    DWORD disk;
    bool ideOrScsi;
    const char16_t* name;
  } cases[] = {{0, true, u"ZV Test Disk 0"}, {1, false, u"ZV Test Disk 1"}, {2, true, u"ZV Test Disk 2"}};
  for (const auto& c : cases) {
    CZVDisk disk;
    disk.m_DiskNumber = c.disk;
    EXPECT_EQ(disk.IsIdeOrScsi(), c.ideOrScsi) << c.disk;
    WCHAR name[MAX_PATH] = {};
    EXPECT_TRUE(disk.GetFriendlyName(name, MAX_PATH));
    EXPECT_EQ(std::u16string(name), c.name);
  }
  std::vector<CZVPartition> all;
  EXPECT_EQ(CZVDisk::GetAllPartitions(all, 0), E_FAIL);
  EXPECT_EQ(CZVDisk::GetAllPartitions(all, 3), S_OK) << "wiped disks list their one extent";
  EXPECT_EQ(all.size(), 3u);
  EXPECT_EQ(all[1].m_DiskNumber, 1u);
}

}  // namespace
