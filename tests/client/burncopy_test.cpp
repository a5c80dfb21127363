// zvclient copy onto a real drive through the libburn module "ZVODDIM2.DLL": the machine binds G:
// to one of libburn's two pseudo-drives, and every disc is read back by xorriso (its media check,
// and its tree extracted and compared with the sources) after our own verification through the
// drive letter:
//   on a regular file (random access): each written disc is kept beside it as <file>.<n>;
//   on a pipe (sequential, write-only): the drive cannot read back what it wrote; the far end of
//     the pipe keeps each disc in the file the machine names as the drive's readback, which our
//     verification reads, and the one before as <readback>.<n>.
// A copy killed between two discs resumes; a disc damaged on its way fails its verification and
// is written again.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/machine_builder.h"
#include "platform/testing/tools.h"
#include "tests/client/client_process.h"
#include "tests/client/live_folder.h"
#include "tests/client/source_tree.h"

#ifdef ZV_BURN_MODULE
namespace {

using zvclienttest::Contents;
using zvclienttest::kTree;
using zvclienttest::Session;
using zvtesting::DriveKind;

// The far end of the pipe that a sequential pseudo-drive writes, as a person's program on the
// other side would be: each disc that comes through is kept in `readback` (whole or not at all:
// written beside it, then renamed), the disc before moved to <readback>.<n> as soon as the next one
// starts. `damage`: one byte of the first disc's file contents is changed on its way. `late`: each
// disc is put into `readback` that long after the pipe closed.
class FarEnd {
 public:
  FarEnd(std::string pipe, std::string readback, bool damage, std::chrono::milliseconds late = {})
      : pipe_(std::move(pipe)), readback_(std::move(readback)), damage_(damage), late_(late), thread_([this] { Run(); }) {}
  ~FarEnd() {
    stop_ = true;
    // A reader waiting for the next writer: an open that does not wait ends its wait.
    const int unblock = open(pipe_.c_str(), O_WRONLY | O_NONBLOCK);
    if (unblock >= 0) close(unblock);
    thread_.join();
  }
  int Discs() const { return discs_; }
  // From now on what comes through goes nowhere, as with `cat pipe >/dev/null`.
  void KeepNothing() { keepNothing_ = true; }

 private:
  void Run() {
    while (!stop_) {
      const int in = open(pipe_.c_str(), O_RDONLY);
      if (in < 0) return;
      std::string disc;
      char buffer[1 << 16];
      for (ssize_t n; (n = read(in, buffer, sizeof buffer)) > 0;) {
        if (disc.empty() && discs_ > 0 && !keepNothing_)
          std::rename(readback_.c_str(), (readback_ + "." + std::to_string(discs_)).c_str());
        disc.append(buffer, static_cast<std::size_t>(n));
      }
      close(in);
      if (disc.empty() || keepNothing_) continue;  // an open without a burn, or nothing kept
      if (damage_ && discs_ == 0) Damage(disc);
      std::this_thread::sleep_for(late_);
      FILE* out = std::fopen((readback_ + ".part").c_str(), "wb");
      if (!out) return;
      std::fwrite(disc.data(), 1, disc.size(), out);
      std::fclose(out);
      std::rename((readback_ + ".part").c_str(), readback_.c_str());
      ++discs_;
    }
  }
  // A byte in the middle of the first source file found on the disc.
  static void Damage(std::string& disc) {
    for (const auto& [path, size] : kTree) {
      const std::size_t at = disc.find(Contents(path, size).substr(0, 64));
      if (at == std::string::npos) continue;
      disc[at + size / 2] = static_cast<char>(~disc[at + size / 2]);
      return;
    }
  }

  const std::string pipe_, readback_;
  const bool damage_;
  const std::chrono::milliseconds late_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> keepNothing_{false};
  std::atomic<int> discs_{0};
  std::thread thread_;
};

class BurnCopyTest : public ::testing::Test {
 protected:
  // G: on a regular file, or (`pipe`) on a pipe whose far end fills the readback file (`late` after
  // each disc came through); `burner` replaces the binding.
  void Make(bool pipe, bool damage = false, const std::string& burner = "", std::chrono::milliseconds late = {}) {
    m_.Drive(u'C').Directory(u"C:\\WINDOWS\\system32").Directory(u"C:\\WINDOWS\\Temp").Directory(u"C:\\Temp");
    m_.Directory(u"C:\\Documents and Settings\\All Users\\Application Data");  // the logs go below
    m_.Drive(u'G', DriveKind::CdRom, u"CDFS").Medium(u'G', true);
    m_.RawXml(!burner.empty() ? burner
              : pipe          ? "<burner letter=\"G\" address=\"stdio:discs/pipe\" readback=\"discs/pipe.iso\"/>"
                              : "<burner letter=\"G\" address=\"stdio:discs/g.iso\"/>");
    m_.Drive(u'S', DriveKind::Fixed, u"NTFS", u"DATA");
    for (const auto& [path, size] : kTree) m_.File(path, Contents(path, size));
    m_.Module(u"ZVODDIM2.DLL", ZV_BURN_MODULE);
    m_.Build();
    zvtesting::RunTool({"mkdir", "-p", m_.Folder() + "/discs"});
    if (!pipe) return;
    ASSERT_EQ(mkfifo((m_.Folder() + "/discs/pipe").c_str(), 0600), 0);
    farEnd_ = std::make_unique<FarEnd>(m_.Folder() + "/discs/pipe", m_.Folder() + "/discs/pipe.iso", damage, late);
  }
  void TearDown() override { farEnd_.reset(); }

  zvtesting::ToolResult Client(const std::vector<std::string>& args) {
    std::vector<std::string> argv{ZV_CLIENT};
    argv.insert(argv.end(), args.begin(), args.end());
    return zvtesting::RunTool(argv, zvtesting::ToolOptions{"", {"ZV_MACHINE=" + m_.Folder()}, true});
  }

  // Each written pseudo-disc passes xorriso's media check and holds one source folder, equal to
  // it; together they hold every folder once.
  void ExpectDiscsHoldTheTree(const std::vector<std::string>& discs) {
    std::set<std::string> folders;
    const std::string out = m_.Folder() + "/extracted";
    for (const std::string& disc : discs) {
      SCOPED_TRACE(disc);
      const auto check = zvtesting::RunTool({"xorriso", "-abort_on", "NEVER", "-indev", disc, "-check_media", "--"});
      EXPECT_EQ(check.status, 0) << check.out;
      // One region from block 0, all of it good.
      EXPECT_NE(check.out.find("Media region :          0 ,"), std::string::npos) << check.out;
      EXPECT_NE(check.out.find(", + good"), std::string::npos) << check.out;
      EXPECT_EQ(check.out.find(", - "), std::string::npos) << check.out;
      zvtesting::RunTool({"rm", "-rf", out});
      const auto extract = zvtesting::RunTool({"xorriso", "-osirrox", "on", "-indev", disc, "-extract", "/", out});
      ASSERT_EQ(extract.status, 0) << extract.out;
      const auto list = zvtesting::RunTool({"ls", out + "/Tree"});
      const std::string folder = list.out.substr(0, list.out.find('\n'));
      EXPECT_TRUE(folders.insert(folder).second) << folder;
      const auto diff = zvtesting::RunTool({"diff", "-r", m_.Folder() + "/drives/S/Tree/" + folder, out + "/Tree/" + folder});
      EXPECT_EQ(diff.status, 0) << diff.out;
    }
    EXPECT_EQ(folders, (std::set<std::string>{"one", "three", "two"}));
  }

  // The three discs of a copy in the order written; `first` the number of the first one kept.
  std::vector<std::string> Discs(const std::string& name = "g.iso", int first = 1) const {
    const std::string base = m_.Folder() + "/discs/" + name;
    return {base + "." + std::to_string(first), base + "." + std::to_string(first + 1), base};
  }

  // A disc the copy cannot take stays in the drive (`question` the one answered with Enter): the
  // client says once why the disc will not do, and the end of the input stops the copy, the disc
  // as it was; the output stays small.
  void ExpectLeftDiscSaidOnce(const std::string& question) {
    Session run({"copy", "S:\\Tree", "--to", "cd", "--medium", "1"}, m_.Folder());
    ASSERT_FALSE(run.Await(question).empty()) << run.raw;
    const std::string written = Digest(Disc());
    run.Send("\n");
    run.EndInput();
    EXPECT_EQ(run.WaitBounded(64 * 1024, 20), 3) << run.raw.substr(0, 8192);
    EXPECT_EQ(run.Count("  " + DriveAndAddress() + " holds"), 1) << run.raw.substr(0, 8192);
    EXPECT_EQ(Digest(Disc()), written);
  }

  // The ASCII of the UTF-16 log whose machine path on C: begins `said` (up to a closing parenthesis).
  std::string LogNamed(const std::string& said) const {
    std::string path = said.substr(0, std::min(said.find(')'), said.find(", on the host")));
    if (path.rfind("C:\\", 0) != 0) return "";
    std::replace(path.begin(), path.end(), '\\', '/');
    std::ifstream in(m_.Folder() + "/drives/C/" + path.substr(3), std::ios::binary);
    const std::string utf16((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string text;
    for (std::size_t i = 0; i + 1 < utf16.size(); i += 2)
      if (utf16[i + 1] == 0) text += utf16[i];
    return text;
  }

  // The open session whose name begins with `prefix`, as `zvclient resume` lists it.
  std::string OpenSession(const std::string& prefix) {
    const auto list = Client({"resume"});
    const std::size_t at = list.out.find("  " + prefix);
    if (at == std::string::npos) return "";
    return list.out.substr(at + 2, list.out.find(' ', at + 2) - at - 2);
  }

  // G:'s file, its bytes' digest ("" when there is no file), and the drive as the client names it.
  std::string Disc() const { return m_.Folder() + "/discs/g.iso"; }
  static std::string Digest(const std::string& file) {
    const auto sum = zvtesting::RunTool({"sha256sum", file});
    return sum.status == 0 ? sum.out.substr(0, 64) : "";
  }
  std::string DriveAndAddress() const { return "G: (stdio:" + Disc() + ")"; }

  zvtesting::MachineBuilder m_;
  std::unique_ptr<FarEnd> farEnd_;
};

TEST_F(BurnCopyTest, ThreePseudoDiscsEachVerifiedAndReadBackByXorriso) {
  Make(false);
  const auto run =
      zvclienttest::RunSplit({"copy", "S:\\Tree", "--to", "cd", "--auto", "--medium", "1", "--session", "Burn"}, m_.Folder());
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  for (const char* line : {"  medium 1 written and verified: G:\\ (ZVBACKUP_1)", "  medium 3 written and verified: G:\\ (ZVBACKUP_3)",
                           "zvclient: copy complete"})
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
  // What --auto did with the written disc answers its disc prompt: standard error.
  EXPECT_NE(run.err.find("  the written disc is kept as " + m_.Folder() + "/discs/g.iso.1"), std::string::npos) << run.err;
  ExpectDiscsHoldTheTree(Discs());
}

TEST_F(BurnCopyTest, ThreeDiscsThroughAPipeEachVerifiedThroughItsReadbackAndByXorriso) {
  Make(true);
  const auto run = Client({"copy", "S:\\Tree", "--to", "cd", "--auto", "--medium", "1", "--session", "Piped"});
  ASSERT_EQ(run.status, 0) << run.out;
  for (const char* line : {"  medium 1 written and verified: G:\\ (ZVBACKUP_1)", "  medium 3 written and verified: G:\\ (ZVBACKUP_3)",
                           "zvclient: copy complete"})
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
  EXPECT_EQ(run.out.find("FAILED"), std::string::npos) << run.out;
  farEnd_.reset();
  ExpectDiscsHoldTheTree(Discs("pipe.iso"));
}

// The far end damages the first disc: our verification through the readback finds it, the user is
// asked to write the medium again, and the disc written again holds it whole.
TEST_F(BurnCopyTest, ADiscDamagedOnItsWayFailsItsVerificationAndIsWrittenAgain) {
  Make(true, true);
  Session run({"copy", "S:\\Tree", "--to", "cd", "--medium", "1", "--session", "Damaged"}, m_.Folder());
  ASSERT_FALSE(run.Await("  verification of medium 1 FAILED").empty()) << run.raw;
  ASSERT_FALSE(run.Await("  write the medium again? Enter retries").empty());
  run.Send("\n");
  for (const char* next : {"insert medium 2 of 3: ", "insert medium 3 of 3: "}) {
    ASSERT_FALSE(run.Await(next).empty()) << next << run.raw;
    run.Send("\n");
  }
  ASSERT_FALSE(run.Await("zvclient: copy complete").empty());
  EXPECT_EQ(run.Wait(), 0);
  EXPECT_EQ(run.Count("  verification of medium"), 1);
  farEnd_.reset();
  // pipe.iso.1 is the damaged disc, which xorriso reads well: only the content differs.
  ExpectDiscsHoldTheTree(Discs("pipe.iso", 2));
  const auto diff = zvtesting::RunTool({"cmp", "-s", m_.Folder() + "/discs/pipe.iso.1", m_.Folder() + "/discs/pipe.iso.2"});
  EXPECT_NE(diff.status, 0);
}

// The readback file of an earlier burn is no proof of this one: a far end that keeps nothing leaves
// the last disc's file as it was, and the disc burnt now fails its verification.
TEST_F(BurnCopyTest, APipeBurnWhoseFarEndKeepsNothingFailsItsVerification) {
  Make(true);
  const auto first = Client({"copy", "S:\\Tree", "--to", "cd", "--auto", "--medium", "4", "--session", "Kept"});
  ASSERT_EQ(first.status, 0) << first.out;
  ASSERT_NE(first.out.find("  medium 1 written and verified: G:\\"), std::string::npos) << first.out;
  const std::string readback = m_.Folder() + "/discs/pipe.iso";
  const auto Fingerprint = [&] {
    return zvtesting::RunTool({"sha256sum", readback}).out + zvtesting::RunTool({"stat", "-c", "%Y.%y", readback}).out;
  };
  const std::string before = Fingerprint();
  farEnd_->KeepNothing();
  Session run({"copy", "S:\\Tree", "--to", "cd", "--medium", "4", "--session", "Lost"}, m_.Folder());
  std::string line;
  while (!(line = run.Await("  ")).empty())
    if (line.find("medium 1 written") != std::string::npos || line.find("verification of medium 1") != std::string::npos)
      break;
  EXPECT_EQ(line,
            "  verification of medium 1 FAILED: discs/pipe.iso was not written since the burn began: the far end of "
            "discs/pipe kept nothing there (unchanged for 5 s)")
      << run.raw;
  run.Send("q\n");
  EXPECT_NE(run.Wait(), 0) << run.raw;
  EXPECT_EQ(Fingerprint(), before);
}

// A named device that libburn cannot open (no drive behind it, or no right to it) has no writer: the
// copy finds no disc target and says so, with libburn's reason for the drive.
TEST_F(BurnCopyTest, ADriveThatCannotBeOpenedIsNoTarget) {
  Make(false, false, "<burner letter=\"G\" address=\"/dev/null\"/>");
  const auto run = zvtesting::RunTool({ZV_CLIENT, "copy", "S:\\Tree", "--to", "cd", "--auto", "--medium", "1"},
                                      zvtesting::ToolOptions{"", {"ZV_MACHINE=" + m_.Folder()}});
  EXPECT_NE(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("no target \"cd\" on this machine"), std::string::npos) << run.out;
  // The failure names the drive with libburn's reason, and the log that holds libburn's messages.
  const std::string said =
      "  G: (/dev/null) cannot be used: Cannot access '/dev/null' as SG_IO CDROM drive (libburn's reason is in the log ";
  const std::size_t at = run.out.find(said);
  ASSERT_NE(at, std::string::npos) << run.out;
  const std::string log = LogNamed(run.out.substr(at + said.size()));
  EXPECT_NE(log.find("libburn FAILURE 0x2000a: Cannot access '/dev/null' as SG_IO CDROM drive"), std::string::npos)
      << log.substr(0, 2000);
}

// The log a failure names stays where it is named through the next runs, which start logs of their
// own and delete the old ones.
TEST_F(BurnCopyTest, TheLogAFailureNamesOutlivesTheNextRuns) {
  Make(false, false, "<burner letter=\"G\" address=\"/dev/null\"/>");
  const std::string said = "(libburn's reason is in the log ";
  std::string named;
  for (int run = 0; run < 4; ++run) {
    const auto failed = zvtesting::RunTool({ZV_CLIENT, "copy", "S:\\Tree", "--to", "cd", "--medium", "1"},
                                           zvtesting::ToolOptions{"", {"ZV_MACHINE=" + m_.Folder()}});
    EXPECT_EQ(failed.status, 1) << failed.out;
    if (run > 0) continue;
    const std::size_t at = failed.out.find(said);
    ASSERT_NE(at, std::string::npos) << failed.out;
    named = failed.out.substr(at + said.size());
  }
  const std::string log = LogNamed(named);
  EXPECT_NE(log.find("libburn FAILURE 0x2000a: Cannot access '/dev/null' as SG_IO CDROM drive"), std::string::npos)
      << named.substr(0, named.find(')')) << "\n" << log.substr(0, 2000);
}

// A burn that fails (the disc's image cannot be read on its way to libburn) points to the log that
// holds libburn's own words.
TEST_F(BurnCopyTest, AFailedBurnPointsToTheLogThatHoldsLibburnsReason) {
  Make(false);
  Session run({"copy", "S:\\Tree", "--to", "cd", "--medium", "1"}, m_.Folder(), false,
              {"ZV_FAIL_AT=ReadFile|*\\ZVBACKUP_1.iso|12"}, ZV_CLIENT_KILLABLE);
  const std::string said = "  copy of medium 1 FAILED (libburn's reason is in the log ";
  const std::string failed = run.Await(said);
  ASSERT_FALSE(failed.empty()) << run.raw;
  run.EndInput();
  EXPECT_NE(run.Wait(), 0) << run.raw;
  const std::string log = LogNamed(failed.substr(said.size()));
  EXPECT_NE(log.find("Error: libburn FAILURE 0x20180: Premature end of input"), std::string::npos)
      << log.substr(0, 2000);
}

TEST_F(BurnCopyTest, ACopyKilledBetweenDiscsResumesOntoTheNextOne) {
  Make(false);
  {
    Session run({"copy", "S:\\Tree", "--to", "cd", "--auto", "--medium", "1", "--session", "Killed"}, m_.Folder());
    ASSERT_FALSE(run.Await("insert medium 2 of 3: ").empty());
  }  // killed here
  const std::string session = OpenSession("Killed_");
  ASSERT_FALSE(session.empty());
  const auto run = Client({"resume", session, "--auto"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("zvclient: copy complete"), std::string::npos) << run.out;
  ExpectDiscsHoldTheTree(Discs());
}

// A copy stopped after its first disc leaves that disc in the drive. A resume knows it for the
// session's medium 1: a no, or no answer at all, leaves it as it was; --auto keeps it beside the
// drive's file and goes on with a fresh one.
TEST_F(BurnCopyTest, AResumeLeavesItsOwnFirstDiscInTheDriveOrKeepsItAside) {
  Make(false);
  {
    Session run({"copy", "S:\\Tree", "--to", "cd", "--medium", "1", "--session", "Stop"}, m_.Folder());
    ASSERT_FALSE(run.Await("insert medium 2 of 3: ").empty()) << run.raw;
    run.Send("q\n");
    ASSERT_EQ(run.Wait(), 3) << run.raw;
  }
  const std::string first = Digest(Disc());
  ASSERT_FALSE(first.empty());
  const std::string session = OpenSession("Stop_");
  ASSERT_FALSE(session.empty());
  for (const char* answer : {"n\n", ""}) {
    SCOPED_TRACE(answer);
    const auto run = zvclienttest::RunSplit({"resume", session}, m_.Folder(), answer);
    EXPECT_EQ(run.status, 3) << run.out << run.err;
    EXPECT_NE(run.err.find("  " + DriveAndAddress() + " holds medium 1 of this session"), std::string::npos) << run.err;
    EXPECT_EQ(Digest(Disc()), first);
  }
  const auto run = zvclienttest::RunSplit({"resume", session, "--auto"}, m_.Folder());
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.err.find("  the written disc is kept as " + Disc() + ".1"), std::string::npos) << run.err;
  EXPECT_EQ(Digest(Disc() + ".1"), first);
  ExpectDiscsHoldTheTree(Discs());
}

// A burn stopped on its way (Ctrl-C as libburn reads the disc's image) leaves a disc, whole or
// not, that no medium of the session counts: a resume takes it for the written disc it is.
TEST_F(BurnCopyTest, AResumeAfterAStoppedBurnAsksBeforeWritingOverTheDiscItLeft) {
  Make(false);
  {
    Session run({"copy", "S:\\Tree", "--to", "cd", "--medium", "1", "--session", "Cut"}, m_.Folder(), false,
                {"ZV_INTERRUPT_AT=ReadFile|*\\ZVBACKUP_1.iso|12"}, ZV_CLIENT_KILLABLE);
    ASSERT_EQ(run.Wait(), 3) << run.raw;
  }
  const std::string left = Digest(Disc());
  ASSERT_FALSE(left.empty());
  const std::string session = OpenSession("Cut_");
  ASSERT_FALSE(session.empty());
  const auto run = zvclienttest::RunSplit({"resume", session}, m_.Folder(), "n\n");
  EXPECT_EQ(run.status, 3) << run.out << run.err;
  EXPECT_NE(run.err.find("  " + DriveAndAddress() + " holds a written disc"), std::string::npos) << run.err;
  EXPECT_EQ(Digest(Disc()), left);
}

// Whatever the drive's file holds, a tar archive or bytes of no file system, is a written disc: a
// no leaves it as it was; a yes writes the disc over it, and the file ends where the disc ends.
TEST_F(BurnCopyTest, APseudoDiscHoldingOtherDataIsWrittenOnlyAfterAYes) {
  Make(false);
  const struct {
    const char* what;
    std::string make;
  } cases[] = {
      {"a tar archive", "tar cf '" + Disc() + "' -C '" + m_.Folder() + "/drives/S' Tree"},
      {"random bytes", "head -c 5000000 /dev/urandom > '" + Disc() + "'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(zvtesting::RunTool({"sh", "-c", c.make}).status, 0);
    const std::string before = Digest(Disc());
    const auto no = zvclienttest::RunSplit({"copy", "S:\\Tree", "--to", "cd", "--medium", "3"}, m_.Folder(), "no\n");
    EXPECT_EQ(no.status, 3) << no.out << no.err;
    EXPECT_NE(no.err.find("  " + DriveAndAddress() + " holds a written disc"), std::string::npos) << no.err;
    EXPECT_EQ(no.out.find("written and verified:"), std::string::npos) << no.out;
    EXPECT_EQ(Digest(Disc()), before);
    const auto yes = zvclienttest::RunSplit({"copy", "S:\\Tree", "--to", "cd", "--medium", "3"}, m_.Folder(), "yes\n");
    ASSERT_EQ(yes.status, 0) << yes.out << yes.err;
    EXPECT_NE(yes.out.find("  medium 1 written and verified: G:\\ (ZVBACKUP)"), std::string::npos) << yes.out;
    // The volume's size in sectors, in the primary descriptor (sector 16, offset 80, little-endian).
    FILE* f = std::fopen(Disc().c_str(), "rb");
    ASSERT_NE(f, nullptr);
    unsigned char size[4] = {};
    std::fseek(f, 16 * 2048 + 80, SEEK_SET);
    ASSERT_EQ(std::fread(size, 1, 4, f), 4u);
    std::fseek(f, 0, SEEK_END);
    const long bytes = std::ftell(f);
    std::fclose(f);
    EXPECT_EQ(bytes, 2048L * (size[0] | size[1] << 8 | size[2] << 16 | size[3] << 24));
  }
}

// Enter at the next disc's question without taking the written one out.
TEST_F(BurnCopyTest, AWrittenDiscLeftInTheDriveIsSaidOnceAndTheEndOfTheInputStops) {
  Make(false);
  ExpectLeftDiscSaidOnce("insert medium 2 of 3: ");
}

// Enter at the question to write the medium again after a failed verification: a readback file
// that never comes fails every disc.
TEST_F(BurnCopyTest, ADiscThatFailedItsVerificationIsSaidOnceAndTheEndOfTheInputStops) {
  Make(false, false, "<burner letter=\"G\" address=\"stdio:discs/g.iso\" readback=\"discs/none.iso\"/>");
  ExpectLeftDiscSaidOnce("  write the medium again? Enter retries");
}

// No one reads the pipe: the open of a pipe for writing would wait for ever, deaf to every signal.
// The client says what the drive waits for, and each way a person stops it ends the wait at once:
// exit 3, the session kept for a resume.
TEST_F(BurnCopyTest, ABurnWaitingForAReaderOfItsPipeSaysSoAndStopsAtOnce) {
  Make(true);
  farEnd_.reset();
  int runs = 0;
  for (const zvclienttest::StopCase& c : zvclienttest::StopCases()) {
    const std::string what = c.what;
    if (what == "n" || what == "SIGHUP") continue;  // as q, as SIGTERM
    // Under --auto no one types: the end of the input is no stop (the wait goes on; see
    // AReaderThatStartsLateIsWaitedForUnderAutoWithItsInputEnded).
    if (what == "end of input") continue;
    SCOPED_TRACE(what);
    const std::string name = "Unread" + std::to_string(++runs);
    Session run({"copy", "S:\\Tree", "--to", "cd", "--auto", "--medium", "4", "--session", name}, m_.Folder());
    ASSERT_FALSE(run.Await("  G: waits for a reader of discs/pipe").empty()) << run.raw;
    const auto stopped = std::chrono::steady_clock::now();
    c.stop(run);
    EXPECT_EQ(run.WaitBounded(64 * 1024, 20), 3) << run.raw;
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(2)) << run.raw;
    EXPECT_EQ(run.Count("  G: waits for a reader of discs/pipe"), 1) << run.raw;
    EXPECT_EQ(run.Count("zvclient: stopped before medium 1 of 1 was whole; the session stays open: zvclient resume " +
                        name + "_"),
              1)
        << run.raw;
  }
  const std::string open = Client({"resume"}).out;
  for (int i = 1; i <= runs; ++i) EXPECT_NE(open.find("  Unread" + std::to_string(i) + "_"), std::string::npos) << open;
}

// A far end that puts each disc into the readback file a second and a half after the pipe closed:
// the verification waits for it.
TEST_F(BurnCopyTest, AFarEndThatFillsItsReadbackLateIsWaitedFor) {
  Make(true, false, "", std::chrono::milliseconds(1500));
  const auto run = Client({"copy", "S:\\Tree", "--to", "cd", "--auto", "--medium", "1", "--session", "Late"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out.find("FAILED"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  medium 3 written and verified: G:\\ (ZVBACKUP_3)"), std::string::npos) << run.out;
}

// The far ends a person writes in a shell, run as the README gives them: its dd loop serves; the
// obvious cat loop empties the readback file as it starts again, and the verification says so.
TEST_F(BurnCopyTest, TheReadmesFarEndServesAndACatLoopFailsSayingWhy) {
  Make(true);
  farEnd_.reset();
  const struct {
    const char* loop;
    bool serves;
  } kFarEnds[] = {
      {"while :; do dd if=discs/pipe of=discs/pipe.iso bs=1M status=none; done", true},
      {"while :; do cat discs/pipe > discs/pipe.iso; done", false},
  };
  for (const auto& f : kFarEnds) {
    SCOPED_TRACE(f.loop);
    unlink((m_.Folder() + "/discs/pipe.iso").c_str());
    const pid_t shell = fork();
    if (shell == 0) {
      setpgid(0, 0);
      if (chdir(m_.Folder().c_str()) == 0) execl("/bin/sh", "sh", "-c", f.loop, static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_GT(shell, 0);
    setpgid(shell, shell);
    Session run({"copy", "S:\\Tree", "--to", "cd", "--medium", "4"}, m_.Folder());
    std::string line;
    while (!(line = run.Await("  ")).empty())
      if (line.find("medium 1 written") != std::string::npos || line.find("verification of medium 1") != std::string::npos)
        break;
    if (f.serves) {
      EXPECT_EQ(line, "  medium 1 written and verified: G:\\ (ZVBACKUP)") << run.raw;
      EXPECT_EQ(run.Wait(), 0) << run.raw;
    } else {
      EXPECT_EQ(line.substr(0, line.find(" holds ")), "  verification of medium 1 FAILED: discs/pipe.iso") << run.raw;
      EXPECT_NE(line.find(" holds 0 of "), std::string::npos) << line;
      EXPECT_NE(line.find(" sectors of the disc this burn wrote (unchanged for 5 s)"), std::string::npos) << line;
      run.Send("q\n");
      EXPECT_NE(run.Wait(), 0) << run.raw;
      // Said once, though the verification is tried twice.
      EXPECT_EQ(run.Count("  verification of medium 1 FAILED"), 1) << run.raw;
    }
    kill(-shell, SIGKILL);
    waitpid(shell, nullptr, 0);
  }
}

// A burn killed halfway through medium 2 leaves a disc that is not whole: the resume keeps it under
// a name that says so, never under medium 2's, which the disc written then takes; zvdrive says
// which is which.
TEST_F(BurnCopyTest, ADiscLeftUnfinishedByAKillIsNeverKeptUnderAMediumsName) {
  Make(false);
  {
    Session run({"copy", "S:\\Tree", "--to", "cd", "--auto", "--medium", "1", "--session", "Cut"}, m_.Folder(), false,
                {"ZV_KILL_AT=ReadFile|*\\ZVBACKUP_2.iso|12"}, ZV_CLIENT_KILLABLE);
    EXPECT_EQ(run.Wait(), 128 + SIGKILL) << run.raw;
  }
  const std::string session = OpenSession("Cut_");
  ASSERT_FALSE(session.empty());
  const auto run = zvclienttest::RunSplit({"resume", session, "--auto"}, m_.Folder(), "");
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.err.find("  the written disc is kept as " + Disc() + ".unfinished\n"), std::string::npos) << run.err;
  EXPECT_NE(zvtesting::RunTool({"test", "-e", Disc() + ".2.2"}).status, 0);
  ExpectDiscsHoldTheTree(Discs());
  const auto show = zvtesting::RunTool({ZV_ZVDRIVE, "show", "G"}, zvtesting::ToolOptions{"", {"ZV_MACHINE=" + m_.Folder()}});
  const std::string kept = "kept: " + Disc() + ".1\nkept: " + Disc() + ".2\nkept: " + Disc() +
                           ".unfinished (unfinished: ZVBACKUP_2, ";
  EXPECT_NE(show.out.find(kept), std::string::npos) << show.out;
  const auto info = zvtesting::RunTool({"isoinfo", "-d", "-i", Disc() + ".2"});
  EXPECT_NE(info.out.find("Volume id: ZVBACKUP_2\n"), std::string::npos) << info.out;
}

// A disc whose burn was rejected (a source changed while it was burnt, the file then left off)
// was kept as g.iso.1, under medium 1's name, beside the verified medium 1 burnt after it. It is
// kept as g.iso.rejected, and the drive's listing says so.
TEST_F(BurnCopyTest, ARejectedDiscIsKeptUnderANameThatSaysSo) {
  Make(false);
  Session run({"copy", "S:\\Tree", "--to", "cd", "--medium", "1", "--auto", "--yes"}, m_.Folder(), false,
              {"ZV_CHANGE_AT=ReadFile|C:\\Temp\\ZVBACKUP_1.iso|1|rewrite|S:\\Tree\\one\\a.bin"}, ZV_CLIENT_KILLABLE);
  ASSERT_EQ(run.WaitBounded(1 << 20, 60), 0) << run.raw;
  EXPECT_NE(run.raw.find("  the rejected disc is kept as " + Disc() + ".rejected\n"), std::string::npos) << run.raw;
  const auto rejected = zvtesting::RunTool({"isoinfo", "-d", "-i", Disc() + ".rejected"});
  EXPECT_NE(rejected.out.find("Volume id: ZVBACKUP_1\n"), std::string::npos) << rejected.out;
  // Medium 1 as verified: without the file left off.
  const auto first = zvtesting::RunTool({"isoinfo", "-f", "-i", Disc() + ".1"});
  EXPECT_EQ(first.out.find("A.BIN"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("B.TXT"), std::string::npos) << first.out;
  const auto show = zvtesting::RunTool({ZV_ZVDRIVE, "show", "G"}, zvtesting::ToolOptions{"", {"ZV_MACHINE=" + m_.Folder()}});
  EXPECT_NE(show.out.find("kept: " + Disc() + ".rejected (rejected: ZVBACKUP_1)\n"), std::string::npos) << show.out;
}

// A folder gains files while its pseudo-disc is made, from another program saving one every 20 ms:
// the verification asked the disc for a file saved after the burn had read the folder and failed
// the disc. It compares the files the disc was built with.
TEST_F(BurnCopyTest, FilesSavedIntoASourceFolderWhileItsDiscIsMadeAreNotAskedOfTheDisc) {
  Make(false);
  std::filesystem::create_directories(m_.HostPath(u"S:\\T\\sub"));
  std::ofstream(m_.HostPath(u"S:\\T\\a.txt"), std::ios::binary) << "a";
  std::ofstream(m_.HostPath(u"S:\\T\\big.bin"), std::ios::binary) << std::string(4 << 20, 'b');
  std::ofstream(m_.HostPath(u"S:\\T\\sub\\s1.txt"), std::ios::binary) << "s1";
  zvtesting::ToolResult run;
  {
    zvclienttest::LiveFolder saver(m_.HostPath(u"S:\\T\\sub"), m_.HostPath(u"S:\\draft"));
    run = Client({"copy", "S:\\T", "--to", "cd", "--medium", "30", "--auto", "--yes"});
    ASSERT_GT(saver.Saved(), 5);
  }
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("zvclient: copy complete"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("FAILED"), std::string::npos) << run.out;
  const std::string out = m_.Folder() + "/extracted";
  const auto extract = zvtesting::RunTool({"xorriso", "-osirrox", "on", "-indev", Disc(), "-extract", "/", out});
  ASSERT_EQ(extract.status, 0) << extract.out;
  for (const char* file : {"/T/a.txt", "/T/big.bin", "/T/sub/s1.txt"}) {
    const auto diff = zvtesting::RunTool({"cmp", m_.Folder() + "/drives/S" + file, out + file});
    EXPECT_EQ(diff.status, 0) << file << " " << diff.out;
  }
}

// A pseudo-disc whose every file was left off (medium 2's one file rewritten as its image is read
// for the burn) stopped the copy: its disc was kept as rejected, then "G: ... holds a written disc",
// "stopped after medium 1 of 3", and a resume was refused for the changed source. As on the
// simulated D:, such a medium is not written and the copy goes on.
TEST_F(BurnCopyTest, AMediumWhoseEveryFileWasLeftOffIsNotWrittenAndTheCopyGoesOn) {
  Make(false);
  std::filesystem::create_directories(m_.HostPath(u"S:\\Big"));
  for (const char* name : {"x", "y", "z"})
    std::ofstream(m_.HostPath(u"S:\\Big\\") + "/" + name + ".bin", std::ios::binary) << std::string(700000, name[0]);
  Session run({"copy", "S:\\Big", "--to", "cd", "--medium", "1", "--auto", "--yes"}, m_.Folder(), false,
              {"ZV_CHANGE_AT=ReadFile|C:\\Temp\\ZVBACKUP_2.iso|1|rewrite|S:\\Big\\z.bin"}, ZV_CLIENT_KILLABLE);
  EXPECT_EQ(run.WaitBounded(1 << 20, 60), 0) << run.raw;
  EXPECT_NE(run.raw.find("S:\\Big\\z.bin: changed while it was copied"), std::string::npos) << run.raw;
  EXPECT_NE(run.raw.find("\nmedium 2 of 3: not written, every file of it was left off\n"), std::string::npos) << run.raw;
  EXPECT_NE(run.raw.find("  medium 3 written and verified"), std::string::npos) << run.raw;
  EXPECT_EQ(run.raw.find("  medium 2 written"), std::string::npos) << run.raw;
  EXPECT_EQ(run.raw.find("holds a written disc"), std::string::npos) << run.raw;
  EXPECT_NE(run.raw.find("zvclient: copy complete"), std::string::npos) << run.raw;
}

// Failed burns, one after the other: the kept logs were pruned only as a run started, so the folder
// held 23 files, and the log the final failure named ("... says more") held only its header while
// the burning module's held the reason. The folder keeps the newest 20 at every moment, and each
// log named holds the reason.
TEST_F(BurnCopyTest, KeptLogsStayAsManyAsSaidAndTheOneNamedHoldsTheReason) {
  Make(false);
  const std::string kept = m_.Folder() + "/drives/C/Documents and Settings/All Users/Application Data/ZRV/Logs/kept";
  for (int run = 0; run < 12; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    zvtesting::RunTool({"rm", "-f", Disc()});
    Session failed({"copy", "S:\\Tree", "--to", "cd", "--medium", "1", "--auto"}, m_.Folder(), false,
                   {"ZV_FAIL_AT=ReadFile|*\\ZVBACKUP_1.iso|12+"}, ZV_CLIENT_KILLABLE);
    EXPECT_EQ(failed.WaitBounded(1 << 20, 60), 1) << failed.raw;
    const std::string said = "zvclient: the copy failed: the operation failed (the log ";
    const std::size_t at = failed.raw.find(said);
    ASSERT_NE(at, std::string::npos) << failed.raw;
    EXPECT_NE(LogNamed(failed.raw.substr(at + said.size())).find("Error: "), std::string::npos) << failed.raw;
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(kept)) ++files;
    EXPECT_LE(files, 20u);
  }
}

// A resume finds the session's own medium 1 back in the drive: it is named as such and never
// erased, whatever the answer; the user is asked for a blank disc instead.
TEST_F(BurnCopyTest, AResumeNeverErasesAMediumTheSessionWrote) {
  Make(false);
  {
    Session run({"copy", "S:\\Tree", "--to", "cd", "--medium", "1", "--session", "Own"}, m_.Folder());
    ASSERT_FALSE(run.Await("insert medium 2 of 3: ").empty()) << run.raw;
    run.Send("q\n");
    ASSERT_EQ(run.Wait(), 3) << run.raw;
  }
  const std::string first = Digest(Disc());
  const std::string session = OpenSession("Own_");
  ASSERT_FALSE(session.empty());
  const auto run = zvclienttest::RunSplit({"resume", session, "--yes"}, m_.Folder(), "yes\n");
  EXPECT_EQ(run.status, 3) << run.out << run.err;
  const std::string said = "  " + DriveAndAddress() + " holds medium 1 of this session (ZVBACKUP_1 ";
  EXPECT_NE(run.err.find(said), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("): it is not erased\n"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("erase it"), std::string::npos) << run.err;
  EXPECT_EQ(Digest(Disc()), first);
}

// A second copy onto the drive that a waiting copy holds is refused before it touches anything:
// the waiting copy's written disc stays in the drive, not kept aside for a blank one.
TEST_F(BurnCopyTest, ACopyRefusedOnABusyDriveLeavesTheOtherCopysDisc) {
  Make(false);
  Session first({"copy", "S:\\Tree", "--to", "cd", "--medium", "1", "--session", "Waiting"}, m_.Folder());
  ASSERT_FALSE(first.Await("insert medium 2 of 3: ").empty()) << first.raw;
  const std::string written = Digest(Disc());
  const auto second =
      zvclienttest::RunSplit({"copy", "S:\\Tree", "--to", "cd", "--auto", "--medium", "1", "--session", "Second"}, m_.Folder(), "");
  EXPECT_EQ(second.status, 1) << second.out << second.err;
  EXPECT_NE(second.err.find("the target is in use by another copy"), std::string::npos) << second.err;
  EXPECT_EQ((second.out + second.err).find("kept as"), std::string::npos) << second.out;
  EXPECT_EQ(Digest(Disc()), written);
  EXPECT_NE(zvtesting::RunTool({"test", "-e", Disc() + ".1"}).status, 0);
  first.Send("q\n");
  EXPECT_EQ(first.Wait(), 3) << first.raw;
}

// `zvclient machine --drive` binds letters to real drives: a device replaces the simulated D:, a
// pseudo-drive gets a letter of its own; nothing is opened while the machine is built.
TEST(BurnMachineTest, DriveOptionWritesTheBindings) {
  const std::string folder = zvtesting::RunTool({"mktemp", "-d"}).out;
  const std::string where = folder.substr(0, folder.find('\n')) + "/m";
  const auto made = zvtesting::RunTool({ZV_CLIENT, "machine", where, "--drive", "D:/dev/sr0", "--drive", "g:stdio:discs/g.iso"});
  ASSERT_EQ(made.status, 0) << made.out;
  const auto xml = zvtesting::RunTool({"cat", where + "/machine.xml"}).out;
  EXPECT_NE(xml.find("<burner letter=\"D\" address=\"/dev/sr0\"/>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<burner letter=\"G\" address=\"stdio:discs/g.iso\"/>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<drive letter=\"G\" kind=\"cdrom\" folder=\"drives/G\""), std::string::npos) << xml;
  EXPECT_EQ(xml.find("<optical letter=\"D\""), std::string::npos) << xml;
  EXPECT_EQ(zvtesting::RunTool({"ls", where + "/drives/C/Program Files/ZRV/ZVODDIM2.DLL"}).status, 0);
  for (const char* wrong : {"D:/tmp/x", "D:", "A:/dev/sr0", "D/dev/sr0"}) {
    const auto refused = zvtesting::RunTool({ZV_CLIENT, "machine", where + "2", "--drive", wrong});
    EXPECT_EQ(refused.status, 2) << wrong << refused.out;
  }
  zvtesting::RunTool({"rm", "-rf", folder.substr(0, folder.find('\n'))});
}

// A pseudo-drive's address binds a file of the machine folder, whose folder machine makes; a pipe
// drive and its readback file come from an option; an address that would bind nothing is refused
// with the reason.
TEST(BurnMachineTest, PseudoDrivesBindFilesOfTheMachineFolder) {
  const std::string temp = zvtesting::RunTool({"mktemp", "-d"}).out;
  const std::string where = temp.substr(0, temp.find('\n')) + "/m";
  const auto made = zvtesting::RunTool({ZV_CLIENT, "machine", where, "--drive", "F:stdio:discs/F.iso", "--drive",
                                        "G:stdio:discs/pipe", "--readback", "G:discs/G.iso", "--drive",
                                        "H:stdio:" + where + "/more/H.iso"});
  ASSERT_EQ(made.status, 0) << made.out;
  EXPECT_EQ(zvtesting::RunTool({"test", "-d", where + "/discs"}).status, 0);
  EXPECT_EQ(zvtesting::RunTool({"test", "-d", where + "/more"}).status, 0);
  EXPECT_EQ(zvtesting::RunTool({"test", "-p", where + "/discs/pipe"}).status, 0);
  const auto xml = zvtesting::RunTool({"cat", where + "/machine.xml"}).out;
  EXPECT_NE(xml.find("<burner letter=\"G\" address=\"stdio:discs/pipe\" readback=\"discs/G.iso\"/>"), std::string::npos)
      << xml;
  // The pseudo-drives are libburn's to open: the copy finds them as writers.
  const auto dry = zvtesting::RunTool({ZV_CLIENT, "copy", "S:\\Sample\\Documents", "--to", "cd", "--dry-run"},
                                      zvtesting::ToolOptions{"", {"ZV_MACHINE=" + where}});
  EXPECT_EQ(dry.status, 0) << dry.out;

  const struct {
    std::vector<std::string> args;
    std::string said;
  } kRefused[] = {
      {{"--drive", "F:stdio:/tmp/zv-elsewhere.iso"},
       "--drive F:stdio:/tmp/zv-elsewhere.iso: a pseudo-drive's file lies in the machine folder (F:stdio:discs/F.iso)"},
      {{"--drive", "F:stdio:../x.iso"}, "--drive F:stdio:../x.iso: a pseudo-drive's file lies in the machine folder (F:stdio:discs/F.iso)"},
      {{"--drive", "F:stdio:discs/../../x.iso"},
       "--drive F:stdio:discs/../../x.iso: a pseudo-drive's file lies in the machine folder (F:stdio:discs/F.iso)"},
      {{"--drive", "G:stdio:discs/pipe", "--readback", "G:../G.iso"},
       "--readback G:../G.iso: the readback file lies in the machine folder (G:discs/G.iso)"},
      {{"--readback", "G:discs/G.iso"}, "--readback G:discs/G.iso: G: is no pseudo-drive named by --drive G:stdio:PATH"},
      {{"--drive", "D:/dev/sr0", "--readback", "D:discs/D.iso"},
       "--readback D:discs/D.iso: D: is no pseudo-drive named by --drive D:stdio:PATH"},
  };
  for (const auto& c : kRefused) {
    std::vector<std::string> argv{ZV_CLIENT, "machine", where + "2"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto refused = zvtesting::RunTool(argv);
    EXPECT_EQ(refused.status, 2) << c.said << "\n" << refused.out;
    EXPECT_NE(refused.out.find("zvclient machine: " + c.said + "\n"), std::string::npos) << refused.out;
  }
  EXPECT_NE(zvtesting::RunTool({"test", "-e", where + "2"}).status, 0);
  zvtesting::RunTool({"rm", "-rf", temp.substr(0, temp.find('\n'))});
}

// zvdrive shows the real drive: its address, the disc in it and its files, and the discs kept
// beside its file, each named by its medium number (a second copy's medium 1 as g.iso.1.2).
TEST_F(BurnCopyTest, ZvdriveShowsTheRealDriveAndTheKeptDiscsByMediumNumber) {
  Make(false);
  for (const char* session : {"First", "Second"}) {
    const auto run = Client({"copy", "S:\\Tree", "--to", "cd", "--auto", "--medium", "1", "--session", session});
    ASSERT_EQ(run.status, 0) << run.out;
  }
  const std::string disc = m_.Folder() + "/discs/g.iso";
  const auto show = zvtesting::RunTool({ZV_ZVDRIVE, "show", "G"}, zvtesting::ToolOptions{"", {"ZV_MACHINE=" + m_.Folder()}});
  ASSERT_EQ(show.status, 0) << show.out;
  const std::string head = "drive G: real drive stdio:" + disc + " (burnt through the libburn module ZVODDIM2.DLL)\n" +
                           "medium: ISO 9660 volume \"ZVBACKUP_3\"\n" + "kept: " + disc + ".1\n" + "kept: " + disc +
                           ".1.2\n" + "kept: " + disc + ".2\n" + "kept: " + disc + ".2.2\n" + "kept: " + disc +
                           ".3\n" + "files:\n  Tree\\\n";
  EXPECT_EQ(show.out.substr(0, head.size()), head) << show.out;
  // Each kept disc is the medium its name says.
  for (const auto& [kept, volume] : std::map<std::string, std::string>{
           {".1", "ZVBACKUP_1"}, {".1.2", "ZVBACKUP_1"}, {".2.2", "ZVBACKUP_2"}, {".3", "ZVBACKUP_3"}}) {
    const auto info = zvtesting::RunTool({"isoinfo", "-d", "-i", disc + kept});
    EXPECT_NE(info.out.find("Volume id: " + volume + "\n"), std::string::npos) << kept << info.out;
  }
}

// A real drive's blank disc is planned at the size libburn gives it (for a pseudo-drive's file, its
// share of the room of its file system), not at the simulated discs' 16 MB; --medium still sets the
// size.
TEST_F(BurnCopyTest, ACopyPlansTheBlankDiscInTheDriveUnlessTheMediumIsGiven) {
  Make(false);
  const auto given = Client({"copy", "S:\\Tree", "--to", "cd", "--medium", "4", "--dry-run"});
  ASSERT_EQ(given.status, 0) << given.out;
  EXPECT_NE(given.out.find("plan: 1 disc of 4 MB "), std::string::npos) << given.out;
  const auto room = zvtesting::RunTool({"df", "-B1M", "--output=avail", m_.Folder() + "/discs"});
  const long long roomMB = std::atoll(room.out.substr(room.out.find('\n') + 1).c_str());
  const auto own = Client({"copy", "S:\\Tree", "--to", "cd", "--dry-run"});
  ASSERT_EQ(own.status, 0) << own.out;
  const std::size_t at = own.out.find("plan: 1 disc of ");
  ASSERT_NE(at, std::string::npos) << own.out;
  const long long plannedMB = std::atoll(own.out.c_str() + at + std::strlen("plan: 1 disc of "));
  // The disc's image (C:\Temp) and G:'s file view lie on the same file system: a third of its room.
  // Others write on it meanwhile.
  EXPECT_NEAR(static_cast<double>(plannedMB), roomMB / 3.0, roomMB * 0.02 + 64) << own.out;
}

// The main job, through the COM server, burns the drive the machine names through the module, as a
// copy does: the disc in the pseudo-drive holds the sources, read back by xorriso.
TEST(BurnArchiveTest, ArchiveBurnsTheNamedDriveThroughTheModule) {
  const std::string temp = zvtesting::RunTool({"mktemp", "-d"}).out;
  const std::string where = temp.substr(0, temp.find('\n')) + "/m";
  const auto made = zvtesting::RunTool({ZV_CLIENT, "machine", where, "--drive", "G:stdio:discs/g.iso"});
  ASSERT_EQ(made.status, 0) << made.out;
  zvtesting::RunTool({"mkdir", "-p", where + "/discs"});
  const auto run = zvtesting::RunTool({ZV_CLIENT, "archive", "S:\\Sample\\Documents", "--to", "cd", "--auto"},
                                      zvtesting::ToolOptions{"", {"ZV_MACHINE=" + where}});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("  medium 1 written and verified: G:\\"), std::string::npos) << run.out;
  const std::string out = where + "/extracted";
  const auto extract = zvtesting::RunTool({"xorriso", "-osirrox", "on", "-indev", where + "/discs/g.iso", "-extract", "/", out});
  ASSERT_EQ(extract.status, 0) << extract.out;
  const auto diff = zvtesting::RunTool({"diff", "-r", where + "/drives/S/Sample/Documents", out + "/Documents"});
  EXPECT_EQ(diff.status, 0) << diff.out << zvtesting::RunTool({"find", out}).out;
  zvtesting::RunTool({"rm", "-rf", temp.substr(0, temp.find('\n'))});
}

// A default machine of `zvclient machine` with the given options, in a folder of its own that goes
// with the object; `Run` runs zvclient or zvdrive on it.
class MadeMachine {
 public:
  explicit MadeMachine(const std::vector<std::string>& options) {
    const std::string temp = zvtesting::RunTool({"mktemp", "-d"}).out;
    temp_ = temp.substr(0, temp.find('\n'));
    folder = temp_ + "/m";
    std::vector<std::string> argv{ZV_CLIENT, "machine", folder};
    argv.insert(argv.end(), options.begin(), options.end());
    made = zvtesting::RunTool(argv).status == 0;
  }
  ~MadeMachine() { zvtesting::RunTool({"rm", "-rf", temp_}); }
  zvtesting::ToolResult Run(const std::string& program, const std::vector<std::string>& args) const {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    return zvtesting::RunTool(argv, zvtesting::ToolOptions{"", {"ZV_MACHINE=" + folder}, false});
  }
  std::string Outside() const { return temp_ + "/outside.iso"; }

  std::string folder;
  bool made = false;

 private:
  std::string temp_;
};

// A pseudo-drive whose file becomes a link out of the machine folder is no writer: it is named with
// the reason wherever the targets are listed, and a session begun on it goes on nowhere else (not on
// the other pseudo-drive, not on the simulated D:) unless --to names another.
TEST(BurnDriveTest, ADriveWhoseFileLeadsOutOfTheMachineIsNamedAndKeepsItsSession) {
  MadeMachine m({"--drive", "F:stdio:discs/F.iso", "--drive", "G:stdio:discs/G.iso"});
  ASSERT_TRUE(m.made);
  {
    Session run({"copy", "S:\\Sample\\Documents", "S:\\Sample\\Projects", "--to", "cd", "--auto", "--medium", "1",
                 "--session", "Began"},
                m.folder);
    ASSERT_FALSE(run.Await("  medium 1 written and verified: F:\\").empty()) << run.raw;
    ASSERT_FALSE(run.Await("insert medium 2 of ").empty()) << run.raw;
  }  // killed here
  const auto sessions = m.Run(ZV_CLIENT, {"resume"});
  const std::size_t at = sessions.out.find("  Began_");
  ASSERT_NE(at, std::string::npos) << sessions.out;
  const std::string session = sessions.out.substr(at + 2, sessions.out.find(' ', at + 2) - at - 2);
  // F:'s file, a link to a file elsewhere on the host.
  ASSERT_EQ(zvtesting::RunTool({"sh", "-c", "rm -f '" + m.folder + "/discs/F.iso' && : > '" + m.Outside() + "' && ln -s '" +
                                               m.Outside() + "' '" + m.folder + "/discs/F.iso'"})
                .status,
            0);
  const std::string said = "  F: (stdio:discs/F.iso) cannot be used: its file discs/F.iso leads out of the machine folder "
                           "through a link, to " + m.Outside() + "\n";
  const auto resumed = m.Run(ZV_CLIENT, {"resume", session, "--auto"});
  EXPECT_EQ(resumed.status, 1) << resumed.out;
  EXPECT_NE(resumed.out.find("zvclient: no target \"F:\" on this machine"), std::string::npos) << resumed.out;
  EXPECT_NE(resumed.out.find(said), std::string::npos) << resumed.out;
  EXPECT_EQ(resumed.out.find("written and verified"), std::string::npos) << resumed.out;
  // A copy that lists the targets names it too; zvdrive says why it shows nothing.
  const auto listed = m.Run(ZV_CLIENT, {"copy", "S:\\Sample\\Documents", "--to", "X:"});
  EXPECT_NE(listed.out.find("  G: optical "), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find(said), std::string::npos) << listed.out;
  const auto shown = m.Run(ZV_ZVDRIVE, {"show", "F"});
  EXPECT_NE(shown.out.find("the drive cannot be opened: its file discs/F.iso leads out of the machine folder through a link, "
                           "to " + m.Outside() + "\n"),
            std::string::npos)
      << shown.out;
  // The session goes on where --to says.
  const auto elsewhere = m.Run(ZV_CLIENT, {"resume", session, "--to", "G:", "--medium", "1", "--auto"});
  EXPECT_EQ(elsewhere.status, 0) << elsewhere.out;
  EXPECT_NE(elsewhere.out.find("  medium 2 written and verified: G:\\"), std::string::npos) << elsewhere.out;
  EXPECT_EQ(zvtesting::RunTool({"stat", "-c", "%s", m.Outside()}).out, "0\n");
}

// A device that does not exist is said to be missing wherever the drive is named: in the target
// list (whose network entry names its share), and by zvdrive, which says what another letter is.
TEST(BurnDriveTest, AMissingDeviceIsSaidToBeMissing) {
  MadeMachine m({"--drive", "D:/dev/zv-no-such-drive"});
  ASSERT_TRUE(m.made);
  const auto run = m.Run(ZV_CLIENT, {"copy", "S:\\Sample\\Documents", "--to", "cd", "--auto"});
  EXPECT_EQ(run.status, 1) << run.out;
  for (const char* line : {"zvclient: no target \"cd\" on this machine\n", "  E: USB disk  ZVSIM Flash Disk USB Device\n",
                           "  share: network   \\\\ZVNAS\\Backup\n",
                           "  D: (/dev/zv-no-such-drive) cannot be used: the device /dev/zv-no-such-drive does not exist\n"})
    EXPECT_NE(run.out.find(line), std::string::npos) << line << run.out;
  EXPECT_EQ(run.out.find("  -: "), std::string::npos) << run.out;
  const struct {
    const char* letter;
    std::string said;
  } kShown[] = {
      {"D", "drive D: real drive /dev/zv-no-such-drive (burnt through the libburn module ZVODDIM2.DLL)\n"
            "the drive cannot be opened: the device /dev/zv-no-such-drive does not exist\n"},
      {"E", "zvdrive: show E: refused: E: is a USB disk, no optical drive (zvdrive list shows the optical drives)\n"},
      {"C", "zvdrive: show C: refused: C: is a fixed disk, no optical drive (zvdrive list shows the optical drives)\n"},
      {"Q", "zvdrive: show Q: refused: no drive Q: (zvdrive list shows the drives)\n"},
  };
  for (const auto& c : kShown) {
    const auto shown = m.Run(ZV_ZVDRIVE, {"show", c.letter});
    EXPECT_EQ(shown.out, c.said) << c.letter;
  }
}

// archive's erase question names the drive and its address, as copy's does; a no leaves the disc.
TEST(BurnArchiveTest, TheEraseQuestionNamesTheDriveAndItsAddress) {
  MadeMachine m({"--drive", "G:stdio:discs/g.iso"});
  ASSERT_TRUE(m.made);
  const std::string disc = m.folder + "/discs/g.iso";
  ASSERT_EQ(zvtesting::RunTool({"sh", "-c", "head -c 300000 /dev/urandom > '" + disc + "'"}).status, 0);
  const std::string before = zvtesting::RunTool({"sha256sum", disc}).out;
  const auto run = zvclienttest::RunSplit({"archive", "S:\\Sample\\Documents", "--to", "cd"}, m.folder, "n\n");
  EXPECT_EQ(run.status, 3) << run.out << run.err;
  EXPECT_NE(run.err.find("  G: (stdio:" + disc + ") holds a written disc: it will be erased and its files are lost: y or "
                         "yes erases it, anything else stops"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(zvtesting::RunTool({"sha256sum", disc}).out, before);
}

// A copy of a machine on a small file system of its own (a tmpfs with `room` KiB free beside it,
// mounted for the test and gone with the object), where the pseudo-disc, the disc's image and the
// letter's file view all take their room. Not mounted where the test may not mount one.
class SmallFileSystem {
 public:
  SmallFileSystem(const std::string& machine, long room) {
    const std::string temp = zvtesting::RunTool({"mktemp", "-d"}).out;
    folder = temp.substr(0, temp.find('\n'));
    const long size = 2 * std::atol(zvtesting::RunTool({"du", "-sk", machine}).out.c_str()) + room;
    if (zvtesting::RunTool({"mount", "-t", "tmpfs", "-o", "size=" + std::to_string(size) + "k", "tmpfs", folder}).status != 0)
      return;
    mounted = true;
    if (zvtesting::RunTool({"cp", "-a", machine + "/.", folder}).status != 0) return;
    const auto used = zvtesting::RunTool({"df", "-k", "--output=used", folder});
    const long kib = std::atol(used.out.substr(used.out.find('\n') + 1).c_str());
    copied = zvtesting::RunTool({"mount", "-o", "remount,size=" + std::to_string(kib + room) + "k", folder}).status == 0;
  }
  ~SmallFileSystem() {
    if (mounted) zvtesting::RunTool({"umount", folder});
    zvtesting::RunTool({"rmdir", folder});
  }
  zvtesting::ToolResult Run(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{ZV_CLIENT};
    argv.insert(argv.end(), args.begin(), args.end());
    return zvtesting::RunTool(argv, zvtesting::ToolOptions{"", {"ZV_MACHINE=" + folder}, false});
  }

  std::string folder;
  bool mounted = false;
  bool copied = false;
};

// A pseudo-disc on a file system that also holds the disc's image and the letter's file view: the
// plan gives the disc its share of the room, in which it is written and verified; a burn that finds
// the file system full says so.
TEST(BurnDriveTest, APseudoDiscIsPlannedForItsShareOfItsFileSystemAndAFullOneIsSaid) {
  const std::string temp = zvtesting::RunTool({"mktemp", "-d"}).out;
  const std::string sources = temp.substr(0, temp.find('\n'));
  ASSERT_EQ(zvtesting::RunTool({"sh", "-c", "mkdir '" + sources + "/a' && for i in 1 2 3 4; do head -c 2000000 "
                                               "/dev/urandom > '" + sources + "/a/f'$i.bin; done"})
                .status,
            0);
  {
    MadeMachine m({"--drive", "F:stdio:discs/F.iso", "--source", "S:" + sources});
    ASSERT_TRUE(m.made);
    {
      SmallFileSystem small(m.folder, 20 * 1024);
      if (!small.mounted) GTEST_SKIP() << "no tmpfs can be mounted here";
      ASSERT_TRUE(small.copied);
      // 20 MiB for the disc, its image and its file view: discs of a third of it.
      const auto plan = small.Run({"copy", "S:\\a", "--to", "cd", "--dry-run"});
      EXPECT_EQ(plan.status, 0) << plan.out;
      const std::string said = "plan: 2 discs of ";
      const std::size_t at = plan.out.find(said);
      ASSERT_NE(at, std::string::npos) << plan.out;
      EXPECT_LE(std::atoi(plan.out.c_str() + at + said.size()), 7) << plan.out;
      // One disc of its share is written and verified.
      const auto run = small.Run({"copy", "S:\\a\\f1.bin", "S:\\a\\f2.bin", "--to", "cd", "--auto"});
      EXPECT_EQ(run.status, 0) << run.out;
      EXPECT_NE(run.out.find("  medium 1 written and verified: F:\\"), std::string::npos) << run.out;
    }
    {
      // Another program fills the file system as the burn begins: the burn fails for want of room.
      SmallFileSystem small(m.folder, 20 * 1024);
      ASSERT_TRUE(small.copied);
      const auto run = zvtesting::RunTool(
          {ZV_CLIENT_KILLABLE, "copy", "S:\\a", "--to", "cd", "--auto"},
          zvtesting::ToolOptions{"", {"ZV_MACHINE=" + small.folder, "ZV_FILL_AT=ReadFile|*\\ZVBACKUP_1.iso|1|" + small.folder + "/filler"}});
      EXPECT_NE(run.status, 0) << run.out;
      EXPECT_NE(run.out.find("  copy of medium 1 FAILED: the host file system of " + small.folder +
                             "/discs/F.iso is full (libburn's reason is in the log "),
                std::string::npos)
          << run.out;
      EXPECT_EQ(run.out.find("one too small"), std::string::npos) << run.out;
    }
  }
  zvtesting::RunTool({"rm", "-rf", sources});
}

// A pseudo-disc's room is measured when the copy sets its medium size and again when the plan
// judges the disc; what the machine writes meanwhile (the copy's own log and database, another
// program) takes from it. A disc that lost a little still takes a medium that fits it; one that lost
// too much is refused, with what the medium needs, what the disc holds and the log.
TEST(BurnDriveTest, APseudoDiscThatLostRoomSinceTheSizeWasSetIsRefusedOnlyWhenTheMediumDoesNotFit) {
  const std::string temp = zvtesting::RunTool({"mktemp", "-d"}).out;
  const std::string sources = temp.substr(0, temp.find('\n'));
  ASSERT_EQ(zvtesting::RunTool({"sh", "-c", "mkdir '" + sources + "/a' && head -c 400000 /dev/urandom > '" + sources +
                                               "/a/small.bin' && for i in 1 2 3 4; do head -c 2000000 /dev/urandom > '" +
                                               sources + "/a/f'$i.bin; done"})
                .status,
            0);
  {
    MadeMachine m({"--drive", "F:stdio:discs/F.iso", "--source", "S:" + sources});
    ASSERT_TRUE(m.made);
    // 20 MiB for the disc, its image and its file view: the medium is set to a third of it (6 MB);
    // another program then takes 4 or 8 MiB of it, a third of which was the disc's.
    const struct {
      const char* source;
      int takenKiB;
      bool copied;
    } kCases[] = {{"S:\\a\\small.bin", 4096, true}, {"S:\\a", 8192, false}};
    for (const auto& c : kCases) {
      SCOPED_TRACE(c.source);
      SmallFileSystem small(m.folder, 20 * 1024);
      if (!small.mounted) GTEST_SKIP() << "no tmpfs can be mounted here";
      ASSERT_TRUE(small.copied);
      const auto run = zvtesting::RunTool(
          {ZV_CLIENT_KILLABLE, "copy", c.source, "--to", "cd", "--auto"},
          zvtesting::ToolOptions{"", {"ZV_MACHINE=" + small.folder, "ZV_WRITE_AT=CreateFileW|S:\\a*|1|" +
                                                                        std::to_string(c.takenKiB) + "|" + small.folder +
                                                                        "/other"}});
      struct stat other {};
      ASSERT_EQ(stat((small.folder + "/other").c_str(), &other), 0) << run.out;
      EXPECT_EQ(other.st_size, c.takenKiB * 1024) << run.out;
      if (c.copied) {
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_NE(run.out.find("  medium 1 written and verified: F:\\"), std::string::npos) << run.out;
        continue;
      }
      EXPECT_EQ(run.status, 1) << run.out;
      const std::string said = "Prepare failed: the disc in the writer does not do: F: ";
      const std::size_t at = run.out.find(said);
      ASSERT_NE(at, std::string::npos) << run.out;
      const std::string line = run.out.substr(at, run.out.find('\n', at) - at);
      const std::size_t holds = line.find(" holds "), needs = line.find(" MB, the medium needs ");
      ASSERT_NE(holds, std::string::npos) << line;
      ASSERT_NE(needs, std::string::npos) << line;
      EXPECT_LT(std::atoi(line.c_str() + holds + 7), std::atoi(line.c_str() + needs + 22)) << line;
      EXPECT_NE(line.find(" MB (the log "), std::string::npos) << line;
      EXPECT_NE(line.find(" says more) (0x800400DE)"), std::string::npos) << line;
    }
  }
  zvtesting::RunTool({"rm", "-rf", sources});
}

// A pseudo-disc's room is its file system's, which what the session keeps there takes too: the
// image a killed burn left of the medium is taken back for the disc (a resume refused the disc as
// one too small until the user deleted it by hand), the view of a disc taken out goes with it, and
// the discs kept beside the drive's file are named as what to move elsewhere.
TEST(BurnDriveTest, WhatTheSessionKeepsOnAPseudoDiscsFileSystemIsGivenBackOrNamed) {
  const std::string temp = zvtesting::RunTool({"mktemp", "-d"}).out;
  const std::string sources = temp.substr(0, temp.find('\n'));
  ASSERT_EQ(zvtesting::RunTool({"sh", "-c", "mkdir '" + sources + "/a' && for i in 1 2 3 4; do head -c 2000000 "
                                               "/dev/urandom > '" + sources + "/a/f'$i.bin; done"})
                .status,
            0);
  {
    MadeMachine m({"--drive", "F:stdio:discs/F.iso", "--source", "S:" + sources});
    ASSERT_TRUE(m.made);
    SmallFileSystem small(m.folder, 20 * 1024);
    if (!small.mounted) GTEST_SKIP() << "no tmpfs can be mounted here";
    ASSERT_TRUE(small.copied);
    // Killed as the burn of medium 1 of 2 reads its whole image: the image stays.
    const auto killed = zvtesting::RunTool(
        {ZV_CLIENT_KILLABLE, "copy", "S:\\a", "--to", "cd", "--auto", "--session", "Room"},
        zvtesting::ToolOptions{"", {"ZV_MACHINE=" + small.folder, "ZV_KILL_AT=ReadFile|*\\ZVBACKUP_1.iso|1"}});
    ASSERT_NE(killed.out.find("planned: session Room_"), std::string::npos) << killed.out;
    ASSERT_NE(killed.out.find("2 media"), std::string::npos) << killed.out;
    const std::string image = small.folder + "/drives/C/Temp/ZVBACKUP_1.iso";
    ASSERT_EQ(access(image.c_str(), F_OK), 0) << killed.out;
    const auto list = small.Run({"resume"});
    const std::size_t at = list.out.find("  Room_");
    ASSERT_NE(at, std::string::npos) << list.out;
    const std::string session = list.out.substr(at + 2, list.out.find(' ', at + 2) - at - 2);

    // The resume takes the image's room back for the disc and writes medium 1; medium 2 finds
    // disc 1 kept beside the drive's file, which it names.
    const auto resumed = small.Run({"resume", session, "--auto"});
    EXPECT_EQ(resumed.status, 3) << resumed.out;
    EXPECT_NE(resumed.out.find("  the image C:\\Temp\\ZVBACKUP_1.iso (5.8 MB) left from an earlier try of this medium "
                               "is removed (this medium's build writes it anew): its room goes to the disc in F:"),
              std::string::npos)
        << resumed.out;
    EXPECT_NE(resumed.out.find("  medium 1 written and verified: F:\\"), std::string::npos) << resumed.out;
    const std::string kept = small.folder + "/discs/F.iso.1";
    EXPECT_NE(resumed.out.find("; the 1 disc kept beside its file takes 5.8 MB of its file system's room: moved "
                               "elsewhere, it makes room for the next disc (" + kept + ")"),
              std::string::npos)
        << resumed.out;
    // The view of disc 1 took its room as well until the medium check: it is gone.
    const auto view = zvtesting::RunTool({"find", small.folder + "/drives/F", "-type", "f"});
    EXPECT_EQ(view.out, "") << view.out;

    // Moved elsewhere as said, disc 1 leaves room for disc 2.
    ASSERT_EQ(zvtesting::RunTool({"mv", kept, sources + "/F.iso.1"}).status, 0);
    const auto done = small.Run({"resume", session, "--auto"});
    EXPECT_EQ(done.status, 0) << done.out;
    EXPECT_NE(done.out.find("  medium 2 written and verified: F:\\"), std::string::npos) << done.out;
    EXPECT_NE(done.out.find("zvclient: copy complete"), std::string::npos) << done.out;
  }
  zvtesting::RunTool({"rm", "-rf", sources});
}

// A reader of the pipe that goes away in the middle of the burn: the client was ended by SIGPIPE
// (exit 141, nothing said). It says that the far end went away, keeps the session, and waits for a
// reader again for the next try, which a stop ends as at any such wait (exit 3).
TEST_F(BurnCopyTest, AReaderThatGoesAwayMidBurnIsSaidAndTheSessionKept) {
  Make(true);
  farEnd_.reset();
  const std::string pipe = m_.Folder() + "/discs/pipe";
  std::thread reader([&] {
    const int in = open(pipe.c_str(), O_RDONLY);
    if (in < 0) return;
    char buffer[1 << 16];
    for (std::size_t got = 0; got < (256u << 10);) {
      const ssize_t n = read(in, buffer, sizeof buffer);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    close(in);  // gone, the disc half read
  });
  Session run({"copy", "S:\\Tree", "--to", "cd", "--auto", "--medium", "4", "--session", "Gone"}, m_.Folder());
  const std::string failed = run.Await("  copy of medium 1 FAILED");
  reader.join();
  EXPECT_EQ(failed.rfind("  copy of medium 1 FAILED: the far end of discs/pipe went away: its reader closed the pipe "
                         "before the disc was whole",
                         0),
            0u)
      << run.raw;
  ASSERT_FALSE(run.Await("  G: waits for a reader of discs/pipe").empty()) << run.raw;
  run.Send("q\n");
  EXPECT_EQ(run.WaitBounded(64 * 1024, 20), 3) << run.raw;
  EXPECT_NE(run.raw.find("zvclient: stopped before medium 1 of 1 was whole; the session stays open: zvclient resume Gone_"),
            std::string::npos)
      << run.raw;
}

// Under --auto, as under cron or with </dev/null, the input is at its end from the start: a reader
// that starts 2 s late is waited for and the copy completes. It stopped ("(no answer: stopping)",
// exit 3), the failover burn after a failed verification too.
TEST_F(BurnCopyTest, AReaderThatStartsLateIsWaitedForUnderAutoWithItsInputEnded) {
  Make(true);
  farEnd_.reset();
  Session run({"copy", "S:\\Tree", "--to", "cd", "--auto", "--medium", "4"}, m_.Folder());
  run.EndInput();
  ASSERT_FALSE(run.Await("  G: waits for a reader of discs/pipe").empty()) << run.raw;
  std::this_thread::sleep_for(std::chrono::seconds(2));
  farEnd_ = std::make_unique<FarEnd>(m_.Folder() + "/discs/pipe", m_.Folder() + "/discs/pipe.iso", false);
  EXPECT_EQ(run.WaitBounded(64 * 1024, 50), 0) << run.raw;
  EXPECT_FALSE(run.Has("  (no answer: stopping)")) << run.raw;
  EXPECT_TRUE(run.Has("  medium 1 written and verified: G:\\ (ZVBACKUP)")) << run.raw;
}

// q typed while the verification waits for the readback file (a far end that keeps nothing there)
// stops the copy at once, as at the wait for a reader: it was read only once a new burn began.
TEST_F(BurnCopyTest, QTypedWhileTheVerificationWaitsForTheReadbackStopsIt) {
  Make(true);
  farEnd_->KeepNothing();
  Session run({"copy", "S:\\Tree", "--to", "cd", "--auto", "--medium", "4", "--session", "Unfilled"}, m_.Folder());
  ASSERT_FALSE(run.Await("  G: waits for ").empty()) << run.raw;
  const auto stopped = std::chrono::steady_clock::now();
  run.Send("q\n");
  EXPECT_EQ(run.WaitBounded(64 * 1024, 20), 3) << run.raw;
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(3)) << run.raw;
  EXPECT_FALSE(run.Has("  verification of medium 1 FAILED")) << run.raw;
  EXPECT_EQ(run.Count("medium 1 of 1: CUSTOM in G: "), 1) << run.raw;
}

}  // namespace
#endif  // ZV_BURN_MODULE
