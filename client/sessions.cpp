// Queries of the session database (reads only), through the engine's own SQLite OS layer so that
// the machine's paths and locks are those the engine uses.
#include "client/sessions.h"

#include <sqlite3.h>

#include <cstdio>
#include <ctime>
#include <set>

#include "filecopier/FCUtils.h"
#include "filecopier/OwnFiles.h"
#include "filecopier/ZVSessionDBManager.h"
#include "filecopier/fcresults.h"
#include "filecopier/sqlitevfs.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/text.h"

namespace zvclient {

namespace {

class Database {
 public:
  explicit Database(const std::u16string& file) {
    wait_.notice = SayDatabaseWait;
    const std::string name = zvplatform::Utf16ToUtf8(file);
    // Read and write, though only read: a run killed in a transaction leaves its journal, which
    // the first reader must roll back.
    if (sqlite3_open_v2(name.c_str(), &db_, SQLITE_OPEN_READWRITE, zvfilecopier::PlatformVfsName()) != SQLITE_OK) {
      error_ = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      db_ = nullptr;
    } else {
      // Another process's copy may hold it a while: waited for as the engine waits.
      wait_.db = db_;
      zvfilecopier::WaitWhenBusy(&wait_);
    }
  }
  ~Database() { sqlite3_close(db_); }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  sqlite3* get() const { return db_; }
  const std::string& error() const { return error_; }

 private:
  sqlite3* db_ = nullptr;
  zvfilecopier::BusyWait wait_;
  std::string error_;
};

std::u16string Column16(sqlite3_stmt* s, int i) {
  const void* text = sqlite3_column_text16(s, i);
  return text ? std::u16string(static_cast<const char16_t*>(text)) : std::u16string();
}

std::string Utc(long long seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (!gmtime_r(&t, &tm)) return std::to_string(seconds);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return text;
}

// A source whose last-write time is not the one planned: both are the file's own times, neither the
// plan's ("modified 2026-12-14 09:56:33 UTC (its time was ... when the copy was planned)").
std::string Modified(const std::string& shown, long long now, long long planned) {
  return shown + ": modified " + Utc(now) + " (its time was " + Utc(planned) + " when the copy was planned)";
}

FILETIME FileTimeOf(long long value) {
  FILETIME t;
  t.dwLowDateTime = static_cast<DWORD>(static_cast<unsigned long long>(value));
  t.dwHighDateTime = static_cast<DWORD>(static_cast<unsigned long long>(value) >> 32);
  return t;
}

}  // namespace

void SayDatabaseWait(const std::u16string& file) {
  std::fflush(stdout);
  std::fprintf(stderr, "zvclient: the session database %s is held by another program: waiting for it (at most %u minutes)\n",
               zvplatform::Utf16ToUtf8(file).c_str(), zvfilecopier::kBusyWaitMs / 60000);
  std::fflush(stderr);
}

HRESULT ReadSessions(const std::u16string& database, std::vector<SessionSummary>* out, std::string* error) {
  out->clear();
  if (GetFileAttributesW(database.c_str()) == INVALID_FILE_ATTRIBUTES) return S_OK;
  Database db(database);
  if (!db.get()) {
    *error = db.error();
    return E_FAIL;
  }
  // Every page is read before any row is believed: a damaged page that no query below reads would
  // still be met by the copy that writes into the file.
  sqlite3_stmt* check = nullptr;
  int rc = sqlite3_prepare_v2(db.get(), "PRAGMA quick_check", -1, &check, nullptr);
  std::string found;
  if (rc == SQLITE_OK) {
    while ((rc = sqlite3_step(check)) == SQLITE_ROW) {
      const unsigned char* line = sqlite3_column_text(check, 0);
      std::string text = line ? reinterpret_cast<const char*>(line) : "";
      if (text == "ok" || !found.empty()) continue;
      // The first problem, on one line.
      static const char kMain[] = "*** in database main ***\n";
      if (text.rfind(kMain, 0) == 0) text.erase(0, sizeof kMain - 1);
      for (std::size_t at; (at = text.find('\n')) != std::string::npos;) text.replace(at, 1, "; ");
      found = text.empty() ? "damaged" : text;
    }
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
  }
  if (rc != SQLITE_OK) found = sqlite3_errmsg(db.get());
  sqlite3_finalize(check);
  if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
    *error = found;
    return zvfilecopier::ERROR_SESSION_DATABASE_BUSY;
  }
  if (!found.empty()) {
    *error = found;
    return rc == SQLITE_CANTOPEN || rc == SQLITE_PERM ? E_FAIL : zvfilecopier::ERROR_RESUME_SESSION_DAMAGED;
  }
  // A run killed while it made the database leaves it without tables: no session yet.
  sqlite3_stmt* tables = nullptr;
  bool made = false;
  if (sqlite3_prepare_v2(db.get(), "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'Session'", -1, &tables,
                         nullptr) == SQLITE_OK)
    made = sqlite3_step(tables) == SQLITE_ROW;
  sqlite3_finalize(tables);
  if (!made) return S_OK;
  static const char kQuery[] =
      "SELECT s.Name, s.Status, "
      "(SELECT count(*) FROM Media m WHERE m.SessionId = s.id), "
      "(SELECT min(m.MediaIndex) FROM File f JOIN Media m ON f.MediaId = m.id WHERE f.SessionId = s.id AND f.State < 3), "
      "(SELECT count(*) FROM File f WHERE f.SessionId = s.id AND f.State < 3) "
      "FROM Session s ORDER BY s.id";
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db.get(), kQuery, -1, &s, nullptr) != SQLITE_OK) {
    *error = sqlite3_errmsg(db.get());
    return E_FAIL;
  }
  int step;
  while ((step = sqlite3_step(s)) == SQLITE_ROW) {
    SessionSummary summary;
    summary.name = Column16(s, 0);
    summary.status = sqlite3_column_int64(s, 1);
    summary.media = sqlite3_column_int(s, 2);
    summary.next = sqlite3_column_type(s, 3) == SQLITE_NULL ? -1 : sqlite3_column_int(s, 3);
    summary.filesLeft = sqlite3_column_int64(s, 4);
    out->push_back(summary);
  }
  if (step != SQLITE_DONE) *error = sqlite3_errmsg(db.get());
  sqlite3_finalize(s);
  return step == SQLITE_DONE ? S_OK : E_FAIL;
}

std::vector<unsigned long long> PlannedMediaBytes(const std::u16string& database, const std::u16string& session) {
  std::vector<unsigned long long> media;
  Database db(database);
  if (!db.get()) return media;
  // A folder placed whole is one row of File, whose size is that of the files below it.
  static const char kQuery[] =
      "SELECT m.MediaIndex, sum(f.Size) "
      "FROM File f JOIN Media m ON f.MediaId = m.id JOIN Session s ON f.SessionId = s.id "
      "WHERE s.Name = ?1 GROUP BY m.MediaIndex ORDER BY m.MediaIndex";
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db.get(), kQuery, -1, &s, nullptr) != SQLITE_OK) return media;
  sqlite3_bind_text16(s, 1, session.c_str(), static_cast<int>(session.size() * sizeof(char16_t)), SQLITE_TRANSIENT);
  while (sqlite3_step(s) == SQLITE_ROW) media.push_back(static_cast<unsigned long long>(sqlite3_column_int64(s, 1)));
  sqlite3_finalize(s);
  return media;
}

std::vector<std::string> ChangedSources(const std::u16string& database, const std::u16string& session) {
  std::vector<std::string> changed;
  Database db(database);
  if (!db.get()) return changed;
  static const char kQuery[] =
      "SELECT f.SourcePath, f.LastModif, f.Size FROM File f JOIN Session s ON f.SessionId = s.id "
      "WHERE s.Name = ?1 AND f.State < 3 ORDER BY f.id";
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db.get(), kQuery, -1, &s, nullptr) != SQLITE_OK) return changed;
  sqlite3_bind_text16(s, 1, session.c_str(), static_cast<int>(session.size() * sizeof(char16_t)), SQLITE_TRANSIENT);
  // A folder that is gone is named once, not again for the files the plan found below it.
  std::set<std::u16string> gone;
  // The database, the client's records and the log change whatever the plan holds, as the engine
  // knows.
  const zvfilecopier::OwnFiles own(database);
  while (sqlite3_step(s) == SQLITE_ROW) {
    const std::u16string path = Column16(s, 0);
    const long long planned = sqlite3_column_int64(s, 1);
    const long long plannedSize = sqlite3_column_int64(s, 2);
    const std::string shown = zvplatform::Utf16ToUtf8(path);
    LONGLONG now = 0;
    if (FAILED(zvfilecopier::FCUtils::GetLastModifDateForPath(path, now))) {
      changed.push_back(shown + ": gone or unreadable since the copy was planned");
      gone.insert(path);
      continue;
    }
    // A folder's date moves as files come and go: its planned files are compared below.
    if (now == planned || own.Holds(path) || PathIsDirectoryW(path.c_str())) continue;
    std::string how = Modified(shown, now, planned);
    WIN32_FILE_ATTRIBUTE_DATA a{};
    if (GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &a) && !(a.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      const long long size = static_cast<long long>((static_cast<unsigned long long>(a.nFileSizeHigh) << 32) | a.nFileSizeLow);
      if (size != plannedSize)
        how += "; its size is now " + std::to_string(size) + " bytes, was " + std::to_string(plannedSize);
    }
    changed.push_back(how);
  }
  sqlite3_finalize(s);
  // The files below the folders still to be written, as the plan found them.
  std::vector<zvfilecopier::PlannedFolder> folders;
  if (sqlite3_prepare16_v2(db.get(), zvfilecopier::kFolderFilesLeftQuery, -1, &s, nullptr) != SQLITE_OK) return changed;
  sqlite3_bind_text16(s, 1, session.c_str(), static_cast<int>(session.size() * sizeof(char16_t)), SQLITE_TRANSIENT);
  sqlite3_bind_int(s, 2, 0);
  while (sqlite3_step(s) == SQLITE_ROW) {
    const std::u16string folder = Column16(s, 0);
    if (folders.empty() || folders.back().folder != folder) folders.push_back({folder, {}});
    folders.back().files.push_back({Column16(s, 1), static_cast<unsigned long long>(sqlite3_column_int64(s, 2)),
                                    sqlite3_column_int64(s, 3)});
  }
  sqlite3_finalize(s);
  for (const zvfilecopier::PlannedFolder& folder : folders) {
    if (gone.count(folder.folder)) continue;
    for (const zvfilecopier::FCUtils::FolderFileChange& c : zvfilecopier::FCUtils::FolderChanges(folder.folder, folder.files)) {
      if (own.Holds(c.path) || (!c.planned && c.now)) continue;  // a file new since the plan is no change
      const std::string shown = zvplatform::Utf16ToUtf8(c.path);
      if (!c.planned && !c.now) {
        changed.push_back(shown + ": cannot be listed since the copy was planned");
      } else if (!c.now) {
        changed.push_back(shown + ": gone since the copy was planned");
      } else {
        std::string how = Modified(shown, zvplatform::UnixSecondsFromFileTime(FileTimeOf(c.now->lastWrite)),
                                   zvplatform::UnixSecondsFromFileTime(FileTimeOf(c.planned->lastWrite)));
        if (c.now->size != c.planned->size)
          how += "; its size is now " + std::to_string(c.now->size) + " bytes, was " + std::to_string(c.planned->size);
        changed.push_back(how);
      }
    }
  }
  return changed;
}

}  // namespace zvclient
