// zvclient's check over trees made on the host, as users keep them: every pair of names equal but
// for case, every name Windows cannot hold and every path the plan cannot take named in one run,
// on every target, dry run or not; and the progress line on a terminal of 80 columns.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testing/tools.h"
#include "tests/client/client_process.h"

namespace {

namespace fs = std::filesystem;

void Write(const std::string& hostPath, const std::string& data) { std::ofstream(hostPath, std::ios::binary) << data; }

class WholeCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(host_);
    const zvtesting::ToolResult made = zvtesting::RunTool({ZV_CLIENT, "machine", machine_, "--source", "S:" + host_});
    ASSERT_EQ(made.status, 0) << made.out;
  }

  zvtesting::ToolResult Client(std::vector<std::string> args) {
    args.insert(args.begin(), ZV_CLIENT);
    return zvtesting::RunTool(args, zvtesting::ToolOptions{"", {"ZV_MACHINE=" + machine_}, false});
  }

  // The names of the files a target holds below its root (the share, the USB disk or the disc in
  // D:), relative to it.
  std::vector<std::string> Held(const std::string& target) {
    std::string root = target == "share" ? machine_ + "/shares/ZVNAS/Backup" : machine_ + "/drives/E";
    if (target == "cd") {
      root = scratch_ / ("disc" + std::to_string(++discs_));
      const zvtesting::ToolResult extract = zvtesting::RunTool(
          {"xorriso", "-osirrox", "on", "-indev", machine_ + "/state/optical/D/session-1.iso", "-extract", "/", root});
      EXPECT_EQ(extract.status, 0) << extract.out;
    }
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
      if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), root).string());
    std::sort(files.begin(), files.end());
    return files;
  }

  // An empty share and USB disk, and a blank CD in D:, for the next run.
  void EmptyTargets() {
    for (const std::string& root : {machine_ + "/shares/ZVNAS/Backup", machine_ + "/drives/E"})
      for (const auto& entry : fs::directory_iterator(root)) fs::remove_all(entry.path());
    const zvtesting::ToolOptions options{"", {"ZV_MACHINE=" + machine_}, false};
    zvtesting::RunTool({ZV_ZVDRIVE, "eject", "D"}, options);
    const zvtesting::ToolResult load = zvtesting::RunTool({ZV_ZVDRIVE, "load", "D", "CD-R"}, options);
    ASSERT_EQ(load.status, 0) << load.out;
  }

  // `copy SOURCE --to TARGET --auto --yes`, a dry run when `dry`, onto emptied targets.
  zvtesting::ToolResult CopyYes(const std::string& source, const std::string& target, bool dry) {
    EmptyTargets();
    std::vector<std::string> args{"copy", source, "--to", target, "--auto", "--yes"};
    if (dry) args.push_back("--dry-run");
    return Client(args);
  }

  static bool HasLine(const std::string& out, const std::string& line) {
    return ("\n" + out + "\n").find("\n" + line + "\n") != std::string::npos;
  }

  zvtesting::ScratchFolder scratch_;
  std::string host_ = scratch_ / "s";
  std::string machine_ = scratch_ / "m";
  int discs_ = 0;
};

// The line a run ends with when it fails, from the step's name on ("X failed: ..."); "" for none.
std::string FailureOf(const std::string& out) {
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("zvclient: ", 0) == 0 && line.find(" failed: ") != std::string::npos) return line.substr(10);
  return "";
}

// Four pairs of names equal but for case in one folder (a stock /usr/include holds ten): the check
// named one pair a run, and a dry run onto the share or the USB disk said a plan (exit 0) that its
// run refused. Every pair is named at once, and a dry run ends as its run, on every target.
TEST_F(WholeCheckTest, EveryPairOfNamesEqualButForCaseIsNamedInOneRunDryRunOrNot) {
  fs::create_directories(host_ + "/Twins");
  for (const std::string n : {"a", "b", "c", "d"}) {
    Write(host_ + "/Twins/" + n + ".h", "lower");
    Write(host_ + "/Twins/" + std::string(1, char(std::toupper(n[0]))) + ".h", "upper");
  }
  const std::string failure =
      "CheckCopyIntegrity failed: two entries land on one name on the medium and one would be lost (two sources of "
      "one name, names differing only in case, or a file and a folder): S:\\Twins\\A.h and S:\\Twins\\a.h; "
      "S:\\Twins\\B.h and S:\\Twins\\b.h; S:\\Twins\\C.h and S:\\Twins\\c.h; S:\\Twins\\D.h and S:\\Twins\\d.h "
      "(0x800700B7)";
  for (const std::string target : {"share", "E:", "cd"}) {
    for (const bool dry : {true, false}) {
      SCOPED_TRACE(target + (dry ? " --dry-run" : ""));
      const zvtesting::ToolResult run = CopyYes("S:\\Twins", target, dry);
      EXPECT_EQ(run.status, 1) << run.out;
      EXPECT_EQ(FailureOf(run.out), failure) << run.out;
    }
  }
}

// Sources typed side by side whose places meet: two files of one name but for case from two
// folders, two folders of one name. The check named the first two a run; every two are named at
// once, dry run or not, on every target.
TEST_F(WholeCheckTest, EveryTwoSourcesOnOneNameAreNamedInOneRun) {
  for (const std::string name : {"A/x.txt", "B/X.txt", "A/y.txt", "B/Y.txt", "P/Docs/p.txt", "R/docs/r.txt"}) {
    fs::create_directories(fs::path(host_ + "/" + name).parent_path());
    Write(host_ + "/" + name, name);
  }
  const std::string failure =
      "CheckCopyIntegrity failed: two entries land on one name on the medium and one would be lost (two sources of "
      "one name, names differing only in case, or a file and a folder): S:\\A\\x.txt and S:\\B\\X.txt; "
      "S:\\A\\y.txt and S:\\B\\Y.txt; S:\\P\\Docs and S:\\R\\docs (0x800700B7)";
  for (const std::string target : {"share", "E:", "cd"}) {
    for (const bool dry : {true, false}) {
      SCOPED_TRACE(target + (dry ? " --dry-run" : ""));
      EmptyTargets();
      std::vector<std::string> args{"copy", "S:\\A\\x.txt", "S:\\B\\X.txt", "S:\\A\\y.txt", "S:\\B\\Y.txt",
                                    "S:\\P\\Docs", "S:\\R\\docs", "--to", target, "--auto", "--yes"};
      if (dry) args.push_back("--dry-run");
      const zvtesting::ToolResult run = Client(args);
      EXPECT_EQ(run.status, 1) << run.out;
      EXPECT_EQ(FailureOf(run.out), failure) << run.out;
    }
  }
}

// CON, aux.txt, a name ending in a dot or a blank and one with a colon: Windows holds none of them
// as it is written. Each failed only as it was copied (a trailing dot with "the file cannot be
// found"), and under --auto --yes the first stopped the copy; a colon failed the plan. Each is
// named at the check with its reason, a yes leaves it off, and the rest is copied, on every target;
// --auto alone stops before the copy.
TEST_F(WholeCheckTest, NamesWindowsCannotHoldAreNamedAtTheCheckAndLeftOffOnAYes) {
  fs::create_directories(host_ + "/N/sub");
  for (const std::string name : {"CON", "aux.txt", "trailing.dot.", "trailspace ", "a:b", "fine.txt", "sub/nul .c"})
    Write(host_ + "/N/" + name, name);
  const std::vector<std::string> named{
      "zvclient: 6 entries of the sources cannot go on a medium:",
      "  S:\\N\\CON: a name Windows keeps for a device (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9)",
      "  S:\\N\\a:b: a name with a character Windows does not allow in names (< > : \" | ? * \\ or a control character)",
      "  S:\\N\\aux.txt: a name Windows keeps for a device (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9)",
      "  S:\\N\\sub\\nul .c: a name Windows keeps for a device (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9)",
      "  S:\\N\\trailing.dot.: a name that ends in a dot or a blank, which Windows takes off",
      "  S:\\N\\trailspace : a name that ends in a dot or a blank, which Windows takes off",
  };
  for (const std::string target : {"E:", "share", "cd"}) {
    SCOPED_TRACE(target);
    EmptyTargets();
    const zvtesting::ToolResult stopped = Client({"copy", "S:\\N", "--to", target, "--auto"});
    EXPECT_EQ(stopped.status, 3) << stopped.out;
    const zvtesting::ToolResult run = Client({"copy", "S:\\N", "--to", target, "--auto", "--yes"});
    ASSERT_EQ(run.status, 0) << run.out;
    for (const std::string& line : named) EXPECT_TRUE(HasLine(run.out, line)) << line << "\n" << run.out;
    EXPECT_TRUE(HasLine(run.out, "  left off: 6 entries of the sources, named at the check")) << run.out;
    EXPECT_EQ(Held(target), std::vector<std::string>{"N/fine.txt"});
  }
}

// Names Windows holds and a disc's Joliet directory does not (longer than 103 characters, a ';'):
// the check named the first a run, `copy` and `archive` alike, a dry run too, and a yes changed
// nothing. Each is named with its reason beside a name Windows cannot hold, left off on a yes (a
// folder with what it holds), and the rest goes on the disc; a USB disk holds them.
TEST_F(WholeCheckTest, NamesADiscCannotHoldAreNamedInOneRunAndLeftOffOnAYes) {
  const std::string longer(104, 'L'), longest = std::string(110, 'M') + ".txt";
  fs::create_directories(host_ + "/J/sub;dir");
  fs::create_directories(host_ + "/J/deep");
  for (const std::string& name : std::vector<std::string>{longer, "semi;colon.txt", "sub;dir/inner.txt",
                                                           "deep/" + longest, "deep/ok.txt", "aux.txt", "fine.txt"})
    Write(host_ + "/J/" + name, name);
  const std::string aux =
      "  S:\\J\\aux.txt: a name Windows keeps for a device (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9)";
  const std::vector<std::string> onDisc{
      "zvclient: 5 entries of the sources cannot go on a medium:",
      "  S:\\J\\" + longer + ": name too long for the Joliet directory (104 characters, at most 103)",
      "  S:\\J\\semi;colon.txt: name with a character the Joliet directory cannot hold (U+003B)",
      "  S:\\J\\sub;dir: name with a character the Joliet directory cannot hold (U+003B)",
      "  S:\\J\\deep\\" + longest + ": name too long for the Joliet directory (114 characters, at most 103)",
      aux,
  };
  const struct {
    std::string command, target;
    std::vector<std::string> more;
    int status;
    std::string says;
  } runs[] = {
      {"copy", "cd", {"--auto", "--yes", "--dry-run"}, 0, "  a copy asks whether to copy without them (left off the media)"},
      {"copy", "cd", {"--auto", "--yes"}, 0, "  left off: 5 entries of the sources, named at the check"},
      {"archive", "cd", {"--auto"}, 3, "  (--auto: no; only --yes says yes to it)"},
      {"archive", "cd", {"--auto", "--yes"}, 0, "  left off: 5 entries of the sources, named at the check"},
      {"copy", "E:", {"--auto", "--yes"}, 0, "  left off: 1 entry of the sources, named at the check"},
  };
  for (const auto& r : runs) {
    SCOPED_TRACE(r.command + " --to " + r.target + " " + r.more.back());
    EmptyTargets();
    std::vector<std::string> args{r.command, "S:\\J", "--to", r.target};
    args.insert(args.end(), r.more.begin(), r.more.end());
    const zvtesting::ToolResult run = Client(args);
    EXPECT_EQ(run.status, r.status) << run.out;
    const std::vector<std::string> named =
        r.target == "cd" ? onDisc : std::vector<std::string>{"zvclient: 1 entry of the sources cannot go on a medium:", aux};
    for (const std::string& line : named) EXPECT_TRUE(HasLine(run.out, line)) << line << "\n" << run.out;
    EXPECT_TRUE(HasLine(run.out, r.says)) << run.out;
    if (run.status != 0 || r.more.back() != "--yes") continue;
    // Beside the archiver's own files (the boot files, MASTER.LOG, the markers).
    std::vector<std::string> held;
    for (const std::string& file : Held(r.target))
      if (file.rfind("J/", 0) == 0) held.push_back(file);
    const std::vector<std::string> onlyOnADisk{"J/" + longer, "J/deep/" + longest, "J/semi;colon.txt",
                                               "J/sub;dir/inner.txt"};
    std::vector<std::string> expected{"J/deep/ok.txt", "J/fine.txt"};
    if (r.target == "E:") expected.insert(expected.end(), onlyOnADisk.begin(), onlyOnADisk.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(held, expected);
  }
}

// A folder with a dangling link and a name Windows cannot hold (or a name whose path is 260
// characters long) failed its plan naming nothing ("the source is not on this machine", "the path
// is too long for the media"): with the link left off, the folder stands by its entries, and such
// an entry cannot stand alone. Each is named at the check beside the link and left off with it.
TEST_F(WholeCheckTest, ASuchNameBesideADanglingLinkIsNamedAndLeftOffWithIt) {
  const std::string longName(254, 'x');  // "S:\R4\" and it: 260 characters
  const struct {
    std::string folder, odd, why;
  } cases[] = {
      {"R3", "trailing.dot.", "a name that ends in a dot or a blank, which Windows takes off"},
      {"R4", longName,
       "a path of 260 characters, too long for a source of its own (at most 259), as it is once an entry beside it is "
       "left off"},
  };
  for (const auto& c : cases) {
    fs::create_directories(host_ + "/" + c.folder);
    fs::create_symlink("nothing", host_ + "/" + c.folder + "/dangling");
    Write(host_ + "/" + c.folder + "/" + c.odd, "odd");
    Write(host_ + "/" + c.folder + "/ok.txt", "ok");
    for (const bool dry : {true, false}) {
      SCOPED_TRACE(c.folder + (dry ? " --dry-run" : ""));
      const zvtesting::ToolResult run = CopyYes("S:\\" + c.folder, "E:", dry);
      ASSERT_EQ(run.status, 0) << run.out;
      EXPECT_TRUE(HasLine(run.out, "zvclient: 2 entries of the sources cannot go on a medium:")) << run.out;
      EXPECT_TRUE(HasLine(run.out, "  S:\\" + c.folder + "\\" + c.odd + ": " + c.why)) << run.out;
      if (!dry) {
        EXPECT_EQ(Held("E:"), std::vector<std::string>{c.folder + "/ok.txt"});
      }
    }
  }
}

// At the top of a drive's root a name with a colon refused the whole copy ("cannot add S:\: the
// source is not on this machine"), while one folder down it is named and left off: the same at
// the top.
TEST_F(WholeCheckTest, ABadNameAtTheTopOfADriveRootIsNamedAndLeftOffAsOneFurtherDown) {
  for (const std::string name : {"a:b", "x:", "c::d.txt", "f.txt"}) Write(host_ + "/" + name, name);
  for (const bool dry : {true, false}) {
    SCOPED_TRACE(dry ? "--dry-run" : "copy");
    const zvtesting::ToolResult run = CopyYes("S:\\", "E:", dry);
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(HasLine(run.out, "zvclient: 3 entries of the sources cannot go on a medium:")) << run.out;
    for (const std::string name : {"a:b", "x:", "c::d.txt"})
      EXPECT_TRUE(HasLine(run.out, "  S:\\" + name +
                                       ": a name with a character Windows does not allow in names (< > : \" | ? * \\ "
                                       "or a control character)"))
          << run.out;
    if (!dry) {
      EXPECT_EQ(Held("E:"), std::vector<std::string>{"f.txt"});
    }
  }
}

// Links out of the drive among the sources: the output began "2 entries of the sources cannot go
// on a medium", the run's without any "plan:" line (its plan failed on the links), a dry run's
// with the plan after it. The plan's line comes first, as in every other run.
TEST_F(WholeCheckTest, ThePlansLineComesBeforeTheEntriesNoMediumCanHold) {
  fs::create_directories(host_ + "/Real");
  Write(host_ + "/Real/r.txt", "r");
  fs::create_symlink("/etc/hostname", host_ + "/Real/out1");
  fs::create_symlink("/etc/passwd", host_ + "/Real/out2");
  for (const bool dry : {true, false}) {
    SCOPED_TRACE(dry ? "--dry-run" : "copy");
    const zvtesting::ToolResult run = CopyYes("S:\\Real", "E:", dry);
    ASSERT_EQ(run.status, 0) << run.out;
    const std::size_t plan = run.out.find("plan: 1 medium");
    const std::size_t named = run.out.find("zvclient: 2 entries of the sources cannot go on a medium:\n");
    ASSERT_NE(plan, std::string::npos) << run.out;
    ASSERT_NE(named, std::string::npos) << run.out;
    EXPECT_LT(plan, named) << run.out;
  }
}

// `archive` stopped at the first link out of its drive, naming that one entry with another reason
// ("it cannot be read, or a disc cannot record its time"), --yes or not, where `copy` names all and
// copies without them on a yes. It judges its sources as `copy` does.
TEST_F(WholeCheckTest, ArchiveNamesEveryLinkOutOfItsDriveAndCopiesWithoutThemOnAYes) {
  fs::create_directories(host_ + "/Real");
  Write(host_ + "/Real/r.txt", "r");
  fs::create_symlink("/etc/hostname", host_ + "/Real/out1");
  fs::create_symlink("/etc/passwd", host_ + "/Real/out2");
  const std::vector<std::string> named{
      "zvclient: 2 entries of the sources cannot go on a medium:",
      "  S:\\Real\\out1: a link to nothing inside its drive (missing, or outside the drive)",
      "  S:\\Real\\out2: a link to nothing inside its drive (missing, or outside the drive)",
  };
  const struct {
    std::vector<std::string> more;
    int status;
    std::string says;
  } runs[] = {
      {{"--auto"}, 3, "  (--auto: no; only --yes says yes to it)"},
      {{"--auto", "--yes", "--dry-run"}, 0, "  a copy asks whether to copy without them (left off the media)"},
      {{"--auto", "--yes"}, 0, "  left off: 2 entries of the sources, named at the check"},
  };
  for (const auto& r : runs) {
    SCOPED_TRACE(r.more.back());
    EmptyTargets();
    std::vector<std::string> args{"archive", "S:\\Real", "--to", "E:"};
    args.insert(args.end(), r.more.begin(), r.more.end());
    const zvtesting::ToolResult run = Client(args);
    EXPECT_EQ(run.status, r.status) << run.out;
    for (const std::string& line : named) EXPECT_TRUE(HasLine(run.out, line)) << line << "\n" << run.out;
    EXPECT_TRUE(HasLine(run.out, r.says)) << run.out;
  }
  // Beside the archiver's own files (the boot files, MASTER.LOG, the markers).
  std::vector<std::string> real;
  for (const std::string& file : Held("E:"))
    if (file.rfind("Real/", 0) == 0) real.push_back(file);
  EXPECT_EQ(real, std::vector<std::string>{"Real/r.txt"});
}

// The progress line took 174 to 180 characters on a terminal of 80 columns, so each redraw became
// a new line. Every line drawn fits the terminal, the file's path shortened from its start.
TEST_F(WholeCheckTest, TheProgressLineFitsATerminalOf80Columns) {
  const std::string deep = host_ + "/P/" + std::string(60, 'd') + "/" + std::string(60, 'e');
  fs::create_directories(deep);
  for (int i = 0; i < 12; ++i) Write(deep + "/file-" + std::to_string(i) + ".bin", std::string(1 << 20, 'p'));
  zvclienttest::Session run({"copy", "S:\\P", "--to", "E:", "--auto"}, machine_, true, {}, ZV_CLIENT, false, 80);
  ASSERT_EQ(run.Wait(), 0) << run.raw;
  int drawn = 0;
  for (const std::string& line : run.lines) {
    if (line.rfind("  medium [", 0) != 0) continue;
    ++drawn;
    EXPECT_LT(line.size(), 80u) << line;
  }
  EXPECT_GT(drawn, 0) << run.raw;
}

}  // namespace
