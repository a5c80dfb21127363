// Now and FormatTime: the log's time stamps follow the platform clock and its local time zone.
#include <gtest/gtest.h>

#include "foundation/ZVTime.h"
#include "win/clock.h"

namespace {

class ZVTimeTest : public ::testing::Test {
 protected:
  void TearDown() override { zvplatform::Clock::SetLocalOffsetMinutes(0); }
};

TEST_F(ZVTimeTest, FormatsKnownInstantsInLocalTime) {
  zvplatform::Clock::SetLocalOffsetMinutes(0);
  EXPECT_EQ(zvlib::FormatTime(u"%Y-%m-%d %H:%M:%S", 0), u"1970-01-01 00:00:00");
  // 2011-04-12 09:30:15 UTC, a Tuesday: the log's three formats.
  constexpr LONGLONG kInstant = 1302600615;
  EXPECT_EQ(zvlib::FormatTime(u"%A %Y-%m-%d  at %H:%M:%S|.%Y%m%d%H%M%S|%Y-%m-%d %H:%M:%S", kInstant),
            u"Tuesday 2011-04-12  at 09:30:15|.20110412093015|2011-04-12 09:30:15");
  zvplatform::Clock::SetLocalOffsetMinutes(15 * 60);
  EXPECT_EQ(zvlib::FormatTime(u"%A %H:%M", kInstant), u"Wednesday 00:30") << "local time, not UTC";
  EXPECT_EQ(zvlib::FormatTime(u"%Y", -1), u"");
  EXPECT_EQ(zvlib::FormatTime(nullptr, kInstant), u"");
}

TEST_F(ZVTimeTest, NowFollowsTheVirtualClock) {
  const SYSTEMTIME start{2011, 4, 0, 12, 9, 30, 15, 0};
  zvplatform::ScopedVirtualTime virtualTime(start);
  EXPECT_EQ(zvlib::Now(), 1302600615);
  zvplatform::Clock::Advance(61000);
  EXPECT_EQ(zvlib::Now(), 1302600676);
}

}  // namespace
