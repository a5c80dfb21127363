// The in-process splitter: distributes files and folders over numbered media by rules and reports
// every medium and placement through the split callback.
#pragma once

#include <functional>
#include <string>

#include "splitter/mediumunits.h"
#include "splitter/records.h"

namespace zvfilecopier {

class CZVRulesReader;
class CZVFileDescCatalog;

class iCZVSplit {
 public:
  virtual ~iCZVSplit() = default;
  virtual HRESULT SetSplitBigFile(BOOL bSplit, DWORD dwSplitSize, LPCTSTR lpszSplitFileList) = 0;
  virtual HRESULT RecoverFiles(WCHAR chDriveLetter, LPCTSTR strSplitListFile) = 0;
  // Rules from a file, or from rules text when the text begins with '<'. TRUE when ready to estimate.
  virtual BOOL SetupSplit(LPCTSTR strVolumeID, LPCTSTR strRulesFilePath, LPCTSTR strDispFlag, DWORD dwType,
                          DWORD dwSplitSize, DWORD dwFirstMediaFreeSpace, DWORD dwOutputMethod,
                          LPCTSTR strOutputDir = nullptr, SPLITCB lpCB = nullptr, LPVOID lpUserParam = nullptr) = 0;
  // Rules from a list, written as "Rules.xml" into the output folder first (output methods up to
  // 10), or handed over as text (11 and more, as output method minus 10).
  virtual BOOL SetupSplit(LPCTSTR strVolumeID, RuleVector& vtRules, LPCTSTR strDispFlag, DWORD dwType,
                          DWORD dwSplitSize, DWORD dwFirstMediaFreeSpace, DWORD dwOutputMethod,
                          LPCTSTR strOutputDir = nullptr, SPLITCB lpCB = nullptr, LPVOID lpUserParam = nullptr) = 0;
  // The number of media; 0 when the split was refused, failed or aborted after its start; E_ABORT
  // when aborted at its start.
  virtual LONG EstimateSplit() = 0;
  // What files take on the media of the next splits (bytes as they are until set).
  virtual void SetMediumUnits(const MediumUnits& units) = 0;
};

class CZVSplit : public iCZVSplit {
 public:
  CZVSplit();
  ~CZVSplit() override;

  HRESULT SetSplitBigFile(BOOL bSplit, DWORD dwSplitSize, LPCTSTR lpszSplitFileList) override;
  HRESULT RecoverFiles(WCHAR chDriveLetter, LPCTSTR strSplitListFile) override;
  BOOL SetupSplit(LPCTSTR strVolumeID, LPCTSTR strRulesFilePath, LPCTSTR strDispFlag, DWORD dwType, DWORD dwSplitSize,
                  DWORD dwFirstMediaFreeSpace, DWORD dwOutputMethod, LPCTSTR strOutputDir = nullptr,
                  SPLITCB lpCB = nullptr, LPVOID lpUserParam = nullptr) override;
  BOOL SetupSplit(LPCTSTR strVolumeID, RuleVector& vtRules, LPCTSTR strDispFlag, DWORD dwType, DWORD dwSplitSize,
                  DWORD dwFirstMediaFreeSpace, DWORD dwOutputMethod, LPCTSTR strOutputDir = nullptr,
                  SPLITCB lpCB = nullptr, LPVOID lpUserParam = nullptr) override;
  // The rule-list form for rules held at their length (a plan's). Rules whose texts the file holds
  // as they are go into the catalog from the list itself once the file is written, as the file
  // would give them back; other lists are read back from the file.
  BOOL SetupSplit(LPCTSTR strVolumeID, const PlanRuleVector& vtRules, LPCTSTR strDispFlag, DWORD dwType,
                  DWORD dwSplitSize, DWORD dwFirstMediaFreeSpace, DWORD dwOutputMethod, LPCTSTR strOutputDir = nullptr,
                  SPLITCB lpCB = nullptr, LPVOID lpUserParam = nullptr);
  LONG EstimateSplit() override;
  void SetMediumUnits(const MediumUnits& units) override { m_units = units; }
  // Bytes the last medium of the last split takes in its units (everything, for a split onto one medium).
  LONGLONG LastMediumUsed() const { return m_llLastMediumUsed; }

  SPLITCB m_lpCB = nullptr;
  LPVOID m_lpUserParam = nullptr;
  BOOL m_bReady = FALSE;
  CZVRulesReader* m_pRulesReader = nullptr;
  CZVFileDescCatalog* m_pFileDescCatalog = nullptr;
  DWORD m_dwSplitSize = 0;
  DWORD m_dwFirstMediaFreeSpace = 0;
  CZVString m_strDispFlag;
  DWORD m_dwType = 0;
  DWORD m_dwOutputMethod = 0;
  CZVString m_strRulesFilePath;
  CZVString m_strOutputDir;
  MediumUnits m_units;
  LONGLONG m_llLastMediumUsed = 0;

 private:
  template <class Rules>
  BOOL SetupFromList(LPCTSTR strVolumeID, const Rules& vtRules, LPCTSTR strDispFlag, DWORD dwType, DWORD dwSplitSize,
                     DWORD dwFirstMediaFreeSpace, DWORD dwOutputMethod, LPCTSTR strOutputDir, SPLITCB lpCB,
                     LPVOID lpUserParam);
  // A setup from the rules `rules` (a file's path or rules text) once they are known to be there:
  // `read` fills the emptied rules catalog.
  BOOL Setup(const std::u16string& rules, const std::function<HRESULT()>& read, LPCTSTR strDispFlag, DWORD dwType,
             DWORD dwSplitSize, DWORD dwFirstMediaFreeSpace, DWORD dwOutputMethod, LPCTSTR strOutputDir);
};

}  // namespace zvfilecopier
