// Writes small PE32 files that carry a version resource, so version queries (and the Windows
// identification that reads KERNEL32.DLL's version) run on real PE bytes.
#pragma once

#include <string>
#include <vector>

#include "win/types.h"

namespace zvtesting {

struct PeVersionSpec {
  std::u16string fileVersion = u"6.1.7601.17514 (win7sp1_rtm.101119-1850)";  // "FileVersion" string
  WORD major = 6, minor = 1, build = 7601, revision = 17514;                 // fixed file info
  WORD language = 0x0409, codePage = 0x04B0;                                 // the one translation
  bool withVersion = true;  // false: a PE file without resources
};

std::vector<BYTE> BuildPeWithVersion(const PeVersionSpec& spec);
// Writes the file at a host path (parent folders created).
void WritePeWithVersion(const std::string& hostPath, const PeVersionSpec& spec);

}  // namespace zvtesting
