// The handle owners: each closes what it holds once, and the last error a caller reads after a
// failed call is that call's own, even when the close succeeds or fails with a code of its own.
#include "foundation/ZVHandles.h"

#include <gtest/gtest.h>

#include <functional>

#include "machine/handles.h"
#include "platform/testing/machine_builder.h"
#include "platform/testing/win32_test.h"

using namespace zvlib;

namespace {

class ZVHandlesTest : public ::testing::Test {
 protected:
  void SetUp() override { m_.Drive(u'C').File(u"C:\\a.txt", "abc").Build(); }
  static HANDLE OpenFile() {
    return CreateFileW(u"C:\\a.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  }
  static HANDLE Search() {
    WIN32_FIND_DATAW hit;
    return FindFirstFileW(u"C:\\*", &hit);
  }
  static HDEVINFO DeviceSet() {
    return SetupDiGetClassDevsW(&GUID_DEVINTERFACE_DISK, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  }
  zvtesting::MachineBuilder m_;
};

// Each owner, closed at the end of its scope, with the close succeeding and with the close failing.
TEST_F(ZVHandlesTest, ScopeEndClosesOnceAndKeepsTheLastError) {
  HANDLE held = nullptr;  // what the owner held, to close it for real after a failed close
  struct {
    const char* what;
    const char* closeOp;  // the close's fault name; nullptr: no fault check to fail it
    std::function<void()> scope;
    std::function<void()> closeHeld;
  } cases[] = {
      {"file handle", "CloseHandle",
       [&] { CZVHandle h(OpenFile()); ASSERT_TRUE(h.IsValid()); held = h.Get(); SetLastError(ERROR_CRC); },
       [&] { CloseHandle(held); }},
      {"file search", "FindClose",
       [&] { CZVFindHandle h(Search()); ASSERT_TRUE(h.IsValid()); held = h.Get(); SetLastError(ERROR_CRC); },
       [&] { FindClose(held); }},
      {"device information set", nullptr,
       [] { CZVDeviceInfoSet s(DeviceSet()); ASSERT_TRUE(s.IsValid()); SetLastError(ERROR_CRC); }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t before = zvplatform::OpenHandleCount();
    c.scope();
    EXPECT_LAST_ERROR(ERROR_CRC);
    EXPECT_EQ(zvplatform::OpenHandleCount(), before) << "closed";
    if (!c.closeOp) continue;
    {
      zvtesting::ScopedFault fault(c.closeOp, ERROR_INVALID_HANDLE);
      c.scope();
      EXPECT_EQ(fault.Hits(), 1u);
      EXPECT_LAST_ERROR(ERROR_CRC);
    }
    c.closeHeld();
    EXPECT_EQ(zvplatform::OpenHandleCount(), before);
  }
}

TEST_F(ZVHandlesTest, MoveHandsOverAndCloseAnswersTheClosesResult) {
  const std::size_t before = zvplatform::OpenHandleCount();
  CZVHandle a(OpenFile());
  CZVHandle b(std::move(a));
  EXPECT_FALSE(a.IsValid());
  ASSERT_TRUE(b.IsValid());
  CZVHandle c;
  c = std::move(b);
  EXPECT_EQ(zvplatform::OpenHandleCount(), before + 1) << "one handle, one owner";
  EXPECT_WIN32_OK(c.Close());
  EXPECT_FALSE(c.IsValid());
  EXPECT_FALSE(c.Close()) << "nothing left to close";
  EXPECT_EQ(zvplatform::OpenHandleCount(), before);

  CZVHandle d(OpenFile());
  const HANDLE kept = d.Get();
  {
    zvtesting::ScopedFault fault("CloseHandle", ERROR_INVALID_HANDLE);
    EXPECT_FALSE(d.Close());
    EXPECT_LAST_ERROR(ERROR_INVALID_HANDLE);
  }
  EXPECT_FALSE(CloseHandle(kept));  // a failed close releases the handle all the same, as on Windows
  EXPECT_LAST_ERROR(ERROR_INVALID_HANDLE);
  HANDLE raw = OpenFile();
  CZVHandle e(raw);
  EXPECT_EQ(e.Release(), raw);
  EXPECT_FALSE(e.IsValid());
  EXPECT_WIN32_OK(CloseHandle(raw));  // released, not closed
}

}  // namespace
