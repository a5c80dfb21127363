// zvdrive, run as a person would on the machine of ZV_MACHINE: a scripted multi-disc session.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/opticaldrive.h"
#include "testing/disk_fixtures.h"
#include "testing/machine_builder.h"
#include "testing/optical_fixtures.h"

namespace {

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
  EXPECT_EQ(r.out, "zvdrive: load E: refused: MediumPresent\n");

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

TEST_F(ZvdriveTest, WrongUseAndUnknownDrives) {
  const std::vector<std::vector<std::string>> kWrong = {
      {}, {"load", "E"}, {"load", "E", "floppy"}, {"load", "E", "custom", "-5"}, {"open", "EE"}, {"spin", "E"},
  };
  for (const auto& args : kWrong) EXPECT_EQ(Run(args).status, 2) << (args.empty() ? "" : args[0]);
  const auto r = Run({"open", "C"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "zvdrive: open C: refused: NoDrive\n");
}

}  // namespace
