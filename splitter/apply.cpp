// Rule application: turns the rules catalog into catalog entries by output method; with methods 1
// and 2 an included folder stands as one entry unless rules nested in it take it apart.
#include <algorithm>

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
}  // namespace

void CZVFileDescCatalog::ApplyRules(DWORD dwOutputMethod, DWORD dwSplitSize) {
  m_dwSplitSize = dwSplitSize;
  ZVRules includes, excludes;
  auto isFolder = [this](const std::u16string& path) {
    SplitFileInfo info;
    return Folders().Query(path, info) && (info.dwAttributes & kFolderAttribute);
  };
  // The folder a rule's source stands for: a file or wildcard stands for its folder.
  auto folderOf = [&](const CZVPathRules* rule) {
    const std::u16string& src = rule->strSourcePath;
    return WithoutSlash(isFolder(src) ? src : CutFileName(src));
  };

  if (dwOutputMethod == 0) {
    m_pRulesFactory->GetIncludeRules(includes);
    for (auto& kv : includes) AddToMediaCatalog(kv.second);
    m_pRulesFactory->GetExcludeRules(excludes);
    for (auto& kv : excludes) DeleteFromMediaCatalog(kv.second);
    return;
  }
  if (dwOutputMethod != 1 && dwOutputMethod != 2) return;

  m_pRulesFactory->GetIncludeRules(includes);
  m_pRulesFactory->GetExcludeRules(excludes);
  for (auto& entry : includes) {
    const auto& rule = entry.second;
    const std::u16string& src = rule->strSourcePath;
    if (isFolder(src)) {
      const std::u16string inc = WithoutSlash(src);
      auto excludeInside = std::any_of(excludes.begin(), excludes.end(),
                                       [&](const auto& x) { return ContainsPathText(folderOf(x.second), inc); });
      if (excludeInside) {
        SplitExcludeDir(rule, src, dwSplitSize);
        continue;
      }
      auto includeInside = std::any_of(includes.begin(), includes.end(), [&](const auto& j) {
        return j.second != rule && ContainsPathText(folderOf(j.second), inc);
      });
      if (includeInside) {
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
