// ZRVArchiver: checking, preparing and starting a copy, with the edition's boot files, master log,
// BCD export and OTC preload.
// Sections: helpers; check, prepare, start; master log; BCD export; OTC; recovery folders.
// The files the engine makes for a copy (MASTER.LOG, the exported store) live in its own
// temporary folder, created exclusively, never in a folder someone else can name in advance.
#include "archiver/ZRVArchiver.h"

#include <vector>

#include "archiver/MasterLog.h"
#include "archiver/editions/Config.h"
#include "archiver/engtexts.h"
#include "archiver/rpmount.h"
#include "filecopier/FCUtils.h"
#include "filecopier/fcresults.h"
#include "filecopier/targets/ZVDevice.h"
#include "foundation/ZVLog.h"
#include "foundation/ZVPathString.h"
#include "foundation/ZVSystem.h"
#include "win/clock.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/process.h"
#include "win/system.h"
#include "win/text.h"
#include "win/volumes.h"

namespace ZrvGenericArchiver {

namespace {

// Shares the log instance with the rest of the engine.
zvlib::CZVLog& Log() { return *zvlib::CZVLog::GetInstance(); }

// Records the exit with the result and returns what the log gives back.
HRESULT Exit(HRESULT hr) { return static_cast<HRESULT>(Log().Exiting(static_cast<int>(hr))); }

using zvfilecopier::FCUtils;

constexpr HRESULT kBackupTableFailed = static_cast<HRESULT>(0x800401B0);
constexpr HRESULT kExportedStoreMissing = static_cast<HRESULT>(0x800401B1);
constexpr HRESULT kBCDHandOverFailed = static_cast<HRESULT>(0x800401B2);
constexpr HRESULT kBootMgrNotAdded = static_cast<HRESULT>(0x800401B3);
constexpr HRESULT kOTCTargetNotSupported = static_cast<HRESULT>(0x80040197);
constexpr HRESULT kOTCTargetInfoFailed = static_cast<HRESULT>(0x8004019C);
constexpr HRESULT kNoSpaceForOTC = static_cast<HRESULT>(0x800401A2);

// Copy-engine parameters (FCConfig indices).
constexpr int kParamFillingMode = 0;
constexpr int kParamAddAskMediaFiles = 9;
constexpr int kParamCustomMediaSize = 22;
constexpr int kParamTargetCopyText = 25;

// MediaDescriptEnum placements.
constexpr LONGLONG kFirst = 1;
constexpr LONGLONG kAll = 3;

// The export tool's wait: far beyond what an export takes, short enough that a tool that hangs
// does not hold the copy for good. Then the pauses around the retry.
constexpr DWORD kBcdeditWaitMs = 2 * 60 * 1000;
// A short pause after each export run, then a longer one before the single retry.
constexpr DWORD kAfterExportMs = 500;
constexpr DWORD kBeforeRetryMs = 3500;

// Any attribute result other than failure counts as present, so this is true for folders too.
bool Exists(const wstring16& inPath) { return GetFileAttributesW(inPath.c_str()) != INVALID_FILE_ATTRIBUTES; }

// `inFolder` and `inName` with exactly one backslash between them.
wstring16 Join(const wstring16& inFolder, const WCHAR* inName) {
  zvlib::CZVPathString path(inFolder);
  // Adds a backslash only when there is a folder. Join(u"", u"\\x") gives "x", and Join(u"C:\\T",
  // u"\\x") gives "C:\T\x".
  if (!path.empty()) path.AddBackslash();
  while (*inName == u'\\') ++inName;
  return path + inName;
}

wstring16 WithoutTrailingBackslashes(wstring16 inPath) {
  while (!inPath.empty() && inPath.back() == u'\\') inPath.pop_back();
  return inPath;
}

HRESULT SystemError() {
  const DWORD error = GetLastError();
  // A zero last error would map to S_OK, so ERROR_GEN_FAILURE stands in for it to keep a failure a
  // failure.
  return HRESULT_FROM_WIN32(error ? error : ERROR_GEN_FAILURE);
}

zvfilecopier::GenericParam IntParam(LONGLONG inValue) {
  zvfilecopier::GenericParam p;
  p.SetInt64(inValue);
  return p;
}

// An empty file made only when nothing is at the path: a marker already there keeps its content.
void CreateMarkerWhenMissing(const wstring16& inPath) {
  // CREATE_NEW fails when anything is already at the path, which is how an existing marker keeps
  // its content. That failure is ignored.
  HANDLE h = CreateFileW(inPath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

// One run of the export tool, by its full path in the system folder, from an argument vector and
// with a bounded wait: whether it left the store (it ended in time with exit code 0 and the file
// is there).
bool RunExport(const wstring16& inStore) {
  WCHAR system[MAX_PATH] = {};
  const UINT length = GetSystemDirectoryW(system, MAX_PATH);
  // A return of 0 means the call failed; MAX_PATH or more means the buffer was too small. Either
  // way no path is built.
  if (length == 0 || length >= MAX_PATH) return false;
  // An earlier export, or what a failed run left, is never taken for this run's.
  if (Exists(inStore)) DeleteFileW(inStore.c_str());
  DWORD exitCode = 0;
  const INT_PTR launched = FCUtils::RunProgram(wstring16(system) + engtexts::kBcdeditProgram,
                                               {engtexts::kBcdeditExport, inStore}, exitCode, kBcdeditWaitMs);
  Log().Variable(engtexts::kVarHInst, static_cast<LONGLONG>(launched));
  Sleep(kAfterExportMs);
  // A non-zero exit code is only logged; the result below still counts it as a failed run.
  if (launched > 32 && exitCode != 0) Log().Warning(engtexts::kBcdeditExitCode, static_cast<unsigned>(exitCode));
  // All three must hold: a launch value above 32, exit code 0, and the store file present.
  return launched > 32 && exitCode == 0 && Exists(inStore);
}

}  // namespace

// ---- check, prepare, start

HRESULT ZRVArchiver::Check() {
  Log().Entering(engtexts::kCheckEntry);
  // Reset on each call, so a subject left by an earlier Check or Start is never reported for this
  // one.
  m_FailureSubject.clear();
  if (!m_Config) {
    Log().Error(engtexts::kConfigNull);
    return Exit(E_FAIL);
  }
  // The custom media size is pushed before every check, so a size changed in Config is what the
  // check measures against.
  m_FileCopier.SetConfigParameter(kParamCustomMediaSize, IntParam(m_Config->GetCustomMediaSize()));
  wstring16 checkText;
  m_Config->GetCheckParameter(checkText);
  if (!checkText.empty()) {
    zvfilecopier::GenericParam text;
    text.SetString(checkText.c_str());
    m_FileCopier.SetConfigParameter(kParamTargetCopyText, text);
  }
  HRESULT hr = m_FileCopier.CheckCopyIntegrity();
  // What the sources hold and no medium can is told to the client whole, each entry on a line of
  // its own ("path<TAB>why"), as one copy error: a skip leaves every one of them off, and the check
  // runs again without them.
  if (hr == zvfilecopier::ERROR_CHECK_OPEN_FILES_CHECK && m_Observer && !m_FileCopier.GetUnfitSources().empty()) {
    wstring16 listing;
    std::vector<wstring16> paths;
    for (const zvfilecopier::ZVFileCopier::UnfitSource& u : m_FileCopier.GetUnfitSources()) {
      listing += (listing.empty() ? u"" : u"\n") + u.path + u"\t" + u.why;
      paths.push_back(u.path);
    }
    bool retry = false;
    bool skip = false;
    m_Observer->CopyError(listing, static_cast<DWORD>(zvfilecopier::ERROR_CHECK_OPEN_FILES_CHECK), retry, skip);
    // Without skip, hr stays the open-files error and Check fails with it; with skip, the rerun
    // decides the result.
    if (skip) {
      m_FileCopier.SkipSources(paths);
      hr = m_FileCopier.CheckCopyIntegrity();
    }
  }
  if (FAILED(hr)) m_FailureSubject = m_FileCopier.FailedSource();
  // For a target that is too small, the copy engine's source name is replaced by a text of the
  // space figures and the target letter.
  if (hr == zvfilecopier::ERROR_CHECK_SOURCE_BIGGER_THAN_TARGET && m_FileCopier.m_TargetDevice) {
    const auto figures = m_FileCopier.GetTargetSpace().InMegabytes();
    m_FailureSubject = zvplatform::Format(engtexts::kTargetSpaceShort, figures.needed, figures.sources, figures.margin,
                                          figures.room, m_FileCopier.m_TargetDevice->m_Info.m_DeviceLetter);
  }
  return Exit(hr);
}

HRESULT ZRVArchiver::Prepare() {
  Log().Entering(engtexts::kPrepareEntry);
  zvfilecopier::ZVDeviceInfo target;
  HRESULT hr = m_FileCopier.GetTargetInfo(target);
  if (FAILED(hr)) return Exit(hr);
  if (!m_Config) {
    Log().Error(engtexts::kConfigNull);
    return Exit(E_FAIL);
  }
  wstring16 volumeName;
  // The one volume name serves as the session name, the copy engine's volume name and, on USB, the
  // target's label.
  m_Config->GetTargetVolumeName(volumeName, target);
  m_FileCopier.SetSessionName(volumeName.c_str());
  m_FileCopier.m_SessionType = m_Config->GetSessionType();
  Log().Info(engtexts::kSetTargetVolName, volumeName);
  m_FileCopier.m_VolumeName = volumeName;
  if (target.m_Type == DEVICE_REMOVABLE_USB_DEVICE) {
    zvfilecopier::ZVDevice* device = m_FileCopier.m_TargetDevice;
    zvfilecopier::ZVITarget* targetInterface = device ? device->GetTargetInterface() : nullptr;
    // A missing device or target interface fails as E_POINTER before anything is copied.
    hr = targetInterface ? targetInterface->SetTargetVolName(volumeName) : E_POINTER;
    if (FAILED(hr)) {
      Log().Error(engtexts::kSetTargetVolNameFailed);
      return Exit(hr);
    }
  }
  const bool masterLog = m_Config->IsMasterLogNeeded();
  // The master log goes in before the BCD export and boot files; its counts here are only
  // estimates, rewritten at the plan step further down.
  if (masterLog && FAILED(hr = UpdateAndAddMasterLog())) {
    Log().Error(engtexts::kUpdateAndAddMasterLogFailed);
    return Exit(hr);
  }
  if (m_Config->IsBCDExportNeeded() && FAILED(hr = ExportBCD())) {
    Log().Error(engtexts::kExportBCDFailed);
    return Exit(hr);
  }
  wstring16 autorun, icon;
  if (SUCCEEDED(m_Config->GetAutorunFiles(autorun, icon))) {
    for (const wstring16* file : {&autorun, &icon})
      if (!file->empty()) m_FileCopier.ForceAddElement(file->c_str(), engtexts::kMediaRoot, kAll);
  }
  if (m_Config->IsBootable() && FAILED(hr = AddBootFiles(target, volumeName))) return Exit(hr);

  // Set just before the copy engine plans, after every forced element is in place.
  m_FileCopier.SetConfigParameter(kParamFillingMode, IntParam(1));
  m_FileCopier.SetConfigParameter(kParamAddAskMediaFiles, IntParam(m_Config->IsAskMediaFilesNeeded() ? 1 : 0));
  if (FAILED(hr = m_FileCopier.Prepare())) {
    Log().Error(engtexts::kPrepareFailed);
    return Exit(hr);
  }
  // The counts of the master log are those of the plan just made, with every file of the copy.
  if (masterLog && FAILED(hr = WriteMasterLogCounts(true))) {
    Log().Error(engtexts::kUpdateAndAddMasterLogFailed);
    return Exit(hr);
  }
  if (m_Config->IsBackupTableNeeded()) {
    // With the USB preload the table is written into the preload folder at the OTC location;
    // otherwise the copy engine processes it itself.
    hr = m_FakeDirectOTC ? m_FileCopier.WriteBackupTable(Join(m_OTCLocation, engtexts::kPreloadFolder))
                         : m_FileCopier.ProcessBackupTable();
    // Every backup-table failure comes back as one code, whatever the copy engine returned.
    if (FAILED(hr)) return Exit(kBackupTableFailed);
  }
  return Exit(S_OK);
}

HRESULT ZRVArchiver::AddBootFiles(const zvfilecopier::ZVDeviceInfo& inTarget, const wstring16& inVolumeName) {
  HRESULT hr = S_OK;
  if (inTarget.m_Type == DEVICE_TYPE_OPTICAL_DEVICE || inTarget.m_Type == DEVICE_REMOVABLE_USB_DEVICE) {
    wstring16 image = inVolumeName;
    // On USB the volume name serves as the image argument; only optical targets read a boot image
    // from Config.
    if (inTarget.m_Type == DEVICE_TYPE_OPTICAL_DEVICE && FAILED(hr = m_Config->GetBootImg(image))) {
      Log().Error(engtexts::kGetBootImgFailed);
      return hr;
    }
    hr = m_FileCopier.SetTargetBootable(true, image, true, m_Config->IsSetOEMID(), m_Config->GetBootOption5());
    if (FAILED(hr)) {
      Log().Error(engtexts::kSetTargetBootableFailed);
      return hr;
    }
  }
  struct BootFile {
    HRESULT (Config::*get)(wstring16&);
    zvlib::ZVLogFormat getFailed;
    zvlib::ZVLogFormat logged;
    zvlib::ZVLogFormat addFailed;
  };
  // BCD and SDI go into the media boot folder in this order, and the first failure ends the loop.
  // An empty path from Config means the edition has no such file.
  const BootFile files[] = {{&Config::GetBCD, engtexts::kGetBCDFailed, engtexts::kBCDPath, engtexts::kAddBCDFailed},
                            {&Config::GetSDI, engtexts::kGetSDIFailed, engtexts::kSDIPath, engtexts::kAddSDIFailed}};
  for (const BootFile& f : files) {
    wstring16 path;
    if (FAILED(hr = (m_Config->*f.get)(path))) {
      Log().Error(f.getFailed);
      return hr;
    }
    Log().Info(f.logged, path);
    if (!path.empty() && FAILED(hr = AddBootFile(path, engtexts::kMediaBootFolder))) {
      Log().Error(f.addFailed);
      return hr;
    }
  }
  wstring16 bootMgr;
  if (FAILED(hr = m_Config->GetBootMGR(inTarget.m_Type, bootMgr))) {
    Log().Error(engtexts::kGetBootMGRFailed);
    return hr;
  }
  // The boot manager goes to the medium's root, and its path depends on the target type.
  if (!bootMgr.empty() && FAILED(hr = AddBootFile(bootMgr, engtexts::kMediaRoot))) {
    Log().Error(engtexts::kAddBootMGRFailed);
    return hr;
  }
  return S_OK;
}

HRESULT ZRVArchiver::AddBootFile(const wstring16& inPath, const WCHAR* inMediaFolder) {
  const std::size_t cut = inPath.find_last_of(u'\\');
  // The name is what follows the last backslash, e.g. "C:\Boot\BCD" gives "BCD", placed at
  // Join(inMediaFolder, "BCD").
  const wstring16 name = cut == wstring16::npos ? inPath : inPath.substr(cut + 1);
  const wstring16 target = Join(inMediaFolder, name.c_str());
  // One name on the medium holds one file: the edition's boot file, which the medium boots with,
  // rather than the recovery files' copy of the same name.
  for (const wstring16& replaced : m_FileCopier.RemoveSourcesOfTarget(target))
    Log().Info(engtexts::kBootFileTakesPlace, inPath, replaced, target);
  wstring16 source = inPath;
  LONGLONG flag = 0;
  // GetFlagForPath succeeding means inPath is already a source, so the boot file is sent through a
  // copy in the temporary folder to give it a source path of its own.
  if (SUCCEEDED(m_FileCopier.FileContainer().GetFlagForPath(flag, inPath))) {
    wstring16 folder;
    HRESULT hr = m_TempFolder.Get(folder);
    if (FAILED(hr)) return hr;
    // Below a folder of the medium's own names, so that two boot files of one name never meet.
    wstring16 copyFolder = folder + engtexts::kBootFilesFolder;
    // Creation errors are ignored: the folder may already exist from an earlier boot file; a real
    // failure surfaces at CopyFileW.
    CreateDirectoryW(copyFolder.c_str(), nullptr);
    if (wstring16(inMediaFolder) != engtexts::kMediaRoot) {
      copyFolder += inMediaFolder;
      CreateDirectoryW(copyFolder.c_str(), nullptr);
    }
    source = Join(copyFolder, name.c_str());
    // FALSE lets a copy from an earlier Prepare be overwritten.
    if (!CopyFileW(inPath.c_str(), source.c_str(), FALSE)) return SystemError();
    Log().Info(engtexts::kBootFileOwnCopy, inPath, source, target);
  }
  return m_FileCopier.ForceAddElement(source.c_str(), inMediaFolder, kFirst);
}

HRESULT ZRVArchiver::Start() {
  Log().Entering(engtexts::kStartEntry);
  m_FailureSubject.clear();
  zvfilecopier::ZVDeviceInfo target;
  // An unreadable target counts as unknown, so no OTC flag is written after the copy.
  if (FAILED(m_FileCopier.GetTargetInfo(target))) target.m_Type = DEVICE_TYPE_UNKNOWN;
  const HRESULT copied = m_FileCopier.StartCopy();
  if (FAILED(copied)) {
    // A source changed since the plan stops the copy before the next medium: the copy engine names it.
    m_FailureSubject = m_FileCopier.FailedSource();
    // The temporary preload is kept on failure; only a finished copy reaches
    // RemoveTemporaryPreload.
    return Exit(copied);
  }
  if (m_Config && m_Config->IsOTCNeeded() && target.m_Type == DEVICE_REMOVABLE_USB_DEVICE) {
    // The flag is written only on a USB target and only after a successful copy.
    const HRESULT hr = CreateOTCFlagOnDisk(target.m_DeviceLetter);
    if (FAILED(hr)) {
      Log().Error(engtexts::kCreateOTCFlagFailed);
      return Exit(hr);
    }
  }
  RemoveTemporaryPreload();
  // Returns the copy's own result, which may be a success code other than S_OK.
  return Exit(copied);
}

// ---- master log

HRESULT ZRVArchiver::UpdateAndAddMasterLog() {
  Log().Entering(engtexts::kUpdateAndAddMasterLogEntry);
  if (!m_Config) return Exit(E_FAIL);
  wstring16 editionLog;
  HRESULT hr = m_Config->GetMasterLogPath(editionLog);
  if (FAILED(hr)) {
    Log().Error(engtexts::kGetMasterLogPathFailed);
    return Exit(hr);
  }
  Log().Info(engtexts::kMasterLogPath, editionLog);
  wstring16 folder;
  if (FAILED(hr = m_TempFolder.Get(folder))) return Exit(hr);
  const wstring16 local = folder + engtexts::kMasterLogName;
  // An older MASTER.LOG in the temporary folder is removed so that nothing from an earlier copy
  // carries over.
  if (Exists(local)) DeleteFileW(local.c_str());
  if (!editionLog.empty()) {
    if (!CopyFileW(editionLog.c_str(), local.c_str(), FALSE)) return Exit(SystemError());
    // Cleared to normal so that a read-only edition log can still be written by
    // WriteMasterLogCounts.
    SetFileAttributesW(local.c_str(), FILE_ATTRIBUTE_NORMAL);
  } else {
    // With no edition log, the file starts empty and holds only the counts written next.
    HANDLE h = CreateFileW(local.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const HRESULT error = SystemError();
      Log().Error(engtexts::kCreateFileFailed, local);
      return Exit(error);
    }
    CloseHandle(h);
  }
  // The counts of the sources known now; Prepare writes those of the final plan over them.
  if (FAILED(hr = WriteMasterLogCounts(false))) return Exit(hr);
  // MASTER.LOG goes on every medium.
  if (FAILED(hr = m_FileCopier.ForceAddElement(local.c_str(), engtexts::kMediaRoot, kAll))) {
    Log().Error(engtexts::kAddMasterLogFailed);
    return Exit(hr);
  }
  return Exit(S_OK);
}

HRESULT ZRVArchiver::WriteMasterLogCounts(bool inFromPlan) {
  UINT64 totalSize = 0;
  HRESULT hr = GetSourceTotalSize(totalSize);
  if (FAILED(hr)) {
    Log().Error(engtexts::kGetSourceTotalSizeFailed);
    return hr;
  }
  Log().Info(engtexts::kTotalSize, static_cast<int>(totalSize));
  // With inFromPlan, the plan's count is used as is; otherwise it is replaced by the estimate for
  // the current medium.
  int mediaCount = m_FileCopier.GetCurrentMediaCount();
  if (!inFromPlan && FAILED(hr = GetMediaCountForType(MEDIA_TYPE_CURRENT, mediaCount))) {
    Log().Error(engtexts::kGetMediaCountForTypeFailed);
    return hr;
  }
  Log().Info(engtexts::kNumMedia, mediaCount);
  wstring16 folder;
  if (FAILED(hr = m_TempFolder.Get(folder))) return hr;
  // Runs after every count is known, so a failed count leaves the file as it was.
  return WriteMasterLogKeys(folder + engtexts::kMasterLogName, mediaCount, totalSize, FCUtils::IsPE(), FCUtils::IsXP());
}

// ---- BCD export

HRESULT ZRVArchiver::ExportBCD() {
  Log().Entering(engtexts::kExportBCDEntry);
  if (!m_Config) return Exit(E_FAIL);
  // One PE check serves both the XP branch and the later branch.
  const bool pe = zvlib::CZVPE().IsWinPE(TRUE) != FALSE;
  wstring16 location;
  bool isRecoveryPartition = false;
  if (FCUtils::IsXP() && pe) {
    m_Config->GetRPFilesLocation(location, isRecoveryPartition);
    location = WithoutTrailingBackslashes(location);
    // On XP inside PE, the markers are made when missing and, with the split log if present, added
    // to every medium.
    for (const WCHAR* marker : {engtexts::kHPCDMarker, engtexts::kRCBootMarker}) {
      const wstring16 path = location + marker;
      CreateMarkerWhenMissing(path);
      m_FileCopier.ForceAddElement(path.c_str(), engtexts::kMediaRoot, kAll);
    }
    const wstring16 splitLog = location + engtexts::kPreloadSplitLog;
    if (Exists(splitLog)) m_FileCopier.ForceAddElement(splitLog.c_str(), engtexts::kMediaRoot, kAll);
  }
  // Only Seven goes on to export or locate the BCD; other systems stop here successfully.
  if (!FCUtils::IsSeven()) return Exit(S_OK);

  HRESULT hr = S_OK;
  if (pe) {
    // Inside PE no export is run; only the recovery location is read, and its result decides
    // kBCDHandOverFailed.
    hr = m_Config->GetRPFilesLocation(location, isRecoveryPartition);
  } else {
    wstring16 folder;
    if (FAILED(hr = m_TempFolder.Get(folder))) return Exit(hr);
    const wstring16 store = folder + engtexts::kExportedStoreName;
    zvlib::CZVWin64OS redirection;
    // Redirection is off for both export runs and turned back on before any return.
    redirection.DisableFsRedirection();
    bool exported = RunExport(store);
    if (!exported) {
      // One retry, after a pause, covers a first run that left no store.
      Sleep(kBeforeRetryMs);
      exported = RunExport(store);
    }
    redirection.EnableFsRedirection();
    if (!exported) return Exit(kExportedStoreMissing);
    // The exported store goes into the WinRE folder on the first medium only.
    hr = m_FileCopier.ForceAddElement(store.c_str(), engtexts::kMediaWinREFolder, kFirst);
  }
  if (FAILED(hr)) return Exit(kBCDHandOverFailed);

  // The boot manager's path comes from the recovery location; a failure to read that location is
  // reported as kBootMgrNotAdded.
  hr = m_Config->GetRPFilesLocation(location, isRecoveryPartition);
  const wstring16 bootMgr = WithoutTrailingBackslashes(location) + engtexts::kBootMgrName;
  Log().Info(engtexts::kPutBootMgr);
  if (FAILED(hr) || FAILED(m_FileCopier.ForceAddElement(bootMgr.c_str(), engtexts::kMediaWinREFolder, kFirst)))
    return Exit(kBootMgrNotAdded);
  return Exit(S_OK);
}

// ---- OTC

int ZRVArchiver::GetORLModeKind() {
  // A missing Config counts as mode 0 and so gives 0, like any mode not listed.
  switch (m_Config ? m_Config->GetMode() : 0) {
    case ORL_FACTORY_STATE:
      return 1;
    case ORL_OTC:
      return 2;
    case ORL_EHC:
      return 3;
    default:
      return 0;
  }
}

HRESULT ZRVArchiver::SetFakeDirectOTCOnTarget() {
  Log().Entering(engtexts::kSetFakeDirectOTCEntry);
  zvfilecopier::ZVDeviceInfo target;
  if (SUCCEEDED(m_FileCopier.GetTargetInfo(target))) {
    // Targets other than optical or USB, or an unreadable target, leave m_FakeDirectOTC as it was;
    // the call always succeeds.
    if (target.m_Type == DEVICE_TYPE_OPTICAL_DEVICE) m_FakeDirectOTC = false;
    if (target.m_Type == DEVICE_REMOVABLE_USB_DEVICE) m_FakeDirectOTC = true;
  }
  return Exit(S_OK);
}

bool ZRVArchiver::GetFakeDirectOTCOnTarget() { return m_FakeDirectOTC; }

HRESULT ZRVArchiver::SetOTCLocation(const wstring16& inLocation) {
  m_OTCLocation = inLocation;
  // Each new location is passed straight to preload adoption, so the folder matches m_OTCLocation.
  AdoptTemporaryPreload();
  return S_OK;
}

HRESULT ZRVArchiver::FindOTCLocation(INT64 inTotalSizeMB, wstring16& outLocation) {
  Log().Entering(engtexts::kFindOTCLocationEntry, static_cast<int>(inTotalSizeMB));
  // A negative size counts as 0 MB.
  const auto total = static_cast<ULONGLONG>(inTotalSizeMB < 0 ? 0 : inTotalSizeMB);
  if (m_TargetDeviceType == DEVICE_REMOVABLE_USB_DEVICE) {
    Log().Info(engtexts::kUSBTarget);
    // Set before the target is read, so it stays true even when this call fails.
    m_FakeDirectOTC = true;
    zvfilecopier::ZVDeviceInfo target;
    const HRESULT hr = m_FileCopier.GetTargetInfo(target);
    if (FAILED(hr)) {
      Log().Error(engtexts::kGetTargetInfoFailed, static_cast<unsigned>(hr));
      return Exit(kOTCTargetInfoFailed);
    }
    m_OTCLocation = wstring16(1, target.m_DeviceLetter) + u":\\";
    // Free space must be strictly greater: with 5000 MB free and 5000 MB needed the drive is
    // refused and the location cleared.
    if (FCUtils::GetFreeSpace(m_OTCLocation) <= total) {
      m_OTCLocation.clear();
      Log().Error(engtexts::kNotEnoughSpaceForTemp);
      return Exit(kNoSpaceForOTC);
    }
    Log().Info(engtexts::kOTCLocation, m_OTCLocation);
    outLocation = m_OTCLocation;
    return Exit(S_OK);
  }
  if (m_TargetDeviceType != DEVICE_TYPE_OPTICAL_DEVICE) return Exit(kOTCTargetNotSupported);

  Log().Info(engtexts::kODDTarget);
  m_FakeDirectOTC = false;
  WCHAR temp[MAX_PATH] = {};
  const DWORD length = GetTempPathW(MAX_PATH, temp);
  const wstring16 candidate = length > 0 && length < MAX_PATH ? Join(temp, engtexts::kTmpOTC) : wstring16();
  // The first three characters of the temp path, e.g. "C:\", name the drive whose free space is
  // checked.
  if (candidate.size() >= 3 && FCUtils::GetFreeSpace(candidate.substr(0, 3)) > total) {
    m_OTCLocation = candidate;
    outLocation = candidate;
    // Only the temp-folder choice adopts a preload here; USB leaves it to m_FakeDirectOTC.
    AdoptTemporaryPreload();
    return Exit(S_OK);
  }
  wstring16 rpLocation;
  bool isRecoveryPartition = false;
  if (!m_Config || FAILED(m_Config->GetRPFilesLocation(rpLocation, isRecoveryPartition))) return Exit(E_FAIL);
  // Uppercased so it compares with the loop's uppercase letters; the recovery drive is never
  // chosen.
  const WCHAR rpLetter = rpLocation.empty() ? 0 : zvplatform::ToUpper(rpLocation[0]);
  for (WCHAR letter = u'C'; letter <= u'Z'; ++letter) {
    if (letter == rpLetter) continue;
    const wstring16 root = wstring16(1, letter) + u":\\";
    // Only fixed drives are candidates, so removable and network drives are skipped.
    if (GetDriveTypeW(root.c_str()) != DRIVE_FIXED) continue;
    const ULONGLONG free = FCUtils::GetFreeSpace(root);
    Log().Variable(engtexts::kVarFreeSize, static_cast<LONGLONG>(free));
    Log().Variable(engtexts::kVarTotalSize, static_cast<LONGLONG>(inTotalSizeMB));
    if (free > total) {
      Log().Info(engtexts::kMatchingPath, root);
      // The first drive with room wins, scanning from C; m_OTCLocation is not changed on this
      // path.
      outLocation = root + engtexts::kTmpOTCOnDrive;
      return Exit(S_OK);
    }
  }
  return Exit(kNoSpaceForOTC);
}

HRESULT ZRVArchiver::isOTCLocation(WCHAR inLetter, bool& outIsOTC) {
  Log().Entering(engtexts::kIsOTCLocationEntry, inLetter);
  const wstring16 root = wstring16(1, inLetter) + u":\\";
  // Both the recovery label, compared without case, and the OTC marker must be present.
  outIsOTC = zvplatform::EqualsNoCase(GetVolumeBootLabel(root), engtexts::kRecoveryLabel) && IsDiskOrlindeOTC(root);
  if (outIsOTC) Log().Info(engtexts::kOTCLocationYes, root);
  return Exit(S_OK);
}

bool ZRVArchiver::IsDiskOrlindeOTC(const wstring16& inLocation) {
  Log().Entering(engtexts::kIsDiskOrlindeOTCEntry, inLocation);
  // An empty location is never an OTC disk.
  if (inLocation.empty()) return Log().Exiting(false);
  return Log().Exiting(FCUtils::FileExists(Join(inLocation, engtexts::kOTCMarker)));
}

HRESULT ZRVArchiver::CreateOTCFlagOnDisk(WCHAR inLetter) {
  Log().Entering(engtexts::kCreateOTCFlagEntry, inLetter);
  const wstring16 path = wstring16(1, inLetter) + u":\\" + engtexts::kOTCMarker;
  // A marker already present counts as success and is left untouched.
  if (FCUtils::FileExists(path)) return Exit(S_OK);
  // CREATE_NEW also fails if the file appeared after the check above, and that ends in E_FAIL.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    Log().Info(engtexts::kCreateFileFailed, path);
    return Exit(E_FAIL);
  }
  CloseHandle(h);
  return Exit(S_OK);
}

// ---- recovery folders

HRESULT ZRVArchiver::RenameVQMFoldersIfNeeded() {
  Log().Entering(engtexts::kRenameVQMFoldersEntry);
  if (m_Config && m_Config->NeedsVQMFolderRename()) {
    wstring16 location;
    bool isRecoveryPartition = false;
    m_Config->GetRPFilesLocation(location, isRecoveryPartition);
    location = WithoutTrailingBackslashes(location);
    const std::pair<const WCHAR*, const WCHAR*> renames[] = {
        {engtexts::kVQMBootUpper, engtexts::kVQMBoot},
        {engtexts::kVQMRecoveryUpper, engtexts::kVQMRecovery},
        {engtexts::kVQMSourcesUpper, engtexts::kVQMSources}};
    // Each rename's result is ignored, so a missing folder or an existing lowercase one does not
    // stop the others, and the call always returns S_OK.
    if (!location.empty())
      for (const auto& [from, to] : renames) MoveFileW((location + from).c_str(), (location + to).c_str());
  }
  return Exit(S_OK);
}

}  // namespace ZrvGenericArchiver
