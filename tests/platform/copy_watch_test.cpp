// The copy that keeps its target folder's names from the host's change reports: what another
// process does to the folder at the moment of a copy, and many threads copying at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "host/host.h"
#include "testing/children.h"
#include "testing/machine_builder.h"
#include "testing/win32_test.h"
#include "win/files.h"
#include "win/text.h"

namespace {

namespace fs = std::filesystem;
namespace hc = zvplatform::host;

class CopyWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m.Drive(u'C').File(u"C:\\src.txt", "inside").Build();
    drive = m.HostPath(u"C:\\");
  }

  static std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> v;
    for (const auto& e : fs::directory_iterator(dir)) v.push_back(e.path().filename().string());
    std::sort(v.begin(), v.end());
    return v;
  }
  static std::string Read(const std::string& file) {
    std::ifstream in(file);
    return in ? std::string(std::istreambuf_iterator<char>(in), {}) : std::string("(missing)");
  }

  zvtesting::MachineBuilder m;
  std::string drive;
};

using OpenFn = int (*)(const char*, unsigned, unsigned);

// Runs `change` in a child process as this process creates a file whose host path ends in `suffix`
// (once, while armed).
struct AtCreate {
  static inline const char* suffix = nullptr;
  static inline int (*change)(int) = nullptr;
  static inline int childCode = -1;
  hc::ScopedHostCall<OpenFn> hook{&hc::HostCalls::open, +[](const char* path, unsigned flags, unsigned mode) {
                                    if (suffix && (flags & hc::kCreate) && std::string_view(path).ends_with(suffix)) {
                                      suffix = nullptr;
                                      std::vector<int> codes;
                                      if (hc::RunInChildProcesses(1, change, &codes) == 0 && codes.size() == 1)
                                        childCode = codes[0];
                                    }
                                    return hc::RealCalls().open(path, flags, mode);
                                  }};
  AtCreate(const char* s, int (*c)(int)) {
    suffix = s;
    change = c;
    childCode = -1;
  }
  ~AtCreate() { suffix = nullptr; }
};

// C:\out holds C.TXT and the process has listed it (a look at a name in other case); another process
// makes D.TXT just as a copy makes e.txt in the folder. A later copy onto d.txt finds D.TXT: the
// copy of e.txt took the listing for current only when it was so before.
TEST_F(CopyWatchTest, NameAnotherProcessMakesAsACopyMakesOneIsKept) {
  const std::string out = drive + "/out";
  fs::create_directories(out);
  std::ofstream(out + "/C.TXT") << "c";
  ASSERT_WIN32_OK(CopyFileW(u"C:\\src.txt", u"C:\\out\\a.txt", TRUE));  // the folder watched
  EXPECT_NE(GetFileAttributesW(u"C:\\out\\c.txt"), INVALID_FILE_ATTRIBUTES);  // and listed
  {
    const AtCreate other("/out/e.txt", [](int) {
      HANDLE h = CreateFileW(u"C:\\out\\D.TXT", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
      return h != INVALID_HANDLE_VALUE && CloseHandle(h) ? 0 : 1;
    });
    ASSERT_WIN32_OK(CopyFileW(u"C:\\src.txt", u"C:\\out\\e.txt", TRUE));
    ASSERT_EQ(AtCreate::childCode, 0) << "the other process made D.TXT";
  }
  EXPECT_FALSE(CopyFileW(u"C:\\src.txt", u"C:\\out\\d.txt", TRUE));
  EXPECT_LAST_ERROR(ERROR_FILE_EXISTS);
  ASSERT_WIN32_OK(CopyFileW(u"C:\\src.txt", u"C:\\out\\d.txt", FALSE));
  EXPECT_EQ(Names(out), (std::vector<std::string>{"C.TXT", "D.TXT", "a.txt", "e.txt"}));
  EXPECT_EQ(Read(out + "/D.TXT"), "inside");
}

// The general path (a path the fast one leaves to it) finds x.txt absent, and another process makes
// X.TXT just before its create of x.txt: the copy sees the name it met, as Windows refuses one name
// of two cases, and leaves no twin: it fails with bFailIfExists, else it replaces X.TXT.
TEST_F(CopyWatchTest, NameAnotherProcessMakesBeforeTheGeneralPathsCreateIsMet) {
  using OpenAtFn = int (*)(int, const char*, unsigned, unsigned);
  static std::string other;
  static bool armed = false;
  static int childCode = -1;
  const hc::ScopedHostCall<OpenAtFn> hook{&hc::HostCalls::openAt, +[](int dirFd, const char* name, unsigned flags, unsigned mode) {
                                            if (armed && (flags & hc::kCreate) && std::string_view(name) == "x.txt") {
                                              armed = false;
                                              std::vector<int> codes;
                                              if (hc::RunInChildProcesses(1, [](int) {
                                                    const int fd = hc::RealCalls().open(other.c_str(), hc::kWrite | hc::kCreate | hc::kExclusive, 0644);
                                                    return fd >= 0 && hc::RealCalls().close(fd) == 0 ? 0 : 1;
                                                  }, &codes) == 0 && codes.size() == 1)
                                                childCode = codes[0];
                                            }
                                            return hc::RealCalls().openAt(dirFd, name, flags, mode);
                                          }};
  const std::string out = drive + "/out";
  other = out + "/X.TXT";
  for (const BOOL failIfExists : {TRUE, FALSE}) {
    SCOPED_TRACE(failIfExists ? "bFailIfExists" : "replacing");
    std::error_code ec;
    fs::remove_all(out, ec);
    fs::create_directories(out);
    ASSERT_WIN32_OK(CopyFileW(u"C:\\src.txt", u"C:\\out\\a.txt", TRUE));  // the folder watched and listed
    armed = true;
    childCode = -1;
    const BOOL copied = CopyFileW(u"C:\\src.txt", u"C:\\out\\.\\x.txt", failIfExists);
    const DWORD error = GetLastError();
    ASSERT_EQ(childCode, 0) << "the other process made X.TXT";
    EXPECT_EQ(Names(out), (std::vector<std::string>{"X.TXT", "a.txt"}));
    if (failIfExists) {
      EXPECT_FALSE(copied);
      EXPECT_EQ(error, DWORD(ERROR_FILE_EXISTS));
      EXPECT_EQ(Read(other), "");
    } else {
      EXPECT_TRUE(copied) << error;
      EXPECT_EQ(Read(other), "inside");
    }
  }
}

// Just as a copy makes c.txt, another process moves the target folder away (itself, or the folder
// above it), puts a new one holding C.TXT at its path, and makes c.txt in the moved one: the copy's
// create went into the new folder, and the change told of the held one is not taken for it. The copy
// replaces C.TXT, one name for the file, and leaves the moved folder's file alone.
TEST_F(CopyWatchTest, CreateInTheMovedFolderIsNotTakenForTheCopys) {
  struct Case {
    const char* what;
    const char* moved;  // below the drive
  };
  static const Case cases[] = {
      {"the folder moved", "t/out"},
      {"the folder above it moved", "t"},
  };
  static std::string root, moved;
  root = drive;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    fs::remove_all(drive + "/t", ec);
    fs::remove_all(drive + "/t.old", ec);
    fs::create_directories(drive + "/t/out");
    ASSERT_WIN32_OK(CopyFileW(u"C:\\src.txt", u"C:\\t\\out\\a.txt", TRUE));  // the folder watched
    moved = c.moved;
    {
      const AtCreate other("/t/out/c.txt", [](int) {
        std::error_code e;
        fs::rename(root + "/" + moved, root + "/" + moved + ".old", e);
        fs::create_directories(root + "/t/out", e);
        std::ofstream(root + "/t/out/C.TXT") << "new folder's";
        const std::string held = moved == "t" ? "/t.old/out" : "/t/out.old";
        std::ofstream(root + held + "/c.txt") << "moved folder's";
        return e ? 1 : 0;
      });
      ASSERT_WIN32_OK(CopyFileW(u"C:\\src.txt", u"C:\\t\\out\\c.txt", FALSE));
      ASSERT_EQ(AtCreate::childCode, 0) << "the other process moved the folder";
    }
    EXPECT_EQ(Names(drive + "/t/out"), std::vector<std::string>{"C.TXT"});
    EXPECT_EQ(Read(drive + "/t/out/C.TXT"), "inside");
    const std::string held = drive + (std::string(c.moved) == "t" ? "/t.old/out" : "/t/out.old");
    EXPECT_EQ(Names(held), (std::vector<std::string>{"a.txt", "c.txt"}));
    EXPECT_EQ(Read(held + "/c.txt"), "moved folder's");
  }
}

// The inotify instances this process holds (the host gives a user 128, for all its programs).
int ChangeQueuesHeld() {
  int n = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(e.path(), ec).string() == "anon_inode:inotify") ++n;
  }
  return n;
}

// 64 threads copy at once, each into a folder of its own and all into one, where each also copies
// onto one name in a case of its own: the process holds one queue of folder changes while they run,
// every copy lands, and the shared name is one file.
TEST_F(CopyWatchTest, CopyingThreadsHoldOneChangeQueue) {
  constexpr int kThreads = 64, kFiles = 20;
  fs::create_directories(drive + "/all");
  std::mutex mu;
  std::condition_variable cv;
  int copied = 0;
  bool release = false;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::u16string own = u"C:\\t" + zvplatform::Utf8ToUtf16(std::to_string(t));
      if (!CreateDirectoryW(own.c_str(), nullptr)) ++failures;
      for (int i = 0; i < kFiles; ++i) {
        const std::u16string name = u"\\f" + zvplatform::Utf8ToUtf16(std::to_string(t) + "_" + std::to_string(i)) + u".txt";
        if (!CopyFileW(u"C:\\src.txt", (own + name).c_str(), TRUE)) ++failures;
        if (!CopyFileW(u"C:\\src.txt", (u"C:\\all" + name).c_str(), TRUE)) ++failures;
      }
      std::u16string same = u"C:\\all\\same.txt";
      for (std::size_t i = 7; i < same.size(); ++i)  // "same.txt" in the case of t's bits
        if ((t >> (i - 7)) & 1) same[i] = zvplatform::ToUpper(same[i]);
      if (!CopyFileW(u"C:\\src.txt", same.c_str(), FALSE)) ++failures;
      std::unique_lock<std::mutex> lock(mu);
      ++copied;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
    });
  }
  {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return copied == kThreads; });
    EXPECT_EQ(ChangeQueuesHeld(), 1);
    release = true;
    cv.notify_all();
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(Names(drive + "/t" + std::to_string(t)).size(), static_cast<std::size_t>(kFiles)) << t;
  const std::vector<std::string> all = Names(drive + "/all");
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kFiles + 1));
  EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const std::string& n) { return n.starts_with("s") || n.starts_with("S"); }), 1);
}

// Folder times that never move, as on a file system whose clock ticks seldom: a folder looks
// unchanged after another changed its names.
int FstatWithStillFolderTimes(int fd, hc::Stat* out) {
  const int r = hc::RealCalls().fstat(fd, out);
  if (r == 0 && out->isDir) {
    out->mtimeTicks = 0;
    out->ctimeNs = 0;
  }
  return r;
}

// The process's listing of a folder holds a name another removed within the clock tick of its read:
// a file then made under that name in another case takes the caller's case, not the removed one's
// (which the other program took for its own, and removed, under churn).
TEST_F(CopyWatchTest, NameRemovedUnseenByTheListingLeavesTheCallersCase) {
  const hc::ScopedHostCall<int (*)(int, hc::Stat*)> still(&hc::HostCalls::fstat, FstatWithStillFolderTimes);
  for (const char* dir : {"x", "y"}) {
    fs::create_directories(drive + "/" + dir);
    std::ofstream(drive + "/" + dir + "/A.TXT") << "other";
  }
  EXPECT_NE(GetFileAttributesW(u"C:\\x\\a.txt"), INVALID_FILE_ATTRIBUTES);  // both listed
  EXPECT_NE(GetFileAttributesW(u"C:\\y\\a.txt"), INVALID_FILE_ATTRIBUTES);
  fs::remove(drive + "/x/A.TXT");
  fs::remove(drive + "/y/A.TXT");
  HANDLE h = CreateFileW(u"C:\\x\\a.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  ASSERT_WIN32_OK(CopyFileW(u"C:\\src.txt", u"C:/y/a.txt", TRUE));  // not the plain form: the general path
  EXPECT_EQ(Names(drive + "/x"), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(Names(drive + "/y"), std::vector<std::string>{"a.txt"});
}

// Another program makes, renames and removes names equal in case to the copies' (in upper case,
// never one whose lower-case twin is there, and it takes back at once one it made as a copy made
// that twin) while thousands of files are copied into the folder with bFailIfExists. Every copy
// that succeeds leaves its file whole under its own name and no other name equal to it in case; the
// others fail with ERROR_FILE_EXISTS.
TEST_F(CopyWatchTest, ChurnOfNamesEqualInCaseLosesNoCopyAndMakesNoTwin) {
  constexpr int kNames = 1000, kRounds = 2, kSources = 16;
  const std::string out = drive + "/out", stop = drive + "/stop";
  for (int i = 0; i < kSources; ++i)
    std::ofstream(drive + "/s" + std::to_string(i) + ".txt") << "source " << i << std::string(std::size_t(i) * 97, 'x');
  fs::create_directories(out);
  zvtesting::ChildProcesses churn;
  ASSERT_TRUE(churn.Start(1, [&](int) {
    auto lower = [&](int k) { return out + "/f" + std::to_string(k) + ".txt"; };
    auto upper = [&](int k) { return out + "/F" + std::to_string(k) + ".TXT"; };
    std::uint32_t seed = 7;
    auto next = [&] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
    while (churn.AwaitGo()) {
      for (unsigned op = 0;; ++op) {
        if (op % 16 == 0 && fs::exists(stop)) break;
        const int a = int(next() % kNames), b = int(next() % kNames);
        std::error_code ec;
        switch (next() % 3) {
          case 0:
            if (fs::exists(lower(a))) break;
            if (const int fd = hc::RealCalls().open(upper(a).c_str(), hc::kWrite | hc::kCreate | hc::kExclusive, 0644); fd >= 0) {
              hc::RealCalls().close(fd);
              if (fs::exists(lower(a))) fs::remove(upper(a), ec);  // a copy made its twin meanwhile
            }
            break;
          case 1:
            if (fs::exists(lower(b))) break;
            fs::rename(upper(a), upper(b), ec);
            if (!ec && fs::exists(lower(b))) fs::remove(upper(b), ec);
            break;
          default:
            fs::remove(upper(a), ec);
        }
      }
      if (!churn.Tell('s')) return 1;
    }
    return 0;
  }));
  int copied = 0, refused = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(churn.Go(0));
    std::vector<bool> ok(kNames);
    for (int k = 0; k < kNames; ++k) {
      const std::u16string from = u"C:\\s" + zvplatform::Utf8ToUtf16(std::to_string(k % kSources)) + u".txt";
      const std::u16string to = u"C:\\out\\f" + zvplatform::Utf8ToUtf16(std::to_string(k)) + u".txt";
      ok[std::size_t(k)] = CopyFileW(from.c_str(), to.c_str(), TRUE) != FALSE;
      const DWORD error = GetLastError();
      if (ok[std::size_t(k)]) {
        ++copied;
      } else {
        ++refused;
        EXPECT_EQ(error, DWORD(ERROR_FILE_EXISTS)) << k;
      }
    }
    std::ofstream(stop) << "";
    ASSERT_TRUE(churn.Heard(0));
    int lost = 0, twins = 0;
    std::string seen;  // of the first few
    for (int k = 0; k < kNames; ++k) {
      if (!ok[std::size_t(k)]) continue;
      const std::string lowerFile = out + "/f" + std::to_string(k) + ".txt", upperFile = out + "/F" + std::to_string(k) + ".TXT";
      const bool whole = Read(lowerFile) == Read(drive + "/s" + std::to_string(k % kSources) + ".txt");
      const bool twin = fs::exists(lowerFile) && fs::exists(upperFile);
      lost += !whole;
      twins += twin;
      if ((!whole || twin) && lost + twins <= 4)
        seen += "\n  f" + std::to_string(k) + ".txt: " + Read(lowerFile).substr(0, 9) + "; F" + std::to_string(k) +
                ".TXT: " + Read(upperFile).substr(0, 9);
    }
    EXPECT_EQ(lost, 0) << "files reported copied and unequal to their sources or absent" << seen;
    EXPECT_EQ(twins, 0) << "names equal in case beside files copied" << seen;
    for (const auto& e : fs::directory_iterator(out)) fs::remove(e.path());
    fs::remove(stop);
  }
  EXPECT_EQ(churn.Join(), std::vector<int>{0});
  EXPECT_GT(refused, 0) << "the other program's names met the copies";
  EXPECT_GT(copied, 0);
}

}  // namespace
