// The file-description catalog: one FileDesc per file or folder that the rules bring in, sorted into
// six maps by the media they may go to; the rule application that fills it, the size validation,
// and the hand-over to the media factory.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "splitter/foldercache.h"
#include "splitter/mediafactory.h"
#include "splitter/mediumunits.h"
#include "splitter/sizes.h"
#include "splitter/rules.h"

namespace zvfilecopier {

// True when path B is path A or lies inside it, comparing whole components in any letter case:
// D:\data\Logs is not inside D:\data\Logs2019.
bool ContainsPathText(const std::u16string& strPathB, const std::u16string& strPathA);

class CZVFileDescCatalog {
 public:
  static CZVFileDescCatalog* GetInstance();
  virtual ~CZVFileDescCatalog();

  // ---- one split
  LONG SplitIntoMedias(LPCTSTR strDispFlag, DWORD dwType, DWORD dwSplitSize, DWORD dwFirstMediaFreeSpaceSize,
                       DWORD dwOutputMethod, LPCTSTR strOutputDir, SPLITCB lpCB, LPVOID lpUserParam);
  HRESULT ValidateSplitSize(DWORD dwSplitSize, DWORD dwFirstMediaFreeSpaceSize, DWORD dwOutputMethod);
  LONGLONG CheckSize(DWORD dwSplitSize, LONGLONG& iSizeBigFile, LONGLONG& iSizeFirst, LONGLONG& iSizeLast,
                     LONGLONG& iSizeGroup, LONGLONG& iSizeAll);
  void ResetFileCatalog();

  // ---- rule application
  void ApplyRules(DWORD dwOutputMethod, DWORD dwSplitSize);
  HRESULT SplitExcludeDir(CZVPathRules* pRule, const std::u16string& strFolder, DWORD dwSplitSize);
  HRESULT SplitIncludeDir(CZVPathRules* pRule, const std::u16string& strFolder, DWORD dwSplitSize);

  // ---- catalog primitives
  HRESULT AddToMediaCatalog(CZVPathRules* pzvPathRules);
  HRESULT DeleteFromMediaCatalog(CZVPathRules* pzvPathRules);
  HRESULT AddDirToCatalog(DWORD dwSplitSize, CZVPathRules* pZVPathRules, LPCTSTR strFilePath);
  HRESULT SplitDirToCatalog(DWORD dwSplitSize, CZVPathRules* pZVPathRules, LPCTSTR strFilePath);
  HRESULT AddFileToCatalog(DWORD dwSplitSize, CZVPathRules* pZVPathRules, LPCTSTR strFileName);
  HRESULT AddSingleFileToCatalog(CZVPathRules* pZVPathRules, LPCTSTR strFileName);
  // The same for a path a walk holds (no copy of it per file).
  HRESULT AddFileToCatalog(DWORD dwSplitSize, CZVPathRules* pZVPathRules, const std::u16string& path);
  HRESULT AddSingleFileToCatalog(CZVPathRules* pZVPathRules, const std::u16string& path);
  HRESULT AddFilesToCatalog(CZVPathRules* pZVPathRules, LPCTSTR strFileName);
  HRESULT DeleteSingleFileFromCatalog(LPCTSTR strFilePath, MediaDescriptEnumVector vtExclude);
  HRESULT DeleteFilesFromCatalog(LPCTSTR strFilePath, MediaDescriptEnumVector vtExclude);
  FileDesc* CreateFileDesc(CZVPathRules* pZVPathRules, LPCTSTR strFileName, LPCTSTR strTargetPath);
  FileDesc* CreateDirDesc(CZVPathRules* pZVPathRules, LPCTSTR strFileName, LPCTSTR strTargetPath);
  void DirSize(LPCTSTR pstrPath, LONGLONG& iSize);
  void ApplyRuleToFolder(CZVPathRules* pRule, const std::u16string& strFolder, BOOL bInclude);

  // The map of a location (null for a value outside 1 to 6).
  ZVFileDescMap* MapOf(LONG location);
  // Catalog key of a path: its lower-case text.
  static std::u16string KeyOf(std::u16string_view path);

  LONGLONG Cost(const FileDescEntry& d) const;
  // Whether an entry alone fits a medium of `dwSplitSize` MB, by what it takes there.
  bool FitsAlone(LONGLONG llCost, DWORD dwSplitSize) const { return m_units.FitsAlone(llCost, SplitBytes(dwSplitSize)); }

  SPLITCB m_lpCB = nullptr;
  LPVOID m_lpUserParam = nullptr;
  MediumUnits m_units;  // how the media of the split hold files
  CZVMediaFactory* m_pMediaFactory = nullptr;
  CZVRulesFactory* m_pRulesFactory = nullptr;
  DWORD m_dwSplitSize = 0;
  DWORD m_bWimTooBig = 0;
  CZVString m_strBiggestFile;
  ZVFileDescMap m_mpFileDescInAll;
  ZVFileDescMap m_mpFileDescInAny;
  ZVFileDescMap m_mpFileDescInFirst;
  ZVFileDescMap m_mpFileDescInLast;
  ZVFileDescMap m_mpFileDescNotFirst;
  ZVFileDescMap m_mpFileDescNotLast;

 private:
  CZVFileDescCatalog();
  // CreateFileDesc and CreateDirDesc: each missing argument is logged with the caller's name.
  FileDesc* CreateDesc(CZVPathRules* pRule, LPCTSTR strFileName, LPCTSTR strTargetPath, bool asFolder);
  // Fills `out` for the path and returns its target folder (valid until the next call); null when
  // the path does not exist. `asFolder`: a folder entry stands for its whole content (CreateDirDesc).
  const CZVString* Describe(CZVPathRules* pRule, const std::u16string& path, const std::u16string& target,
                            bool asFolder, FileDescFields& out);
  bool AbortRequested();
  // Drops what this split learnt of folders and rules (listings, sizes, target folders).
  void ForgetListings();
  CZVFolderCache& Folders();
  // Entry names of a wildcard match list (files only), through the system's search.
  bool ListWildcard(const std::u16string& pattern, std::vector<SplitDirEntry>& out);

  std::unique_ptr<CZVFolderCache> m_folders;
  std::unordered_map<const CZVPathRules*, std::u16string> m_ruleFolders;  // R of the target folder rule
  // The last target folder worked out: the files of one folder under one rule share it.
  struct LastTarget {
    const CZVPathRules* rule = nullptr;
    std::u16string target, folder;
    CZVString result;
    CZVString scratch;      // the file's folder below the rule's
    std::u16string joined;  // the target and that folder
    std::u16string ruleFolder;  // a file rule's folder, worked out for its file
  } m_lastTarget;
  std::u16string m_folderText;
};

}  // namespace zvfilecopier
