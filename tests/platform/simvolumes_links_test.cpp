// Formatting and converting a volume of the machine's disks never works on what lies outside the
// machine: the letter's file view is emptied through the folder the letter's files are reached
// through, and the scratch volume and the folder of a converted volume's files are made below the
// state folder's descriptor and handed to the host's tools as descriptors, whether a folder of the
// machine is a link out when the step starts, is swapped for one while it runs, or a link is put
// under the scratch's name over and over.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/testing/tools.h"
#include "sim/volumes.h"
#include "tests/platform/outside_folder.h"
#include "win/machine.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kUsbBytes = 40ull << 20;
constexpr char kUsbRegion[] = "@@1048576";  // E:'s partition starts at 1 MiB

class SimVolumesLinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = zvplatform::NewMachineFolder("zv-simvolumes-");
    ASSERT_FALSE(folder_.empty());
    ASSERT_TRUE(zvplatform::WriteCopyMachine(folder_, {}, kUsbBytes));
    zvplatform::UseMachine(folder_);
    std::string message;
    ASSERT_TRUE(zvsim::FormatVolume(u'E', u"FAT32", u"USB", &message)) << message;
  }
  void TearDown() override {
    zvplatform::UseMachine("");
    zvplatform::RemoveMachineFolder(folder_);
  }

  // A file on the FAT volume of E:, put there raw as a volume written elsewhere would hold it.
  void PutOnVolume(const std::string& name) {
    const std::string file = scratch_ / name;
    zvtesting::WriteHostFile(file, "on the volume");
    const zvtesting::ToolResult r = zvtesting::RunTool(
        {"mcopy", "-o", "-i", folder_ + "/disks/usb.img" + kUsbRegion, file, "::/" + name},
        zvtesting::ToolOptions{"", {"MTOOLS_SKIP_CHECK=1"}, false});
    ASSERT_EQ(r.status, 0) << r.out;
  }

  std::string folder_;
  zvtesting::ScratchFolder scratch_;
};

// The letter's folder made a link out: the format emptied the outside folder. The view it empties
// is the one the letter's files are reached through, the folder the machine holds.
TEST_F(SimVolumesLinksTest, FormatEmptiesTheLettersOwnViewNeverAnOutsideOne) {
  const std::string view = folder_ + "/drives/E";
  std::ofstream(view + "/old.txt") << "old";
  const std::string outside = scratch_ / "outside";
  zvtesting::WriteHostFile(outside + "/victim.txt", "victim");
  zvtesting::WriteHostFile(outside + "/dir/victim2.txt", "victim2");
  const auto before = zvtesting::HostTree(outside);
  {
    zvtesting::LinkedOut linked(view, outside);
    std::string message;
    EXPECT_TRUE(zvsim::FormatVolume(u'E', u"FAT32", u"USB", &message)) << message;
    EXPECT_EQ(zvtesting::HostTree(outside), before) << "the outside folder was emptied";
  }
  EXPECT_FALSE(fs::exists(view + "/old.txt")) << "the letter's own view keeps the old volume's files";
}

// The state folder swapped for a link out and back, the letter's folder too, and links to outside
// files put under the scratch's names over and over while volumes are formatted and converted: no
// outside file is opened, made, changed or removed (an outside file was overwritten with an NTFS
// volume 16 times in 100, and the volume's files copied out 9).
TEST_F(SimVolumesLinksTest, ScratchAndViewNeverLeadOut) {
  const std::string pid = std::to_string(getpid());
  const std::string scratchName = "format." + pid, filesName = scratchName + ".files";
  const std::string outsideState = scratch_ / "state", outsideView = scratch_ / "view", planted = scratch_ / "planted";
  zvtesting::WriteHostFile(outsideState + "/" + scratchName, "VICTIM");
  zvtesting::WriteHostFile(outsideState + "/" + filesName + "/keep.txt", "keep");
  zvtesting::WriteHostFile(outsideView + "/victim.txt", "victim");
  zvtesting::WriteHostFile(planted + "/victim.img", "VICTIM");
  zvtesting::WriteHostFile(planted + "/files/keep.txt", "keep");
  const auto stateBefore = zvtesting::HostTree(outsideState), viewBefore = zvtesting::HostTree(outsideView),
             plantedBefore = zvtesting::HostTree(planted);
  zvtesting::OutsideWatch watch;
  for (const std::string& f : {outsideState, outsideState + "/" + filesName, outsideView, planted, planted + "/files"})
    watch.Add(f);

  // Links planted through the state folder held, whatever its name leads to meanwhile.
  const int state = open((folder_ + "/state").c_str(), O_PATH | O_DIRECTORY);
  ASSERT_GE(state, 0);
  std::atomic<bool> stop{false};
  std::thread planter([&] {
    while (!stop.load(std::memory_order_relaxed)) {
      symlinkat((planted + "/victim.img").c_str(), state, scratchName.c_str());
      symlinkat((planted + "/files").c_str(), state, filesName.c_str());
      std::this_thread::yield();
    }
  });
  int formatted = 0, converted = 0;
  {
    zvtesting::FolderSwapper swapper({{folder_ + "/state", outsideState}, {folder_ + "/drives/E", outsideView}});
    for (int i = 0; i < 12; ++i) {
      std::string message;
      formatted += zvsim::FormatVolume(u'E', u"NTFS", u"USB", &message);
      if (!zvsim::FormatVolume(u'E', u"FAT32", u"USB", &message)) continue;
      PutOnVolume("HELLO.TXT");
      converted += zvsim::ConvertVolumeToNtfs(u'E', &message);
    }
    EXPECT_GT(swapper.Stop(), 0u);
  }
  stop = true;
  planter.join();
  close(state);
  EXPECT_GT(formatted + converted, 0) << "the machine's own folders were caught too";
  EXPECT_EQ(watch.Events(), "") << "the outside folders saw files opened, made, changed or removed";
  EXPECT_EQ(zvtesting::HostTree(outsideState), stateBefore);
  EXPECT_EQ(zvtesting::HostTree(outsideView), viewBefore);
  EXPECT_EQ(zvtesting::HostTree(planted), plantedBefore);
}

// With nothing in the way, a FAT volume's files are converted: the NTFS volume holds them.
TEST_F(SimVolumesLinksTest, ConvertKeepsTheVolumesFiles) {
  PutOnVolume("HELLO.TXT");
  std::string message;
  ASSERT_TRUE(zvsim::ConvertVolumeToNtfs(u'E', &message)) << message;
  const zvtesting::ToolResult blkid = zvtesting::RunTool(
      {"blkid", "-p", "-O", "1048576", "-s", "TYPE", "-o", "value", folder_ + "/disks/usb.img"});
  EXPECT_EQ(blkid.out, "ntfs\n");
  for (const auto& entry : fs::directory_iterator(folder_ + "/state"))
    EXPECT_EQ(entry.path().filename().string().rfind("format.", 0), std::string::npos) << "left " << entry.path();
}

}  // namespace
