// ZVSessionDBManager over SQLite through the platform's file API (sqlitevfs.h). Sections:
//   schema and statements (every value is bound, never formatted into the text)
//   opening, closing, schema
//   sessions
//   media and files
//   cursors and listings
//   batches
#include "filecopier/ZVSessionDBManager.h"

#include <sqlite3.h>

#include <climits>
#include <exception>
#include <string>

#include "filecopier/fcresults.h"
#include "filecopier/fctexts.h"
#include "filecopier/sqlitevfs.h"
#include "foundation/ZVLog.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/machine.h"
#include "win/reason.h"
#include "win/text.h"

namespace zvfilecopier {

namespace {

zvlib::CZVLog& Log() { return *zvlib::CZVLog::GetInstance(); }

// ---- schema and statements

// Order matters: the triggers name the tables.
constexpr const WCHAR* kSchema[] = {
    u"create table Media (id INTEGER not null primary key, MediaIndex INTEGER, VerificationType INTEGER Default 0, "
    u"UserFlags INTEGER Default 0, SessionId INTEGER NOT NULL CONSTRAINT fk_SessionMediaId REFERENCES Session(id) "
    u"ON DELETE CASCADE)",
    u"create table Session (id INTEGER not null primary key, Name TEXT, Creation_Date INTEGER NOT NULL, "
    u"Media_Size INTEGER, Type INTEGER, Status INTEGER)",
    u"create table File (id INTEGER not null primary key, SourcePath TEXT, DestinationPath TEXT, Size INTEGER, "
    u"State INTEGER, LastModif INTEGER, UserData INTEGER, MediaId INTEGER default NULL, SessionId INTEGER "
    u"CONSTRAINT fk_SessionId REFERENCES Session(id) ON DELETE CASCADE)",
    u"CREATE TRIGGER FKInsert_File_SessionID BEFORE INSERT ON File FOR EACH ROW BEGIN SELECT RAISE(ROLLBACK, "
    u"'insert on table \"File\" violates foreign key constraint \"fk_SessionId\"') WHERE NEW.SessionID IS NOT NULL "
    u"AND (SELECT id FROM Session WHERE id = new.SessionID) IS NULL; END",
    u"CREATE TRIGGER FKUpdate_File_SessionID BEFORE UPDATE ON File FOR EACH ROW BEGIN SELECT RAISE(ROLLBACK, "
    u"'update on table \"File\" violates foreign key constraint \"fk_SessionId\"') WHERE NEW.SessionID IS NOT NULL "
    u"AND (SELECT id FROM Session WHERE id = NEW.SessionID) IS NULL; END",
    u"CREATE TRIGGER FKDelete_Session_SessionID BEFORE DELETE ON Session FOR EACH ROW BEGIN SELECT RAISE(ROLLBACK, "
    u"'delete on table \"Session\" violates foreign key constraint \"fk_SessionID\"') WHERE (SELECT SessionID FROM "
    u"File WHERE SessionID = OLD.id) IS NOT NULL; END",
    u"CREATE TRIGGER FKDelete_Media_MediaID BEFORE DELETE ON Media FOR EACH ROW BEGIN SELECT RAISE(ROLLBACK, "
    u"'delete on table \"Media\" violates foreign key constraint \"fk_MediaID\"') WHERE (SELECT MediaID FROM File "
    u"WHERE MediaID = OLD.id) IS NOT NULL; END",
    u"CREATE TRIGGER FKDelete_SessionMedia_SessionID BEFORE DELETE ON Session FOR EACH ROW BEGIN SELECT "
    u"RAISE(ROLLBACK, 'delete on table \"Session\" violates foreign key constraint \"fk_SessionID\"') WHERE (SELECT "
    u"SessionID FROM Media WHERE SessionID = OLD.id) IS NOT NULL; END",
    u"CREATE TRIGGER FKInsert_Media_SessionID BEFORE INSERT ON Media FOR EACH ROW BEGIN SELECT RAISE(ROLLBACK, "
    u"'insert on table \"Media\" violates foreign key constraint \"fk_SessionId\"') WHERE NEW.SessionID IS NOT NULL "
    u"AND (SELECT id FROM Session WHERE id = new.SessionID) IS NULL; END",
};

// Lookups of files by medium (a medium's rows in the order they were planned, its states, the
// Media delete trigger) and by path (a file's commit, its medium), of a session's media and of a
// session by name. The planner pays for them at each insert; without them each commit of a file
// scans table File. A session's deletion still scans File, once per session.
constexpr const char* kIndexes =
    "CREATE INDEX IF NOT EXISTS FileByMedium ON File(MediaId);"
    "CREATE INDEX IF NOT EXISTS FileByPath ON File(SourcePath, MediaId);"
    "CREATE INDEX IF NOT EXISTS MediaBySession ON Media(SessionId, MediaIndex);"
    "CREATE INDEX IF NOT EXISTS SessionByName ON Session(Name);"
    // The files below a folder row as the plan found them, for the resume's change check: a file
    // rewritten in a folder leaves the folder's own date as it was. A table of its own beside File,
    // gone with its File row whatever statement deletes that.
    "CREATE TABLE IF NOT EXISTS FolderFile (FileId INTEGER NOT NULL, Path TEXT, Size INTEGER, LastWrite INTEGER);"
    "CREATE INDEX IF NOT EXISTS FolderFileByFile ON FolderFile(FileId);"
    "CREATE TRIGGER IF NOT EXISTS FolderFilesGoWithTheirFile AFTER DELETE ON File FOR EACH ROW BEGIN "
    "DELETE FROM FolderFile WHERE FileId = OLD.id; END;"
    // The files a disk target writes under a work name before they take their file's name: each is
    // named here before it is made, so that a resume, a drop and a medium's end remove those and
    // nothing else. Gone with their session's row.
    "CREATE TABLE IF NOT EXISTS WorkFile (SessionId INTEGER NOT NULL, Path TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS WorkFileBySession ON WorkFile(SessionId, Path);"
    "CREATE TRIGGER IF NOT EXISTS WorkFilesGoWithTheirSession AFTER DELETE ON Session FOR EACH ROW BEGIN "
    "DELETE FROM WorkFile WHERE SessionId = OLD.id; END;";

// A transaction takes the writer's lock at its start: one that read first and wanted to write
// later would get SQLITE_BUSY at once, without a wait, whenever another process writes.
constexpr const WCHAR* kBegin = u"BEGIN IMMEDIATE;";
constexpr const WCHAR* kCommit = u"COMMIT;";
constexpr const WCHAR* kRollback = u"ROLLBACK;";

}  // namespace

// The statements of the manager, each prepared once per connection.
enum ZVSessionDBManager::Query : int {
  kTablesExist,
  kInsertSession,
  kSetStatus,
  kSetMediaSize,
  kFindSession,
  kDeleteFiles,
  kDeleteMedia,
  kDeleteSession,
  kResumeFiles,
  kInsertFile,
  kSessionId,
  kSessionCount,
  kCountPlanned,
  kLowestPlanned,
  kHighestMedium,
  kSetMediaState,
  kCommitFile,
  kMediaFiles,
  kSessionFiles,
  kFileMediaIndex,
  kSessionFileRows,
  kInsertMedia,
  kRenumberMedia,
  kSessionMediaRows,
  kSessionMediaSize,
  kInsertFileOnMedium,
  kInsertFolderFile,
  kFolderFilesLeft,
  kInsertWorkFile,
  kWorkFiles,
  kDeleteWorkFile,
  kInsertFileRows,
  kQueryCount
};

namespace {

constexpr const WCHAR* kQueries[] = {
    u"SELECT count(*) FROM sqlite_master WHERE type='table' and (name like 'file' or name like 'session' or name "
    u"like 'media')",
    u"Insert into Session(name,Creation_Date,Media_Size,Type,Status) values(?,?,?,?,?)",
    u"update Session set Status=? where Session.id=(SELECT Id From Session where name=?)",
    u"update Session Set Media_Size=?  WHERE Session.id=(select id From Session where name=?)",
    u"SELECT * FROM Session where Session.Name = ?",
    u"DELETE FROM File where SessionId=(SELECT Id From Session where name=?)",
    u"DELETE FROM Media where SessionId=(SELECT Id From Session where name=?)",
    u"DELETE FROM Session where name=?",
    u"update File set State=? where SessionId=(SELECT Id From Session where name=?) and State = ?",
    u"INSERT INTO File(SourcePath,DestinationPath,Size,State,LastModif,MediaId,SessionId,UserData) "
    u"VALUES(?,?,?,?,?,(select id from Media where MediaIndex=? and SessionId=?),?,?)",
    u"select Id from Session where name=?",
    u"select count(*) from Session where name=?",
    u"select count(Media.MediaIndex) from Media,File where Media.SessionId=(select id From Session where name=?) "
    u"AND File.MediaId=Media.Id AND File.State=?",
    u"select min(Media.MediaIndex) from Media,File where Media.SessionId=(select id From Session where name=?) AND "
    u"File.MediaId=Media.Id AND File.State=?",
    u"select max(Media.MediaIndex) from Media,File where Media.SessionId=(select id From Session where name=?) AND "
    u"File.MediaId=Media.Id",
    u"update File set State=? where MediaId=(select id from Media where SessionId=(SELECT Id From Session where "
    u"name=?) and Media.MediaIndex=?)",
    u"update File set State=? where MediaId=(select id from Media where SessionId=(SELECT Id From Session where "
    u"name=?) and Media.MediaIndex=?) and SourcePath = ?",
    u"select SourcePath,DestinationPath,Size,Media.MediaIndex,State,LastModif,UserData from Media,File where "
    u"Media.SessionId=(select id From Session where name=?) AND File.MediaId=Media.Id AND Media.MediaIndex=?",
    u"select SourcePath,DestinationPath,Size,Media.MediaIndex,State,LastModif,UserData from Media,File where "
    u"Media.SessionId=(select id From Session where name=?) AND File.MediaId=Media.Id",
    u"SELECT MediaIndex FROM Media WHERE id=(SELECT MediaId From File WHERE SourcePath=? AND DestinationPath=? AND "
    u"SessionId=?)",
    u"SELECT * FROM File WHERE SessionId=?",
    u"INSERT INTO Media(MediaIndex,VerificationType,UserFlags,SessionId) values (?,0,0,?)",
    u"update Media set MediaIndex=? where MediaIndex=? AND SessionId=(SELECT Id From Session where name=?)",
    u"SELECT * FROM Media,Session WHERE Media.SessionId=Session.id and Session.Name=?;",
    u"select Media_Size from Session where name=?",
    // A batch's file on a medium the batch added: the Media row is known, no search of table Media.
    u"INSERT INTO File(SourcePath,DestinationPath,Size,State,LastModif,MediaId,SessionId,UserData) "
    u"VALUES(?,?,?,?,?,?,?,?)",
    u"INSERT INTO FolderFile(FileId,Path,Size,LastWrite) VALUES(?,?,?,?)",
    kFolderFilesLeftQuery,
    u"INSERT INTO WorkFile(SessionId,Path) SELECT id,? FROM Session WHERE Name=?",
    u"SELECT Path FROM WorkFile WHERE SessionId=(SELECT id FROM Session WHERE Name=?) ORDER BY rowid",
    u"DELETE FROM WorkFile WHERE SessionId=(SELECT id FROM Session WHERE Name=?) AND Path=?",
    // kInsertFileOnMedium for ZVSessionDBManager::kRowsPerInsert rows at once.
    u"INSERT INTO File(SourcePath,DestinationPath,Size,State,LastModif,MediaId,SessionId,UserData) VALUES"
    u"(?,?,?,?,?,?,?,?),(?,?,?,?,?,?,?,?),(?,?,?,?,?,?,?,?),(?,?,?,?,?,?,?,?),(?,?,?,?,?,?,?,?),(?,?,?,?,?,?,?,?),"
    u"(?,?,?,?,?,?,?,?),(?,?,?,?,?,?,?,?),(?,?,?,?,?,?,?,?),(?,?,?,?,?,?,?,?),(?,?,?,?,?,?,?,?),(?,?,?,?,?,?,?,?),"
    u"(?,?,?,?,?,?,?,?),(?,?,?,?,?,?,?,?),(?,?,?,?,?,?,?,?),(?,?,?,?,?,?,?,?)",
};
static_assert(sizeof kQueries / sizeof kQueries[0] == 32);

// Column of table File in "SELECT * FROM File".
constexpr int kFileSourcePathColumn = 1;
constexpr int kFileDestinationPathColumn = 2;

wstring16 ColumnText(sqlite3_stmt* s, int column) {
  const void* p = sqlite3_column_text16(s, column);
  if (!p) return {};
  return wstring16(static_cast<const char16_t*>(p), static_cast<std::size_t>(sqlite3_column_bytes16(s, column)) / 2);
}

int BindText(sqlite3_stmt* s, int index, const wstring16& text, sqlite3_destructor_type lifetime) {
  return sqlite3_bind_text16(s, index, text.data(), static_cast<int>(text.size() * sizeof(char16_t)), lifetime);
}

// A statement run once on the spot: transactions, the schema, statements without values.
bool Exec(sqlite3* db, const WCHAR* text) {
  sqlite3_stmt* s = nullptr;
  if (!db || sqlite3_prepare16_v2(db, text, -1, &s, nullptr) != SQLITE_OK) {
    sqlite3_finalize(s);
    return false;
  }
  const int rc = sqlite3_step(s);
  sqlite3_finalize(s);
  return rc == SQLITE_DONE;
}

// Source paths listed by ListInpFiles: the extension after the last '.' of the last name.
bool HasInpExtension(const wstring16& path) {
  const std::size_t dot = path.rfind(u'.');
  const std::size_t slash = path.rfind(u'\\');
  if (dot == wstring16::npos || (slash != wstring16::npos && slash > dot)) return false;
  const wstring16 ext = path.substr(dot + 1);
  return ext == u"inp" || ext == u"INP";
}

}  // namespace

// One use of a prepared statement: binds its values in order, steps it, and resets it at the end
// of the scope. Texts are bound without a copy: they must outlive the object.
class ZVSessionDBManager::Statement {
 public:
  // The rows AddFile holds go first: every statement sees them, as it would have without the wait.
  Statement(ZVSessionDBManager& m, Query q)
      : m_Manager(m), m_Text(kQueries[q]), m_Stmt(((void)m.WriteRows(), m.Prepared(q))) {
    Log().Info(fctexts::kDBRequest, m_Text);
  }
  ~Statement() {
    if (m_Stmt) {
      sqlite3_reset(m_Stmt);
      sqlite3_clear_bindings(m_Stmt);
    }
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Text(const wstring16& value) {
    if (m_Stmt && BindText(m_Stmt, ++m_Bound, value, SQLITE_STATIC) != SQLITE_OK) m_BindFailed = true;
    return *this;
  }
  Statement& Int(LONGLONG value) {
    if (m_Stmt && sqlite3_bind_int64(m_Stmt, ++m_Bound, value) != SQLITE_OK) m_BindFailed = true;
    return *this;
  }
  int Step() {
    if (!m_Stmt || m_BindFailed) return SQLITE_ERROR;
    const int rc = sqlite3_step(m_Stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) m_Manager.NoteFailure(rc);
    return rc;
  }
  // The first column of the next row; false at the end, on a failure or for a NULL.
  bool NextValue(LONGLONG& out) {
    if (Step() != SQLITE_ROW || sqlite3_column_type(m_Stmt, 0) == SQLITE_NULL) return false;
    out = sqlite3_column_int64(m_Stmt, 0);
    return true;
  }
  void Reset() {
    if (m_Stmt) sqlite3_reset(m_Stmt);
  }
  sqlite3_stmt* Handle() const { return m_Stmt; }
  const WCHAR* TextOf() const { return m_Text; }

 private:
  ZVSessionDBManager& m_Manager;
  const WCHAR* m_Text;
  sqlite3_stmt* m_Stmt;
  int m_Bound = 0;
  bool m_BindFailed = false;
};

// ---- opening, closing, schema

ZVSessionDBManager::~ZVSessionDBManager() {
  try {
    if (IsOpen()) Destroy();
  } catch (const std::exception& e) {
    Log().Info(fctexts::kExceptionRaised, e.what());
  }
}

HRESULT ZVSessionDBManager::Create(const wstring16& inFileName) {
  Close();
  m_SessionName.clear();
  m_Failure = S_OK;
  m_FileName = inFileName;
  m_Refusal.clear();
  if (inFileName.empty()) return E_FAIL;
  // What cannot be opened, or cannot take a session's writes, is refused before SQLite meets it,
  // with why: SQLite would open a read-only file for reading and fail at the first write.
  m_Refusal = WhyUnopenable(inFileName);
  if (m_Refusal.empty()) m_Refusal = WhyNotWritable(inFileName);
  if (!m_Refusal.empty()) {
    Log().Warning(fctexts::kDBRefused, inFileName.c_str(), m_Refusal.c_str());
    return E_FAIL;
  }
  sqlite3* db = nullptr;
  const std::string name = zvplatform::Utf16ToUtf8(inFileName);
  if (sqlite3_open_v2(name.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, PlatformVfsName()) !=
      SQLITE_OK) {
    Log().Warning(fctexts::kDBFailure, inFileName.c_str(), db ? sqlite3_errcode(db) : SQLITE_NOMEM,
                  db ? sqlite3_errmsg(db) : "");
    sqlite3_close(db);
    return E_FAIL;
  }
  m_Database = db;
  // One database per machine: another process's copy may hold it for a while. Its statements
  // wait for it rather than fail.
  m_BusyWait.db = m_Database;
  WaitWhenBusy(&m_BusyWait);
  m_Prepared.assign(kQueryCount, nullptr);
  // Statement journals and sorts stay in memory: no nameless temporary files. A new file holds
  // its texts as UTF-16, as a database opened through the UTF-16 interface does. The page cache
  // holds the plan of a large copy whole: each medium's update scans table File.
  sqlite3_exec(m_Database, "PRAGMA temp_store=MEMORY; PRAGMA encoding='UTF-16le'; PRAGMA cache_size=-32768;",
               nullptr, nullptr, nullptr);
  if (!CreateTables()) {
    Close();
    return E_FAIL;
  }
  CreateIndexes();
  return S_OK;
}

namespace {

// What lies at `path` as a directory listing shows it, without following a link; false when nothing does.
bool EntryOf(const wstring16& path, DWORD* attributes) {
  WIN32_FIND_DATAW fd;
  const HANDLE f = FindFirstFileW(path.c_str(), &fd);
  if (f == INVALID_HANDLE_VALUE) return false;
  FindClose(f);
  *attributes = fd.dwFileAttributes;
  return true;
}

// Why a file that is there cannot be opened for writing: read-only (`readOnly` said), or refused
// (another user's file, a mode that forbids it: `refused` and the system's words); "" when it can.
wstring16 NotWritable(const wstring16& path, DWORD attributes, const WCHAR* readOnly, const WCHAR* refused) {
  if (attributes & FILE_ATTRIBUTE_READONLY) return readOnly;
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  const DWORD error = GetLastError();
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return u"";
  }
  // Held by another program is no lasting fault: the statements wait for it. Gone since it was
  // seen (the journal of another copy's transaction, removed as it ends) is none either.
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_FILE_NOT_FOUND) return u"";
  return refused + zvplatform::SystemReason(error);
}

}  // namespace

wstring16 ZVSessionDBManager::WhyUnopenable(const wstring16& inFileName) {
  // Nothing there is opened by no one: SQLite makes it.
  DWORD attributes = 0;
  if (!EntryOf(inFileName, &attributes)) return u"";
  const HANDLE file = CreateFileW(inFileName.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  const DWORD error = GetLastError();
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return u"";
  }
  // A link out of the drive is listed as a folder's link: the link first.
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return attributes & FILE_ATTRIBUTE_DIRECTORY ? fctexts::kDBIsAFolder : u"";
  // The open refuses both kinds of link alike; following the link tells them apart.
  std::string host;
  const DWORD followed = zvplatform::HostFileOfPath(inFileName, &host) ? error : GetLastError();
  if (followed == ERROR_FILE_NOT_FOUND || followed == ERROR_PATH_NOT_FOUND)
    return fctexts::kDBLinkToNothing + zvplatform::SystemReason(followed);
  return fctexts::kDBLinkOutOfTheMachine + zvplatform::SystemReason(error);
}

wstring16 ZVSessionDBManager::WhyNotWritable(const wstring16& inFileName) {
  DWORD attributes = 0;
  if (!EntryOf(inFileName, &attributes)) return u"";  // made with the first session
  if (const wstring16 why = NotWritable(inFileName, attributes, fctexts::kDBReadOnly, fctexts::kDBNotOpenableForWriting);
      !why.empty())
    return why;
  // The journal SQLite makes beside the database: one left there that cannot be written, or a
  // folder of its name, fails the session's first write, which would be said as another failure.
  const wstring16 journal = inFileName + u"-journal";
  if (EntryOf(journal, &attributes)) {
    const wstring16 named = fctexts::kDBJournal + journal;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return named + fctexts::kDBJournalIsAFolder;
    if (const wstring16 why =
            NotWritable(journal, attributes, fctexts::kDBJournalReadOnly, fctexts::kDBJournalNotOpenableForWriting);
        !why.empty())
      return named + why;
  }
  // A folder that takes no new file fails the same first write.
  const wstring16 probe = inFileName + u"-probe";
  const HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  else if (GetLastError() == ERROR_ACCESS_DENIED) return fctexts::kDBFolderTakesNoFile;
  return u"";
}

HRESULT ZVSessionDBManager::Destroy() {
  m_SessionName.clear();
  if (!IsOpen()) return E_FAIL;
  Close();
  return S_OK;
}

void ZVSessionDBManager::FinalizeCursors() {
  sqlite3_finalize(m_MediaCursor);
  sqlite3_finalize(m_SessionCursor);
  m_MediaCursor = m_SessionCursor = nullptr;
}

void ZVSessionDBManager::Close() {
  FinalizeCursors();
  for (sqlite3_stmt*& s : m_Prepared) {
    sqlite3_finalize(s);
    s = nullptr;
  }
  m_InBatch = m_BatchFailed = false;
  m_HeldRows = 0;  // never written, as the batch they belong to
  ForgetBatchRows();
  m_HoldCommits = false;
  m_HeldCommits.clear();  // lost, as in a process that dies mid-medium
  // Every statement is finalized, so the connection closes here (an open transaction rolls back).
  if (m_Database && sqlite3_close(m_Database) != SQLITE_OK) Log().Warning(fctexts::kDBFailure, u"close", 0, "");
  m_Database = nullptr;
}

sqlite3_stmt* ZVSessionDBManager::Prepared(Query q) {
  if (!IsOpen()) return nullptr;
  sqlite3_stmt*& s = m_Prepared[q];
  if (!s && sqlite3_prepare16_v3(m_Database, kQueries[q], -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) {
    LogFailure(kQueries[q]);
    s = nullptr;
  }
  return s;
}

void ZVSessionDBManager::LogFailure(const WCHAR* what) {
  Log().Warning(fctexts::kDBFailure, what, sqlite3_extended_errcode(m_Database), sqlite3_errmsg(m_Database));
  NoteFailure(sqlite3_errcode(m_Database));
}

void ZVSessionDBManager::NoteFailure(int code) {
  switch (code & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
    case SQLITE_CONSTRAINT:  // a trigger's refusal: the rows are sound
    case SQLITE_FULL:
      return;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      if (m_Failure == S_OK) m_Failure = ERROR_SESSION_DATABASE_BUSY;
      return;
    default:
      // A damaged page stays damaged: a later wait for another process does not hide it.
      m_Failure = ERROR_RESUME_SESSION_DAMAGED;
  }
}

bool ZVSessionDBManager::TablesExist() {
  Statement s(*this, kTablesExist);
  LONGLONG count = 0;
  return s.NextValue(count) && count == 3;
}

bool ZVSessionDBManager::CreateTables() {
  if (TablesExist()) return true;
  // A schema that cannot be read is no missing schema: nothing is made over it.
  if (FAILED(m_Failure)) return false;
  Exec(m_Database, kBegin);
  // Another process may have made them while this one waited for the writer's lock.
  if (TablesExist()) {
    Exec(m_Database, kRollback);
    return true;
  }
  bool all = true;
  for (const WCHAR* statement : kSchema) {
    Log().Info(fctexts::kDBRequest, statement);
    if (!Exec(m_Database, statement)) {
      LogFailure(statement);
      all = false;
      break;
    }
  }
  if (all && Exec(m_Database, kCommit)) return true;
  if (!sqlite3_get_autocommit(m_Database)) Exec(m_Database, kRollback);
  return false;
}

void ZVSessionDBManager::CreateIndexes() {
  // Most opens find them: no write lock is asked for then, so an open never waits for another
  // process's batch only to learn that.
  sqlite3_stmt* q = nullptr;
  int present = 0;
  if (sqlite3_prepare_v2(m_Database,
                         "SELECT count(*) FROM sqlite_master WHERE type='index' AND name IN "
                         "('FileByMedium','FileByPath','MediaBySession','SessionByName','FolderFileByFile',"
                         "'WorkFileBySession')",
                         -1, &q, nullptr) == SQLITE_OK &&
      sqlite3_step(q) == SQLITE_ROW)
    present = sqlite3_column_int(q, 0);
  sqlite3_finalize(q);
  if (present == 6) return;
  // One transaction: an older database gets all of them or none.
  char* error = nullptr;
  const std::string script = std::string("BEGIN IMMEDIATE;") + kIndexes + "COMMIT;";
  if (sqlite3_exec(m_Database, script.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    Log().Warning(fctexts::kDBFailure, u"CREATE INDEX", sqlite3_extended_errcode(m_Database), error ? error : "");
    if (!sqlite3_get_autocommit(m_Database)) Exec(m_Database, kRollback);
  }
  sqlite3_free(error);
}

bool ZVSessionDBManager::ExecuteStatement(const WCHAR* inStatement) {
  if (!IsOpen() || !inStatement || (m_InBatch && m_BatchFailed) || !WriteRows()) return false;
  ForgetBatchRows();  // the statement may change any row
  Log().Info(fctexts::kDBRequest, inStatement);
  if (Exec(m_Database, inStatement)) return true;
  LogFailure(inStatement);
  if (m_InBatch) {
    m_BatchFailed = true;
    if (!sqlite3_get_autocommit(m_Database)) Exec(m_Database, kRollback);
  }
  return false;
}

bool ZVSessionDBManager::Write(Statement& s) {
  if (m_InBatch && m_BatchFailed) return false;
  if (s.Step() == SQLITE_DONE) return true;
  LogFailure(s.TextOf());
  if (m_InBatch) {
    // Stop the batch here: nothing of it may stay, and nothing after it may run on its own.
    m_BatchFailed = true;
    s.Reset();
    if (!sqlite3_get_autocommit(m_Database)) Exec(m_Database, kRollback);
  }
  return false;
}

// ---- sessions

HRESULT ZVSessionDBManager::BeginSession(const wstring16& inName, LONGLONG inCreationDate, ULONG inMediaSize,
                                         LONGLONG inType, LONGLONG inStatus) {
  if (!IsOpen() || inName.empty()) return E_FAIL;
  if (SessionExists(inName)) {
    if (HRESULT hr = PurgeSession(inName); FAILED(hr)) return hr;
  }
  Statement s(*this, kInsertSession);
  s.Text(inName).Int(inCreationDate).Int(inMediaSize).Int(inType).Int(inStatus);
  if (!Write(s)) return E_FAIL;
  return ResumeSession(inName);
}

HRESULT ZVSessionDBManager::BeginNewSession(const wstring16& inName, LONGLONG inCreationDate, ULONG inMediaSize,
                                            LONGLONG inType, LONGLONG inStatus) {
  if (!IsOpen() || inName.empty() || m_InBatch) return E_FAIL;
  // Another process that holds the database past the wait is told apart from a failed write.
  if (!Exec(m_Database, kBegin)) {
    LogFailure(kBegin);
    return E_FAIL;
  }
  bool inserted = false;
  const bool taken = SessionExists(inName);
  if (!taken && SUCCEEDED(m_Failure)) {
    Statement s(*this, kInsertSession);
    s.Text(inName).Int(inCreationDate).Int(inMediaSize).Int(inType).Int(inStatus);
    inserted = Write(s);
  }
  if (inserted && Exec(m_Database, kCommit)) return ResumeSession(inName);
  if (!sqlite3_get_autocommit(m_Database)) Exec(m_Database, kRollback);
  return taken ? S_FALSE : E_FAIL;
}

HRESULT ZVSessionDBManager::ResumeSession(const wstring16& inName) {
  if (!IsOpen() || !SessionExists(inName)) return E_FAIL;
  ForgetBatchRows();
  m_SessionName = inName;
  Statement s(*this, kResumeFiles);
  s.Int(kFilePlanned).Text(m_SessionName).Int(kFileBeingWritten);
  return Write(s) ? S_OK : E_FAIL;
}

HRESULT ZVSessionDBManager::SetSessionStatus(ULONGLONG inStatus) {
  if (m_SessionName.empty()) return E_FAIL;
  Statement s(*this, kSetStatus);
  s.Int(static_cast<LONGLONG>(inStatus)).Text(m_SessionName);
  return Write(s) ? S_OK : E_FAIL;
}

HRESULT ZVSessionDBManager::SetSessionMediaSize(const wstring16& inName, ULONGLONG inMediaSizeMB) {
  Statement s(*this, kSetMediaSize);
  s.Int(static_cast<LONGLONG>(inMediaSizeMB)).Text(inName);
  return Write(s) ? S_OK : E_FAIL;
}

HRESULT ZVSessionDBManager::GetSessionMediaSize(const wstring16& inName, ULONGLONG& outMediaSizeMB) {
  Statement s(*this, kSessionMediaSize);
  s.Text(inName);
  LONGLONG size = 0;
  if (!s.NextValue(size)) return E_FAIL;
  outMediaSizeMB = static_cast<ULONGLONG>(size);
  return S_OK;
}

bool ZVSessionDBManager::FirstRow(const wstring16& inName) {
  Statement s(*this, kFindSession);
  s.Text(inName);
  return s.Step() == SQLITE_ROW;
}

// Deletions go File, then Media (then Session): the triggers refuse any other order.
bool ZVSessionDBManager::DeleteRows(const wstring16& inName) {
  Statement files(*this, kDeleteFiles);
  if (!Write(files.Text(inName))) return false;
  Statement media(*this, kDeleteMedia);
  return Write(media.Text(inName));
}

bool ZVSessionDBManager::DeleteRowsAndSession(const wstring16& inName) {
  if (!DeleteRows(inName)) return false;
  Statement session(*this, kDeleteSession);
  return Write(session.Text(inName));
}

// Runs `body` in a transaction of its own, or as part of the batch in progress.
HRESULT ZVSessionDBManager::Transaction(bool (ZVSessionDBManager::*body)(const wstring16&), const wstring16& inName) {
  if (!WriteRows()) return E_FAIL;
  ForgetBatchRows();
  if (m_InBatch) return (this->*body)(inName) ? S_OK : E_FAIL;
  Log().Info(fctexts::kDBRequest, kBegin);
  if (!Exec(m_Database, kBegin)) {
    LogFailure(kBegin);
    return E_FAIL;
  }
  bool ok = (this->*body)(inName);
  if (ok) {
    Log().Info(fctexts::kDBRequest, kCommit);
    ok = Exec(m_Database, kCommit);
    if (!ok) LogFailure(kCommit);
  }
  if (!ok && !sqlite3_get_autocommit(m_Database)) Exec(m_Database, kRollback);
  return ok ? S_OK : E_FAIL;
}

HRESULT ZVSessionDBManager::PurgeSession(const wstring16& inName) {
  if (!IsOpen() || inName.empty() || !FirstRow(inName)) return E_FAIL;
  return Transaction(&ZVSessionDBManager::DeleteRowsAndSession, inName);
}

HRESULT ZVSessionDBManager::CommitSession() {
  if (!IsOpen() || m_SessionName.empty() || !FirstRow(m_SessionName)) return E_FAIL;
  const wstring16 name = m_SessionName;
  return Transaction(&ZVSessionDBManager::DeleteRows, name);
}

LONGLONG ZVSessionDBManager::GetSessionId() {
  if (m_SessionName.empty()) return -1;
  Statement s(*this, kSessionId);
  s.Text(m_SessionName);
  LONGLONG id = -1;
  return s.NextValue(id) ? id : -1;
}

bool ZVSessionDBManager::SessionExists(const wstring16& inName) {
  Statement s(*this, kSessionCount);
  s.Text(inName);
  LONGLONG count = 0;
  return s.NextValue(count) && count == 1;
}

// ---- media and files

void ZVSessionDBManager::ForgetBatchRows() {
  m_BatchSessionId = -1;
  m_BatchMedia.clear();
}

// Inside a batch the session cannot change but through this object, so its id is looked up once.
LONGLONG ZVSessionDBManager::WriteSessionId() {
  if (!m_InBatch) return GetSessionId();
  if (m_BatchSessionId == -1) m_BatchSessionId = GetSessionId();
  return m_BatchSessionId;
}

HRESULT ZVSessionDBManager::AddMedia(int inMediaIndex) {
  const LONGLONG id = WriteSessionId();
  if (id == -1) return E_FAIL;
  Statement s(*this, kInsertMedia);
  s.Int(inMediaIndex).Int(id);
  if (!Write(s)) return E_FAIL;
  if (m_InBatch) m_BatchMedia[inMediaIndex] = sqlite3_last_insert_rowid(m_Database);
  return S_OK;
}

HRESULT ZVSessionDBManager::AddFile(const FileRecord& inRecord) {
  const LONGLONG id = WriteSessionId();
  if (id == -1) return E_FAIL;
  const auto medium = m_InBatch ? m_BatchMedia.find(inRecord.MediaIndex) : m_BatchMedia.end();
  if (medium != m_BatchMedia.end()) {
    // A batch's rows on its own media go in kRowsPerInsert at a time: one statement, with its
    // statement journal and its trigger program's set-up, for that many rows.
    if (m_BatchFailed) return E_FAIL;
    if (m_RowsHeld.size() < kRowsPerInsert) m_RowsHeld.resize(kRowsPerInsert);
    HeldRow& row = m_RowsHeld[m_HeldRows++];
    row.source.assign(inRecord.SourcePath);
    row.destination.assign(inRecord.DestinationPath);
    row.values = {inRecord.Size, kFilePlanned, inRecord.LastModif, medium->second, id, inRecord.UserData};
    return m_HeldRows < kRowsPerInsert || WriteRows() ? S_OK : E_FAIL;
  }
  Statement s(*this, kInsertFile);
  s.Text(inRecord.SourcePath).Text(inRecord.DestinationPath).Int(inRecord.Size).Int(kFilePlanned);
  s.Int(inRecord.LastModif).Int(inRecord.MediaIndex).Int(id).Int(id).Int(inRecord.UserData);
  return Write(s) ? S_OK : E_FAIL;
}

bool ZVSessionDBManager::WriteRows() {
  const std::size_t count = m_HeldRows;
  if (count == 0) return true;
  m_HeldRows = 0;  // the statements below find none held
  auto bind = [](Statement& s, const HeldRow& row) {
    s.Text(row.source).Text(row.destination);
    for (const LONGLONG value : row.values) s.Int(value);
  };
  if (count == kRowsPerInsert) {
    Statement s(*this, kInsertFileRows);
    for (std::size_t i = 0; i < count; ++i) bind(s, m_RowsHeld[i]);
    return Write(s);
  }
  for (std::size_t i = 0; i < count; ++i) {
    Statement s(*this, kInsertFileOnMedium);
    bind(s, m_RowsHeld[i]);
    if (!Write(s)) return false;
  }
  return true;
}

HRESULT ZVSessionDBManager::AddFolderFiles(const std::vector<FCUtils::FolderFileState>& inFiles) {
  if (!WriteRows()) return E_FAIL;
  const LONGLONG file = sqlite3_last_insert_rowid(m_Database);
  for (const FCUtils::FolderFileState& f : inFiles) {
    Statement s(*this, kInsertFolderFile);
    s.Int(file).Text(f.path).Int(static_cast<LONGLONG>(f.size)).Int(f.lastWrite);
    if (!Write(s)) return E_FAIL;
  }
  return S_OK;
}

HRESULT ZVSessionDBManager::GetFolderFilesLeft(int inFromMedium, std::vector<PlannedFolder>& outFolders) {
  outFolders.clear();
  if (m_SessionName.empty()) return E_FAIL;
  Statement s(*this, kFolderFilesLeft);
  s.Text(m_SessionName).Int(inFromMedium);
  for (;;) {
    const int rc = s.Step();
    if (rc == SQLITE_DONE) return S_OK;
    if (rc != SQLITE_ROW) return kRowsUnreadable;
    const wstring16 folder = ColumnText(s.Handle(), 0);
    if (outFolders.empty() || outFolders.back().folder != folder) outFolders.push_back({folder, {}});
    outFolders.back().files.push_back({ColumnText(s.Handle(), 1),
                                       static_cast<ULONGLONG>(sqlite3_column_int64(s.Handle(), 2)),
                                       sqlite3_column_int64(s.Handle(), 3)});
  }
}

HRESULT ZVSessionDBManager::RenumberMedia(int inNewIndex) {
  if (m_SessionName.empty()) return E_FAIL;
  Statement s(*this, kRenumberMedia);
  s.Int(inNewIndex).Int(0).Text(m_SessionName);
  // Rows of both numbers may now be more than the batch knows of: search them again.
  m_BatchMedia.erase(0);
  m_BatchMedia.erase(inNewIndex);
  return Write(s) ? S_OK : E_FAIL;
}

int ZVSessionDBManager::GetNextMediaToBurn() {
  if (m_SessionName.empty()) return -1;
  LONGLONG planned = 0, lowest = 0, highest = 0;
  {
    Statement s(*this, kCountPlanned);
    s.Text(m_SessionName).Int(kFilePlanned);
    if (!s.NextValue(planned) || planned <= 0) return -1;
  }
  {
    Statement s(*this, kLowestPlanned);
    s.Text(m_SessionName).Int(kFilePlanned);
    if (!s.NextValue(lowest)) return -1;
  }
  Statement s(*this, kHighestMedium);
  s.Text(m_SessionName);
  return s.NextValue(highest) && highest >= lowest ? static_cast<int>(lowest) : -1;
}

HRESULT ZVSessionDBManager::SetMediaFilesState(ULONGLONG inState, int inMediaIndex) {
  if (m_SessionName.empty()) return E_FAIL;
  Statement s(*this, kSetMediaState);
  s.Int(static_cast<LONGLONG>(inState)).Text(m_SessionName).Int(inMediaIndex);
  return Write(s) ? S_OK : E_FAIL;
}

HRESULT ZVSessionDBManager::CommitFile(int inMediaIndex, const wstring16& inSourcePath) {
  if (m_SessionName.empty()) return E_FAIL;
  if (m_HoldCommits) {
    m_HeldCommits.emplace_back(inMediaIndex, inSourcePath);
    return S_OK;
  }
  Statement s(*this, kCommitFile);
  s.Int(kFileCommitted).Text(m_SessionName).Int(inMediaIndex).Text(inSourcePath);
  return Write(s) ? S_OK : E_FAIL;
}

HRESULT ZVSessionDBManager::AddWorkFiles(const std::vector<wstring16>& inPaths) {
  if (!IsOpen() || m_SessionName.empty()) return E_FAIL;
  if (inPaths.empty()) return S_OK;
  const bool own = !m_InBatch;
  if (own && FAILED(BeginBatch())) return E_FAIL;
  HRESULT hr = S_OK;
  for (const wstring16& path : inPaths) {
    Statement s(*this, kInsertWorkFile);
    // No row made: the session is gone, and a name it does not hold must not be used.
    if (!Write(s.Text(path).Text(m_SessionName)) || sqlite3_changes(m_Database) != 1) {
      hr = E_FAIL;
      break;
    }
  }
  if (own) {
    const HRESULT ended = EndBatch(SUCCEEDED(hr));
    if (SUCCEEDED(hr)) hr = ended;
  }
  return hr;
}

HRESULT ZVSessionDBManager::GetWorkFiles(const wstring16& inName, std::vector<wstring16>& outPaths) {
  outPaths.clear();
  if (!IsOpen() || inName.empty()) return E_FAIL;
  Statement s(*this, kWorkFiles);
  s.Text(inName);
  int rc;
  while ((rc = s.Step()) == SQLITE_ROW) outPaths.push_back(ColumnText(s.Handle(), 0));
  return rc == SQLITE_DONE ? S_OK : E_FAIL;
}

HRESULT ZVSessionDBManager::ForgetWorkFiles(const wstring16& inName, const std::vector<wstring16>& inPaths) {
  if (inPaths.empty()) return S_OK;
  if (!IsOpen() || inName.empty()) return E_FAIL;
  const bool own = !m_InBatch;
  if (own && FAILED(BeginBatch())) return E_FAIL;
  HRESULT hr = S_OK;
  for (const wstring16& path : inPaths) {
    Statement s(*this, kDeleteWorkFile);
    if (!Write(s.Text(inName).Text(path))) hr = E_FAIL;
  }
  if (own) {
    const HRESULT ended = EndBatch(true);
    if (SUCCEEDED(hr)) hr = ended;
  }
  return hr;
}

void ZVSessionDBManager::HoldCommits() { m_HoldCommits = true; }

HRESULT ZVSessionDBManager::WriteHeldCommits() {
  m_HoldCommits = false;
  std::vector<std::pair<int, wstring16>> held;
  held.swap(m_HeldCommits);
  if (held.empty()) return S_OK;
  // Inside a batch already open the commits join it; else they make one of their own.
  const bool own = !m_InBatch;
  if (own && FAILED(BeginBatch())) return E_FAIL;
  HRESULT hr = S_OK;
  for (const auto& [medium, source] : held)
    if (FAILED(CommitFile(medium, source))) hr = E_FAIL;
  if (own) {
    const HRESULT ended = EndBatch(true);
    if (SUCCEEDED(hr)) hr = ended;
  }
  return hr;
}

// ---- cursors and listings

HRESULT ZVSessionDBManager::StartCursor(sqlite3_stmt*& cursor, Query q, int inMediaIndex, bool withIndex) {
  sqlite3_finalize(cursor);
  cursor = nullptr;
  if (!IsOpen() || !WriteRows()) return E_FAIL;
  Log().Info(fctexts::kDBRequest, kQueries[q]);
  if (sqlite3_prepare16_v2(m_Database, kQueries[q], -1, &cursor, nullptr) != SQLITE_OK) {
    LogFailure(kQueries[q]);
    sqlite3_finalize(cursor);
    cursor = nullptr;
    return E_FAIL;
  }
  // The cursor outlives this call and the current name may change meanwhile: the text is copied.
  BindText(cursor, 1, m_SessionName, SQLITE_TRANSIENT);
  if (withIndex) sqlite3_bind_int64(cursor, 2, inMediaIndex);
  return S_OK;
}

HRESULT ZVSessionDBManager::NextFromCursor(sqlite3_stmt* cursor, FileRecord& outRecord) {
  if (!cursor) return E_FAIL;
  const int rc = sqlite3_step(cursor);
  if (rc == SQLITE_DONE) return E_FAIL;
  if (rc != SQLITE_ROW) {
    LogFailure(u"step");
    sqlite3_reset(cursor);
    return kRowsUnreadable;
  }
  // An index beyond 32 bits read cut would name another medium.
  const LONGLONG index = sqlite3_column_int64(cursor, 3);
  if (index < INT_MIN || index > INT_MAX) {
    Log().Error(fctexts::kDBRowMediaIndexOutOfRange, index);
    sqlite3_reset(cursor);
    return kRowsUnreadable;
  }
  outRecord.SourcePath = ColumnText(cursor, 0);
  outRecord.DestinationPath = ColumnText(cursor, 1);
  outRecord.Size = sqlite3_column_int64(cursor, 2);
  outRecord.MediaIndex = static_cast<int>(index);
  outRecord.State = sqlite3_column_int64(cursor, 4);
  outRecord.LastModif = sqlite3_column_int64(cursor, 5);
  outRecord.UserData = sqlite3_column_int64(cursor, 6);
  return S_OK;
}

void ZVSessionDBManager::EndCursors() {
  if (m_MediaCursor) sqlite3_reset(m_MediaCursor);
  if (m_SessionCursor) sqlite3_reset(m_SessionCursor);
}

HRESULT ZVSessionDBManager::FindFirstMediaFile(int inMediaIndex) {
  return StartCursor(m_MediaCursor, kMediaFiles, inMediaIndex, true);
}

HRESULT ZVSessionDBManager::FindNextMediaFile(FileRecord& outRecord) { return NextFromCursor(m_MediaCursor, outRecord); }

HRESULT ZVSessionDBManager::FindFirstSessionFile() { return StartCursor(m_SessionCursor, kSessionFiles, 0, false); }

HRESULT ZVSessionDBManager::FindNextSessionFile(FileRecord& outRecord) {
  return NextFromCursor(m_SessionCursor, outRecord);
}

HRESULT ZVSessionDBManager::GetFileMediaIndex(const wstring16& inSourcePath, const wstring16& inDestinationPath,
                                              int& outMediaIndex) {
  if (m_SessionName.empty()) return E_FAIL;
  const LONGLONG id = GetSessionId();
  Statement s(*this, kFileMediaIndex);
  s.Text(inSourcePath).Text(inDestinationPath).Int(id);
  LONGLONG index = 0;
  if (!s.NextValue(index)) {
    outMediaIndex = 0;
    return E_FAIL;
  }
  outMediaIndex = static_cast<int>(index);
  return S_OK;
}

HRESULT ZVSessionDBManager::ListInpFiles(std::vector<wstring16>& outPaths, std::vector<int>& outMediaIndexes) {
  outPaths.clear();
  outMediaIndexes.clear();
  if (m_SessionName.empty()) return E_FAIL;
  const LONGLONG id = GetSessionId();
  Statement s(*this, kSessionFileRows);
  s.Int(id);
  for (;;) {
    const int rc = s.Step();
    if (rc == SQLITE_DONE) return S_OK;
    if (rc != SQLITE_ROW) return E_FAIL;
    const wstring16 source = ColumnText(s.Handle(), kFileSourcePathColumn);
    if (!HasInpExtension(source)) continue;
    const wstring16 destination = ColumnText(s.Handle(), kFileDestinationPathColumn);
    int index = 0;
    if (FAILED(GetFileMediaIndex(source, destination, index))) return E_FAIL;
    outPaths.push_back(source);
    outMediaIndexes.push_back(index);
  }
}

int ZVSessionDBManager::CountSessionMedia(const wstring16& inName) {
  if (m_SessionName.empty()) return 0;
  Statement s(*this, kSessionMediaRows);
  s.Text(inName);
  int count = 0;
  while (s.Step() == SQLITE_ROW) ++count;
  return count;
}

// ---- the check of a session before a resume

namespace {

// One row of integers from a query whose only value is the session's name; false when the query
// cannot be prepared or run.
bool IntegersOf(sqlite3* db, const WCHAR* sql, const wstring16& name, std::vector<LONGLONG>& out) {
  sqlite3_stmt* s = nullptr;
  Log().Info(fctexts::kDBRequest, sql);
  bool ok = sqlite3_prepare16_v2(db, sql, -1, &s, nullptr) == SQLITE_OK &&
            BindText(s, 1, name, SQLITE_STATIC) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW;
  if (ok) {
    out.clear();
    for (int i = 0; i < sqlite3_column_count(s); ++i) out.push_back(sqlite3_column_int64(s, i));
    ok = sqlite3_step(s) == SQLITE_DONE;
  }
  sqlite3_finalize(s);
  return ok;
}

constexpr const WCHAR* kCheckSessionRows =
    u"select count(*), sum(typeof(Status)<>'integer' or Status not between 0 and 2) from Session where name=?1";
constexpr const WCHAR* kCheckMediaRows =
    u"select count(*), count(distinct MediaIndex), ifnull(min(MediaIndex),0), ifnull(max(MediaIndex),0), "
    u"ifnull(sum(typeof(MediaIndex)<>'integer'),0) from Media where SessionId=(select id from Session where name=?1)";
constexpr const WCHAR* kCheckFileRows =
    u"select count(*), ifnull(sum(typeof(State)<>'integer' or State not in (1,2,3)),0), "
    u"ifnull(sum(MediaId is null or MediaId not in (select id from Media where SessionId=File.SessionId)),0), "
    u"ifnull(sum(typeof(SourcePath)<>'text' or typeof(DestinationPath)<>'text' or SourcePath=''),0), "
    u"ifnull(sum(State in (1,2)),0) from File where SessionId=(select id from Session where name=?1)";
constexpr const WCHAR* kCheckDuplicateFiles =
    u"select count(*) from (select 1 from File where SessionId=(select id from Session where name=?1) "
    u"group by SourcePath, DestinationPath having count(*)>1)";
constexpr const WCHAR* kSessionStatus = u"select Status, Creation_Date from Session where name=?1";
// SQLite's check of every page: the b-trees, the free list and the records (not the indexes
// against their tables, which integrity_check compares at the cost of a sort of every index).
constexpr const WCHAR* kQuickCheck = u"PRAGMA quick_check(1)";

// The first problem the quick check names, empty when it finds none; false when it cannot run.
bool QuickCheck(sqlite3* db, wstring16& outProblem) {
  sqlite3_stmt* s = nullptr;
  Log().Info(fctexts::kDBRequest, kQuickCheck);
  bool ok = sqlite3_prepare16_v2(db, kQuickCheck, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW;
  if (ok) {
    const wstring16 answer = ColumnText(s, 0);
    outProblem = answer == u"ok" ? wstring16() : answer;
  }
  sqlite3_finalize(s);
  return ok;
}

}  // namespace

HRESULT ZVSessionDBManager::CheckSession(const wstring16& inName, SessionSummary& outSummary, wstring16& outProblem) {
  outSummary = SessionSummary{};
  outProblem.clear();
  if (!IsOpen() || inName.empty()) return S_FALSE;
  std::vector<LONGLONG> v;
  auto unreadable = [&] {
    NoteFailure(sqlite3_errcode(m_Database));
    outProblem = zvplatform::Format(fctexts::kSessionUnreadable, sqlite3_extended_errcode(m_Database),
                                    zvplatform::Utf8ToUtf16(sqlite3_errmsg(m_Database)));
    return E_FAIL;
  };
  auto damaged = [&](const WCHAR* what) {
    outProblem = what;
    return E_FAIL;
  };
  // A damaged page anywhere may hold this session's rows, or the index a later query reads them by.
  wstring16 quick;
  if (!QuickCheck(m_Database, quick)) return unreadable();
  if (!quick.empty()) {
    NoteFailure(SQLITE_CORRUPT);
    return damaged(zvplatform::Format(fctexts::kSessionQuickCheck, quick).c_str());
  }
  if (!IntegersOf(m_Database, kCheckSessionRows, inName, v)) return unreadable();
  if (v[0] == 0) return S_FALSE;
  if (v[0] > 1) return damaged(fctexts::kSessionSeveralRows);
  if (v[1] != 0) return damaged(fctexts::kSessionBadStatus);
  {
    std::vector<LONGLONG> status;
    if (!IntegersOf(m_Database, kSessionStatus, inName, status)) return unreadable();
    outSummary.status = status[0];
    outSummary.created = status[1];
  }
  if (!IntegersOf(m_Database, kCheckMediaRows, inName, v)) return unreadable();
  // The media of a plan are numbered 1 to their count, each once.
  const LONGLONG media = v[0];
  if (v[4] != 0 || v[1] != media || (media > 0 && (v[2] != 1 || v[3] != media)))
    return damaged(fctexts::kSessionBadMediaIndexes);
  outSummary.media = media;
  if (!IntegersOf(m_Database, kCheckFileRows, inName, v)) return unreadable();
  if (v[1] != 0) return damaged(fctexts::kSessionBadFileStates);
  if (v[2] != 0) return damaged(fctexts::kSessionFileWithoutMedium);
  if (v[3] != 0) return damaged(fctexts::kSessionBadFilePaths);
  outSummary.files = v[0];
  outSummary.unwritten = v[4];
  if (!IntegersOf(m_Database, kCheckDuplicateFiles, inName, v)) return unreadable();
  if (v[0] != 0) return damaged(fctexts::kSessionDuplicateFiles);
  return S_OK;
}

// ---- batches

HRESULT ZVSessionDBManager::BeginBatch() {
  if (!IsOpen() || m_InBatch) return E_FAIL;
  Log().Info(fctexts::kDBRequest, kBegin);
  if (!Exec(m_Database, kBegin)) {
    LogFailure(kBegin);
    return E_FAIL;
  }
  m_InBatch = true;
  m_BatchFailed = false;
  ForgetBatchRows();
  return S_OK;
}

HRESULT ZVSessionDBManager::EndBatch(bool inCommit) {
  if (!m_InBatch) return E_FAIL;
  if (inCommit)
    WriteRows();  // a failure ends the batch: it is rolled back below
  else
    m_HeldRows = 0;
  m_InBatch = false;
  ForgetBatchRows();
  const bool failed = m_BatchFailed;
  m_BatchFailed = false;
  bool ok = !failed;
  if (ok && inCommit) {
    Log().Info(fctexts::kDBRequest, kCommit);
    ok = Exec(m_Database, kCommit);
    if (!ok) LogFailure(kCommit);
  }
  if ((!ok || !inCommit) && !sqlite3_get_autocommit(m_Database)) {
    Log().Info(fctexts::kDBRequest, kRollback);
    if (!Exec(m_Database, kRollback)) LogFailure(kRollback);
  }
  return ok ? S_OK : E_FAIL;
}

}  // namespace zvfilecopier
