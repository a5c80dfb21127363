// GPT disks through our partition tools module, loaded from the machine's module folder.
#include "disks/QuickmendTools.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "disks/ZVDisk.h"
#include "host/host.h"
#include "platform/testing/disk_fixtures.h"
#include "platform/testing/machine_builder.h"
#include "platform/testing/win32_test.h"
#include "win/errors.h"

using namespace zvlib;

namespace {

constexpr std::uint64_t MiB = 1024 * 1024;

// A machine with a GPT disk 0 and the tools module in its module folder. The module runs on the
// process's one platform, so it works on the machine the builder made active.
class QuickmendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_.Drive(u'C');
    image_ = zvtesting::AddDisk(m_, 0, 64 * MiB);
    zvtesting::Sgdisk(image_, {"-n", "1:2048:+8M", "-t", "1:EF00", "-c", "1:EFI system", "-n", "2:0:+16M", "-t", "2:0700"});
    m_.Build();
    std::string module = m_.HostPath(u"C:\\Program Files\\ZRV\\XPDQuickmendTools.dll");
    std::filesystem::create_directories(std::filesystem::path(module).parent_path());
    std::filesystem::copy_file(ZV_QUICKMEND_MODULE, module);
  }
  void TearDown() override { testhooks::ResetQuickmendToolsApi(); }
  zvtesting::MachineBuilder m_;
  std::string image_;
};

TEST_F(QuickmendTest, GptDiskIsListedThroughTheModuleAsSgdiskShowsIt) {
  testhooks::ResetQuickmendToolsApi();
  QuickmendToolsApi* api = GetQuickmendToolsApi();
  ASSERT_NE(api, nullptr);
  ASSERT_NE(api->m_Module, nullptr) << "loaded from this library's folder";
  CZVDisk disk;
  ASSERT_TRUE(disk.Open()) << disk.m_Error.m_Code;
  EXPECT_TRUE(disk.m_IsGPT);
  EXPECT_NE(disk.m_ToolsDisk, -1);
  ASSERT_TRUE(disk.Enumerate());
  auto print = zvtesting::SgdiskPrint(image_);
  ASSERT_EQ(print.size(), 2u);
  std::vector<CZVPartition> used;
  for (DWORD i = 0; i < disk.GetPartitionCount(); ++i)
    if (!disk.GetPartition(i).m_Unallocated) used.push_back(disk.GetPartition(i));
  ASSERT_EQ(used.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(used[i].m_StartOffset, LONGLONG(print[i].start * 512));
    EXPECT_EQ(used[i].m_Length, LONGLONG((print[i].end + 1 - print[i].start) * 512));
    EXPECT_EQ(used[i].m_PartitionNumber, DWORD(i + 1));
    EXPECT_EQ(used[i].m_Type, 0) << "GPT partitions carry no type byte";
  }
  EXPECT_EQ(std::u16string(used[0].m_GptName), u"EFI system");
  EXPECT_EQ(std::u16string(used[0].m_GptType), u"{C12A7328-F81F-11D2-BA4B-00A0C93EC93B}");
  EXPECT_EQ(std::u16string(used[1].m_Volume.m_VolumeName).substr(0, 11), u"\\\\?\\Volume{");

  // Creation: the module aligns the start to 1 MiB and keeps the partition in the free space.
  ULONGLONG start = 0;
  ASSERT_TRUE(disk.CreatePartition(&start, LONGLONG(disk.m_TrackSize), 8 * MiB, 0x07)) << disk.m_Error.m_Code;
  auto after = zvtesting::SgdiskPrint(image_);
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[2].start * 512, start);
  EXPECT_EQ(start, (2048 + 8 * 2048 + 16 * 2048) * 512) << "the first free space after the two partitions";
  EXPECT_EQ((after[2].end + 1 - after[2].start) * 512, 8 * MiB);
  EXPECT_EQ(after[2].code, "0700");
  auto verify = zvtesting::RunTool({"sgdisk", "-v", image_});
  EXPECT_NE(verify.out.find("No problems found"), std::string::npos) << verify.out;
}

// The module works on the process's one platform: a fault injected here reaches its disk I/O, and
// the code it leaves as the last error is the one the disk layer reports, never a stale one.
TEST_F(QuickmendTest, FaultsInTheModulesDiskIoReachTheCallerWithTheirCode) {
  testhooks::ResetQuickmendToolsApi();
  CZVDisk disk;
  ASSERT_TRUE(disk.Open()) << disk.m_Error.m_Code;
  ASSERT_TRUE(disk.Enumerate());
  struct {
    const char* what;
    const char* op;
    DWORD error;
  } cases[] = {
      {"opening \\\\.\\PhysicalDrive0", "CreateFileW", ERROR_WRITE_PROTECT},
      {"the layout controls", "DeviceIoControl", ERROR_CRC},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    zvtesting::ScopedFault fault(c.op, c.error, u"\\\\.\\PhysicalDrive0", 1, true);
    SetLastError(ERROR_GEN_FAILURE);  // stale
    ULONGLONG start = 0;
    EXPECT_FALSE(disk.CreatePartition(&start, LONGLONG(disk.m_TrackSize), 8 * MiB, 0x07));
    EXPECT_GE(fault.Hits(), 1u) << "the module's own call failed";
    EXPECT_EQ(disk.m_Error.m_Code, c.error);
    EXPECT_EQ(zvtesting::SgdiskPrint(image_).size(), 2u) << "nothing written";
  }
}

// Failures of the module's own making come back with their code as well.
TEST_F(QuickmendTest, CreatePartitionSetsTheLastErrorOfEachFailure) {
  testhooks::ResetQuickmendToolsApi();
  QuickmendToolsApi* api = GetQuickmendToolsApi();
  CZVDisk disk;
  ASSERT_TRUE(disk.Open()) << disk.m_Error.m_Code;
  ULONGLONG out = 0;
  SetLastError(ERROR_GEN_FAILURE);
  EXPECT_EQ(api->CreatePartitionW()(disk.m_ToolsDisk + 100, 0, 8 * MiB, 7, u"", 0, &out), 1u);
  EXPECT_LAST_ERROR(ERROR_INVALID_HANDLE);
  EXPECT_EQ(api->CreatePartitionW()(disk.m_ToolsDisk, 0, 100, 7, u"", 0, &out), 1u);
  EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER);
  ASSERT_EQ(api->CreatePartitionW()(disk.m_ToolsDisk, 0, 64 * MiB, 7, u"rest", 0, &out), 0u) << "takes the free space";
  EXPECT_LAST_ERROR(ERROR_SUCCESS);
  EXPECT_FALSE(disk.CreatePartition(&out, 0, 8 * MiB, 0x07));
  EXPECT_EQ(disk.m_Error.m_Code, DWORD(ERROR_DISK_FULL));
  EXPECT_EQ(zvtesting::SgdiskPrint(image_).size(), 3u);
}

// After a creation the disk's list shows the new partition; offset -1 takes the first unallocated
// extent that holds the size (size -1: all of it).
TEST_F(QuickmendTest, CreationRefreshesTheListAndAnyOffsetTakesTheFirstFreeExtent) {
  CZVDisk disk;
  ASSERT_TRUE(disk.Open()) << disk.m_Error.m_Code;
  ASSERT_TRUE(disk.Enumerate());
  const auto usedStarts = [&disk] {
    std::vector<LONGLONG> starts;
    for (DWORD i = 0; i < disk.GetPartitionCount(); ++i)
      if (!disk.GetPartition(i).m_Unallocated) starts.push_back(disk.GetPartition(i).m_StartOffset);
    return starts;
  };
  ULONGLONG start = 0;
  ASSERT_TRUE(disk.CreatePartition(&start, -1, 4 * MiB, 0x07)) << disk.m_Error.m_Code;
  EXPECT_EQ(start, (2048 + 8 * 2048 + 16 * 2048) * 512) << "the first free space after the two partitions";
  EXPECT_EQ(usedStarts(), (std::vector<LONGLONG>{2048 * 512, (2048 + 8 * 2048) * 512, LONGLONG(start)}));
  ULONGLONG rest = 0;
  ASSERT_TRUE(disk.CreatePartition(&rest, -1, -1, 0x07)) << disk.m_Error.m_Code;
  EXPECT_EQ(rest, start + 4 * MiB);
  EXPECT_EQ(usedStarts().size(), 4u);
  auto print = zvtesting::SgdiskPrint(image_);
  ASSERT_EQ(print.size(), 4u);
  EXPECT_EQ(print[3].start * 512, rest);
  EXPECT_FALSE(disk.CreatePartition(&rest, -1, 1 * MiB, 0x07));
  EXPECT_EQ(disk.m_Error.m_Code, DWORD(ZV_ERROR_DISK_NO_ROOM)) << "no free extent is left";
}

// Without a folder of its own the library loads nothing, not even the module that a search by
// bare name would find in the module folder.
TEST_F(QuickmendTest, UnknownOwnFolderLoadsNothingByBareName) {
  zvplatform::host::ScopedHostCall<int (*)(const void*, std::string*)> noAddress(
      &zvplatform::host::HostCalls::dladdr, [](const void*, std::string*) { return -2; });
  testhooks::ResetQuickmendToolsApi();
  QuickmendToolsApi* api = GetQuickmendToolsApi();
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->m_Module, nullptr);
  CZVDisk disk;
  EXPECT_FALSE(disk.Open());
  EXPECT_EQ(disk.m_Error.m_Code, DWORD(ERROR_INVALID_FUNCTION)) << "the stub of OpenDisk";
  ULONGLONG out = 0;
  EXPECT_FALSE(disk.CreatePartition(&out, -1, -1, 0x07));
  QuickmendPartitionInfo info;
  ResetQuickmendPartitionInfo(info);
  EXPECT_FALSE(api->FindFirstPartitionByHandleExW()(0, &info));
  EXPECT_LAST_ERROR(DWORD(ERROR_INVALID_FUNCTION));
  EXPECT_EQ(api->CreatePartitionW()(0, 0, 0, 7, u"", 0, &out), 1u);
}

}  // namespace
