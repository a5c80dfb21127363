// The sessions of the machine's session database as zvclient shows them: the list that `zvclient
// resume` prints, and the sources that changed since a session was planned, read straight from
// the database (the engine's resume stops at the first changed source and names none).
#pragma once

#include <string>
#include <vector>

#include "win/types.h"

namespace zvclient {

struct SessionSummary {
  std::u16string name;
  long long status = 0;  // 0 planned, 1 copying, 2 complete
  int media = 0;         // media of the plan still in the database
  int next = -1;         // the first medium with files left, -1 when none
  long long filesLeft = 0;

  // A plan is written whole or not at all: a session without one was cut short while planned.
  bool Planned() const { return status != 0 || media > 0 || filesLeft > 0; }
  // No file left to copy. (A copy stopped between media is complete by its status alone, and one
  // that a resume finished keeps the status it had while copying, its plan gone.)
  bool Complete() const { return filesLeft == 0 && (status == 2 || (status == 1 && media == 0)); }
};

// The sessions of the database, once each of its pages is read: S_OK (no database is no session);
// ERROR_RESUME_SESSION_DAMAGED when a page is damaged or the file is no database,
// ERROR_SESSION_DATABASE_BUSY when another program holds it, E_FAIL when it cannot be opened, with
// SQLite's reason in `error`. Nothing is written, but a journal left by a killed run is rolled back.
HRESULT ReadSessions(const std::u16string& database, std::vector<SessionSummary>* out, std::string* error);

// Says on standard error, at once, that the session database `file` is held by another program
// and waited for.
void SayDatabaseWait(const std::u16string& file);

// The bytes the session's plan puts on each of its media, in their order (empty when the session
// has no plan).
std::vector<unsigned long long> PlannedMediaBytes(const std::u16string& database, const std::u16string& session);

// Each source of the session's files not yet written that is gone or changed since it was
// planned, with how: "S:\Tree\one\a.bin: modified at 2026-12-13 15:20:17 UTC, planned as of ...".
std::vector<std::string> ChangedSources(const std::u16string& database, const std::u16string& session);

}  // namespace zvclient
