#include <gtest/gtest.h>

#include <cstring>

#include "testing/machine_builder.h"
#include "testing/win32_test.h"
#include "win/errors.h"
#include "win/faults.h"
#include "win/files.h"
#include "win/text.h"

using zvtesting::MachineBuilder;
using zvtesting::ScopedFault;

namespace {

TEST(WildcardTest, WindowsMatching) {
  struct Case {
    const char16_t* pattern;
    const char16_t* name;
    bool match;
  };
  const Case cases[] = {
      {u"*", u"", true},          {u"*", u"abc", true},         {u"a*c", u"abbbc", true},  {u"a*c", u"abcb", false},
      {u"?", u"", false},         {u"a?c", u"aXc", true},        {u"*.TXT", u"x.txt", true}, {u"*a*b", u"xaybzb", true},
      {u"\\\\.\\PHYSICALDRIVE*", u"\\\\.\\PhysicalDrive0", true}, {u"C:\\d\\*", u"C:\\e\\f", false},
      {u"a*", u"a*b", true},     // a star in the name is a plain character
      {u"*.*", u"abc", false},   // no special names: "*.*" wants a dot
  };
  for (const Case& c : cases)
    EXPECT_EQ(zvplatform::WildcardMatch(c.pattern, c.name), c.match)
        << zvplatform::Utf16ToUtf8(c.pattern) << " ~ " << zvplatform::Utf16ToUtf8(c.name);
}

class FaultTest : public ::testing::Test {
 protected:
  void SetUp() override { m.Drive(u'C').File(u"C:\\a.txt", "a").Build(); }
  static bool Exists(const char16_t* p) { return GetFileAttributesW(p) != INVALID_FILE_ATTRIBUTES; }
  MachineBuilder m;
};

TEST_F(FaultTest, TransientFaultFailsOnlyTheNthCall) {
  ScopedFault f("GetFileAttributesW", ERROR_NOT_READY, u"", 3);
  EXPECT_TRUE(Exists(u"C:\\a.txt"));
  EXPECT_TRUE(Exists(u"C:\\a.txt"));
  EXPECT_FALSE(Exists(u"C:\\a.txt"));
  EXPECT_LAST_ERROR(ERROR_NOT_READY);
  EXPECT_TRUE(Exists(u"C:\\a.txt"));
  EXPECT_EQ(f.Hits(), 1u);
}

TEST_F(FaultTest, PersistentFaultKeepsFailingFromTheNthCall) {
  ScopedFault f("GetFileAttributesW", ERROR_CRC, u"", 2, true);
  EXPECT_TRUE(Exists(u"C:\\a.txt"));
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(Exists(u"C:\\a.txt"));
  EXPECT_EQ(f.Hits(), 3u);
}

TEST_F(FaultTest, PatternLimitsTheRuleAndSideEffectRuns) {
  int effects = 0;
  zvplatform::FaultRule rule{"*", u"c:\\B*", 1, true, ERROR_ACCESS_DENIED, SIZE_MAX, [&] { ++effects; }};
  ScopedFault f(rule);
  EXPECT_TRUE(Exists(u"C:\\a.txt"));
  EXPECT_FALSE(CreateDirectoryW(u"C:\\b", nullptr));
  EXPECT_LAST_ERROR(ERROR_ACCESS_DENIED);
  EXPECT_FALSE(DeleteFileW(u"C:\\bb.txt"));
  EXPECT_LAST_ERROR(ERROR_ACCESS_DENIED);
  EXPECT_EQ(effects, 2);
  EXPECT_EQ(f.Hits(), 2u);
}

// A probe runs its side effect at the chosen call, which goes on as without any rule; a failing
// rule for the same call still fails it.
TEST_F(FaultTest, AProbeRunsItsSideEffectAndTheCallGoesOn) {
  int seen = 0;
  zvplatform::FaultRule probe{"GetFileAttributesW", u"C:\\a.txt", 2, false, ERROR_NOT_READY, SIZE_MAX, [&] { ++seen; }};
  probe.fails = false;
  ScopedFault p(probe);
  EXPECT_TRUE(Exists(u"C:\\a.txt"));
  EXPECT_EQ(seen, 0);
  SetLastError(ERROR_SUCCESS);
  EXPECT_TRUE(Exists(u"C:\\a.txt"));
  EXPECT_EQ(seen, 1);
  EXPECT_LAST_ERROR(ERROR_SUCCESS);
  EXPECT_TRUE(Exists(u"C:\\a.txt"));
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(p.Hits(), 1u);

  probe.nth = 1;
  probe.persistent = true;
  ScopedFault again(probe);
  ScopedFault fails("GetFileAttributesW", ERROR_CRC);
  EXPECT_FALSE(Exists(u"C:\\a.txt"));
  EXPECT_LAST_ERROR(ERROR_CRC);
  EXPECT_EQ(seen, 2);
  EXPECT_TRUE(Exists(u"C:\\a.txt"));
  EXPECT_EQ(seen, 3);
}

TEST_F(FaultTest, RemovedRuleFiresNoMore) {
  int id = zvplatform::AddFault({"DeleteFileW", u"", 1, true, ERROR_ACCESS_DENIED, SIZE_MAX, {}});
  EXPECT_FALSE(DeleteFileW(u"C:\\a.txt"));
  zvplatform::RemoveFault(id);
  EXPECT_TRUE(DeleteFileW(u"C:\\a.txt"));
  EXPECT_EQ(zvplatform::FaultHits(id), 1u);
}

// A writer that reports every failed call: the sweep fails each of its writes in turn.
TEST_F(FaultTest, SweepFailsEveryCallInTurn) {
  unsigned runs = zvtesting::FaultSweep("WriteFile", ERROR_DISK_FULL, u"C:\\out\\*", [&](unsigned n) {
    SCOPED_TRACE(n);
    DeleteFileW(u"C:\\out\\log.txt");
    CreateDirectoryW(u"C:\\out", nullptr);
    HANDLE h = CreateFileW(u"C:\\out\\log.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    unsigned failures = 0;
    for (const char* line : {"one\n", "two\n", "three\n"}) {
      DWORD done = 0;
      if (!WriteFile(h, line, static_cast<DWORD>(std::strlen(line)), &done, nullptr)) {
        EXPECT_LAST_ERROR(ERROR_DISK_FULL);
        ++failures;
      }
    }
    CloseHandle(h);
    EXPECT_EQ(failures, n <= 3 ? 1u : 0u);
  });
  EXPECT_EQ(runs, 3u);
}

}  // namespace
