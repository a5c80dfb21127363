// Partition roles on the machine's disks: system reserved (boot manager, BCD store, under 1 GiB),
// the recovery label and the order in which several candidates are found.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "disks/ZVDisk.h"
#include "platform/testing/disk_fixtures.h"
#include "platform/testing/machine_builder.h"

using namespace zvlib;
using zvtesting::ImageFile;

namespace {

constexpr std::uint64_t MiB = 1024 * 1024;

void Touch(const std::string& path) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << "x";
}

// A letterless partition whose files live in <machine>/volumes/<name>.
void Volume(zvtesting::MachineBuilder& m, int disk, int partition, const std::string& name, bool bootmgr, bool bcd) {
  m.RawXml("<volume disk=\"" + std::to_string(disk) + "\" partition=\"" + std::to_string(partition) +
           "\" folder=\"volumes/" + name + "\"/>");
  std::filesystem::create_directories(m.Folder() + "/volumes/" + name);
  if (bootmgr) Touch(m.Folder() + "/volumes/" + name + "/bootmgr");
  if (bcd) Touch(m.Folder() + "/volumes/" + name + "/Boot/BCD");
}

class RolesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Disk 0: exactly 1 GiB with the boot files; one sector less with them; boot manager alone;
    // a 0xDE partition whose boot sector reads "RECOVERY".
    std::string disk0 = zvtesting::AddDisk(m_, 0, 4096 * MiB);
    zvtesting::Sfdisk(disk0,
                      "label: dos\nstart=2048, size=2097152, type=7\nstart=2099200, size=2097151, type=7\n"
                      "start=4196352, size=20480, type=7\nstart=4216832, size=20480, type=de\n");
    Volume(m_, 0, 1, "exact", true, true);
    Volume(m_, 0, 2, "shorter", true, true);
    Volume(m_, 0, 3, "nobcd", true, false);
    std::vector<BYTE> sector(512, 0);
    std::memcpy(&sector[3], "RECOVERY", 8);
    sector[510] = 0x55;
    sector[511] = 0xAA;
    ASSERT_TRUE(ImageFile(disk0).Write(4216832ull * 512, sector.data(), 512));
    // Disk 1: a second system-reserved partition, later in disk order.
    std::string disk1 = zvtesting::AddDisk(m_, 1, 64 * MiB);
    zvtesting::Sfdisk(disk1, "label: dos\nstart=2048, size=20480, type=7\n");
    Volume(m_, 1, 1, "second", true, true);
    m_.Drive(u'C');
    m_.Build();
  }
  zvtesting::MachineBuilder m_;
};

TEST_F(RolesTest, SystemReservedNeedsBothBootFilesAndLessThanOneGiB) {
  CZVDisk disk;
  ASSERT_TRUE(disk.Open());
  ASSERT_TRUE(disk.Enumerate());
  struct {
    DWORD number;
    BYTE srp;
  } cases[] = {{1, 0}, {2, 1}, {3, 0}};
  for (const auto& c : cases) {
    CZVPartition p;
    for (DWORD i = 0; i < disk.GetPartitionCount(); ++i)
      if (!disk.GetPartition(i).m_Unallocated && disk.GetPartition(i).m_PartitionNumber == c.number) p = disk.GetPartition(i);
    ASSERT_NE(p.m_Length, 0) << c.number;
    EXPECT_EQ(p.m_SRP, c.srp) << "partition " << c.number;
    EXPECT_EQ(p.m_UP, 0) << "no Windows on it";
  }
}

TEST_F(RolesTest, RecoveryLabelOnA0xDEPartitionIsIgnored) {
  CZVDisk disk;
  ASSERT_TRUE(disk.Open());
  ASSERT_TRUE(disk.Enumerate());
  CZVPartition de = disk.GetPartitionAtOffset(4216832ll * 512);
  ASSERT_EQ(de.m_Type, 0xDE);
  EXPECT_TRUE(de.m_Volume.IsRecovery()) << "the label is there";
  EXPECT_EQ(disk.GetRecoveryPartitionIndex(), -1);
  EXPECT_EQ(disk.GetRecoveryPartition().m_Length, 0);
}

TEST_F(RolesTest, TheLastSystemReservedPartitionOverAllDisksWins) {
  CZVPartition srp;
  ASSERT_EQ(CZVDisk::GetSystemPartFromFlag(ZV_SYSTEM_PART_SRP, srp), S_OK);
  EXPECT_EQ(srp.m_DiskNumber, 1u);
  EXPECT_EQ(srp.m_PartitionNumber, 1u);
}

// The Virtual Disk Service is not part of this system: the flag leaves the disk on its I/O controls.
TEST_F(RolesTest, VdsFlagFallsBackToTheDiskControls) {
  CZVDisk disk;
  disk.m_UseVds = true;
  ASSERT_TRUE(disk.Open());
  EXPECT_EQ(disk.m_VdsDisk, nullptr);
  EXPECT_EQ(disk.m_MediaType, DWORD(FixedMedia));
  ASSERT_TRUE(disk.Enumerate());
  EXPECT_EQ(disk.GetPartitionAtOffset(2048 * 512).m_PartitionNumber, 1u);
}

}  // namespace
