// The rules catalog: what every rule of a rules file says about its source path (CZVPathRules),
// kept per path with all-together groups numbered (CZVRulesFactory), filled by CZVRulesReader.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/ZVXmlInterface.h"
#include "splitter/records.h"

namespace zvfilecopier {

// A BSTR handed out by the XML classes, freed when it goes.
struct OwnedBstr {
  BSTR p = nullptr;
  explicit OwnedBstr(BSTR text) : p(text) {}
  OwnedBstr(const OwnedBstr&) = delete;
  OwnedBstr& operator=(const OwnedBstr&) = delete;
  ~OwnedBstr();
  std::u16string Text() const { return p ? std::u16string(p) : std::u16string(); }
};

// Location value of a rule text: "First", "Last", "Any", "All" in any letter case; anything else is Any.
ZVRuleLocation ParseRuleLocation(const std::u16string& strLocation);

class CZVPathRules {
 public:
  CZVPathRules(const CZVString& strSourcePath, const CZVString& strLocation, const CZVString& strAction,
               const CZVString& strTargetPath, const CZVString& strRuleID, INT iGroupID);
  virtual ~CZVPathRules() = default;

  INT MergeRule(LPCTSTR strAction, LPCTSTR strLocation, LPCTSTR strSourcePath, LPCTSTR strTargetPath,
                LPCTSTR strRuleID, LPCTSTR strXPath);
  // S_OK when some location is named and none is both included and excluded.
  HRESULT IsValid() const;
  void LogInvalidRule(LPCTSTR strAction, LPCTSTR strLocation, LPCTSTR strSourcePath, LPCTSTR strTargetPath,
                      LPCTSTR strRuleID, LPCTSTR strXPath) const;
  const CZVString& GetSourcePath() const { return strSourcePath; }

  INT iGroupID = -1;
  CZVString strSourcePath;
  INT iRuleID = 0;
  MediaDescriptEnumVector vtExcludeLocations;
  MediaDescriptEnumVector vtIncludeLocations;
  std::vector<std::u16string> vtTargetPaths;  // one per include location
};

// Source path text -> its rules, in ordinal order of the text; the catalog owns the values, and
// each key is its value's own source path.
using ZVRules = std::map<std::u16string_view, CZVPathRules*>;

// The texts of one rule element.
struct ZVRuleTexts {
  CZVString strAction, strLocation, strSourcePath, strTargetPath, strRuleID, strAllTogether, strXPath;
};

class CZVRulesFactory {
 public:
  static CZVRulesFactory* GetInstance();
  virtual ~CZVRulesFactory();

  HRESULT ADdToCatalog(zvlib::IZVXmlNode* pRuleNode);
  // The same with the element's path in its file already known (as GetXPath would write it).
  HRESULT ADdToCatalog(zvlib::IZVXmlNode* pRuleNode, const std::u16string& strXPath);
  // The part of ADdToCatalog after the element has been read.
  HRESULT AddRuleTexts(const ZVRuleTexts& rule);

  HRESULT GetAction(zvlib::IZVXmlNode* pRuleNode, CZVString& strAction);
  HRESULT GetLocation(zvlib::IZVXmlNode* pRuleNode, CZVString& strLocation);
  HRESULT GetRuleID(zvlib::IZVXmlNode* pRuleNode, CZVString& strRuleID);
  HRESULT GetAllTogether(zvlib::IZVXmlNode* pRuleNode, CZVString& strAllTogether);
  HRESULT GetSourcePath(zvlib::IZVXmlNode* pRuleNode, CZVString& strSourcePath);
  HRESULT GetTargetPath(zvlib::IZVXmlNode* pRuleNode, CZVString& strTargetPath);

  void ResetRulesCatalog();
  void GetExcludeRules(ZVRules& mpRules);
  void GetIncludeRules(ZVRules& mpRules);
  INT GetGroupIDCount();

  ZVRules m_mpRules;
  INT m_iGroupIDCount = 0;

 private:
  CZVRulesFactory() = default;
  // AddRuleTexts once the rule's source is known to exist.
  HRESULT AddExistingRule(const ZVRuleTexts& rule);

  // The rules the catalog holds, made in blocks that never move them (a drive root has a rule for
  // each of its entries): one allocation a block, not one a rule.
  static constexpr std::size_t kRulesBlock = 256;
  std::vector<std::vector<CZVPathRules>> m_held;
  HRESULT GetAttributeText(zvlib::IZVXmlNode* pRuleNode, const WCHAR* getter, const WCHAR* name, CZVString& out);
  HRESULT GetChildText(zvlib::IZVXmlNode* pRuleNode, const WCHAR* getter, const WCHAR* name, CZVString& out);
};

class CZVRulesReader {
 public:
  static CZVRulesReader* GetInstance();
  virtual ~CZVRulesReader();

  // A rules file, or rules text when the text begins with '<', into the rules catalog.
  HRESULT ReadRules(LPCTSTR strRulesFilePath);

  zvlib::IZVXml* m_pXml = nullptr;
  CZVRulesFactory* m_pRulesFactory = nullptr;

 private:
  CZVRulesReader();
};

}  // namespace zvfilecopier
