// What a disk or a share held stays held: a copy killed anywhere and resumed ends with every file
// whole and verified, a file left off keeps the copy the target held before the run, and a copy
// that cannot be taken back off the target fails naming it. zvclient runs as a process, killed at
// chosen calls (zvclient_killable), on the client tests' machine.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/host/processes.h"
#include "platform/testing/machine_builder.h"
#include "sim/opticaldrive.h"
#include "tests/client/client_machine.h"
#include "tests/client/client_process.h"
#include "tests/client/default_machine.h"
#include "tests/client/source_tree.h"
#include "win/machine.h"
#include "win/text.h"

namespace {

namespace fs = std::filesystem;
using zvclienttest::Contents;
using zvclienttest::kTree;
using zvclienttest::Session;

std::string Read(const fs::path& hostPath) {
  std::ifstream in(hostPath, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class KeepHeldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zvclienttest::DeclareClientMachine(m_);
    m_.Build();
  }

  using Run = zvclienttest::ClientRun;
  Run Client(const std::vector<std::string>& args, const std::string& input = "") {
    return zvclienttest::RunClient(args, m_.Folder(), input);
  }

  // The host folder of a target's root.
  std::string Root(const std::string& target) const {
    return target == "share" ? m_.Folder() + "/shares/ZVNAS/Backup" : m_.HostPath(u"E:\\");
  }

  void Empty(const std::string& target) {
    for (const auto& entry : fs::directory_iterator(Root(target))) fs::remove_all(entry.path());
  }

  // The copy of source file `path` (S:\Tree\...) on the target, "<missing>" without one.
  std::string CopyOf(const std::string& target, const std::u16string& path) const {
    const fs::path copy = fs::path(Root(target)) / zvplatform::Utf16ToUtf8(path.substr(3));
    std::string host = copy.string();
    std::replace(host.begin(), host.end(), '\\', '/');
    return fs::exists(host) ? Read(host) : "<missing>";
  }

  // Every file of the tree on the target as its source is, and nothing of the copy's own beside.
  void ExpectWhole(const std::string& target) {
    for (const auto& [path, size] : kTree) {
      EXPECT_TRUE(CopyOf(target, path) == Contents(path, size)) << zvplatform::Utf16ToUtf8(path);
    }
    for (const auto& entry : fs::recursive_directory_iterator(Root(target))) {
      const std::string ext = entry.path().extension().string();
      const bool work = entry.path().filename().string().rfind("~zv", 0) == 0;
      EXPECT_TRUE(ext != ".zvnew" && ext != ".zvold" && !work) << entry.path();
    }
  }

  // The sessions the listing names that begin with `prefix`.
  std::vector<std::string> Sessions(const std::string& prefix) {
    std::vector<std::string> names;
    for (const std::string& line : Client({"resume"}).lines)
      if (line.rfind("  " + prefix + "_", 0) == 0) names.push_back(line.substr(2, line.find(' ', 2) - 2));
    return names;
  }

  // A copy of the tree onto `target` killed as `kill` (a killhook variable) says, then each session
  // it left resumed with --auto: each ends complete with no question of a file the session wrote,
  // and the target holds every file whole. False when the copy was not killed (it ran to its end).
  bool KilledAndResumed(const std::string& target, const std::string& kill, const std::string& prefix) {
    Empty(target);
    Session killed({"copy", "S:\\Tree", "--to", target, "--auto", "--session", prefix}, m_.Folder(), false, {kill},
                   ZV_CLIENT_KILLABLE);
    const int status = killed.Wait();
    if (status == 0) return false;
    EXPECT_EQ(status, 128 + SIGKILL) << killed.raw;
    const std::string records =
        m_.HostPath(u"C:\\Documents and Settings\\All Users\\Application Data\\ZRV");
    for (const std::string& name : Sessions(prefix)) {
      SCOPED_TRACE(name);
      // Killed before its sources were recorded: nothing to go on with, as the listing says.
      if (!fs::exists(records + "/" + name + ".zvclient")) {
        EXPECT_EQ(Client({"resume", name, "--drop"}).status, 0);
        continue;
      }
      const Run resumed = Client({"resume", name, "--auto"});
      EXPECT_EQ(resumed.status, 0) << resumed.All();
      EXPECT_TRUE(resumed.Has("zvclient: copy complete") ||
                  resumed.Has("zvclient: the session " + name +
                              " is complete: every medium was written; its record is removed"))
          << resumed.All();
      EXPECT_FALSE(resumed.Mentions("is already on the medium")) << resumed.All();
      EXPECT_FALSE(resumed.Mentions("skipped:")) << resumed.All();
      ExpectWhole(target);
    }
    return true;
  }

  zvtesting::MachineBuilder m_;
};

// A copy killed before a file's copy, or with the file half written, was resumed with --auto: the
// half-written file was "already on the medium", kept unverified, and the session ended "copy
// complete" with the file empty on the target. Each file of the tree, on a USB disk and on a share.
class KillEachFileTest : public KeepHeldTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(KillEachFileTest, ACopyKilledBeforeOrInAnyFileIsResumedWhole) {
  const std::string target = GetParam();
  const std::string root = target == "share" ? "\\\\ZVNAS\\Backup\\*" : "E:\\*";
  for (std::size_t file = 1; file <= kTree.size(); ++file) {
    for (const std::string& at : {std::string("ZV_KILL_AT=CopyFileExW|S:\\Tree\\*|"), "ZV_KILL_AT=WriteFile|" + root + "|"}) {
      SCOPED_TRACE(at + std::to_string(file));
      EXPECT_TRUE(KilledAndResumed(target, at + std::to_string(file), "K" + std::to_string(file)));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, KillEachFileTest, ::testing::Values("E:", "share"),
                         [](const auto& info) { return info.param == "E:" ? std::string("Usb") : std::string("Share"); });

// The same at each durable write of the copy (the session database's, its record's, each flush of
// the target), until the copy is no longer killed; in shards, each well under a minute in the
// sanitizer build on a busy machine: shard k of kWriteShards takes every kWriteShards-th write.
class KillEachWriteTest : public KeepHeldTest, public ::testing::WithParamInterface<std::tuple<std::string, int>> {};

constexpr int kWriteShards = 8;

TEST_P(KillEachWriteTest, ACopyKilledAtEachDurableWriteIsResumedWhole) {
  const auto& [target, shard] = GetParam();
  int killed = 0;
  for (int write = 1 + shard; write <= 80; write += kWriteShards) {
    SCOPED_TRACE("killed at durable write " + std::to_string(write));
    if (!KilledAndResumed(target, "ZV_KILL_AT_SYNC=" + std::to_string(write), "W" + std::to_string(write))) break;
    ++killed;
  }
  // Each shard kills at least once (its first write is among the first eight): more than five
  // kill points a target in all.
  EXPECT_GT(killed, 0);
}

INSTANTIATE_TEST_SUITE_P(Targets, KillEachWriteTest,
                         ::testing::Combine(::testing::Values("E:", "share"), ::testing::Range(0, kWriteShards)),
                         [](const auto& info) {
                           return (std::get<0>(info.param) == "E:" ? std::string("Usb") : std::string("Share")) +
                                  std::to_string(std::get<1>(info.param)) + "of" + std::to_string(kWriteShards);
                         });

// A copy whose verification finds a file unlike its source (damaged on the target after it was
// written, its size and time kept) writes it again when the user says so, in the run and in a
// resume of a run killed at that question; the file was "already on the medium", kept, and the
// medium said written. Under --auto a disk's failed medium stops, the session kept, never complete.
TEST_F(KeepHeldTest, AFileItsVerificationFoundUnlikeIsWrittenAgain) {
  // The verification reads the source first: the copy is damaged as it begins to read it.
  const std::string damage = "ZV_CHANGE_AT=ReadFile|S:\\Tree\\one\\a.bin|2|disguise|E:\\Tree\\one\\a.bin";
  const std::string again = "  write the medium again?";
  {
    SCOPED_TRACE("in the run");
    Session run({"copy", "S:\\Tree", "--to", "E:"}, m_.Folder(), false, {damage}, ZV_CLIENT_KILLABLE);
    ASSERT_NE(run.Await(again), "") << run.raw;
    run.Send("\n");
    EXPECT_EQ(run.WaitBounded(1 << 20, 60), 0) << run.raw;
    EXPECT_NE(run.raw.find("copy complete"), std::string::npos) << run.raw;
    EXPECT_EQ(run.raw.find("is already on the medium"), std::string::npos) << run.raw;
    ExpectWhole("E:");
  }
  {
    SCOPED_TRACE("in a resume");
    Empty("E:");
    Session run({"copy", "S:\\Tree", "--to", "E:", "--session", "Damaged"}, m_.Folder(), false, {damage},
                ZV_CLIENT_KILLABLE);
    ASSERT_NE(run.Await(again), "") << run.raw;
    run.Signal(SIGKILL);
    run.Wait();
    const std::vector<std::string> sessions = Sessions("Damaged");
    ASSERT_EQ(sessions.size(), 1u);
    const Run automatic = Client({"resume", sessions[0], "--auto"});
    EXPECT_NE(automatic.status, 0) << automatic.All();
    EXPECT_FALSE(automatic.Mentions("copy complete")) << automatic.All();
    const Run resumed = Client({"resume", sessions[0]}, "\n");
    EXPECT_EQ(resumed.status, 0) << resumed.All();
    EXPECT_TRUE(resumed.Has("zvclient: copy complete")) << resumed.All();
    EXPECT_FALSE(resumed.Mentions("is already on the medium")) << resumed.All();
    ExpectWhole("E:");
  }
}

// A backup made again over an earlier one, with --yes, while a file of it is edited or deleted
// during the copy, after its own copy: the file is left off, and the copy this run wrote of it is
// removed. The earlier copy went when the new one took its name (kept until the medium was done,
// it held its room: a repeated backup needed the room of its tree twice); a file this run never
// wrote keeps the target's copy (ReplaceTest). The files not left off are the new ones, and nothing
// of the copy's own stays.
TEST_F(KeepHeldTest, AFileLeftOffAfterItsCopyLeavesNoCopyOfThisRun) {
  const std::u16string a = u"S:\\Tree\\one\\a.bin";
  const std::u16string b = u"S:\\Tree\\one\\b.txt";
  for (const std::string target : {"E:", "share"}) {
    for (const std::string how : {"rewrite", "delete"}) {
      SCOPED_TRACE(target + ", " + how);
      Empty(target);
      // The first backup, then sources that moved on since.
      std::ofstream(m_.HostPath(a), std::ios::binary) << "first a";
      std::ofstream(m_.HostPath(b), std::ios::binary) << "first b";
      const Run first = Client({"copy", "S:\\Tree\\one", "--to", target, "--auto"});
      ASSERT_EQ(first.status, 0) << first.All();
      std::ofstream(m_.HostPath(a), std::ios::binary) << "second a, longer";
      std::ofstream(m_.HostPath(b), std::ios::binary) << "second b, longer";
      // a.bin changes once it is copied, as b.txt's copy starts.
      Session again({"copy", "S:\\Tree\\one", "--to", target, "--auto", "--yes"}, m_.Folder(), false,
                    {"ZV_CHANGE_AT=CopyFileExW|" + zvplatform::Utf16ToUtf8(b) + "|1|" + how + "|" +
                     zvplatform::Utf16ToUtf8(a)},
                    ZV_CLIENT_KILLABLE);
      EXPECT_EQ(again.Wait(), 0) << again.raw;
      EXPECT_NE(again.raw.find("  left off: 1 entry of the sources, named as it was copied\n"), std::string::npos)
          << again.raw;
      const std::string root = Root(target);
      std::string kept = "<none>", written;
      for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.path().filename() == "a.bin") kept = Read(entry.path());
        if (entry.path().filename() == "b.txt") written = Read(entry.path());
        const std::string ext = entry.path().extension().string();
        const bool work = entry.path().filename().string().rfind("~zv", 0) == 0;
      EXPECT_TRUE(ext != ".zvnew" && ext != ".zvold" && !work) << entry.path();
      }
      EXPECT_EQ(kept, "<none>");
      EXPECT_EQ(written, "second b, longer");
    }
  }
}

// A copy killed once a.bin was whole on the target, resumed while a.bin changes: the resume kept
// the session's own copy of it (written by the killed process), unlike its source, and said "the
// medium keeps its earlier copy". What the session wrote is this run's: it goes.
TEST_F(KeepHeldTest, AFileLeftOffInAResumeLeavesNoCopyTheSessionWrote) {
  const std::string a = "S:\\Tree\\one\\a.bin", b = "S:\\Tree\\one\\b.txt";
  for (const std::string target : {"E:", "share"}) {
    SCOPED_TRACE(target);
    Empty(target);
    Session killed({"copy", "S:\\Tree\\one", "--to", target, "--auto", "--session", "Changed"}, m_.Folder(), false,
                   {"ZV_KILL_AT=CopyFileExW|" + b + "|1"}, ZV_CLIENT_KILLABLE);
    ASSERT_EQ(killed.Wait(), 128 + SIGKILL) << killed.raw;
    const std::string copyA = Root(target) + "/one/a.bin", copyB = Root(target) + "/one/b.txt";
    ASSERT_TRUE(fs::exists(copyA));
    const std::vector<std::string> sessions = Sessions("Changed");
    ASSERT_EQ(sessions.size(), 1u);
    Session resumed({"resume", sessions[0], "--auto", "--yes"}, m_.Folder(), false,
                    {"ZV_CHANGE_AT=CopyFileExW|" + b + "|1|rewrite|" + a}, ZV_CLIENT_KILLABLE);
    EXPECT_EQ(resumed.WaitBounded(1 << 20, 60), 0) << resumed.raw;
    EXPECT_NE(resumed.raw.find("  left off: 1 entry of the sources, named as it was copied\n"), std::string::npos)
        << resumed.raw;
    EXPECT_FALSE(fs::exists(copyA)) << "the session's copy of the file left off stays";
    EXPECT_EQ(Read(copyB), Read(m_.HostPath(u"S:\\Tree\\one\\b.txt")));
    // The file as it was, for the next target.
    std::ofstream(m_.HostPath(u"S:\\Tree\\one\\a.bin"), std::ios::binary)
        << Contents(u"S:\\Tree\\one\\a.bin", kTree.at(u"S:\\Tree\\one\\a.bin"));
  }
}

// A left-off file's copy that cannot be removed stayed on the target, unverified and unlike its
// source, while the copy ended "left off: 1" with exit 0 and logged nothing. The copy fails and
// names the file.
TEST_F(KeepHeldTest, ALeftOffCopyThatCannotBeRemovedFailsTheCopy) {
  const std::string a = "S:\\Tree\\one\\a.bin";
  Session run({"copy", "S:\\Tree\\one", "--to", "E:", "--auto", "--yes"}, m_.Folder(), false,
              {"ZV_CHANGE_AT=CopyFileExW|S:\\Tree\\one\\b.txt|1|rewrite|" + a,
               "ZV_FAIL_AT=DeleteFileW|E:\\one\\a.bin|1"},
              ZV_CLIENT_KILLABLE);
  EXPECT_NE(run.Wait(), 0) << run.raw;
  EXPECT_EQ(run.raw.find("copy complete"), std::string::npos) << run.raw;
  EXPECT_NE(run.raw.find("zvclient: the copy failed: a file left off the media could not be taken off the medium, "
                        "where it stays unlike its source: S:\\Tree\\one\\a.bin on E: "),
            std::string::npos)
      << run.raw;
}

// The session's own written CD-RW back in the simulated D: was erased on a yes for the next
// medium: by a user who pressed Enter without swapping and answered y, and by a resume with --auto
// --yes of a copy stopped at that question; the run then ended with two discs for three media. It
// is named by its recorded volume name and serial, and never erased.
TEST_F(KeepHeldTest, TheSessionsOwnRewritableDiscIsNeverErased) {
  ASSERT_EQ(zvsim::LoadMedium(u'D', zvsim::MediumKind::CdRw, 1536), zvsim::Result::Ok);
  const std::string own = "  D: holds medium 1 of this session (ZVBACKUP_1 ";
  std::string session;
  {
    Session run({"copy", "S:\\Tree", "--to", "cd", "--medium", "1", "--session", "Rewritable"}, m_.Folder());
    ASSERT_NE(run.Await("insert medium 2 of 3: "), "") << run.raw;
    run.Send("\n");
    ASSERT_NE(run.Await(own), "") << run.raw;
    run.Send("y\n");
    ASSERT_NE(run.Await(own), "") << run.raw;
    run.Send("q\n");
    EXPECT_EQ(run.WaitBounded(1 << 20, 60), 3) << run.raw;
    EXPECT_EQ(run.raw.find("erased ("), std::string::npos) << run.raw;
    EXPECT_EQ(run.raw.find("y or yes erases"), std::string::npos) << run.raw;
    const std::vector<std::string> sessions = Sessions("Rewritable");
    ASSERT_EQ(sessions.size(), 1u);
    session = sessions[0];
  }
  zvsim::DriveState s;
  ASSERT_EQ(zvsim::GetState(u'D', &s), zvsim::Result::Ok);
  EXPECT_NE(s.status, zvsim::MediumStatus::Blank);
  const Run resumed = Client({"resume", session, "--auto", "--yes"});
  EXPECT_EQ(resumed.status, 0) << resumed.All();
  EXPECT_TRUE(resumed.Mentions(own)) << resumed.All();
  EXPECT_FALSE(resumed.Mentions("erased (")) << resumed.All();
  EXPECT_TRUE(resumed.Has("zvclient: copy complete")) << resumed.All();
}

// A copy onto CD-RWs killed after "medium 1 written and verified" and before the session's record
// was saved with that disc's identity: the resume took the session's own disc in D: for a written
// CD-RW of anyone's, erased it on --yes and ended "copy complete" with two discs for three media. A
// disc is named in the record before its burn, and one the session counts written whose identity
// never reached the record is known by its volume name. A kill at each save of the record, each
// resumed with --auto --yes: no disc is ever erased, and each run completes.
TEST_F(KeepHeldTest, NoSaveOfTheRecordLetsAResumeEraseADiscOfTheSession) {
  const std::string record = "C:\\Documents and Settings\\All Users\\Application Data\\ZRV\\*.zvclient*";
  int afterAVerifiedDisc = 0;
  for (int save = 1;; ++save) {
    SCOPED_TRACE("killed at save " + std::to_string(save) + " of the record");
    ASSERT_LT(save, 20) << "the copy saves its record without end";
    zvsim::Eject(u'D');
    ASSERT_EQ(zvsim::LoadMedium(u'D', zvsim::MediumKind::CdRw, 1536), zvsim::Result::Ok);
    const std::string prefix = "Save" + std::to_string(save);
    Session killed({"copy", "S:\\Tree", "--to", "cd", "--medium", "1", "--auto", "--yes", "--session", prefix},
                   m_.Folder(), false, {"ZV_KILL_AT=MoveFileExW|" + record + "|" + std::to_string(save)},
                   ZV_CLIENT_KILLABLE);
    const int status = killed.WaitBounded(1 << 20, 60);
    if (status == 0) break;  // no save left to kill at
    ASSERT_EQ(status, 128 + SIGKILL) << killed.raw;
    const std::vector<std::string> sessions = Sessions(prefix);
    ASSERT_EQ(sessions.size(), 1u);
    if (killed.raw.find("  medium 1 written and verified") == std::string::npos) {
      Client({"resume", sessions[0], "--drop"});
      continue;
    }
    ++afterAVerifiedDisc;
    const Run resumed = Client({"resume", sessions[0], "--auto", "--yes"});
    EXPECT_EQ(resumed.status, 0) << killed.raw << resumed.All();
    EXPECT_TRUE(resumed.Has("zvclient: copy complete") ||
                resumed.Has("zvclient: the session " + sessions[0] +
                            " is complete: every medium was written; its record is removed"))
        << resumed.All();
    EXPECT_FALSE(resumed.Mentions("erased (")) << killed.raw << resumed.All();
  }
  EXPECT_GE(afterAVerifiedDisc, 4);
}

// A disc whose every file was left off (its one file changed during its burn) was burnt again
// empty, failed twice (the second time through the failover engine), and the copy failed with
// medium 3 never written. Such a medium is not written: the blank disc serves the next medium. The
// summary then counted it ("media: 3 of 3") where two discs exist: it counts the media there are.
TEST_F(KeepHeldTest, AMediumWhoseEveryFileWasLeftOffIsNotWritten) {
  fs::create_directories(m_.HostPath(u"S:\\Big"));
  for (const char* name : {"x", "y", "z"})
    std::ofstream(m_.HostPath(u"S:\\Big\\") + "/" + name + ".bin", std::ios::binary) << std::string(700000, name[0]);
  // The file of medium 2 changes as its disc is burnt (the burn reads the medium's image).
  Session run({"copy", "S:\\Big", "--to", "cd", "--medium", "1", "--auto", "--yes"}, m_.Folder(), false,
              {"ZV_CHANGE_AT=ReadFile|C:\\Temp\\ZVBACKUP_2.iso|1|rewrite|S:\\Big\\z.bin"}, ZV_CLIENT_KILLABLE);
  EXPECT_EQ(run.WaitBounded(1 << 20, 60), 0) << run.raw;
  EXPECT_NE(run.raw.find("S:\\Big\\z.bin: changed while it was copied"), std::string::npos) << run.raw;
  EXPECT_NE(run.raw.find("\nmedium 2 of 3: not written, every file of it was left off\n"), std::string::npos) << run.raw;
  EXPECT_NE(run.raw.find("  medium 3 written and verified"), std::string::npos) << run.raw;
  EXPECT_EQ(run.raw.find("  medium 2 written"), std::string::npos) << run.raw;
  EXPECT_EQ(run.raw.find("FAILED"), std::string::npos) << run.raw;
  EXPECT_NE(run.raw.find("zvclient: copy complete"), std::string::npos) << run.raw;
  EXPECT_NE(run.raw.find("\n  media:    2 of 2 (the plan had 3; 1 was not written, every file of it left off), on D: "),
            std::string::npos)
      << run.raw;
}

// A burn killed leaves its process's id as the drive's holder; once the host gave that id to
// another process, every resume failed "the operation failed" and the drive could not be freed.
// The holder is the process that started when it was recorded: one of that id started since holds
// nothing, while the holder itself, still running, holds the drive.
TEST_F(KeepHeldTest, ADriveHeldByAProcessWhoseIdWasReusedIsFree) {
  ASSERT_EQ(zvsim::LoadMedium(u'D', zvsim::MediumKind::CdR, 1536), zvsim::Result::Ok);
  const pid_t other = fork();
  if (other == 0) {
    execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(other, 0);
  const unsigned long long started = zvplatform::host::ProcessStartTicks(other);
  ASSERT_GT(started, 0u);
  const std::string state = m_.Folder() + "/state/optical-D";
  auto holdBy = [&](unsigned long long since) {
    std::istringstream in(Read(state));
    std::string text;
    for (std::string line; std::getline(in, line);)
      if (line.rfind("busy", 0) != 0) text += line + "\n";
    std::ofstream(state, std::ios::binary | std::ios::trunc)
        << text << "busy=" << other << "\nbusysince=" << since << "\n";
  };
  {
    SCOPED_TRACE("held by the running process that took it");
    holdBy(started);
    const Run run = Client({"copy", "S:\\Tree\\one", "--to", "cd", "--medium", "1", "--auto"});
    EXPECT_NE(run.status, 0) << run.All();
    EXPECT_FALSE(run.Mentions("copy complete")) << run.All();
    EXPECT_TRUE(run.Mentions("(busy: process " + std::to_string(other) + " works on it)")) << run.All();
  }
  {
    SCOPED_TRACE("held by a process that ended, whose id another one has now");
    holdBy(started - 1);
    const Run run = Client({"copy", "S:\\Tree\\one", "--to", "cd", "--medium", "1", "--auto"});
    EXPECT_EQ(run.status, 0) << run.All();
    EXPECT_TRUE(run.Has("zvclient: copy complete")) << run.All();
  }
  kill(other, SIGKILL);
  waitpid(other, nullptr, 0);
}

// A second archive onto the writer another archive holds put a blank disc in (taking the first
// one's written disc out) before its Check refused it; the first copy's verification then failed
// and it swapped discs for ever. The drive is held before any disc is put in: the second archive
// is refused, and the first one's disc stays as it was. On the default machine (the COM server).
class HeldWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = zvplatform::NewMachineFolder("zv-held-");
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

TEST_F(HeldWriterTest, ASecondArchiveOntoAHeldWriterLeavesItsDiscAlone) {
  ASSERT_EQ(zvsim::Eject(u'D'), zvsim::Result::Ok);
  ASSERT_EQ(zvsim::LoadMedium(u'D', zvsim::MediumKind::CdR, 6144), zvsim::Result::Ok);
  Session first({"archive", "S:\\Sample\\Music", "--to", "cd"}, folder_);
  ASSERT_NE(first.Await("insert medium 2 of "), "") << first.raw;
  // The drive's state and its disc, as the host holds them.
  auto disc = [&] {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder_ + "/state/optical/D"))
      if (entry.is_regular_file()) files[entry.path().string()] = Read(entry.path());
    return files;
  };
  const auto before = disc();
  const zvclienttest::ClientRun second =
      zvclienttest::RunClient({"archive", "S:\\Sample\\Music", "--to", "cd", "--auto"}, folder_);
  EXPECT_EQ(second.status, 1) << second.All();
  EXPECT_TRUE(second.Mentions("the target is in use by another copy")) << second.All();
  EXPECT_FALSE(second.Mentions("goes into D:")) << second.All();
  EXPECT_TRUE(disc() == before);
  EXPECT_FALSE(before.empty());
  first.Send("q\n");
  EXPECT_EQ(first.WaitBounded(1 << 20, 60), 3) << first.raw;
}

}  // namespace
