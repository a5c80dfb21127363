// The rules catalog and the reader of rules files: what every rule says about its source path,
// merged per path, with all-together groups numbered over the life of the process.
//
// Sections: path rules; the catalog; reading rule elements.
#include "splitter/rules.h"

#include <new>

#include "win/com.h"
#include "win/text.h"
#include "splitter/filesource.h"
#include "splitter/texts.h"
#include "splitter/trace.h"

namespace zvfilecopier {

OwnedBstr::~OwnedBstr() { SysFreeString(p); }

namespace {
bool IsInclude(const std::u16string& action) { return zvplatform::EqualsNoCase(action, texts::kInclude); }

// A linear search, for vectors that hold a few locations per path.
bool Holds(const MediaDescriptEnumVector& v, MediaDescriptEnum loc) {
  for (MediaDescriptEnum l : v)
    if (l == loc) return true;
  return false;
}

}  // namespace

// Only these four texts are recognised; "NotFirst", "NotLast", the blank written for a location
// that is not imposed, and any other text all come back as Any.
ZVRuleLocation ParseRuleLocation(const std::u16string& strLocation) {
  if (zvplatform::EqualsNoCase(strLocation, texts::kLocFirst)) return ZVLOC_FIRST;
  if (zvplatform::EqualsNoCase(strLocation, texts::kLocLast)) return ZVLOC_LAST;
  if (zvplatform::EqualsNoCase(strLocation, texts::kLocAny)) return ZVLOC_ANY;
  if (zvplatform::EqualsNoCase(strLocation, texts::kLocAll)) return ZVLOC_ALL;
  return ZVLOC_ANY;
}

// ---- path rules

CZVPathRules::CZVPathRules(const CZVString& source, const CZVString& location, const CZVString& action,
                           const CZVString& target, const CZVString& ruleID, INT groupID)
    : iGroupID(groupID), strSourcePath(source), iRuleID(_wtoi(ruleID.c_str())) {
  // For an include, the location and its target are pushed together, so vtTargetPaths stays
  // parallel to vtIncludeLocations; for an exclude, the target is dropped. A rule ID that is not a
  // number becomes 0 through _wtoi.
  const ZVRuleLocation loc = ParseRuleLocation(location);
  if (IsInclude(action)) {
    vtIncludeLocations.push_back(loc);
    vtTargetPaths.push_back(target);
  } else {
    vtExcludeLocations.push_back(loc);
  }
}

INT CZVPathRules::MergeRule(LPCTSTR strAction, LPCTSTR strLocation, LPCTSTR strSourcePath, LPCTSTR strTargetPath,
                            LPCTSTR strRuleID, LPCTSTR strXPath) {
  splitlog::Entering(texts::kMergeRuleEntry, strAction, strLocation, strSourcePath, strTargetPath, strRuleID, strXPath);
  const ZVRuleLocation loc = ParseRuleLocation(strLocation);
  // A path already for every medium takes no further location of the same kind.
  if (IsInclude(strAction)) {
    // Once All is included, later includes are dropped together with their targets, so the two
    // vectors stay parallel: First, All, Last gives [First, All]. An All that comes after other
    // locations is still added.
    if (!Holds(vtIncludeLocations, ZVLOC_ALL)) {
      vtIncludeLocations.push_back(loc);
      vtTargetPaths.push_back(strTargetPath);
    }
  } else if (!Holds(vtExcludeLocations, ZVLOC_ALL)) {
    vtExcludeLocations.push_back(loc);
  }
  return splitlog::Exiting(0);
}

HRESULT CZVPathRules::IsValid() const {
  if (vtIncludeLocations.empty() && vtExcludeLocations.empty()) return E_FAIL;
  // A location counts as a conflict only if the same value is on both sides: including First and
  // excluding First fails, but including All and excluding First passes.
  for (MediaDescriptEnum l : vtIncludeLocations)
    if (Holds(vtExcludeLocations, l)) return E_FAIL;
  return S_OK;
}

void CZVPathRules::LogInvalidRule(LPCTSTR strAction, LPCTSTR strLocation, LPCTSTR strSourcePath, LPCTSTR strTargetPath,
                                  LPCTSTR strRuleID, LPCTSTR strXPath) const {
  splitlog::Info(texts::kRuleErrorTop);
  splitlog::Info(texts::kRuleErrorEmpty, u"");
  splitlog::Info(texts::kRuleErrorAction, strAction);
  splitlog::Info(texts::kRuleErrorLocation, strLocation);
  splitlog::Info(texts::kRuleErrorSource, strSourcePath);
  splitlog::Info(texts::kRuleErrorTarget, strTargetPath);
  splitlog::Info(texts::kRuleErrorID, strRuleID);
  // -1 means the path belongs to no all-together group.
  if (iGroupID == -1)
    splitlog::Info(texts::kRuleErrorNoGroup);
  else
    splitlog::Info(texts::kRuleErrorGroup, iGroupID);
  splitlog::Info(texts::kRuleErrorXPath, strXPath);
  splitlog::Info(texts::kRuleErrorBottom);
}

// ---- the catalog

CZVRulesFactory* CZVRulesFactory::GetInstance() {
  // The single instance is made on first use and never deleted. If the allocation fails, null is
  // returned and the next call tries again.
  static CZVRulesFactory* s_instance = nullptr;
  if (!s_instance) {
    s_instance = new (std::nothrow) CZVRulesFactory();
    if (!s_instance) splitlog::Error(texts::kRulesFactoryCreateFailed);
  }
  return s_instance;
}

CZVRulesFactory::~CZVRulesFactory() = default;

HRESULT CZVRulesFactory::AddRuleTexts(const ZVRuleTexts& r) {
  SplitFileInfo info;
  // A source that does not exist only logs a warning and returns S_OK, so one missing path never
  // fails the read.
  if (!SplitFileSource().Query(r.strSourcePath, info)) {
    splitlog::Warning(texts::kPathNotExist, r.strSourcePath);
    return S_OK;
  }
  return AddExistingRule(r);
}

HRESULT CZVRulesFactory::AddExistingRule(const ZVRuleTexts& r) {
  // Rules mostly come in their paths' order (a drive root's entries, a sorted list): one past the
  // last path is placed at the end without a search.
  const std::u16string& source = r.strSourcePath;
  auto it = m_mpRules.end();
  // With keys "C:\a" and "C:\b", the source "C:\c" sorts past the last key and goes straight to
  // the end, while "C:\b" is found by lower_bound and is merged.
  if (!m_mpRules.empty() && !(m_mpRules.rbegin()->first < source)) it = m_mpRules.lower_bound(source);
  if (it == m_mpRules.end() || it->first != source) {
    INT group = -1;
    // A group number is taken only when a path is new and AllTogether reads "true" in any case.
    // The counter is never reset, not even by ResetRulesCatalog.
    if (zvplatform::EqualsNoCase(r.strAllTogether, texts::kTrue)) group = m_iGroupIDCount++;
    CZVPathRules* rules = nullptr;
    try {
      // A block is reserved to kRulesBlock and only filled while size is below capacity, so it
      // never reallocates. The map's pointers and its string_view keys into the held rules stay
      // valid until the catalog is reset.
      if (m_held.empty() || m_held.back().size() == m_held.back().capacity()) {
        m_held.emplace_back();
        m_held.back().reserve(kRulesBlock);
      }
      rules = &m_held.back().emplace_back(r.strSourcePath, r.strLocation, r.strAction, r.strTargetPath, r.strRuleID,
                                          group);
    } catch (const std::bad_alloc&) {
      splitlog::Error(texts::kCreatePathRulesFailed);
      return E_FAIL;
    }
    // The key views the stored rule's own source path, not r's, which the caller may reuse or
    // free.
    m_mpRules.emplace_hint(it, rules->strSourcePath, rules);
    return S_OK;
  }
  CZVPathRules* rules = it->second;
  rules->MergeRule(r.strAction.c_str(), r.strLocation.c_str(), r.strSourcePath.c_str(), r.strTargetPath.c_str(),
                   r.strRuleID.c_str(), r.strXPath.c_str());
  // Only a merged path is checked; the first rule of a path is taken unchecked. A failed check
  // leaves the merged location in place.
  if (FAILED(rules->IsValid())) {
    rules->LogInvalidRule(r.strAction.c_str(), r.strLocation.c_str(), r.strSourcePath.c_str(), r.strTargetPath.c_str(),
                          r.strRuleID.c_str(), r.strXPath.c_str());
    return E_FAIL;
  }
  return S_OK;
}

void CZVRulesFactory::ResetRulesCatalog() {
  splitlog::Entering(texts::kResetRulesCatalog);
  // The map is cleared before the blocks because its keys view texts inside the held rules.
  m_mpRules.clear();
  m_held.clear();
  splitlog::Exiting(0);
}

void CZVRulesFactory::GetExcludeRules(ZVRules& mpRules) {
  splitlog::Entering(texts::kGetExcludeRules);
  mpRules.clear();
  for (auto& kv : m_mpRules)
    if (!kv.second->vtExcludeLocations.empty()) mpRules.emplace_hint(mpRules.end(), kv.first, kv.second);
  splitlog::Exiting(0);
}

void CZVRulesFactory::GetIncludeRules(ZVRules& mpRules) {
  mpRules.clear();
  for (auto& kv : m_mpRules)
    if (!kv.second->vtIncludeLocations.empty()) mpRules.emplace_hint(mpRules.end(), kv.first, kv.second);
}

INT CZVRulesFactory::GetGroupIDCount() {
  splitlog::Entering(texts::kGetGroupIDCount);
  // This is the number of groups opened since the process started, not just in the current
  // catalog.
  return splitlog::Exiting(m_iGroupIDCount);
}

// ---- reading rule elements

HRESULT CZVRulesFactory::ADdToCatalog(zvlib::IZVXmlNode* pRuleNode) {
  // A null node goes on to the overload, which logs the error and fails.
  if (!pRuleNode) return ADdToCatalog(pRuleNode, std::u16string());
  OwnedBstr xpath{pRuleNode->GetXPath()};
  return ADdToCatalog(pRuleNode, xpath.Text());
}

HRESULT CZVRulesFactory::ADdToCatalog(zvlib::IZVXmlNode* pRuleNode, const std::u16string& strXPath) {
  if (!pRuleNode) {
    splitlog::Error(texts::kAddToCatalogNullNode);
    return E_FAIL;
  }
  ZVRuleTexts r;
  // Any failure is ignored here: the source is then empty, and the existence check below decides.
  GetSourcePath(pRuleNode, r.strSourcePath);
  SplitFileInfo info;
  if (!SplitFileSource().Query(r.strSourcePath, info)) {
    splitlog::Warning(texts::kPathNotExist, r.strSourcePath);
    return S_OK;
  }
  r.strXPath = strXPath;
  GetAction(pRuleNode, r.strAction);
  GetLocation(pRuleNode, r.strLocation);
  GetTargetPath(pRuleNode, r.strTargetPath);
  GetRuleID(pRuleNode, r.strRuleID);
  // A further rule for a path already in the catalog never opens a group.
  if (m_mpRules.find(r.strSourcePath) == m_mpRules.end()) GetAllTogether(pRuleNode, r.strAllTogether);
  return AddExistingRule(r);
}

HRESULT CZVRulesFactory::GetAttributeText(zvlib::IZVXmlNode* pRuleNode, const WCHAR* getter, const WCHAR* name,
                                          CZVString& out) {
  out.clear();
  if (!pRuleNode) {
    // GetAction has its own log line for a null node; every other getter shares one, with its name
    // filled in.
    if (std::u16string_view(getter) == u"GetAction")
      splitlog::Error(texts::kGetActionNullNode);
    else
      splitlog::Error(texts::kGetterNullNode, getter);
    return E_FAIL;
  }
  zvlib::IZVXmlAttribute* attr = nullptr;
  if (FAILED(pRuleNode->GetAttribute(name, &attr)) || !attr) {
    splitlog::Error(texts::kGetAttributeFailed, getter, name);
    return E_FAIL;
  }
  OwnedBstr value{attr->GetStringValue()};
  // A missing value is logged but still returns S_OK, with an empty text.
  if (value.p)
    out = value.Text();
  else
    splitlog::Error(texts::kGetStringValueFailed, getter, name);
  attr->Release();
  return S_OK;
}

HRESULT CZVRulesFactory::GetChildText(zvlib::IZVXmlNode* pRuleNode, const WCHAR* getter, const WCHAR* name,
                                      CZVString& out) {
  out.clear();
  if (!pRuleNode) {
    splitlog::Error(texts::kGetterNullNode, getter);
    return E_FAIL;
  }
  // Takes the first child whose name matches in any case; each child is released on every path out
  // of the loop.
  const LONG count = pRuleNode->GetChildCount();
  for (LONG i = 0; i < count; ++i) {
    zvlib::IZVXmlNode* child = nullptr;
    if (FAILED(pRuleNode->GetChildAt(i, &child)) || !child) {
      splitlog::Error(texts::kGetChildAtFailed, getter, static_cast<int>(i));
      return E_FAIL;
    }
    OwnedBstr childName{child->GetName()};
    if (!childName.p) {
      splitlog::Error(texts::kGetNameFailed, getter);
      child->Release();
      return E_FAIL;
    }
    if (zvplatform::EqualsNoCase(childName.Text(), name)) {
      OwnedBstr text{child->GetText()};
      child->Release();
      // A matching child without text is logged and the search moves on to later children. With no
      // usable match, the result is S_OK with an empty text.
      if (text.p) {
        out = text.Text();
        return S_OK;
      }
      splitlog::Error(texts::kGetTextFailed, getter, childName.Text());
      continue;
    }
    child->Release();
  }
  return S_OK;
}

HRESULT CZVRulesFactory::GetAction(zvlib::IZVXmlNode* n, CZVString& s) {
  // Action, location, rule ID and all-together are attributes of the rule element, while the
  // source and target paths below are child elements.
  return GetAttributeText(n, u"GetAction", texts::kAction, s);
}
HRESULT CZVRulesFactory::GetLocation(zvlib::IZVXmlNode* n, CZVString& s) {
  return GetAttributeText(n, u"GetLocation", texts::kLocation, s);
}
HRESULT CZVRulesFactory::GetRuleID(zvlib::IZVXmlNode* n, CZVString& s) {
  return GetAttributeText(n, u"GetRuleID", texts::kRuleID, s);
}
HRESULT CZVRulesFactory::GetAllTogether(zvlib::IZVXmlNode* n, CZVString& s) {
  return GetAttributeText(n, u"GetAllTogether", texts::kAllTogether, s);
}
HRESULT CZVRulesFactory::GetSourcePath(zvlib::IZVXmlNode* n, CZVString& s) {
  return GetChildText(n, u"GetSourcePath", texts::kSourcePath, s);
}
HRESULT CZVRulesFactory::GetTargetPath(zvlib::IZVXmlNode* n, CZVString& s) {
  return GetChildText(n, u"GetTargetPath", texts::kTargetPath, s);
}

}  // namespace zvfilecopier
