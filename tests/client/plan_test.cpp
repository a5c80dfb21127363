// zvclient's plan against what the target can hold, run as a process: sources a USB disk has no
// room for, files larger than a disc or of 4 GiB and more. Each is said with the plan, with its
// sizes, before anything is written or a disc is asked for. Large sources are sparse files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/testing/machine_builder.h"
#include "tests/client/client_machine.h"
#include "tests/client/client_process.h"

namespace {

constexpr std::uint64_t kMiB = 1ull << 20;

class ClientPlanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zvclienttest::DeclareClientMachine(m_);
    m_.Build();
  }

  // A sparse source file of `bytes` bytes.
  void Sparse(const std::u16string& path, std::uint64_t bytes) {
    const std::filesystem::path host = m_.HostPath(path);
    std::filesystem::create_directories(host.parent_path());
    std::ofstream(host).close();
    std::filesystem::resize_file(host, bytes);
  }

  zvclienttest::ClientRun Client(const std::vector<std::string>& args) { return zvclienttest::RunClient(args, m_.Folder()); }

  zvtesting::MachineBuilder m_;
};

// A disk takes the copy as one medium: 80 MB onto the 63 MB free of the USB disk is no plan of
// several media of the disk, but a refusal with both sizes, from --dry-run (which then fails) as
// from the copy, before anything is written.
TEST_F(ClientPlanTest, SourcesThatDoNotFitTheDiskAreRefusedWithBothSizes) {
  for (const char16_t* name : {u"S:\\Big\\a.bin", u"S:\\Big\\b.bin", u"S:\\Big\\c.bin", u"S:\\Big\\d.bin"})
    Sparse(name, 20 * kMiB);
  for (const bool dryRun : {true, false}) {
    SCOPED_TRACE(dryRun ? "--dry-run" : "copy");
    std::vector<std::string> args{"copy", "S:\\Big", "--to", "E:"};
    if (dryRun) args.push_back("--dry-run");
    const zvclienttest::ClientRun run = Client(args);
    EXPECT_EQ(run.status, 1) << run.All();
    EXPECT_TRUE(run.Mentions("zvclient: CheckCopyIntegrity failed: the sources do not fit on the target: 82 MB needed (80 "
                         "MB of sources and 2 MB kept free), 63 MB free on E: "))
        << run.All();
    EXPECT_TRUE(run.Mentions("(0x800400D3)")) << run.All();
    EXPECT_FALSE(run.Mentions("plan: ")) << run.All();
    EXPECT_FALSE(m_.Exists(u"E:\\Big"));
  }
}

// A repeat of a backup onto the disk replaces the files the last one left there, and their room
// counts as free: with 10 MB free and the last copy's 20 MB on E:, the same 20 MB are planned as
// one medium and copied again, where they were refused as not fitting.
TEST_F(ClientPlanTest, ARepeatedBackupCountsTheRoomOfTheFilesItReplaces) {
  for (const char16_t* name : {u"S:\\Big\\a.bin", u"S:\\Big\\b.bin", u"S:\\Big\\c.bin", u"S:\\Big\\d.bin"})
    Sparse(name, 5 * kMiB);
  const std::vector<std::string> args{"copy", "S:\\Big", "--to", "E:", "--yes"};
  ASSERT_EQ(Client(args).status, 0);
  m_.FreeSpace(u'E', 10 * kMiB);
  const zvclienttest::ClientRun run = Client(args);
  EXPECT_EQ(run.status, 0) << run.All();
  EXPECT_EQ(run.Starting("plan: "), "plan: 1 medium: the USB disk for 20.0 MB of sources onto E: ZV Test Disk 0") << run.All();
  EXPECT_TRUE(m_.Exists(u"E:\\Big\\d.bin"));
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
      const zvclienttest::ClientRun run = Client(args);
      EXPECT_EQ(run.status, 1) << run.All();
      EXPECT_TRUE(run.Mentions("zvclient: EstimateMediaCount failed: " + c.says)) << run.All();
      EXPECT_FALSE(run.Mentions("plan: ")) << run.All();
      EXPECT_FALSE(run.Mentions("blank disc")) << run.All();
    }
  }
}

}  // namespace
