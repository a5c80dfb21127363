// The default temporary-folder search: X:\Temp on the first fixed drive, from C: to Z:, whose free
// space exceeds the request by more than 500 MB, and whose folder exists or could be made.
#include "filecopier/TmpFolderFinder.h"

#include "filecopier/FCUtils.h"
#include "filecopier/fctexts.h"
#include "foundation/ZVLog.h"
#include "win/volumes.h"
#include "win/files.h"
#include "win/text.h"

namespace zvfilecopier {

namespace {
zvlib::CZVLog& Log() { return *zvlib::CZVLog::GetInstance(); }
}  // namespace

bool TmpFolderFinder::FindTmpFolder(ULONGLONG inSizeMB, wstring16& outPath) {
  outPath.clear();
  for (WCHAR letter = u'C'; letter <= u'Z' && outPath.empty(); ++letter) {
    if (m_TargetDrive && zvplatform::ToUpper(m_TargetDrive) == letter) continue;
    const WCHAR root[] = {letter, u':', u'\\', 0};
    if (GetDriveTypeW(root) != DRIVE_FIXED) continue;
    const ULONGLONG freeMB = FCUtils::GetFreeSpace(root);
    Log().Variable(fctexts::kVarFreeSize, static_cast<LONGLONG>(freeMB));
    Log().Variable(fctexts::kVarInSize, static_cast<LONGLONG>(inSizeMB));
    // Compared without adding to the request, which may be near the top of the range.
    if (freeMB <= kMarginMB || freeMB - kMarginMB <= inSizeMB) continue;
    const wstring16 folder = wstring16(root) + fctexts::kTempFolderName;
    Log().Info(fctexts::kMatchingPath, folder);
    // A folder that is in the way as a file, or cannot be made, is no answer: the next drive is.
    SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
    if (!PathIsDirectoryW(folder.c_str())) continue;
    outPath = folder;
    Log().Info(fctexts::kFoundTempLocation, folder, static_cast<LONG>(freeMB));
  }
  if (outPath.empty()) Log().Info(fctexts::kNoDriveWithSpace);
  Log().Info(fctexts::kTempPathLength, static_cast<int>(outPath.size()));
  return !outPath.empty();
}

}  // namespace zvfilecopier
