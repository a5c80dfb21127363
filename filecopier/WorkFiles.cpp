// Removal of the work files a session's record names.
#include "filecopier/WorkFiles.h"

#include "filecopier/ZVSessionDBManager.h"
#include "filecopier/fctexts.h"
#include "foundation/ZVLog.h"
#include "win/errors.h"
#include "win/files.h"

namespace zvfilecopier {

std::vector<wstring16> RemoveWorkFiles(ZVSessionDBManager& inDb, const wstring16& inSession) {
  std::vector<wstring16> recorded, gone, stay;
  if (inSession.empty() || FAILED(inDb.GetWorkFiles(inSession, recorded))) return stay;
  for (const wstring16& path : recorded) {
    BOOL removed = DeleteFileW(path.c_str());
    DWORD error = removed ? 0 : GetLastError();
    // A copy keeps its source's read-only attribute; Windows deletes no read-only file.
    if (error == ERROR_ACCESS_DENIED && SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL)) {
      removed = DeleteFileW(path.c_str());
      error = removed ? 0 : GetLastError();
    }
    if (removed || error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      gone.push_back(path);
      continue;
    }
    zvlib::CZVLog::GetInstance()->Warning(fctexts::kWorkFileStays, path, error);
    stay.push_back(path);
  }
  inDb.ForgetWorkFiles(inSession, gone);
  return stay;
}

}  // namespace zvfilecopier
