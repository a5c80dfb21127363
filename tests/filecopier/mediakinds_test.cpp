// Media kinds: the capacity lookup and the kind chosen for a medium's flags.
#include "filecopier/mediakinds.h"

#include <gtest/gtest.h>

#include "win/errors.h"

namespace zvfilecopier {
namespace {

TEST(MediaKindsTest, CapacityLabelAndFlagOfTheFirstKnownKind) {
  FCConfig custom700;
  custom700.CustomMediaSize = 700;
  const struct {
    DWORD flags;
    const FCConfig* config;
    HRESULT answer;
    LONGLONG size;
    const char16_t* label;
    DWORD flag;
  } cases[] = {
      {0x2, nullptr, S_OK, 650, u"CD", 0x2},
      {0x12, nullptr, S_OK, 650, u"CD", 0x2},  // CD is tested before DVD
      {0x10, nullptr, S_OK, 4400, u"DVD", 0x10},
      {0x11, nullptr, S_OK, 4400, u"DVD", 0x10},  // rewritable bit beside a kind
      {0x100, nullptr, S_OK, 8150, u"DVD DL", 0x100},
      {0x2000000, nullptr, S_OK, 22000, u"BD", 0x2000000},
      {0x8000000, &custom700, S_OK, 700, u"CUSTOM", 0x8000000},
      {0x8000000, nullptr, S_OK, 4400, u"CUSTOM", 0x8000000},
      {0x1, nullptr, E_FAIL, 0, u"unchanged", 0},
      {0x0, nullptr, E_FAIL, 0, u"unchanged", 0},
      {0x4, &custom700, E_FAIL, 0, u"unchanged", 0},
  };
  for (const auto& k : cases) {
    LONGLONG size = -5;
    wstring16 label = u"unchanged";
    DWORD flag = 0;
    EXPECT_EQ(GetMediaSizeForType(size, label, flag, k.config, k.flags), k.answer) << std::hex << k.flags;
    EXPECT_EQ(size, k.size) << std::hex << k.flags;
    EXPECT_EQ(label, k.label) << std::hex << k.flags;
    EXPECT_EQ(flag, k.flag) << std::hex << k.flags;
  }
}

TEST(MediaKindsTest, EngineFieldOfAKindAndTheRewritableRowLast) {
  FCConfig c;
  c.CD_default = 2;
  c.DVD_default = -1;
  c.Custom_default = 4;
  c.RW_default = 8;
  const MediaKind* k = FindMediaKind(0x13, true);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(c.*(k->engine), 2);
  k = FindMediaKind(0x11, true);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(c.*(k->engine), -1);
  k = FindMediaKind(0x8000000, true);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(c.*(k->engine), 4);
  k = FindMediaKind(0x1, true);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(c.*(k->engine), 8);
  EXPECT_EQ(FindMediaKind(0x1, false), nullptr);
  EXPECT_EQ(FindMediaKind(0x4, true), nullptr);
}

}  // namespace
}  // namespace zvfilecopier
