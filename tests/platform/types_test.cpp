/*
 * Checks that the Windows types keep their Windows sizes and layout, and that the HRESULT macros
 * map Win32 codes the way Windows does.
 */
#include <gtest/gtest.h>

#include <cstddef>

#include "win/errors.h"
#include "win/types.h"

// Records that carry text into formats must keep Windows sizes.
TEST(TypesTest, WindowsSizes) {
  EXPECT_EQ(sizeof(WCHAR), 2u);
  EXPECT_EQ(sizeof(SYSTEMTIME), 16u);
  EXPECT_EQ(sizeof(GUID), 16u);
  EXPECT_EQ(offsetof(GUID, Data4), 8u);
}

TEST(TypesTest, HresultFromWin32) {
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), E_ACCESSDENIED);
  // Zero maps to S_OK itself instead of getting the failure bit.
  EXPECT_EQ(HRESULT_FROM_WIN32(0), S_OK);
  EXPECT_EQ(static_cast<DWORD>(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)), 0x80070002u);
  EXPECT_TRUE(FAILED(E_FAIL));
  EXPECT_TRUE(SUCCEEDED(S_FALSE));
}
