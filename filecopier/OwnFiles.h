// OwnFiles: the system's own files, which change during a copy whatever its plan holds.
#pragma once

#include <vector>

#include "win/types.h"

namespace zvfilecopier {

// Everything below the session database's folder (the database, its journal, the sessions'
// folders; a client keeps its records and logs there too) and the files of the log in use.
class OwnFiles {
 public:
  explicit OwnFiles(const wstring16& inDatabase);
  bool Holds(const wstring16& inPath) const;
  // Whether `inPath` is a folder whose own date moves with these files: it holds some of them
  // directly (the database's journal comes and goes beside the database, a log starts a new file),
  // or is below the database's folder.
  bool DateFolder(const wstring16& inPath) const;

 private:
  std::vector<wstring16> m_Prefixes;
};

}  // namespace zvfilecopier
