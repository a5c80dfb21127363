// A backup made again onto a disk or a share replaces each file whole, in place: the file's name
// holds its earlier copy or its new one whatever stops the copy, the copy's work files are those
// its session record names (never a user's file however it is named), nothing of them stays once
// the session ends, a repeated backup needs the room of one file beyond the new tree, and any name
// the first backup wrote can be replaced. zvclient runs as a process, killed at chosen calls
// (zvclient_killable), on the client tests' machine.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/testing/machine_builder.h"
#include "tests/client/client_machine.h"
#include "tests/client/client_process.h"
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

void Write(const std::string& hostPath, const std::string& bytes) {
  std::ofstream(hostPath, std::ios::binary | std::ios::trunc) << bytes;
}

using Files = std::map<std::string, std::string>;

// The files' names and sizes, for a failure's message.
std::string Describe(const Files& files) {
  std::string text;
  for (const auto& [name, bytes] : files) text += name + " (" + std::to_string(bytes.size()) + " bytes) ";
  return text;
}

// `size` bytes that tell `tag` apart.
std::string Bytes(const std::string& tag, std::size_t size) {
  std::string bytes;
  bytes.reserve(size);
  while (bytes.size() < size) bytes += tag + ":" + std::to_string(bytes.size()) + "\n";
  bytes.resize(size);
  return bytes;
}

class ReplaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zvclienttest::DeclareClientMachine(m_);
    m_.Build();
  }

  using Run = zvclienttest::ClientRun;
  Run Client(const std::vector<std::string>& args, const std::string& input = "") {
    return zvclienttest::RunClient(args, m_.Folder(), input);
  }

  std::string Root(const std::string& target) const {
    return target == "share" ? m_.Folder() + "/shares/ZVNAS/Backup" : m_.HostPath(u"E:\\");
  }
  std::string Pattern(const std::string& target) const { return target == "share" ? "\\\\ZVNAS\\Backup\\*" : "E:\\*"; }

  void Empty(const std::string& target) {
    for (const auto& entry : fs::directory_iterator(Root(target))) fs::remove_all(entry.path());
  }

  // Every file below the target's root: its path below the root, and its bytes.
  // (The share's write test file "access", which a kill during the check leaves, is not the
  // replace's matter here.)
  std::map<std::string, std::string> Held(const std::string& target) const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(Root(target))) {
      const std::string name = fs::relative(entry.path(), Root(target)).string();
      if (entry.is_regular_file() && !(target == "share" && name == "access")) files[name] = Read(entry.path());
    }
    return files;
  }

  // The source folder S:\`folder` holding `files` (name, bytes) and nothing else.
  std::string Source(const std::string& folder, const std::map<std::string, std::string>& files) {
    const std::string host = m_.HostPath(u"S:\\") + "/" + folder;
    fs::remove_all(host);
    fs::create_directories(host);
    for (const auto& [name, bytes] : files) Write(host + "/" + name, bytes);
    return host;
  }

  // The names of the sessions the listing names that begin with `prefix`.
  std::vector<std::string> Sessions(const std::string& prefix) {
    std::vector<std::string> names;
    for (const std::string& line : Client({"resume"}).lines)
      if (line.rfind("  " + prefix + "_", 0) == 0) names.push_back(line.substr(2, line.find(' ', 2) - 2));
    return names;
  }

  bool KilledReplace(const std::string& target, const std::string& kill, bool drop, const std::string& prefix);
  bool KilledRepeatedBackup(const std::string& target, const std::string& kill, const std::string& prefix);

  zvtesting::MachineBuilder m_;
};

class ReplaceOnTargetTest : public ReplaceTest, public ::testing::WithParamInterface<std::string> {};

// A source holding a.txt beside a.txt.zvold and a.txt.zvnew, backed up a second time: the copy took
// the user's a.txt.zvold for its own earlier copy of a.txt and removed it; a resume of a second
// backup killed on a new file did so too. A user's file of any name is copied and kept.
TEST_P(ReplaceOnTargetTest, AUsersFilesNamedLikeWorkFilesAreCopiedAndKept) {
  const std::string target = GetParam();
  const std::map<std::string, std::string> first = {
      {"a.txt", "first a"}, {"a.txt.zvold", "the user's zvold"}, {"a.txt.zvnew", "the user's zvnew"}};
  const std::string source = Source("User", first);
  const Run run1 = Client({"copy", "S:\\User", "--to", target, "--auto"});
  ASSERT_EQ(run1.status, 0) << run1.All();
  {
    SCOPED_TRACE("again with --yes");
    std::map<std::string, std::string> second = first;
    for (auto& [name, bytes] : second) bytes = "second " + bytes;
    Source("User", second);
    const Run run2 = Client({"copy", "S:\\User", "--to", target, "--auto", "--yes"});
    EXPECT_EQ(run2.status, 0) << run2.All();
    EXPECT_TRUE(run2.Has("zvclient: copy complete")) << run2.All();
    // The overwrite question is answered once for all, not once a file.
    const std::string all = run2.All();
    std::size_t said = 0;
    for (std::size_t at = 0; (at = all.find("(--yes: yes", at)) != std::string::npos; ++at) ++said;
    EXPECT_EQ(said, 1u) << all;
    std::map<std::string, std::string> expected;
    for (const auto& [name, bytes] : second) expected["User/" + name] = bytes;
    EXPECT_EQ(Held(target), expected);
  }
  {
    SCOPED_TRACE("again with --auto, killed on a new file, resumed");
    std::map<std::string, std::string> third = first;
    third["new.txt"] = "a new file";
    Source("User", third);
    Session killed({"copy", "S:\\User", "--to", target, "--auto", "--session", "Named"}, m_.Folder(), false,
                   {"ZV_KILL_AT=CopyFileExW|S:\\User\\new.txt|1"}, ZV_CLIENT_KILLABLE);
    EXPECT_EQ(killed.Wait(), 128 + SIGKILL) << killed.raw;
    const std::vector<std::string> sessions = Sessions("Named");
    ASSERT_EQ(sessions.size(), 1u);
    const Run resumed = Client({"resume", sessions[0], "--auto"});
    EXPECT_EQ(resumed.status, 0) << resumed.All();
    EXPECT_TRUE(resumed.Has("zvclient: copy complete")) << resumed.All();
    // --auto kept what the target held; nothing of it went.
    const std::map<std::string, std::string> held = Held(target);
    EXPECT_EQ(held.count("User/a.txt.zvold"), 1u);
    EXPECT_EQ(held.count("User/a.txt.zvnew"), 1u);
    EXPECT_EQ(held.count("User/a.txt"), 1u);
    EXPECT_EQ(held.size(), 4u);
  }
}

// Another program made a file under the work name a replace had taken (after the copy listed the
// folder, before the replace wrote it): the copy wrote over that file, took it for its new copy and
// renamed it onto the replaced file, or removed it with the work files the record named (at the
// medium's end, a resume or a drop). A work copy is made only under a name nobody holds, and the
// record names no other: the other program's file stays, whatever stops the copy.
TEST_P(ReplaceOnTargetTest, AFileAnotherMadeUnderAWorkNameIsKept) {
  const std::string target = GetParam();
  const std::string folder = (target == "share" ? std::string("\\\\ZVNAS\\Backup") : target) + "\\Two";
  const Files first{{"Two/a.bin", "first a"}, {"Two/b.bin", "first b"}};
  const Files second{{"Two/a.bin", "second a, longer"}, {"Two/b.bin", "second b, longer"}};
  // As the second file's copy begins, the first's new copy is under its work name, and the second's
  // work name is recorded, not yet made: the other program makes a file of that name.
  const std::string occupy = "ZV_CHANGE_AT=CopyFileExW|S:\\Two\\*|2|occupy|" + folder;
  // Killed as the first new copy takes its file's name, the work files made.
  const std::string kill = "ZV_KILL_AT=SetFileInformationByHandle|" + folder + "\\*|1";
  struct Way {
    const char* name;
    bool killed;
    const char* then;  // after the kill: "--auto" (resumed) or "--drop"
  };
  for (const Way& way : {Way{"run to its end", false, ""}, Way{"killed, resumed", true, "--auto"},
                         Way{"killed, dropped", true, "--drop"}}) {
    SCOPED_TRACE(way.name);
    Empty(target);
    Source("Two", {{"a.bin", "first a"}, {"b.bin", "first b"}});
    ASSERT_EQ(Client({"copy", "S:\\Two", "--to", target, "--auto"}).status, 0);
    Source("Two", {{"a.bin", "second a, longer"}, {"b.bin", "second b, longer"}});
    std::vector<std::string> hooks{occupy};
    if (way.killed) hooks.push_back(kill);
    Session run({"copy", "S:\\Two", "--to", target, "--auto", "--yes", "--session", "Taken"}, m_.Folder(), false,
                hooks, ZV_CLIENT_KILLABLE);
    const int status = run.Wait();
    const std::string said = "killhook: occupy " + folder + "\\";
    const std::size_t at = run.raw.find(said);
    ASSERT_NE(at, std::string::npos) << run.raw;
    const std::size_t end = run.raw.find(": done\n", at);
    ASSERT_NE(end, std::string::npos) << run.raw;
    const std::string others = "Two/" + run.raw.substr(at + said.size(), end - at - said.size());
    Files expected = second;
    expected[others] = "another program's file";
    if (!way.killed) {
      EXPECT_EQ(status, 0) << run.raw;
      EXPECT_NE(run.raw.find("zvclient: copy complete"), std::string::npos) << run.raw;
      EXPECT_TRUE(Held(target) == expected) << Describe(Held(target));
      continue;
    }
    ASSERT_EQ(status, 128 + SIGKILL) << run.raw;
    const std::vector<std::string> sessions = Sessions("Taken");
    ASSERT_EQ(sessions.size(), 1u);
    const bool resumed = std::string(way.then) == "--auto";
    const Run after = resumed ? Client({"resume", sessions[0], "--auto", "--yes"}) : Client({"resume", sessions[0], "--drop"});
    EXPECT_EQ(after.status, 0) << after.All();
    const Files held = Held(target);
    if (resumed) {
      EXPECT_TRUE(held == expected) << Describe(held);
      continue;
    }
    // Dropped: each name holds one of its copies, beside the other program's file only.
    EXPECT_EQ(held.count(others) ? held.at(others) : "<missing>", "another program's file") << Describe(held);
    for (const auto& [name, bytes] : first)
      EXPECT_TRUE(held.count(name) && (held.at(name) == bytes || held.at(name) == second.at(name))) << Describe(held);
    EXPECT_EQ(held.size(), 3u) << Describe(held);
  }
}

// A second backup of f.bin killed as `kill` says, then resumed (or dropped, `drop`): at the kill the
// name holds the first or the second copy whole; a resume ends with the second and nothing beside
// it, a drop leaves one of the two and nothing beside it. False when the copy was not killed.
bool ReplaceTest::KilledReplace(const std::string& target, const std::string& kill, bool drop, const std::string& prefix) {
  const std::string f1 = Bytes("first", 300000), f2 = Bytes("second", 310000);
  const Files first{{"One/f.bin", f1}}, second{{"One/f.bin", f2}};
  Empty(target);
  Source("One", {{"f.bin", f1}});
  EXPECT_EQ(Client({"copy", "S:\\One", "--to", target, "--auto"}).status, 0);
  Source("One", {{"f.bin", f2}});
  Session killed({"copy", "S:\\One", "--to", target, "--auto", "--yes", "--session", prefix}, m_.Folder(), false,
                 {kill}, ZV_CLIENT_KILLABLE);
  const int status = killed.Wait();
  if (status == 0) {
    EXPECT_TRUE(Held(target) == second) << Describe(Held(target));
    return false;
  }
  EXPECT_EQ(status, 128 + SIGKILL) << killed.raw;
  const std::string name = Read(Root(target) + "/One/f.bin");
  EXPECT_TRUE(name == f1 || name == f2) << name.size() << " bytes";
  const std::vector<std::string> sessions = Sessions(prefix);
  if (sessions.empty()) {
    // Killed before its session was recorded, or as it closed: one copy, whole, alone.
    const Files held = Held(target);
    EXPECT_TRUE(held == first || held == second) << Describe(held);
    return true;
  }
  EXPECT_EQ(sessions.size(), 1u);
  // Killed before its sources were recorded: nothing to go on with, as the listing says.
  const std::string records = m_.HostPath(u"C:\\Documents and Settings\\All Users\\Application Data\\ZRV");
  if (drop || !fs::exists(records + "/" + sessions[0] + ".zvclient")) {
    const Run dropped = Client({"resume", sessions[0], "--drop"});
    EXPECT_EQ(dropped.status, 0) << dropped.All();
    const Files held = Held(target);
    EXPECT_TRUE(held == first || held == second) << Describe(held);
    return true;
  }
  const Run resumed = Client({"resume", sessions[0], "--auto", "--yes"});
  EXPECT_EQ(resumed.status, 0) << resumed.All();
  EXPECT_TRUE(resumed.Has("zvclient: copy complete") ||
              resumed.Has("zvclient: the session " + sessions[0] +
                          " is complete: every medium was written; its record is removed"))
      << resumed.All();
  EXPECT_TRUE(Held(target) == second) << Describe(Held(target));
  return true;
}

// The kill sweeps, each in parts small enough to stay well under a minute in the sanitizer build
// on a busy machine: a target and a part (0 to 3).
class ReplaceSweepTest : public ReplaceTest, public ::testing::WithParamInterface<std::tuple<std::string, int>> {};

// A second backup killed at each host call of a file's replace and of its medium's end (the copy,
// each rename, removal and attribute change on the target, each flush): the earlier design left the
// target without the file's name between its two moves, a resume or a drop left its work files,
// and a resume killed again left the name empty. Odd parts drop each kill, even parts resume it;
// parts 0 and 1 take every other kill point, 2 and 3 the ones between.
TEST_P(ReplaceSweepTest, AReplaceKilledAtEachStepKeepsTheNameWholeAndLeavesNothing) {
  const auto& [target, part] = GetParam();
  const bool drop = part % 2 == 1;
  std::vector<std::string> kills{"ZV_KILL_AT=CopyFileExW|S:\\One\\f.bin|1"};
  // (Each flush is a durable write: the next test kills there.)
  for (const char* op : {"MoveFileExW", "SetFileInformationByHandle", "DeleteFileW", "SetFileAttributesW"})
    for (int n = 1; n <= 2; ++n) kills.push_back("ZV_KILL_AT=" + std::string(op) + "|" + Pattern(target) + "|" + std::to_string(n));
  int killed = 0;
  for (std::size_t k = static_cast<std::size_t>(part / 2); k < kills.size(); k += 2) {
    SCOPED_TRACE(kills[k] + (drop ? ", dropped" : ", resumed"));
    killed += KilledReplace(target, kills[k], drop, "R" + std::to_string(k) + (drop ? "d" : "r"));
  }
  EXPECT_GT(killed, 0);
}

// The same at the durable writes (the session database's, its record's, each flush): every fourth
// write, from a different one on each target (the two targets together take half of them); of
// those, resumed and dropped in turn, part p takes the p-th of every four.
TEST_P(ReplaceSweepTest, AReplaceKilledAtEachDurableWriteKeepsTheNameWholeAndLeavesNothing) {
  const auto& [target, part] = GetParam();
  int killed = 0;
  for (int n = (target == "share" ? 3 : 1) + 4 * part; n <= 80; n += 16) {
    SCOPED_TRACE("durable write " + std::to_string(n));
    if (!KilledReplace(target, "ZV_KILL_AT_SYNC=" + std::to_string(n), part % 2 == 1, "W" + std::to_string(n))) break;
    ++killed;
  }
  EXPECT_GT(killed, 0);
}

INSTANTIATE_TEST_SUITE_P(Parts, ReplaceSweepTest,
                         ::testing::Combine(::testing::Values("E:", "share"), ::testing::Values(0, 1, 2, 3)),
                         [](const auto& info) {
                           return (std::get<0>(info.param) == "E:" ? std::string("Usb") : std::string("Share")) +
                                  std::to_string(std::get<1>(info.param));
                         });

// The repeated backup of the sweeps below: files in two folders and a subfolder, each different
// in the second backup, in its bytes and its size.
Files FirstBackup() {
  return {{"Again/a.bin", Bytes("first a", 70000)}, {"Again/b.txt", Bytes("first b", 900)},
          {"Again/Sub/c.bin", Bytes("first c", 40000)}, {"Again/Sub/d.txt", Bytes("first d", 10)},
          {"Again/e.bin", Bytes("first e", 200000)}, {"Again/Sub/f.bin", Bytes("first f", 1)}};
}
Files SecondBackup() {
  return {{"Again/a.bin", Bytes("second a", 71000)}, {"Again/b.txt", Bytes("second b", 800)},
          {"Again/Sub/c.bin", Bytes("second c", 40000)}, {"Again/Sub/d.txt", Bytes("second d", 0)},
          {"Again/e.bin", Bytes("second e", 190000)}, {"Again/Sub/f.bin", Bytes("second f", 3)}};
}

// Whether the name of `path` (below a target's root) is one of the engine's work names.
bool IsWorkName(const std::string& path) { return fs::path(path).filename().string().rfind("~zv", 0) == 0; }

// The target holding the first backup of S:\Again (its files as a backup leaves them), the sources
// the second; the second backup killed as `kill` says. At the kill every file's name holds its
// first or its second copy whole, beside the engine's work files only; then the session is resumed
// (or, when a kill left nothing to resume, dropped and the backup made again): the target holds
// the second backup and nothing else. False when the backup was not killed.
bool ReplaceTest::KilledRepeatedBackup(const std::string& target, const std::string& kill, const std::string& prefix) {
  const Files first = FirstBackup(), second = SecondBackup();
  Empty(target);
  for (const auto& [name, bytes] : first) {
    const std::string path = Root(target) + "/" + name;
    fs::create_directories(fs::path(path).parent_path());
    Write(path, bytes);
    // A first backup's copy carries its source's write time from before the change. Written now,
    // c.bin (of the same size in both backups) could take the very time its changed source took
    // in SetUp: the resume would rightly take it for its own finished copy.
    fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(1));
  }
  Session killed({"copy", "S:\\Again", "--to", target, "--auto", "--yes", "--session", prefix}, m_.Folder(), false,
                 {kill}, ZV_CLIENT_KILLABLE);
  const int status = killed.Wait();
  if (status == 0) {
    EXPECT_TRUE(Held(target) == second) << Describe(Held(target));
    return false;
  }
  EXPECT_EQ(status, 128 + SIGKILL) << killed.raw;
  const Files atKill = Held(target);
  for (const auto& [name, bytes] : first) {
    const auto held = atKill.find(name);
    EXPECT_TRUE(held != atKill.end() && (held->second == bytes || held->second == second.at(name)))
        << name << " at the kill: " << Describe(atKill);
  }
  const std::vector<std::string> sessions = Sessions(prefix);
  EXPECT_LE(sessions.size(), 1u);
  const std::string records = m_.HostPath(u"C:\\Documents and Settings\\All Users\\Application Data\\ZRV");
  if (!sessions.empty() && fs::exists(records + "/" + sessions[0] + ".zvclient")) {
    const Run resumed = Client({"resume", sessions[0], "--auto", "--yes"});
    EXPECT_EQ(resumed.status, 0) << resumed.All();
  } else {
    // Killed before its sources were recorded, or as its session closed.
    if (!sessions.empty()) {
      EXPECT_EQ(Client({"resume", sessions[0], "--drop"}).status, 0);
    }
    const Files dropped = Held(target);
    for (const auto& [name, bytes] : dropped) EXPECT_FALSE(IsWorkName(name)) << name << " after the drop";
    const Run again = Client({"copy", "S:\\Again", "--to", target, "--auto", "--yes"});
    EXPECT_EQ(again.status, 0) << again.All();
  }
  EXPECT_TRUE(Held(target) == second) << Describe(Held(target));
  return true;
}

class RepeatedBackupSweepTest : public ReplaceTest,
                                public ::testing::WithParamInterface<std::tuple<std::string, int>> {
 protected:
  void SetUp() override {
    ReplaceTest::SetUp();
    Files tree;
    for (const auto& [name, bytes] : SecondBackup()) tree[name.substr(std::string("Again/").size())] = bytes;
    const std::string host = m_.HostPath(u"S:\\") + "/Again";
    fs::create_directories(host + "/Sub");
    for (const auto& [name, bytes] : tree) Write(host + "/" + name, bytes);
  }
};

// Shards of the durable-write sweep: shard k of kSweepShards takes every kSweepShards-th write.
constexpr int kSweepShards = 4;

// A repeated backup killed at each durable write (the session database's, its record's, every
// flush of the copy, the batch's among them), taken in turn by the shards, each resumed.
TEST_P(RepeatedBackupSweepTest, KilledAtEachDurableWriteEndsWithTheSecondBackup) {
  const auto& [target, shard] = GetParam();
  int killed = 0;
  for (int n = 1 + shard;; n += kSweepShards) {
    SCOPED_TRACE("durable write " + std::to_string(n));
    if (!KilledRepeatedBackup(target, "ZV_KILL_AT_SYNC=" + std::to_string(n), "W" + std::to_string(n)) ||
        HasFailure() || n > 400)
      break;
    ++killed;
  }
  EXPECT_GT(killed, 5);
}

INSTANTIATE_TEST_SUITE_P(Targets, RepeatedBackupSweepTest,
                         ::testing::Combine(::testing::Values("E:", "share"), ::testing::Range(0, kSweepShards)),
                         [](const auto& info) {
                           return (std::get<0>(info.param) == "E:" ? std::string("Usb") : std::string("Share")) +
                                  std::to_string(std::get<1>(info.param)) + "of" + std::to_string(kSweepShards);
                         });

// The same killed at each step of every replace: the copy of each file, each rename and each
// removal on the target (the replace's own, and the medium's end's), every call of each in turn.
// In shards: shard 2k + p takes the k-th step's calls of parity p.
class ReplaceStepSweepTest : public RepeatedBackupSweepTest {};

constexpr int kReplaceSteps = 4;

TEST_P(ReplaceStepSweepTest, KilledAtEachStepOfEveryReplaceEndsWithTheSecondBackup) {
  const auto& [target, shard] = GetParam();
  const int files = static_cast<int>(SecondBackup().size());
  // The copy's folder only: the share's write test makes and removes a file at its root.
  const std::string folder = (target == "share" ? std::string("\\\\ZVNAS\\Backup") : target) + "\\Again\\*";
  const std::pair<std::string, std::string> steps[kReplaceSteps] = {{"CopyFileExW", "S:\\Again\\*"},
                                                                    {"MoveFileExW", folder},
                                                                    {"SetFileInformationByHandle", folder},
                                                                    {"DeleteFileW", folder}};
  const auto& [op, pattern] = steps[shard / 2];
  int killed = 0;
  for (int n = 1 + shard % 2; n <= 2 * files && !HasFailure(); n += 2) {
    const std::string kill = "ZV_KILL_AT=" + op + "|" + pattern + "|" + std::to_string(n);
    SCOPED_TRACE(kill);
    // A call made fewer times than n is made by no later run either.
    if (!KilledRepeatedBackup(target, kill, op.substr(0, 4) + std::to_string(n))) break;
    ++killed;
  }
  // Every copy and every rename of the six files is a kill point.
  if (op == "CopyFileExW" || op == "SetFileInformationByHandle") {
    EXPECT_GE(killed, files / 2);
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, ReplaceStepSweepTest,
                         ::testing::Combine(::testing::Values("E:", "share"), ::testing::Range(0, 2 * kReplaceSteps)),
                         [](const auto& info) {
                           return (std::get<0>(info.param) == "E:" ? std::string("Usb") : std::string("Share")) +
                                  std::to_string(std::get<1>(info.param)) + "of" + std::to_string(2 * kReplaceSteps);
                         });

// A file named 126 x "é" (252 bytes of UTF-8, 126 UTF-16 units) written by a first backup could
// not be replaced: its work name, counted in UTF-16 units, passed the host's 255 bytes ("error 206
// (The file name or extension is too long.)", exit 3). A work name never makes a name too long.
TEST_P(ReplaceOnTargetTest, AFileWithTheLongestNameIsReplaced) {
  const std::string target = GetParam();
  std::string name;
  for (int i = 0; i < 126; ++i) name += "\xC3\xA9";
  Source("Long", {{name, "first"}});
  const Run first = Client({"copy", "S:\\Long", "--to", target, "--auto"});
  ASSERT_EQ(first.status, 0) << first.All();
  Source("Long", {{name, "second, longer"}});
  const Run second = Client({"copy", "S:\\Long", "--to", target, "--auto", "--yes"});
  EXPECT_EQ(second.status, 0) << second.All();
  EXPECT_FALSE(second.Mentions("error 206")) << second.All();
  EXPECT_EQ(Held(target), (std::map<std::string, std::string>{{"Long/" + name, "second, longer"}}));
}

// A planned file deleted before the copy reached it was left off, and the target's copy of it from
// the first backup removed with it, while "left off: 1 entry" said nothing of it. A file this run
// never wrote keeps the target's copy, and the summary says so.
TEST_P(ReplaceOnTargetTest, AFileLeftOffThatThisRunNeverWroteKeepsTheTargetsCopy) {
  const std::string target = GetParam();
  const std::string host = Source("Gone", {{"a.bin", "first a"}});
  fs::create_directories(host + "/z");
  Write(host + "/z/c.bin", "first c");
  ASSERT_EQ(Client({"copy", "S:\\Gone", "--to", target, "--auto"}).status, 0);
  Write(host + "/a.bin", "second a");
  Write(host + "/z/c.bin", "second c");
  // c.bin goes as a.bin is copied, before the copy reaches its folder.
  Session run({"copy", "S:\\Gone", "--to", target, "--auto", "--yes"}, m_.Folder(), false,
              {"ZV_CHANGE_AT=CopyFileExW|S:\\Gone\\a.bin|1|delete|S:\\Gone\\z\\c.bin"}, ZV_CLIENT_KILLABLE);
  EXPECT_EQ(run.WaitBounded(1 << 20, 60), 0) << run.raw;
  EXPECT_NE(run.raw.find("S:\\Gone\\z\\c.bin: gone since the copy was planned"), std::string::npos) << run.raw;
  EXPECT_NE(run.raw.find("zvclient: copy complete"), std::string::npos) << run.raw;
  EXPECT_NE(run.raw.find("the medium keeps its earlier copy of 1 of them"), std::string::npos) << run.raw;
  EXPECT_TRUE(Held(target) == (Files{{"Gone/a.bin", "second a"}, {"Gone/z/c.bin", "first c"}})) << Describe(Held(target));
}

// A work file the target would not let go (each removal fails): it was named only in the log. The
// copy completes and its summary names it.
TEST_P(ReplaceOnTargetTest, AWorkFileThatCannotBeRemovedIsNamedInTheSummary) {
  const std::string target = GetParam();
  Source("One", {{"f.bin", "first"}});
  ASSERT_EQ(Client({"copy", "S:\\One", "--to", target, "--auto"}).status, 0);
  Source("One", {{"f.bin", "second, longer"}});
  // Killed as the new copy, whole under its work name, was to take the file's name.
  Session killed({"copy", "S:\\One", "--to", target, "--auto", "--yes", "--session", "Stuck"}, m_.Folder(), false,
                 {"ZV_KILL_AT=SetFileInformationByHandle|" + Pattern(target) + "|1"}, ZV_CLIENT_KILLABLE);
  ASSERT_EQ(killed.Wait(), 128 + SIGKILL) << killed.raw;
  std::string work;
  for (const auto& entry : fs::directory_iterator(Root(target) + "/One"))
    if (entry.path().filename().string().rfind("~zv", 0) == 0) work = entry.path().filename().string();
  ASSERT_FALSE(work.empty()) << Describe(Held(target));
  const std::vector<std::string> sessions = Sessions("Stuck");
  ASSERT_EQ(sessions.size(), 1u);
  const std::string shown = (target == "share" ? "\\\\ZVNAS\\Backup" : "E:") + std::string("\\One\\") + work;
  Session resumed({"resume", sessions[0], "--auto", "--yes"}, m_.Folder(), false,
                  {"ZV_FAIL_AT=DeleteFileW|" + shown + "|1+"}, ZV_CLIENT_KILLABLE);
  EXPECT_EQ(resumed.WaitBounded(1 << 20, 60), 0) << resumed.raw;
  EXPECT_NE(resumed.raw.find("zvclient: copy complete"), std::string::npos) << resumed.raw;
  EXPECT_NE(resumed.raw.find("  not removed: 1 work file of the copy, left on the medium (the log "), std::string::npos)
      << resumed.raw;
  EXPECT_NE(resumed.raw.find("\n    " + shown + "\n"), std::string::npos) << resumed.raw;
  EXPECT_EQ(Read(Root(target) + "/One/f.bin"), "second, longer");
}

INSTANTIATE_TEST_SUITE_P(Targets, ReplaceOnTargetTest, ::testing::Values("E:", "share"),
                         [](const auto& info) { return info.param == "E:" ? std::string("Usb") : std::string("Share"); });

// E: (63 MiB, its room enforced at each write) holding a first backup of 48 MiB; every file
// rewritten at its size: the second backup passed the check, then failed "error 112 (There is not
// enough space on the disk.)", as every earlier copy was kept until the medium was done (the room
// of the tree twice). A repeated backup needs the room of its largest file beyond the new tree.
TEST_F(ReplaceTest, ARepeatedBackupThatPassesTheCheckFinishes) {
  std::map<std::string, std::string> files;
  for (const char* name : {"f1.bin", "f2.bin", "f3.bin", "f4.bin"}) files[name] = Bytes(std::string("first ") + name, 12 << 20);
  Source("Big", files);
  const Run first = Client({"copy", "S:\\Big", "--to", "E:", "--auto"});
  ASSERT_EQ(first.status, 0) << first.All();
  for (auto& [name, bytes] : files) bytes = Bytes("second " + name, 12 << 20);
  Source("Big", files);
  const Run second = Client({"copy", "S:\\Big", "--to", "E:", "--auto", "--yes"});
  EXPECT_EQ(second.status, 0) << second.All();
  EXPECT_TRUE(second.Has("zvclient: copy complete")) << second.All();
  std::map<std::string, std::string> expected;
  for (const auto& [name, bytes] : files) expected["Big/" + name] = bytes;
  EXPECT_TRUE(Held("E:") == expected) << Describe(Held("E:"));
  // One file larger would not fit beside the others while it is replaced: the check says so.
  files["f4.bin"] = Bytes("third", 15 << 20);
  Source("Big", files);
  const Run third = Client({"copy", "S:\\Big", "--to", "E:", "--auto", "--yes"});
  EXPECT_NE(third.status, 0) << third.All();
  EXPECT_FALSE(third.Mentions("error 112")) << third.All();
  EXPECT_FALSE(third.Mentions("copy complete")) << third.All();
}

}  // namespace
