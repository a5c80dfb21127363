// zvclient over a live tree as users keep one: links at the top of a drive beside what they name, a
// folder that gains files while it is copied, a file dated past 2262 and the system's own files in a
// source. The copy's checks stop only what is wrong there; S: is a host folder of the test.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/tools.h"

namespace {

namespace fs = std::filesystem;

void Write(const std::string& hostPath, const std::string& data) { std::ofstream(hostPath, std::ios::binary) << data; }

std::string Read(const fs::path& hostPath) {
  std::ifstream in(hostPath, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Every regular file below `root` by its path relative to it, with its content.
std::map<std::string, std::string> Files(const std::string& root) {
  std::map<std::string, std::string> files;
  if (!fs::exists(root)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file()) files[fs::relative(entry.path(), root).string()] = Read(entry.path());
  return files;
}

// The content of the file at `path` below `root`, or below a folder of it (a copy may put its
// sources under a session folder): "<missing>" when there is none.
std::string Content(const std::map<std::string, std::string>& files, const std::string& path) {
  for (const auto& [name, content] : files)
    if (name == path || (name.size() > path.size() && name.ends_with("/" + path))) return content;
  return "<missing>";
}

int SummaryFiles(const std::string& out) {
  const std::size_t at = out.find("  files:    ");
  return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 12);
}

class LiveTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(host_);
    const zvtesting::ToolResult made = zvtesting::RunTool({ZV_CLIENT, "machine", machine_, "--source", "S:" + host_});
    ASSERT_EQ(made.status, 0) << made.out;
  }

  zvtesting::ToolResult Client(const std::vector<std::string>& args, const std::string& input = "") {
    std::vector<std::string> argv{ZV_CLIENT};
    argv.insert(argv.end(), args.begin(), args.end());
    return zvtesting::RunTool(argv, zvtesting::ToolOptions{input, {"ZV_MACHINE=" + machine_}, false});
  }

  // What a target of zvclient holds, read from the host: the share, the USB disk or the disc in D:.
  std::map<std::string, std::string> Medium(const std::string& target) {
    if (target == "share") return Files(machine_ + "/shares/ZVNAS/Backup");
    if (target == "E:") return Files(machine_ + "/drives/E");
    const std::string out = scratch_ / ("disc" + std::to_string(++discs_));
    const zvtesting::ToolResult extract = zvtesting::RunTool(
        {"xorriso", "-osirrox", "on", "-indev", machine_ + "/state/optical/D/session-1.iso", "-extract", "/", out});
    EXPECT_EQ(extract.status, 0) << extract.out;
    return Files(out);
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

  zvtesting::ScratchFolder scratch_;
  std::string host_ = scratch_ / "s";
  std::string machine_ = scratch_ / "m";
  int discs_ = 0;
};

// A drive root whose top entries hold a link to a sibling file and one to a sibling folder was
// refused whole ("a source lies inside another that puts it elsewhere ... S:\a.txt to \a.txt and
// S:\l to \l"): the user gave one source, whose entries are judged together, and each link is
// copied as what it names under its own name, on every target and through the archiver. So at the
// top of a folder source whose FIFO is left off, which then stands by its entries.
TEST_F(LiveTreeTest, LinksAtTheTopOfASourceAreCopiedAsWhatTheyNameUnderTheirOwnNames) {
  Write(host_ + "/a.txt", "a");
  fs::create_symlink("a.txt", host_ + "/l");
  fs::create_directories(host_ + "/d");
  Write(host_ + "/d/f.txt", "f");
  fs::create_symlink("d", host_ + "/dl");
  const struct {
    std::vector<std::string> args;
    std::string target;
  } runs[] = {
      {{"copy", "S:\\", "--to", "share", "--auto", "--yes"}, "share"},
      {{"copy", "S:\\", "--to", "E:", "--auto", "--yes"}, "E:"},
      {{"copy", "S:\\", "--to", "cd", "--auto", "--yes"}, "cd"},
      {{"archive", "S:\\", "--to", "E:", "--auto", "--yes"}, "E:"},
      {{"archive", "S:\\", "--to", "cd", "--auto", "--yes"}, "cd"},
  };
  for (const auto& r : runs) {
    SCOPED_TRACE(r.args[0] + " onto " + r.target);
    EmptyTargets();
    const zvtesting::ToolResult run = Client(r.args);
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out.find("lies inside another"), std::string::npos) << run.out;
    const auto medium = Medium(r.target);
    EXPECT_EQ(Content(medium, "a.txt"), "a");
    EXPECT_EQ(Content(medium, "l"), "a");
    EXPECT_EQ(Content(medium, "d/f.txt"), "f");
    EXPECT_EQ(Content(medium, "dl/f.txt"), "f");
  }

  fs::create_directories(host_ + "/F");
  Write(host_ + "/F/b.txt", "b");
  fs::create_symlink("b.txt", host_ + "/F/lb");
  ASSERT_EQ(mkfifo((host_ + "/F/pipe").c_str(), 0644), 0);
  for (const std::string target : {"share", "cd"}) {
    SCOPED_TRACE("a folder with an entry left off, onto " + target);
    EmptyTargets();
    const zvtesting::ToolResult run = Client({"copy", "S:\\F", "--to", target, "--auto", "--yes"});
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("  left off: 1 entry of the sources, named at the check\n"), std::string::npos) << run.out;
    const auto medium = Medium(target);
    EXPECT_EQ(Content(medium, "F/b.txt"), "b");
    EXPECT_EQ(Content(medium, "F/lb"), "b");
  }
}

// A folder gains files while it is copied, from a writer beside the copy: a file new since the plan
// is no change of a planned file. It stopped the copy before the medium ("a source file changed
// since the copy was planned: S:\T\sub\new3.txt") or failed its verification naming no file. The
// copy completes, every planned file is on the medium as it was, and the summary counts the files
// the medium holds below the folder.
TEST_F(LiveTreeTest, FilesSavedIntoASourceFolderDuringTheCopyAreNoChange) {
  const std::string tree = host_ + "/T";
  fs::create_directories(tree + "/sub");
  std::map<std::string, std::string> planned;
  for (int i = 0; i < 80; ++i) {
    const std::string name = (i % 2 ? "sub/f" : "f") + std::to_string(i) + ".bin";
    planned["T/" + name] = std::string(64 * 1024, static_cast<char>('a' + i % 26));
    Write(tree + "/" + name, planned["T/" + name]);
  }
  for (const std::string target : {"E:", "share"}) {
    for (const bool yes : {false, true}) {
      SCOPED_TRACE(target + (yes ? " --yes" : ""));
      EmptyTargets();
      for (const std::string& folder : {tree, tree + "/sub"})
        for (const auto& entry : fs::directory_iterator(folder))
          if (entry.path().filename().string().starts_with("new")) fs::remove(entry.path());
      std::atomic<bool> stop{false};
      std::atomic<int> added{0};
      // Each file saved whole, as an editor saves one: written beside the tree and renamed in (a
      // file the plan met half written is a planned file that changed).
      std::thread writer([&] {
        const std::string draft = scratch_ / "draft";
        // At most 200 a run: a slow build copies all it finds, and the folder must not grow without end.
        while (!stop && added < 200) {
          const std::string n = std::to_string(added++);
          for (const std::string& into : {tree + "/sub/new", tree + "/new"}) {
            Write(draft, "saved meanwhile " + n);
            fs::rename(draft, into + n + ".txt");
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(4));
        }
      });
      std::vector<std::string> args{"copy", "S:\\T", "--to", target, "--auto"};
      if (yes) args.push_back("--yes");
      const zvtesting::ToolResult run = Client(args);
      stop = true;
      writer.join();
      ASSERT_GT(added.load(), 10);
      ASSERT_EQ(run.status, 0) << run.out;
      EXPECT_NE(run.out.find("zvclient: copy complete\n"), std::string::npos) << run.out;
      const auto medium = Medium(target);
      for (const auto& [name, content] : planned) EXPECT_EQ(Content(medium, name), content) << name;
      int below = 0;
      for (const auto& [name, content] : medium) below += name.find("T/") != std::string::npos;
      EXPECT_EQ(SummaryFiles(run.out), below) << run.out;
    }
  }
}

// A file given alone and dated after 2262-04-11 was called changed while it was copied: the check
// after the read took its time through nanoseconds since 1970, which overflow there.
TEST_F(LiveTreeTest, AFileDatedAfter2262IsNoChange) {
  Write(host_ + "/far.bin", "dated 2300");
  const timespec in2300[2] = {{10413792000, 0}, {10413792000, 0}};  // 2300-01-01 00:00 UTC
  ASSERT_EQ(utimensat(AT_FDCWD, (host_ + "/far.bin").c_str(), in2300, 0), 0);
  for (const std::string target : {"share", "E:"}) {
    SCOPED_TRACE(target);
    EmptyTargets();
    const zvtesting::ToolResult run = Client({"copy", "S:\\far.bin", "--to", target, "--auto"});
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out.find("changed while it was copied"), std::string::npos) << run.out;
    EXPECT_EQ(Content(Medium(target), "far.bin"), "dated 2300");
  }
}

// The client's own files below a source (its temporary folder in C:\WINDOWS\Temp, with the rules
// it writes there after the plan) are no change of the user's sources: the copy of C:\WINDOWS once
// always failed naming C:\WINDOWS\Temp\zv<pid>\Rules.xml. Nor are the disc images an earlier run
// kept in C:\Temp, where this copy builds its own over them: they are left out of the sources (the
// copy of C:\Temp onto a disc failed, its image builder reading the file it was writing).
TEST_F(LiveTreeTest, TheSystemsOwnFilesInASourceAreNoChange) {
  for (const std::string target : {"share", "E:"}) {
    SCOPED_TRACE(target);
    EmptyTargets();
    const zvtesting::ToolResult run = Client({"copy", "C:\\WINDOWS", "--to", target, "--auto", "--yes"});
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out.find("changed"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("zvclient: copy complete\n"), std::string::npos) << run.out;
  }
  const std::string temp = machine_ + "/drives/C/Temp";
  fs::create_directories(temp);
  Write(temp + "/note.txt", "the user's");
  for (const std::string image : {"ZVBACKUP.iso", "ZVBACKUP_1.iso"}) {
    SCOPED_TRACE(image);
    EmptyTargets();
    Write(temp + "/" + image, std::string(200 * 1024, 'i'));
    const zvtesting::ToolResult run = Client({"copy", "C:\\Temp", "--to", "cd", "--auto", "--yes"});
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("zvclient: copy complete\n"), std::string::npos) << run.out;
    const auto medium = Medium("cd");
    EXPECT_EQ(Content(medium, "Temp/note.txt"), "the user's");
    EXPECT_EQ(Content(medium, "Temp/" + image), "<missing>");
    fs::remove(temp + "/" + image);
  }
}

// The line a run of zvclient ends with when it fails ("zvclient: X failed: ..."), without the step's
// name, which a dry run and a copy call otherwise; "" when there is none.
std::string FailureOf(const std::string& out) {
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find(" failed: ");
    if (line.rfind("zvclient: ", 0) == 0 && at != std::string::npos) return line.substr(at);
  }
  return "";
}

// A dry run runs the checks the run runs before it copies, and ends as the run ends: it said a plan
// and exit 0 where the run is refused at its check (two sources of one name, a folder of the target
// where a file goes) or plans no medium (an unreadable file as the only source).
TEST_F(LiveTreeTest, ADryRunEndsAsTheRunEnds) {
  fs::create_directories(host_ + "/A/2024");
  fs::create_directories(host_ + "/B/2024");
  Write(host_ + "/A/2024/a.txt", "a");
  Write(host_ + "/B/2024/b.txt", "b");
  Write(host_ + "/x.txt", "a file where the share holds a folder");
  Write(host_ + "/secret.txt", "private");
  ASSERT_EQ(chmod((host_ + "/secret.txt").c_str(), 0), 0);
  const struct {
    std::string what;
    std::vector<std::string> args;
  } cases[] = {
      {"one name, copy", {"copy", "S:\\A\\2024", "S:\\B\\2024", "--to", "share", "--auto", "--yes"}},
      {"one name, copy to cd", {"copy", "S:\\A\\2024", "S:\\B\\2024", "--to", "cd", "--auto", "--yes"}},
      {"one name, archive to cd", {"archive", "S:\\A\\2024", "S:\\B\\2024", "--to", "cd", "--auto", "--yes"}},
      {"a folder where a file goes", {"copy", "S:\\x.txt", "--to", "share", "--auto", "--yes"}},
      {"an unreadable file alone", {"copy", "S:\\secret.txt", "--to", "cd", "--auto", "--yes"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EmptyTargets();
    fs::create_directories(machine_ + "/shares/ZVNAS/Backup/x.txt");
    // As a user runs it: root's power over modes dropped, so that an unreadable file is one.
    std::vector<std::string> run{"setpriv", "--bounding-set", "-dac_override,-dac_read_search", ZV_CLIENT};
    run.insert(run.end(), c.args.begin(), c.args.end());
    std::vector<std::string> dry = run;
    dry.push_back("--dry-run");
    const zvtesting::ToolOptions options{"", {"ZV_MACHINE=" + machine_}, false};
    const zvtesting::ToolResult planned = zvtesting::RunTool(dry, options);
    const zvtesting::ToolResult copied = zvtesting::RunTool(run, options);
    EXPECT_EQ(copied.status, 1) << copied.out;
    EXPECT_EQ(planned.status, copied.status) << planned.out;
    EXPECT_NE(FailureOf(copied.out), "") << copied.out;
    EXPECT_EQ(FailureOf(planned.out), FailureOf(copied.out)) << planned.out << "\n" << copied.out;
  }
}

}  // namespace
