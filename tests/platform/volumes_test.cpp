// Volume labels given at run time: what SetVolumeLabelW accepts and refuses, and what
// GetVolumeInformationW answers afterwards.
#include "win/volumes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/testing/disk_fixtures.h"
#include "platform/testing/machine_builder.h"
#include "platform/testing/tools.h"
#include "platform/testing/win32_test.h"
#include "win/errors.h"
#include "win/text.h"

namespace {

using zvtesting::DescribeError;

std::u16string Label(const WCHAR* root) {
  WCHAR text[64] = {};
  EXPECT_TRUE(GetVolumeInformationW(root, text, 64, nullptr, nullptr, nullptr, nullptr, 0)) << DescribeError(GetLastError());
  return text;
}

TEST(VolumeLabelTest, ALabelIsKeptPerDriveUntilChanged) {
  zvtesting::MachineBuilder m;
  m.Drive(u'C').Drive(u'E', zvtesting::DriveKind::Fixed, u"NTFS", u"OLD").Drive(u'F', zvtesting::DriveKind::Removable, u"FAT32", u"STICK")
      .Build();
  EXPECT_EQ(Label(u"E:\\"), u"OLD");
  ASSERT_TRUE(SetVolumeLabelW(u"e:\\", u"BACKUP 1"));
  ASSERT_TRUE(SetVolumeLabelW(u"F:\\", u"USB"));
  ASSERT_TRUE(SetVolumeLabelW(u"E:\\", u"BACKUP 2"));
  EXPECT_EQ(Label(u"E:\\"), u"BACKUP 2");
  EXPECT_EQ(Label(u"F:\\"), u"USB");
  ASSERT_TRUE(SetVolumeLabelW(u"E:\\", nullptr));
  EXPECT_EQ(Label(u"E:\\"), u"");
  EXPECT_EQ(Label(u"F:\\"), u"USB");
}

TEST(VolumeLabelTest, Refusals) {
  zvtesting::MachineBuilder m;
  m.Drive(u'C').Drive(u'E').Drive(u'F', zvtesting::DriveKind::Removable, u"FAT32").OpticalDrive(u'G')
      .Share(u"nas", u"backup").Directory(u"E:\\dir").Build();
  struct Case {
    const WCHAR* root;
    const WCHAR* label;
    DWORD error;
  } const cases[] = {
      {u"E:\\dir\\", u"X", ERROR_DIR_NOT_ROOT},
      {u"E:", u"X", ERROR_INVALID_NAME},
      {u"Q:\\", u"X", ERROR_PATH_NOT_FOUND},
      {u"\\\\nas\\backup\\", u"X", ERROR_ACCESS_DENIED},
      {u"G:\\", u"X", ERROR_NOT_READY},  // an optical drive without a disc
      {u"E:\\", u"THIRTY-THREE CHARACTERS LONG, ONE", ERROR_LABEL_TOO_LONG},
      {u"F:\\", u"TWELVE CHARS", ERROR_LABEL_TOO_LONG},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(SetVolumeLabelW(c.root, c.label)) << zvplatform::Utf16ToUtf8(c.root);
    EXPECT_EQ(GetLastError(), c.error) << DescribeError(GetLastError());
  }
  EXPECT_TRUE(SetVolumeLabelW(u"E:\\", u"THIRTY-TWO CHARACTERS LONG, ONE!"));
  EXPECT_TRUE(SetVolumeLabelW(u"F:\\", u"ELEVEN CHAR"));
  zvtesting::ScopedFault fault("SetVolumeLabelW", ERROR_WRITE_PROTECT, u"F:\\");
  EXPECT_FALSE(SetVolumeLabelW(u"F:\\", u"ANY"));
  EXPECT_EQ(Label(u"F:\\"), u"ELEVEN CHAR");
}

// The label blkid reads from the file system at an offset of the image.
std::string BlkidLabel(const std::string& image, std::uint64_t offset) {
  std::string out = zvtesting::RunTool({"blkid", "-p", "-O", std::to_string(offset), "-s", "LABEL", "-o", "value", image}).out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// A volume on one of the machine's disks keeps its label in its own file system, where other tools
// read it: a FAT boot sector and root folder, an NTFS $Volume record (and its mirror, which ntfs-3g
// compares when it mounts the volume). A longer label and a shorter one both fit.
TEST(VolumeLabelTest, ALabelOnADiskVolumeIsWrittenIntoItsFileSystem) {
  constexpr std::uint64_t MiB = 1024 * 1024;
  zvtesting::MachineBuilder m;
  const std::string image = zvtesting::AddDisk(m, 0, 80 * MiB, "USBSTOR");
  zvtesting::Sfdisk(image, "label: dos\n,36M,c\n,36M,7\n");
  const auto parts = zvtesting::SfdiskDump(image);
  ASSERT_EQ(parts.size(), 2u);
  const std::uint64_t fat = parts[0].start * 512, ntfs = parts[1].start * 512;
  zvtesting::FormatFat(image, fat, 36 * MiB, "OLDFAT");
  zvtesting::FormatNtfs(image, ntfs, 36 * MiB, "OldNtfs");
  m.Drive(u'C').Drive(u'E', zvtesting::DriveKind::Removable, u"FAT32").DiskRegion(u'E', 0, 1);
  m.Drive(u'F', zvtesting::DriveKind::Removable, u"NTFS").DiskRegion(u'F', 0, 2).Build();
  const std::string scratch = m.Folder() + "/ntfs.img";
  for (const char16_t* label : {u"BACKUP2011", u"B", u"LONGER NAME"}) {
    SCOPED_TRACE(zvplatform::Utf16ToUtf8(label));
    ASSERT_WIN32_OK(SetVolumeLabelW(u"E:\\", label));
    ASSERT_WIN32_OK(SetVolumeLabelW(u"F:\\", label));
    EXPECT_EQ(BlkidLabel(image, fat), zvplatform::Utf16ToUtf8(label));
    EXPECT_EQ(BlkidLabel(image, ntfs), zvplatform::Utf16ToUtf8(label));
    EXPECT_EQ(Label(u"E:\\"), label);
    EXPECT_EQ(Label(u"F:\\"), label);
    // ntfs-3g mounts the volume (it refuses a $MFTMirr that differs from $MFT) and reads the same label.
    {
      std::ifstream in(image, std::ios::binary);
      std::ofstream out(scratch, std::ios::binary | std::ios::trunc);
      in.seekg(std::streamoff(ntfs));
      std::vector<char> region(36 * MiB);
      in.read(region.data(), std::streamsize(region.size()));
      out.write(region.data(), in.gcount());
    }
    const auto shown = zvtesting::RunTool({"ntfslabel", "-f", scratch});
    EXPECT_EQ(shown.status, 0) << shown.out;
    EXPECT_EQ(shown.out, zvplatform::Utf16ToUtf8(label) + "\n");
  }
}

}  // namespace
