// What a copy, a resume, a listing and a drop ask of the session database before they use it: that
// it can be read, and written, said with its file and why when not.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "client/sessions.h"
#include "win/types.h"

namespace zvclient {

// The sessions of the database; false, the reason said, when it is damaged or cannot be read:
// nothing is then read from it or written into it.
bool ReadDatabase(std::vector<SessionSummary>* sessions);
// A failure of the session database as a whole, said with its file.
bool DatabaseFailure(HRESULT hr);
// A copy and a resume write their session: a database that cannot be written is said, with its
// file and why, before anything is copied.
bool DatabaseWritable();
// The session's line in the database, if it has one, in `out`; false when the database is refused.
bool FindSession(const std::u16string& name, std::optional<SessionSummary>* out);

}  // namespace zvclient
