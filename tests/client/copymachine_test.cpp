// zvclient machine: the client's default machine, built twice by the client as a process, holds
// the same sample tree byte for byte, and its USB disk is a FAT32 volume that blkid reads.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>

#include "platform/testing/tools.h"

namespace {

namespace fs = std::filesystem;

// Relative path -> contents of every file below `root`.
std::map<std::string, std::string> Tree(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files[fs::relative(entry.path(), root).string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

TEST(ClientMachineTest, TheSampleTreeIsTheSameOnEveryBuildAndTheUsbDiskIsFormatted) {
  zvtesting::ScratchFolder scratch;
  for (const char* name : {"one", "two"}) {
    const zvtesting::ToolResult r = zvtesting::RunTool({ZV_CLIENT, "machine", scratch / name});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "zvclient: default machine in " + scratch / name + "\n  export ZV_MACHINE=" + scratch / name + "\n");
  }
  const auto one = Tree(scratch / "one/drives/S/Sample");
  EXPECT_EQ(one.size(), 108u);
  std::size_t bytes = 0;
  for (const auto& [path, contents] : one) bytes += contents.size();
  EXPECT_EQ(bytes, 39067678u);
  EXPECT_TRUE(one == Tree(scratch / "two/drives/S/Sample"));
  EXPECT_EQ(one.count("Music/Album B/track-04.mp3"), 1u);

  const zvtesting::ToolResult blkid =
      zvtesting::RunTool({"blkid", "-p", "-O", "1048576", "-s", "TYPE", "-s", "LABEL", "-o", "value",
                          scratch / "one/disks/usb.img"});
  EXPECT_EQ(blkid.out, "USB\nvfat\n");
}

// A machine folder named through a link on the way (a parent folder that is a link) is built and
// used: it failed "error 3 (The path cannot be found.)". Only what lies inside the machine folder is
// held to it.
TEST(ClientMachineTest, AMachineFolderIsNamedByAnyPathThatLeadsToIt) {
  zvtesting::ScratchFolder scratch;
  std::filesystem::create_directories(scratch / "p");
  std::filesystem::create_directory_symlink(scratch / "p", scratch / "pl");
  for (const std::string& folder : {scratch / "pl/m", scratch / "pl/deeper/m"}) {
    SCOPED_TRACE(folder);
    const zvtesting::ToolResult made = zvtesting::RunTool({ZV_CLIENT, "machine", folder});
    ASSERT_EQ(made.status, 0) << made.out;
    const zvtesting::ToolResult copied = zvtesting::RunTool(
        {ZV_CLIENT, "copy", "S:\\Sample\\Music", "--to", "share", "--auto"}, zvtesting::ToolOptions{"", {"ZV_MACHINE=" + folder}, false});
    EXPECT_EQ(copied.status, 0) << copied.out;
    EXPECT_NE(copied.out.find("zvclient: copy complete"), std::string::npos) << copied.out;
  }
}

// The parent link of the folder named flipped to another folder once the build has begun: the tools
// were installed, and the USB disk formatted, where the name led by then (another folder's
// format.com was overwritten in 6 builds of 20). Every step works where the build began.
TEST(ClientMachineTest, ALinkOnTheWayChangedDuringTheBuildLeadsNoStepElsewhere) {
  zvtesting::ScratchFolder scratch;
  fs::create_directories(scratch / "p");
  const std::string other = scratch / "q/m/drives/C/WINDOWS/system32";
  fs::create_directories(other);
  for (const char* tool : {"format.com", "convert.exe", "bcdedit.exe"}) std::ofstream(other + "/" + tool) << "OTHER";
  const auto before = Tree(scratch / "q");
  for (int build = 0; build < 3; ++build) {
    SCOPED_TRACE(build);
    fs::remove_all(scratch / "p/m");
    std::error_code ec;
    fs::remove(scratch / "pl", ec);
    fs::create_directory_symlink(scratch / "p", scratch / "pl");
    std::atomic<bool> done{false};
    std::thread flipper([&] {
      // Once the build has its machine.xml in p/m, the name leads to q and back, over and over.
      struct stat st;
      const std::string made = scratch / "p/m/machine.xml";
      while (!done && stat(made.c_str(), &st) != 0) std::this_thread::yield();
      for (bool toOther = true; !done; toOther = !toOther) {
        std::error_code e;
        fs::create_directory_symlink(scratch / (toOther ? "q" : "p"), scratch / "pl.next", e);
        fs::rename(scratch / "pl.next", scratch / "pl", e);
        std::this_thread::yield();
      }
    });
    const zvtesting::ToolResult made = zvtesting::RunTool({ZV_CLIENT, "machine", scratch / "pl/m"});
    done = true;
    flipper.join();
    EXPECT_EQ(made.status, 0) << made.out;
    EXPECT_TRUE(Tree(scratch / "q") == before) << "the other folder was written";
    EXPECT_TRUE(fs::exists(scratch / "p/m/drives/C/WINDOWS/system32/format.com"));
  }
}

}  // namespace
