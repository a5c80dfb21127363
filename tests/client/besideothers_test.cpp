// What another program does beside a copy ends the copy in words the user can act on: a writer
// another live process holds, a source file deleted as its copy opens it, a copied file taken off
// the target before its verification; and the client's own loops end: a writer that refuses every
// disc, a file that fails the same way at every retry. zvclient runs as a process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host/processes.h"
#include "platform/testing/machine_builder.h"
#include "sim/opticaldrive.h"
#include "tests/client/client_machine.h"
#include "tests/client/client_process.h"
#include "tests/client/default_machine.h"
#include "win/files.h"
#include "win/machine.h"
#include "win/text.h"

namespace {

namespace fs = std::filesystem;
using zvclienttest::Session;

std::string Read(const fs::path& hostPath) {
  std::ifstream in(hostPath, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// A live process (sleep) recorded as the holder of drive D: of the machine in `folder`, as a burn
// of that process records it; killed at the end of the scope.
class OtherHolder {
 public:
  explicit OtherHolder(const std::string& folder) {
    pid_ = fork();
    if (pid_ == 0) {
      execlp("sleep", "sleep", "120", static_cast<char*>(nullptr));
      _exit(127);
    }
    const std::string state = folder + "/state/optical-D";
    std::istringstream in(Read(state));
    std::string text;
    for (std::string line; std::getline(in, line);)
      if (line.rfind("busy", 0) != 0) text += line + "\n";
    std::ofstream(state, std::ios::binary | std::ios::trunc)
        << text << "busy=" << pid_ << "\nbusysince=" << zvplatform::host::ProcessStartTicks(pid_) << "\n";
  }
  ~OtherHolder() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  OtherHolder(const OtherHolder&) = delete;
  OtherHolder& operator=(const OtherHolder&) = delete;
  // How the client names the drive's holder.
  std::string Said() const { return "D: is in use by another program (busy: process " + std::to_string(pid_) + " works on it)"; }

 private:
  pid_t pid_ = -1;
};

// zvclient `args` with standard input from `yes y` (every question answered "y" for ever), its
// output kept up to `bytes` and `seconds`; -1 when it went on past either (then killed).
struct YesRun {
  int status = -1;
  std::string out;
};
YesRun UnderYes(const std::vector<std::string>& args, const std::string& machine, const std::string& extra,
               const std::string& program, std::size_t bytes, int seconds) {
  YesRun run;
  int feed[2], out[2];
  if (pipe(feed) != 0 || pipe(out) != 0) return run;
  const pid_t yes = fork();
  if (yes == 0) {
    dup2(feed[1], 1);
    close(feed[0]);
    close(feed[1]);
    close(out[0]);
    close(out[1]);
    execlp("yes", "yes", "y", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  const std::string env = "ZV_MACHINE=" + machine;
  const pid_t client = fork();
  if (client == 0) {
    dup2(feed[0], 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
    close(feed[0]);
    close(feed[1]);
    close(out[0]);
    close(out[1]);
    std::vector<char*> a;
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    putenv(const_cast<char*>(env.c_str()));
    putenv(const_cast<char*>(extra.c_str()));
    execv(a[0], a.data());
    _exit(127);
  }
  close(feed[0]);
  close(feed[1]);
  close(out[1]);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  bool ended = false;
  while (!ended && run.out.size() <= bytes && std::chrono::steady_clock::now() < end) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 500) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) ended = true;
    else run.out.append(buffer, std::size_t(n));
  }
  close(out[0]);
  if (!ended) kill(client, SIGKILL);
  int status = 0;
  waitpid(client, &status, 0);
  kill(yes, SIGKILL);
  waitpid(yes, nullptr, 0);
  if (ended) run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// On the client tests' machine: S: with the tree, D:, E: and the share.
class BesideOthersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zvclienttest::DeclareClientMachine(m_);
    m_.Build();
  }
  zvtesting::MachineBuilder m_;
};

// On the default machine (archive through the COM server).
class ArchiveBesideOthersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = zvplatform::NewMachineFolder("zv-beside-");
    ASSERT_FALSE(folder_.empty());
    std::string error;
    ASSERT_TRUE(zvclienttest::CopyDefaultMachine(folder_, &error)) << error;
    zvplatform::UseMachine(folder_);
  }
  void TearDown() override {
    zvplatform::UseMachine("");
    zvplatform::RemoveMachineFolder(folder_);
  }
  std::string folder_;
};

}  // namespace

namespace {

// An archive --auto onto a writer another live process held said "D: holds a CD-R that the writer
// refused" thousands of times, until a signal ended it; copy is refused at once, naming the holder.
// Archive is refused as copy is, with its disc left as it was.
TEST_F(ArchiveBesideOthersTest, AnArchiveOntoAWriterAnotherProcessHoldsIsRefusedNamingIt) {
  ASSERT_EQ(zvsim::Eject(u'D'), zvsim::Result::Ok);
  ASSERT_EQ(zvsim::LoadMedium(u'D', zvsim::MediumKind::CdR), zvsim::Result::Ok);
  const OtherHolder other(folder_);
  Session run({"archive", "S:\\Sample\\Music", "--to", "cd", "--auto"}, folder_);
  EXPECT_EQ(run.WaitBounded(1 << 20, 60), 1) << run.raw;
  EXPECT_NE(run.raw.find("\nzvclient: " + other.Said() + "\n"), std::string::npos) << run.raw;
  EXPECT_EQ(run.raw.find("that the writer refused"), std::string::npos) << run.raw;
  EXPECT_EQ(run.raw.find("goes into D:"), std::string::npos) << run.raw;
  zvsim::DriveState s;
  ASSERT_EQ(zvsim::GetState(u'D', &s), zvsim::Result::Ok);
  EXPECT_TRUE(s.medium && s.status == zvsim::MediumStatus::Blank);
}

// The README's bound: --auto stops after three blank discs in a row that the writer refused. Here
// another process takes the writer as the first disc is burnt: the writer refuses every disc after
// it, and cannot give the disc back, so no new one is asked for; the engine's wait asked the client
// nothing and went on for ever.
TEST_F(ArchiveBesideOthersTest, AutoStopsAfterThreeBlankDiscsInARowThatTheWriterRefused) {
  ASSERT_EQ(zvsim::Eject(u'D'), zvsim::Result::Ok);
  ASSERT_EQ(zvsim::LoadMedium(u'D', zvsim::MediumKind::CdR), zvsim::Result::Ok);
  Session run({"archive", "S:\\Sample\\Music", "--to", "cd", "--auto"}, folder_, false,
              {"ZV_HOLD_AT=ReadFile|C:\\Temp\\ORL*.iso|1|D"}, ZV_CLIENT_KILLABLE);
  const int status = run.WaitBounded(1 << 20, 60);
  EXPECT_NE(run.raw.find("killhook: " + folder_ + "/state/optical-D held by process " + std::to_string(getpid()) +
                         ": done"),
            std::string::npos)
      << run.raw;
  EXPECT_NE(status, -1) << run.raw;
  EXPECT_NE(status, 0) << run.raw;
  EXPECT_NE(run.raw.find("  D: its writer refused 3 blank discs in a row for medium 1 of 1: stopping"), std::string::npos)
      << run.raw;
  const std::string refused = "  D: holds a CD-R that the writer refused (busy: process " + std::to_string(getpid()) +
                              " works on it)\n";
  EXPECT_EQ(Count(run.raw, refused), 4) << run.raw;
  EXPECT_EQ(run.raw.find("zvclient: copy complete"), std::string::npos) << run.raw;
}

// A disc swap into a drive another process holds said "a blank CD-R ... goes into D: (Busy)" twice,
// then "no blank disc in D:". It says that D: is busy, and who holds it.
TEST_F(BesideOthersTest, ADiscSwapIntoADriveAnotherProcessHoldsNamesTheHolder) {
  ASSERT_EQ(zvsim::CloseTray(u'D'), zvsim::Result::Ok);  // the drive's state, which the holder joins
  const OtherHolder other(m_.Folder());
  Session run({"copy", "S:\\Tree\\one", "--to", "cd", "--medium", "16", "--auto"}, m_.Folder());
  EXPECT_EQ(run.WaitBounded(1 << 20, 60), 1) << run.raw;
  EXPECT_NE(run.raw.find("\nzvclient: " + other.Said() + "\n"), std::string::npos) << run.raw;
  EXPECT_EQ(run.raw.find("goes into D:"), std::string::npos) << run.raw;
  EXPECT_EQ(run.raw.find("no blank disc in D:"), std::string::npos) << run.raw;
}

}  // namespace

namespace {

// A repeated backup whose file another program deletes as its copy opens it stopped an --auto --yes
// copy ("cannot copy ...: error 2", "(no answer: stopping)"), where a file deleted a moment earlier
// is "gone since the copy was planned" and left off. Gone at its copy is the same case: named, left
// off under --yes, and the target keeps its earlier copy.
TEST_F(BesideOthersTest, AFileDeletedAsItsCopyOpensItIsLeftOffAndItsEarlierCopyKept) {
  const std::u16string b = u"S:\\Tree\\one\\b.txt";
  for (const std::string target : {"E:", "share"}) {
    SCOPED_TRACE(target);
    const std::string root = target == "share" ? m_.Folder() + "/shares/ZVNAS/Backup" : m_.HostPath(u"E:\\");
    std::ofstream(m_.HostPath(b), std::ios::binary) << "first b";
    const zvclienttest::ClientRun first =
        zvclienttest::RunClient({"copy", "S:\\Tree\\one", "--to", target, "--auto"}, m_.Folder());
    ASSERT_EQ(first.status, 0) << first.All();
    std::ofstream(m_.HostPath(b), std::ios::binary) << "second b, longer";
    Session again({"copy", "S:\\Tree\\one", "--to", target, "--auto", "--yes"}, m_.Folder(), false,
                  {"ZV_CHANGE_AT=CopyFileExW|" + zvplatform::Utf16ToUtf8(b) + "|1|delete|" + zvplatform::Utf16ToUtf8(b)},
                  ZV_CLIENT_KILLABLE);
    EXPECT_EQ(again.Wait(), 0) << again.raw;
    EXPECT_TRUE(again.Has("killhook: delete S:\\Tree\\one\\b.txt: done")) << again.raw;
    EXPECT_TRUE(again.Has("zvclient: S:\\Tree\\one\\b.txt: gone since the copy was planned")) << again.raw;
    EXPECT_EQ(again.raw.find("cannot copy"), std::string::npos) << again.raw;
    EXPECT_TRUE(again.Has("  left off: 1 entry of the sources, named as it was copied; the medium keeps its earlier "
                          "copy of 1 of them"))
        << again.raw;
    EXPECT_TRUE(again.Has("zvclient: copy complete")) << again.raw;
    EXPECT_EQ(Read(root + "/one/b.txt"), "first b");
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      const std::string ext = entry.path().extension().string();
      EXPECT_TRUE(ext != ".zvnew" && ext != ".zvold") << entry.path();
    }
    // The source back, for the next target.
    std::ofstream(m_.HostPath(b), std::ios::binary) << "first b";
  }
}

}  // namespace

namespace {

// A file the copy wrote that another program deletes before the medium's verification: "verification
// of medium 1 FAILED" named no file, and the copy failed "the archiver refused a value" (0x80070057).
// The file is named, with why, and the session stays for a resume.
TEST_F(BesideOthersTest, ACopiedFileRemovedFromTheTargetBeforeItsVerificationIsNamed) {
  const struct {
    const char* target;
    const char* copy;  // the copy of S:\Tree\one\a.bin on the target
  } cases[] = {{"E:", "E:\\one\\a.bin"}, {"share", "\\\\ZVNAS\\Backup\\one\\a.bin"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    // The verification reads the source before its copy.
    Session run({"copy", "S:\\Tree\\one", "--to", c.target, "--auto"}, m_.Folder(), false,
                {"ZV_CHANGE_AT=CreateFileW|S:\\Tree\\one\\a.bin|1|delete|" + std::string(c.copy)}, ZV_CLIENT_KILLABLE);
    EXPECT_EQ(run.Wait(), 1) << run.raw;
    EXPECT_TRUE(run.Has("killhook: delete " + std::string(c.copy) + ": done")) << run.raw;
    EXPECT_TRUE(run.Has("  verification of medium 1 FAILED: " + std::string(c.copy) +
                        " is no longer on the medium (another program deleted, renamed or moved it)"))
        << run.raw;
    EXPECT_EQ(run.raw.find("0x80070057"), std::string::npos) << run.raw;
    EXPECT_NE(run.raw.find("the session stays open: zvclient resume "), std::string::npos) << run.raw;
  }
}

}  // namespace

namespace {

// `yes y | zvclient copy` with a file whose copy fails the same way every time asked "Enter retries,
// s skips, q stops" hundreds of thousands of times a second, for ever. A retry that fails as the last
// one did is asked again a few times, the last time saying so; then the file counts as failed, and
// the run ends by itself.
TEST_F(BesideOthersTest, ARetryThatFailsAsTheLastOneIsAskedAFewTimesThenTheFileCountsAsFailed) {
  fs::create_directories(m_.HostPath(u"S:\\W"));
  std::ofstream(m_.HostPath(u"S:\\W") + "/a.txt", std::ios::binary) << "a";
  std::ofstream(m_.HostPath(u"S:\\W") + "/b.txt", std::ios::binary) << "b";
  // Every copy of a.txt fails with a read error of the disk under it.
  const YesRun run = UnderYes({"copy", "S:\\W", "--to", "share"}, m_.Folder(), "ZV_FAIL_AT=CopyFileExW|S:\\W\\a.txt|1+",
                              ZV_CLIENT_KILLABLE, 1 << 20, 60);
  ASSERT_NE(run.status, -1) << run.out.substr(0, 4000);
  EXPECT_NE(run.status, 0) << run.out;
  const int asked = Count(run.out, "Enter retries");
  EXPECT_GE(asked, 4) << run.out;
  EXPECT_LE(asked, 20) << run.out;
  EXPECT_NE(run.out.find("  Enter retries the file a last time (it failed 4 times in a row with this error; once more "
                         "and it counts as failed)"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("  S:\\W\\a.txt failed 5 times in a row with error 23: it counts as failed\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("copy complete"), std::string::npos) << run.out;
}

}  // namespace
