// ZVSessionDBManager: a real SQLite file on the simulated machine, checked with the sqlite3 shell,
// under the platform's faults and power cut.
#include "filecopier/ZVSessionDBManager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/host.h"
#include "platform/testing/disk_fixtures.h"
#include "platform/testing/machine_builder.h"
#include "platform/testing/win32_test.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/text.h"

namespace zvfilecopier {
namespace {

using zvtesting::RunTool;
using zvtesting::ScopedFault;

constexpr const char16_t* kDb = u"C:\\db\\session.db";

class SessionDBTest : public ::testing::Test {
 protected:
  void SetUp() override { machine_.Drive(u'C').Directory(u"C:\\db").Build(); }

  std::string Host() const { return machine_.HostPath(kDb); }

  // The sqlite3 shell's answer (standard output and error), trailing line ends dropped.
  std::string Shell(const std::string& sql) const {
    std::string out = RunTool({"sqlite3", Host(), sql}).out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  // Session `name` with media 1..media and `perMedium` files on each, planned in one batch.
  static void Plan(ZVSessionDBManager& db, const wstring16& name, int media, int perMedium) {
    ASSERT_EQ(db.BeginSession(name, 1700000000, 0, 3, 0), S_OK);
    ASSERT_EQ(db.BeginBatch(), S_OK);
    for (int m = 1; m <= media; ++m) {
      ASSERT_EQ(db.AddMedia(m), S_OK);
      for (int f = 0; f < perMedium; ++f) {
        FileRecord r;
        r.SetSourcePath(u"C:\\src\\m" + Num(m) + u"\\f" + Num(f) + u".bin");
        r.SetDestinationPath(u"\\m" + Num(m) + u"\\f" + Num(f) + u".bin");
        r.Size = 1000 + f;
        r.LastModif = 1600000000 + f;
        r.UserData = 4;
        r.MediaIndex = m;
        ASSERT_EQ(db.AddFile(r), S_OK);
      }
    }
    ASSERT_EQ(db.EndBatch(true), S_OK);
  }

  static wstring16 Num(long long v) { return zvplatform::Utf8ToUtf16(std::to_string(v)); }

  static std::vector<FileRecord> MediaFiles(ZVSessionDBManager& db, int medium) {
    std::vector<FileRecord> out;
    if (FAILED(db.FindFirstMediaFile(medium))) return out;
    FileRecord r;
    while (SUCCEEDED(db.FindNextMediaFile(r))) out.push_back(r);
    return out;
  }

  zvtesting::MachineBuilder machine_;
};

TEST_F(SessionDBTest, SchemaIsTheNineStatementsInOrderAndItsIndexes) {
  ZVSessionDBManager db;
  ASSERT_EQ(db.Create(kDb), S_OK);
  // SQLite keeps each statement's text as given, with only its opening words upper-cased.
  const std::string expected =
      "table|Media|CREATE TABLE Media (id INTEGER not null primary key, MediaIndex INTEGER, VerificationType INTEGER "
      "Default 0, UserFlags INTEGER Default 0, SessionId INTEGER NOT NULL CONSTRAINT fk_SessionMediaId REFERENCES "
      "Session(id) ON DELETE CASCADE)\n"
      "table|Session|CREATE TABLE Session (id INTEGER not null primary key, Name TEXT, Creation_Date INTEGER NOT "
      "NULL, Media_Size INTEGER, Type INTEGER, Status INTEGER)\n"
      "table|File|CREATE TABLE File (id INTEGER not null primary key, SourcePath TEXT, DestinationPath TEXT, Size "
      "INTEGER, State INTEGER, LastModif INTEGER, UserData INTEGER, MediaId INTEGER default NULL, SessionId INTEGER "
      "CONSTRAINT fk_SessionId REFERENCES Session(id) ON DELETE CASCADE)\n"
      "trigger|FKInsert_File_SessionID|CREATE TRIGGER FKInsert_File_SessionID BEFORE INSERT ON File FOR EACH ROW "
      "BEGIN SELECT RAISE(ROLLBACK, 'insert on table \"File\" violates foreign key constraint \"fk_SessionId\"') "
      "WHERE NEW.SessionID IS NOT NULL AND (SELECT id FROM Session WHERE id = new.SessionID) IS NULL; END\n"
      "trigger|FKUpdate_File_SessionID|CREATE TRIGGER FKUpdate_File_SessionID BEFORE UPDATE ON File FOR EACH ROW "
      "BEGIN SELECT RAISE(ROLLBACK, 'update on table \"File\" violates foreign key constraint \"fk_SessionId\"') "
      "WHERE NEW.SessionID IS NOT NULL AND (SELECT id FROM Session WHERE id = NEW.SessionID) IS NULL; END\n"
      "trigger|FKDelete_Session_SessionID|CREATE TRIGGER FKDelete_Session_SessionID BEFORE DELETE ON Session FOR "
      "EACH ROW BEGIN SELECT RAISE(ROLLBACK, 'delete on table \"Session\" violates foreign key constraint "
      "\"fk_SessionID\"') WHERE (SELECT SessionID FROM File WHERE SessionID = OLD.id) IS NOT NULL; END\n"
      "trigger|FKDelete_Media_MediaID|CREATE TRIGGER FKDelete_Media_MediaID BEFORE DELETE ON Media FOR EACH ROW "
      "BEGIN SELECT RAISE(ROLLBACK, 'delete on table \"Media\" violates foreign key constraint \"fk_MediaID\"') "
      "WHERE (SELECT MediaID FROM File WHERE MediaID = OLD.id) IS NOT NULL; END\n"
      "trigger|FKDelete_SessionMedia_SessionID|CREATE TRIGGER FKDelete_SessionMedia_SessionID BEFORE DELETE ON "
      "Session FOR EACH ROW BEGIN SELECT RAISE(ROLLBACK, 'delete on table \"Session\" violates foreign key "
      "constraint \"fk_SessionID\"') WHERE (SELECT SessionID FROM Media WHERE SessionID = OLD.id) IS NOT NULL; END\n"
      "trigger|FKInsert_Media_SessionID|CREATE TRIGGER FKInsert_Media_SessionID BEFORE INSERT ON Media FOR EACH ROW "
      "BEGIN SELECT RAISE(ROLLBACK, 'insert on table \"Media\" violates foreign key constraint \"fk_SessionId\"') "
      "WHERE NEW.SessionID IS NOT NULL AND (SELECT id FROM Session WHERE id = new.SessionID) IS NULL; END\n"
      "index|FileByMedium|CREATE INDEX FileByMedium ON File(MediaId)\n"
      "index|FileByPath|CREATE INDEX FileByPath ON File(SourcePath, MediaId)\n"
      "index|MediaBySession|CREATE INDEX MediaBySession ON Media(SessionId, MediaIndex)\n"
      "index|SessionByName|CREATE INDEX SessionByName ON Session(Name)\n"
      "table|FolderFile|CREATE TABLE FolderFile (FileId INTEGER NOT NULL, Path TEXT, Size INTEGER, LastWrite "
      "INTEGER)\n"
      "index|FolderFileByFile|CREATE INDEX FolderFileByFile ON FolderFile(FileId)\n"
      "trigger|FolderFilesGoWithTheirFile|CREATE TRIGGER FolderFilesGoWithTheirFile AFTER DELETE ON File FOR EACH ROW "
      "BEGIN DELETE FROM FolderFile WHERE FileId = OLD.id; END\n"
      "table|WorkFile|CREATE TABLE WorkFile (SessionId INTEGER NOT NULL, Path TEXT NOT NULL)\n"
      "index|WorkFileBySession|CREATE INDEX WorkFileBySession ON WorkFile(SessionId, Path)\n"
      "trigger|WorkFilesGoWithTheirSession|CREATE TRIGGER WorkFilesGoWithTheirSession AFTER DELETE ON Session FOR EACH "
      "ROW BEGIN DELETE FROM WorkFile WHERE SessionId = OLD.id; END";
  const std::string query = "SELECT type||'|'||name||'|'||sql FROM sqlite_master ORDER BY rowid;";
  EXPECT_EQ(Shell(query), expected);
  EXPECT_EQ(Shell("PRAGMA encoding;"), "UTF-16le");
  EXPECT_EQ(Shell("PRAGMA integrity_check;"), "ok");

  // Opened again with a cursor in the middle of its rows: the old connection is finalized and
  // closed first (nothing stays locked or allocated), and the schema is left as it is.
  Plan(db, u"kept", 1, 2);
  ASSERT_EQ(db.FindFirstMediaFile(1), S_OK);
  FileRecord r;
  ASSERT_EQ(db.FindNextMediaFile(r), S_OK);
  ASSERT_EQ(db.Create(kDb), S_OK);
  EXPECT_EQ(db.FindNextMediaFile(r), E_FAIL);
  EXPECT_EQ(db.GetCurrentSessionName(), u"");
  EXPECT_EQ(Shell(query), expected);
  EXPECT_TRUE(db.SessionExists(u"kept"));
  ZVSessionDBManager other;
  ASSERT_EQ(other.Create(kDb), S_OK);
  EXPECT_EQ(other.BeginSession(u"new", 1, 0, 0, 0), S_OK);
}

TEST_F(SessionDBTest, CreateRefusesWhatIsNoSessionDatabase) {
  ZVSessionDBManager db;
  EXPECT_EQ(db.Create(u""), E_FAIL);
  EXPECT_EQ(db.Create(u"C:\\missing\\session.db"), E_FAIL);
  EXPECT_EQ(db.Destroy(), E_FAIL);  // nothing open

  // Two of the three tables: the schema fails on the existing one and rolls back whole.
  RunTool({"sqlite3", Host(), "create table Media(x); create table Session(y);"});
  EXPECT_EQ(db.Create(kDb), E_FAIL);
  EXPECT_EQ(Shell("SELECT name FROM sqlite_master ORDER BY rowid;"), "Media\nSession");

  // Not a database at all.
  HANDLE h = CreateFileW(u"C:\\db\\junk.db", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_WIN32_OK(h);
  const std::string junk(4096, 'x');
  DWORD done = 0;
  ASSERT_WIN32_OK(WriteFile(h, junk.data(), static_cast<DWORD>(junk.size()), &done, nullptr));
  CloseHandle(h);
  EXPECT_EQ(db.Create(u"C:\\db\\junk.db"), E_FAIL);
  EXPECT_EQ(db.BeginSession(u"s", 0, 0, 0, 0), E_FAIL);  // closed after the failure
}

// What the manager says of a database that cannot be opened or written, before SQLite meets it, and
// refuses it for; a sound one, one not made yet and a journal of another copy are no reason.
TEST_F(SessionDBTest, SaysWhyADatabaseCannotBeOpenedOrWritten) {
  const std::string host = Host();
  const struct {
    const char* what;
    std::function<void()> arrange;
    const char16_t* unopenable;
    const char16_t* notWritable;  // null: not asked (a database that cannot be opened is refused first)
  } cases[] = {
      {"nothing there yet", [] {}, u"", u""},
      {"a sound database",
       [&] {
         ZVSessionDBManager db;
         ASSERT_EQ(db.Create(kDb), S_OK);
       },
       u"", u""},
      {"a sound journal beside it", [&] { std::ofstream(host + "-journal").close(); }, u"", u""},
      {"a folder", [&] { std::filesystem::create_directory(host); }, u"it is a folder", nullptr},
      {"a link to nothing", [&] { std::filesystem::create_symlink("nowhere.db", host); },
       u"it is a link to nothing: The file cannot be found (error 2)", nullptr},
      {"read-only",
       [&] {
         ZVSessionDBManager db;
         ASSERT_EQ(db.Create(kDb), S_OK);
         db.Destroy();
         ASSERT_WIN32_OK(SetFileAttributesW(kDb, FILE_ATTRIBUTE_READONLY));
       },
       u"", u"the file is read-only"},
      {"a journal that is a folder",
       [&] {
         ZVSessionDBManager db;
         ASSERT_EQ(db.Create(kDb), S_OK);
         db.Destroy();
         std::filesystem::create_directory(host + "-journal");
       },
       u"", u"its journal C:\\db\\session.db-journal is a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    EXPECT_EQ(zvplatform::Utf16ToUtf8(ZVSessionDBManager::WhyUnopenable(kDb)), zvplatform::Utf16ToUtf8(c.unopenable));
    if (c.notWritable) {
      EXPECT_EQ(zvplatform::Utf16ToUtf8(ZVSessionDBManager::WhyNotWritable(kDb)), zvplatform::Utf16ToUtf8(c.notWritable));
    }
    // The engine's own open refuses it for that reason (a read-only file was opened for reading
    // and failed at the session's first write).
    const std::u16string why = *c.unopenable ? c.unopenable : c.notWritable ? c.notWritable : u"";
    {
      ZVSessionDBManager db;
      EXPECT_EQ(db.Create(kDb), why.empty() ? S_OK : E_FAIL);
      EXPECT_EQ(zvplatform::Utf16ToUtf8(db.Refusal()), zvplatform::Utf16ToUtf8(why));
    }
    SetFileAttributesW(kDb, FILE_ATTRIBUTE_NORMAL);
    std::filesystem::remove_all(host);
    std::filesystem::remove_all(host + "-journal");
  }
  // The probe of the folder leaves nothing behind.
  EXPECT_FALSE(std::filesystem::exists(host + "-probe"));
}

TEST_F(SessionDBTest, FilesReachTheDatabaseOnlyThroughThePlatform) {
  ZVSessionDBManager db;
  {
    ScopedFault fault("CreateFileW", ERROR_ACCESS_DENIED, u"C:\\db\\session.db");
    EXPECT_EQ(db.Create(kDb), E_FAIL);
    EXPECT_EQ(fault.Hits(), 1u);
  }
  ASSERT_EQ(db.Create(kDb), S_OK);
  Plan(db, u"s", 1, 3);
  {
    // The first flush of the journal fails: the batch answers it and leaves nothing behind.
    ScopedFault fault("FlushFileBuffers", ERROR_WRITE_FAULT, u"C:\\db\\session.db-journal");
    ASSERT_EQ(db.BeginBatch(), S_OK);
    ASSERT_EQ(db.AddMedia(2), S_OK);
    EXPECT_EQ(db.EndBatch(true), E_FAIL);
    EXPECT_EQ(fault.Hits(), 1u);
  }
  EXPECT_EQ(Shell("SELECT count(*) FROM Media;"), "1");
  {
    ScopedFault fault("WriteFile", ERROR_DISK_FULL, u"C:\\db\\*", 1, true);
    EXPECT_EQ(db.CommitSession(), E_FAIL);
    EXPECT_GE(fault.Hits(), 1u);
  }
  EXPECT_EQ(Shell("SELECT count(*) FROM File;"), "3");
  EXPECT_EQ(db.CommitSession(), S_OK);
  EXPECT_EQ(Shell("SELECT count(*) FROM File; SELECT count(*) FROM Media; SELECT count(*) FROM Session;"), "0\n0\n1");
}

TEST_F(SessionDBTest, TriggersRefuseBrokenReferences) {
  ZVSessionDBManager db;
  ASSERT_EQ(db.Create(kDb), S_OK);
  Plan(db, u"s", 2, 2);
  const char16_t* refused[] = {
      u"INSERT INTO File(SourcePath,SessionId) VALUES('x',99)",
      u"INSERT INTO Media(MediaIndex,SessionId) VALUES(1,99)",
      u"UPDATE File SET SessionId=99",
      u"DELETE FROM Session",
      u"DELETE FROM Media",
  };
  for (const char16_t* sql : refused) EXPECT_FALSE(db.ExecuteStatement(sql)) << zvplatform::Utf16ToUtf8(sql);
  EXPECT_EQ(Shell("SELECT count(*) FROM File; SELECT count(*) FROM Media; SELECT count(*) FROM Session;"), "4\n2\n1");
  // The trigger's own message, as the shell reports it.
  const std::string out = Shell("DELETE FROM Media;");
  EXPECT_NE(out.find("delete on table \"Media\" violates foreign key constraint \"fk_MediaID\""), std::string::npos)
      << out;
  EXPECT_NE(Shell("INSERT INTO File(SessionId) VALUES(7);")
                .find("insert on table \"File\" violates foreign key constraint \"fk_SessionId\""),
            std::string::npos);
}

TEST_F(SessionDBTest, BatchStopsAtTheFirstRefusalAndKeepsNothing) {
  ZVSessionDBManager db;
  ASSERT_EQ(db.Create(kDb), S_OK);
  Plan(db, u"s", 1, 2);
  ASSERT_EQ(db.BeginBatch(), S_OK);
  EXPECT_EQ(db.BeginBatch(), E_FAIL);  // no nesting
  ASSERT_EQ(db.AddMedia(2), S_OK);
  FileRecord r;
  r.SetSourcePath(u"C:\\src\\late.bin");
  r.MediaIndex = 2;
  ASSERT_EQ(db.AddFile(r), S_OK);
  // RAISE(ROLLBACK) ends the transaction; the statements after it must not run on their own.
  EXPECT_FALSE(db.ExecuteStatement(u"DELETE FROM Media"));
  EXPECT_EQ(db.AddFile(r), E_FAIL);
  EXPECT_EQ(db.AddMedia(3), E_FAIL);
  EXPECT_EQ(db.SetSessionStatus(1), E_FAIL);
  EXPECT_EQ(db.EndBatch(true), E_FAIL);
  EXPECT_EQ(Shell("SELECT count(*) FROM Media; SELECT count(*) FROM File; SELECT Status FROM Session;"), "1\n2\n0");
  // The next batch starts clean.
  ASSERT_EQ(db.BeginBatch(), S_OK);
  ASSERT_EQ(db.AddMedia(2), S_OK);
  EXPECT_EQ(db.EndBatch(true), S_OK);
  EXPECT_EQ(Shell("SELECT count(*) FROM Media;"), "2");
  // A batch ended without commit leaves nothing either.
  ASSERT_EQ(db.BeginBatch(), S_OK);
  ASSERT_EQ(db.AddMedia(3), S_OK);
  EXPECT_EQ(db.EndBatch(false), S_OK);
  EXPECT_EQ(db.EndBatch(false), E_FAIL);  // none open
  EXPECT_EQ(Shell("SELECT count(*) FROM Media;"), "2");
}

TEST_F(SessionDBTest, BeginSessionOfAnExistingNameReplacesIt) {
  ZVSessionDBManager db;
  ASSERT_EQ(db.Create(kDb), S_OK);
  Plan(db, u"Session_1", 2, 3);
  Plan(db, u"other", 1, 1);
  const LONGLONG before = db.GetSessionId();
  // A creation date beyond 32 bits is kept whole.
  ASSERT_EQ(db.BeginSession(u"Session_1", 5000000000LL, 0, 7, 0), S_OK);
  EXPECT_EQ(db.GetCurrentSessionName(), u"Session_1");
  EXPECT_NE(db.GetSessionId(), before);
  EXPECT_EQ(Shell("SELECT count(*), Creation_Date, Type FROM Session WHERE Name='Session_1';"), "1|5000000000|7");
  EXPECT_EQ(Shell("SELECT count(*) FROM File; SELECT count(*) FROM Media;"), "1\n1");  // only "other" is left
  EXPECT_EQ(db.FindFirstSessionFile(), S_OK);
  FileRecord r;
  EXPECT_EQ(db.FindNextSessionFile(r), E_FAIL);
  EXPECT_EQ(db.SetSessionMediaSize(u"Session_1", 4400), S_OK);
  ULONGLONG size = 0;
  EXPECT_EQ(db.GetSessionMediaSize(u"Session_1", size), S_OK);
  EXPECT_EQ(size, 4400u);
  EXPECT_EQ(db.GetSessionMediaSize(u"none", size), E_FAIL);
}

// A new session never takes a name another has: the answer says so and nothing is written, the
// current session stays; a free name begins as BeginSession does.
TEST_F(SessionDBTest, BeginNewSessionLeavesATakenNameToItsSession) {
  ZVSessionDBManager db;
  ASSERT_EQ(db.Create(kDb), S_OK);
  Plan(db, u"Session_1", 2, 3);
  const LONGLONG planned = db.GetSessionId();
  EXPECT_EQ(db.BeginNewSession(u"Session_1", 5000000000LL, 0, 7, 0), S_FALSE);
  EXPECT_EQ(db.GetCurrentSessionName(), u"Session_1");
  EXPECT_EQ(db.GetSessionId(), planned);
  EXPECT_EQ(Shell("SELECT count(*), Creation_Date, Type FROM Session; SELECT count(*) FROM File;"), "1|1700000000|3\n6");
  EXPECT_EQ(db.BeginNewSession(u"Session_2", 5000000000LL, 0, 7, 0), S_OK);
  EXPECT_EQ(db.GetCurrentSessionName(), u"Session_2");
  EXPECT_EQ(Shell("SELECT Name, Creation_Date, Type FROM Session ORDER BY Name; SELECT count(*) FROM File;"),
            "Session_1|1700000000|3\nSession_2|5000000000|7\n6");
}

TEST_F(SessionDBTest, ApostrophesAndLongPathsRoundTrip) {
  ZVSessionDBManager db;
  ASSERT_EQ(db.Create(kDb), S_OK);
  const wstring16 name = u"Bob's 'session'";
  ASSERT_EQ(db.BeginSession(name, 1, 0, 0, 0), S_OK);
  ASSERT_EQ(db.AddMedia(1), S_OK);
  const wstring16 quoted = u"C:\\it's\\o''clock\\'; DROP TABLE File; --.txt";
  wstring16 longPath = u"C:\\";
  while (longPath.size() < 2000) longPath += u"long folder é name\\";
  longPath = longPath.substr(0, 1996) + u".txt";
  ASSERT_EQ(longPath.size(), 2000u);
  for (const wstring16& p : {quoted, longPath}) {
    FileRecord r;
    r.SetSourcePath(p);
    r.SetDestinationPath(p.substr(2));
    r.Size = 0x123456789LL;
    r.LastModif = 1700000000;
    r.UserData = 257;
    r.MediaIndex = 1;
    ASSERT_EQ(db.AddFile(r), S_OK);
  }
  const std::vector<FileRecord> files = MediaFiles(db, 1);
  ASSERT_EQ(files.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const wstring16& p = i == 0 ? quoted : longPath;
    EXPECT_EQ(files[i].SourcePath, p);
    EXPECT_EQ(files[i].DestinationPath, p.substr(2));
    EXPECT_EQ(files[i].Size, 0x123456789LL);
    EXPECT_EQ(files[i].MediaIndex, 1);
    EXPECT_EQ(files[i].State, kFilePlanned);
    EXPECT_EQ(files[i].LastModif, 1700000000);
    EXPECT_EQ(files[i].UserData, 257);
    int index = -1;
    EXPECT_EQ(db.GetFileMediaIndex(p, p.substr(2), index), S_OK);
    EXPECT_EQ(index, 1);
  }
  ASSERT_EQ(db.CommitFile(1, quoted), S_OK);
  EXPECT_EQ(Shell("SELECT State FROM File ORDER BY id;"), "3\n1");
  EXPECT_EQ(Shell("SELECT length(SourcePath) FROM File ORDER BY id;"),
            std::to_string(quoted.size()) + "\n2000");
  // Names never become SQL.
  EXPECT_TRUE(db.SessionExists(name));
  EXPECT_FALSE(db.SessionExists(u"x' OR '1'='1"));
  EXPECT_EQ(db.CountSessionMedia(name), 1);
}

TEST_F(SessionDBTest, NextMediumQueriesAndListings) {
  ZVSessionDBManager db;
  ASSERT_EQ(db.Create(kDb), S_OK);
  EXPECT_EQ(db.GetNextMediaToBurn(), -1);  // no session
  FileRecord r;
  EXPECT_EQ(db.FindNextMediaFile(r), E_FAIL);  // no FindFirst before
  EXPECT_EQ(db.CommitSession(), E_FAIL);
  EXPECT_EQ(db.PurgeSession(u"none"), E_FAIL);
  EXPECT_EQ(db.CountSessionMedia(u"none"), 0);

  ASSERT_EQ(db.BeginSession(u"s", 1, 0, 0, 0), S_OK);
  // The planner numbers the last medium 0 until it knows the count.
  for (int m : {1, 2, 0}) ASSERT_EQ(db.AddMedia(m), S_OK);
  const struct {
    const char16_t* src;
    int medium;
  } files[] = {{u"C:\\a.inp", 1}, {u"C:\\b.INP", 2}, {u"C:\\c.Inp", 2}, {u"C:\\d.inp\\e", 0}, {u"C:\\f.txt", 0}};
  for (const auto& f : files) {
    r.SetSourcePath(f.src);
    r.SetDestinationPath(u"\\x");
    r.MediaIndex = f.medium;
    ASSERT_EQ(db.AddFile(r), S_OK);
  }
  ASSERT_EQ(db.RenumberMedia(3), S_OK);
  EXPECT_EQ(db.CountSessionMedia(u"s"), 3);
  EXPECT_EQ(MediaFiles(db, 3).size(), 2u);
  std::vector<wstring16> paths;
  std::vector<int> indexes;
  ASSERT_EQ(db.ListInpFiles(paths, indexes), S_OK);
  EXPECT_EQ(paths, (std::vector<wstring16>{u"C:\\a.inp", u"C:\\b.INP"}));
  EXPECT_EQ(indexes, (std::vector<int>{1, 2}));
  int index = 5;
  EXPECT_EQ(db.GetFileMediaIndex(u"C:\\a.inp", u"\\other", index), E_FAIL);
  EXPECT_EQ(index, 0);

  EXPECT_EQ(db.GetNextMediaToBurn(), 1);
  ASSERT_EQ(db.SetMediaFilesState(kFileCommitted, 1), S_OK);
  EXPECT_EQ(db.GetNextMediaToBurn(), 2);
  ASSERT_EQ(db.SetMediaFilesState(kFileBeingWritten, 2), S_OK);
  ASSERT_EQ(db.SetMediaFilesState(kFileCommitted, 3), S_OK);
  EXPECT_EQ(db.GetNextMediaToBurn(), -1);
  // A resume puts the files being written back to planned.
  ASSERT_EQ(db.ResumeSession(u"s"), S_OK);
  EXPECT_EQ(db.GetNextMediaToBurn(), 2);
  EXPECT_EQ(db.ResumeSession(u"none"), E_FAIL);
  EXPECT_EQ(db.GetCurrentSessionName(), u"s");

  ASSERT_EQ(db.CommitSession(), S_OK);
  EXPECT_EQ(Shell("SELECT count(*) FROM File; SELECT count(*) FROM Media; SELECT count(*) FROM Session;"), "0\n0\n1");
  ASSERT_EQ(db.PurgeSession(u"s"), S_OK);
  EXPECT_EQ(Shell("SELECT count(*) FROM Session;"), "0");
  EXPECT_EQ(db.GetCurrentSessionName(), u"s");  // purging leaves the name
  EXPECT_EQ(db.GetSessionId(), -1);
  EXPECT_EQ(db.AddMedia(1), E_FAIL);
  EXPECT_EQ(db.Destroy(), S_OK);
  EXPECT_EQ(db.GetCurrentSessionName(), u"");
}

TEST_F(SessionDBTest, SecondConnectionResumesAndLocksKeepConnectionsApart) {
  ZVSessionDBManager first;
  ASSERT_EQ(first.Create(kDb), S_OK);
  Plan(first, u"s", 2, 3);
  ASSERT_EQ(first.SetMediaFilesState(kFileBeingWritten, 1), S_OK);

  ZVSessionDBManager second;
  ASSERT_EQ(second.Create(kDb), S_OK);
  ASSERT_EQ(second.ResumeSession(u"s"), S_OK);
  EXPECT_EQ(second.GetNextMediaToBurn(), 1);
  ASSERT_EQ(second.FindFirstSessionFile(), S_OK);
  FileRecord r;
  int seen = 0;
  while (SUCCEEDED(second.FindNextSessionFile(r))) {
    EXPECT_EQ(r.State, kFilePlanned);
    ++seen;
  }
  EXPECT_EQ(seen, 6);

  // A writer in a batch shuts the other connection's writes out, not its reads: the other's write
  // waits for the batch, then goes in after it.
  ASSERT_EQ(first.BeginBatch(), S_OK);
  ASSERT_EQ(first.AddMedia(3), S_OK);
  EXPECT_TRUE(second.SessionExists(u"s"));
  EXPECT_EQ(second.CountSessionMedia(u"s"), 2);  // the batch is not visible yet
  HRESULT waited = E_UNEXPECTED;
  std::thread writer([&] { waited = second.SetSessionStatus(1); });
  EXPECT_EQ(first.EndBatch(true), S_OK);
  writer.join();
  EXPECT_EQ(waited, S_OK);
  EXPECT_EQ(second.CountSessionMedia(u"s"), 3);
  EXPECT_EQ(Shell("SELECT Status FROM Session;"), "1");

  // A reader in the middle of its rows keeps the writer from committing until it has read them.
  ASSERT_EQ(second.FindFirstMediaFile(1), S_OK);
  ASSERT_EQ(second.FindNextMediaFile(r), S_OK);
  ASSERT_EQ(first.BeginBatch(), S_OK);
  ASSERT_EQ(first.AddMedia(4), S_OK);
  HRESULT committed = E_UNEXPECTED;
  std::thread committer([&] { committed = first.EndBatch(true); });
  int rows = 1;
  while (SUCCEEDED(second.FindNextMediaFile(r))) ++rows;
  committer.join();
  EXPECT_EQ(rows, 3) << "the reader's rows, all of them";
  EXPECT_EQ(committed, S_OK);
  EXPECT_EQ(second.CountSessionMedia(u"s"), 4);
  ASSERT_EQ(first.SetSessionStatus(2), S_OK);
  EXPECT_EQ(Shell("SELECT Status FROM Session;"), "2");
}

// Four processes open the machine's session database at once, when it does not exist yet: one
// makes its tables, the others find them made, and all plan their sessions.
TEST_F(SessionDBTest, ProcessesOpeningANewDatabaseAtOnceAllGetIt) {
  std::vector<int> codes;
  ASSERT_EQ(zvplatform::host::RunInChildProcesses(
                4,
                [](int child) {
                  ZVSessionDBManager db;
                  if (db.Create(kDb) != S_OK) return 1;
                  if (db.BeginSession(u"p" + Num(child), 1700000000, 0, 3, 0) != S_OK) return 2;
                  return db.AddMedia(1) == S_OK ? 0 : 3;
                },
                &codes),
            0);
  EXPECT_EQ(codes, std::vector<int>(4, 0));
  EXPECT_EQ(Shell("SELECT Name FROM Session ORDER BY Name; SELECT count(*) FROM Media; PRAGMA integrity_check;"),
            "p0\np1\np2\np3\n4\nok");
}

// Eight processes race to begin new sessions of the same 250 names, in the same order: each name is
// taken once, by one of them, and the others hear it taken. (Without the one transaction, about one
// run in five made a name twice.)
TEST_F(SessionDBTest, ProcessesBeginningTheSameNewNamesTakeEachOnce) {
  constexpr int kNames = 250;
  {
    ZVSessionDBManager db;
    ASSERT_EQ(db.Create(kDb), S_OK);
  }
  std::vector<int> codes;
  ASSERT_EQ(zvplatform::host::RunInChildProcesses(
                8,
                [](int) {
                  ZVSessionDBManager db;
                  if (db.Create(kDb) != S_OK) return 101;
                  int taken = 0;
                  for (int i = 0; i < kNames; ++i) {
                    const HRESULT begun = db.BeginNewSession(u"n" + Num(i), 1700000000, 0, 3, 0);
                    if (begun == S_OK) ++taken;
                    else if (begun != S_FALSE) return 102;
                  }
                  return taken;
                },
                &codes),
            0);
  int taken = 0;
  for (const int code : codes) {
    EXPECT_LE(code, kNames);
    taken += code;
  }
  EXPECT_EQ(taken, kNames);
  EXPECT_EQ(Shell("SELECT count(*), count(DISTINCT Name) FROM Session; PRAGMA integrity_check;"), "250|250\nok");
}

// Every write and every flush of the plan's batch fails in turn: the failure is answered and the
// database holds the whole plan or none of it.
TEST_F(SessionDBTest, PlanningUnderEveryWriteFaultIsWholeOrNothing) {
  constexpr int kFiles = 30;
  for (const char* op : {"WriteFile", "FlushFileBuffers"}) {
    const unsigned runs = zvtesting::FaultSweep(op, ERROR_WRITE_FAULT, u"C:\\db\\*", [&](unsigned n) {
      DeleteFileW(kDb);
      DeleteFileW(u"C:\\db\\session.db-journal");
      HRESULT hr = E_FAIL;
      {
        ZVSessionDBManager db;
        if (SUCCEEDED(db.Create(kDb)) && SUCCEEDED(db.BeginSession(u"s", 1, 0, 0, 0)) &&
            SUCCEEDED(db.BeginBatch())) {
          db.AddMedia(1);
          for (int f = 0; f < kFiles; ++f) {
            FileRecord r;
            r.SetSourcePath(u"C:\\src\\f" + Num(f));
            r.MediaIndex = 1;
            db.AddFile(r);
          }
          hr = db.EndBatch(true);
        }
      }
      const std::string rows = Shell("SELECT count(*) FROM File;");
      // A failed creation may leave no schema at all.
      const bool none = rows == "0" || rows.find("no such table") != std::string::npos;
      if (SUCCEEDED(hr)) {
        EXPECT_EQ(rows, std::to_string(kFiles)) << op << " run " << n;
      } else {
        EXPECT_TRUE(none) << op << " run " << n << ": " << rows;
      }
    });
    EXPECT_GT(runs, 0u) << op;
  }
}

// The power goes at every platform call of one medium's commit in turn; from that call on the
// old connection reaches nothing on the drive. A new connection then finds every planned row,
// and the medium either wholly committed (always, when the commit answered success) or not at all.
TEST_F(SessionDBTest, PowerCutDuringAMediumCommitLosesNothingAndHalfCommitsNothing) {
  constexpr int kMedia = 2, kPerMedium = 20;
  unsigned fired = 0, failedRuns = 0;
  for (unsigned n = 1;; ++n) {
    DeleteFileW(kDb);
    DeleteFileW(u"C:\\db\\session.db-journal");
    {
      ZVSessionDBManager db;
      ASSERT_EQ(db.Create(kDb), S_OK);
      Plan(db, u"s", kMedia, kPerMedium);
    }
    zvtesting::PowerCutScope tracking;
    HRESULT committed = E_FAIL;
    unsigned hits = 0;
    {
      ZVSessionDBManager db;
      ASSERT_EQ(db.Create(kDb), S_OK);
      ASSERT_EQ(db.ResumeSession(u"s"), S_OK);
      bool cut = false;
      ScopedFault dead(zvplatform::FaultRule{"*", u"C:\\db\\*", n, true, ERROR_NOT_READY, SIZE_MAX, [&cut] {
                                               if (!cut) zvtesting::PowerCut();
                                               cut = true;
                                             }});
      if (SUCCEEDED(db.BeginBatch())) {
        for (int f = 0; f < kPerMedium; ++f)
          db.CommitFile(1, u"C:\\src\\m1\\f" + Num(f) + u".bin");
        db.SetMediaFilesState(kFileCommitted, 1);
        committed = db.EndBatch(true);
      }
      db.Destroy();  // still cut off: the old connection leaves the files as the cut left them
      hits = dead.Hits();
    }
    ZVSessionDBManager after;
    ASSERT_EQ(after.Create(kDb), S_OK) << "run " << n;
    ASSERT_EQ(after.ResumeSession(u"s"), S_OK) << "run " << n;
    const std::vector<FileRecord> one = MediaFiles(after, 1);
    const std::vector<FileRecord> two = MediaFiles(after, 2);
    ASSERT_EQ(one.size(), static_cast<std::size_t>(kPerMedium)) << "run " << n;
    ASSERT_EQ(two.size(), static_cast<std::size_t>(kPerMedium)) << "run " << n;
    int done = 0;
    for (const FileRecord& r : one) done += r.State == kFileCommitted;
    for (const FileRecord& r : two) EXPECT_EQ(r.State, kFilePlanned) << "run " << n;
    EXPECT_TRUE(done == 0 || done == kPerMedium) << "run " << n << ": " << done << " of the medium committed";
    if (SUCCEEDED(committed)) {
      EXPECT_EQ(done, kPerMedium) << "run " << n << ": a reported commit was lost";
    }
    EXPECT_EQ(RunTool({"sqlite3", Host(), "PRAGMA integrity_check;"}).out, "ok\n") << "run " << n;
    after.Destroy();
    if (hits == 0) {
      EXPECT_EQ(committed, S_OK);
      break;
    }
    ++fired;
    failedRuns += FAILED(committed);
    ASSERT_LT(n, 500u);
  }
  EXPECT_GT(fired, 5u);
  EXPECT_GT(failedRuns, 0u);
}

// The files below a folder row are kept beside table File (whose statements stay as they are):
// read back for the folders still to be written from a medium on, and gone with their rows when a
// medium is committed or the session purged, by any statement that deletes File rows.
TEST_F(SessionDBTest, FolderFilesAreKeptWithTheirFolderRowAndGoWithIt) {
  ZVSessionDBManager db;
  ASSERT_EQ(db.Create(kDb), S_OK);
  ASSERT_EQ(db.BeginSession(u"s", 1700000000, 0, 3, 0), S_OK);
  ASSERT_EQ(db.BeginBatch(), S_OK);
  const std::vector<FCUtils::FolderFileState> one{{u"a.bin", 10, 111}, {u"sub\\b.bin", 20, 222}};
  const std::vector<FCUtils::FolderFileState> two{{u"c.bin", 30, 333}};
  for (int m : {1, 2}) {
    ASSERT_EQ(db.AddMedia(m), S_OK);
    FileRecord r;
    r.SetSourcePath(m == 1 ? u"C:\\one\\" : u"C:\\two\\");
    r.SetDestinationPath(m == 1 ? u"\\one" : u"\\two");
    r.MediaIndex = m;
    ASSERT_EQ(db.AddFile(r), S_OK);
    ASSERT_EQ(db.AddFolderFiles(m == 1 ? one : two), S_OK);
    r.SetSourcePath(m == 1 ? u"C:\\file1.txt" : u"C:\\file2.txt");
    ASSERT_EQ(db.AddFile(r), S_OK);  // a file row keeps nothing beside it
  }
  ASSERT_EQ(db.EndBatch(true), S_OK);
  std::vector<PlannedFolder> left;
  ASSERT_EQ(db.GetFolderFilesLeft(1, left), S_OK);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].folder, u"C:\\one\\");
  EXPECT_EQ(left[0].files, one);
  EXPECT_EQ(left[1].files, two);
  ASSERT_EQ(db.GetFolderFilesLeft(2, left), S_OK);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].folder, u"C:\\two\\");
  // Medium 1 written: its folder is no longer to be written.
  ASSERT_EQ(db.SetMediaFilesState(kFileCommitted, 1), S_OK);
  ASSERT_EQ(db.GetFolderFilesLeft(1, left), S_OK);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(Shell("SELECT count(*) FROM FolderFile;"), "3");
  EXPECT_EQ(Shell("PRAGMA integrity_check;"), "ok");
  ASSERT_EQ(db.PurgeSession(u"s"), S_OK);
  EXPECT_EQ(Shell("SELECT count(*) FROM FolderFile; SELECT count(*) FROM File;"), "0\n0");
}

// A batch's rows go in several at a time: each statement that follows an AddFile (a folder's
// files, a listing, the commit) finds every row added before it, in the order added, and a batch
// ended without its commit leaves none of them to a later batch.
TEST_F(SessionDBTest, ABatchsRowsAreThereForEveryStatementThatFollowsThem) {
  ZVSessionDBManager db;
  ASSERT_EQ(db.Create(kDb), S_OK);
  ASSERT_EQ(db.BeginSession(u"s", 1700000000, 0, 3, 0), S_OK);
  ASSERT_EQ(db.BeginBatch(), S_OK);
  ASSERT_EQ(db.AddMedia(1), S_OK);
  ASSERT_EQ(db.AddMedia(2), S_OK);
  const std::vector<FCUtils::FolderFileState> inFolder{{u"a.bin", 10, 111}};
  std::string expected;
  for (int i = 0; i < 40; ++i) {
    FileRecord r;
    r.SetSourcePath(u"C:\\src\\f" + Num(i));
    r.SetDestinationPath(u"\\d");
    r.Size = i;
    r.MediaIndex = i < 30 ? 1 : 2;
    ASSERT_EQ(db.AddFile(r), S_OK);
    expected += std::to_string(i + 1) + "|C:\\src\\f" + std::to_string(i) + "|" + std::to_string(r.MediaIndex) + "\n";
    // The 16th row and the 21st are folders: their files name their own row.
    if (i == 15 || i == 20) {
      ASSERT_EQ(db.AddFolderFiles(inFolder), S_OK);
    }
    if (i == 24) {
      EXPECT_EQ(MediaFiles(db, 1).size(), 25u);
    }
  }
  ASSERT_EQ(db.EndBatch(true), S_OK);
  expected.pop_back();
  EXPECT_EQ(Shell("SELECT id, SourcePath, MediaId FROM File ORDER BY id;"), expected);
  EXPECT_EQ(Shell("SELECT FileId FROM FolderFile ORDER BY rowid;"), "16\n21");

  ASSERT_EQ(db.BeginBatch(), S_OK);
  ASSERT_EQ(db.AddMedia(3), S_OK);
  FileRecord r;
  r.SetSourcePath(u"C:\\src\\dropped");
  r.MediaIndex = 3;
  for (int i = 0; i < 5; ++i) ASSERT_EQ(db.AddFile(r), S_OK);
  ASSERT_EQ(db.EndBatch(false), S_OK);
  ASSERT_EQ(db.BeginBatch(), S_OK);
  ASSERT_EQ(db.AddMedia(3), S_OK);
  ASSERT_EQ(db.EndBatch(true), S_OK);
  EXPECT_EQ(Shell("SELECT count(*) FROM File; SELECT count(*) FROM Media;"), "40\n3");
  EXPECT_EQ(Shell("PRAGMA integrity_check;"), "ok");
}

// A disk target's work files are named in the record of their session, before they are made, and
// only for a session the record holds. A database an older build made (without their table) is
// resumed: it gets the table, its index and its trigger once opened, in one transaction.
TEST_F(SessionDBTest, WorkFilesAreKeptForTheirSessionAndADatabaseFromBeforeThemGetsTheirTable) {
  {
    ZVSessionDBManager db;
    ASSERT_EQ(db.Create(kDb), S_OK);
    Plan(db, u"s", 1, 2);
  }
  RunTool({"sqlite3", Host(), "DROP TRIGGER WorkFilesGoWithTheirSession; DROP TABLE WorkFile;"});
  ASSERT_EQ(Shell("SELECT count(*) FROM sqlite_master WHERE name LIKE 'WorkFile%';"), "0");
  ZVSessionDBManager db;
  ASSERT_EQ(db.Create(kDb), S_OK);
  EXPECT_EQ(Shell("SELECT type||'|'||name FROM sqlite_master WHERE name LIKE 'WorkFile%' ORDER BY rowid;"),
            "table|WorkFile\nindex|WorkFileBySession\ntrigger|WorkFilesGoWithTheirSession");
  std::vector<wstring16> paths;
  EXPECT_EQ(db.AddWorkFiles({u"E:\\~zv1.1"}), E_FAIL) << "no session is current";
  ASSERT_EQ(db.ResumeSession(u"s"), S_OK);
  EXPECT_EQ(MediaFiles(db, 1).size(), 2u);
  ASSERT_EQ(db.AddWorkFiles({u"E:\\~zv1.1", u"E:\\d\\~zv1.2", u"E:\\~zv1.3"}), S_OK);
  ZVSessionDBManager other;
  ASSERT_EQ(other.Create(kDb), S_OK);
  Plan(other, u"t", 1, 1);
  ASSERT_EQ(other.AddWorkFiles({u"E:\\~zv2.1"}), S_OK);
  ASSERT_EQ(db.ForgetWorkFiles(u"s", {u"E:\\d\\~zv1.2"}), S_OK);
  ASSERT_EQ(db.GetWorkFiles(u"s", paths), S_OK);
  EXPECT_EQ(paths, (std::vector<wstring16>{u"E:\\~zv1.1", u"E:\\~zv1.3"}));
  // A session's record gone (a drop, a new session of its name): its work files' rows go with it.
  ASSERT_EQ(db.PurgeSession(u"s"), S_OK);
  EXPECT_EQ(Shell("SELECT Path FROM WorkFile;"), "E:\\~zv2.1");
  EXPECT_EQ(Shell("PRAGMA integrity_check;"), "ok");
}

// Regression: each commit of a file scanned table File (7 ms a file at a few thousand rows).
TEST_F(SessionDBTest, LookupsByPathAndMediumUseAnIndex) {
  {
    ZVSessionDBManager db;
    ASSERT_EQ(db.Create(kDb), S_OK);
    Plan(db, u"s", 2, 12);
  }
  // A database from before the indexes (the nine statements only) gets them when it is opened.
  RunTool({"sqlite3", Host(), "DROP INDEX IF EXISTS FileByMedium; DROP INDEX IF EXISTS FileByPath; "
                              "DROP INDEX IF EXISTS MediaBySession; DROP INDEX IF EXISTS SessionByName; "
                              "DROP INDEX IF EXISTS FolderFileByFile; DROP INDEX IF EXISTS WorkFileBySession;"});
  ASSERT_EQ(Shell("SELECT count(*) FROM sqlite_master WHERE type='index';"), "0");
  ZVSessionDBManager db;
  ASSERT_EQ(db.Create(kDb), S_OK);
  EXPECT_EQ(Shell("SELECT name FROM sqlite_master WHERE type='index' ORDER BY name;"),
            "FileByMedium\nFileByPath\nFolderFileByFile\nMediaBySession\nSessionByName\nWorkFileBySession");

  // The statements that find files by medium or path, with values in place of the parameters, and
  // the query of the Media delete trigger.
  const char* statements[] = {
      "update File set State=3 where MediaId=(select id from Media where SessionId=(SELECT Id From Session where "
      "name='s') and Media.MediaIndex=1) and SourcePath = 'C:\\src\\m1\\f0.bin'",
      "update File set State=2 where MediaId=(select id from Media where SessionId=(SELECT Id From Session where "
      "name='s') and Media.MediaIndex=1)",
      "select SourcePath,DestinationPath,Size,Media.MediaIndex,State,LastModif,UserData from Media,File where "
      "Media.SessionId=(select id From Session where name='s') AND File.MediaId=Media.Id AND Media.MediaIndex=1",
      "select count(Media.MediaIndex) from Media,File where Media.SessionId=(select id From Session where name='s') "
      "AND File.MediaId=Media.Id AND File.State=1",
      "select min(Media.MediaIndex) from Media,File where Media.SessionId=(select id From Session where name='s') AND "
      "File.MediaId=Media.Id AND File.State=1",
      "SELECT MediaIndex FROM Media WHERE id=(SELECT MediaId From File WHERE SourcePath='C:\\src\\m1\\f0.bin' AND "
      "DestinationPath='\\m1\\f0.bin' AND SessionId=1)",
      "SELECT MediaID FROM File WHERE MediaID = 1",
      "DELETE FROM WorkFile WHERE SessionId=(SELECT id FROM Session WHERE Name='s') AND Path='E:\\~zv1.1'",
  };
  for (const char* sql : statements) {
    const std::string plan = Shell(std::string("EXPLAIN QUERY PLAN ") + sql);
    EXPECT_NE(plan.find("USING"), std::string::npos) << sql << "\n" << plan;
    EXPECT_EQ(plan.find("SCAN File"), std::string::npos) << sql << "\n" << plan;
  }
  // A medium's files still come in the order they were planned (f10 sorts before f2 by path).
  ASSERT_EQ(db.ResumeSession(u"s"), S_OK);
  const std::vector<FileRecord> files = MediaFiles(db, 1);
  ASSERT_EQ(files.size(), 12u);
  for (int f = 0; f < 12; ++f) EXPECT_EQ(files[f].SourcePath, u"C:\\src\\m1\\f" + Num(f) + u".bin");
}

TEST_F(SessionDBTest, HeldCommitsOfAMediumAreWrittenInOneTransaction) {
  ZVSessionDBManager db;
  ASSERT_EQ(db.Create(kDb), S_OK);
  Plan(db, u"s", 2, 5);
  ASSERT_EQ(db.SetMediaFilesState(kFileBeingWritten, 1), S_OK);
  const std::string states = "SELECT State||'|'||count(*) FROM File GROUP BY State ORDER BY State;";
  const auto commitMedium = [&db] {
    db.HoldCommits();
    for (int f = 0; f < 5; ++f) ASSERT_EQ(db.CommitFile(1, u"C:\\src\\m1\\f" + Num(f) + u".bin"), S_OK);
  };
  commitMedium();
  // Nothing written yet: any other reader sees the medium still being written.
  EXPECT_EQ(Shell(states), "1|5\n2|5");
  {
    // The write fails at its journal's first flush and none of the five stays: one transaction.
    ScopedFault fault("FlushFileBuffers", ERROR_WRITE_FAULT, u"C:\\db\\session.db-journal");
    EXPECT_EQ(db.WriteHeldCommits(), E_FAIL);
    EXPECT_EQ(fault.Hits(), 1u);
  }
  EXPECT_EQ(Shell(states), "1|5\n2|5");
  commitMedium();
  {
    // The database file is synced once for the five.
    ScopedFault secondSync("FlushFileBuffers", ERROR_WRITE_FAULT, kDb, 2);
    EXPECT_EQ(db.WriteHeldCommits(), S_OK);
    EXPECT_EQ(secondSync.Hits(), 0u);
  }
  EXPECT_EQ(Shell(states), "1|5\n3|5");
  EXPECT_EQ(db.WriteHeldCommits(), S_OK);  // nothing held: nothing to do
  // Not held: written at once.
  EXPECT_EQ(db.CommitFile(2, u"C:\\src\\m2\\f0.bin"), S_OK);
  EXPECT_EQ(Shell(states), "1|4\n3|6");
  // Held when the database closes: lost, as in a process killed mid-medium.
  db.HoldCommits();
  EXPECT_EQ(db.CommitFile(2, u"C:\\src\\m2\\f1.bin"), S_OK);
  EXPECT_EQ(db.Destroy(), S_OK);
  EXPECT_EQ(Shell(states), "1|4\n3|6");
}

}  // namespace
}  // namespace zvfilecopier
