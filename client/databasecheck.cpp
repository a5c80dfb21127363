// The session database's checks before a command uses it: read whole, and openable and writable as
// the engine's database manager judges it, said with the file.
#include "client/databasecheck.h"

#include "client/console.h"
#include "client/copyjob.h"
#include "client/failures.h"
#include "filecopier/ZVSessionDBManager.h"
#include "filecopier/fcresults.h"

namespace zvclient {

using namespace zvfilecopier;

// Asks the database manager whether the file can be opened before reading it, so an unopenable
// file is named with the manager's reason; any failure is told to the user and answers false.
bool ReadDatabase(std::vector<SessionSummary>* sessions) {
  if (const std::u16string why = ZVSessionDBManager::WhyUnopenable(kDatabaseFile); !why.empty()) {
    Complain("the session database %s cannot be opened: %s", U8(kDatabaseFile).c_str(), U8(why).c_str());
    return false;
  }
  std::string error;
  const HRESULT hr = ReadSessions(kDatabaseFile, sessions, &error);
  // Only S_OK counts as read; damaged and busy files are named with the code in hex, any other
  // failure only with the reader's reason.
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

// True for exactly the three codes this file reports as the database's own; any other result is
// left to the caller.
bool DatabaseFailure(HRESULT hr) {
  return hr == ERROR_SESSION_DATABASE_BUSY || hr == ERROR_RESUME_SESSION_DAMAGED || hr == ERROR_INIT_DBMANAGER;
}

// An empty reason means writable; otherwise the complaint carries ERROR_INIT_DBMANAGER's code, one
// that DatabaseFailure counts.
bool DatabaseWritable() {
  const std::u16string why = ZVSessionDBManager::WhyNotWritable(kDatabaseFile);
  if (why.empty()) return true;
  Complain("the session database %s cannot be written: %s; nothing was copied (%s)", U8(kDatabaseFile).c_str(),
           U8(why).c_str(), Hex(ERROR_INIT_DBMANAGER).c_str());
  return false;
}

// False only when the database cannot be read; a name not found still answers true with `out`
// empty.
bool FindSession(const std::u16string& name, std::optional<SessionSummary>* out) {
  std::vector<SessionSummary> sessions;
  if (!ReadDatabase(&sessions)) return false;
  // Cleared first, so a value the caller left in `out` never survives a miss.
  out->reset();
  // The loop does not stop at a match: with duplicate names, the last session read wins.
  for (const SessionSummary& s : sessions)
    if (s.name == name) *out = s;
  return true;
}

}  // namespace zvclient
