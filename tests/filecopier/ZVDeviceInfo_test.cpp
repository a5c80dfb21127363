// ZVDeviceInfo: defaults, the name of a network entry, the media tests.
#include "filecopier/ZVDeviceInfo.h"

#include <gtest/gtest.h>

#include "filecopier/mediakinds.h"

namespace zvfilecopier {
namespace {

TEST(ZVDeviceInfoTest, DefaultDescribesNothing) {
  const ZVDeviceInfo d;
  EXPECT_EQ(d.m_Type, DEVICE_TYPE_UNKNOWN);
  EXPECT_EQ(static_cast<int>(d.m_Type), -1);
  EXPECT_EQ(d.GetDeviceLetter(), 0);
  EXPECT_EQ(d.GetAvailableSpace(), 0);
  EXPECT_EQ(d.GetCapacity(), 0);
  EXPECT_TRUE(d.GetName().empty() && d.GetLoadedMediaText().empty() && d.GetFileSystem().empty());
  EXPECT_FALSE(d.IsFlash() || d.m_IsValid);
}

TEST(ZVDeviceInfoTest, NetworkEntryIsNamedByItsPath) {
  ZVDeviceInfo d;
  d.SetName(u"Share name");
  d.SetType(DEVICE_TYPE_NETWORK_HARD_DRIVE);
  // With a network type the name comes from m_NetworkPath, so the name given by SetName stays
  // hidden while that path is empty.
  EXPECT_EQ(d.GetName(), u"");
  d.m_NetworkPath = u"\\\\server\\share";
  EXPECT_EQ(d.GetName(), u"\\\\server\\share");
  // Any other type answers with the SetName name again, so setting the network path did not
  // replace it.
  d.SetType(DEVICE_REMOVABLE_USB_DEVICE);
  EXPECT_EQ(d.GetName(), u"Share name");
}

TEST(ZVDeviceInfoTest, MediaTestsNeedEveryFlag) {
  ZVDeviceInfo d;
  d.m_SupportedMedia = kMediaDVD | kMediaDVDDL;
  EXPECT_TRUE(d.SupportsMedia(kMediaDVD));
  // Every asked flag must be supported: CD is missing, so CD with DVD fails though DVD alone
  // passes.
  EXPECT_FALSE(d.SupportsMedia(kMediaCD | kMediaDVD));
  EXPECT_TRUE(d.SupportLoadedMedia());  // nothing loaded
  d.m_LoadedMediaType = kMediaDVD | kMediaRewritable;
  // The loaded rewritable DVD needs kMediaRewritable among the supported flags, which the next
  // line adds.
  EXPECT_FALSE(d.SupportLoadedMedia());
  d.m_SupportedMedia |= kMediaRewritable;
  EXPECT_TRUE(d.SupportLoadedMedia());
  // The COM setter of the loaded kind has no effect.
  d.SetLoadedMediaType(kMediaBD);
  EXPECT_EQ(d.GetLoadedMediaType(), kMediaDVD | kMediaRewritable);
}

}  // namespace
}  // namespace zvfilecopier
