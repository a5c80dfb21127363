// Volume labels given at run time: what SetVolumeLabelW accepts and refuses, and what
// GetVolumeInformationW answers afterwards.
#include "win/volumes.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/testing/machine_builder.h"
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

}  // namespace
