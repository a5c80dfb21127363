// The edition configuration base, through the ORL edition: the values it lays over the copy
// engine's configuration, volume names, target permissions and the recovery-partition path.
#include "archiver/editions/Config.h"

#include <gtest/gtest.h>

#include "archiver/editions/ORLConfig.h"
#include "archiver/editions/ORLRPMgr.h"
#include "win/text.h"

namespace ZrvGenericArchiver {
namespace {

using zvfilecopier::FCConfig;
using zvfilecopier::ZVDeviceInfo;

// Each case pairs an engine choice with the Primary it must leave: choice 0 keeps the loader's 2,
// and every other listed choice writes its own value, including -1 and the out-of-range 9, which
// leaves 0.
TEST(ConfigTest, EngineChoiceReplacesThePrimaryEngineOnlyWhenSet) {
  struct Case {
    int choice;
    int primary;
  } cases[] = {{0, 2}, {1, 16}, {2, 2}, {3, 8}, {4, 4}, {5, 32}, {-1, -1}, {9, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.choice);
    ORLConfig config;
    config.SetEngineChoice(c.choice);
    FCConfig fc;
    // Starting from a known 2 lets an unchanged Primary show that no value was written.
    fc.Primary = 2;  // as a loader wrote it
    EXPECT_EQ(Config::ApplyToFCConfig(config, fc), S_OK);
    EXPECT_EQ(fc.Primary, c.primary);
  }
}

// Two passes over the same FCConfig: first with the ORL defaults over loader values, then with
// every setter used, so each value can be seen to come from the configuration.
TEST(ConfigTest, ApplyCopiesTheConfigurationsOwnValues) {
  ORLConfig config;
  FCConfig fc;
  fc.VerifMode = 0;  // a settings file may say so; the configuration's value wins
  fc.CustomMediaSize = 700;
  fc.NumberVolumeNames = false;
  fc.OpticalTargetSwitch = false;
  fc.TargetCopyText = u"from the loader";
  ASSERT_EQ(Config::ApplyToFCConfig(config, fc), S_OK);
  EXPECT_EQ(fc.VerifMode, 1);
  EXPECT_EQ(fc.CustomMediaSize, 0u) << "no source sets a custom size: the loaded medium's capacity counts";
  EXPECT_TRUE(fc.NumberVolumeNames);
  EXPECT_TRUE(fc.OpticalTargetSwitch) << "the switch starts on, as the copy engine's own default";
  EXPECT_EQ(fc.TargetCopyText, u"from the loader") << "an empty check text leaves the loader's";

  // The second pass reuses fc as the first left it, so each changed field shows that a set value
  // overrides the earlier result.
  config.SetVerifMode(0);
  config.SetCustomMediaSize(4400);
  config.SetNumberVolumeNames(false);
  config.SetOpticalTargetSwitch(false);
  config.SetCheckParameter(u"check.txt");
  ASSERT_EQ(Config::ApplyToFCConfig(config, fc), S_OK);
  EXPECT_EQ(fc.VerifMode, 0);
  EXPECT_EQ(fc.CustomMediaSize, 4400u);
  EXPECT_FALSE(fc.NumberVolumeNames);
  EXPECT_FALSE(fc.OpticalTargetSwitch);
  EXPECT_EQ(fc.TargetCopyText, u"check.txt");
}

TEST(ConfigTest, VolumeNamesByTypeAndUnknownTypesRefused) {
  ORLConfig config;
  wstring16 name;
  // Before any setter, all three name types answer the same edition default.
  for (int type : {0, 1, 2}) {
    ASSERT_EQ(config.GetVolumeName(type, name), S_OK);
    EXPECT_EQ(name, u"ORL") << type;
  }
  ASSERT_EQ(config.SetVolumeName(VOL_NAME, u"DISC"), S_OK);
  ASSERT_EQ(config.SetVolumeName(VOL_NAME_SHORT, u"SHORT"), S_OK);
  ASSERT_EQ(config.SetVolumeName(VOL_NAME_TOO_LONG, u"A LONGER NAME"), S_OK);
  for (int bad : {3, -1}) {
    EXPECT_EQ(config.SetVolumeName(bad, u"X"), E_INVALIDARG) << bad;
    // Filling the output before the refused call shows that E_INVALIDARG leaves it untouched.
    name = u"kept";
    EXPECT_EQ(config.GetVolumeName(bad, name), E_INVALIDARG) << bad;
    EXPECT_EQ(name, u"kept");
  }
  // Indexed by type, so the constants VOL_NAME, VOL_NAME_SHORT and VOL_NAME_TOO_LONG must be 0, 1
  // and 2 for this to pass.
  const wstring16 expected[] = {u"DISC", u"SHORT", u"A LONGER NAME"};
  for (int type : {0, 1, 2}) {
    ASSERT_EQ(config.GetVolumeName(type, name), S_OK);
    EXPECT_EQ(name, expected[type]);
  }
}

// USB and local hard drives get the long name only on a file system of exactly "NTFS" and the
// short one otherwise; optical, network and unknown devices always get the plain name.
TEST(ConfigTest, TargetVolumeNameFollowsTheDeviceKindAndFileSystem) {
  ORLConfig config;
  config.SetVolumeName(VOL_NAME, u"DISC");
  config.SetVolumeName(VOL_NAME_SHORT, u"SHORT");
  config.SetVolumeName(VOL_NAME_TOO_LONG, u"A LONGER NAME");
  struct Case {
    DeviceInfoTypeEnum type;
    const char16_t* fileSystem;
    const char16_t* name;
  } cases[] = {
      {DEVICE_REMOVABLE_USB_DEVICE, u"NTFS", u"A LONGER NAME"},
      {DEVICE_REMOVABLE_USB_DEVICE, u"FAT32", u"SHORT"},
      {DEVICE_REMOVABLE_USB_DEVICE, u"ntfs", u"SHORT"},  // exact case only
      {DEVICE_TYPE_LOCAL_HARD_DRIVE, u"NTFS", u"A LONGER NAME"},
      {DEVICE_TYPE_LOCAL_HARD_DRIVE, u"", u"SHORT"},
      {DEVICE_TYPE_OPTICAL_DEVICE, u"NTFS", u"DISC"},
      {DEVICE_TYPE_NETWORK_HARD_DRIVE, u"NTFS", u"DISC"},
      {DEVICE_TYPE_UNKNOWN, u"FAT32", u"DISC"},
  };
  for (const Case& c : cases) {
    ZVDeviceInfo device;
    device.m_Type = c.type;
    device.m_FileSystem = c.fileSystem;
    // Starting at "old" shows the output is overwritten and matches the returned name.
    wstring16 out = u"old";
    EXPECT_EQ(config.GetTargetVolumeName(out, device), c.name) << c.type << " " << zvplatform::Utf16ToUtf8(c.fileSystem);
    EXPECT_EQ(out, c.name);
  }
}

// The path set before any manager is kept and handed over by SetRPMgr; later sets reach the
// attached manager until it is cleared.
TEST(ConfigTest, RecoveryPartitionPathReachesTheManager) {
  ORLConfig config;
  ORLRPMgr manager;
  EXPECT_EQ(config.SetRPPath(u"R:\\"), S_OK);  // no manager yet: only stored
  config.SetRPMgr(&manager);
  EXPECT_EQ(manager.GetRPPath(), u"R:\\");
  EXPECT_EQ(config.SetRPPath(u"Q:\\RP"), S_OK);
  EXPECT_EQ(manager.GetRPPath(), u"Q:\\RP");
  EXPECT_EQ(config.GetRPPath(), u"Q:\\RP");
  config.SetRPMgr(nullptr);
  EXPECT_EQ(config.SetRPPath(u"P:\\"), S_OK);
  EXPECT_EQ(manager.GetRPPath(), u"Q:\\RP") << "a cleared manager is handed nothing";
}

// Answers of a freshly built ORL configuration, with no setter called.
TEST(ConfigTest, TargetKindsAndBaseAnswersOfTheORLEdition) {
  ORLConfig config;
  // Optical and USB targets only, until the engine applies the client's choice.
  EXPECT_TRUE(config.IsODDAllowed());
  EXPECT_FALSE(config.IsHDDAllowed());
  EXPECT_TRUE(config.IsUSBAllowed());
  EXPECT_FALSE(config.IsNetworkAllowed());
  wstring16 first = u"a", second = u"b";
  // The outputs are given values first, but only the E_FAIL result is checked.
  EXPECT_EQ(config.GetAutorunFiles(first, second), E_FAIL) << "no root files";
  EXPECT_EQ(config.ProtectRPFolders(), S_OK);
  EXPECT_EQ(config.UnprotectRPFolders(), S_OK);
  EXPECT_EQ(config.GetMode(), ARCHIVER_MODE_UNSET);
}

}  // namespace
}  // namespace ZrvGenericArchiver
