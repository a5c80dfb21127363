// ADRRulesGen: the rules of an archive of applications, drivers and utilities laid out one folder
// per item: one rule per item (written whole on one medium) and one for the applications database
// (on every medium), from XML descriptions and the Access database; and whether a medium of a given
// size holds the biggest item beside everything that goes on every medium.
#pragma once

#include <string>
#include <vector>

#include "foundation/ZVString.h"
#include "foundation/ZVXmlInterface.h"
#include "splitter/adrrules/dbmanager.h"
#include "splitter/records.h"

namespace zvadr {

// One item of the archive.
struct AppDrv {
  WCHAR Path[MAX_PATH + 1];  // its folder: at most 259 characters and the terminator
  LONGLONG Size;             // bytes of every file below it
};
using AppDrvVector = std::vector<AppDrv>;

// Rules in the layout of the outside splitter module.
using RuleVector = zvfilecopier::ModuleRuleVector;

class iADRRulesGen {
 public:
  virtual HRESULT SetADRPath(LPCWSTR lpszPath) = 0;
  // Builds the rules into `vtRules`; the size of the biggest item, 0 when it stops early.
  virtual LONGLONG GetADRRules(RuleVector& vtRules) = 0;
  virtual BOOL IsSplitPossibleWith(RuleVector& vtRules, DWORD dwSplitSize) = 0;
  virtual void SetQmoInstallPath(std::u16string& strPath) = 0;
  virtual ~iADRRulesGen() = default;
};

class ADRRulesGen : public iADRRulesGen {
 public:
  ADRRulesGen();
  ~ADRRulesGen() override;
  ADRRulesGen(const ADRRulesGen&) = delete;
  ADRRulesGen& operator=(const ADRRulesGen&) = delete;

  HRESULT SetADRPath(LPCWSTR lpszPath) override;
  LONGLONG GetADRRules(RuleVector& vtRules) override;
  BOOL IsSplitPossibleWith(RuleVector& vtRules, DWORD dwSplitSize) override;
  void SetQmoInstallPath(std::u16string& strPath) override;

  // The item folders in rule order (applications, utilities, drivers); "" past the last.
  LPCWSTR FindFirstPath();
  LPCWSTR FindNextPath();

  // ---- the steps (public for their tests)
  void GetQmoInstallPath(CZVString& strPath);
  void InitializePaths();
  void BuildArchiveLimitPaths();
  // The items of "ADRInfos.xml" whose archive count reached their limit, into m_vtArchiveLimitPaths.
  void ReadArchiveLimits(LPCWSTR lpszFile);
  BOOL IsArchiveLimitOK(LPCWSTR lpszDescPath);
  BOOL GetValue(zvlib::IZVXmlNode* pNode, DWORD& dwValue);
  void ParseLocation(LPCWSTR lpszFolder);
  void ParseAppLocationWithDB(LPCWSTR lpszRoot);
  void ParseDrvLocationWithDB(LPCWSTR lpszRoot);
  void ParseDrvCategories(LPCWSTR lpszCategory);
  void AddItemByXML(LPCWSTR lpszDescPath);
  void AddAppByDB(LPCWSTR lpszFolder, LPCWSTR lpszName);
  void AddDrvByDB(LPCWSTR lpszFolder, LPCWSTR lpszName);
  HRESULT GetDescription(LPCWSTR lpszRelID, CZVString& strDescription);
  void CreateRules(RuleVector& vtRules, const AppDrvVector& vtItems);
  void AddRuleDB(RuleVector& vtRules);
  void DirSize(LPCWSTR lpszPath, LONGLONG& llSize);

  zvlib::IZVXml* m_pXml = nullptr;
  CZVString m_strADRPath;
  BOOL m_bDBOpen = FALSE;
  INT m_nDBItems = 0;
  CZVString m_strDBPath;
  CZVString m_strDriversPath;
  CZVString m_strApplicationsPath;
  std::vector<CZVString> m_vtLocations;
  CZVDBManager m_DBManager;
  AppDrvVector m_vtApps, m_vtDrivers, m_vtUtils;
  std::vector<CZVString> m_vtArchiveLimitPaths;
  LONGLONG m_iBiggerItem = 0;
  DWORD m_nPathCursor = 0;
  std::u16string m_strInstallPath;

 private:
  // Folders of the walk in progress, by identity: a folder met again below itself (a junction
  // back up the tree) is not walked twice, and walks stop at a fixed depth.
  struct FolderId {
    DWORD volume = 0, high = 0, low = 0;
    bool known = false;
    bool operator==(const FolderId& o) const { return known && o.known && volume == o.volume && high == o.high && low == o.low; }
  };
  bool EnterFolder(const WCHAR* walk, const std::u16string& folder);
  void LeaveFolder() { m_walk.pop_back(); }
  // Text of a node, or false when the node is missing or its text cannot be read.
  bool NodeText(const std::u16string& path, std::u16string& text);
  std::u16string HostDrive() const;
  // Appends an item whose folder fits in a rule; a longer one is skipped with a warning.
  void AddItem(AppDrvVector& list, const std::u16string& folder, const WCHAR* caller);
  const AppDrv* ItemAt(DWORD index) const;

  std::vector<FolderId> m_walk;
};

// A new rules builder, owned by the caller; null when it cannot be made.
iADRRulesGen* GetADRRulesGenInterface();

}  // namespace zvadr
