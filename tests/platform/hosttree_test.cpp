// What a host tree holds and no Windows volume does, as the file API presents it: names that are
// not UTF-8 list and open as themselves and never as another name; FIFOs, sockets and device
// nodes list as reparse points with Windows' tags and are refused without waiting; a drive bound
// to a host folder outside the machine folder shows it read-only.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "testing/machine_builder.h"
#include "testing/tools.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/volumes.h"

namespace {

namespace fs = std::filesystem;

std::string Read(const std::string& hostPath) {
  std::ifstream in(hostPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Write(const std::string& hostPath, const std::string& data) { std::ofstream(hostPath, std::ios::binary) << data; }

// The contents of a file opened by its Windows name; "" with the error when it does not open.
std::string ReadWindows(const std::u16string& path, DWORD* error = nullptr) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (error) *error = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  if (h == INVALID_HANDLE_VALUE) return "";
  char buffer[256];
  DWORD done = 0;
  ReadFile(h, buffer, sizeof buffer, &done, nullptr);
  CloseHandle(h);
  return std::string(buffer, done);
}

// Name -> find data of every entry of a folder but "." and "..".
std::map<std::u16string, WIN32_FIND_DATAW> List(const std::u16string& folder) {
  std::map<std::u16string, WIN32_FIND_DATAW> found;
  WIN32_FIND_DATAW d;
  HANDLE f = FindFirstFileW((folder + u"\\*").c_str(), &d);
  if (f == INVALID_HANDLE_VALUE) return found;
  do {
    const std::u16string name = d.cFileName;
    if (name != u"." && name != u"..") found[name] = d;
  } while (FindNextFileW(f, &d));
  FindClose(f);
  return found;
}

class HostTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_.Drive(u'C').Directory(u"C:\\Tree").Build();
    tree_ = m_.HostPath(u"C:\\Tree");
  }
  zvtesting::MachineBuilder m_;
  std::string tree_;
};

// Byte 0xFF (not UTF-8) beside the name that the old conversion made of it (U+FFFD, "\xEF\xBF\xBD"):
// two entries, each opening its own file, each renamed and deleted as itself.
TEST_F(HostTreeTest, ANameThatIsNotUtf8ListsAndOpensAsItselfAndNeverAsAnother) {
  Write(tree_ + "/bad\xff.txt", "raw byte");
  Write(tree_ + "/bad\xef\xbf\xbd.txt", "replacement");
  Write(tree_ + "/lead\xc3", "truncated sequence");
  const auto names = List(u"C:\\Tree");
  ASSERT_EQ(names.size(), 3u);
  const std::u16string raw = u"C:\\Tree\\bad\xDCFF.txt", replacement = u"C:\\Tree\\bad\uFFFD.txt";
  EXPECT_EQ(names.count(u"bad\xDCFF.txt"), 1u);
  EXPECT_EQ(names.count(u"bad\uFFFD.txt"), 1u);
  EXPECT_EQ(names.count(u"lead\xDCC3"), 1u);
  EXPECT_EQ(ReadWindows(raw), "raw byte");
  EXPECT_EQ(ReadWindows(replacement), "replacement");
  EXPECT_EQ(ReadWindows(u"C:\\Tree\\lead\xDCC3"), "truncated sequence");
  EXPECT_EQ(GetFileAttributesW(raw.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);

  // A unit written through the API lands as its byte, and the rename keeps the other file apart.
  ASSERT_TRUE(MoveFileW(raw.c_str(), u"C:\\Tree\\moved\xDC80"));
  EXPECT_EQ(Read(tree_ + "/moved\x80"), "raw byte");
  EXPECT_EQ(Read(tree_ + "/bad\xef\xbf\xbd.txt"), "replacement");
  ASSERT_TRUE(DeleteFileW(u"C:\\Tree\\moved\xDC80"));
  EXPECT_FALSE(fs::exists(tree_ + "/moved\x80"));
  EXPECT_TRUE(fs::exists(tree_ + "/bad\xef\xbf\xbd.txt"));

  // Other unpaired surrogates have no byte of their own: refused, never written as U+FFFD.
  HANDLE h = CreateFileW(u"C:\\Tree\\lone\xD800", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
  h = CreateFileW(u"C:\\Tree\\lone\xDC41", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
}

// Each kind with its tag; opening and copying one is refused at once (a FIFO without a writer would
// hold an open for ever).
TEST_F(HostTreeTest, FifosSocketsAndDeviceNodesAreReparsePointsThatNoCallOpens) {
  ASSERT_EQ(mkfifo((tree_ + "/pipe").c_str(), 0644), 0);
  const int s = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = tree_ + "/sock";
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  socketPath.copy(address.sun_path, socketPath.size());
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  struct Case {
    std::u16string name;
    DWORD tag;
  };
  std::vector<Case> cases = {{u"pipe", IO_REPARSE_TAG_LX_FIFO}, {u"sock", IO_REPARSE_TAG_AF_UNIX}};
  if (mknod((tree_ + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) cases.push_back({u"null", IO_REPARSE_TAG_LX_CHR});
  else ADD_FAILURE() << "mknod of a character device: errno " << errno << " (the tests run as root)";
  if (mknod((tree_ + "/loop").c_str(), S_IFBLK | 0600, makedev(7, 200)) == 0) cases.push_back({u"loop", IO_REPARSE_TAG_LX_BLK});

  const auto names = List(u"C:\\Tree");
  ASSERT_EQ(names.size(), cases.size());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
    const std::u16string path = u"C:\\Tree\\" + c.name;
    ASSERT_EQ(names.count(c.name), 1u);
    const WIN32_FIND_DATAW& d = names.at(c.name);
    EXPECT_NE(d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
    EXPECT_EQ(d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_EQ(d.dwReserved0, c.tag);
    EXPECT_EQ(d.nFileSizeLow, 0u);
    EXPECT_NE(GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
    DWORD error = 0;
    EXPECT_EQ(ReadWindows(path, &error), "");
    EXPECT_EQ(error, ERROR_CANT_ACCESS_FILE);
    EXPECT_FALSE(CopyFileW(path.c_str(), u"C:\\copy", FALSE));
    EXPECT_EQ(GetLastError(), ERROR_CANT_ACCESS_FILE);
    EXPECT_EQ(GetFileAttributesW(u"C:\\copy"), INVALID_FILE_ATTRIBUTES);
    // Removing one is a file's delete.
    EXPECT_TRUE(DeleteFileW(path.c_str()));
  }
  close(s);
  EXPECT_TRUE(List(u"C:\\Tree").empty());
}

// A drive on a host folder outside the machine folder: its files read, nothing written, renamed or
// removed; a source that is no absolute path of a folder stops the machine from loading.
TEST(HostSourceDriveTest, ShowsAHostFolderOutsideTheMachineReadOnly) {
  zvtesting::ScratchFolder outside;
  fs::create_directories(outside / "Photos/2024");
  Write(outside / "Photos/2024/a.jpg", "jpeg");
  zvtesting::MachineBuilder m;
  m.Drive(u'C').File(u"C:\\x.jpg", "x").RawXml("<drive letter=\"T\" kind=\"fixed\" fs=\"NTFS\" label=\"SOURCE\" source=\"" + (outside / "Photos") + "\"/>");
  m.Build();
  EXPECT_EQ(ReadWindows(u"T:\\2024\\a.jpg"), "jpeg");
  EXPECT_EQ(GetDriveTypeW(u"T:\\"), static_cast<UINT>(DRIVE_FIXED));
  HANDLE h = CreateFileW(u"T:\\2024\\a.jpg", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_WRITE_PROTECT);
  EXPECT_FALSE(CreateDirectoryW(u"T:\\new", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_WRITE_PROTECT);
  EXPECT_FALSE(DeleteFileW(u"T:\\2024\\a.jpg"));
  EXPECT_EQ(GetLastError(), ERROR_WRITE_PROTECT);
  EXPECT_FALSE(MoveFileW(u"T:\\2024\\a.jpg", u"T:\\b.jpg"));
  EXPECT_FALSE(CopyFileW(u"C:\\x.jpg", u"T:\\c.jpg", FALSE));
  EXPECT_EQ(GetLastError(), ERROR_WRITE_PROTECT);
  EXPECT_FALSE(SetFileAttributesW(u"T:\\2024\\a.jpg", FILE_ATTRIBUTE_HIDDEN));
  EXPECT_EQ(Read(outside / "Photos/2024/a.jpg"), "jpeg");
  EXPECT_EQ(std::distance(fs::directory_iterator(outside / "Photos"), fs::directory_iterator()), 1);
  EXPECT_TRUE(CopyFileW(u"T:\\2024\\a.jpg", u"C:\\a.jpg", FALSE));
  EXPECT_EQ(ReadWindows(u"C:\\a.jpg"), "jpeg");

  for (const std::string& bad : {std::string("Photos"), outside / "missing", outside / "Photos/2024/a.jpg"}) {
    SCOPED_TRACE(bad);
    zvtesting::MachineBuilder refused;
    refused.Drive(u'C').RawXml("<drive letter=\"T\" kind=\"fixed\" source=\"" + bad + "\"/>");
    refused.Build();
    EXPECT_EQ(GetFileAttributesW(u"C:\\"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_BAD_ENVIRONMENT);
  }
}

}  // namespace
