// TmpFolderFinder: how the copy engine and its optical target find a local folder with room for
// temporary data (images, split parts). The class itself is a valid finder: its search takes the
// "Temp" folder of the first fixed drive with enough free space. The editions derive their own.
#pragma once

#include "win/types.h"

namespace zvfilecopier {

class TmpFolderFinder {
 public:
  // A drive qualifies only when its free megabytes exceed the request by more than this.
  static constexpr ULONGLONG kMarginMB = 500;

  TmpFolderFinder() = default;
  virtual ~TmpFolderFinder() = default;

  // A folder that can take `inSizeMB` megabytes plus the margin; true with the folder in
  // `outPath`, false with `outPath` empty.
  virtual bool FindTmpFolder(ULONGLONG inSizeMB, wstring16& outPath);

  // The drive of the selected target (0: none). The search never answers a folder on it: the
  // copy may format or fill that drive.
  void SetTargetDrive(WCHAR inLetter) { m_TargetDrive = inLetter; }
  WCHAR GetTargetDrive() const { return m_TargetDrive; }

 protected:
  WCHAR m_TargetDrive = 0;
};

}  // namespace zvfilecopier
