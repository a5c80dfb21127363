// The storage controls of \\.\X: on a simulated optical drive: presence check with the not-ready
// countdown, media-removal lock counts, the volume lock, and the lock and unlock sequences a
// writer runs.
#include <gtest/gtest.h>

#include "sim/opticaldrive.h"
#include "testing/disk_machines.h"
#include "testing/machine_builder.h"
#include "testing/win32_test.h"
#include "win/devices.h"
#include "win/files.h"
#include "win/storage.h"

namespace {

using zvsim::MediumKind;
using zvsim::Result;

class OpticalControlsTest : public ::testing::Test {
 protected:
  // Drive E is an optical drive with no medium loaded.
  void SetUp() override { machine_.Drive(u'C').OpticalDrive(u'E').Build(); }

  static HANDLE Open() {
    // Opens for reading with both read and write sharing, so several handles can be open at once.
    return CreateFileW(u"\\\\.\\E:", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  // The control's Win32 answer: 0 or the last error.
  static DWORD Control(HANDLE h, DWORD code, const void* in = nullptr, DWORD inSize = 0) {
    DWORD n = 0;
    // const_cast is used because DeviceIoControl takes a non-const input pointer; none of these
    // controls uses an output buffer.
    return DeviceIoControl(h, code, const_cast<void*>(in), inSize, nullptr, 0, &n, nullptr) ? 0 : GetLastError();
  }
  static DWORD CheckVerify() {
    // Each check opens a fresh handle, and an open that fails answers with its own error instead.
    HANDLE h = Open();
    if (h == INVALID_HANDLE_VALUE) return GetLastError();
    const DWORD e = Control(h, IOCTL_STORAGE_CHECK_VERIFY);
    CloseHandle(h);
    return e;
  }
  static unsigned Locks() {
    zvsim::DriveState s;
    EXPECT_EQ(zvsim::GetState(u'E', &s), Result::Ok);
    return s.locks;
  }
  // What a writer does to lock or unlock the tray: open, volume control, removal control, close.
  static void TraySequence(bool lock) {
    HANDLE h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // 1 asks to prevent removal and 0 to allow it.
    const PREVENT_MEDIA_REMOVAL p{static_cast<BOOLEAN>(lock ? 1 : 0)};
    // Unlocking answers ERROR_NOT_LOCKED because closing the locking sequence's handle already
    // gave the volume lock back; the removal control that follows changes the count.
    EXPECT_EQ(Control(h, lock ? FSCTL_LOCK_VOLUME : FSCTL_UNLOCK_VOLUME), lock ? 0u : ERROR_NOT_LOCKED);
    EXPECT_EQ(Control(h, IOCTL_STORAGE_MEDIA_REMOVAL, &p, sizeof p), 0u);
    CloseHandle(h);
  }

  zvtesting::MachineBuilder machine_;
};

TEST_F(OpticalControlsTest, CheckVerifyFollowsTrayMediumAndCountdown) {
  EXPECT_EQ(CheckVerify(), ERROR_NOT_READY) << "no medium (the device opens all the same)";
  ASSERT_EQ(zvsim::LoadMedium(u'E', MediumKind::CdR, 0, /*closeTray=*/false), Result::Ok);
  EXPECT_EQ(CheckVerify(), ERROR_NOT_READY) << "tray open";
  ASSERT_EQ(zvsim::CloseTray(u'E'), Result::Ok);
  EXPECT_EQ(CheckVerify(), 0u) << "a blank disc is a medium";
  // The next two checks answer not ready, and the third succeeds.
  ASSERT_EQ(zvsim::SetNotReady(u'E', 2), Result::Ok);
  EXPECT_EQ(CheckVerify(), ERROR_NOT_READY);
  EXPECT_EQ(CheckVerify(), ERROR_NOT_READY);
  EXPECT_EQ(CheckVerify(), 0u) << "the countdown is over";
  zvsim::DriveState s;
  ASSERT_EQ(zvsim::GetState(u'E', &s), Result::Ok);
  EXPECT_EQ(s.notReady, 0u);
}

TEST_F(OpticalControlsTest, MediaRemovalCountsLocksAndKeepsTheTrayShut) {
  ASSERT_EQ(zvsim::LoadMedium(u'E', MediumKind::CdR), Result::Ok);
  HANDLE h = Open();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  const PREVENT_MEDIA_REMOVAL prevent{1}, allow{0};
  // Without its one-byte input, the removal control is refused.
  EXPECT_EQ(Control(h, IOCTL_STORAGE_MEDIA_REMOVAL), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(Control(h, IOCTL_STORAGE_MEDIA_REMOVAL, &prevent, 1), 0u);
  EXPECT_EQ(Control(h, IOCTL_STORAGE_MEDIA_REMOVAL, &prevent, 1), 0u);
  // Each prevent adds one to the count, so two prevents leave two locks.
  EXPECT_EQ(Locks(), 2u);
  EXPECT_EQ(zvsim::OpenTray(u'E'), Result::Locked);
  EXPECT_EQ(zvsim::Eject(u'E'), Result::Locked);
  // An allow takes one off, and with one left the tray stays locked.
  EXPECT_EQ(Control(h, IOCTL_STORAGE_MEDIA_REMOVAL, &allow, 1), 0u);
  EXPECT_EQ(Locks(), 1u);
  EXPECT_EQ(zvsim::OpenTray(u'E'), Result::Locked);
  EXPECT_EQ(Control(h, IOCTL_STORAGE_MEDIA_REMOVAL, &allow, 1), 0u);
  // The count stops at zero instead of going below it.
  EXPECT_EQ(Control(h, IOCTL_STORAGE_MEDIA_REMOVAL, &allow, 1), 0u) << "allowing more than was prevented";
  EXPECT_EQ(Locks(), 0u);
  CloseHandle(h);
  // After the handle closes the count is still zero, so nothing holds the tray and the eject
  // succeeds.
  EXPECT_EQ(Locks(), 0u);
  EXPECT_EQ(zvsim::Eject(u'E'), Result::Ok);
}

TEST_F(OpticalControlsTest, VolumeLockExcludesOtherOpensUntilItsHandleCloses) {
  HANDLE a = Open();
  ASSERT_NE(a, INVALID_HANDLE_VALUE);
  HANDLE b = Open();
  ASSERT_NE(b, INVALID_HANDLE_VALUE) << "opens share the volume";
  EXPECT_EQ(Control(a, FSCTL_UNLOCK_VOLUME), ERROR_NOT_LOCKED);
  EXPECT_EQ(Control(a, FSCTL_LOCK_VOLUME), 0u);
  // Only one handle can hold the volume lock, so the other is refused.
  EXPECT_EQ(Control(b, FSCTL_LOCK_VOLUME), ERROR_ACCESS_DENIED);
  // While the volume is locked, no new open is admitted.
  EXPECT_EQ(Open(), INVALID_HANDLE_VALUE);
  EXPECT_LAST_ERROR(ERROR_ACCESS_DENIED);
  EXPECT_EQ(Control(a, FSCTL_UNLOCK_VOLUME), 0u);
  HANDLE c = Open();
  EXPECT_NE(c, INVALID_HANDLE_VALUE);
  CloseHandle(c);
  // Locks again after the unlock, to show that closing the handle frees the lock too.
  EXPECT_EQ(Control(a, FSCTL_LOCK_VOLUME), 0u);
  CloseHandle(a);  // releases the lock
  c = Open();
  EXPECT_NE(c, INVALID_HANDLE_VALUE);
  CloseHandle(c);
  CloseHandle(b);
}

TEST_F(OpticalControlsTest, WriterLockAndUnlockSequences) {
  ASSERT_EQ(zvsim::LoadMedium(u'E', MediumKind::CdR), Result::Ok);
  TraySequence(true);
  // The removal lock outlives the handle that set it, unlike the volume lock.
  EXPECT_EQ(Locks(), 1u);
  zvsim::DriveState s;
  ASSERT_EQ(zvsim::GetState(u'E', &s), Result::Ok);
  EXPECT_FALSE(s.volumeLocked) << "closing the handle gave the volume lock back";
  EXPECT_EQ(zvsim::OpenTray(u'E'), Result::Locked);
  TraySequence(false);
  EXPECT_EQ(Locks(), 0u);
  // After the unlock sequence the count is back to zero and the tray opens.
  EXPECT_EQ(zvsim::OpenTray(u'E'), Result::Ok);
}

TEST(CheckVerifyTest, DisksAlwaysHoldTheirMedium) {
  zvtesting::MachineBuilder m;
  zvtesting::AddThreeBusDisks(m);
  m.Build();
  HANDLE h = CreateFileW(u"\\\\.\\PhysicalDrive0", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
  DWORD n = 0;
  // The check-verify control succeeds on a disk without any medium being loaded or any countdown
  // being set.
  EXPECT_WIN32_OK(DeviceIoControl(h, IOCTL_STORAGE_CHECK_VERIFY, nullptr, 0, nullptr, 0, &n, nullptr));
  CloseHandle(h);
}

}  // namespace
