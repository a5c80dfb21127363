// Moving a folder: Windows refuses it while something below is open. The look for open files walks
// the folder the move holds, never a path: a subfolder swapped for a link out is not followed, and a
// FIFO met there is never waited on.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <future>
#include <string>
#include <thread>

#include "testing/machine_builder.h"
#include "testing/tools.h"
#include "testing/win32_test.h"
#include "win/files.h"
#include "win/finalpath.h"
#include "win/volumes.h"

namespace {

using zvtesting::DriveKind;
using zvtesting::UniqueHandle;

class FolderMoveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m.Drive(u'C').Drive(u'E', DriveKind::Removable).File(u"C:\\mv\\sub\\f.txt", "inside").Build();
    m.File(u"E:\\held\\open.txt", "held open by a handle of the machine");
  }
  zvtesting::MachineBuilder m;
};

// A FIFO in the folder: the move once hung until something opened the FIFO for writing.
TEST_F(FolderMoveTest, AFifoInTheFolderNeverMakesTheMoveWait) {
  const std::string fifo = m.HostPath(u"C:\\mv\\sub") + "/pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  auto moved = std::async(std::launch::async, [] { return MoveFileExW(u"C:\\mv", u"C:\\moved", 0); });
  if (moved.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    // Let the waiting open go, so that the test ends.
    const int writer = open((m.HostPath(u"C:\\moved\\sub") + "/pipe").c_str(), O_WRONLY | O_NONBLOCK);
    const int writer2 = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    moved.wait();
    if (writer >= 0) close(writer);
    if (writer2 >= 0) close(writer2);
    FAIL() << "MoveFileExW waited on a FIFO";
  }
  EXPECT_TRUE(moved.get());
  EXPECT_TRUE(std::filesystem::exists(m.HostPath(u"C:\\moved\\sub") + "/pipe"));
}

// Another thread swaps C:\mv\sub for a link to a folder of E: whose file a handle holds open, and
// back, as fast as it can. Nothing below C:\mv is open: every move succeeds, and nothing of the
// other folder is opened (an inotify watch on it sees no open).
TEST_F(FolderMoveTest, ASubfolderSwappedForALinkOutIsNeverLookedInto) {
  const std::string outside = m.HostPath(u"E:\\held");
  const UniqueHandle held(CreateFileW(u"E:\\held\\open.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(held.valid());
  const int watch = inotify_init1(IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, outside.c_str(), IN_OPEN | IN_ACCESS), 0);

  const std::string sub = m.HostPath(u"C:\\mv\\sub");
  std::atomic<bool> stop{false};
  std::atomic<unsigned> swaps{0};
  std::thread swapper([&] {
    // The folder is moved to and fro beside the swaps: its subfolder is swapped wherever it is.
    const std::string subs[] = {sub, m.HostPath(u"C:\\moved") + "/sub"};
    for (unsigned i = 0; !stop.load(std::memory_order_relaxed); ++i) {
      const std::string& s = subs[i % 2];
      std::error_code ec;
      std::filesystem::create_symlink(outside, s + ".link", ec);
      std::filesystem::rename(s, s + ".saved", ec);
      std::filesystem::rename(s + ".link", s, ec);
      std::filesystem::rename(s, s + ".link", ec);
      std::filesystem::rename(s + ".saved", s, ec);
      std::filesystem::remove(s + ".link", ec);
      swaps.fetch_add(1, std::memory_order_relaxed);
    }
  });
  int refused = 0, moves = 0;
  for (int i = 0; i < 1500; ++i) {
    const bool there = i % 2 == 0;
    if (MoveFileExW(there ? u"C:\\mv" : u"C:\\moved", there ? u"C:\\moved" : u"C:\\mv", 0)) {
      ++moves;
    } else if (GetLastError() == ERROR_ACCESS_DENIED) {
      ++refused;
      --i;  // the same move again
      if (refused > 50) break;
    }
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(refused, 0) << "a move was refused for a file open outside the folder";
  EXPECT_GT(moves, 0);
  EXPECT_GT(swaps.load(), 0u);
  char events[4096];
  const ssize_t n = read(watch, events, sizeof events);
  EXPECT_LE(n, 0) << "the folder outside was opened or read";
  close(watch);
}

// GetFinalPathNameByHandleW answers for the file the handle holds, as Windows does: with C:\race\A
// held open, renamed to B and A made a link to C, the answer is B. It was C: the path the handle was
// opened by, looked up again. Sources are judged by this answer.
TEST_F(FolderMoveTest, TheFinalPathIsTheHandlesFileWhereverItsOldNameLeads) {
  m.Directory(u"C:\\race\\A").Directory(u"C:\\race\\C").File(u"C:\\race\\f.txt", "f");
  const std::string race = m.HostPath(u"C:\\race");
  for (const char16_t* opened : {u"C:\\race\\A", u"C:\\race\\f.txt"}) {
    const bool folder = std::u16string(opened).ends_with(u"A");
    SCOPED_TRACE(folder ? "a folder" : "a file");
    const UniqueHandle held(CreateFileW(opened, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    ASSERT_TRUE(held.valid());
    const std::string name = folder ? "A" : "f.txt";
    std::filesystem::rename(race + "/" + name, race + "/B");
    std::filesystem::create_symlink(race + "/C", race + "/" + name);
    WCHAR buffer[MAX_PATH];
    const DWORD length = GetFinalPathNameByHandleW(held, buffer, MAX_PATH, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    ASSERT_GT(length, 0u);
    EXPECT_EQ(std::u16string(buffer, length), u"\\\\?\\C:\\race\\B");
    std::filesystem::remove(race + "/" + name);
    std::filesystem::rename(race + "/B", race + "/" + name);
  }
}

// A drive's used room is walked below the drive's folder: while a folder of E: is swapped for a
// link to a folder outside the machine holding a file of 500 MiB, and back, the free room E: reports
// never counts that file (it was up to 500 MiB off), and the outside folder is never listed.
TEST(FreeRoomTest, AFolderSwappedForALinkOutIsNeverCounted) {
  zvtesting::MachineBuilder m;
  m.Drive(u'E', DriveKind::Removable).Capacity(u'E', 64ull << 20).File(u"E:\\d\\f.txt", "inside").Build();
  zvtesting::ScratchFolder scratch;
  const std::string outside = scratch / "outside";
  std::filesystem::create_directories(outside);
  std::filesystem::resize_file((std::ofstream(outside + "/big.bin"), outside + "/big.bin"), 500ull << 20);
  const int watch = inotify_init1(IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, outside.c_str(), IN_OPEN | IN_ACCESS), 0);
  const std::string dir = m.HostPath(u"E:\\d");
  std::atomic<bool> stop{false};
  std::atomic<unsigned> swaps{0};
  std::thread swapper([&] {
    while (!stop.load(std::memory_order_relaxed)) {
      std::error_code ec;
      std::filesystem::create_symlink(outside, dir + ".link", ec);
      std::filesystem::rename(dir, dir + ".saved", ec);
      std::filesystem::rename(dir + ".link", dir, ec);
      std::filesystem::rename(dir, dir + ".link", ec);
      std::filesystem::rename(dir + ".saved", dir, ec);
      std::filesystem::remove(dir + ".link", ec);
      swaps.fetch_add(1, std::memory_order_relaxed);
    }
  });
  int off = 0;
  for (int i = 0; i < 30000; ++i) {
    ULARGE_INTEGER available{}, total{}, free{};
    ASSERT_TRUE(GetDiskFreeSpaceExW(u"E:\\", &available, &total, &free));
    if (available.QuadPart < (32ull << 20)) ++off;
  }
  stop = true;
  swapper.join();
  EXPECT_GT(swaps.load(), 0u);
  EXPECT_EQ(off, 0) << "the outside file was counted as E:'s";
  char events[4096];
  EXPECT_LE(read(watch, events, sizeof events), 0) << "the outside folder was listed";
  close(watch);
}

}  // namespace
