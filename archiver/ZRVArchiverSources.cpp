// ZRVArchiver: the sources of a copy (recovery partition, client lists, boot files, folder walks).
// An element that the copy engine refuses does not stop the others, but it is never taken for
// added: the operation answers the first refusal, so that nothing goes missing from the media
// unseen.
#include "archiver/ZRVArchiver.h"

#include <algorithm>
#include <set>
#include <string_view>

#include "archiver/SourcePaths.h"
#include "archiver/editions/Config.h"
#include "archiver/editions/VeskConfig.h"
#include "archiver/engtexts.h"
#include "archiver/rpmgr.h"
#include "archiver/rplister.h"
#include "filecopier/FCUtils.h"
#include "foundation/ZVLog.h"
#include "win/files.h"

namespace ZrvGenericArchiver {

namespace {

zvlib::CZVLog& Log() { return *zvlib::CZVLog::GetInstance(); }

HRESULT Exit(HRESULT hr) { return static_cast<HRESULT>(Log().Exiting(static_cast<int>(hr))); }

constexpr HRESULT kRPFilesLocationMissing = static_cast<HRESULT>(0x80040195);
constexpr HRESULT kNoRPMgr = static_cast<HRESULT>(0x800401AC);
constexpr HRESULT kNoConfig = static_cast<HRESULT>(0x800401AD);
constexpr HRESULT kListSourceNotThere = static_cast<HRESULT>(0x800401BA);
constexpr LONGLONG kPlacementAll = 3;
constexpr LONGLONG kPlacementAny = 4;

// Hands one element to the copy engine; a refusal is logged and, when it is the first, kept in
// `ioResult`.
HRESULT AddToCopy(zvfilecopier::ZVFileCopier& inCopier, const wstring16& inSource, const wstring16& inTarget,
                  LONGLONG inPlacement, HRESULT& ioResult) {
  const HRESULT hr = inCopier.AddElement(inSource.c_str(), inTarget.c_str(), inPlacement);
  if (FAILED(hr)) {
    Log().Error(engtexts::kElementRefused, inSource, static_cast<unsigned>(hr));
    if (SUCCEEDED(ioResult)) ioResult = hr;
  }
  return hr;
}

// Index files ("*.inp") go on any medium, the other files of a backup on every one.
LONGLONG BackupPlacement(const wstring16& inPath) {
  const std::size_t dot = inPath.find_last_of(u'.');
  const std::size_t slash = inPath.find_last_of(u'\\');
  const wstring16 extension =
      dot == wstring16::npos || (slash != wstring16::npos && dot < slash) ? wstring16() : inPath.substr(dot + 1);
  return extension == u"inp" || extension == u"INP" ? kPlacementAny : kPlacementAll;
}

// A file of a folder walk through the engine's duplicate filter; the first failure is kept in `ioResult`.
void AddWalkedFile(ZRVArchiver& inEngine, const wstring16& inFile, const wstring16& inTarget, HRESULT& ioResult) {
  zvfilecopier::SourceElement element;
  element.m_SourcePath = inFile;
  element.m_DestinationPath = inTarget;
  element.m_PlacementFlag = BackupPlacement(inFile);
  const HRESULT hr = inEngine.addToFileListIfNotAlreadyThere(element);
  if (FAILED(hr) && SUCCEEDED(ioResult)) ioResult = hr;
}

// A source a list may name: a drive root, or a full path of a drive or a share that is there.
// A "." or ".." component (Windows would take another folder than the one written), a pattern, a
// device ("\\.\", "\\?\") or a path of no drive is none.
bool IsSourceOfThisMachine(const wstring16& inSource) {
  const bool onDrive = inSource.size() >= 3 && inSource[1] == u':' && inSource[2] == u'\\' &&
                       ((inSource[0] >= u'A' && inSource[0] <= u'Z') || (inSource[0] >= u'a' && inSource[0] <= u'z'));
  const bool onShare = inSource.size() > 2 && inSource.starts_with(u"\\\\") && inSource[2] != u'.' && inSource[2] != u'?';
  if (!onDrive && !onShare) return false;
  if (inSource.find_first_of(u"*?/") != wstring16::npos) return false;
  for (std::size_t start = onDrive ? 3 : 2; start < inSource.size();) {
    const std::size_t end = std::min(inSource.find(u'\\', start), inSource.size());
    const std::u16string_view part = std::u16string_view(inSource).substr(start, end - start);
    if (part == u"." || part == u"..") return false;
    start = end + 1;
  }
  // A root is not found by a file search: its attributes say whether the drive is there.
  if (inSource.size() == 3) return PathIsDirectoryW(inSource.c_str());
  return zvfilecopier::FCUtils::FileExists(inSource);
}

// The elements added while it lives are of one list: its author may send several to one place of
// the media, where their folders merge.
class OneList {
 public:
  explicit OneList(zvfilecopier::ZVFileCopier& inCopier) : m_Copier(inCopier) { m_Copier.BeginSourceList(); }
  ~OneList() { m_Copier.EndSourceList(); }
  OneList(const OneList&) = delete;
  OneList& operator=(const OneList&) = delete;

 private:
  zvfilecopier::ZVFileCopier& m_Copier;
};

wstring16 ParentOf(const wstring16& inPath) {
  const std::size_t slash = inPath.find_last_of(u'\\');
  return slash == wstring16::npos ? wstring16() : inPath.substr(0, slash);
}

}  // namespace

HRESULT ZRVArchiver::AddSourcesFromRP() {
  Log().Entering(engtexts::kAddSourcesFromRPEntry);
  if (!m_RPMgr) return Exit(kNoRPMgr);
  if (!m_Config) return Exit(kNoConfig);
  wstring16 location;
  bool isRecoveryPartition = false;
  HRESULT hr = m_Config->GetRPFilesLocation(location, isRecoveryPartition);
  Log().Info(engtexts::kRPFilesLocation, location);
  if (FAILED(hr) || location.empty() || !PathFileExistsW(location.c_str())) {
    Log().Error(engtexts::kGetRPFilesLocationFailed);
    return Exit(FAILED(hr) ? hr : kRPFilesLocationMissing);
  }
  wstring16 excludeFile;
  hr = m_Config->GetRPExcludeFile(excludeFile);
  Log().Info(engtexts::kExcludeFilePath, excludeFile);
  if (FAILED(hr)) {
    Log().Error(engtexts::kGetRPExcludeFileFailed);
    return Exit(hr);
  }
  rplister::RPPathSet paths;
  hr = m_RPMgr->listRecoveryPartition(location, paths, excludeFile);
  if (FAILED(hr)) {
    Log().Error(engtexts::kListRecoveryPartitionFailed);
    return Exit(hr);
  }
  HRESULT result = S_OK;
  const OneList list(m_FileCopier);
  for (const wstring16& path : paths) {
    LONGLONG placement = 0;
    m_Config->GetRPFilePlacement(path, placement);
    wstring16 target;
    BuildRPTargetPath(path, location, target);
    AddToCopy(m_FileCopier, path, target, placement, result);
  }
  return Exit(result);
}

HRESULT ZRVArchiver::AddSourcesFromXml(const wstring16& inFilePath) {
  Log().Entering(engtexts::kAddSourcesFromXmlEntry, inFilePath);
  m_FailureSubject.clear();
  std::vector<ClientSourceEntry> entries, refused;
  const HRESULT hr = ReadClientSourceList(inFilePath, entries, &refused);
  if (FAILED(hr)) {
    if (refused.size() == 1 && refused[0].SourcePath.empty()) {
      m_FailureSubject = inFilePath + u": the reference " + refused[0].TargetPath;
    } else if (!refused.empty()) {
      m_FailureSubject = inFilePath + (refused.size() == 1 ? u": the entry " : u": the entries ");
      for (std::size_t i = 0; i < refused.size(); ++i)
        m_FailureSubject += (i ? u", " : u"") + refused[i].SourcePath + u" to \"" + refused[i].TargetPath + u"\"";
    }
    return Exit(hr);
  }
  // An entry left out would be missing from the media while the copy said it was complete: a list
  // naming what is not a source here is refused whole, naming each such entry.
  wstring16 notThere;
  int notThereCount = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (IsSourceOfThisMachine(entries[i].SourcePath)) continue;
    Log().Error(engtexts::kListSourceRefused, static_cast<int>(i + 1), inFilePath, entries[i].SourcePath);
    notThere += (notThereCount++ ? u", " : u"") + entries[i].SourcePath;
  }
  if (notThereCount) {
    m_FailureSubject = inFilePath + (notThereCount == 1 ? u": the entry " : u": the entries ") + notThere;
    return Exit(kListSourceNotThere);
  }
  HRESULT result = S_OK;
  const OneList list(m_FileCopier);
  for (const ClientSourceEntry& e : entries) {
    if (FAILED(AddToCopy(m_FileCopier, e.SourcePath, e.TargetPath, e.Placement, result)) && m_FailureSubject.empty())
      m_FailureSubject = inFilePath + u": the entry " + e.SourcePath;
  }
  return Exit(result);
}

HRESULT ZRVArchiver::AddBootFilesFromConfig() {
  auto* vesk = dynamic_cast<VeskConfig*>(m_Config);
  if (!vesk) return E_FAIL;
  ADRSourceEntries pairs;
  vesk->GetBootFilePairs(pairs);
  HRESULT result = S_OK;
  for (const ADRSourceEntry& pair : pairs) AddToCopy(m_FileCopier, pair.SourcePath, pair.TargetPath, pair.Location, result);
  return result;
}

HRESULT ZRVArchiver::ClearSources() {
  Log().Entering(engtexts::kClearSourcesEntry);
  m_SourceList.clear();
  return Exit(m_FileCopier.ClearSourceContainer());
}

HRESULT ZRVArchiver::addToFileListIfNotAlreadyThere(const zvfilecopier::SourceElement& inElement) {
  Log().Entering(engtexts::kAddToFileListEntry, inElement.m_SourcePath, inElement.m_DestinationPath,
                 static_cast<int>(inElement.m_PlacementFlag), static_cast<int>(inElement.m_IsFolder));
  for (const zvfilecopier::SourceElement& e : m_SourceList) {
    if (e.m_SourcePath == inElement.m_SourcePath && e.m_DestinationPath == inElement.m_DestinationPath &&
        e.m_PlacementFlag == inElement.m_PlacementFlag && e.m_IsFolder == inElement.m_IsFolder &&
        e.m_PutAtStartOfMedia == inElement.m_PutAtStartOfMedia) {
      Log().Info(engtexts::kFileAlreadyIn);
      return Exit(S_OK);
    }
  }
  HRESULT result = S_OK;
  if (SUCCEEDED(AddToCopy(m_FileCopier, inElement.m_SourcePath, inElement.m_DestinationPath,
                          inElement.m_PlacementFlag, result)))
    m_SourceList.push_back(inElement);
  return Exit(result);
}

HRESULT ZRVArchiver::AddBackupToCopy(const wstring16& inSrcPath) {
  Log().Entering(engtexts::kAddBackupToCopyEntry, inSrcPath);
  if (PathIsDirectoryW(inSrcPath.c_str())) return Exit(E_FAIL);
  const wstring16 folder = ParentOf(inSrcPath);
  wstring16 baseName = inSrcPath.substr(folder.size() + (folder.size() < inSrcPath.size() ? 1 : 0));
  if (const std::size_t dot = baseName.find_last_of(u'.'); dot != wstring16::npos) baseName.erase(dot);
  std::set<wstring16> files;
  zvfilecopier::FCUtils::ListFilesBelow(folder, files);
  const std::size_t disk = folder.find(engtexts::kBackupDiskMarker);
  if (disk == wstring16::npos) return Exit(E_FAIL);
  const wstring16 target = u"\\preload\\" + folder.substr(disk) + u"\\";
  HRESULT result = S_OK;
  for (const wstring16& file : files) {
    if ((baseName.empty() || file.find(baseName) == wstring16::npos) && file.find(engtexts::kBackupBaseXml) == wstring16::npos)
      continue;
    AddWalkedFile(*this, file, target, result);
  }
  return Exit(result);
}

HRESULT ZRVArchiver::SetFSBPath(const wstring16& inPath) {
  Log().Entering(engtexts::kSetFSBPathEntry, inPath);
  if (!PathIsDirectoryW(inPath.c_str())) {
    Log().Error(engtexts::kSetFSBPathInvalidArg);
    return Exit(E_INVALIDARG);
  }
  // Each file goes to its folder below the given one, whether that was written with a trailing
  // backslash or not (a drive root always is).
  wstring16 root = inPath;
  while (root.size() > 1 && root.back() == u'\\') root.pop_back();
  std::set<wstring16> files;
  zvfilecopier::FCUtils::ListFilesBelow(root.size() == 2 ? root + u"\\" : root, files);
  root += u'\\';
  HRESULT result = S_OK;
  for (const wstring16& file : files) {
    const wstring16 folder = ParentOf(file) + u'\\';
    wstring16 target = u"\\" + (folder.starts_with(root) ? folder.substr(root.size()) : folder);
    CollapseDoubledBackslashes(target);
    if (target.size() > 1) target.pop_back();
    AddWalkedFile(*this, file, target, result);
  }
  return Exit(result);
}

}  // namespace ZrvGenericArchiver
