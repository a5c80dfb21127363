// Share modes and byte-range locks between processes of one machine: a handle held by another
// process refuses what its share mode denies (open for writing, truncation, delete, rename over),
// and LockFileEx's locks meet the locks of other processes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host/host.h"
#include "testing/children.h"
#include "testing/machine_builder.h"
#include "testing/win32_test.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/storage.h"

using zvtesting::MachineBuilder;
using zvtesting::UniqueHandle;

namespace {

constexpr const char16_t* kFile = u"C:\\dir\\held.txt";
constexpr const char16_t* kOther = u"C:\\dir\\other.txt";

HANDLE Open(const char16_t* path, DWORD access, DWORD share, DWORD disposition = OPEN_EXISTING) {
  return CreateFileW(path, access, share, nullptr, disposition, 0, nullptr);
}

std::string HostBytes(const std::string& path) {
  std::string out;
  zvplatform::host::ReadWholeFile(path, &out);
  return out;
}

// Runs `hold` in a child process (a process of its own, started before anything of the test is
// open), then `body` here while the child keeps what it opened, then lets the child end. The
// child's answer to `hold` (true: it holds) is the result's first part, its exit code the second.
std::pair<bool, int> WhileAnotherProcessHolds(const std::function<bool()>& hold, const std::function<void()>& body) {
  zvtesting::ChildProcesses child;
  if (!child.Start(1, [&](int) {
        if (!child.Tell(hold() ? 1 : 0)) return 3;
        return child.AwaitGo() ? 0 : 4;
      }))
    return {false, -1};
  char held = 0;
  const ::testing::AssertionResult told = child.Heard(0, &held);
  EXPECT_TRUE(told);
  if (told && held) body();
  child.Go(0);
  const std::vector<int> codes = child.Join();
  return {told && held, codes.empty() ? -1 : codes[0]};
}

class SharingTest : public ::testing::Test {
 protected:
  void SetUp() override { m.Drive(u'C').File(kFile, "held contents").File(kOther, "other").Build(); }
  MachineBuilder m;
};

// What another process's open of the file may do while a process holds it, by the holder's access
// and share mode. Each act leaves the file as it was when refused.
TEST_F(SharingTest, AnotherProcessMeetsTheHoldersShareMode) {
  struct Hold {
    const char* name;
    DWORD access, share;
    bool readShared, writeShared, deleteShared;
    // CopyFileExW reads its source sharing read and delete: a holder that writes refuses it too.
    bool copied;
  };
  const Hold holds[] = {
      {"reader sharing nothing", GENERIC_READ, 0, false, false, false, false},
      {"reader sharing read", GENERIC_READ, FILE_SHARE_READ, true, false, false, true},
      {"reader sharing read and write", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, true, true, false, true},
      {"reader sharing read and delete, as a copy reads", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, true, false,
       true, true},
      {"reader sharing all", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, true, true, true, true},
      {"writer sharing read", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, true, false, false, false},
      {"writer sharing all", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, true, true, true, false},
      {"writer sharing nothing", GENERIC_WRITE, 0, false, false, false, false},
      {"attributes only", FILE_READ_ATTRIBUTES, 0, true, true, true, true},
  };
  for (const Hold& h : holds) {
    SCOPED_TRACE(h.name);
    const auto [held, code] = WhileAnotherProcessHolds(
        [&] {
          // Never closed: the handle goes with the process.
          return Open(kFile, h.access, h.share) != INVALID_HANDLE_VALUE;
        },
        [&] {
          // A copy of the file by both of CopyFileExW's paths: into a new name (the plain one) and
          // over an existing file (the general one), which stays as it was when refused.
          EXPECT_EQ(CopyFileW(kFile, u"C:\\dir\\copy.txt", FALSE) != FALSE, h.copied);
          if (!h.copied) {
            EXPECT_LAST_ERROR(ERROR_SHARING_VIOLATION);
            EXPECT_EQ(GetFileAttributesW(u"C:\\dir\\copy.txt"), INVALID_FILE_ATTRIBUTES) << "a copy was left";
          }
          DeleteFileW(u"C:\\dir\\copy.txt");
          const std::string before = HostBytes(m.HostPath(kOther));
          EXPECT_EQ(CopyFileW(kFile, kOther, FALSE) != FALSE, h.copied);
          if (!h.copied) {
            EXPECT_LAST_ERROR(ERROR_SHARING_VIOLATION);
            EXPECT_EQ(HostBytes(m.HostPath(kOther)), before);
          }
          // Each of these shares everything: refused only for what the holder denies.
          {
            UniqueHandle reader(Open(kFile, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
            EXPECT_EQ(reader.valid(), h.readShared);
          }
          {
            UniqueHandle writer(Open(kFile, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
            EXPECT_EQ(writer.valid(), h.writeShared);
            if (!h.writeShared) EXPECT_LAST_ERROR(ERROR_SHARING_VIOLATION);
          }
          {
            UniqueHandle truncating(Open(kFile, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         TRUNCATE_EXISTING));
            EXPECT_EQ(truncating.valid(), h.writeShared);
          }
          if (!h.writeShared) {
            EXPECT_EQ(HostBytes(m.HostPath(kFile)), "held contents") << "cut while held";
          }
          if (!h.deleteShared) {
            EXPECT_FALSE(MoveFileExW(kOther, kFile, MOVEFILE_REPLACE_EXISTING)) << "replaced while held";
            EXPECT_LAST_ERROR(ERROR_SHARING_VIOLATION);
            EXPECT_FALSE(MoveFileExW(kFile, u"C:\\dir\\moved.txt", 0)) << "renamed while held";
            EXPECT_LAST_ERROR(ERROR_SHARING_VIOLATION);
          }
          EXPECT_EQ(DeleteFileW(kFile) != FALSE, h.deleteShared);
          if (!h.deleteShared) EXPECT_LAST_ERROR(ERROR_SHARING_VIOLATION);
        });
    EXPECT_TRUE(held);
    EXPECT_EQ(code, 0);
    // The holder is gone, and its share mode with it.
    if (GetFileAttributesW(kFile) != INVALID_FILE_ATTRIBUTES) {
      ASSERT_WIN32_OK(DeleteFileW(kFile));
    }
    UniqueHandle again(Open(kFile, GENERIC_WRITE, 0, CREATE_NEW));
    ASSERT_TRUE(again.valid());
    DWORD n = 0;
    ASSERT_WIN32_OK(WriteFile(again, "held contents", 13, &n, nullptr));
  }
}

// A folder is renamed only while nothing in it is open, at any depth (Windows: 5), whatever the
// open shares; a folder held open without FILE_SHARE_DELETE is neither renamed nor removed (32).
// The holder is another process; once it is gone both go through.
TEST_F(SharingTest, AFolderWithSomethingOpenInItIsNeitherRenamedNorRemoved) {
  ASSERT_WIN32_OK(CreateDirectoryW(u"C:\\dir\\sub", nullptr));
  ASSERT_WIN32_OK(CreateDirectoryW(u"C:\\dir\\sub\\deep", nullptr));
  ASSERT_WIN32_OK(CopyFileW(kOther, u"C:\\dir\\sub\\deep\\f.txt", TRUE));
  ASSERT_WIN32_OK(CreateDirectoryW(u"C:\\empty", nullptr));
  constexpr DWORD kAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  struct Hold {
    const char* name;
    const char16_t* path;
    DWORD access, share, flags;
    const char16_t* renamed;   // the folder whose rename is refused with 5
    DWORD removeError;         // RemoveDirectoryW of C:\empty
  };
  const Hold holds[] = {
      {"a file, sharing read", kFile, GENERIC_READ, FILE_SHARE_READ, 0, u"C:\\dir", 0},
      {"a file, sharing all", kFile, GENERIC_READ, kAll, 0, u"C:\\dir", 0},
      {"a file, as a copy reads it", kFile, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, 0, u"C:\\dir", 0},
      {"a file two folders down", u"C:\\dir\\sub\\deep\\f.txt", GENERIC_WRITE, kAll, 0, u"C:\\dir\\sub", 0},
      {"a folder below", u"C:\\dir\\sub\\deep", GENERIC_READ, kAll, FILE_FLAG_BACKUP_SEMANTICS, u"C:\\dir", 0},
      {"the empty folder, sharing read", u"C:\\empty", GENERIC_READ, FILE_SHARE_READ, FILE_FLAG_BACKUP_SEMANTICS, nullptr,
       ERROR_SHARING_VIOLATION},
  };
  for (const Hold& h : holds) {
    SCOPED_TRACE(h.name);
    const auto [held, code] = WhileAnotherProcessHolds(
        [&] { return CreateFileW(h.path, h.access, h.share, nullptr, OPEN_EXISTING, h.flags, nullptr) != INVALID_HANDLE_VALUE; },
        [&] {
          if (h.renamed) {
            EXPECT_FALSE(MoveFileExW(h.renamed, u"C:\\moved", 0));
            EXPECT_LAST_ERROR(ERROR_ACCESS_DENIED);
            EXPECT_NE(GetFileAttributesW(h.path), INVALID_FILE_ATTRIBUTES) << "moved away from its holder";
            EXPECT_EQ(GetFileAttributesW(u"C:\\moved"), INVALID_FILE_ATTRIBUTES);
            // A folder beside it is not held.
            ASSERT_WIN32_OK(MoveFileExW(u"C:\\empty", u"C:\\empty2", 0));
            ASSERT_WIN32_OK(MoveFileExW(u"C:\\empty2", u"C:\\empty", 0));
          }
          if (h.removeError) {
            EXPECT_FALSE(RemoveDirectoryW(u"C:\\empty"));
            EXPECT_LAST_ERROR(h.removeError);
            EXPECT_NE(GetFileAttributesW(u"C:\\empty"), INVALID_FILE_ATTRIBUTES);
            EXPECT_FALSE(MoveFileExW(u"C:\\empty", u"C:\\moved", 0));
            EXPECT_LAST_ERROR(ERROR_SHARING_VIOLATION);
          }
        });
    EXPECT_TRUE(held);
    EXPECT_EQ(code, 0);
  }
  ASSERT_WIN32_OK(MoveFileExW(u"C:\\dir", u"C:\\moved", 0));
  ASSERT_WIN32_OK(RemoveDirectoryW(u"C:\\empty"));
}

// A folder held open by this process while sharing delete is removed, as on Windows.
TEST_F(SharingTest, AFolderOpenSharingDeleteIsRemoved) {
  ASSERT_WIN32_OK(CreateDirectoryW(u"C:\\empty", nullptr));
  UniqueHandle folder(CreateFileW(u"C:\\empty", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  ASSERT_TRUE(folder.valid());
  ASSERT_WIN32_OK(RemoveDirectoryW(u"C:\\empty"));
}

// Processes that open one new name with OPEN_ALWAYS at once: one makes the file, the others open
// it (a name made between another's look-up and its create was an error).
TEST_F(SharingTest, ProcessesOpeningOneNewNameAtOnceAllGetIt) {
  constexpr int kProcesses = 8;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    static std::u16string name;
    name = u"C:\\dir\\new" + std::u16string(1, static_cast<char16_t>(u'a' + round)) + u".db";
    std::vector<int> codes;
    ASSERT_EQ(zvplatform::host::RunInChildProcesses(kProcesses,
                                                    [](int) {
                                                      HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                                                                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                                             OPEN_ALWAYS, 0, nullptr);
                                                      return h == INVALID_HANDLE_VALUE ? 1 : 0;
                                                    },
                                                    &codes),
              0);
    EXPECT_EQ(codes, std::vector<int>(kProcesses, 0));
  }
}

// Two handles of one process are two opens as before: the second is refused by the first's share
// mode, and nothing is left once both are closed.
TEST_F(SharingTest, HandlesOfOneProcessStillMeet) {
  {
    UniqueHandle first(Open(kFile, GENERIC_READ, FILE_SHARE_READ));
    ASSERT_TRUE(first.valid());
    UniqueHandle second(Open(kFile, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE));
    EXPECT_FALSE(second.valid());
    EXPECT_LAST_ERROR(ERROR_SHARING_VIOLATION);
  }
  UniqueHandle writer(Open(kFile, GENERIC_WRITE, 0));
  EXPECT_TRUE(writer.valid());
}

// An open refused leaves nothing of its own behind: a writer that does not share deleting, refused
// by a handle held for deleting, keeps no later reader out, and the writer is refused again while
// that reader is open, whichever handle it then meets.
TEST_F(SharingTest, ARefusedOpenKeepsNoOtherOut) {
  constexpr DWORD kAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  {
    UniqueHandle deleter(Open(kFile, DELETE, kAll));
    ASSERT_TRUE(deleter.valid());
    for (const DWORD readerShare : {FILE_SHARE_READ | FILE_SHARE_DELETE, kAll}) {
      SCOPED_TRACE(readerShare);
      {
        UniqueHandle writer(Open(kFile, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE));
        EXPECT_FALSE(writer.valid());
        EXPECT_LAST_ERROR(ERROR_SHARING_VIOLATION);
      }
      UniqueHandle reader(Open(kFile, GENERIC_READ, readerShare));
      EXPECT_TRUE(reader.valid());
      EXPECT_WIN32_OK(CopyFileW(kFile, u"C:\\dir\\copy.txt", FALSE));
      UniqueHandle again(Open(kFile, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE));
      EXPECT_FALSE(again.valid());
      EXPECT_LAST_ERROR(ERROR_SHARING_VIOLATION);
    }
  }
  // A copy reads its source denying writing: refused while a writer is open, and let in once the
  // writer is closed.
  {
    UniqueHandle writer(Open(kFile, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE));
    EXPECT_TRUE(writer.valid());
    EXPECT_FALSE(CopyFileW(kFile, u"C:\\dir\\copy2.txt", FALSE));
    EXPECT_LAST_ERROR(ERROR_SHARING_VIOLATION);
  }
  EXPECT_WIN32_OK(CopyFileW(kFile, u"C:\\dir\\copy2.txt", FALSE));
}

// Every open is looked at, whatever order the opens came in: a reader that denies writing, opened
// after an open that shares everything, still refuses a writer.
TEST_F(SharingTest, EveryOpenIsLookedAtWhateverTheirOrder) {
  constexpr DWORD kAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  UniqueHandle deleter(Open(kFile, DELETE, kAll));
  ASSERT_TRUE(deleter.valid());
  UniqueHandle reader(Open(kFile, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE));
  ASSERT_TRUE(reader.valid());
  UniqueHandle writer(Open(kFile, GENERIC_WRITE, kAll));
  EXPECT_FALSE(writer.valid());
  EXPECT_LAST_ERROR(ERROR_SHARING_VIOLATION);
}

// Byte-range locks as Windows rules on them, between handles of one process and of two.
TEST_F(SharingTest, LockFileExBetweenHandlesAndProcesses) {
  UniqueHandle a(Open(kFile, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE));
  UniqueHandle b(Open(kFile, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE));
  ASSERT_TRUE(a.valid() && b.valid());
  auto lock = [](HANDLE h, ULONGLONG offset, DWORD length, DWORD flags) {
    OVERLAPPED ov{};
    ov.Offset = static_cast<DWORD>(offset);
    ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return LockFileEx(h, flags | LOCKFILE_FAIL_IMMEDIATELY, 0, length, 0, &ov) != FALSE;
  };
  auto unlock = [](HANDLE h, ULONGLONG offset, DWORD length) {
    OVERLAPPED ov{};
    ov.Offset = static_cast<DWORD>(offset);
    ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return UnlockFileEx(h, 0, length, 0, &ov) != FALSE;
  };
  constexpr ULONGLONG kAt = 0x40000000;  // past the data, where SQLite locks
  ASSERT_TRUE(lock(a, kAt, 2, 0));
  EXPECT_TRUE(lock(a, kAt, 2, 0)) << "shared locks of one handle stack";
  EXPECT_FALSE(lock(a, kAt + 1, 1, LOCKFILE_EXCLUSIVE_LOCK)) << "exclusive over the handle's own shared lock";
  EXPECT_LAST_ERROR(ERROR_LOCK_VIOLATION);
  EXPECT_TRUE(lock(b, kAt, 1, 0));
  EXPECT_FALSE(lock(b, kAt + 1, 1, LOCKFILE_EXCLUSIVE_LOCK)) << "another handle's shared lock";
  EXPECT_LAST_ERROR(ERROR_LOCK_VIOLATION);
  ASSERT_TRUE(unlock(a, kAt, 2));
  EXPECT_FALSE(lock(b, kAt + 1, 1, LOCKFILE_EXCLUSIVE_LOCK)) << "one of the stacked locks is still held";
  ASSERT_TRUE(unlock(a, kAt, 2));
  EXPECT_FALSE(unlock(a, kAt, 2));
  EXPECT_LAST_ERROR(ERROR_NOT_LOCKED);
  EXPECT_TRUE(lock(b, kAt + 1, 1, LOCKFILE_EXCLUSIVE_LOCK));
  ASSERT_TRUE(unlock(b, kAt + 1, 1));
  ASSERT_TRUE(unlock(b, kAt, 1));

  OVERLAPPED ov{};
  EXPECT_FALSE(LockFileEx(a, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &ov)) << "a lock that would wait";
  EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(LockFileEx(a, LOCKFILE_FAIL_IMMEDIATELY, 0, 0, 0, &ov));
  EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER);
  // The whole 64-bit range, as Windows programs lock a whole file.
  ASSERT_TRUE(LockFileEx(a, LOCKFILE_FAIL_IMMEDIATELY | LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &ov));
  EXPECT_FALSE(lock(b, 5, 1, 0));
  UniqueHandle third(Open(kFile, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE));
  EXPECT_TRUE(third.valid()) << "a whole-file lock leaves share modes alone";
  ASSERT_TRUE(UnlockFileEx(a, 0, MAXDWORD, MAXDWORD, &ov));
  // From an offset to the end of the range, unlocked as it was locked.
  ov.Offset = 8;
  ASSERT_TRUE(LockFileEx(a, LOCKFILE_FAIL_IMMEDIATELY | LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &ov));
  EXPECT_TRUE(UnlockFileEx(a, 0, MAXDWORD, MAXDWORD, &ov));
  ov.Offset = 0;

  const auto [held, code] = WhileAnotherProcessHolds(
      [&] {
        HANDLE h = Open(kFile, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
        return h != INVALID_HANDLE_VALUE && lock(h, kAt, 1, LOCKFILE_EXCLUSIVE_LOCK);
      },
      [&] {
        EXPECT_FALSE(lock(a, kAt, 1, 0)) << "another process's exclusive lock";
        EXPECT_LAST_ERROR(ERROR_LOCK_VIOLATION);
        EXPECT_FALSE(zvplatform::WaitForFileRange(a, kAt, 1, FALSE, 20)) << "held for the whole wait";
        EXPECT_LAST_ERROR(ERROR_WAIT_TIMEOUT);
        EXPECT_TRUE(lock(a, kAt + 1, 1, LOCKFILE_EXCLUSIVE_LOCK)) << "the next byte is free";
        ASSERT_TRUE(unlock(a, kAt + 1, 1));
      });
  EXPECT_TRUE(held);
  EXPECT_EQ(code, 0);
  // The holder is gone: its locks went with it.
  EXPECT_TRUE(zvplatform::WaitForFileRange(a, kAt, 1, TRUE, 10000));
  EXPECT_TRUE(lock(a, kAt, 1, LOCKFILE_EXCLUSIVE_LOCK));
}

}  // namespace
