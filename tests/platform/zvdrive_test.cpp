// zvdrive, run as a person would on the machine of ZV_MACHINE: a scripted multi-disc session.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "host/host.h"
#include "sim/opticaldrive.h"
#include "testing/disk_fixtures.h"
#include "testing/machine_builder.h"
#include "testing/optical_fixtures.h"
#include "win/devices.h"
#include "win/files.h"
#include "win/storage.h"

namespace {

using zvplatform::machine::DriveKind;

class ZvdriveTest : public ::testing::Test {
 protected:
  void SetUp() override { machine_.Drive(u'C').OpticalDrive(u'E', "CD-R,DVD+R").Build(); }

  zvtesting::ToolResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), {"env", "ZV_MACHINE=" + machine_.Folder(), ZV_ZVDRIVE});
    return zvtesting::RunTool(args);
  }

  zvtesting::MachineBuilder machine_;
};

TEST_F(ZvdriveTest, ScriptedSessionLoadWriteEjectLoad) {
  auto r = Run({"list"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "E: ZVSIM DVD-RW SIM 1.00: tray closed, no medium\n");

  r = Run({"load", "e:", "DVD+R"});
  EXPECT_EQ(r.status, 0) << r.out;
  r = Run({"load", "E", "CD-R"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "zvdrive: load E: refused: a medium is already in E: (zvdrive eject E takes it out)\n");

  // The burn, as an engine simulator does it.
  zvtesting::WriteTree(machine_.Folder() + "/src", {{"MASTER.LOG", "log"}, {"Disc1/a.txt", "a"}});
  machine_.Directory(u"C:\\tmp");
  zvtesting::MakeIsoImage(machine_.Folder() + "/src", machine_.HostPath(u"C:\\tmp") + "/disc.iso", "ARCHIVE_1");
  ASSERT_EQ(zvsim::WriteImageFile(u'E', u"C:\\tmp\\disc.iso"), zvsim::Result::Ok);
  ASSERT_EQ(zvsim::CloseSession(u'E'), zvsim::Result::Ok);
  zvsim::DriveState s;
  ASSERT_EQ(zvsim::GetState(u'E', &s), zvsim::Result::Ok);

  r = Run({"show", "E"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "drive E: ZVSIM DVD-RW SIM 1.00 (host 1, target 4)\n"
                   "writes: CD-R, DVD+R\n"
                   "tray: closed\n"
                   "locks: 0\n"
                   "medium: DVD+R, closed, " + std::to_string(s.used) + " of 2295104 sectors used, 1 session, \"ARCHIVE_1\"\n"
                   "files:\n"
                   "  Disc1\\\n"
                   "  Disc1\\a.txt\n"
                   "  MASTER.LOG\n");

  EXPECT_EQ(Run({"eject", "E:"}).status, 0);
  r = Run({"list"});
  EXPECT_EQ(r.out, "E: ZVSIM DVD-RW SIM 1.00: tray open, no medium\n");
  EXPECT_EQ(Run({"load", "E", "CD-R"}).status, 0);
  r = Run({"list"});
  EXPECT_EQ(r.out, "E: ZVSIM DVD-RW SIM 1.00: tray closed, CD-R, blank, 0 of 359846 sectors used\n");
  EXPECT_EQ(zvsim::CallLog(u'E').back(), "LoadMedium CD-R -> Ok");
}

// A program killed while it held the tray shut leaves its lock behind: eject says how to free the
// drive, unlock frees it, and the disc then comes out.
TEST_F(ZvdriveTest, UnlockFreesATrayThatAKilledProgramLeftLocked) {
  ASSERT_EQ(Run({"load", "E", "CD-R"}).status, 0);
  std::vector<int> codes;
  ASSERT_EQ(zvplatform::host::RunInChildProcesses(
                1,
                [](int) {
                  HANDLE h = CreateFileW(u"\\\\.\\E:", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                         OPEN_EXISTING, 0, nullptr);
                  PREVENT_MEDIA_REMOVAL p{1};
                  DWORD n = 0;
                  if (!DeviceIoControl(h, IOCTL_STORAGE_MEDIA_REMOVAL, &p, sizeof p, nullptr, 0, &n, nullptr)) return 1;
                  std::raise(SIGKILL);
                  return 2;
                },
                &codes),
            0);
  ASSERT_EQ(codes, std::vector<int>{128 + SIGKILL});
  auto r = Run({"eject", "E"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "zvdrive: eject E: refused: the tray of E: is held shut\n"
                   "  the tray is held shut (1 lock); if the program that locked it no longer runs (it was\n"
                   "  killed), free the drive with: zvdrive unlock E\n");
  r = Run({"unlock", "e:"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  zvsim::DriveState s;
  ASSERT_EQ(zvsim::GetState(u'E', &s), zvsim::Result::Ok);
  EXPECT_EQ(s.locks, 0u);
  EXPECT_EQ(Run({"eject", "E"}).status, 0);
  EXPECT_EQ(Run({"list"}).out, "E: ZVSIM DVD-RW SIM 1.00: tray open, no medium\n");
}

// A writer killed between writing its session and closing it leaves a disc that shows as written
// and not closed; a new write is refused for that reason, not as a busy drive.
TEST_F(ZvdriveTest, ADiscWhoseSessionWasNeverClosedShowsIncomplete) {
  ASSERT_EQ(Run({"load", "E", "CD-R"}).status, 0);
  zvtesting::WriteTree(machine_.Folder() + "/src", {{"a.txt", "a"}});
  machine_.Directory(u"C:\\tmp");
  zvtesting::MakeIsoImage(machine_.Folder() + "/src", machine_.HostPath(u"C:\\tmp") + "/disc.iso", "DISC");
  zvtesting::WriteSessionThenKill(u'E', u"C:\\tmp\\disc.iso");
  zvsim::DriveState s;
  ASSERT_EQ(zvsim::GetState(u'E', &s), zvsim::Result::Ok);
  EXPECT_EQ(s.status, zvsim::MediumStatus::Incomplete);
  const auto r = Run({"list"});
  EXPECT_EQ(r.out, "E: ZVSIM DVD-RW SIM 1.00: tray closed, CD-R, incomplete (a session written and never closed), " +
                       std::to_string(s.used) + " of 359846 sectors used\n");
  EXPECT_EQ(zvsim::WriteImageFile(u'E', u"C:\\tmp\\disc.iso"), zvsim::Result::Incomplete);
  EXPECT_EQ(zvsim::CallLog(u'E').back(), "WriteImage " + std::to_string(s.used) + " -> Incomplete");
  // Closing the session is still possible and makes a readable disc.
  ASSERT_EQ(zvsim::CloseSession(u'E'), zvsim::Result::Ok);
  ASSERT_EQ(zvsim::GetState(u'E', &s), zvsim::Result::Ok);
  EXPECT_EQ(s.status, zvsim::MediumStatus::Closed);
}

// help and --help print the usage on the standard output and succeed; wrong use prints it as a
// failure.
TEST_F(ZvdriveTest, HelpPrintsTheUsage) {
  const auto wrong = Run({"spin", "E"});
  EXPECT_EQ(wrong.status, 2);
  EXPECT_EQ(wrong.out.rfind("usage: zvdrive list | show X | open X | close X | load X KIND [SECTORS] | eject X | "
                            "unlock X | help\n",
                            0),
            0u)
      << wrong.out;
  for (const char* help : {"help", "--help"}) {
    const auto r = Run({help});
    EXPECT_EQ(r.status, 0) << help;
    EXPECT_EQ(r.out, wrong.out) << help;
  }
}

TEST_F(ZvdriveTest, WrongUseAndUnknownDrives) {
  const std::vector<std::vector<std::string>> kWrong = {
      {}, {"load", "E"}, {"load", "E", "floppy"}, {"load", "E", "custom", "-5"}, {"open", "EE"}, {"spin", "E"},
  };
  for (const auto& args : kWrong) EXPECT_EQ(Run(args).status, 2) << (args.empty() ? "" : args[0]);
  // Each refusal in words, naming the drive.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  const Case cases[] = {
      {{"open", "C"}, 1, "zvdrive: open C: refused: C: is a fixed disk, no optical drive (zvdrive list shows the optical drives)\n"},
      {{"show", "D:"}, 1, "zvdrive: show D: refused: no drive D: (zvdrive list shows the drives)\n"},
      {{"eject", "E"}, 0, ""},
      {{"close", "E"}, 0, ""},
      {{"load", "E", "CD-X"}, 2,
       "zvdrive: no medium kind CD-X (CD-R, CD-RW, DVD-R, DVD+R, DVD-RW, DVD+RW, \"DVD-R DL\", \"DVD+R DL\", DVD-RAM, "
       "BD-R, BD-RE, or custom with its SECTORS)\n"},
      {{"load", "E", "CD-R"}, 0, ""},
      {{"load", "E", "CD-R"}, 1, "zvdrive: load E: refused: a medium is already in E: (zvdrive eject E takes it out)\n"},
      {{"--version"}, 0, "zvdrive 1.0 (the simulated optical drives of a zv machine)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    const auto r = Run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
  }
}

// A CD-ROM drive of the machine that is no simulated writer (the bare default machine's D:) is said
// as such, not as a drive that is not there.
TEST(ZvdriveReaderTest, ACdRomDriveThatIsNoWriterIsSaidAsOne) {
  zvtesting::MachineBuilder machine;
  machine.Drive(u'C').Drive(u'D', DriveKind::CdRom, u"CDFS").Build();
  for (const std::vector<std::string>& args : {std::vector<std::string>{"load", "D", "CD-R"}, {"show", "D"}}) {
    SCOPED_TRACE(args[0]);
    std::vector<std::string> argv{"env", "ZV_MACHINE=" + machine.Folder(), ZV_ZVDRIVE};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto r = zvtesting::RunTool(argv);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "zvdrive: " + args[0] + " D: refused: D: is a CD-ROM drive that is no simulated writer (zvdrive "
                     "list shows the writers)\n");
  }
}

// Without ZV_MACHINE no drive can be reached: zvdrive says how to name a machine instead of
// listing none.
TEST_F(ZvdriveTest, WithoutAMachineSaysWhatToDo) {
  for (const char* command : {"list", "show"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> args{"env", "-u", "ZV_MACHINE", ZV_ZVDRIVE, command};
    if (std::string(command) == "show") args.push_back("D");
    const auto r = zvtesting::RunTool(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "zvdrive: no machine: set ZV_MACHINE to a machine folder (zvclient machine FOLDER builds one and "
                     "prints the line to use)\n");
  }
}

}  // namespace
