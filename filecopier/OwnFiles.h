// OwnFiles: the system's own files, which change during a copy whatever its plan holds.
#pragma once

#include <vector>

#include "win/types.h"

namespace zvfilecopier {

// Everything below the session database's folder (the database, its journal, the sessions'
// folders; a client keeps its records and logs there too), the files of the log in use, the
// process's temporary folder, and the disc images of the copy named `inVolumeName` in a temporary
// folder ("X:\Temp", or `inImageFolder` where the configuration names one), which the copy makes
// and removes itself.
class OwnFiles {
 public:
  explicit OwnFiles(const wstring16& inDatabase, const wstring16& inVolumeName = {},
                    const wstring16& inImageFolder = {});
  bool Holds(const wstring16& inPath) const;
  // Whether `inPath` is one of the copy's own disc images.
  bool IsOwnImage(const wstring16& inPath) const;

 private:
  bool IsImage(const wstring16& inKey) const;

  std::vector<wstring16> m_Prefixes;
  wstring16 m_ImageName;    // the images' name before "_N.iso", folded; empty without a volume name
  wstring16 m_ImageFolder;  // folded, with its trailing backslash
};

}  // namespace zvfilecopier
