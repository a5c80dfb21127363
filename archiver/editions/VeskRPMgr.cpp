// The Vesk and XPD recovery-partition managers.
#include "archiver/editions/VeskRPMgr.h"

#include <memory>
#include <vector>

#include "archiver/rptexts.h"
#include "filecopier/FCUtils.h"
#include "foundation/ZVLog.h"
#include "win/files.h"

namespace ZrvGenericArchiver::rpmgr {

namespace {
// Shorthand for the process-wide log; it dereferences the pointer GetInstance returns without
// checking it, so the log must exist before any manager logs.
zvlib::CZVLog& Log() { return *zvlib::CZVLog::GetInstance(); }
}  // namespace

// The Windows 7 lister is used whatever the Windows generation. The exclusion vector stays empty,
// so only inExclusionFile narrows the listing, and the lister's HRESULT is handed back unchanged.
HRESULT VeskRPMgr::listRecoveryPartition(const wstring16& inRoot, rplister::RPPathSet& ioResult,
                                         const wstring16& inExclusionFile) {
  rplister::RPListerWinSeven lister;
  std::vector<wstring16> exclusions;
  return lister.list(inRoot, ioResult, inExclusionFile, exclusions);
}

// Mounting is delegated entirely to the process's drive-path record, so every manager in the
// process mounts the same partition.
HRESULT VeskRPMgr::MountRP() { return MountPartitionLetter(TheRPLetterMapping()); }

// The unmount's own outcome is not looked at: this always reports S_OK.
HRESULT VeskRPMgr::UnmountRP() {
  UnmountPartitionLetter(TheRPLetterMapping());
  return S_OK;
}

// The detected path is the drive path of the record as it stands; an empty path gives kRPNotFound
// and leaves outPath empty.
HRESULT VeskRPMgr::DoDetectRP(wstring16& outPath) {
  const RPLetterMapping& mapping = TheRPLetterMapping();
  outPath = mapping.drivePath;
  return outPath.empty() ? kRPNotFound : S_OK;
}

BOOL VeskRPMgr::GetRPLetter(WCHAR& outLetter) {
  // The partition that MountRP found through the system disk (whatever brand its root carries) is
  // the recovery partition of the process: its letter, before any search for another drive.
  const RPLetterMapping& mapping = TheRPLetterMapping();
  if (mapping.drivePath[0]) {
    outLetter = mapping.drivePath[0];
    return TRUE;
  }
  // FindRecoveryDrive fills this zeroed MAX_PATH buffer; only its first character, the drive
  // letter, is kept.
  WCHAR drive[MAX_PATH] = {};
  if (!FindRecoveryDrive(drive, MAX_PATH)) {
    // On failure the letter is a space rather than left untouched, so callers that ignore FALSE
    // still get a defined value.
    outLetter = u' ';
    return FALSE;
  }
  outLetter = drive[0];
  return TRUE;
}

HRESULT XPDRPMgr::listRecoveryPartition(const wstring16& inRoot, rplister::RPPathSet& ioResult,
                                        const wstring16& inExclusionFile) {
  using zvfilecopier::FCUtils;
  std::unique_ptr<rplister::RPLister> lister;
  std::vector<wstring16> exclusions;
  // The generations are tested in this order: Windows 7, XP, Vista. Any other generation logs its
  // version text and fails with E_FAIL before anything is listed.
  if (FCUtils::IsSeven()) {
    lister = std::make_unique<rplister::RPListerWinSeven>();
    const wstring16 top = rplister::WithoutTrailingBackslashes(inRoot);
    const wstring16 recovery = top + rptexts::kRecoveryFolder, sources = top + rptexts::kSourcesFolder;
    if (FCUtils::IsPE()) {
      // CreateHardLinkW takes the new name first and the existing file second, so the link appears
      // in Sources and points at the WinRE image. A failure is only logged: the exclusion below is
      // still added and listing goes on.
      if (!CreateHardLinkW((sources + rptexts::kBootImage).c_str(), (recovery + rptexts::kWinREImage).c_str(), nullptr))
        Log().Error(rptexts::kHardLinkFailed);
      exclusions.push_back(rptexts::kRecoveryExclusion);
    }
  } else if (FCUtils::IsXP()) {
    lister = std::make_unique<rplister::RPListerXP>();
  } else if (FCUtils::IsVista()) {
    // Vista shares the Windows 7 lister but gets neither the hard link nor the Recovery exclusion.
    lister = std::make_unique<rplister::RPListerWinSeven>();
  } else {
    Log().Error(rptexts::kNoListerForGeneration, FCUtils::OSVersionText());
    return E_FAIL;
  }
  // Every branch that reaches here has set the lister, so the call never goes through null.
  return lister->list(inRoot, ioResult, inExclusionFile, exclusions);
}

}  // namespace ZrvGenericArchiver::rpmgr
