// VirtualAlloc and VirtualFree: a region reserved whole and committed piece by piece keeps its
// address and its bytes; what the calls refuse, with the Windows codes.
#include <gtest/gtest.h>

#include <cstring>

#include "testing/win32_test.h"
#include "win/errors.h"
#include "win/memory.h"

namespace {

using zvtesting::ScopedFault;

constexpr SIZE_T kRegion = 64u << 20;  // large enough for the host's huge pages

TEST(VirtualMemoryTest, ReservedRegionGrowsInPlaceAndReadsZerosUntilWritten) {
  // Only address space is reserved here, with no access; each byte used below must first be
  // committed by a later call.
  auto* base = static_cast<BYTE*>(VirtualAlloc(nullptr, kRegion, MEM_RESERVE, PAGE_NOACCESS));
  ASSERT_NE(base, nullptr);
  // Committing the first bytes, then more as a structure grows: the same address, the bytes kept.
  ASSERT_EQ(VirtualAlloc(base, 100, MEM_COMMIT, PAGE_READWRITE), base);
  std::memset(base, 0xAB, 100);
  // A commit that starts inside a page begins at that page: base + 4106 rounds down to base +
  // 4096, which is the address returned.
  EXPECT_EQ(VirtualAlloc(base + 4096 + 10, 3u << 20, MEM_COMMIT, PAGE_READWRITE), base + 4096) << "its page";
  // Committing again over pages that are already committed is accepted and keeps them, and the
  // call still returns the region's base.
  EXPECT_EQ(VirtualAlloc(base, 8u << 20, MEM_COMMIT, PAGE_READWRITE), base) << "again, and beyond";
  // The 0xAB bytes written before the later commits survive them, while bytes never written read
  // as zero, up to the last byte of the 8 MiB.
  EXPECT_EQ(base[99], 0xAB);
  EXPECT_EQ(base[100], 0);
  EXPECT_EQ(base[(8u << 20) - 1], 0);
  // Writing the last committed byte checks that the page can be written as well as read.
  base[(8u << 20) - 1] = 1;
  EXPECT_TRUE(VirtualFree(base, 0, MEM_RELEASE));

  // Reserved and committed at once; sizes round up to whole pages.
  auto* both = static_cast<BYTE*>(VirtualAlloc(nullptr, 10, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  ASSERT_NE(both, nullptr);
  // A request for 10 bytes commits a whole 4096-byte page, so its last byte at offset 4095 can be
  // written.
  both[4095] = 7;
  EXPECT_TRUE(VirtualFree(both, 0, MEM_RELEASE));
}

TEST(VirtualMemoryTest, Refusals) {
  auto* base = static_cast<BYTE*>(VirtualAlloc(nullptr, 1u << 20, MEM_RESERVE, PAGE_NOACCESS));
  ASSERT_NE(base, nullptr);
  struct Case {
    const char* what;
    LPVOID address;
    SIZE_T size;
    DWORD type;
    DWORD protect;
    DWORD error;
  } cases[] = {
      {"no size", nullptr, 0, MEM_RESERVE, PAGE_NOACCESS, ERROR_INVALID_PARAMETER},
      {"no kind", nullptr, 4096, 0, PAGE_READWRITE, ERROR_INVALID_PARAMETER},
      {"other kind", nullptr, 4096, MEM_RESERVE | 0x80000, PAGE_READWRITE, ERROR_INVALID_PARAMETER},
      {"execute", nullptr, 4096, MEM_RESERVE | MEM_COMMIT, 0x40, ERROR_INVALID_PARAMETER},
      {"commit without access", base, 4096, MEM_COMMIT, PAGE_NOACCESS, ERROR_INVALID_PARAMETER},
      {"commit of nothing reserved", nullptr, 4096, MEM_COMMIT, PAGE_READWRITE, ERROR_INVALID_ADDRESS},
      {"commit past the region", base + (1u << 20) - 4096, 8192, MEM_COMMIT, PAGE_READWRITE, ERROR_INVALID_ADDRESS},
      {"commit before every region", reinterpret_cast<LPVOID>(4096), 4096, MEM_COMMIT, PAGE_READWRITE,
       ERROR_INVALID_ADDRESS},
  };
  for (const Case& c : cases) {
    // Clearing the code first stops a call that fails without setting a code from passing on one
    // left by an earlier case.
    SetLastError(0);
    EXPECT_EQ(VirtualAlloc(c.address, c.size, c.type, c.protect), nullptr) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  // A release must give size 0; any other size is refused, even at the region's base.
  EXPECT_FALSE(VirtualFree(base, 4096, MEM_RELEASE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << "a release frees the region whole";
  EXPECT_FALSE(VirtualFree(base + 4096, 0, MEM_RELEASE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS) << "by its base";
  EXPECT_TRUE(VirtualFree(base, 0, MEM_RELEASE));
  // Releasing the same base a second time fails, because the region is already gone.
  EXPECT_FALSE(VirtualFree(base, 0, MEM_RELEASE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS) << "released once";

  // While the fault is in scope, VirtualAlloc fails with the injected code instead of reserving,
  // and Hits counts the calls it answered.
  ScopedFault fault("VirtualAlloc", ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(fault.Hits(), 1u);
}

}  // namespace
