// zvclient's listing and resume of sessions in the states that kills, changed sources and damaged
// databases leave, run as processes on a fresh machine: a CD writer of the PrimoSDK simulator, a
// USB disk and a small source tree. The database is read and changed with sqlite3 where a test
// puts it in a state a kill would leave.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/testing/machine_builder.h"
#include "platform/testing/tools.h"
#include "sim/opticaldrive.h"
#include "tests/client/client_machine.h"
#include "tests/client/client_process.h"
#include "tests/client/source_tree.h"
#include "win/text.h"

namespace {

using zvclienttest::Contents;
using zvclienttest::kTree;
using zvclienttest::Session;

constexpr std::uint64_t kDiscSectors = 1536;  // a CD-R with room for one medium of 1 MB
constexpr char kNoSession[] =
    "no session to resume in C:\\Documents and Settings\\All Users\\Application Data\\ZRV\\ZVSessions.db";
constexpr char kStoppedAfterOne[] = "zvclient: stopped after medium 1 of 3; the session stays open: zvclient resume ";

class SessionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zvclienttest::DeclareClientMachine(m_);
    m_.Build();
    records_ = m_.HostPath(u"C:\\Documents and Settings\\All Users\\Application Data\\ZRV");
    db_ = records_ + "/ZVSessions.db";
  }

  using Run = zvclienttest::ClientRun;
  Run Client(const std::vector<std::string>& args, const std::string& input = "") {
    return zvclienttest::RunClient(args, m_.Folder(), input);
  }

  std::string Sql(const std::string& statement) { return zvtesting::RunTool({"sqlite3", db_, statement}).out; }

  static void SwapDisc() {
    ASSERT_EQ(zvsim::Eject(u'D'), zvsim::Result::Ok);
    ASSERT_EQ(zvsim::LoadMedium(u'D', zvsim::MediumKind::CdR, kDiscSectors), zvsim::Result::Ok);
  }

  // A copy of S:\Tree onto discs of 1 MB stopped after its first disc: the session's name.
  std::string StoppedAfterTheFirstDisc(const std::string& prefix) {
    SwapDisc();
    const Run run = Client({"copy", "S:\\Tree", "--to", "cd", "--medium", "1", "--session", prefix});
    EXPECT_EQ(run.status, 3) << run.All();
    const std::string stop = run.Starting(kStoppedAfterOne);
    EXPECT_FALSE(stop.empty()) << run.All();
    return stop.substr(stop.rfind(' ') + 1);
  }

  bool Recorded(const std::string& session) const {
    return std::filesystem::exists(records_ + "/" + session + ".zvclient");
  }

  // The line of `session` in the listing of `zvclient resume`.
  static std::string Listed(const std::string& session, const std::string& state) {
    return "  " + session + std::string(session.size() < 24 ? 24 - session.size() : 0, ' ') + " " + state;
  }

  zvtesting::MachineBuilder m_;
  std::string records_, db_;
};

// ---- sessions that a kill left between the database and the session's record

// A copy killed after its Session row was committed and before its record was written is listed
// with what works on it: it has no plan and no sources to plan again from, so only --drop (it was
// listed "no record of its target (--to TARGET)", and a resume with --to failed "the session has
// no media left (0x800400DB)").
TEST_F(SessionsTest, ASessionKilledBeforeItsRecordIsListedWithWhatWorks) {
  ASSERT_EQ(Client({"copy", "S:\\Tree\\one", "--to", "E:", "--session", "First"}).status, 0);
  std::string session;
  for (int write = 1; write <= 80 && session.empty(); ++write) {
    const std::string prefix = "K" + std::to_string(write);
    Session killed({"copy", "S:\\Tree", "--to", "E:", "--session", prefix}, m_.Folder(), false,
                   {"ZV_KILL_AT_SYNC=" + std::to_string(write)}, ZV_CLIENT_KILLABLE);
    if (killed.Wait() != 128 + SIGKILL) break;
    const std::string name = Sql("SELECT Name FROM Session WHERE Name LIKE '" + prefix + "\\_%' ESCAPE '\\';");
    if (!name.empty() && !Recorded(name.substr(0, name.size() - 1))) session = name.substr(0, name.size() - 1);
    else if (!name.empty()) Client({"resume", name.substr(0, name.size() - 1), "--drop"});
  }
  ASSERT_FALSE(session.empty()) << "no kill left a session without its record";

  const Run listing = Client({"resume"});
  EXPECT_TRUE(listing.Has(Listed(session, "not planned and no record of its sources: only --drop removes it")))
      << listing.All();
  for (const std::vector<std::string>& resume :
       {std::vector<std::string>{"resume", session}, {"resume", session, "--to", "E:"}}) {
    const Run run = Client(resume);
    EXPECT_EQ(run.status, 1) << run.All();
    EXPECT_TRUE(run.Has("zvclient: the session " + session +
                        " was never planned and has no record of its sources: nothing can go on with it; zvclient "
                        "resume " + session + " --drop removes it"))
        << run.All();
    EXPECT_FALSE(run.Mentions("0x800400DB")) << run.All();
  }
  EXPECT_EQ(Client({"resume", session, "--drop"}).status, 0);
  EXPECT_TRUE(Client({"resume"}).Has(kNoSession));
}

// A kill after the copy committed its session and before it removed its record leaves a record of a
// complete session; a kill that undid the first writes of a session leaves a record with no session
// at all. The listing shows each (it showed neither); the first is closed, never "resumed" as
// "plan: medium 0 of 0 is next", the other planned again from its recorded sources.
TEST_F(SessionsTest, ARecordWithoutAnOpenSessionIsListedAndNeverResumedAsNothing) {
  ASSERT_EQ(Client({"copy", "S:\\Tree\\one", "--to", "E:", "--session", "Done"}).status, 0);
  std::string done = Sql("SELECT Name FROM Session;");
  done.pop_back();
  // The commit window's two states: files and media gone with the status still "copying", and the
  // status "complete"; each with its record left beside it.
  const std::string record = "[zvclient]\r\nTarget=E:\r\nMedium=650\r\nSession=Done\r\nSources=1\r\nSource1=S:\\Tree\\one\r\n";
  std::ofstream(records_ + "/" + done + ".zvclient", std::ios::binary) << record;
  std::ofstream(records_ + "/Gone_1797206400.zvclient", std::ios::binary)
      << "[zvclient]\r\nTarget=E:\r\nMedium=650\r\nSession=Gone\r\nSources=1\r\nSource1=S:\\Tree\\two\r\n";
  for (const char* status : {"1", "2"}) {
    SCOPED_TRACE(std::string("status ") + status);
    ASSERT_EQ(Sql(std::string("UPDATE Session SET Status = ") + status + "; SELECT changes();"), "1\n");
    std::ofstream(records_ + "/" + done + ".zvclient", std::ios::binary) << record;
    const Run listing = Client({"resume"});
    EXPECT_EQ(listing.status, 0);
    EXPECT_TRUE(listing.Has(Listed(done, "complete, only its record was left; resume closes it; onto E:"))) << listing.All();
    EXPECT_TRUE(listing.Has(Listed("Gone_1797206400", "not planned (resume plans it again); onto E:")))
        << listing.All();
    const Run run = Client({"resume", done});
    EXPECT_EQ(run.status, 0) << run.All();
    EXPECT_TRUE(run.Has("zvclient: the session " + done + " is complete: every medium was written; its record is removed"))
        << run.All();
    EXPECT_FALSE(run.Mentions("of 0")) << run.All();
    EXPECT_FALSE(Recorded(done));
    EXPECT_FALSE(Client({"resume"}).Mentions(done));
  }
  const Run gone = Client({"resume", "Gone_1797206400"});
  EXPECT_EQ(gone.status, 0) << gone.All();
  EXPECT_TRUE(gone.Has("zvclient: copy complete")) << gone.All();
  EXPECT_TRUE(Client({"resume"}).Has(kNoSession));
}

// A session whose every medium is written (a kill after the last medium's files were committed)
// is closed by its resume at once: no disc is asked for or loaded (it asked for a blank disc, and
// with --auto loaded one and said "media 3 of 3 (0 written in this run)").
TEST_F(SessionsTest, ASessionWithEveryMediumWrittenClosesAtOnce) {
  for (const bool automatic : {false, true}) {
    SCOPED_TRACE(automatic ? "--auto" : "asked");
    const std::string session = StoppedAfterTheFirstDisc(automatic ? "Auto" : "Asked");
    // As the copy leaves it while it writes: the status "copying".
    ASSERT_EQ(Sql("UPDATE File SET State = 3; SELECT changes() > 0; UPDATE Session SET Status = 1;"), "1\n");
    const Run listing = Client({"resume"});
    ASSERT_TRUE(listing.Has(Listed(session, "every medium written; onto cd (discs of 1 MB)"))) << listing.All();
    ASSERT_EQ(zvsim::Eject(u'D'), zvsim::Result::Ok);  // no disc in the drive: none may be needed
    std::vector<std::string> args{"resume", session};
    if (automatic) args.push_back("--auto");
    const Run run = Client(args, "");
    EXPECT_EQ(run.status, 0) << run.All();
    EXPECT_TRUE(run.Has("zvclient: copy complete")) << run.All();
    EXPECT_TRUE(run.Has("  media:    3 of 3 (each written before this run), on D: ZVSIM DVD-RW SIM 1.00")) << run.All();
    EXPECT_FALSE(run.Mentions("blank")) << run.All();
    EXPECT_FALSE(run.Mentions("insert")) << run.All();
    zvsim::DriveState state;
    ASSERT_EQ(zvsim::GetState(u'D', &state), zvsim::Result::Ok);
    EXPECT_FALSE(state.medium) << "a disc was loaded";
    EXPECT_FALSE(Client({"resume"}).Mentions(session));
    EXPECT_FALSE(Recorded(session));
  }
}

// ---- changed sources

// A folder still to be written that is gone is one changed source, named once (it was "2 sources
// changed", the folder named twice, and "put them back").
TEST_F(SessionsTest, ARemovedFolderIsOneChangedSource) {
  const std::string session = StoppedAfterTheFirstDisc("Removed");
  // The folder of the third medium.
  const std::string folder = Sql("SELECT f.SourcePath FROM File f JOIN Media m ON f.MediaId = m.id WHERE m.MediaIndex = 3;");
  ASSERT_FALSE(folder.empty());
  const std::string shown = folder.substr(0, folder.size() - 1);
  std::filesystem::remove_all(m_.HostPath(zvplatform::Utf8ToUtf16(shown)));
  SwapDisc();
  const Run run = Client({"resume", session});
  EXPECT_EQ(run.status, 1) << run.All();
  EXPECT_TRUE(run.Has("zvclient: the session " + session + " cannot go on: a source changed since the copy was planned:"))
      << run.All();
  int named = 0;
  for (const std::string& l : run.lines) named += l.rfind("  " + shown, 0) == 0;
  EXPECT_EQ(named, 1) << run.All();
  EXPECT_TRUE(run.Has("  " + shown + ": gone or unreadable since the copy was planned")) << run.All();
  EXPECT_TRUE(run.Has("  put it back as it was and resume again, or drop the session (zvclient resume " + session +
                      " --drop) and copy anew"))
      << run.All();
}

}  // namespace

// ---- damaged databases

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A stopped session's database with one of its pages overwritten, each page in turn, and a text
// file in its place: the listing and the resume refuse it as damaged, naming the file, and write
// nothing into it (a damaged Media or File page was read as "never planned", the session planned
// again into the damaged file; a text file was "no session to resume").
TEST_F(SessionsTest, EachDamagedPageOfTheDatabaseIsRefusedAndNothingIsWritten) {
  const std::string session = StoppedAfterTheFirstDisc("Sweep");
  ASSERT_EQ(Sql("PRAGMA freelist_count;"), "0\n") << "every page holds rows";
  const std::string sound = FileBytes(db_);
  const std::size_t page = std::stoul(Sql("PRAGMA page_size;"));
  ASSERT_EQ(sound.size() % page, 0u);
  // The line that refuses it, with SQLite's reason between the two.
  const std::string refused =
      "zvclient: the session database C:\\Documents and Settings\\All Users\\Application Data\\ZRV\\ZVSessions.db is "
      "damaged (";
  const std::string nothing = "): nothing is read from it or written into it; move it aside and copy anew (0x80040115)";
  std::vector<std::pair<std::string, std::string>> cases;
  for (std::size_t p = 0; p < sound.size() / page; ++p) {
    std::string damaged = sound;
    damaged.replace(p * page, page, page, '\x5A');
    cases.emplace_back("page " + std::to_string(p + 1), damaged);
  }
  cases.emplace_back("a text file", "Sessions: Sweep\r\n");
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    std::ofstream(db_, std::ios::binary | std::ios::trunc) << bytes;
    for (const std::vector<std::string>& args : {std::vector<std::string>{"resume"}, {"resume", session, "--auto"}}) {
      const Run run = Client(args);
      EXPECT_EQ(run.status, 1) << run.All();
      const std::string line = run.Starting(refused);
      EXPECT_TRUE(line.size() > refused.size() + nothing.size() &&
                  line.compare(line.size() - nothing.size(), nothing.size(), nothing) == 0)
          << run.All();
      EXPECT_FALSE(run.Mentions("never planned")) << run.All();
      ASSERT_TRUE(FileBytes(db_) == bytes) << "the database was written";
    }
    EXPECT_TRUE(Recorded(session));
  }
  // Put back, the session goes on.
  std::ofstream(db_, std::ios::binary | std::ios::trunc) << sound;
  SwapDisc();
  const Run run = Client({"resume", session, "--auto"});
  EXPECT_EQ(run.status, 0) << run.All();
  EXPECT_TRUE(run.Has("zvclient: copy complete"));
}

// ---- a database that another program holds

// Another program holds the database, as a writer (its readers may go on) and whole: a copy and
// the listing say at once that they wait for it, naming the file, and fail naming it when the wait
// ends (the copy waited ten minutes in silence and failed without the file's name). The killable
// client ends each wait at once, as after the whole wait: no real minutes.
TEST_F(SessionsTest, ADatabaseHeldByAnotherProgramIsSaidAtOnceAndNamed) {
  ASSERT_EQ(Client({"copy", "S:\\Tree\\one", "--to", "E:", "--session", "First"}).status, 0);
  const std::string file = "C:\\Documents and Settings\\All Users\\Application Data\\ZRV\\ZVSessions.db";
  const std::string waits =
      "zvclient: the session database " + file + " is held by another program: waiting for it (at most 5 minutes)";
  for (const char* hold : {"BEGIN IMMEDIATE", "BEGIN EXCLUSIVE"}) {
    SCOPED_TRACE(hold);
    zvtesting::ToolSession shell({"sqlite3", db_});
    ASSERT_TRUE(shell.Started());
    ASSERT_EQ(shell.Exchange(std::string(hold) + "; SELECT 'held';\n", "held\n"), "");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"copy", "S:\\Tree\\two", "--to", "E:", "--session", "Held"}, {"resume"}}) {
      if (args[0] == "resume" && std::string(hold) == "BEGIN IMMEDIATE") continue;  // its readers go on
      SCOPED_TRACE(args[0]);
      Session run(args, m_.Folder(), false, {"ZV_DATABASE_WAITS_TIME_OUT=1"}, ZV_CLIENT_KILLABLE);
      EXPECT_EQ(run.Wait(), 1) << run.raw;
      const auto said = std::find(run.lines.begin(), run.lines.end(), waits);
      ASSERT_NE(said, run.lines.end()) << run.raw;
      const auto failed = std::find_if(said, run.lines.end(), [&](const std::string& l) {
        return l.find("in use by another program") != std::string::npos && l.find(file) != std::string::npos &&
               l.find("(0x80040116)") != std::string::npos;
      });
      EXPECT_NE(failed, run.lines.end()) << run.raw;
    }
    ASSERT_EQ(shell.Exchange("ROLLBACK; SELECT 'free';\n", "free\n"), "");
  }
  EXPECT_EQ(Sql("SELECT count(*) FROM Session WHERE Name LIKE 'Held%';"), "0\n");
}

// A read-only database: a copy and a resume fail naming the file and why, before anything is
// copied (Initialize failed "the session database cannot be opened", without the file).
// The database's folder read-only: SQLite cannot make its journal there, and the run says so with
// the file (the session's first write failed, said as the target's failure). As root the client runs
// without the capabilities that pass over modes.
TEST_F(SessionsTest, ADatabaseFolderThatTakesNoFileIsNamedWithWhy) {
  const std::string session = StoppedAfterTheFirstDisc("Folder");
  const std::string sound = FileBytes(db_);
  std::filesystem::permissions(records_, std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                             std::filesystem::perms::others_write,
                               std::filesystem::perm_options::remove);
  std::vector<std::string> argv;
  if (geteuid() == 0) argv = {"setpriv", "--bounding-set", "-dac_override,-dac_read_search"};
  argv.insert(argv.end(), {ZV_CLIENT, "copy", "S:\\Tree\\two", "--to", "E:"});
  const zvtesting::ToolResult run =
      zvtesting::RunTool(argv, zvtesting::ToolOptions{"", {"ZV_MACHINE=" + m_.Folder()}, false});
  std::filesystem::permissions(records_, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_NE(run.out.find("zvclient: the session database C:\\Documents and Settings\\All Users\\Application "
                         "Data\\ZRV\\ZVSessions.db cannot be written: its folder takes no new file; nothing was "
                         "copied (0x800400CA)\n"),
            std::string::npos)
      << run.out;
  EXPECT_FALSE(std::filesystem::exists(m_.HostPath(u"E:\\two")));
  EXPECT_TRUE(FileBytes(db_) == sound);
}

// The client run as the tests run it where a file's mode must hold: as root, without the
// capabilities that pass over modes.
zvtesting::ToolResult RunWithoutOverride(const std::vector<std::string>& args, const std::string& machine) {
  std::vector<std::string> argv;
  if (geteuid() == 0) argv = {"setpriv", "--bounding-set", "-dac_override,-dac_read_search"};
  argv.push_back(ZV_CLIENT);
  argv.insert(argv.end(), args.begin(), args.end());
  return zvtesting::RunTool(argv, zvtesting::ToolOptions{"", {"ZV_MACHINE=" + machine}, false});
}

constexpr char kDatabase[] = "C:\\Documents and Settings\\All Users\\Application Data\\ZRV\\ZVSessions.db";
constexpr uid_t kOtherUser = 65534;  // nobody

// A journal SQLite cannot make beside the database (an empty read-only one left there, one of
// another user, a folder of its name): a copy and a resume name the journal and why before they
// write (a copy said "the session cannot be recorded ... (0x800400DD)" and a resume "the session's
// rows ... are damaged (0x80040115)"); the database stays sound and its listing works.
TEST_F(SessionsTest, AJournalThatCannotBeMadeIsNamedWithWhy) {
  const std::string session = StoppedAfterTheFirstDisc("Journal");
  const std::string sound = FileBytes(db_);
  const std::string journal = db_ + "-journal";
  const std::string named = std::string("its journal ") + kDatabase + "-journal";
  const struct {
    const char* what;
    std::function<void()> arrange;
    std::string why;
  } cases[] = {
      {"an empty read-only file",
       [&] {
         std::ofstream(journal).close();
         std::filesystem::permissions(journal, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                                   std::filesystem::perms::others_read);
       },
       named + " is read-only"},
      {"a file of another user",
       [&] {
         std::ofstream(journal).close();
         ASSERT_EQ(chown(journal.c_str(), kOtherUser, kOtherUser), 0);
       },
       named + " cannot be opened for writing: Access is denied (error 5)"},
      {"a folder", [&] { std::filesystem::create_directory(journal); }, named + " is a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"copy", "S:\\Tree\\two", "--to", "E:"}, {"resume", session, "--auto"}}) {
      SCOPED_TRACE(args[0]);
      SwapDisc();
      const zvtesting::ToolResult run = RunWithoutOverride(args, m_.Folder());
      EXPECT_EQ(run.status, 1) << run.out;
      EXPECT_NE(run.out.find(std::string("zvclient: the session database ") + kDatabase + " cannot be written: " + c.why +
                             "; nothing was copied (0x800400CA)\n"),
                std::string::npos)
          << run.out;
    }
    const zvtesting::ToolResult listing = RunWithoutOverride({"resume"}, m_.Folder());
    EXPECT_EQ(listing.status, 0) << listing.out;
    EXPECT_NE(listing.out.find(session), std::string::npos) << listing.out;
    std::filesystem::remove_all(journal);
  }
  EXPECT_FALSE(std::filesystem::exists(m_.HostPath(u"E:\\two")));
  EXPECT_TRUE(FileBytes(db_) == sound);
}

// The journal of another copy's transaction, there as the copy looks at the database and gone as it
// opens it (that transaction ended): no fault. The copy said "its journal ... cannot be opened for
// writing: The file cannot be found (error 2)" and copied nothing, exit 1, when copies ran side by side.
TEST_F(SessionsTest, AJournalGoneAsItIsCheckedIsNoFault) {
  ASSERT_EQ(Client({"copy", "S:\\Tree\\one", "--to", "E:", "--session", "First"}).status, 0);
  const std::string journal = db_ + "-journal";
  std::ofstream(journal).close();
  SwapDisc();
  const std::string path = std::string(kDatabase) + "-journal";
  Session run({"copy", "S:\\Tree\\two", "--to", "E:", "--session", "Second"}, m_.Folder(), false,
              {"ZV_CHANGE_AT=CreateFileW|" + path + "|1|delete|" + path}, ZV_CLIENT_KILLABLE);
  EXPECT_EQ(run.Wait(), 0) << run.raw;
  EXPECT_NE(run.raw.find("killhook: delete " + path + ": done"), std::string::npos) << run.raw;
  EXPECT_NE(run.raw.find("zvclient: copy complete"), std::string::npos) << run.raw;
  EXPECT_TRUE(std::filesystem::exists(m_.HostPath(u"E:\\two")));
}

// A database that is a link out of the machine or to nothing, or a file of another user: each is
// named with its cause and code (SQLite's bare "unable to open database file" was all that was said,
// and another user's file was refused without why).
TEST_F(SessionsTest, ADatabaseThatIsALinkOrAnotherUsersIsNamedWithWhy) {
  const std::string session = StoppedAfterTheFirstDisc("Link");
  const std::string sound = FileBytes(db_);
  zvtesting::ScratchFolder outside;
  const std::string moved = outside / "ZVSessions.db";
  const struct {
    const char* what;
    std::function<void()> arrange;
    std::string said;
  } cases[] = {
      {"a link out of the machine",
       [&] {
         std::filesystem::rename(db_, moved);
         std::filesystem::create_symlink(moved, db_);
       },
       std::string("zvclient: the session database ") + kDatabase +
           " cannot be opened: it is a link that leads out of the machine: Access is denied (error 5)\n"},
      {"a link to nothing",
       [&] {
         std::filesystem::rename(db_, moved);
         std::filesystem::create_symlink("nowhere.db", db_);
       },
       std::string("zvclient: the session database ") + kDatabase +
           " cannot be opened: it is a link to nothing: The file cannot be found (error 2)\n"},
      {"a file of another user", [&] { ASSERT_EQ(chown(db_.c_str(), kOtherUser, kOtherUser), 0); },
       std::string("zvclient: the session database ") + kDatabase +
           " cannot be written: it cannot be opened for writing: Access is denied (error 5); nothing was copied "
           "(0x800400CA)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"copy", "S:\\Tree\\two", "--to", "E:"}, {"resume", session, "--auto"}}) {
      SCOPED_TRACE(args[0]);
      SwapDisc();
      const zvtesting::ToolResult run = RunWithoutOverride(args, m_.Folder());
      EXPECT_EQ(run.status, 1) << run.out;
      EXPECT_NE(run.out.find(c.said), std::string::npos) << run.out;
      EXPECT_EQ(run.out.find("unable to open database file"), std::string::npos) << run.out;
    }
    if (std::filesystem::is_symlink(db_)) {
      std::filesystem::remove(db_);
      std::filesystem::rename(moved, db_);
    }
    ASSERT_EQ(chown(db_.c_str(), 0, 0), 0);
    EXPECT_TRUE(FileBytes(db_) == sound);
  }
  EXPECT_FALSE(std::filesystem::exists(m_.HostPath(u"E:\\two")));
}

TEST_F(SessionsTest, AReadOnlyDatabaseIsNamedWithWhy) {
  const std::string session = StoppedAfterTheFirstDisc("Locked");
  const std::string sound = FileBytes(db_);
  std::filesystem::permissions(db_, std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                        std::filesystem::perms::others_write,
                               std::filesystem::perm_options::remove);
  SwapDisc();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"copy", "S:\\Tree\\two", "--to", "E:"}, {"resume", session, "--auto"}}) {
    SCOPED_TRACE(args[0]);
    const Run run = Client(args);
    EXPECT_EQ(run.status, 1) << run.All();
    EXPECT_TRUE(run.Has("zvclient: the session database C:\\Documents and Settings\\All Users\\Application "
                        "Data\\ZRV\\ZVSessions.db cannot be written: the file is read-only; nothing was copied "
                        "(0x800400CA)"))
        << run.All();
  }
  EXPECT_FALSE(std::filesystem::exists(m_.HostPath(u"E:\\two")));
  std::filesystem::permissions(db_, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  EXPECT_TRUE(FileBytes(db_) == sound);
}
