// Rule application: turns the rules catalog into catalog entries by output method; with methods 1
// and 2 an included folder stands as one entry unless rules nested in it take it apart.
#include <algorithm>
#include <set>

#include "win/text.h"
#include "splitter/catalog.h"
#include "splitter/texts.h"
#include "splitter/trace.h"

namespace zvfilecopier {

namespace {
std::u16string WithoutSlash(std::u16string p) {
  if (!p.empty() && p.back() == u'\\') p.pop_back();
  return p;
}

std::u16string CutFileName(const std::u16string& p) {
  std::size_t cut = p.rfind(u'\\');
  return cut == std::u16string::npos ? p : p.substr(0, cut);
}

// The folders rules stand for, folded as names compare: which lie at or below a folder is a
// look-up in their order, not a pass over every rule (a drive root given as one rule per entry has
// tens of thousands).
class FolderKeys {
 public:
  void Add(const std::u16string& folder) { m_Keys.insert(Folded(folder)); }
  // Whether more than `ownCount` of them are `folder` itself, or any lies below it (by whole
  // components, as ContainsPathText compares).
  bool AnyAtOrBelow(const std::u16string& folder, std::size_t ownCount) const {
    if (folder.empty()) return false;
    const std::u16string key = Folded(folder);
    if (key.back() == u'\\') {  // every path that begins with it lies below it
      std::size_t seen = 0;
      for (auto k = m_Keys.lower_bound(key); k != m_Keys.end() && k->compare(0, key.size(), key) == 0; ++k)
        if (++seen > ownCount) return true;
      return false;
    }
    if (m_Keys.count(key) > ownCount) return true;
    const std::u16string below = key + u'\\';
    const auto next = m_Keys.lower_bound(below);
    return next != m_Keys.end() && next->compare(0, below.size(), below) == 0;
  }

 private:
  static std::u16string Folded(const std::u16string& text) {
    std::u16string key(text.size(), u'\0');
    zvplatform::FoldCaseInto(text, key.data());
    return key;
  }
  std::multiset<std::u16string> m_Keys;
};
}  // namespace

void CZVFileDescCatalog::ApplyRules(DWORD dwOutputMethod, DWORD dwSplitSize) {
  m_dwSplitSize = dwSplitSize;
  ZVRules excludes;
  auto isFolder = [this](const std::u16string& path) {
    SplitFileInfo info;
    return Folders().Query(path, info) && (info.dwAttributes & kFolderAttribute);
  };
  // The folder a rule's source stands for: a file or wildcard stands for its folder.
  auto folderOf = [&](const CZVPathRules* rule) {
    const std::u16string& src = rule->strSourcePath;
    return WithoutSlash(isFolder(src) ? src : CutFileName(src));
  };

  // The include rules are read in the catalog itself, not copied out (a drive root has a rule for
  // each of its entries); adding files changes no rule.
  const ZVRules& rules = m_pRulesFactory->m_mpRules;
  auto included = [](const CZVPathRules* rule) { return !rule->vtIncludeLocations.empty(); };
  if (dwOutputMethod == 0) {
    for (const auto& kv : rules)
      if (included(kv.second)) AddToMediaCatalog(kv.second);
    m_pRulesFactory->GetExcludeRules(excludes);
    for (auto& kv : excludes) DeleteFromMediaCatalog(kv.second);
    return;
  }
  if (dwOutputMethod != 1 && dwOutputMethod != 2) return;

  m_pRulesFactory->GetExcludeRules(excludes);
  FolderKeys excludeFolders, includeFolders;
  for (const auto& x : excludes) excludeFolders.Add(folderOf(x.second));
  for (const auto& j : rules)
    if (included(j.second)) includeFolders.Add(folderOf(j.second));
  for (const auto& entry : rules) {
    if (!included(entry.second)) continue;
    const auto& rule = entry.second;
    const std::u16string& src = rule->strSourcePath;
    if (isFolder(src)) {
      const std::u16string inc = WithoutSlash(src);
      if (excludeFolders.AnyAtOrBelow(inc, 0)) {
        SplitExcludeDir(rule, src, dwSplitSize);
        continue;
      }
      // The rule's own folder is among the includes' once.
      if (includeFolders.AnyAtOrBelow(inc, 1)) {
        SplitIncludeDir(rule, src, dwSplitSize);
        continue;
      }
      AddDirToCatalog(dwSplitSize, rule, src.c_str());
    } else {
      auto excluded = std::any_of(excludes.begin(), excludes.end(), [&](const auto& x) {
        const std::u16string& xs = x.second->strSourcePath;
        return ContainsPathText(isFolder(xs) ? xs : CutFileName(xs), src);
      });
      if (!excluded) AddFileToCatalog(dwSplitSize, rule, src.c_str());
    }
  }
  // Files that exclude rules name one by one are removed after the includes added them.
  m_pRulesFactory->GetExcludeRules(excludes);
  for (auto& kv : excludes) DeleteFromMediaCatalog(kv.second);
}

// Takes an included folder apart around the rules nested in it: `nested` holds those rules,
// `equalLeavesOut` makes a sub-folder that a nested folder rule names exactly stay out (it belongs
// to that rule).
static HRESULT SplitAround(CZVFileDescCatalog& catalog, CZVFolderCache& folders, CZVPathRules* pRule,
                           const std::u16string& strFolder, DWORD dwSplitSize, const ZVRules& nested,
                           HRESULT (CZVFileDescCatalog::*recurse)(CZVPathRules*, const std::u16string&, DWORD)) {
  const std::u16string d = WithoutSlash(strFolder) + u"\\";
  const CZVFolderCache::Listing* listing = folders.List(d);
  if (!listing) return E_FAIL;
  auto isFolder = [&](const std::u16string& path) {
    SplitFileInfo info;
    return folders.Query(path, info) && (info.dwAttributes & kFolderAttribute);
  };
  for (std::size_t i = 0; i < listing->Count(); ++i) {
    const SplitFileInfo info = listing->Info(i);
    const std::u16string name(listing->Name(i));
    if (info.dwAttributes & kFolderAttribute) {
      const std::u16string s = d + name;
      bool handled = false;
      for (const auto& [text, rule] : nested) {
        if (rule == pRule) continue;
        const std::u16string& src = rule->strSourcePath;
        const bool ruleIsFolder = isFolder(src);
        const std::u16string ex = WithoutSlash(ruleIsFolder ? src : CutFileName(src));
        if (!ContainsPathText(ex, s)) continue;
        if (!(ruleIsFolder && zvplatform::EqualsNoCase(ex, s))) (catalog.*recurse)(pRule, s, dwSplitSize);
        handled = true;
        break;
      }
      if (!handled) catalog.AddDirToCatalog(dwSplitSize, pRule, s.c_str());
    } else {
      const std::u16string f = d + name;
      bool named = std::any_of(nested.begin(), nested.end(), [&](const auto& kv) {
        const std::u16string& src = kv.second->strSourcePath;
        return kv.second != pRule && ContainsPathText(isFolder(src) ? src : CutFileName(src), f);
      });
      if (!named) {
        ScopedHint hint(folders, f, info);
        catalog.AddFileToCatalog(dwSplitSize, pRule, f);
      }
    }
  }
  return S_OK;
}

HRESULT CZVFileDescCatalog::SplitExcludeDir(CZVPathRules* pRule, const std::u16string& strFolder, DWORD dwSplitSize) {
  if (AbortRequested()) {
    splitlog::Error(texts::kSplitExcludeAbort);
    return E_ABORT;
  }
  ZVRules excludes;
  m_pRulesFactory->GetExcludeRules(excludes);
  return SplitAround(*this, Folders(), pRule, strFolder, dwSplitSize, excludes, &CZVFileDescCatalog::SplitExcludeDir);
}

HRESULT CZVFileDescCatalog::SplitIncludeDir(CZVPathRules* pRule, const std::u16string& strFolder, DWORD dwSplitSize) {
  if (AbortRequested()) {
    splitlog::Error(texts::kSplitIncludeAbort);
    return E_ABORT;
  }
  ZVRules includes;
  m_pRulesFactory->GetIncludeRules(includes);
  return SplitAround(*this, Folders(), pRule, strFolder, dwSplitSize, includes, &CZVFileDescCatalog::SplitIncludeDir);
}

}  // namespace zvfilecopier
