// zvclient's command line run as a process: each wrong use is named in a line on standard error
// with a pointer to the command's help, help and the version go to standard output with exit 0,
// and `zvclient machine` refuses folders it must not build in.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testing/tools.h"
#include "win/machine.h"

namespace {

struct Output {
  int status;
  std::string out;  // standard output alone
  std::string all;  // standard output and standard error
};

Output Client(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  std::vector<std::string> argv{ZV_CLIENT};
  argv.insert(argv.end(), args.begin(), args.end());
  const zvtesting::ToolResult alone = zvtesting::RunTool(argv, zvtesting::ToolOptions{"", env, true});
  const zvtesting::ToolResult both = zvtesting::RunTool(argv, zvtesting::ToolOptions{"", env, false});
  EXPECT_EQ(alone.status, both.status);
  return {both.status, alone.out, both.out};
}

struct UsageCase {
  std::vector<std::string> args;
  std::string error;  // the whole of standard error
};

// Each row starts the client twice (standard error alone and both streams): a row is a test of its
// own so that the table spreads over ctest's jobs.
const std::vector<UsageCase>& UsageCases() {
  static const std::string archiveHelp = "zvclient archive --help shows how it is used\n";
  static const std::string copyHelp = "zvclient copy --help shows how it is used\n";
  static const std::vector<UsageCase> cases = {
      {{"archive", "S:\\Sample", "--to", "E:", "--fast"}, "zvclient archive: unknown option --fast\n" + archiveHelp},
      {{"archive", "S:\\Sample"}, "zvclient archive: no target: --to cd or --to E:\n" + archiveHelp},
      {{"archive", "S:\\Sample", "--to"}, "zvclient archive: --to needs a value: cd or a drive letter (E:)\n" + archiveHelp},
      {{"archive", "S:\\Sample", "--to", "--auto"},
       "zvclient archive: --to needs a value: cd or a drive letter (E:)\n" + archiveHelp},
      {{"archive", "S:\\Sample", "--to", "E:", "--edition", "foo"},
       "zvclient archive: --edition foo: no such edition (orl or vesk)\n" + archiveHelp},
      {{"archive", "S:\\Sample", "--to", "E:", "--mode", "abc"},
       "zvclient archive: --mode abc: not an archiving mode (0-5, 10-12, 31, 32 or 100)\n" + archiveHelp},
      {{"archive", "S:\\Sample", "--to", "E:", "--mode", "7"},
       "zvclient archive: --mode 7: not an archiving mode (0-5, 10-12, 31, 32 or 100)\n" + archiveHelp},
      {{"archive", "--to", "E:"}, "zvclient archive: nothing to copy: name a SOURCE, a --list or --rp\n" + archiveHelp},
      {{"copy", "S:\\Tree", "--to", "cd", "--medium", "0"},
       "zvclient copy: --medium 0: not a size in MB (1 to 999999)\n" + copyHelp},
      {{"copy", "S:\\Tree", "--to", "cd", "--medium", "12x"},
       "zvclient copy: --medium 12x: not a size in MB (1 to 999999)\n" + copyHelp},
      {{"copy", "--to", "E:"}, "zvclient copy: nothing to copy: name a SOURCE\n" + copyHelp},
      {{"resume", "A_1", "B_2"}, "zvclient resume: one session only: B_2\nzvclient resume --help shows how it is used\n"},
      {{"resume", "--drop"},
       "zvclient resume: --drop needs the session's NAME (zvclient resume lists them)\n"
       "zvclient resume --help shows how it is used\n"},
      {{"machine", "-x"}, "zvclient machine: unknown option -x\nzvclient machine --help shows how it is used\n"},
      {{"selfcheck", "--kep"}, "zvclient selfcheck: unknown option --kep\nzvclient selfcheck --help shows how it is used\n"},
      {{"archve"}, "zvclient: unknown command archve\nzvclient --help lists the commands\n"},
      {{"archive", "S:\\Sample", "--to", "share"},
       "zvclient archive: --to share: a network share cannot be a target through COM (no ICOMArchiver method sets "
       "the share's path); zvclient copy SOURCE --to share copies onto it through the copy engine\n" + archiveHelp},
      {{"archive", "S:\\Sample", "--to", "//ZVNAS/Backup"},
       "zvclient archive: --to \\\\ZVNAS\\Backup: a network share cannot be a target through COM (no ICOMArchiver "
       "method sets the share's path); zvclient copy SOURCE --to share copies onto it through the copy engine\n" +
           archiveHelp},
      {{"archive", "S:\\Sample", "--to", "E:", "--to", "cd"}, "zvclient archive: --to E: and --to cd: give --to once\n" + archiveHelp},
      {{"archive", "S:\\Sample", "--to", "E:", "--mode", "1", "--mode", "2"},
       "zvclient archive: --mode 1 and --mode 2: give --mode once\n" + archiveHelp},
      {{"copy", "S:\\Tree", "--to", "E:", "--to", "cd"}, "zvclient copy: --to E: and --to cd: give --to once\n" + copyHelp},
      {{"copy", "S:\\Tree", "--to", "cd", "--session", "x/y"},
       "zvclient copy: --session x/y: a session name cannot hold / (nor any of \\ / : * ? \" < > |)\n" + copyHelp},
      {{"copy", "S:\\Tree", "--to", "cd", "--session", "a:b"},
       "zvclient copy: --session a:b: a session name cannot hold : (nor any of \\ / : * ? \" < > |)\n" + copyHelp},
      {{"copy", "S:\\Tree", "--to", "cd", "--session", ""}, "zvclient copy: --session \"\": an empty name\n" + copyHelp},
      {{"resume", "A_1", "--drop", "--auto"},
       "zvclient resume: --drop removes the session: --auto means nothing with it\n"
       "zvclient resume --help shows how it is used\n"},
      {{"resume", "A_1", "--to", "cd", "--drop"},
       "zvclient resume: --drop removes the session: --to means nothing with it\n"
       "zvclient resume --help shows how it is used\n"},
      {{"resume", "A_1", "--medium", "5"},
       "zvclient resume: --medium goes with --to: the disc size of a session whose record is missing (a recorded "
       "session keeps its own)\nzvclient resume --help shows how it is used\n"},
      {{"resume", "--auto"},
       "zvclient resume: --auto needs the session's NAME (zvclient resume lists them)\n"
       "zvclient resume --help shows how it is used\n"},
      // A session's name names its record beside the database: one that reaches elsewhere is no name.
      {{"resume", "../../x", "--drop"},
       "zvclient resume: ../../x: a session name cannot hold / (nor any of \\ / : * ? \" < > |)\n"
       "zvclient resume --help shows how it is used\n"},
      {{"resume", "a\\b"},
       "zvclient resume: a\\b: a session name cannot hold \\ (nor any of \\ / : * ? \" < > |)\n"
       "zvclient resume --help shows how it is used\n"},
  };
  return cases;
}

class ClientUsageErrorTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ClientUsageErrorTest, AWrongArgumentIsNamedInOneLineOnStandardError) {
  const UsageCase& c = UsageCases()[GetParam()];
  std::string line;
  for (const std::string& a : c.args) line += " " + a;
  SCOPED_TRACE("zvclient" + line);
  const Output r = Client(c.args, {"ZV_MACHINE=/nonexistent-machine"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "") << "nothing on standard output";
  EXPECT_EQ(r.all, c.error);
}

INSTANTIATE_TEST_SUITE_P(Rows, ClientUsageErrorTest, ::testing::Range<std::size_t>(0, UsageCases().size()));

TEST(ClientUsageTest, HelpOfEachCommandAndTheVersionGoToStandardOutput) {
  struct Case {
    std::vector<std::string> args;
    std::string first;  // the first line
  };
  const Case cases[] = {
      {{"--help"}, "usage: zvclient [COMMAND] [ARGUMENTS]"},
      {{"archive", "--help"},
       "usage: zvclient archive [SOURCE...] --to TARGET [--list XML]... [--rp] [--edition orl|vesk] [--mode N]"},
      {{"archive", "S:\\Sample", "--bogus", "-h"},
       "usage: zvclient archive [SOURCE...] --to TARGET [--list XML]... [--rp] [--edition orl|vesk] [--mode N]"},
      {{"copy", "--help"}, "usage: zvclient copy SOURCE... --to TARGET [--session NAME] [--medium MB] [--auto] [--yes] [--show]"},
      {{"resume", "--help"}, "usage: zvclient resume                 lists the sessions of the machine's session database"},
      {{"machine", "--help"},
       "usage: zvclient machine [FOLDER] [--replace] [--drive L:ADDRESS [--readback L:FILE]]... [--source L:FOLDER]..."},
      {{"selfcheck", "--help"}, "usage: zvclient selfcheck [--keep]"},
      {{"--version"}, "zvclient 1.1 (copy engine 9.0.28.53)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const Output r = Client(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), c.first);
    EXPECT_EQ(r.all, r.out) << "nothing on standard error";
  }
}

// The general help names every command the client takes (it once left out `demo`).
TEST(ClientUsageTest, TheHelpListsEveryCommand) {
  const Output r = Client({"--help"});
  ASSERT_EQ(r.status, 0);
  for (const char* command : {"demo", "archive", "copy", "resume", "machine", "selfcheck", "--version"}) {
    SCOPED_TRACE(command);
    EXPECT_NE(r.out.find(std::string("\n  zvclient ") + command + " "), std::string::npos) << r.out;
    EXPECT_EQ(Client({command, "--help"}).status, 0);
  }
}

// A ZV_MACHINE that names no usable machine is said once, with how to make one (the platform said
// it too, and advised the self-check, which builds no machine to keep).
TEST(ClientUsageTest, AMachineThatCannotBeUsedIsSaidOnceWithHowToMakeOne) {
  const std::string empty = zvplatform::NewMachineFolder("zv-usage-");
  ASSERT_FALSE(empty.empty());
  const struct {
    std::string folder;
    std::string why;
  } machines[] = {
      {"/nonexistent-machine", "the machine folder /nonexistent-machine does not exist"},
      {empty, "the machine folder " + empty + " has no readable machine.xml"},
  };
  for (const auto& m : machines)
    for (const std::vector<std::string>& args : {std::vector<std::string>{"copy", "S:\\Tree", "--to", "cd"},
                                                 std::vector<std::string>{"archive", "S:\\Tree", "--to", "cd"},
                                                 std::vector<std::string>{"resume"}}) {
      SCOPED_TRACE(m.folder + " " + args[0]);
      const Output r = Client(args, {"ZV_MACHINE=" + m.folder});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.all, "zvclient: cannot use the simulated machine: " + m.why +
                           "; set ZV_MACHINE to a machine's folder (zvclient machine FOLDER builds one)\n");
    }
  zvplatform::RemoveMachineFolder(empty);
}

// `zvclient machine --help` once built a machine in a folder named "--help"; a folder that holds
// files is kept unless --replace asks for it.
TEST(ClientUsageTest, MachineRefusesOptionNamesAndFoldersThatHoldFiles) {
  zvtesting::ScratchFolder scratch;
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(scratch.Path());
  const Output help = Client({"machine", "--help"});
  const Output dash = Client({"machine", "--nope"});
  // --replace without a folder once built a temporary machine: it names no folder to empty.
  const Output replaceAlone = Client({"machine", "--replace"});
  std::filesystem::current_path(cwd);
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(dash.status, 2);
  EXPECT_EQ(replaceAlone.status, 2) << replaceAlone.all;
  EXPECT_EQ(replaceAlone.all, "zvclient machine: --replace needs the FOLDER whose contents it removes\n"
                              "zvclient machine --help shows how it is used\n");
  EXPECT_TRUE(std::filesystem::is_empty(scratch.Path())) << "no folder made for an option";

  const std::string mine = scratch / "mine";
  std::filesystem::create_directory(mine);
  std::ofstream(mine + "/notes.txt") << "keep me\n";
  Output r = Client({"machine", mine});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.all, "zvclient machine: " + mine +
                       " is not empty (--replace removes what it holds and builds the machine there)\n"
                       "zvclient machine --help shows how it is used\n");
  EXPECT_TRUE(std::filesystem::exists(mine + "/notes.txt"));
  EXPECT_FALSE(std::filesystem::exists(mine + "/machine.xml"));

  r = Client({"machine", mine, "--replace"});
  EXPECT_EQ(r.status, 0) << r.all;
  EXPECT_FALSE(std::filesystem::exists(mine + "/notes.txt"));
  EXPECT_TRUE(std::filesystem::exists(mine + "/machine.xml"));

  // A file in the folder's place is no folder to build in.
  std::ofstream(scratch / "plain") << "x";
  r = Client({"machine", scratch / "plain", "--replace"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.all.substr(0, r.all.find('\n')), "zvclient machine: " + scratch / "plain" + " exists and is not a folder");
}

// The README's `zvclient machine` commands, run in the order its blocks give them (its ~ a folder of
// the test's, its photo folder one too): each builds its machine.
TEST(ClientUsageTest, TheReadmesMachinesAreBuiltInTheOrderItGivesThem) {
  zvtesting::ScratchFolder scratch;
  const std::string home = scratch / "home", photos = scratch / "Photos";
  std::filesystem::create_directories(home);
  std::filesystem::create_directories(photos);
  std::ifstream readme(ZV_README);
  ASSERT_TRUE(readme.good());
  bool inBlock = false;
  int built = 0;
  for (std::string line; std::getline(readme, line);) {
    if (line.starts_with("```")) inBlock = !inBlock;
    if (!inBlock || !line.starts_with("zvclient machine ")) continue;
    for (const char* end : {" #", " && "})
      if (const std::size_t at = line.find(end); at != std::string::npos) line.erase(at);
    std::vector<std::string> argv{ZV_CLIENT};
    std::istringstream words(line.substr(std::string("zvclient ").size()));
    for (std::string word; words >> word;) {
      if (word.starts_with("~/")) word = home + word.substr(1);
      if (const std::size_t at = word.find("/home/me/Photos"); at != std::string::npos)
        word.replace(at, std::string("/home/me/Photos").size(), photos);
      argv.push_back(word);
    }
    SCOPED_TRACE(line);
    const zvtesting::ToolResult r = zvtesting::RunTool(argv, zvtesting::ToolOptions{"", {}, false});
    EXPECT_EQ(r.status, 0) << r.out;
    ++built;
  }
  EXPECT_GE(built, 2);
}

// A step of the build that fails fails the build: here mkfs.fat refuses the recovery partition
// alone (a stand-in bound over the host's tool in a mount namespace of the client's own), which
// the build once passed over with "default machine in ..." and exit 0.
TEST(ClientUsageTest, MachineFailsWhenMkfsFails) {
  zvtesting::ScratchFolder scratch;
  if (zvtesting::RunTool({"unshare", "-m", "true"}).status != 0) GTEST_SKIP() << "no mount namespace here";
  const std::string real = scratch / "mkfs.fat.real";
  std::filesystem::copy_file("/usr/sbin/mkfs.fat", real);
  const std::string standIn = scratch / "mkfs.fat";
  std::ofstream(standIn) << "#!/bin/sh\ncase \"$*\" in *RECOVERY*) echo 'mkfs.fat: refused' >&2; exit 1;; esac\n"
                            "exec '" + real + "' \"$@\"\n";
  std::filesystem::permissions(standIn, std::filesystem::perms::owner_all);
  const std::string folder = scratch / "machine";
  const zvtesting::ToolResult r = zvtesting::RunTool(
      {"unshare", "-m", "sh", "-c", "mount --bind \"$0\" /usr/sbin/mkfs.fat && exec \"$1\" machine \"$2\"", standIn,
       ZV_CLIENT, folder});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("zvclient: cannot build the machine in " + folder), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("default machine in"), std::string::npos) << r.out;
}

}  // namespace
