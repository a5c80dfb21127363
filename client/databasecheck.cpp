// The session database's checks before a command uses it: read whole, openable, writable (the
// file, its journal and its folder).
#include "client/databasecheck.h"

#include "client/console.h"
#include "client/copyjob.h"
#include "client/failures.h"
#include "filecopier/fcresults.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/machine.h"
#include "win/reason.h"

namespace zvclient {

using namespace zvfilecopier;

namespace {

// What lies at `path` as a directory listing shows it, without following a link; false when nothing does.
bool EntryOf(const std::u16string& path, DWORD* attributes) {
  WIN32_FIND_DATAW fd;
  const HANDLE f = FindFirstFileW(path.c_str(), &fd);
  if (f == INVALID_HANDLE_VALUE) return false;
  FindClose(f);
  *attributes = fd.dwFileAttributes;
  return true;
}

// Why the database cannot be opened at all, in words with the system's code: a link that leads
// nowhere or out of the machine, a folder; "" when it can, or when it is not there yet.
std::string DatabaseUnopenable() {
  const HANDLE file = CreateFileW(kDatabaseFile, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  const DWORD error = GetLastError();
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return "";
  }
  DWORD attributes = 0;
  if (!EntryOf(kDatabaseFile, &attributes)) return "";
  // A link out of the drive is listed as a folder's link: the link first.
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return attributes & FILE_ATTRIBUTE_DIRECTORY ? "it is a folder" : "";
  // The open refuses both kinds of link alike; following the link tells them apart.
  std::string host;
  const DWORD followed = zvplatform::HostFileOfPath(kDatabaseFile, &host) ? error : GetLastError();
  if (followed == ERROR_FILE_NOT_FOUND || followed == ERROR_PATH_NOT_FOUND)
    return "it is a link to nothing: " + U8(zvplatform::SystemReason(followed));
  return "it is a link that leads out of the machine: " + U8(zvplatform::SystemReason(error));
}

}  // namespace

bool ReadDatabase(std::vector<SessionSummary>* sessions) {
  if (const std::string why = DatabaseUnopenable(); !why.empty()) {
    Complain("the session database %s cannot be opened: %s", U8(kDatabaseFile).c_str(), why.c_str());
    return false;
  }
  std::string error;
  const HRESULT hr = ReadSessions(kDatabaseFile, sessions, &error);
  if (hr == S_OK) return true;
  const std::string file = U8(kDatabaseFile);
  if (hr == ERROR_RESUME_SESSION_DAMAGED)
    Complain("the session database %s is damaged (%s): nothing is read from it or written into it; move it aside and "
             "copy anew (%s)",
             file.c_str(), error.c_str(), Hex(hr).c_str());
  else if (hr == ERROR_SESSION_DATABASE_BUSY)
    Complain("the session database %s is in use by another program (%s) (%s)", file.c_str(), error.c_str(),
             Hex(hr).c_str());
  else
    Complain("cannot read the session database %s: %s", file.c_str(), error.c_str());
  return false;
}

bool DatabaseFailure(HRESULT hr) {
  return hr == ERROR_SESSION_DATABASE_BUSY || hr == ERROR_RESUME_SESSION_DAMAGED || hr == ERROR_INIT_DBMANAGER;
}

namespace {

// Why a file that is there cannot be opened for writing ("" when it can): read-only, or refused
// (another user's file, a mode that forbids it), in words with the system's code.
std::string NotWritable(const std::u16string& path, DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_READONLY) return "is read-only";
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  const DWORD error = GetLastError();
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return "";
  }
  // Held by another program is no lasting fault: the engine waits for it. Gone since it was seen
  // (the journal of another copy's transaction, removed as it ends) is none either.
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_FILE_NOT_FOUND) return "";
  return "cannot be opened for writing: " + U8(zvplatform::SystemReason(error));
}

// Why the database cannot take a session's writes, or "": the file, the journal SQLite writes
// beside it for each change, and the folder that takes the journal.
std::string DatabaseNotWritable() {
  DWORD attributes = 0;
  if (!EntryOf(kDatabaseFile, &attributes)) return "";  // made with the first session
  if (const std::string why = NotWritable(kDatabaseFile, attributes); !why.empty())
    return why == "is read-only" ? "the file is read-only" : "it " + why;
  // The journal SQLite makes beside the database: one left there that cannot be written, or a
  // folder of its name, fails the session's first write, which would be said as another failure.
  const std::u16string journal = std::u16string(kDatabaseFile) + u"-journal";
  const std::string named = "its journal " + U8(journal);
  if (EntryOf(journal, &attributes)) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return named + " is a folder";
    if (const std::string why = NotWritable(journal, attributes); !why.empty()) return named + " " + why;
  }
  // A folder that takes no new file fails the same first write.
  const std::u16string probe = std::u16string(kDatabaseFile) + u"-probe";
  const HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  else if (GetLastError() == ERROR_ACCESS_DENIED) return "its folder takes no new file";
  return "";
}

}  // namespace

bool DatabaseWritable() {
  const std::string why = DatabaseNotWritable();
  if (why.empty()) return true;
  Complain("the session database %s cannot be written: %s; nothing was copied (%s)", U8(kDatabaseFile).c_str(),
           why.c_str(), Hex(ERROR_INIT_DBMANAGER).c_str());
  return false;
}

bool FindSession(const std::u16string& name, std::optional<SessionSummary>* out) {
  std::vector<SessionSummary> sessions;
  if (!ReadDatabase(&sessions)) return false;
  out->reset();
  for (const SessionSummary& s : sessions)
    if (s.name == name) *out = s;
  return true;
}

}  // namespace zvclient
