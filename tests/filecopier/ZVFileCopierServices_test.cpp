// The copy engine's formatting service on a real USB disk image: only the selected target's volume,
// and only a USB disk's, is formatted; the result is checked with blkid on the image.
#include "filecopier/ZVFileCopier.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "filecopier/FCUtils.h"
#include "filecopier/targets/ZVHDDDevice.h"
#include "platform/testing/disk_fixtures.h"
#include "platform/testing/machine_builder.h"
#include "platform/testing/tools.h"
#include "tests/filecopier/support/fake_targets.h"
#include "tests/filecopier/support/recording_observer.h"
#include "win/clock.h"
#include "win/errors.h"

namespace zvfilecopier {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kPartitionStart = 2048 * 512;

// A machine running Windows `major`.1 with a USB disk whose FAT32 partition at 1 MiB is the
// removable drive E:, a fixed folder-backed drive F:, and the stand-in format tools when asked.
class FormatTest : public ::testing::Test {
 protected:
  void Make(DWORD major, bool tools = true) {
    m_.Windows(major, 1, major == 6 ? 7601 : 2600).Drive(u'C').Directory(u"C:\\db").Directory(u"C:\\WINDOWS\\system32");
    m_.File(u"C:\\WINDOWS\\explorer.exe", "MZ");
    image_ = zvtesting::AddDisk(m_, 0, 64 * kMiB, "USBSTOR");
    zvtesting::Sfdisk(image_, "label: dos\n2048,40M,c\n");
    zvtesting::FormatFat(image_, kPartitionStart, 40 * kMiB, "DATA");
    m_.Drive(u'E', zvtesting::DriveKind::Removable, u"FAT32").DiskRegion(u'E', 0, 1).Drive(u'F').Build();
    if (tools) m_.Tool(u"format.com", ZV_FORMAT_TOOL).Tool(u"convert.exe", ZV_CONVERT_TOOL);
    ASSERT_TRUE(FCUtils::GetOSVersionString());

    auto manager = std::make_unique<zvtesting::FakeDeviceManager>();
    auto usb = std::make_unique<ZVHDDDevice>(DEVICE_REMOVABLE_USB_DEVICE);
    usb->m_Info.m_DeviceLetter = u'E';
    manager->Add(std::move(usb));
    auto fixed = std::make_unique<ZVHDDDevice>(DEVICE_TYPE_LOCAL_HARD_DRIVE);
    fixed->m_Info.m_DeviceLetter = u'F';
    manager->Add(std::move(fixed));
    engine_ = std::make_unique<ZVFileCopier>(std::move(manager));
    FCConfig config;
    config.DatabaseLocation = u"C:\\db\\session.db";
    ASSERT_EQ(engine_->Initialize(config), S_OK);
    ASSERT_EQ(engine_->SetObserver(&observer_), S_OK);
  }
  // The file system blkid finds in the partition.
  std::string FileSystem() const {
    return zvtesting::RunTool(
               {"blkid", "-p", "-O", std::to_string(kPartitionStart), "-s", "TYPE", "-o", "value", image_})
        .out;
  }

  zvplatform::ScopedVirtualTime time_{SYSTEMTIME{2026, 12, 6, 12, 9, 0, 0, 0}};
  zvtesting::MachineBuilder m_;
  std::string image_;
  zvtesting::RecordingObserver observer_;
  std::unique_ptr<ZVFileCopier> engine_;
};

// Formatting erases a volume: without a target, for another letter than the target's, and for a
// target that is not a USB disk, nothing is formatted.
TEST_F(FormatTest, OnlyTheSelectedUsbTargetIsFormatted) {
  Make(6);
  EXPECT_EQ(engine_->FormatDiskInNTFS(u'E'), E_ACCESSDENIED) << "no target";
  ASSERT_EQ(engine_->SelectTargetDeviceFromLetter(u'F'), S_OK);
  EXPECT_EQ(engine_->FormatDiskInNTFS(u'F'), E_ACCESSDENIED) << "a fixed disk";
  EXPECT_EQ(engine_->FormatDiskInNTFS(u'E'), E_ACCESSDENIED) << "not the target";
  ASSERT_EQ(engine_->SelectTargetDeviceFromLetter(u'E'), S_OK);
  EXPECT_EQ(engine_->FormatDiskInNTFS(u'C'), E_ACCESSDENIED) << "not the target";
  EXPECT_EQ(FileSystem(), "vfat\n");

  EXPECT_EQ(engine_->FormatDiskInNTFS(u'e'), S_OK);
  EXPECT_EQ(FileSystem(), "ntfs\n");
}

// Windows XP formats FAT32 and converts it.
TEST_F(FormatTest, OnXpTheVolumeIsFormattedFat32AndConverted) {
  Make(5);
  ASSERT_EQ(engine_->SelectTargetDeviceFromLetter(u'E'), S_OK);
  EXPECT_EQ(engine_->FormatDiskInNTFS(u'E'), S_OK);
  EXPECT_EQ(FileSystem(), "ntfs\n");
}

// Without the tool nothing can be formatted, and the failure is answered.
TEST_F(FormatTest, MissingToolAnswersTheFormatFailure) {
  Make(6, false);
  ASSERT_EQ(engine_->SelectTargetDeviceFromLetter(u'E'), S_OK);
  EXPECT_EQ(engine_->FormatDiskInNTFS(u'E'), static_cast<HRESULT>(0x8004010F));
  EXPECT_EQ(FileSystem(), "vfat\n");
}

}  // namespace
}  // namespace zvfilecopier
