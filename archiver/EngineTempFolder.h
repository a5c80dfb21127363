// EngineTempFolder: the archiver engine's own folder below the process's temporary folder, for the
// files it makes for a copy (the master log, the exported BCD store). The folder is created
// exclusively: a name that is already taken, whoever made it, is never used. It goes, with what
// it holds, when the object goes.
#pragma once

#include "win/types.h"

namespace ZrvGenericArchiver {

class EngineTempFolder {
 public:
  EngineTempFolder() = default;
  EngineTempFolder(const EngineTempFolder&) = delete;
  EngineTempFolder& operator=(const EngineTempFolder&) = delete;
  ~EngineTempFolder();

  // The folder, with a trailing backslash, created at the first call; the system error of the
  // creation as an HRESULT when no folder could be made.
  HRESULT Get(wstring16& outFolder);

 private:
  wstring16 m_Folder;
};

}  // namespace ZrvGenericArchiver
