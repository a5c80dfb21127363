// zvclient's plan against what the target can hold, run as a process: sources a USB disk has no
// room for, files larger than a disc or of 4 GiB and more. Each is said with the plan, with its
// sizes, before anything is written or a disc is asked for. Large sources are sparse files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/testing/disk_fixtures.h"
#include "platform/testing/machine_builder.h"
#include "platform/testing/tools.h"
#include "win/files.h"

namespace {

using zvtesting::DriveKind;

constexpr std::uint64_t kMiB = 1ull << 20;
constexpr std::uint64_t kUsbBytes = 16 * kMiB;

class ClientPlanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_.Drive(u'C').Directory(u"C:\\WINDOWS\\system32").Directory(u"C:\\WINDOWS\\Temp").Directory(u"C:\\Temp");
    m_.OpticalDrive(u'D', "CD-R,CD-RW,DVD+R,DVD+R DL,BD-R");
    m_.Drive(u'S', DriveKind::Fixed, u"NTFS", u"DATA");
    m_.Drive(u'E', DriveKind::Removable, u"FAT32", u"USB").DiskRegion(u'E', 0, 1).Capacity(u'E', kUsbBytes - kMiB);
    m_.Module(u"primosdk.dll", ZV_PRIMOSDK_MODULE).Module(u"RecDev.dll", ZV_RECDEV_MODULE).Module(u"CBS.dll", ZV_CBS_MODULE);
    zvtesting::Sfdisk(zvtesting::AddDisk(m_, 0, kUsbBytes, "USBSTOR"), "label: dos\n2048,,c\n");
    m_.Build();
  }

  // A sparse source file of `bytes` bytes.
  void Sparse(const std::u16string& path, std::uint64_t bytes) {
    const std::filesystem::path host = m_.HostPath(path);
    std::filesystem::create_directories(host.parent_path());
    std::ofstream(host).close();
    std::filesystem::resize_file(host, bytes);
  }

  struct Run {
    int status = -1;
    std::string out;  // standard output and error
    bool Says(const std::string& text) const { return out.find(text) != std::string::npos; }
  };
  Run Client(const std::vector<std::string>& args) {
    std::vector<std::string> argv{ZV_CLIENT};
    argv.insert(argv.end(), args.begin(), args.end());
    const zvtesting::ToolResult r = zvtesting::RunTool(argv, zvtesting::ToolOptions{"", {"ZV_MACHINE=" + m_.Folder()}, false});
    return {r.status, r.out};
  }

  zvtesting::MachineBuilder m_;
};

// A disk takes the copy as one medium: 20 MB onto the 15 MB free of the USB disk is no plan of several media
// of the disk, but a refusal with both sizes, from --dry-run (which then fails) as from the copy,
// before anything is written.
TEST_F(ClientPlanTest, SourcesThatDoNotFitTheDiskAreRefusedWithBothSizes) {
  for (const char16_t* name : {u"S:\\Big\\a.bin", u"S:\\Big\\b.bin", u"S:\\Big\\c.bin", u"S:\\Big\\d.bin"})
    Sparse(name, 5 * kMiB);
  for (const bool dryRun : {true, false}) {
    SCOPED_TRACE(dryRun ? "--dry-run" : "copy");
    std::vector<std::string> args{"copy", "S:\\Big", "--to", "E:"};
    if (dryRun) args.push_back("--dry-run");
    const Run run = Client(args);
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_TRUE(run.Says("zvclient: CheckCopyIntegrity failed: the sources do not fit on the target: 22 MB needed (20 "
                         "MB of sources and 2 MB kept free), 15 MB free on E: "))
        << run.out;
    EXPECT_TRUE(run.Says("(0x800400D3)")) << run.out;
    EXPECT_FALSE(run.Says("plan: ")) << run.out;
    EXPECT_FALSE(m_.Exists(u"E:\\Big"));
  }
}

// A file that no disc takes is said with the plan, with the file's size and the disc's, and no
// disc is asked for: one larger than the disc, one of 4 GiB or more (which a disc's file system
// does not hold) however large the disc.
TEST_F(ClientPlanTest, AFileNoDiscTakesIsSaidWithThePlanBeforeAnyDisc) {
  Sparse(u"S:\\Recordings\\take.wav", 2 * kMiB);
  Sparse(u"S:\\Video\\film.mkv", 5ull << 30);
  const struct {
    const char* source;
    const char* medium;
    std::string says;
  } cases[] = {
      {"S:\\Recordings", "1",
       "a file is larger than a medium, which takes a file only whole: S:\\Recordings\\take.wav, 2097152 bytes, for a "
       "medium of 1 MB (0x800700DF)"},
      {"S:\\Video", "4400",
       "a file is larger than a medium, which takes a file only whole: S:\\Video\\film.mkv, 5368709120 bytes, for a "
       "medium of 4400 MB (0x800700DF)"},
      {"S:\\Video", "25000",
       "a file is of 4 GiB or more, and a disc's file system holds files only under 4 GiB: S:\\Video\\film.mkv, "
       "5368709120 bytes, for a medium of 25000 MB (0x80040FA0)"},
  };
  for (const auto& c : cases) {
    for (const bool dryRun : {true, false}) {
      SCOPED_TRACE(std::string(c.source) + " on " + c.medium + (dryRun ? " --dry-run" : ""));
      std::vector<std::string> args{"copy", c.source, "--to", "cd", "--medium", c.medium};
      if (dryRun) args.push_back("--dry-run");
      const Run run = Client(args);
      EXPECT_EQ(run.status, 1) << run.out;
      EXPECT_TRUE(run.Says("zvclient: EstimateMediaCount failed: " + c.says)) << run.out;
      EXPECT_FALSE(run.Says("plan: ")) << run.out;
      EXPECT_FALSE(run.Says("blank disc")) << run.out;
    }
  }
}

}  // namespace
