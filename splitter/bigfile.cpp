// The big-file splitter's switch (off until cutting files into parts is built).
#include "splitter/bigfile.h"

#include <new>

#include "win/errors.h"
#include "splitter/trace.h"

namespace zvfilecopier {

CZVSplitBigFile* CZVSplitBigFile::GetInstance() {
  static CZVSplitBigFile* s_instance = new (std::nothrow) CZVSplitBigFile();
  return s_instance;
}

HRESULT CZVSplitBigFile::SetSplitBigFile(BOOL bSplit, DWORD dwSplitSize, LPCTSTR lpszSplitFileList) {
  splitlog::Entering(u"CZVSplitBigFile::SetSplitBigFile(\t\t\t\t\t BOOL bSplit,DWORD dwSplitSize=%d,\t\t\t\t\t LPCTSTR "
                     u"lpszSplitFileList=%s)",
                     dwSplitSize, lpszSplitFileList ? lpszSplitFileList : u"");
  m_bSplit = FALSE;
  if (bSplit) {
    splitlog::Error(u"CZVSplitBigFile::SetSplitBigFile(...) cutting big files into parts is not available");
    return splitlog::Exiting(E_NOTIMPL);
  }
  return splitlog::Exiting(S_OK);
}

HRESULT CZVSplitBigFile::RecoverFiles(LPCTSTR strSplitListFile, WCHAR) {
  splitlog::Entering(u"CZVSplitBigFile::RecoverFiles(LPCTSTR strSplitListFile=%s)",
                     strSplitListFile ? strSplitListFile : u"");
  return splitlog::Exiting(E_NOTIMPL);
}

}  // namespace zvfilecopier
