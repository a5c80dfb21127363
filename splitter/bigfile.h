// The big-file splitter's switch. Cutting files larger than a medium into parts is not built yet:
// the switch stays off, so such files are left out of a split with a warning (an image file fails it).
#pragma once

#include "win/types.h"

namespace zvfilecopier {

class CZVSplitBigFile {
 public:
  static CZVSplitBigFile* GetInstance();
  virtual ~CZVSplitBigFile() = default;

  // Off: S_OK. On: E_NOTIMPL, and the switch stays off.
  HRESULT SetSplitBigFile(BOOL bSplit, DWORD dwSplitSize, LPCTSTR lpszSplitFileList);
  BOOL IsSplitBigFile() const { return m_bSplit; }
  HRESULT RecoverFiles(LPCTSTR strSplitListFile, WCHAR chDriveLetter);

  BOOL m_bSplit = FALSE;

 private:
  CZVSplitBigFile() = default;
};

}  // namespace zvfilecopier
