// The host helpers built on the table of host calls.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "host/host.h"
#include "testing/machine_builder.h"
#include "testing/win32_test.h"

namespace {

// The atomic write is durable when it returns: a power cut right after shows the new contents,
// never the old ones.
TEST(WriteFileAtomicTest, NewContentsSurviveAPowerCut) {
  zvtesting::MachineBuilder m;
  m.Drive(u'C').File(u"C:\\state.txt", "old").Build();
  const std::string path = m.HostPath(u"C:\\state.txt");
  zvtesting::PowerCutScope scope;
  ASSERT_EQ(zvplatform::host::WriteFileAtomic(path, "new"), 0);
  zvtesting::PowerCut();
  EXPECT_EQ(m.ReadFile(u"C:\\state.txt"), "new");
}

// An attribute read through a descriptor answers alike whatever the descriptor was opened for (its
// name only, or its bytes) and whatever descriptor had its number before (closed through the host
// calls or behind their back).
TEST(HostXattrTest, AReadThroughAnyDescriptorAnswersTheAttribute) {
  namespace hc = zvplatform::host;
  zvtesting::MachineBuilder m;
  m.Drive(u'C').File(u"C:\\a.bin", "bytes").Build();
  const std::string path = m.HostPath(u"C:\\a.bin");
  if (::setxattr(path.c_str(), "user.zv.test", "v1", 2, 0) != 0) GTEST_SKIP() << "no user attributes here";
  const hc::HostCalls& h = hc::RealCalls();
  auto read = [&](int fd) {
    char buf[16];
    const std::int64_t n = h.fgetXattr(fd, "user.zv.test", buf, sizeof buf);
    return n < 0 ? "error " + std::to_string(-n) : std::string(buf, static_cast<std::size_t>(n));
  };
  const int named = h.open(path.c_str(), hc::kPathOnly | hc::kNoFollow, 0);
  ASSERT_GE(named, 0);
  EXPECT_EQ(read(named), "v1");
  ::close(named);  // behind the host calls' back
  const int opened = h.open(path.c_str(), hc::kRead, 0);
  ASSERT_GE(opened, 0);
  EXPECT_EQ(read(opened), "v1");
  h.close(opened);
  const int again = h.open(path.c_str(), hc::kPathOnly | hc::kNoFollow, 0);
  ASSERT_GE(again, 0);
  ::close(again);
  const int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);  // not through the host calls
  ASSERT_GE(raw, 0);
  EXPECT_EQ(read(raw), "v1");
  ::close(raw);
}

// A scan of a folder large enough to be stat'ed by several threads answers every entry once, each
// with its own stat and attribute, in the order the folder lists them; the scan of folders alone
// answers just the folders and links among them.
TEST(HostScanTest, ALargeFoldersScanAnswersEachEntryWithItsOwnStatAndAttribute) {
  namespace hc = zvplatform::host;
  zvtesting::MachineBuilder m;
  m.Drive(u'C').Directory(u"C:\\big").Build();
  const std::string folder = m.HostPath(u"C:\\big");
  constexpr int kEntries = 6000;
  bool attributes = true;
  for (int i = 0; i < kEntries; ++i) {
    // Names of many lengths, so that one read at another's place shows.
    const std::string name = std::string(1 + i % 37, char('a' + i % 26)) + std::to_string(i);
    const std::string path = folder + "/" + name;
    if (i % 500 == 7) {
      ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
    } else if (i % 500 == 9) {
      ASSERT_EQ(::symlink("nothing", path.c_str()), 0);
    } else {
      const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::ftruncate(fd, i), 0);
      ::close(fd);
      if (i % 3 == 0 && attributes) attributes = ::setxattr(path.c_str(), "user.zv.test", name.data(), name.size(), 0) == 0;
    }
  }
  const hc::HostCalls& h = hc::RealCalls();
  std::vector<hc::DirEntry> listed;
  ASSERT_EQ(h.listDir(folder.c_str(), &listed), 0);
  std::vector<hc::ScanEntry> scanned;
  ASSERT_EQ(h.scanDir(folder.c_str(), "user.zv.test", nullptr, &scanned), 0);
  ASSERT_EQ(scanned.size(), listed.size());
  ASSERT_EQ(scanned.size(), std::size_t{kEntries});
  for (std::size_t i = 0; i < scanned.size(); ++i) {
    const hc::ScanEntry& e = scanned[i];
    ASSERT_EQ(e.name, listed[i].name) << "entry " << i;
    struct stat st;
    ASSERT_EQ(::fstatat(AT_FDCWD, (folder + "/" + e.name).c_str(), &st, AT_SYMLINK_NOFOLLOW), 0) << e.name;
    EXPECT_EQ(e.stat.inode, st.st_ino) << e.name;
    EXPECT_EQ(e.stat.size, static_cast<std::uint64_t>(st.st_size)) << e.name;
    EXPECT_EQ(e.stat.isDir, S_ISDIR(st.st_mode)) << e.name;
    const int number = std::stoi(e.name.substr(e.name.find_first_of("0123456789")));
    const bool holds = attributes && number % 3 == 0 && number % 500 != 7 && number % 500 != 9;
    EXPECT_EQ(e.hasXattr, holds) << e.name;
    if (holds) {
      EXPECT_EQ(e.xattr, e.name);
    } else if (attributes) {
      EXPECT_TRUE(e.xattrAbsent) << e.name;
    }
  }
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  std::vector<hc::ScanEntry> folders;
  const int r = h.scanFoldersAt(dir, "user.zv.test", &folders);
  ::close(dir);
  ASSERT_EQ(r, 0);
  std::vector<std::string> expected, got;
  for (const hc::DirEntry& e : listed)
    if (e.isDir || e.isLink) expected.push_back(e.name);
  for (const hc::ScanEntry& e : folders) got.push_back(e.name);
  EXPECT_EQ(got, expected);
  EXPECT_EQ(got.size(), std::size_t{2 * (kEntries / 500)});
}

}  // namespace
