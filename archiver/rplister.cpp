// The recovery-partition listers. Sections: path texts; the shared walk; the exclusion list file;
// applying exclusions; the two listers.
#include "archiver/rplister.h"

#include <iterator>
#include <memory>

#include "archiver/rptexts.h"
#include "disks/ZVDisk.h"
#include "disks/filearray.h"
#include "filecopier/FCUtils.h"
#include "foundation/ZVLog.h"
#include "foundation/ZVXmlInterface.h"
#include "win/com.h"
#include "win/files.h"
#include "win/text.h"

namespace ZrvGenericArchiver::rplister {

namespace {

zvlib::CZVLog& Log() { return *zvlib::CZVLog::GetInstance(); }

// Only ASCII A-Z is folded, so RPPathLess ignores case for those letters alone and compares every
// other unit by its code.
WCHAR FoldAZ(WCHAR c) { return c >= u'A' && c <= u'Z' ? WCHAR(c - u'A' + u'a') : c; }

DWORD AttributesOf(const wstring16& path) { return GetFileAttributesW(path.c_str()); }
bool Exists(const wstring16& path) { return AttributesOf(path) != INVALID_FILE_ATTRIBUTES; }
bool IsFolder(const wstring16& path) {
  const DWORD a = AttributesOf(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}
// A folder that is not a link: the only kind whose children are listed.
bool IsRealFolder(const wstring16& path) {
  const DWORD a = AttributesOf(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT);
}

// An empty folder, or one ending in a backslash, takes the name directly: Join(X:\, Boot) gives
// X:\Boot. Join(folder, empty) gives the folder with one trailing backslash.
wstring16 Join(const wstring16& folder, const wstring16& name) {
  if (folder.empty() || folder.back() == u'\\') return folder + name;
  return folder + u'\\' + name;
}

// `path` is `folder` or lies below it, whole components compared without regard to case.
bool IsWithinNoCase(const wstring16& path, const wstring16& folder) {
  if (!StartsWithNoCase(path, folder)) return false;
  // With folder X:\Boot, both X:\Boot and X:\Boot\a match but X:\Bootmgr does not, because the
  // unit after the prefix must be a backslash. A folder that ends in a backslash already closes
  // its component.
  return path.size() == folder.size() || (!folder.empty() && folder.back() == u'\\') || path[folder.size()] == u'\\';
}

// The path without its last component: X:\Boot -> X:\, X:\ -> X:, a bare name -> empty.
wstring16 ParentOf(const wstring16& path) {
  if (!path.empty() && path.back() == u'\\') return WithoutTrailingBackslashes(path);
  const std::size_t slash = path.rfind(u'\\');
  if (slash == wstring16::npos) return {};
  if (slash > 0 && path[slash - 1] == u':') return path.substr(0, slash + 1);
  return path.substr(0, slash);
}

// The result already lists something below `folder`: the folder stands there by its children.
bool HoldsBelow(const RPPathSet& result, const wstring16& folder) {
  // Paths that begin with the folder plus a backslash sort together right after that prefix.
  // Checking the first entry at or above it is therefore enough.
  const wstring16 prefix = Join(folder, u"");
  auto it = result.lower_bound(prefix);
  return it != result.end() && StartsWithNoCase(*it, prefix);
}

// Deleter that calls Release instead of delete, so XML documents and nodes are released on every
// early return as well.
struct ReleaseXml {
  template <class T>
  void operator()(T* p) const {
    if (p) p->Release();
  }
};
using XmlDoc = std::unique_ptr<zvlib::IZVXml, ReleaseXml>;
using XmlNode = std::unique_ptr<zvlib::IZVXmlNode, ReleaseXml>;

// Copies by the stored length, so embedded nulls survive, then frees the BSTR; a null one gives an
// empty string. Each BSTR handed here must not be used again.
wstring16 Take(BSTR text) {
  wstring16 s = text ? wstring16(text, SysStringLen(text)) : wstring16();
  SysFreeString(text);
  return s;
}

// Calls `visit` with every element child of `node` in order.
template <class Visit>
void ForEachChild(zvlib::IZVXmlNode& node, Visit visit) {
  zvlib::IZVXmlNode* raw = nullptr;
  for (HRESULT step = node.GetFirstChild(&raw); SUCCEEDED(step) && raw; step = node.GetNextChild(&raw)) {
    XmlNode child(raw);
    // Cleared once the child owns it, so the next GetNextChild writes into an empty pointer. The
    // walk ends at the first failed step or null child.
    raw = nullptr;
    visit(*child);
  }
}

// A component Windows would make "." or "..": only dots and blanks.
bool IsDotsComponent(const wstring16& component) {
  if (component.empty()) return false;
  for (WCHAR c : component)
    if (c != u'.' && c != u' ') return false;
  return true;
}

std::vector<wstring16> Components(const wstring16& text) {
  std::vector<wstring16> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(u'\\', start);
    if (end == wstring16::npos) end = text.size();
    if (end > start) parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// The listing of one lister: its folders below the root and its own exclusion entries.
template <std::size_t NFolders, std::size_t NOwn>
HRESULT ListWith(RPLister& lister, const WCHAR* const (&suffixes)[NFolders], const WCHAR* const (&own)[NOwn],
                 const wstring16& root, RPPathSet& result, const wstring16& exclusionFile,
                 std::vector<wstring16>& exclusions) {
  const wstring16 top = WithoutTrailingBackslashes(root);
  std::vector<wstring16> folders;
  for (const WCHAR* suffix : suffixes) folders.push_back(top + suffix);
  exclusions.insert(exclusions.end(), std::begin(own), std::end(own));
  return lister.listRecoveryPartitionGenericFileArray(root, result, exclusionFile, folders, exclusions);
}

}  // namespace

// ---- path texts

bool RPPathLess::operator()(const wstring16& a, const wstring16& b) const {
  // Compares folded units; when one path is a prefix of the other, the shorter sorts first, so
  // X:\Boot precedes X:\Boot\a.
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    const WCHAR x = FoldAZ(a[i]), y = FoldAZ(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

wstring16 WithoutTrailingBackslashes(const wstring16& inPath) {
  std::size_t end = inPath.size();
  while (end > 0 && inPath[end - 1] == u'\\') --end;
  return inPath.substr(0, end);
}

bool StartsWithNoCase(const wstring16& inText, const wstring16& inPrefix) {
  // Only the first prefix-length units are compared, so an empty prefix matches any text.
  return inText.size() >= inPrefix.size() &&
         zvplatform::EqualsNoCase(std::u16string_view(inText).substr(0, inPrefix.size()), inPrefix);
}

// ---- the shared walk

RPLister::~RPLister() = default;

HRESULT RPLister::ReadRoot(const wstring16& inRoot, zvlib::CZVFileArray& outList, wstring16& outBase) {
  // Two or three units with a colon second, such as X: or X:\, are read as a whole volume, and the
  // base keeps the form as given. Any other text is walked as a folder, with trailing backslashes
  // removed.
  if ((inRoot.size() == 2 || inRoot.size() == 3) && inRoot[1] == u':') {
    outBase = inRoot;
    return outList.ReadVolume(inRoot.c_str()) ? S_OK : kListRootFailed;
  }
  outBase = WithoutTrailingBackslashes(inRoot);
  return outList.AddFolder(outBase.c_str()) ? S_OK : kListRootFailed;
}

void RPLister::AddFolderChildren(const wstring16& inFolder, RPPathSet& ioResult, zvlib::CZVFileArray& inList) {
  zvlib::ZVFileFilter filter{};
  filter.Flags = zvlib::ZVFF_HIDE_NTFS_SYSTEM;
  filter.Folder = inFolder.c_str();
  DWORD entry = 0;
  // The first entry's index comes back through entry, and each FindNext moves it on; a null find
  // adds nothing.
  zvlib::ZVFileFind* find = inList.FindFirst(&filter, &entry);
  for (bool more = find != nullptr; more; more = inList.FindNext(find, &entry) != FALSE)
    ioResult.insert(inList.GetFullPath(entry));
  zvlib::CZVFileArray::FindClose(find);
}

HRESULT RPLister::listRecoveryPartitionGenericFileArray(const wstring16& inRoot, RPPathSet& ioResult,
                                                        const wstring16& inExclusionFile,
                                                        const std::vector<wstring16>& inFolders,
                                                        const std::vector<wstring16>& inExclusions) {
  zvlib::CZVFileArray fileList;
  wstring16 base;
  if (FAILED(ReadRoot(inRoot, fileList, base))) return kListRootFailed;
  // The root's children come first, then those of each known folder. The known folders are then
  // erased, so they stand only by their children, one level deeper than the rest of the root.
  AddFolderChildren(base, ioResult, fileList);
  for (const wstring16& folder : inFolders) AddFolderChildren(folder, ioResult, fileList);
  for (const wstring16& folder : inFolders) ioResult.erase(folder);

  RPPathSet entries;
  // A missing or unreadable list file fails the call with kExclusionListFailed, while the paths
  // gathered above stay in ioResult.
  if (ReadFileListXml(inExclusionFile, entries) != kReadListOk) return kExclusionListFailed;
  // The lister's entries merge with those from the file. The set drops duplicates that differ only
  // in A-Z case.
  entries.insert(inExclusions.begin(), inExclusions.end());
  RPPathSet resolved;
  for (const wstring16& entry : entries) {
    // Leading colons are stripped, so :\Boot and \Boot both resolve to root plus \Boot. An entry
    // made only of colons gives an empty rest and is refused.
    const std::size_t first = entry.find_first_not_of(u':');
    const wstring16 candidate =
        ResolveBelowRoot(inRoot, first == wstring16::npos ? wstring16() : entry.substr(first), entry,
                         rptexts::kListerEntryForm);
    if (candidate.empty()) continue;
    // Entries ending in * are kept as patterns without an existence check; any other entry is
    // dropped when its path does not exist.
    if (candidate.back() == u'*' || Exists(candidate)) resolved.insert(candidate);
  }
  return ExcludeFiles(resolved, ioResult, inRoot);
}

wstring16 RPLister::ResolveBelowRoot(const wstring16& inRoot, const wstring16& inRest, const wstring16& inEntry,
                                     const WCHAR* inForm) {
  const wstring16 top = WithoutTrailingBackslashes(inRoot);
  if (inRest.empty() || inRest[0] != u'\\') {
    Log().Warning(rptexts::kEntryForm, inForm, inEntry);
    return {};
  }
  // An empty root refuses every entry, and any dots-only component refuses the entry.
  bool stays = !top.empty();
  const std::vector<wstring16> parts = Components(inRest);
  for (const wstring16& part : parts) stays = stays && !IsDotsComponent(part);
  // A link on the way could lead anywhere on the drive: the entry is not taken through it.
  wstring16 running = top;
  // Only the ancestors are checked, not the last component. The walk stops quietly at the first
  // missing part, and a reparse point refuses the entry. A bare X: gets its backslash before
  // joining, so it becomes X:\Boot.
  for (std::size_t i = 0; stays && i + 1 < parts.size(); ++i) {
    running = Join(running.back() == u':' ? running + u'\\' : running, parts[i]);
    const DWORD a = AttributesOf(running);
    if (a == INVALID_FILE_ATTRIBUTES) break;
    stays = !(a & FILE_ATTRIBUTE_REPARSE_POINT);
  }
  if (!stays) {
    Log().Warning(rptexts::kEntryRefused, inEntry);
    return {};
  }
  return top + inRest;
}

// ---- the exclusion list file

int RPLister::ReadFileListXml(const wstring16& inPath, RPPathSet& outEntries) {
  XmlDoc doc(zvlib::CreateXmlInterface(zvlib::ZV_XML_LIBXML));
  if (!doc || FAILED(doc->LoadFile(inPath.c_str()))) return kReadListFailed;
  zvlib::IZVXmlNode* raw = nullptr;
  if (FAILED(doc->GetNode(rptexts::kListRoot, &raw)) || !raw) return kReadListFailed;
  XmlNode root(raw);
  // Only FullPath children of File elements directly under the root node are taken. A list with no
  // such elements still returns kReadListOk with nothing added.
  ForEachChild(*root, [&](zvlib::IZVXmlNode& file) {
    if (Take(file.GetName()) != rptexts::kListFile) return;
    ForEachChild(file, [&](zvlib::IZVXmlNode& path) {
      if (Take(path.GetName()) == rptexts::kListFullPath) outEntries.insert(Take(path.GetText()));
    });
  });
  return kReadListOk;
}

// ---- applying exclusions

HRESULT RPLister::ExcludeFiles(const RPPathSet& inEntries, RPPathSet& ioResult, const wstring16& inRoot) {
  RPPathSet removed;
  // Entries run in set order, so a folder comes before the paths below it, and ExcludeEntry can
  // skip later entries inside it.
  for (const wstring16& entry : inEntries) {
    Log().Info(rptexts::kExcludingFile, entry);
    ExcludeEntry(inRoot, removed, ioResult, entry);
  }
  // No listed folder may still hold a removed path.
  for (const wstring16& path : removed) {
    for (wstring16 p = path; !p.empty() && StartsWithNoCase(p, inRoot);) {
      p = ParentOf(p);
      ioResult.erase(p);
    }
  }
  return S_OK;
}

HRESULT RPLister::ExcludeEntry(const wstring16& inRoot, RPPathSet& ioRemoved, RPPathSet& ioResult,
                               const wstring16& inEntry) {
  // A lone * is no wildcard. Trailing stars are cut, so X:\Temp** gives wildcard target X:\Temp.
  const bool wildcard = inEntry.size() > 1 && inEntry.back() == u'*';
  const wstring16 target = inEntry.substr(0, inEntry.find_last_not_of(u'*') + 1);
  for (const wstring16& gone : ioRemoved)
    if (IsWithinNoCase(target, gone) && IsFolder(gone)) return S_OK;  // inside a folder already taken out

  // The listed ancestors of the target stand in the result by their children, so that only the
  // target leaves; a drive root is expanded as a folder root is.
  const wstring16 top = WithoutTrailingBackslashes(inRoot);
  if (!top.empty() && StartsWithNoCase(target, top)) {
    std::vector<wstring16> chain{top.back() == u':' ? top + u'\\' : top};
    for (const wstring16& part : Components(target.substr(top.size()))) chain.push_back(Join(chain.back(), part));
    for (const wstring16& folder : chain) {
      if (IsRealFolder(folder)) {
        WIN32_FIND_DATAW d;
        HANDLE find = FindFirstFileW(Join(folder, u"*").c_str(), &d);
        for (bool more = find != INVALID_HANDLE_VALUE; more; more = FindNextFileW(find, &d) != FALSE) {
          const wstring16 name = d.cFileName;
          if (name == u"." || name == u"..") continue;
          const wstring16 child = Join(folder, name);
          // A child is added back unless it is already removed or already represented by paths
          // below it. This stops a folder whose contents were split out earlier from returning
          // whole.
          if (!ioRemoved.count(child) && !HoldsBelow(ioResult, child)) ioResult.insert(child);
        }
        if (find != INVALID_HANDLE_VALUE) FindClose(find);
      }
      // Every chain member leaves the result even when it is no real folder, so a link on the way
      // is dropped rather than listed.
      ioResult.erase(folder);
    }
  }

  // The target counts as removed even if it was never listed, so later entries inside it are
  // skipped when it is a folder.
  ioRemoved.insert(target);
  ioResult.erase(target);
  if (wildcard || IsFolder(target)) {
    // Iterates a copy because matches are erased from ioResult inside the loop.
    const RPPathSet snapshot = ioResult;
    for (const wstring16& path : snapshot) {
      // A wildcard matches text anywhere; a plain entry whole components only.
      const bool match = wildcard ? zvfilecopier::FCUtils::ContainsNoCase(target, path) : IsWithinNoCase(path, target);
      if (!match) continue;
      ioRemoved.insert(path);
      ioResult.erase(path);
    }
  }
  return S_OK;
}

// ---- the listers

HRESULT RPListerXP::list(const wstring16& inRoot, RPPathSet& ioResult, const wstring16& inExclusionFile,
                         std::vector<wstring16>& ioExclusions) {
  const WCHAR* const own[] = {rptexts::kMasterLogExclusion};
  return ListWith(*this, rptexts::kXPFolders, own, inRoot, ioResult, inExclusionFile, ioExclusions);
}

HRESULT RPListerWinSeven::list(const wstring16& inRoot, RPPathSet& ioResult, const wstring16& inExclusionFile,
                               std::vector<wstring16>& ioExclusions) {
  // Beside the master log entry, this lister also excludes the brand entry, and it logs a failed
  // walk.
  const WCHAR* const own[] = {rptexts::kMasterLogExclusion, rptexts::kBrandExclusion};
  const HRESULT hr = ListWith(*this, rptexts::kSevenFolders, own, inRoot, ioResult, inExclusionFile, ioExclusions);
  if (FAILED(hr)) Log().Error(rptexts::kWalkFailed);
  return hr;
}

bool RPListerWinSeven::LocateSystemPartition() {
  // Once a volume name is stored, later calls return at once.
  if (!m_SystemVolumeName.empty()) return true;
  zvlib::CZVPartition srp;
  if (FAILED(zvlib::CZVDisk::GetSystemPartFromFlag(zvlib::ZV_SYSTEM_PART_SRP, srp))) return false;
  WCHAR text[MAX_PATH] = {};
  srp.m_Volume.GetVolumeName(MAX_PATH, text);
  m_SystemVolumeName = WithoutTrailingBackslashes(text);
  // Cleared before reuse, so a mount-point call that writes nothing leaves the text empty rather
  // than holding the volume name.
  text[0] = 0;
  srp.m_Volume.GetMountPoint(MAX_PATH, text);
  const wstring16 mount = WithoutTrailingBackslashes(text);
  if (mount.empty()) return false;
  // The drive path always ends in exactly one backslash.
  m_SystemDrivePath = mount + u'\\';
  return true;
}

}  // namespace ZrvGenericArchiver::rplister
