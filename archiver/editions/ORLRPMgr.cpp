// The ORL recovery-partition manager: detection from C: up to Z:, and the ORL listing: the root's
// children, every file below "preload" on its own, the children of "recovery" and "boot".
#include "archiver/editions/ORLRPMgr.h"

#include <set>

#include "archiver/rptexts.h"
#include "disks/filearray.h"
#include "filecopier/FCUtils.h"
#include "foundation/ZVLog.h"
#include "win/files.h"
#include "win/text.h"
#include "win/volumes.h"

namespace ZrvGenericArchiver {

namespace {

zvlib::CZVLog& Log() { return *zvlib::CZVLog::GetInstance(); }

wstring16 Join(const wstring16& root, const WCHAR* name) {
  return !root.empty() && root.back() == u'\\' ? root + name : root + u'\\' + name;
}

}  // namespace

HRESULT ORLRPMgr::MountRP() { return S_OK; }

HRESULT ORLRPMgr::UnmountRP() { return S_OK; }

HRESULT ORLRPMgr::DoDetectRP(wstring16& outPath) {
  Log().Entering(rptexts::kDoDetectRPEntry);
  outPath.clear();
  for (WCHAR letter = u'C'; letter <= u'Z'; ++letter) {
    const wstring16 root{letter, u':', u'\\'};
    if (GetDriveTypeW(root.c_str()) != DRIVE_FIXED) continue;
    if (!zvplatform::EqualsNoCase(GetVolumeBootLabel(root), rptexts::kRecoveryLabel)) continue;
    if (!zvfilecopier::FCUtils::FileExists(root + rptexts::kBrandEntry)) continue;
    outPath = root;
    Log().Info(rptexts::kOutRPPath, outPath);
    return Log().Exiting(S_OK);
  }
  Log().Error(rptexts::kDoDetectRPNotFound);
  return Log().Exiting(E_FAIL);
}

BOOL ORLRPMgr::GetRPLetter(WCHAR& outLetter) {
  wstring16 path = m_RPPath;
  if (path.empty() && FAILED(DoDetectRP(path))) return FALSE;
  if (path.empty()) return FALSE;
  outLetter = path[0];
  return TRUE;
}

HRESULT ORLRPMgr::listRecoveryPartition(const wstring16& inRoot, rplister::RPPathSet& ioResult,
                                        const wstring16& inExclusionFile) {
  using rplister::RPLister;
  const wstring16 preload = Join(inRoot, rptexts::kOrlPreload);
  zvlib::CZVFileArray fileList;
  wstring16 base;
  if (FAILED(RPLister::ReadRoot(inRoot, fileList, base))) return rplister::kListRootFailed;
  RPLister::AddFolderChildren(base, ioResult, fileList);
  std::set<wstring16> below;
  zvfilecopier::FCUtils::ListFolderFiles(preload, below);
  for (const wstring16& path : below)
    if (!PathIsDirectoryW(path.c_str())) ioResult.insert(path);
  RPLister::AddFolderChildren(rplister::WithoutTrailingBackslashes(Join(base, rptexts::kOrlRecovery)), ioResult,
                              fileList);
  RPLister::AddFolderChildren(rplister::WithoutTrailingBackslashes(Join(base, rptexts::kOrlBoot)), ioResult,
                              fileList);
  // The three folders stand in the result by their contents.
  for (const WCHAR* name : rptexts::kOrlRemoved) ioResult.erase(Join(inRoot, name));

  rplister::RPPathSet entries;
  if (RPLister::ReadFileListXml(inExclusionFile, entries) != rplister::kReadListOk)
    return rplister::kExclusionListFailed;
  // An entry is written with the drive it had at the factory ("C:\preload\big.wim"): it names the
  // same path below the root, and is tested there.
  rplister::RPPathSet kept;
  for (const wstring16& entry : entries) {
    const wstring16 candidate = RPLister::ResolveBelowRoot(inRoot, entry.size() > 2 ? entry.substr(2) : wstring16(),
                                                           entry, rptexts::kOrlEntryForm);
    if (!candidate.empty() && zvfilecopier::FCUtils::FileExists(candidate)) kept.insert(candidate);
  }
  return RPLister::ExcludeFiles(kept, ioResult, inRoot);
}

}  // namespace ZrvGenericArchiver
