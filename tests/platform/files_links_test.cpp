// Links on a drive: followed while they stay inside it, never out of the machine, and a link
// swapped in between the check and the open leads nowhere either.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/host.h"
#include "testing/machine_builder.h"
#include "testing/win32_test.h"
#include "win/files.h"
#include "win/finalpath.h"
#include "win/ntfile.h"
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
// link or junction, and never the target or what it holds; a link to a file of the drive is no
// folder (267), as on Windows. A link out of the drive is a folder's link whatever it leads to: its
// target is never looked at.
TEST_F(FileLinksTest, RemoveDirectoryRemovesALinkToAFolderAndNotItsTarget) {
  m.Symlink(u"C:\\rlink", m.HostPath(u"C:\\real"));
  struct Case {
    const char16_t* path;
    DWORD error;  // 0: removed
  } cases[] = {
      {u"C:\\rlink", 0},
      {u"C:\\away", 0},
      {u"C:\\ilink.txt", ERROR_DIRECTORY},
      {u"C:\\flink.txt", 0},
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
  EXPECT_TRUE(std::filesystem::is_directory(outside));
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
  if (r == 0 && out->isDir) {
    out->mtimeTicks = 0;
    out->ctimeNs = 0;
  }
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
    int names = 1;        // in the folder after the copy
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
      // Between the check of the folder's names and the create: the copy replaces the file made
      // meanwhile, as it would had it come a moment sooner, and never leaves two names (the folder
      // keeps first.txt beside it).
      {"a name equal in other case made in it",
       [](const std::string& d, const std::string&) { std::ofstream(d + "/SECOND.TXT") << "x"; }, 0,
       "t/d/SECOND.TXT", 2},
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
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), c.names)
            << "one file, one name";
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

// Copies into one folder while others change its names between them, on the host and from a
// child process of the copier: a copy onto a name in other case replaces the file that holds it, a
// name removed is free again, a folder keeps its name; the same when the host tells no changes of
// the folder or loses them once.
TEST_F(FileLinksTest, NamesOthersChangeBetweenCopiesAreSeen) {
  namespace fs = std::filesystem;
  const std::string w = m.HostPath(u"C:\\") + "/w";
  auto names = [&] {
    std::vector<std::string> v;
    for (const auto& e : fs::directory_iterator(w)) v.push_back(e.path().filename().string());
    std::sort(v.begin(), v.end());
    return v;
  };
  auto read = [&](const char* name) {
    std::ifstream in(w + "/" + name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  using QueueFn = int (*)();
  using ReadFn = int (*)(int, std::vector<hc::FolderChange>*);
  static int lostOnce = 0;
  for (const std::string_view variant : {"changes told", "no changes told", "changes lost once"}) {
    SCOPED_TRACE(variant);
    std::optional<hc::ScopedHostCall<QueueFn>> noQueue;
    std::optional<hc::ScopedHostCall<ReadFn>> losing;
    if (variant == "no changes told") noQueue.emplace(&hc::HostCalls::watchQueue, +[] { return -EMFILE; });
    if (variant == "changes lost once") {
      lostOnce = 3;  // at the copy after the changes below
      losing.emplace(&hc::HostCalls::readChanges, +[](int queue, std::vector<hc::FolderChange>* out) {
        int lost = 0;
        if (lostOnce && --lostOnce == 0) {
          out->push_back({.watch = -1, .kind = hc::FolderChange::Kind::kLost, .name = {}});
          lost = 1;
        }
        const int r = hc::RealCalls().readChanges(queue, out);
        return r < 0 ? r : r + lost;
      });
    }
    std::error_code ec;
    fs::remove_all(w, ec);
    fs::create_directories(w);
    ASSERT_WIN32_OK(CopyFileW(u"C:\\inside.txt", u"C:\\w\\a.txt", TRUE));
    ASSERT_WIN32_OK(CopyFileW(u"C:\\inside.txt", u"C:\\w\\keep.txt", TRUE));
    std::ofstream(w + "/B.TXT") << "old";
    fs::remove(w + "/a.txt");
    fs::create_directory(w + "/D");
    ASSERT_WIN32_OK(CopyFileW(u"C:\\real\\f.txt", u"C:\\w\\b.txt", FALSE));
    EXPECT_EQ(read("B.TXT"), "inside");
    ASSERT_WIN32_OK(CopyFileW(u"C:\\inside.txt", u"C:\\w\\A.TXT", TRUE));  // a.txt was removed
    EXPECT_FALSE(CopyFileW(u"C:\\inside.txt", u"C:\\w\\d", FALSE));
    EXPECT_LAST_ERROR(ERROR_ACCESS_DENIED);
    // A child copies into the folder the parent's copies went into, then the parent again.
    std::vector<int> codes;
    auto child = [](int) { return CopyFileW(u"C:\\inside.txt", u"C:\\w\\c.txt", TRUE) ? 0 : 1; };
    ASSERT_EQ(hc::RunInChildProcesses(1, child, &codes), 0);
    EXPECT_EQ(codes, std::vector<int>{0});
    EXPECT_FALSE(CopyFileW(u"C:\\real\\f.txt", u"C:\\w\\C.TXT", TRUE));
    EXPECT_LAST_ERROR(ERROR_FILE_EXISTS);
    ASSERT_WIN32_OK(CopyFileW(u"C:\\real\\f.txt", u"C:\\w\\KEEP.TXT", FALSE));
    ASSERT_WIN32_OK(CopyFileW(u"C:\\real\\f.txt", u"C:\\w\\e.txt", TRUE));
    EXPECT_EQ(names(), (std::vector<std::string>{"A.TXT", "B.TXT", "D", "c.txt", "e.txt", "keep.txt"}));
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

// A thread that swaps the folder `dir` for a link to `to` and back as fast as it can, from its
// start to its end, and counts the swaps.
class FolderSwapper {
 public:
  FolderSwapper(std::string dir, std::string to) : dir_(std::move(dir)), to_(std::move(to)) {}
  ~FolderSwapper() { Stop(); }
  FolderSwapper(const FolderSwapper&) = delete;
  FolderSwapper& operator=(const FolderSwapper&) = delete;
  unsigned Swaps() const { return swaps_.load(std::memory_order_relaxed); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Run() {
    while (!stop_.load(std::memory_order_relaxed)) {
      std::error_code ec;
      std::filesystem::create_symlink(to_, dir_ + ".link", ec);
      std::filesystem::rename(dir_, dir_ + ".saved", ec);
      std::filesystem::rename(dir_ + ".link", dir_, ec);
      std::filesystem::rename(dir_, dir_ + ".link", ec);
      std::filesystem::rename(dir_ + ".saved", dir_, ec);
      std::filesystem::remove(dir_ + ".link", ec);
      swaps_.fetch_add(1, std::memory_order_relaxed);
    }
  }
  std::string dir_, to_;
  std::atomic<bool> stop_{false};
  std::atomic<unsigned> swaps_{0};
  std::thread thread_{[this] { Run(); }};
};

// The same for calls that change names, while a real folder on the way is swapped for a link
// that leads out and back: a delete, a new folder or a copy lands inside, or fails.
TEST_F(FileLinksTest, FolderSwappedForALinkWhileChangingNamesNeverLeadsOut) {
  FolderSwapper swapper(m.HostPath(u"C:\\real"), outside);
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
  swapper.Stop();
  EXPECT_EQ(Outside("victim.txt"), "SECRET");
  EXPECT_EQ(Outside("copied.txt"), "(missing)");
  EXPECT_FALSE(std::filesystem::exists(outside + "/made"));
  EXPECT_GT(done, 0);
}


// What a host file holds beside its bytes: its permission bits and the stored attributes' text
// ("(none)" without them).
struct HostMarks {
  unsigned mode = 0;
  std::string stored;
  bool operator==(const HostMarks&) const = default;
};
HostMarks MarksOf(const std::string& path) {
  HostMarks marks;
  hc::Stat st;
  if (hc::RealCalls().lstat(path.c_str(), &st) < 0) return {0, "(missing)"};
  marks.mode = st.mode & 0777;
  char buf[32];
  const std::int64_t n = hc::RealCalls().getXattr(path.c_str(), "user.zv.attributes", buf, sizeof buf);
  marks.stored = n >= 0 ? std::string(buf, static_cast<std::size_t>(n)) : "(none)";
  return marks;
}
void PrintTo(const HostMarks& m, std::ostream* os) { *os << "mode " << std::oct << m.mode << std::dec << ", " << m.stored; }

// Turns the folder at `dir` into a link to `to`, keeping the folder as `dir`.aside.
void SwapForLink(const std::string& dir, const std::string& to) {
  std::filesystem::rename(dir, dir + ".aside");
  std::filesystem::create_directory_symlink(to, dir);
}

// The progress routine turns the target's folder into a link out after the last chunk, before the
// copy sets the target's attributes or removes a cancelled target: the copy finishes on the file it
// made, in the folder it made it in, and nothing outside changes; in the plain form (the few-call
// copy) and in another form (the general one).
TEST_F(FileLinksTest, CopyTargetFolderSwappedForALinkAtTheLastChunk) {
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    DWORD sourceAttributes;
    bool cancel;
  };
  const Case cases[] = {
      {"cancelled", FILE_ATTRIBUTE_NORMAL, true},
      {"a read-only source", FILE_ATTRIBUTE_READONLY, false},
      {"a hidden source", FILE_ATTRIBUTE_HIDDEN, false},
  };
  struct Swap {
    std::string dir, outside;
    bool cancel = false, done = false;
  };
  const LPPROGRESS_ROUTINE atLastChunk = [](LARGE_INTEGER total, LARGE_INTEGER done, LARGE_INTEGER, LARGE_INTEGER,
                                            DWORD, DWORD reason, HANDLE, HANDLE, LPVOID data) -> DWORD {
    auto* swap = static_cast<Swap*>(data);
    if (reason != CALLBACK_CHUNK_FINISHED || done.QuadPart != total.QuadPart || swap->done) return PROGRESS_CONTINUE;
    SwapForLink(swap->dir, swap->outside);
    swap->done = true;
    return swap->cancel ? PROGRESS_CANCEL : PROGRESS_CONTINUE;
  };
  const std::string drive = m.HostPath(u"C:\\");
  for (const char16_t* target : {u"C:\\d\\t.txt", u"C:/d/t.txt"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", " + zvplatform::Utf16ToUtf8(target));
      std::error_code ec;
      fs::remove(drive + "/d", ec);
      fs::remove_all(drive + "/d.aside", ec);
      fs::create_directory(drive + "/d");
      fs::remove(outside + "/t.txt", ec);
      std::ofstream(outside + "/t.txt") << "SECRET";
      ASSERT_EQ(hc::RealCalls().setXattr((outside + "/t.txt").c_str(), "user.zv.attributes", "256", 3), 0);
      const HostMarks outsideBefore = MarksOf(outside + "/t.txt");
      ASSERT_WIN32_OK(SetFileAttributesW(u"C:\\inside.txt", c.sourceAttributes));
      Swap swap{drive + "/d", outside, c.cancel};
      const BOOL copied = CopyFileExW(u"C:\\inside.txt", target, atLastChunk, &swap, nullptr, 0);
      const DWORD error = GetLastError();
      ASSERT_WIN32_OK(SetFileAttributesW(u"C:\\inside.txt", FILE_ATTRIBUTE_NORMAL));
      EXPECT_TRUE(swap.done);
      EXPECT_EQ(Outside("t.txt"), "SECRET");
      EXPECT_EQ(MarksOf(outside + "/t.txt"), outsideBefore);
      const std::string made = drive + "/d.aside/t.txt";
      if (c.cancel) {
        EXPECT_FALSE(copied);
        EXPECT_EQ(error, ERROR_REQUEST_ABORTED);
        EXPECT_FALSE(fs::exists(made)) << "the cancelled target is removed where it was made";
        continue;
      }
      EXPECT_TRUE(copied) << zvtesting::DescribeError(error);
      const HostMarks marks = MarksOf(made);
      if (c.sourceAttributes == FILE_ATTRIBUTE_READONLY) {
        EXPECT_EQ(marks.mode & 0222, 0u);
      }
      if (c.sourceAttributes == FILE_ATTRIBUTE_HIDDEN) {
        EXPECT_NE(marks.stored, "(none)");
      }
      fs::permissions(made, fs::perms::owner_write, fs::perm_options::add);
    }
  }
}

// The folder of a file is swapped for a link out right after the file is opened (or, where a call
// opens nothing, right before it changes the file): what the call does to the file after that lands
// on the file it opened, never on the file of that name outside.
TEST_F(FileLinksTest, FolderSwappedForALinkAfterTheOpenLeavesOutsideAlone) {
  namespace fs = std::filesystem;
  static std::string armedName, dir, away;
  static bool swapped = false;
  auto swapNow = [](std::string_view path) {
    if (armedName.empty() || (!path.ends_with("/" + armedName) && path != armedName)) return;
    armedName.clear();
    SwapForLink(dir, away);
    swapped = true;
  };
  static void (*swapAfter)(std::string_view) = swapNow;
  using OpenFn = int (*)(const char*, unsigned, unsigned);
  using OpenAtFn = int (*)(int, const char*, unsigned, unsigned);
  using ChmodFn = int (*)(const char*, unsigned);
  using SetXattrFn = int (*)(const char*, const char*, const void*, std::size_t);
  using RemoveXattrFn = int (*)(const char*, const char*);
  using UnlinkFn = int (*)(const char*);
  using LockHolderFn = int (*)(int, std::uint64_t, std::uint64_t, hc::RangeLock, std::uint64_t*, std::uint64_t*);
  const hc::ScopedHostCall<OpenFn> opens(&hc::HostCalls::open, +[](const char* path, unsigned flags, unsigned mode) {
    const int fd = hc::RealCalls().open(path, flags, mode);
    if (fd >= 0) swapAfter(path);
    return fd;
  });
  const hc::ScopedHostCall<OpenAtFn> opensAt(&hc::HostCalls::openAt, +[](int at, const char* name, unsigned flags, unsigned mode) {
    const int fd = hc::RealCalls().openAt(at, name, flags, mode);
    if (fd >= 0) swapAfter(name);
    return fd;
  });
  const hc::ScopedHostCall<ChmodFn> chmods(&hc::HostCalls::chmod, +[](const char* path, unsigned mode) {
    swapAfter(path);
    return hc::RealCalls().chmod(path, mode);
  });
  const hc::ScopedHostCall<SetXattrFn> sets(&hc::HostCalls::setXattr, +[](const char* path, const char* name, const void* v, std::size_t n) {
    swapAfter(path);
    return hc::RealCalls().setXattr(path, name, v, n);
  });
  const hc::ScopedHostCall<RemoveXattrFn> removes(&hc::HostCalls::removeXattr, +[](const char* path, const char* name) {
    swapAfter(path);
    return hc::RealCalls().removeXattr(path, name);
  });
  const hc::ScopedHostCall<UnlinkFn> unlinks(&hc::HostCalls::unlink, +[](const char* path) {
    swapAfter(path);
    return hc::RealCalls().unlink(path);
  });
  // Another open that shares nothing, for the case that needs one.
  static bool heldByOther = false;
  const hc::ScopedHostCall<LockHolderFn> holders(&hc::HostCalls::lockHolder,
      +[](int fd, std::uint64_t from, std::uint64_t length, hc::RangeLock kind, std::uint64_t* start, std::uint64_t* held) {
        if (!heldByOther) return hc::RealCalls().lockHolder(fd, from, length, kind, start, held);
        *start = (1ull << 62) + 077;
        *held = 1;
        return 1;
      });
  struct Case {
    const char* what;
    const char* name;          // in C:\r, and outside
    DWORD existingAttributes;  // of the file in C:\r before the call; 0: none there
    std::function<bool(const std::u16string& path)> call;
    DWORD error;  // of the call; 0: it succeeds
  };
  auto create = [](DWORD disposition, DWORD attributes) {
    return [=](const std::u16string& path) {
      UniqueHandle h(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, disposition, attributes, nullptr));
      return h.valid();
    };
  };
  const Case cases[] = {
      {"CREATE_NEW read-only", "n.txt", 0, create(CREATE_NEW, FILE_ATTRIBUTE_READONLY), 0},
      {"CREATE_ALWAYS hidden and read-only", "a.txt", 0,
       create(CREATE_ALWAYS, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY), 0},
      {"CREATE_ALWAYS over a file with stored attributes", "x.txt", FILE_ATTRIBUTE_TEMPORARY,
       create(CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL), 0},
      {"CREATE_NEW refused by another open's share mode", "v.txt", 0,
       [](const std::u16string& path) {
         heldByOther = true;
         UniqueHandle h(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
         heldByOther = false;
         return h.valid();
       },
       ERROR_SHARING_VIOLATION},
      {"SetFileAttributesW", "s.txt", FILE_ATTRIBUTE_NORMAL,
       [](const std::u16string& path) {
         return SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY) != FALSE;
       },
       0},
      {"CopyFileW of a read-only source", "c.txt", 0,
       [](const std::u16string& path) {
         SetFileAttributesW(u"C:\\real\\f.txt", FILE_ATTRIBUTE_READONLY);
         const BOOL copied = CopyFileW(u"C:\\real\\f.txt", path.c_str(), TRUE);
         const DWORD error = GetLastError();
         SetFileAttributesW(u"C:\\real\\f.txt", FILE_ATTRIBUTE_NORMAL);
         SetLastError(error);
         return copied != FALSE;
       },
       0},
  };
  const std::string drive = m.HostPath(u"C:\\");
  dir = drive + "/r";
  away = outside;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    fs::remove(dir, ec);
    fs::remove_all(dir + ".aside", ec);
    fs::create_directory(dir);
    const std::u16string path = u"C:\\r\\" + zvplatform::Utf8ToUtf16(c.name);
    if (c.existingAttributes) {
      std::ofstream(dir + "/" + c.name) << "inside";
      ASSERT_WIN32_OK(SetFileAttributesW(path.c_str(), c.existingAttributes));
    }
    const std::string outsideFile = outside + "/" + c.name;
    std::ofstream(outsideFile) << "SECRET";
    ASSERT_EQ(hc::RealCalls().setXattr(outsideFile.c_str(), "user.zv.attributes", "256", 3), 0);
    const HostMarks outsideBefore = MarksOf(outsideFile);
    swapped = false;
    armedName = c.name;
    const bool done = c.call(path);
    const DWORD error = GetLastError();
    armedName.clear();
    EXPECT_TRUE(swapped);
    if (c.error) {
      EXPECT_FALSE(done);
      EXPECT_EQ(error, c.error);
    } else {
      EXPECT_TRUE(done) << zvtesting::DescribeError(error);
    }
    EXPECT_EQ(Outside(c.name), "SECRET");
    EXPECT_EQ(MarksOf(outsideFile), outsideBefore);
    fs::remove(outsideFile, ec);
    fs::remove(dir, ec);
    if (fs::exists(dir + ".aside/" + std::string(c.name)))
      fs::permissions(dir + ".aside/" + std::string(c.name), fs::perms::owner_write, fs::perm_options::add);
  }
}

// The drive's folder is swapped for a link out while the machine runs (the same link is refused
// when the machine loads): no call reads, makes, replaces or removes anything outside through it.
TEST_F(FileLinksTest, DriveFolderSwappedForALinkAfterLoadLeadsNowhere) {
  namespace fs = std::filesystem;
  for (const char* name : {"secret.txt", "over.txt", "victim.txt"}) std::ofstream(outside + "/" + name) << "SECRET";
  SwapForLink(m.HostPath(u"C:\\"), outside);
  {
    UniqueHandle h(Open(u"C:\\secret.txt", GENERIC_READ, OPEN_EXISTING));
    if (h.valid()) {
      EXPECT_NE(ReadOpen(h), "SECRET");
    }
  }
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (GetFileAttributesExW(u"C:\\secret.txt", GetFileExInfoStandard, &data)) {
    EXPECT_NE(data.nFileSizeLow, 6u);
  }
  UniqueHandle(Open(u"C:\\new.txt", GENERIC_WRITE, CREATE_NEW));
  UniqueHandle(Open(u"C:\\over.txt", GENERIC_WRITE, CREATE_ALWAYS));
  CreateDirectoryW(u"C:\\made", nullptr);
  DeleteFileW(u"C:\\victim.txt");
  CopyFileW(u"C:\\inside.txt", u"C:\\copied.txt", FALSE);
  SetFileAttributesW(u"C:\\secret.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(Outside("new.txt"), "(missing)");
  EXPECT_EQ(Outside("over.txt"), "SECRET");
  EXPECT_FALSE(fs::exists(outside + "/made"));
  EXPECT_EQ(Outside("victim.txt"), "SECRET");
  EXPECT_EQ(Outside("copied.txt"), "(missing)");
  EXPECT_EQ(MarksOf(outside + "/secret.txt").stored, "(none)");
  EXPECT_NE(MarksOf(outside + "/secret.txt").mode & 0200, 0u);
}

// Swaps the folder `dir` for a link to `to` once it is armed, right after the first lstat or
// fstatAt of `name` (a path ending in it, or the name alone): between a call's look at a name and
// what it does next.
class SwapAfterLookAt {
 public:
  SwapAfterLookAt(std::string name, std::string dir, std::string to)
      : name_(std::move(name)), dir_(std::move(dir)), to_(std::move(to)) {
    current_ = this;
  }
  ~SwapAfterLookAt() { current_ = nullptr; }
  SwapAfterLookAt(const SwapAfterLookAt&) = delete;
  SwapAfterLookAt& operator=(const SwapAfterLookAt&) = delete;
  void Arm() { armed_ = true; }
  bool Swapped() const { return swapped_; }

 private:
  static void After(std::string_view path) {
    SwapAfterLookAt* s = current_;
    if (!s || !s->armed_ || !(path.ends_with("/" + s->name_) || path == s->name_)) return;
    s->armed_ = false;
    SwapForLink(s->dir_, s->to_);
    s->swapped_ = true;
  }
  using LstatFn = int (*)(const char*, hc::Stat*);
  using StatAtFn = int (*)(int, const char*, hc::Stat*);
  static inline SwapAfterLookAt* current_ = nullptr;
  std::string name_, dir_, to_;
  bool armed_ = false, swapped_ = false;
  const hc::ScopedHostCall<LstatFn> lstats_{&hc::HostCalls::lstat, +[](const char* path, hc::Stat* st) {
                                              const int r = hc::RealCalls().lstat(path, st);
                                              After(path);
                                              return r;
                                            }};
  const hc::ScopedHostCall<StatAtFn> statsAt_{&hc::HostCalls::fstatAt, +[](int at, const char* name, hc::Stat* st) {
                                                const int r = hc::RealCalls().fstatAt(at, name, st);
                                                After(name);
                                                return r;
                                              }};
};

// GetFileAttributesExW on a path through a link inside the drive walks it name by name; a folder on
// the way is swapped for a link out right after the walk looked at it: the answer is never the
// outside file's.
TEST_F(FileLinksTest, AttributesWalkNeverFollowsAFolderSwappedAfterItsCheck) {
  namespace fs = std::filesystem;
  const std::string real = m.HostPath(u"C:\\real");
  fs::create_directory(real + "/sub");
  std::ofstream(real + "/sub/f.txt") << "in";
  m.Symlink(u"C:\\lnk", real);
  SwapAfterLookAt swap("sub", real + "/sub", outside);
  swap.Arm();
  WIN32_FILE_ATTRIBUTE_DATA data{};
  const BOOL got = GetFileAttributesExW(u"C:\\lnk\\sub\\f.txt", GetFileExInfoStandard, &data);
  EXPECT_TRUE(swap.Swapped());
  if (got) {
    EXPECT_EQ(data.nFileSizeLow, 2u);
  } else {
    EXPECT_LAST_ERROR(ERROR_ACCESS_DENIED);
  }
}

// The final path of a handle: the place a path reaches, whatever way it is written, with the names
// as the drive writes them; a link is followed to its target.
TEST_F(FileLinksTest, TheFinalPathIsWhereThePathLeads) {
  m.Symlink(u"C:\\dlink", m.HostPath(u"C:\\real"));
  m.Share(u"NAS", u"Data");
  m.Build();
  std::filesystem::create_directories(m.HostPath(u"\\\\NAS\\Data") + "/Sub");
  const struct {
    const char16_t* path;
    const char16_t* final;
  } cases[] = {
      {u"C:\\real\\f.txt", u"\\\\?\\C:\\real\\f.txt"},
      {u"c:\\REAL\\F.TXT", u"\\\\?\\C:\\real\\f.txt"},
      {u"\\\\?\\C:\\real", u"\\\\?\\C:\\real"},
      {u"C:\\real\\..\\real\\.\\f.txt", u"\\\\?\\C:\\real\\f.txt"},
      {u"C:\\real.", u"\\\\?\\C:\\real"},
      {u"C:\\ilink.txt", u"\\\\?\\C:\\inside.txt"},
      {u"C:\\dlink\\f.txt", u"\\\\?\\C:\\real\\f.txt"},
      {u"C:\\dlink", u"\\\\?\\C:\\real"},
      {u"C:\\", u"\\\\?\\C:\\"},
      {u"\\\\nas\\data\\sub", u"\\\\?\\UNC\\NAS\\Data\\Sub"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(zvplatform::Utf16ToUtf8(c.path));
    UniqueHandle h(CreateFileW(c.path, 0, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    ASSERT_NE(h.get(), INVALID_HANDLE_VALUE);
    WCHAR buffer[MAX_PATH];
    const DWORD length = GetFinalPathNameByHandleW(h.get(), buffer, MAX_PATH, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    ASSERT_WIN32_OK(length != 0);
    EXPECT_EQ(std::u16string(buffer, length), c.final);
    // Too small a buffer: the size it needs, with the terminating zero.
    const std::u16string_view expected = c.final;
    EXPECT_EQ(GetFinalPathNameByHandleW(h.get(), buffer, DWORD(expected.size()), 0), DWORD(expected.size() + 1));
  }
  UniqueHandle h(CreateFileW(u"C:\\inside.txt", 0, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  WCHAR buffer[MAX_PATH];
  EXPECT_EQ(GetFinalPathNameByHandleW(h.get(), buffer, MAX_PATH, 0x4 /* VOLUME_NAME_NT */), 0u);
  EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER);
}

// ---- reads: no listing or attribute read shows what lies outside

// What FindFirstFileW shows of one name.
struct Shown {
  std::u16string name;
  std::uint64_t size = 0;
  DWORD attributes = 0;
  bool operator==(const Shown&) const = default;
};
void PrintTo(const Shown& s, std::ostream* os) {
  *os << zvplatform::Utf16ToUtf8(s.name) << " (" << s.size << " bytes, attributes " << std::hex << s.attributes
      << std::dec << ")";
}
Shown ShownOf(const WIN32_FIND_DATAW& d) {
  return {d.cFileName, static_cast<std::uint64_t>(d.nFileSizeHigh) << 32 | d.nFileSizeLow, d.dwFileAttributes};
}

// Everything FindFirstFileW and FindNextFileW give for `pattern`; empty when it finds nothing.
std::vector<Shown> FindAll(const std::u16string& pattern) {
  std::vector<Shown> found;
  WIN32_FIND_DATAW d;
  HANDLE f = FindFirstFileW(pattern.c_str(), &d);
  if (f == INVALID_HANDLE_VALUE) return found;
  do found.push_back(ShownOf(d));
  while (FindNextFileW(f, &d));
  FindClose(f);
  return found;
}

// The names NtQueryDirectoryFile gives for a folder handle (a query started anew and the answers
// after its first); empty when the query fails.
std::vector<std::u16string> QueryNames(HANDLE folder) {
  std::vector<std::u16string> names;
  ULONGLONG buffer[512];
  auto* answer = reinterpret_cast<BYTE*>(buffer);
  IO_STATUS_BLOCK io{};
  for (BOOLEAN restart = TRUE; NtQueryDirectoryFile(folder, nullptr, nullptr, nullptr, &io, answer, sizeof buffer,
                                                    FileNamesInformation, FALSE, nullptr, restart) == STATUS_SUCCESS;
       restart = FALSE) {
    for (ULONG at = 0;;) {
      FILE_NAMES_INFORMATION entry;
      std::memcpy(&entry, answer + at, offsetof(FILE_NAMES_INFORMATION, FileName));
      names.emplace_back(entry.FileNameLength / 2, u'\0');
      std::memcpy(names.back().data(), answer + at + offsetof(FILE_NAMES_INFORMATION, FileName), entry.FileNameLength);
      if (entry.NextEntryOffset == 0) break;
      at += entry.NextEntryOffset;
    }
  }
  return names;
}

// A folder C:\d whose names have twins outside: "twin.txt" inside holds "in" and no stored
// attributes; outside, "twin.txt" holds "SECRET" and is hidden and system, beside "secret.txt"; the
// outside folder and its "sub" are hidden and system too. Whatever shows 6 bytes, "secret.txt" or
// HIDDEN came from outside.
class ReadsTest : public FileLinksTest {
 protected:
  void SetUp() override {
    FileLinksTest::SetUp();
    for (const char* name : {"twin.txt", "secret.txt"}) {
      std::ofstream(outside + "/" + name) << "SECRET";
      ASSERT_EQ(hc::RealCalls().setXattr((outside + "/" + name).c_str(), "user.zv.attributes", "6", 1), 0);
    }
    std::filesystem::create_directory(outside + "/sub");
    for (const std::string& folder : {outside, outside + "/sub"})
      ASSERT_EQ(hc::RealCalls().setXattr(folder.c_str(), "user.zv.attributes", "6", 1), 0);
    drive = m.HostPath(u"C:\\");
    dir = drive + "/d";
    std::filesystem::create_directories(dir + "/sub");
    std::ofstream(dir + "/twin.txt") << "in";
  }

  // Whether `s` (a name of C:\d or C:\d\sub, or "." or "..") shows only what lies inside.
  static bool FromInside(const Shown& s) {
    if (s.attributes & FILE_ATTRIBUTE_HIDDEN) return false;
    if (s.name == u"." || s.name == u".." || s.name == u"sub") return true;
    return s.name == u"twin.txt" && s.size == 2;
  }

  std::string drive, dir;
};

// NtQueryDirectoryFile lists the folder its handle holds: after the folder's name is taken by a
// link out, the query lists the folder it opened, never the names outside.
TEST_F(ReadsTest, AFolderHandleListsTheFolderItHolds) {
  UniqueHandle folder(CreateFileW(u"C:\\d", FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  ASSERT_TRUE(folder.valid()) << zvtesting::DescribeError(GetLastError());
  SwapForLink(dir, outside);
  EXPECT_EQ(QueryNames(folder), (std::vector<std::u16string>{u".", u"..", u"sub", u"twin.txt"}));
}

// GetFileInformationByHandle reads the stored attributes of the file its handle holds: after the
// file's folder is swapped for a link out, never those of the file of that name outside.
TEST_F(ReadsTest, AFileHandleShowsTheAttributesOfItsOwnFile) {
  UniqueHandle file(CreateFileW(u"C:\\d\\twin.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(file.valid()) << zvtesting::DescribeError(GetLastError());
  SwapForLink(dir, outside);
  BY_HANDLE_FILE_INFORMATION info{};
  ASSERT_WIN32_OK(GetFileInformationByHandle(file.get(), &info));
  EXPECT_EQ(info.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_EQ(info.nFileSizeLow, 2u);
}

// A drive's or a share's folder swapped for a link out after the machine loaded: listings, the
// case-folded look-up of a name and the attributes of a name come from the folder held since the
// load, never from outside.
TEST_F(ReadsTest, ARootSwappedForALinkShowsTheFolderHeldSinceTheLoad) {
  m.Share(u"nas", u"share").Build();
  const std::string shareFolder = m.HostPath(u"\\\\nas\\share\\");
  std::ofstream(shareFolder + "/twin.txt") << "in";
  std::ofstream(m.HostPath(u"C:\\") + "/twin.txt") << "in";
  ASSERT_NE(GetFileAttributesW(u"\\\\nas\\share\\twin.txt"), INVALID_FILE_ATTRIBUTES);  // the share's folder held
  SwapForLink(m.HostPath(u"C:\\"), outside);
  SwapForLink(shareFolder, outside);
  for (const std::u16string root : {u"C:\\", u"\\\\nas\\share\\"}) {
    SCOPED_TRACE(zvplatform::Utf16ToUtf8(root));
    std::vector<Shown> listed = FindAll(root + u"*");
    EXPECT_NE(std::find_if(listed.begin(), listed.end(), [](const Shown& s) { return s.name == u"twin.txt"; }),
              listed.end())
        << "the held folder is listed";
    for (const Shown& s : listed) {
      EXPECT_NE(s.name, u"secret.txt");
      if (s.name == u"twin.txt") {
        EXPECT_TRUE(FromInside(s)) << ::testing::PrintToString(s);
      }
    }
    EXPECT_EQ(FindAll(root + u"twin.txt"), (std::vector<Shown>{{u"twin.txt", 2, FILE_ATTRIBUTE_ARCHIVE}}));
    EXPECT_EQ(FindAll(root + u"TWIN.TXT"), (std::vector<Shown>{{u"twin.txt", 2, FILE_ATTRIBUTE_ARCHIVE}}));
    EXPECT_EQ(GetFileAttributesW((root + u"TWIN.TXT").c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE))
        << "found by its name in other case, in the held folder";
    EXPECT_EQ(GetFileAttributesW((root + u"SECRET.TXT").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_LAST_ERROR(ERROR_FILE_NOT_FOUND);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_WIN32_OK(GetFileAttributesExW((root + u"twin.txt").c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(data.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
    EXPECT_EQ(data.nFileSizeLow, 2u);
  }
}

// A file opened to be deleted at its close: its folder is swapped for a link out between the look
// at the name and its removal. The file goes from the folder it was opened in; the file of that
// name outside stays.
TEST_F(ReadsTest, DeleteOnCloseRemovesTheFileFromItsOwnFolder) {
  SwapAfterLookAt swap("twin.txt", dir, outside);
  HANDLE file = CreateFileW(u"C:\\d\\twin.txt", GENERIC_READ | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << zvtesting::DescribeError(GetLastError());
  swap.Arm();
  ASSERT_WIN32_OK(CloseHandle(file));
  EXPECT_TRUE(swap.Swapped());
  EXPECT_EQ(Outside("twin.txt"), "SECRET");
  EXPECT_FALSE(std::filesystem::exists(dir + ".aside/twin.txt")) << "removed where it was opened";
}

// A link out of the drive is listed without its target looked at: whether that is a folder, a file
// or nothing shows nowhere (each shows as a folder's link, which cannot be listed). A link to a
// folder of the drive shows as a folder, one to a file of the drive as a file.
TEST_F(ReadsTest, ALinkOutIsListedWithoutItsTarget) {
  m.Symlink(u"C:\\rlink", m.HostPath(u"C:\\real"));
  const DWORD link = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT;
  const DWORD folderLink = link | FILE_ATTRIBUTE_DIRECTORY;
  const std::vector<Shown> expected{
      {u"away", 0, folderLink},          // an outside folder
      {u"dangling.txt", 0, folderLink},  // nothing
      {u"flink.txt", 0, folderLink},     // an outside file
      {u"ilink.txt", 6, link},
      {u"rlink", 0, folderLink},
  };
  for (const Shown& e : expected) {
    SCOPED_TRACE(zvplatform::Utf16ToUtf8(e.name));
    EXPECT_EQ(FindAll(u"C:\\" + e.name), std::vector<Shown>{e});
    EXPECT_EQ(GetFileAttributesW((u"C:\\" + e.name).c_str()), e.attributes);
    const std::vector<Shown> all = FindAll(u"C:\\*");
    EXPECT_NE(std::find(all.begin(), all.end(), e), all.end());
  }
}

// Another thread swaps C:\d for a link out and back as fast as it can, some thousands of times
// during each call's run. Whatever it catches, each call shows C:\d's own names, sizes and stored
// attributes, or nothing.
TEST_F(ReadsTest, ReadsWhileTheFolderIsSwappedShowNothingOutside) {
  // Opened before the swaps, queried during them.
  const UniqueHandle held(CreateFileW(u"C:\\d", FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  ASSERT_TRUE(held.valid());
  FolderSwapper swapper(dir, outside);
  // One read: false when it showed something from outside; `seen` counts answers from inside.
  struct Read {
    const char* what;
    std::function<bool(int* seen)> read;
  };
  const auto listing = [](const std::u16string& pattern) {
    return [pattern](int* seen) {
      const std::vector<Shown> found = FindAll(pattern);
      *seen += !found.empty();
      return std::all_of(found.begin(), found.end(), FromInside);
    };
  };
  const Read reads[] = {
      {"FindFirstFileW C:\\d\\*", listing(u"C:\\d\\*")},
      {"FindFirstFileW C:\\d\\twin.txt", listing(u"C:\\d\\twin.txt")},
      {"FindFirstFileW C:\\d\\sub\\. (a folder's own entry)", listing(u"C:\\d\\sub\\.*")},
      {"GetFileAttributesW",
       [](int* seen) {
         const DWORD a = GetFileAttributesW(u"C:\\d\\twin.txt");
         if (a == INVALID_FILE_ATTRIBUTES) return true;
         ++*seen;
         return !(a & FILE_ATTRIBUTE_HIDDEN);
       }},
      {"GetFileAttributesExW",
       [](int* seen) {
         WIN32_FILE_ATTRIBUTE_DATA data{};
         if (!GetFileAttributesExW(u"C:\\d\\twin.txt", GetFileExInfoStandard, &data)) return true;
         ++*seen;
         return FromInside({u"twin.txt", data.nFileSizeLow, data.dwFileAttributes});
       }},
      {"GetFileInformationByHandle",
       [](int* seen) {
         UniqueHandle file(CreateFileW(u"C:\\d\\twin.txt", 0, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
         BY_HANDLE_FILE_INFORMATION info{};
         if (!file.valid() || !GetFileInformationByHandle(file.get(), &info)) return true;
         ++*seen;
         return FromInside({u"twin.txt", info.nFileSizeLow, info.dwFileAttributes});
       }},
      {"NtQueryDirectoryFile on a folder handle held",
       [&held](int* seen) {
         const std::vector<std::u16string> names = QueryNames(held);
         *seen += !names.empty();
         return std::all_of(names.begin(), names.end(), [](const std::u16string& n) {
           return n == u"." || n == u".." || n == u"sub" || n == u"twin.txt";
         });
       }},
  };
  constexpr unsigned kSwapsPerCall = 3000;
  constexpr int kMostCalls = 200000;
  for (const Read& r : reads) {
    SCOPED_TRACE(r.what);
    int calls = 0, seen = 0, leaked = 0;
    for (const unsigned from = swapper.Swaps(); calls < kMostCalls && swapper.Swaps() - from < kSwapsPerCall; ++calls)
      if (!r.read(&seen)) ++leaked;
    EXPECT_EQ(leaked, 0) << "of " << calls << " calls";
    EXPECT_GT(seen, 0) << "the inside state was caught too";
  }
}

}  // namespace
