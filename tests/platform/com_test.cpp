#include <gtest/gtest.h>

#include "win/com.h"

TEST(BstrTest, LengthPrefixTerminatorAndLiveCount) {
  const long live = zvplatform::LiveBstrCount();
  BSTR b = SysAllocString(u"abc");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SysStringLen(b), 3u);
  EXPECT_EQ(SysStringByteLen(b), 6u);
  EXPECT_EQ(b[3], 0);
  EXPECT_EQ(zvplatform::LiveBstrCount(), live + 1);
  BSTR e = SysAllocStringLen(nullptr, 2);  // zero-filled
  EXPECT_EQ(e[0], 0);
  EXPECT_EQ(SysStringLen(e), 2u);
  SysFreeString(b);
  SysFreeString(e);
  SysFreeString(nullptr);
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(zvplatform::LiveBstrCount(), live);
}

TEST(ComTest, UnregisteredClassAndInitCount) {
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  const CLSID clsid{0xF6D90F11, 0x9C73, 0x11D3, {0xB3, 0x2E, 0x00, 0xC0, 0x4F, 0x99, 0x0B, 0xB4}};
  void* p = &p;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, clsid, &p), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(p, nullptr);
  CoUninitialize();
  CoUninitialize();
}
