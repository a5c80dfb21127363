// The file-description catalog: descriptions with their target folders and dates, and the adds and
// deletes that the rules make, over the folder listings of the running split.
//
// Sections: paths and keys; descriptions; adds; deletes; folders.
#include "splitter/catalog.h"

#include <algorithm>
#include <new>

#include "win/clock.h"
#include "win/text.h"
#include "splitter/bigfile.h"
#include "splitter/sizes.h"
#include "splitter/texts.h"
#include "splitter/trace.h"

namespace zvfilecopier {

namespace {

// A path counts as a folder when its attributes carry kFolderAttribute; every folder test in this
// file goes through here.
bool IsFolder(const SplitFileInfo& info) { return (info.dwAttributes & kFolderAttribute) != 0; }

// Ensures exactly one trailing backslash is present when none was: "D:\data" becomes "D:\data\",
// "D:\data\" stays, and an empty text becomes "\".
std::u16string WithSlash(std::u16string_view p) {
  std::u16string s(p);
  if (s.empty() || s.back() != u'\\') s += u'\\';
  return s;
}

// Drops at most one trailing backslash, so "D:\" becomes "D:" and "D:\a" is returned unchanged.
std::u16string WithoutSlash(std::u16string_view p) {
  if (!p.empty() && p.back() == u'\\') p.remove_suffix(1);
  return std::u16string(p);
}

// Where CutFileName cuts: the last backslash, or the end without one.
std::size_t CutAt(std::u16string_view p) {
  // For "D:\data\a.txt" the cut is at index 7, so CutFileName gives "D:\data"; for "a.txt" the cut
  // is at its size, so it comes back whole.
  const std::size_t cut = p.rfind(u'\\');
  return cut == std::u16string_view::npos ? p.size() : cut;
}

// The text up to its last backslash (the backslash goes too); unchanged without one.
std::u16string CutFileName(std::u16string_view p) { return std::u16string(p.substr(0, CutAt(p))); }

}  // namespace

// ---- paths and keys

bool ContainsPathText(const std::u16string& strPathB, const std::u16string& strPathA) {
  // An empty A contains nothing, and a B shorter than A cannot lie inside it.
  if (strPathA.empty()) return false;
  if (strPathB.size() < strPathA.size()) return false;
  if (!zvplatform::EqualsNoCase(std::u16string_view(strPathB).substr(0, strPathA.size()), strPathA)) return false;
  // After a case-blind prefix match, the match must end on a component boundary. With A
  // "D:\data\Logs" and B "D:\data\Logs2019", B[12] is '2', so this is false. With B
  // "D:\data\Logs\x", B[12] is '\', so it is true. An A ending in '\', such as "D:\", accepts any
  // B with that prefix.
  return strPathB.size() == strPathA.size() || strPathA.back() == u'\\' || strPathB[strPathA.size()] == u'\\';
}

// Lower-casing makes keys differ only by path text, so "D:\A.TXT" and "d:\a.txt" are one entry in
// every map.
std::u16string CZVFileDescCatalog::KeyOf(std::u16string_view path) { return zvplatform::ToLower(path); }

// Delete paths skip a null result. The include paths use the map of each rule location directly.
ZVFileDescMap* CZVFileDescCatalog::MapOf(LONG location) {
  switch (location) {
    case ZVLOC_FIRST: return &m_mpFileDescInFirst;
    case ZVLOC_LAST: return &m_mpFileDescInLast;
    case ZVLOC_ALL: return &m_mpFileDescInAll;
    case ZVLOC_ANY: return &m_mpFileDescInAny;
    case ZVLOC_NOTFIRST: return &m_mpFileDescNotFirst;
    case ZVLOC_NOTLAST: return &m_mpFileDescNotLast;
    default: return nullptr;
  }
}

// Created on first call without throwing. If allocation fails, the error is logged and null is
// returned; a later call tries again, since s_instance is still null.
CZVFileDescCatalog* CZVFileDescCatalog::GetInstance() {
  splitlog::Entering(texts::kCatalogGetInstance);
  static CZVFileDescCatalog* s_instance = nullptr;
  if (!s_instance) {
    s_instance = new (std::nothrow) CZVFileDescCatalog();
    if (!s_instance) splitlog::Error(texts::kCatalogCreateFailed);
  }
  splitlog::Exiting(0);
  return s_instance;
}

CZVFileDescCatalog::CZVFileDescCatalog() {
  splitlog::Entering(texts::kCatalogCtor);
  splitlog::Exiting(0);
  m_pMediaFactory = CZVMediaFactory::GetInstance();
  m_pRulesFactory = CZVRulesFactory::GetInstance();
}

// Walks ZVLOC_FIRST through ZVLOC_NOTLAST. This needs those values to run without a gap, so MapOf
// never returns null inside the loop.
CZVFileDescCatalog::~CZVFileDescCatalog() {
  splitlog::Entering(texts::kCatalogDtor);
  for (LONG l = ZVLOC_FIRST; l <= ZVLOC_NOTLAST; ++l) MapOf(l)->clear();
  splitlog::Exiting(0);
}

// Built lazily over the split's file source, taking m_units as they are now. After ForgetListings
// the next call builds a fresh cache, so m_units must be set before the first call of a split.
CZVFolderCache& CZVFileDescCatalog::Folders() {
  if (!m_folders) {
    m_folders = std::make_unique<CZVFolderCache>(SplitFileSource());
    m_folders->SetUnits(m_units);
  }
  return *m_folders;
}

// Empties all six maps and then drops the cached listings and targets, so nothing of the previous
// split is reused.
void CZVFileDescCatalog::ResetFileCatalog() {
  splitlog::Entering(texts::kResetFileCatalog);
  for (LONG l = ZVLOC_FIRST; l <= ZVLOC_NOTLAST; ++l) MapOf(l)->clear();
  ForgetListings();
  splitlog::Exiting(0);
}

void CZVFileDescCatalog::ForgetListings() {
  m_folders.reset();
  m_ruleFolders.clear();
  // Resetting the kept target means the next Describe works its target out afresh instead of
  // matching a remembered rule pointer.
  m_lastTarget = LastTarget();
}

bool CZVFileDescCatalog::AbortRequested() {
  // True only when a callback is set and it answers a SPLITCB_POLL with SPLITCB_ABORT.
  return m_lpCB && m_lpCB(SPLITCB_POLL, nullptr, 0, m_lpUserParam) == SPLITCB_ABORT;
}

// ---- descriptions

const CZVString* CZVFileDescCatalog::Describe(CZVPathRules* pRule, const std::u16string& path,
                                              const std::u16string& target, bool asFolder, FileDescFields& out) {
  SplitFileInfo info;
  // A path the folder cache cannot find yields null, and every caller treats that as failure.
  if (!Folders().Query(path, info)) return nullptr;
  const bool folder = IsFolder(info);
  out.pPathRules = pRule;
  out.dwAttributes = info.dwAttributes;
  out.iGroupID = -1;
  out.ftLastWrite = info.ftLastWrite;
  // A file carries its own size. A folder carries its whole content only when described as a
  // folder; otherwise it counts 0.
  out.llSize = folder ? (asFolder ? Folders().DirSize(path) : 0) : info.llSize;
  out.llOccupied = folder ? 0 : m_units.Round(info.llSize);
  // On media that are not byte-counted, the listing supplies the units the content takes and its
  // longest path lengths, clamped to 32 bits. If Units returns null, llOccupied stays 0.
  if (folder && asFolder && m_units.kind != MediumKind::Bytes) {
    if (const CZVFolderCache::Listing* l = Folders().Units(path)) {
      out.llOccupied = l->inner;
      out.isoPath = static_cast<uint32_t>(std::min<LONGLONG>(l->isoPathBelow, UINT32_MAX));
      out.jolietPath = static_cast<uint32_t>(std::min<LONGLONG>(l->jolietPathBelow, UINT32_MAX));
    }
  } else if (folder && asFolder) {
    // On byte-counted media a folder occupies just its content size.
    out.llOccupied = out.llSize;
  }

  // Target folder: the rule's target, then the file's folder below the rule's folder.
  // (Built in a kept buffer: the files of one folder all ask with the same folder.)
  std::u16string& folderText = m_folderText;
  // The folder text is the path itself for a folder, or the path up to its last backslash for a
  // file, always with one trailing backslash: "D:\data\a.txt" gives "D:\data\".
  if (asFolder || folder) {
    folderText.assign(path);
  } else {
    const std::size_t cut = path.rfind(u'\\');
    folderText.assign(path, 0, cut == std::u16string::npos ? path.size() : cut);
  }
  if (folderText.empty() || folderText.back() != u'\\') folderText += u'\\';
  LastTarget& last = m_lastTarget;
  // The same rule, target and folder as the last call reuse last.result, so the files of one
  // folder skip the rebuild below.
  if (last.rule != pRule || last.target != target || last.folder != folderText) {
    // The rule's folder: R of the target folder rule.
    const std::u16string* ruleFolder = nullptr;
    const std::u16string& src = pRule->strSourcePath;
    // The rule's folder comes from three places in turn: the per-rule cache, the file-source
    // shortcut, then a fresh query of the rule's source.
    if (const auto r = m_ruleFolders.find(pRule); r != m_ruleFolders.end()) {
      ruleFolder = &r->second;
    } else if (src == path) {
      // The rule of a file source is asked about that file alone (a drive root has one such rule
      // per entry): what was just read of the path is what the rule's source is, and its folder
      // is worked out in a kept buffer rather than kept for a rule that asks no more.
      std::u16string& rf = last.ruleFolder;
      // A folder source is its own folder, and a file source is cut at its last backslash. The
      // next two lines then leave exactly one trailing backslash.
      rf.assign(IsFolder(info) ? std::u16string_view(src) : std::u16string_view(src).substr(0, CutAt(src)));
      if (!rf.empty() && rf.back() == u'\\') rf.pop_back();  // as WithSlash(WithoutSlash(...))
      if (rf.empty() || rf.back() != u'\\') rf += u'\\';
      ruleFolder = &rf;
    } else {
      SplitFileInfo ri;
      // A source that is no folder, or that the query cannot find, is cut to its parent text
      // before being cached for the rule.
      std::u16string rf = Folders().Query(src, ri) && IsFolder(ri) ? src : CutFileName(src);
      ruleFolder = &m_ruleFolders.emplace(pRule, WithSlash(WithoutSlash(rf))).first->second;
    }
    // The target folder is made in kept buffers: one allocation a file adds up over a drive root.
    CZVString& f = last.scratch;
    f.assign(folderText);
    // The rule's folder text is removed from the file's folder, leaving the part below it. With
    // rule folder "D:\data\" and file folder "D:\data\sub\", f becomes "sub\".
    f.Replace(ruleFolder->c_str(), u"");
    std::u16string& x = last.joined;
    // The target gets one trailing backslash and then that part. Target "\out" gives "\out\sub\",
    // and the final pop gives "\out\sub".
    x.assign(target);
    if (!x.empty() && x.back() == u'\\') x.pop_back();
    if (x.empty() || x.back() != u'\\') x += u'\\';
    x += f;
    if (!x.empty() && x.back() == u'\\') x.pop_back();
    // The result always starts with a backslash. An empty join gives "\", and target "out" with
    // "sub\" gives "\out\sub".
    if (x.empty()) {
      last.result.assign(u"\\");
    } else if (x.front() == u'\\') {
      last.result.assign(x);
    } else {
      last.result.assign(u"\\");
      last.result += x;
    }
    // The inputs are remembered only after the result is complete, so a match above always pairs
    // with this result.
    last.rule = pRule;
    last.target.assign(target);
    last.folder.assign(folderText);
  }
  // This points into m_lastTarget and is overwritten by the next Describe.
  return &last.result;
}

FileDesc* CZVFileDescCatalog::CreateFileDesc(CZVPathRules* pZVPathRules, LPCTSTR strFileName, LPCTSTR strTargetPath) {
  return CreateDesc(pZVPathRules, strFileName, strTargetPath, false);
}

FileDesc* CZVFileDescCatalog::CreateDirDesc(CZVPathRules* pZVPathRules, LPCTSTR strFileName, LPCTSTR strTargetPath) {
  return CreateDesc(pZVPathRules, strFileName, strTargetPath, true);
}

FileDesc* CZVFileDescCatalog::CreateDesc(CZVPathRules* pRule, LPCTSTR strFileName, LPCTSTR strTargetPath,
                                         bool asFolder) {
  // Each missing argument is logged on its own before returning null.
  if (!pRule || !strFileName || !strTargetPath) {
    if (!pRule) splitlog::Error(asFolder ? texts::kCreateDirDescNullRule : texts::kCreateFileDescNullRule);
    if (!strFileName) splitlog::Error(asFolder ? texts::kCreateDirDescNullName : texts::kCreateFileDescNullName);
    if (!strTargetPath)
      splitlog::Error(asFolder ? texts::kCreateDirDescNullTarget : texts::kCreateFileDescNullTarget);
    return nullptr;
  }
  // Held in a unique_ptr so a failed Describe frees it. On success, release hands ownership to the
  // caller.
  std::unique_ptr<FileDesc> desc(new (std::nothrow) FileDesc);
  if (!desc) {
    splitlog::Error(texts::kCreateFileDescFailed);
    return nullptr;
  }
  FileDescFields fields;
  const CZVString* target = Describe(pRule, strFileName, strTargetPath, asFolder, fields);
  if (!target) return nullptr;
  desc->pPathRules = fields.pPathRules;
  desc->dwAttributes = fields.dwAttributes;
  // Every new description starts on media index 0. Its group id is the -1 that Describe sets.
  desc->dwMediaIndex = 0;
  desc->iGroupID = fields.iGroupID;
  desc->strDate = DateText(fields.ftLastWrite);
  desc->strFileName = strFileName;
  desc->strTargetPath = *target;
  desc->llSize = fields.llSize;
  return desc.release();
}

// ---- adds

HRESULT CZVFileDescCatalog::AddSingleFileToCatalog(CZVPathRules* pZVPathRules, LPCTSTR strFileName) {
  // Copies the text once and shares the std::u16string overload.
  return AddSingleFileToCatalog(pZVPathRules, std::u16string(strFileName));
}

HRESULT CZVFileDescCatalog::AddSingleFileToCatalog(CZVPathRules* pZVPathRules, const std::u16string& path) {
  std::u16string key;
  // Include location i pairs with vtTargetPaths[i], so the target list must be at least as long as
  // the location list.
  for (std::size_t i = 0; i < pZVPathRules->vtIncludeLocations.size(); ++i) {
    const LONG loc = pZVPathRules->vtIncludeLocations[i];
    ZVFileDescMap* map = MapOf(loc);
    FileDescFields desc;
    const CZVString* target = Describe(pZVPathRules, path, pZVPathRules->vtTargetPaths[i], false, desc);
    // A vanished file stops the add. Any entries already inserted for earlier locations stay.
    if (!target) return E_FAIL;
    // Only the ANY location carries the rule's group id.
    if (loc == ZVLOC_ANY) desc.iGroupID = pZVPathRules->iGroupID;
    // A file that an empty medium cannot hold cannot be placed whole.
    if (!FitsAlone(desc.llOccupied, m_dwSplitSize) && !CZVSplitBigFile::GetInstance()->IsSplitBigFile()) {
      // An oversized file already in this map is skipped without logging it again.
      if (map->Contains(KeyOf(path))) continue;
      const int lowSize = static_cast<int>(static_cast<DWORD>(desc.llSize));
      // The key is built once, on the first oversized location, and then reused.
      if (key.empty()) key = KeyOf(path);
      // The WIM extension text is searched anywhere in the lower-case path. A match sets
      // m_bWimTooBig and logs an error instead of a warning.
      if (key.find(texts::kWimExtension) != std::u16string::npos) {
        splitlog::Error(texts::kWimTooBig, path, lowSize);
        m_bWimTooBig = 1;
      } else {
        splitlog::Warning(loc == ZVLOC_ALL || loc == ZVLOC_ANY ? texts::kSkipBigFileAllAny : texts::kSkipBigFile, path,
                          lowSize);
      }
      continue;
    }
    map->Insert(path, desc, *target);
  }
  return S_OK;
}

bool CZVFileDescCatalog::ListWildcard(const std::u16string& pattern, std::vector<SplitDirEntry>& out) {
  if (!SplitFileSource().List(pattern, out)) return false;
  // Folders are dropped from the match list, and the files are ordered by ListingOrder, so adds
  // and deletes walk matches in one order.
  out.erase(std::remove_if(out.begin(), out.end(), [](const SplitDirEntry& e) { return IsFolder(e.info); }), out.end());
  std::sort(out.begin(), out.end(),
            [](const SplitDirEntry& a, const SplitDirEntry& b) { return ListingOrder(a.name, b.name); });
  return true;
}

HRESULT CZVFileDescCatalog::AddFilesToCatalog(CZVPathRules* pZVPathRules, LPCTSTR strFileName) {
  splitlog::Entering(texts::kAddFilesEntry, strFileName);
  const std::u16string pattern(strFileName);
  // For the pattern "D:\data\*.log" the folder is "D:\data\", to which each match name is
  // appended.
  const std::u16string folder = WithSlash(CutFileName(pattern));
  std::vector<SplitDirEntry> matches;
  for (std::size_t i = 0; i < pZVPathRules->vtIncludeLocations.size(); ++i) {
    ZVFileDescMap* map = MapOf(pZVPathRules->vtIncludeLocations[i]);
    // The wildcard is listed again for each include location. A listing that fails skips only that
    // location.
    if (!ListWildcard(pattern, matches)) continue;
    for (const SplitDirEntry& m : matches) {
      std::u16string full = folder + m.name;
      // A file already cataloged for this location keeps its existing entry.
      if (map->Contains(KeyOf(full))) continue;
      FileDescFields desc;
      const CZVString* target = Describe(pZVPathRules, full, pZVPathRules->vtTargetPaths[i], false, desc);
      // The first match that cannot be described ends the whole add with E_FAIL.
      if (!target) return splitlog::Exiting(E_FAIL);
      map->Insert(full, desc, *target);
    }
  }
  return splitlog::Exiting(S_OK);
}

HRESULT CZVFileDescCatalog::AddFileToCatalog(DWORD, CZVPathRules* pZVPathRules, LPCTSTR strFileName) {
  if (!pZVPathRules || !strFileName) {
    splitlog::Error(!pZVPathRules ? texts::kAddFileNullRule : texts::kAddFileNullPath);
    return E_INVALIDARG;
  }
  // Only '*' routes a name to the wildcard add; any other name is added as a single file.
  if (std::u16string_view(strFileName).find(u'*') != std::u16string_view::npos)
    return AddFilesToCatalog(pZVPathRules, strFileName);
  return AddSingleFileToCatalog(pZVPathRules, strFileName);
}

HRESULT CZVFileDescCatalog::AddFileToCatalog(DWORD dwSplitSize, CZVPathRules* pZVPathRules, const std::u16string& path) {
  // A null rule or a wildcard goes to the text overload, which logs the null rule or lists the
  // pattern.
  if (!pZVPathRules || path.find(u'*') != std::u16string::npos)
    return AddFileToCatalog(dwSplitSize, pZVPathRules, path.c_str());
  return AddSingleFileToCatalog(pZVPathRules, path);
}

HRESULT CZVFileDescCatalog::AddDirToCatalog(DWORD dwSplitSize, CZVPathRules* pZVPathRules, LPCTSTR strFilePath) {
  splitlog::Entering(texts::kAddDirEntry, dwSplitSize, strFilePath ? strFilePath : u"");
  // Stored before the checks, so later single-file adds and folder walks size against this split.
  m_dwSplitSize = dwSplitSize;
  if (!pZVPathRules || !strFilePath) {
    splitlog::Error(!pZVPathRules ? texts::kAddDirNullRule : texts::kAddDirNullPath);
    return splitlog::Exiting(E_FAIL);
  }
  const std::u16string path(strFilePath);
  const std::u16string key = KeyOf(path);
  for (std::size_t i = 0; i < pZVPathRules->vtIncludeLocations.size(); ++i) {
    const LONG loc = pZVPathRules->vtIncludeLocations[i];
    ZVFileDescMap* map = MapOf(loc);
    // Each location is checked on its own, so a folder already in one map can still be added to
    // another.
    if (map->Contains(key)) continue;
    // A folder that a medium cannot take whole is taken apart; the split adds its content for
    // every include location at once.
    if (!FitsAlone(Folders().Occupied(path), dwSplitSize)) {
      SplitDirToCatalog(dwSplitSize, pZVPathRules, strFilePath);
      break;
    }
    FileDescFields desc;
    const CZVString* target = Describe(pZVPathRules, path, pZVPathRules->vtTargetPaths[i], true, desc);
    if (!target) return splitlog::Exiting(E_FAIL);
    if (loc == ZVLOC_ANY) desc.iGroupID = pZVPathRules->iGroupID;
    map->Insert(path, desc, *target);
  }
  return splitlog::Exiting(S_OK);
}

HRESULT CZVFileDescCatalog::SplitDirToCatalog(DWORD dwSplitSize, CZVPathRules* pZVPathRules, LPCTSTR strFilePath) {
  splitlog::Entering(texts::kSplitDirEntry, dwSplitSize, strFilePath ? strFilePath : u"");
  if (!pZVPathRules || !strFilePath) {
    splitlog::Error(!pZVPathRules ? texts::kSplitDirNullRule : texts::kSplitDirNullPath);
    return splitlog::Exiting(E_INVALIDARG);
  }
  // Normalises the folder to exactly one trailing backslash before appending entry names.
  const std::u16string d = WithSlash(WithoutSlash(strFilePath));
  const CZVFolderCache::Listing* listing = Folders().List(d);
  // A folder that cannot be listed adds nothing and still reports S_OK.
  if (!listing) return splitlog::Exiting(S_OK);
  std::u16string path;
  for (std::size_t i = 0; i < listing->Count(); ++i) {
    const SplitFileInfo info = listing->Info(i);
    path = d;
    path += listing->Name(i);
    if (IsFolder(info)) {
      path += u'\\';
      // A subfolder gets a trailing backslash. One that does not fit whole is split further;
      // otherwise it is added as one folder entry.
      if (!FitsAlone(Folders().Occupied(path), dwSplitSize))
        SplitDirToCatalog(dwSplitSize, pZVPathRules, path.c_str());
      else
        AddDirToCatalog(dwSplitSize, pZVPathRules, path.c_str());
    } else {
      // For the length of this add, the file's description reads the info just listed instead of
      // querying the file again.
      ScopedHint hint(Folders(), path, info);
      // The result is ignored, so one failed file does not stop the walk.
      AddFileToCatalog(dwSplitSize, pZVPathRules, path);
    }
  }
  return splitlog::Exiting(S_OK);
}

HRESULT CZVFileDescCatalog::AddToMediaCatalog(CZVPathRules* pzvPathRules) {
  if (!pzvPathRules) {
    splitlog::Error(texts::kAddToMediaNull);
    return E_FAIL;
  }
  SplitFileInfo info;
  if (!Folders().Query(pzvPathRules->strSourcePath, info))
    return AddFileToCatalog(m_dwSplitSize, pzvPathRules, pzvPathRules->strSourcePath.c_str());
  if (IsFolder(info)) {
    // A folder source is applied file by file, so no entry is made for the folder itself.
    ApplyRuleToFolder(pzvPathRules, pzvPathRules->strSourcePath, TRUE);
    return S_OK;
  }
  // The file's description reads what was just found of it (a drive root has a rule per file).
  ScopedHint hint(Folders(), pzvPathRules->strSourcePath, info);
  return AddFileToCatalog(m_dwSplitSize, pzvPathRules, pzvPathRules->strSourcePath);
}

// ---- deletes

HRESULT CZVFileDescCatalog::DeleteSingleFileFromCatalog(LPCTSTR strFilePath, MediaDescriptEnumVector vtExclude) {
  splitlog::Entering(texts::kDeleteSingleEntry, strFilePath ? strFilePath : u"");
  if (!strFilePath) {
    splitlog::Error(texts::kDeleteSingleNull);
    return splitlog::Exiting(E_INVALIDARG);
  }
  // Removing a key missing from a map does nothing, and locations without a map are skipped.
  const std::u16string key = KeyOf(strFilePath);
  for (MediaDescriptEnum loc : vtExclude)
    if (ZVFileDescMap* map = MapOf(loc)) map->erase(key);
  return splitlog::Exiting(S_OK);
}

HRESULT CZVFileDescCatalog::DeleteFilesFromCatalog(LPCTSTR strFilePath, MediaDescriptEnumVector vtExclude) {
  splitlog::Entering(texts::kDeleteFilesEntry, strFilePath ? strFilePath : u"");
  if (!strFilePath) {
    splitlog::Error(texts::kDeleteFilesNull);
    return splitlog::Exiting(E_INVALIDARG);
  }
  const std::u16string pattern(strFilePath);
  const std::u16string folder = WithSlash(CutFileName(pattern));
  std::vector<SplitDirEntry> matches;
  for (MediaDescriptEnum loc : vtExclude) {
    ZVFileDescMap* map = MapOf(loc);
    // A location without a map, or a pattern that cannot be listed, is skipped.
    if (!map || !ListWildcard(pattern, matches)) continue;
    for (const SplitDirEntry& m : matches) map->erase(KeyOf(folder + m.name));
  }
  return splitlog::Exiting(S_OK);
}

HRESULT CZVFileDescCatalog::DeleteFromMediaCatalog(CZVPathRules* pzvPathRules) {
  splitlog::Entering(texts::kDeleteFromMediaEntry);
  if (!pzvPathRules) {
    splitlog::Error(texts::kDeleteFromMediaNull);
    return splitlog::Exiting(E_INVALIDARG);
  }
  const std::u16string& src = pzvPathRules->strSourcePath;
  SplitFileInfo info;
  // A folder source is excluded file by file through the same walk used for includes.
  if (Folders().Query(src, info) && IsFolder(info)) {
    ApplyRuleToFolder(pzvPathRules, src, FALSE);
    return splitlog::Exiting(S_OK);
  }
  if (src.find(u'*') != std::u16string::npos)
    return splitlog::Exiting(DeleteFilesFromCatalog(src.c_str(), pzvPathRules->vtExcludeLocations));
  return splitlog::Exiting(DeleteSingleFileFromCatalog(src.c_str(), pzvPathRules->vtExcludeLocations));
}

// ---- folders

void CZVFileDescCatalog::DirSize(LPCTSTR pstrPath, LONGLONG& iSize) {
  if (!pstrPath) {
    splitlog::Error(texts::kDirSizeNull);
    return;
  }
  // Adds to iSize rather than setting it, so a caller can total several folders. A trailing
  // backslash is dropped before the lookup.
  iSize += Folders().DirSize(WithoutSlash(pstrPath));
}

void CZVFileDescCatalog::ApplyRuleToFolder(CZVPathRules* pRule, const std::u16string& strFolder, BOOL bInclude) {
  // The rule's location list is copied for use by the deletes; the include branch reads the rule's
  // lists through AddFileToCatalog.
  const MediaDescriptEnumVector locations = bInclude ? pRule->vtIncludeLocations : pRule->vtExcludeLocations;
  const CZVFolderCache::Listing* listing = Folders().List(strFolder);
  if (!listing) return;
  const std::u16string base = WithSlash(strFolder);
  std::u16string path;
  for (std::size_t i = 0; i < listing->Count(); ++i) {
    const SplitFileInfo info = listing->Info(i);
    path = base;
    path += listing->Name(i);
    if (IsFolder(info)) {
      // Subfolders are walked depth-first with the same rule and direction.
      ApplyRuleToFolder(pRule, path, bInclude);
    } else if (bInclude) {
      ScopedHint hint(Folders(), path, info);
      // A failed add or delete is only logged, and the walk goes on with the next entry.
      if (FAILED(AddFileToCatalog(m_dwSplitSize, pRule, path))) splitlog::Error(u"");
    } else {
      if (FAILED(DeleteSingleFileFromCatalog(path.c_str(), locations))) splitlog::Error(u"  ");
    }
  }
}

}  // namespace zvfilecopier
