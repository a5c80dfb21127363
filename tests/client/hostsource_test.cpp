// zvclient machine --source binds S: to a host folder a user names; zvclient copy of it names at
// the check what a host tree holds and no medium can (a name that is not UTF-8, a FIFO, a socket,
// a device node, a file the process may not read), and copies without them only on the user's yes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testing/tools.h"

namespace {

namespace fs = std::filesystem;

void Write(const std::string& hostPath, const std::string& data) { std::ofstream(hostPath, std::ios::binary) << data; }

// Every regular file below `root`, by its path relative to it.
std::set<std::string> Files(const std::string& root) {
  std::set<std::string> files;
  if (!fs::exists(root)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file()) files.insert(fs::relative(entry.path(), root).string());
  return files;
}

std::string Read(const fs::path& hostPath) {
  std::ifstream in(hostPath, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Every regular file below `root` by its path below the first folder named `top` on the way (a
// copy's medium puts sources under a session folder or at its root), with its content.
std::map<std::string, std::string> FilesBelow(const std::string& root, const std::string& top) {
  std::map<std::string, std::string> files;
  if (!fs::exists(root)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const std::string path = fs::relative(entry.path(), root).string();
    const std::size_t at = ("/" + path).find("/" + top + "/");
    if (at != std::string::npos) files[path.substr(at)] = Read(entry.path());
  }
  return files;
}

// What the disc in D: holds, read back by xorriso.
std::map<std::string, std::string> DiscFiles(const std::string& machine, const std::string& top,
                                             const std::string& out) {
  const zvtesting::ToolResult extract = zvtesting::RunTool(
      {"xorriso", "-osirrox", "on", "-indev", machine + "/state/optical/D/session-1.iso", "-extract", "/", out});
  EXPECT_EQ(extract.status, 0) << extract.out;
  return FilesBelow(out, top);
}

class HostSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    photos_ = scratch_ / "host/Photos";
    fs::create_directories(photos_ + "/sub");
    Write(photos_ + "/a.txt", "alpha");
    Write(photos_ + "/sub/b.txt", "beta");
    Write(photos_ + "/bad\xff.txt", "a name of Latin-1");
    ASSERT_EQ(mkfifo((photos_ + "/sub/pipe").c_str(), 0644), 0);
    socket_ = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(socket_, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = photos_ + "/sock";
    ASSERT_LT(path.size(), sizeof address.sun_path) << "the scratch folder's path is too long for a socket";
    path.copy(address.sun_path, path.size());
    ASSERT_EQ(bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(mknod((photos_ + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << "the tests run as root";
    // Unreadable for the client: as root it runs without the capabilities that pass over modes.
    Write(photos_ + "/secret.txt", "private");
    ASSERT_EQ(chmod((photos_ + "/secret.txt").c_str(), 0), 0);
    const zvtesting::ToolResult made =
        zvtesting::RunTool({ZV_CLIENT, "machine", machine_, "--source", "S:" + (scratch_ / "host")});
    ASSERT_EQ(made.status, 0) << made.out;
  }
  void TearDown() override {
    if (socket_ >= 0) close(socket_);
  }

  zvtesting::ToolResult Client(const std::vector<std::string>& args, const std::string& input) {
    std::vector<std::string> argv;
    if (geteuid() == 0) argv = {"setpriv", "--bounding-set", "-dac_override,-dac_read_search"};
    argv.push_back(ZV_CLIENT);
    argv.insert(argv.end(), args.begin(), args.end());
    return zvtesting::RunTool(argv, zvtesting::ToolOptions{input, {"ZV_MACHINE=" + machine_}, false});
  }

  std::string Backup() const { return machine_ + "/shares/ZVNAS/Backup"; }

  zvtesting::ScratchFolder scratch_;
  std::string photos_;
  std::string machine_ = scratch_ / "machine";
  int socket_ = -1;
};

const char* const kUnfit =
    "zvclient: 5 entries of the sources cannot go on a medium:\n"
    "  S:\\Photos\\bad<U+DCFF>.txt: a name that is not valid Unicode\n"
    "  S:\\Photos\\null: a character device\n"
    "  S:\\Photos\\secret.txt: a file that cannot be read: Access is denied (error 5)\n"
    "  S:\\Photos\\sock: a socket\n"
    "  S:\\Photos\\sub\\pipe: a FIFO\n"
    "  y or yes copies without them (left off the media), anything else stops\n";

// Each kind is named at the check; a no (and --auto alone) stops before anything is copied, a yes
// copies the rest and leaves the host tree as it was.
TEST_F(HostSourceTest, WhatNoMediumHoldsIsNamedAtTheCheckAndLeftOutOnlyOnTheUsersWord) {
  for (const auto& [answer, auto_] : std::vector<std::pair<std::string, bool>>{{"n\n", false}, {"", false}, {"", true}}) {
    SCOPED_TRACE(answer + (auto_ ? "--auto" : ""));
    std::vector<std::string> args{"copy", "S:\\Photos", "--to", "share"};
    if (auto_) args.push_back("--auto");
    const zvtesting::ToolResult run = Client(args, answer);
    EXPECT_EQ(run.status, 3) << run.out;
    EXPECT_NE(run.out.find(kUnfit), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("zvclient: stopped before the copy began"), std::string::npos) << run.out;
    EXPECT_TRUE(Files(Backup()).empty());
  }

  const zvtesting::ToolResult run = Client({"copy", "S:\\Photos", "--to", "share"}, "y\n");
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find(kUnfit), std::string::npos) << run.out;
  std::set<std::string> copied;
  for (const std::string& f : Files(Backup())) copied.insert(f.substr(f.find("Photos/")));
  EXPECT_EQ(copied, (std::set<std::string>{"Photos/a.txt", "Photos/sub/b.txt"})) << run.out;
  EXPECT_NE(run.out.find("zvclient: copy complete\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  left off: 5 entries of the sources, named at the check\n"), std::string::npos) << run.out;
  EXPECT_EQ(Files(photos_).size(), 4u) << "the host tree is left as it was";
}

// A folder the client may not list is named by the plan of a dry run, with its reason, among the
// other entries no medium holds, as the check names it; the plan is made of the rest. The dry run
// failed at the plan ("EstimateMediaCount failed: the archiver refused the call in its present
// state").
TEST_F(HostSourceTest, ADryRunNamesAFolderThatCannotBeListedAmongTheOthers) {
  fs::create_directories(photos_ + "/locked");
  Write(photos_ + "/locked/in.txt", "inside");
  ASSERT_EQ(chmod((photos_ + "/locked").c_str(), 0), 0);
  const zvtesting::ToolResult run = Client({"copy", "S:\\", "--to", "share", "--dry-run"}, "");
  chmod((photos_ + "/locked").c_str(), 0755);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("zvclient: 6 entries of the sources cannot go on a medium:\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  S:\\Photos\\locked: a folder that cannot be listed: Access is denied (error 5)\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  S:\\Photos\\sub\\pipe: a FIFO\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  a copy asks whether to copy without them (left off the media)\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("plan: 1 medium"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("EstimateMediaCount failed"), std::string::npos) << run.out;
  EXPECT_TRUE(Files(Backup()).empty());
}

// The drive is the user's folder: the client writes no sample tree into it, and the machine's
// calls cannot change it.
TEST_F(HostSourceTest, TheSourceDriveIsTheHostFolderUntouched) {
  EXPECT_FALSE(fs::exists(scratch_ / "host/Sample"));
  const zvtesting::ToolResult refused =
      zvtesting::RunTool({ZV_CLIENT, "machine", scratch_ / "other", "--source", "S:" + (scratch_ / "missing")});
  EXPECT_EQ(refused.status, 2) << refused.out;
  const zvtesting::ToolResult twice = zvtesting::RunTool(
      {ZV_CLIENT, "machine", scratch_ / "other", "--source", "T:" + photos_, "--drive", "t:stdio:discs/t.iso"});
  EXPECT_EQ(twice.status, 2) << twice.out;
  const zvtesting::ToolResult own = zvtesting::RunTool({ZV_CLIENT, "machine", scratch_ / "other", "--source", "E:" + photos_});
  EXPECT_EQ(own.status, 2) << own.out;
}

// A link to a file is the file it names on every target, as a link to a folder is the folder:
// the medium holds the file's size and content (not as many bytes as the link's text is long).
TEST_F(HostSourceTest, ALinkToAFileIsCopiedAsTheFileItNamesOnEveryTarget) {
  const std::string links = scratch_ / "host/Links";
  fs::create_directories(links + "/dir");
  const std::string content = "the content of the file the link names, longer than the link's text";
  Write(links + "/target.txt", content);
  Write(links + "/dir/in.txt", "in the folder");
  fs::create_symlink("target.txt", links + "/flink.txt");
  fs::create_symlink("dir", links + "/dlink");
  const std::map<std::string, std::string> expected{{"Links/target.txt", content},
                                                    {"Links/flink.txt", content},
                                                    {"Links/dir/in.txt", "in the folder"},
                                                    {"Links/dlink/in.txt", "in the folder"}};
  for (const std::string target : {"share", "E:", "cd"}) {
    SCOPED_TRACE(target);
    const zvtesting::ToolResult run = Client({"copy", "S:\\Links", "--to", target, "--auto", "--yes"}, "");
    ASSERT_EQ(run.status, 0) << run.out;
    const std::map<std::string, std::string> copied = target == "share" ? FilesBelow(Backup(), "Links")
                                                      : target == "E:"  ? FilesBelow(machine_ + "/drives/E", "Links")
                                                                        : DiscFiles(machine_, "Links", scratch_ / "disc");
    EXPECT_EQ(copied, expected);
  }
}

// Every entry the copy cannot put on a disc is named at the check with its reason, all at once:
// what cannot be read or listed, links that lead to nothing (a loop, a missing target, a folder
// they are in) and a last-write time a disc cannot record. A yes copies the rest and counts them.
TEST_F(HostSourceTest, EveryEntryADiscCannotHoldIsNamedWithItsReasonAndLeftOffOnlyOnAYes) {
  const std::string real = scratch_ / "host/Real";
  fs::create_directories(real + "/locked");
  fs::create_directories(real + "/sub");
  Write(real + "/ok.txt", "kept");
  Write(real + "/locked/x.txt", "behind a folder that cannot be listed");
  ASSERT_EQ(chmod((real + "/locked").c_str(), 0), 0);
  fs::create_symlink("loopb", real + "/loopa");
  fs::create_symlink("loopa", real + "/loopb");
  fs::create_symlink("nowhere", real + "/dangling");
  fs::create_symlink("..", real + "/sub/up");
  Write(real + "/sub/future.txt", "of 2200");
  const timespec in2200[2] = {{7258118400, 0}, {7258118400, 0}};  // 2200-01-01 00:00 UTC
  ASSERT_EQ(utimensat(AT_FDCWD, (real + "/sub/future.txt").c_str(), in2200, 0), 0);

  const char* const kNamed =
      "zvclient: 6 entries of the sources cannot go on a medium:\n"
      "  S:\\Real\\dangling: a link to nothing inside its drive (missing, or outside the drive)\n"
      "  S:\\Real\\locked: a folder that cannot be listed: Access is denied (error 5)\n"
      "  S:\\Real\\loopa: a link in a loop of links\n"
      "  S:\\Real\\loopb: a link in a loop of links\n"
      "  S:\\Real\\sub\\future.txt: last-write time a disc cannot record (year 2200, a disc records 1900 to 2155)\n"
      "  S:\\Real\\sub\\up: a link to a folder it is in\n"
      "  y or yes copies without them (left off the media), anything else stops\n";
  const zvtesting::ToolResult stopped = Client({"copy", "S:\\Real", "--to", "cd", "--auto"}, "");
  EXPECT_EQ(stopped.status, 3) << stopped.out;
  EXPECT_NE(stopped.out.find(kNamed), std::string::npos) << stopped.out;

  const zvtesting::ToolResult run = Client({"copy", "S:\\Real", "--to", "cd", "--auto", "--yes"}, "");
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find(kNamed), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  left off: 6 entries of the sources, named at the check\n"), std::string::npos) << run.out;
  EXPECT_EQ(DiscFiles(machine_, "Real", scratch_ / "disc"), (std::map<std::string, std::string>{{"Real/ok.txt", "kept"}}));
}

// A link that leads out of the drive is named at the check, at the top of a drive's sources as one
// folder down, and left off only on the user's word.
TEST_F(HostSourceTest, ALinkOutOfTheDriveIsNamedAtTheTopOfTheSourcesAsBelow) {
  const std::string outside = scratch_ / "outside";
  fs::create_directories(outside + "/dir");
  Write(outside + "/f.txt", "outside the drive");
  Write(outside + "/dir/g.txt", "outside the drive");
  for (const std::string& folder : {std::string(scratch_ / "host"), photos_}) {
    fs::create_symlink(outside + "/f.txt", folder + "/flink.txt");
    fs::create_symlink(outside + "/dir", folder + "/dlink");
  }
  const zvtesting::ToolResult run = Client({"copy", "S:\\", "--to", "share", "--auto"}, "");
  EXPECT_EQ(run.status, 3) << run.out;
  for (const std::string link : {"S:\\dlink", "S:\\flink.txt", "S:\\Photos\\dlink", "S:\\Photos\\flink.txt"})
    EXPECT_NE(run.out.find("  " + link + ": a link to nothing inside its drive (missing, or outside the drive)\n"),
              std::string::npos)
        << link << "\n" << run.out;
  EXPECT_TRUE(Files(Backup()).empty());
}

}  // namespace
