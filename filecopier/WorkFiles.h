// The work files of a disk target's session: a file's new copy is written under a work name that
// the session's record names before it is made, then takes the file's name in one rename. What
// the record names, and only that, is removed when a medium ends, a session resumes or ends.
#pragma once

#include <vector>

#include "win/types.h"

namespace zvfilecopier {

class ZVSessionDBManager;

// Removes from the target the work files the record of session `inSession` names, and forgets
// those that are gone (a name already taken over by its file's rename is gone too). Answers the
// work files that stay: they could not be removed, and the record keeps naming them.
std::vector<wstring16> RemoveWorkFiles(ZVSessionDBManager& inDb, const wstring16& inSession);

}  // namespace zvfilecopier
