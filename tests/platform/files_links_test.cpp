// Links on a drive: followed while they stay inside it, never out of the machine, and a link
// swapped in between the check and the open leads nowhere either.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "host/host.h"
#include "testing/machine_builder.h"
#include "testing/win32_test.h"
#include "win/files.h"
#include "win/text.h"

namespace {

using zvtesting::DriveKind;
using zvtesting::UniqueHandle;

class FileLinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m.Drive(u'C').Drive(u'E', DriveKind::Removable).File(u"C:\\inside.txt", "inside").Directory(u"C:\\real").Build();
    m.File(u"C:\\real\\f.txt", "inside");
    outside = m.Folder() + "/outside";
    std::filesystem::create_directories(outside);
    std::ofstream(outside + "/f.txt") << "SECRET";
    m.Symlink(u"C:\\flink.txt", outside + "/f.txt");
    m.Symlink(u"C:\\dangling.txt", outside + "/created.txt");
    m.Symlink(u"C:\\ilink.txt", m.HostPath(u"C:\\inside.txt"));
    m.Symlink(u"C:\\away", outside);
  }

  static HANDLE Open(const char16_t* path, DWORD access, DWORD disposition) {
    return CreateFileW(path, access, FILE_SHARE_READ, nullptr, disposition, 0, nullptr);
  }
  static std::string ReadOpen(HANDLE h) {
    char buf[64];
    DWORD n = 0;
    return ReadFile(h, buf, sizeof buf, &n, nullptr) ? std::string(buf, n) : std::string("(read failed)");
  }
  // A copy of C:\inside.txt failed with `error`, or (error 0) copied its bytes to `hostFile`.
  static void ExpectCopy(BOOL copied, DWORD error, const std::string& hostFile) {
    if (error) {
      EXPECT_FALSE(copied);
      EXPECT_LAST_ERROR(error);
      return;
    }
    ASSERT_WIN32_OK(copied);
    std::ifstream in(hostFile);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "inside");
  }
  std::string Outside(const char* name) const {
    std::ifstream in(outside + "/" + name);
    return in ? std::string(std::istreambuf_iterator<char>(in), {}) : std::string("(missing)");
  }

  zvtesting::MachineBuilder m;
  std::string outside;
};

TEST_F(FileLinksTest, CreateFileFollowsLinksOnlyInsideTheDrive) {
  struct Case {
    const char16_t* path;
    DWORD access;
    DWORD disposition;
    DWORD error;  // 0: opens
  };
  const Case cases[] = {
      {u"C:\\ilink.txt", GENERIC_READ, OPEN_EXISTING, 0},  // a link to a file of the drive
      {u"C:\\flink.txt", GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},
      {u"C:\\flink.txt", GENERIC_WRITE, CREATE_ALWAYS, ERROR_ACCESS_DENIED},
      {u"C:\\flink.txt", GENERIC_WRITE, OPEN_ALWAYS, ERROR_ACCESS_DENIED},
      {u"C:\\flink.txt", GENERIC_WRITE, TRUNCATE_EXISTING, ERROR_ACCESS_DENIED},
      {u"C:\\dangling.txt", GENERIC_WRITE, CREATE_ALWAYS, ERROR_ACCESS_DENIED},
      {u"C:\\dangling.txt", GENERIC_WRITE, OPEN_ALWAYS, ERROR_ACCESS_DENIED},
      {u"C:\\away\\f.txt", GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},
      {u"C:\\away\\new.txt", GENERIC_WRITE, CREATE_NEW, ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(zvplatform::Utf16ToUtf8(c.path) + " disposition " + std::to_string(c.disposition));
    UniqueHandle h(Open(c.path, c.access, c.disposition));
    if (c.error) {
      EXPECT_FALSE(h.valid());
      EXPECT_LAST_ERROR(c.error);
    } else {
      ASSERT_TRUE(h.valid()) << zvtesting::DescribeError(GetLastError());
      EXPECT_EQ(ReadOpen(h), "inside");
    }
  }
  EXPECT_EQ(Outside("f.txt"), "SECRET");
  EXPECT_EQ(Outside("created.txt"), "(missing)");
  EXPECT_EQ(Outside("new.txt"), "(missing)");
}

// RemoveDirectoryW on a link to a folder removes the link, as Windows removes a folder's symbolic
// link or junction, and never the target or what it holds, inside the drive or out; a link to a
// file is no folder (267), as on Windows.
TEST_F(FileLinksTest, RemoveDirectoryRemovesALinkToAFolderAndNotItsTarget) {
  m.Symlink(u"C:\\rlink", m.HostPath(u"C:\\real"));
  struct Case {
    const char16_t* path;
    DWORD error;  // 0: removed
  } cases[] = {
      {u"C:\\rlink", 0},
      {u"C:\\away", 0},
      {u"C:\\ilink.txt", ERROR_DIRECTORY},
      {u"C:\\flink.txt", ERROR_DIRECTORY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(zvplatform::Utf16ToUtf8(c.path));
    if (c.error) {
      EXPECT_FALSE(RemoveDirectoryW(c.path));
      EXPECT_LAST_ERROR(c.error);
      EXPECT_NE(GetFileAttributesW(c.path), INVALID_FILE_ATTRIBUTES);
    } else {
      ASSERT_WIN32_OK(RemoveDirectoryW(c.path));
      EXPECT_EQ(GetFileAttributesW(c.path), INVALID_FILE_ATTRIBUTES);
    }
  }
  EXPECT_EQ(GetFileAttributesW(u"C:\\real\\f.txt") & FILE_ATTRIBUTE_DIRECTORY, 0u) << "the target's file stays";
  EXPECT_EQ(Outside("f.txt"), "SECRET");
}

TEST_F(FileLinksTest, CopiesAndMovesNeverReadOrWriteOutside) {
  EXPECT_FALSE(CopyFileW(u"C:\\flink.txt", u"C:\\copy.txt", FALSE));
  EXPECT_LAST_ERROR(ERROR_ACCESS_DENIED);
  EXPECT_FALSE(m.Exists(u"C:\\copy.txt"));
  EXPECT_FALSE(CopyFileW(u"C:\\inside.txt", u"C:\\flink.txt", FALSE));
  EXPECT_LAST_ERROR(ERROR_ACCESS_DENIED);
  EXPECT_FALSE(CopyFileW(u"C:\\inside.txt", u"C:\\dangling.txt", FALSE));
  EXPECT_LAST_ERROR(ERROR_ACCESS_DENIED);
  ASSERT_WIN32_OK(CopyFileW(u"C:\\ilink.txt", u"C:\\copy.txt", FALSE));  // inside: the target's bytes
  EXPECT_EQ(m.ReadFile(u"C:\\copy.txt"), "inside");

  // A move between file systems copies: the link's target outside is never read.
  using RenameFn = int (*)(int, const char*, int, const char*);
  zvplatform::host::ScopedHostCall<RenameFn> otherFileSystem(&zvplatform::host::HostCalls::renameAt,
                                                              +[](int, const char*, int, const char*) { return -EXDEV; });
  EXPECT_FALSE(MoveFileExW(u"C:\\flink.txt", u"E:\\moved.txt", MOVEFILE_COPY_ALLOWED));
  EXPECT_LAST_ERROR(ERROR_ACCESS_DENIED);
  EXPECT_FALSE(m.Exists(u"E:\\moved.txt"));
  EXPECT_EQ(Outside("f.txt"), "SECRET");
  EXPECT_EQ(Outside("created.txt"), "(missing)");
}

// A hard link is a second name of a file on the same drive: never of a file outside it.
TEST_F(FileLinksTest, HardLinksAreSecondNamesOnOneDrive) {
  ASSERT_WIN32_OK(CreateHardLinkW(u"C:\\real\\second.txt", u"C:\\inside.txt", nullptr));
  EXPECT_EQ(m.ReadFile(u"C:\\real\\second.txt"), "inside");
  {
    UniqueHandle h(Open(u"C:\\inside.txt", GENERIC_WRITE, OPEN_EXISTING));
    DWORD written = 0;
    ASSERT_WIN32_OK(WriteFile(h.get(), "IN", 2, &written, nullptr));
  }
  EXPECT_EQ(m.ReadFile(u"C:\\real\\second.txt"), "INside") << "one file under two names";
  struct Case {
    const char16_t* name;
    const char16_t* existing;
    DWORD error;
  };
  const Case cases[] = {
      {u"C:\\real\\second.txt", u"C:\\inside.txt", ERROR_ALREADY_EXISTS},
      {u"C:\\h.txt", u"C:\\missing.txt", ERROR_FILE_NOT_FOUND},
      {u"C:\\no\\h.txt", u"C:\\inside.txt", ERROR_PATH_NOT_FOUND},
      {u"C:\\h.txt", u"C:\\real", ERROR_ACCESS_DENIED},
      {u"C:\\h.txt", u"C:\\flink.txt", ERROR_ACCESS_DENIED},
      {u"E:\\h.txt", u"C:\\inside.txt", ERROR_NOT_SAME_DEVICE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(zvplatform::Utf16ToUtf8(c.name) + " -> " + zvplatform::Utf16ToUtf8(c.existing));
    EXPECT_FALSE(CreateHardLinkW(c.name, c.existing, nullptr));
    EXPECT_LAST_ERROR(c.error);
  }
  EXPECT_FALSE(m.Exists(u"C:\\h.txt"));
  SECURITY_ATTRIBUTES sa{};
  EXPECT_FALSE(CreateHardLinkW(u"C:\\h.txt", u"C:\\inside.txt", &sa));
  EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER);
}

// The target folder of one copy changes before the next: the next copy goes where the path leads
// now, through links only inside the drive, and never into the folder the previous one used.
TEST_F(FileLinksTest, CopyTargetFolderChangedBetweenTwoCopies) {
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    void (*change)(const std::string& dir, const std::string& outside, const std::string& drive);
    DWORD error;             // of the second copy; 0: it copies
    const char* landsIn;     // host path below the drive of the second copy's file
  };
  const Case cases[] = {
      {"renamed", [](const std::string& d, const std::string&, const std::string&) { fs::rename(d, d + ".old"); },
       ERROR_PATH_NOT_FOUND, nullptr},
      {"deleted", [](const std::string& d, const std::string&, const std::string&) { fs::remove_all(d); },
       ERROR_PATH_NOT_FOUND, nullptr},
      {"renamed, a new one made",
       [](const std::string& d, const std::string&, const std::string&) {
         fs::rename(d, d + ".old");
         fs::create_directory(d);
       },
       0, "t/d/second.txt"},
      {"deleted and made again",
       [](const std::string& d, const std::string&, const std::string&) {
         fs::remove_all(d);
         fs::create_directory(d);
       },
       0, "t/d/second.txt"},
      {"the name taken in other case meanwhile",
       [](const std::string& d, const std::string&, const std::string&) { std::ofstream(d + "/SECOND.TXT") << "x"; },
       0, "t/d/SECOND.TXT"},
      {"a link inside swapped in",
       [](const std::string& d, const std::string&, const std::string& drive) {
         fs::rename(d, d + ".old");
         fs::create_directory_symlink(drive + "/real", d);
       },
       0, "real/second.txt"},
      {"a link out swapped in",
       [](const std::string& d, const std::string& out, const std::string&) {
         fs::rename(d, d + ".old");
         fs::create_directory_symlink(out, d);
       },
       ERROR_ACCESS_DENIED, nullptr},
      {"its parent swapped for a link out",
       [](const std::string& d, const std::string& out, const std::string&) {
         const std::string parent = d.substr(0, d.find_last_of('/'));
         fs::rename(parent, parent + ".old");
         fs::create_directories(out + "/d");
         fs::create_directory_symlink(out, parent);
       },
       ERROR_ACCESS_DENIED, nullptr},
  };
  const std::string drive = m.HostPath(u"C:\\");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    for (const char* p : {"/t", "/t.old"}) {
      fs::remove(drive + p, ec);
      fs::remove_all(drive + p, ec);
    }
    fs::remove(drive + "/real/second.txt", ec);
    fs::create_directories(drive + "/t/d");
    ASSERT_WIN32_OK(CopyFileW(u"C:\\inside.txt", u"C:\\t\\d\\first.txt", TRUE));
    c.change(drive + "/t/d", outside, drive);
    BOOL copied = CopyFileW(u"C:\\inside.txt", u"C:\\t\\d\\second.txt", FALSE);
    ExpectCopy(copied, c.error, c.landsIn ? drive + "/" + c.landsIn : std::string());
    EXPECT_FALSE(fs::exists(drive + "/t/d.old/second.txt")) << "the folder of the first copy";
    EXPECT_FALSE(fs::exists(drive + "/t.old/d/second.txt"));
    EXPECT_FALSE(fs::exists(drive + "/t/d/second.txt") && fs::exists(drive + "/t/d/SECOND.TXT"));
    EXPECT_EQ(Outside("second.txt"), "(missing)");
    EXPECT_EQ(Outside("d/second.txt"), "(missing)");
  }
}

namespace hc = zvplatform::host;

// Folder times that never move, as on a file system with coarse times: a folder looks unchanged
// after a file is made in it.
int FstatWithStillFolderTimes(int fd, hc::Stat* out) {
  const int r = hc::RealCalls().fstat(fd, out);
  if (r == 0 && out->isDir) out->mtimeNs = out->ctimeNs = 0;
  return r;
}

// The target folder changes while the copy runs, between the check of its names and the creation
// of the file: the file still lands where the path leads when it is created, checked against that
// folder's names, never in the folder checked before, nor outside; with folder times that move and
// with times that do not.
TEST_F(FileLinksTest, CopyTargetFolderChangedDuringTheCopy) {
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    void (*change)(const std::string& dir, const std::string& outside);
    DWORD error;          // 0: it copies
    const char* landsIn;  // host path below the drive
  };
  static const Case cases[] = {
      {"renamed, a new one made",
       [](const std::string& d, const std::string&) {
         fs::rename(d, d + ".old");
         fs::create_directory(d);
       },
       0, "t/d/second.txt"},
      {"renamed, a new one made holding the name in other case",
       [](const std::string& d, const std::string&) {
         fs::rename(d, d + ".old");
         fs::create_directory(d);
         std::ofstream(d + "/SECOND.TXT") << "x";
       },
       0, "t/d/SECOND.TXT"},
      {"renamed, a link out swapped in",
       [](const std::string& d, const std::string& out) {
         fs::rename(d, d + ".old");
         fs::create_directory_symlink(out, d);
       },
       ERROR_ACCESS_DENIED, nullptr},
  };
  static const Case* current = nullptr;
  static std::string dir, away;
  using OpenFn = int (*)(const char*, unsigned, unsigned);
  const hc::ScopedHostCall<OpenFn> changing(&hc::HostCalls::open, +[](const char* path, unsigned flags, unsigned mode) {
    if (current && (flags & hc::kCreate) && std::string(path).ends_with("/second.txt")) {
      current->change(dir, away);
      current = nullptr;
    }
    return hc::RealCalls().open(path, flags, mode);
  });
  const std::string drive = m.HostPath(u"C:\\");
  dir = drive + "/t/d";
  away = outside;
  for (bool stillTimes : {false, true}) {
    std::optional<hc::ScopedHostCall<int (*)(int, hc::Stat*)>> still;
    if (stillTimes) still.emplace(&hc::HostCalls::fstat, FstatWithStillFolderTimes);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (stillTimes ? ", folder times that do not move" : ""));
      std::error_code ec;
      fs::remove_all(drive + "/t", ec);
      fs::create_directories(dir);
      ASSERT_WIN32_OK(CopyFileW(u"C:\\inside.txt", u"C:\\t\\d\\first.txt", TRUE));
      current = &c;
      BOOL copied = CopyFileW(u"C:\\inside.txt", u"C:\\t\\d\\second.txt", FALSE);
      EXPECT_EQ(current, nullptr) << "the change ran";
      current = nullptr;
      ExpectCopy(copied, c.error, c.landsIn ? drive + "/" + c.landsIn : std::string());
      if (!c.error) {
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "one file, one name";
      }
      EXPECT_FALSE(fs::exists(drive + "/t/d.old/second.txt")) << "the folder checked before";
      EXPECT_EQ(Outside("second.txt"), "(missing)");
    }
  }
}

// Many copies into one folder, then one onto a name they made, in another case: it replaces that
// file instead of making a second name, however many names the folder holds and whether its times
// move or not.
TEST_F(FileLinksTest, CopiesIntoOneFolderKeepOneFilePerNameInAnyCase) {
  namespace fs = std::filesystem;
  const std::string many = m.HostPath(u"C:\\") + "/many";
  for (bool stillTimes : {false, true}) {
    SCOPED_TRACE(stillTimes ? "folder times that do not move" : "folder times that move");
    std::optional<hc::ScopedHostCall<int (*)(int, hc::Stat*)>> still;
    if (stillTimes) still.emplace(&hc::HostCalls::fstat, FstatWithStillFolderTimes);
    std::error_code ec;
    fs::remove_all(many, ec);
    fs::create_directories(many);
    for (int i = 0; i < 40; ++i) {
      const std::u16string to = u"C:\\many\\f" + zvplatform::Utf8ToUtf16(std::to_string(i)) + u".txt";
      ASSERT_WIN32_OK(CopyFileW(u"C:\\real\\f.txt", to.c_str(), TRUE));
    }
    EXPECT_FALSE(CopyFileW(u"C:\\inside.txt", u"C:\\many\\F7.TXT", TRUE));
    EXPECT_LAST_ERROR(ERROR_FILE_EXISTS);
    ASSERT_WIN32_OK(CopyFileW(u"C:\\inside.txt", u"C:\\many\\F39.TXT", FALSE));
    EXPECT_EQ(std::distance(fs::directory_iterator(many), fs::directory_iterator()), 40);
    std::ifstream in(many + "/f39.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "inside");
  }
}

// Another thread turns a folder on the path, and the last component, into links that lead out and
// back again, as fast as it can. Whatever it catches, an open reads the drive's bytes or fails.
TEST_F(FileLinksTest, LinksSwappedInWhileOpeningNeverLeadOut) {
  const std::string drive = m.HostPath(u"C:\\");
  struct Swap {
    std::string path, inside, away;
  };
  const Swap swaps[] = {
      {drive + "/race", drive + "/real", outside},                             // a folder on the way
      {drive + "/last.txt", drive + "/real/f.txt", outside + "/f.txt"},       // the last component
  };
  for (const Swap& s : swaps) std::filesystem::create_symlink(s.inside, s.path);
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    for (unsigned i = 0; !stop.load(std::memory_order_relaxed); ++i) {
      for (const Swap& s : swaps) {
        const std::string next = s.path + ".next";
        std::error_code ec;
        std::filesystem::create_symlink(i % 2 ? s.inside : s.away, next, ec);
        std::filesystem::rename(next, s.path, ec);
      }
    }
  });
  int opened = 0, leaked = 0;
  for (int i = 0; i < 4000; ++i) {
    for (const char16_t* path : {u"C:\\race\\f.txt", u"C:\\last.txt"}) {
      UniqueHandle h(Open(path, GENERIC_READ, OPEN_EXISTING));
      if (!h.valid()) continue;
      ++opened;
      if (ReadOpen(h) != "inside") ++leaked;
    }
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(leaked, 0);
  EXPECT_GT(opened, 0);  // the inside state was caught too
}

// The same for calls that change names, while a real folder on the way is swapped for a link
// that leads out and back: a delete, a new folder or a copy lands inside, or fails.
TEST_F(FileLinksTest, FolderSwappedForALinkWhileChangingNamesNeverLeadsOut) {
  const std::string real = m.HostPath(u"C:\\real");
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    while (!stop.load(std::memory_order_relaxed)) {
      std::error_code ec;
      std::filesystem::create_symlink(outside, real + ".link", ec);
      std::filesystem::rename(real, real + ".saved", ec);
      std::filesystem::rename(real + ".link", real, ec);
      std::filesystem::rename(real, real + ".link", ec);
      std::filesystem::rename(real + ".saved", real, ec);
      std::filesystem::remove(real + ".link", ec);
    }
  });
  std::ofstream(outside + "/victim.txt") << "SECRET";
  int done = 0;
  for (int i = 0; i < 8000 && std::filesystem::exists(outside + "/victim.txt"); ++i) {
    std::error_code ec;
    UniqueHandle(Open(u"C:\\real\\victim.txt", GENERIC_WRITE, CREATE_NEW));  // when missing and reachable
    if (DeleteFileW(u"C:\\real\\victim.txt")) ++done;
    if (i % 4 == 1 && CopyFileW(u"C:\\inside.txt", u"C:\\real\\copied.txt", FALSE)) ++done;
    if (i % 4 == 0 && CreateDirectoryW(u"C:\\real\\made", nullptr)) {
      ++done;
      RemoveDirectoryW(u"C:\\real\\made");
    }
    if (std::filesystem::exists(outside + "/made", ec)) break;
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(Outside("victim.txt"), "SECRET");
  EXPECT_EQ(Outside("copied.txt"), "(missing)");
  EXPECT_FALSE(std::filesystem::exists(outside + "/made"));
  EXPECT_GT(done, 0);
}

}  // namespace
