// The session's record: an INI file beside the session database that keeps what a resume needs
// beyond the database (the target, the disc size, the sources, the discs written).
#pragma once

#include <string>
#include <vector>

#include "client/copyjob.h"

namespace zvclient {

// The sources and the name's prefix too, so that a session whose planning a kill cut short can
// be planned again.
bool WriteSessionRecord(const std::u16string& session, const CopyOptions& o);
bool ReadSessionRecord(const std::u16string& session, CopyOptions& o);
// The record, and what a run killed while it saved the record left beside it. True when the record
// was there.
bool DeleteSessionRecord(const std::u16string& session);
// The names of the sessions whose records lie beside the database, in no order.
std::vector<std::u16string> RecordedSessions();

}  // namespace zvclient
