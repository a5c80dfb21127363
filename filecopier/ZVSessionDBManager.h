// ZVSessionDBManager: the media plan of a copy in a SQLite database (one Session row per copy,
// one Media row per planned medium, one File row per planned file with its medium and copy
// state), the hand-over between Prepare and Start and the record a copy is resumed from.
#pragma once

#include <array>
#include <unordered_map>
#include <utility>
#include <vector>

#include "filecopier/FCUtils.h"
#include "filecopier/sqlitevfs.h"
#include "win/errors.h"
#include "win/types.h"

struct sqlite3;
struct sqlite3_stmt;

namespace zvfilecopier {

// File.State values.
constexpr LONGLONG kFilePlanned = 1;
constexpr LONGLONG kFileBeingWritten = 2;
constexpr LONGLONG kFileCommitted = 3;

// Session.Status values written by the copy engine.
constexpr LONGLONG kSessionStatusCreated = 0;
constexpr LONGLONG kSessionStatusCopying = 1;
constexpr LONGLONG kSessionStatusDone = 2;

// What a cursor answers when a row cannot be read (a damaged page), told apart from the end of the
// rows (E_FAIL).
constexpr HRESULT kRowsUnreadable = static_cast<HRESULT>(0x8007001E);  // HRESULT_FROM_WIN32(ERROR_READ_FAULT)

// A session as a resume finds it, read in one pass before anything is written.
struct SessionSummary {
  LONGLONG status = 0;     // Session.Status
  LONGLONG created = 0;    // Session.Creation_Date, seconds since 1970
  LONGLONG media = 0;      // Media rows, numbered 1 to media
  LONGLONG files = 0;      // File rows
  LONGLONG unwritten = 0;  // File rows planned or being written
};

// The files planned below the folder rows of a session (?1, its name) that are still to be written,
// from medium ?2 on: the folder's source path, the file's path below it, its size and last-write
// time as planned; a folder's files together, in the order they were planned.
inline constexpr const WCHAR* kFolderFilesLeftQuery =
    u"SELECT File.SourcePath, FolderFile.Path, FolderFile.Size, FolderFile.LastWrite FROM FolderFile "
    u"JOIN File ON FolderFile.FileId = File.id JOIN Media ON File.MediaId = Media.id "
    u"WHERE File.SessionId = (SELECT id FROM Session WHERE Name = ?1) AND Media.MediaIndex >= ?2 AND File.State < 3 "
    u"ORDER BY File.id, FolderFile.rowid";

// A folder row still to be written and the files the plan found below it.
struct PlannedFolder {
  wstring16 folder;
  std::vector<FCUtils::FolderFileState> files;
};

// One row of table File as the manager reads and writes it.
struct FileRecord {
  void SetSourcePath(const wstring16& inPath) { SourcePath = inPath; }
  void SetDestinationPath(const wstring16& inPath) { DestinationPath = inPath; }

  wstring16 SourcePath;
  wstring16 DestinationPath;  // path on the medium
  LONGLONG Size = 0;          // bytes; a folder's is the total of its files
  int MediaIndex = -1;
  LONGLONG State = 0;
  LONGLONG LastModif = 0;     // seconds since 1970
  LONGLONG UserData = 0;      // placement flags
};

class ZVSessionDBManager {
 public:
  ZVSessionDBManager() = default;
  ZVSessionDBManager(const ZVSessionDBManager&) = delete;
  ZVSessionDBManager& operator=(const ZVSessionDBManager&) = delete;
  virtual ~ZVSessionDBManager();

  // Closes any open database, then opens or creates the file (a Windows path) and its schema.
  // A database that WhyUnopenable or WhyNotWritable has a reason for is refused: E_FAIL, the
  // reason in Refusal().
  HRESULT Create(const wstring16& inFileName);
  // Why the last Create refused the database, or "".
  const wstring16& Refusal() const { return m_Refusal; }
  // Why the database `inFileName` (a Windows path) cannot be opened at all, in words with the
  // system's code: a folder, a link that leads nowhere or out of the machine; "" when it can be,
  // or when it is not there yet.
  static wstring16 WhyUnopenable(const wstring16& inFileName);
  // Why the database cannot take a session's writes, or "": the file, the journal SQLite writes
  // beside it for each change, and the folder that takes the journal. What another program holds
  // for now is no such reason: the statements wait for it.
  static wstring16 WhyNotWritable(const wstring16& inFileName);
  // Forgets the current session, finalizes every statement and closes; E_FAIL when none was open.
  HRESULT Destroy();
  bool TablesExist();
  // The nine schema statements in one transaction, unless the three tables exist.
  bool CreateTables();
  // The indexes that keep the lookups by path, medium and session off a scan of table File, made
  // for new and older databases alike; a failure costs speed only.
  void CreateIndexes();
  // Runs a statement that carries no values; true when it completed.
  bool ExecuteStatement(const WCHAR* inStatement);

  // What the statements failed on since the last ClearFailure, so that an answer such as "no
  // medium left" is never taken from rows that could not be read: S_OK when nothing failed,
  // ERROR_SESSION_DATABASE_BUSY when another process held the database past the wait,
  // ERROR_RESUME_SESSION_DAMAGED when a page could not be read or a statement could not run.
  // A refusal of the triggers and a full disk are no failure of this kind.
  HRESULT Failure() const { return m_Failure; }
  void ClearFailure() { m_Failure = S_OK; }

  // A new session row (an existing one of that name is purged first), made current.
  HRESULT BeginSession(const wstring16& inName, LONGLONG inCreationDate, ULONG inMediaSize, LONGLONG inType,
                       LONGLONG inStatus);
  // BeginSession for a name no session has: S_FALSE, and nothing written, when one has it. The look
  // and the insert are one write transaction, so two processes never both take a name.
  HRESULT BeginNewSession(const wstring16& inName, LONGLONG inCreationDate, ULONG inMediaSize, LONGLONG inType,
                          LONGLONG inStatus);
  // Reads the named session without writing: S_OK when its rows are sound, S_FALSE when there is no
  // such session, E_FAIL when it is damaged or cannot be read (`outProblem` says what).
  HRESULT CheckSession(const wstring16& inName, SessionSummary& outSummary, wstring16& outProblem);
  // Makes an existing session current and puts its files being written back to planned.
  HRESULT ResumeSession(const wstring16& inName);
  HRESULT SetSessionStatus(ULONGLONG inStatus);
  HRESULT SetSessionMediaSize(const wstring16& inName, ULONGLONG inMediaSizeMB);
  // Media_Size of the named session.
  HRESULT GetSessionMediaSize(const wstring16& inName, ULONGLONG& outMediaSizeMB);
  // Removes the named session with its media and files; the current name stays.
  HRESULT PurgeSession(const wstring16& inName);
  // Removes the current session's media and files and keeps its Session row.
  HRESULT CommitSession();
  // Id of the current session, -1 when there is none.
  LONGLONG GetSessionId();
  bool SessionExists(const wstring16& inName);
  const wstring16& GetCurrentSessionName() const { return m_SessionName; }
  // The database file as given to Create; empty before.
  const wstring16& GetFileName() const { return m_FileName; }
  // Told of each wait for another process's hold on the database, as it begins (before Create).
  void SetBusyNotice(BusyNotice inNotice) { m_BusyWait.notice = std::move(inNotice); }

  HRESULT AddMedia(int inMediaIndex);
  HRESULT AddFile(const FileRecord& inRecord);
  // The files below the folder row AddFile has just added, as the plan found them.
  HRESULT AddFolderFiles(const std::vector<FCUtils::FolderFileState>& inFiles);
  // The current session's folder rows still to be written from medium `inFromMedium` on, with
  // their files as planned (none for a database planned before the files were kept).
  HRESULT GetFolderFilesLeft(int inFromMedium, std::vector<PlannedFolder>& outFolders);
  // Gives the medium numbered 0 the number `inNewIndex`.
  HRESULT RenumberMedia(int inNewIndex);
  // Lowest medium index that still has planned files, or -1.
  int GetNextMediaToBurn();
  HRESULT SetMediaFilesState(ULONGLONG inState, int inMediaIndex);
  HRESULT CommitFile(int inMediaIndex, const wstring16& inSourcePath);

  HRESULT FindFirstMediaFile(int inMediaIndex);
  HRESULT FindNextMediaFile(FileRecord& outRecord);
  HRESULT FindFirstSessionFile();
  HRESULT FindNextSessionFile(FileRecord& outRecord);
  // Ends both cursors where they stand. A cursor left on a row holds a read transaction, and with
  // it the database's shared lock, which keeps every other process from committing.
  void EndCursors();
  // Ends the cursors as it goes out of scope: a walk over the rows that stops early.
  class CursorsEnded {
   public:
    explicit CursorsEnded(ZVSessionDBManager& db) : m_db(db) {}
    ~CursorsEnded() { m_db.EndCursors(); }
    CursorsEnded(const CursorsEnded&) = delete;
    CursorsEnded& operator=(const CursorsEnded&) = delete;

   private:
    ZVSessionDBManager& m_db;
  };
  HRESULT GetFileMediaIndex(const wstring16& inSourcePath, const wstring16& inDestinationPath, int& outMediaIndex);
  // Source paths with the extension "inp" or "INP" and their media.
  HRESULT ListInpFiles(std::vector<wstring16>& outPaths, std::vector<int>& outMediaIndexes);
  int CountSessionMedia(const wstring16& inName);

  // A batch of writes in one transaction (the planner's inserts, one medium's commits): a crash
  // inside it leaves the database as it was before. The first statement that fails ends the
  // batch: its work is rolled back, every later write of the batch answers E_FAIL without
  // running, and EndBatch answers the failure. EndBatch(true) commits and answers the commit's
  // result; EndBatch(false) rolls back.
  HRESULT BeginBatch();
  HRESULT EndBatch(bool inCommit);
  bool InBatch() const { return m_InBatch; }

  // A medium's file commits: while held, CommitFile keeps them in memory, and WriteHeldCommits
  // writes them in one short transaction, so that no write transaction stays open while the copy
  // waits for the user. A process that dies in between loses them: the medium stays being written,
  // and a resume copies it again.
  void HoldCommits();
  HRESULT WriteHeldCommits();

  // The work files of a session: a file written under a work name on a target is named here (for
  // the current session, in one transaction, so on disk when this returns) before it is made.
  HRESULT AddWorkFiles(const std::vector<wstring16>& inPaths);
  HRESULT GetWorkFiles(const wstring16& inName, std::vector<wstring16>& outPaths);
  // Forgets the named work files of the session: they are gone from the target.
  HRESULT ForgetWorkFiles(const wstring16& inName, const std::vector<wstring16>& inPaths);

 private:
  enum Query : int;
  class Statement;

  bool IsOpen() const { return m_Database != nullptr; }
  // The prepared statement of a query, kept until the database closes.
  sqlite3_stmt* Prepared(Query q);
  // One write: refused in a failed batch; a failure inside a batch ends it.
  bool Write(Statement& s);
  HRESULT Transaction(bool (ZVSessionDBManager::*body)(const wstring16&), const wstring16& inName);
  bool DeleteRows(const wstring16& inName);
  bool DeleteRowsAndSession(const wstring16& inName);
  bool FirstRow(const wstring16& inName);
  HRESULT StartCursor(sqlite3_stmt*& cursor, Query q, int inMediaIndex, bool withIndex);
  HRESULT NextFromCursor(sqlite3_stmt* cursor, FileRecord& outRecord);
  void FinalizeCursors();
  void Close();
  void LogFailure(const WCHAR* what);
  // Keeps what a failed statement answered (its SQLite code) for Failure().
  void NoteFailure(int code);
  // The session id for a write; inside a batch looked up once.
  LONGLONG WriteSessionId();
  // Writes the rows AddFile holds, in order; false when the write failed (the batch then ended).
  bool WriteRows();
  void ForgetBatchRows();

  wstring16 m_SessionName;
  wstring16 m_FileName;
  sqlite3* m_Database = nullptr;
  BusyWait m_BusyWait;
  sqlite3_stmt* m_MediaCursor = nullptr;
  sqlite3_stmt* m_SessionCursor = nullptr;
  std::vector<sqlite3_stmt*> m_Prepared;  // by query, null until first use
  HRESULT m_Failure = S_OK;
  wstring16 m_Refusal;
  bool m_InBatch = false;
  bool m_BatchFailed = false;
  LONGLONG m_BatchSessionId = -1;                  // the current session's id, once a batch looked it up
  std::unordered_map<int, LONGLONG> m_BatchMedia;  // media index -> Media row the batch added
  // A batch's File rows on media it added, held until kRowsPerInsert of them go in one statement or
  // another statement runs.
  static constexpr std::size_t kRowsPerInsert = 16;
  struct HeldRow {
    wstring16 source, destination;
    std::array<LONGLONG, 6> values;  // Size, State, LastModif, MediaId, SessionId, UserData
  };
  std::vector<HeldRow> m_RowsHeld;  // their texts' buffers kept from row to row
  std::size_t m_HeldRows = 0;
  bool m_HoldCommits = false;
  std::vector<std::pair<int, wstring16>> m_HeldCommits;  // medium index, source path
};

}  // namespace zvfilecopier
