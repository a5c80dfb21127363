// ZVFileCopier: the copy of the planned media, one after the other: copy, verification, commit,
// reports, the question whether to go on and the wait for the next medium, with retries and one
// engine failover. Written as a loop: each round is one attempt at one medium.
#include <algorithm>
#include <map>
#include <set>

#include "disks/ZVVolume.h"
#include "filecopier/FCUtils.h"
#include "filecopier/ZVFileCopier.h"
#include "filecopier/fcresults.h"
#include "filecopier/fctexts.h"
#include "filecopier/targets/ZVDevice.h"
#include "foundation/ZVLog.h"
#include "win/clock.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/text.h"

namespace zvfilecopier {

namespace {

zvlib::CZVLog& Log() { return *zvlib::CZVLog::GetInstance(); }

HRESULT Exit(HRESULT hr) { return static_cast<HRESULT>(Log().Exiting(static_cast<int>(hr))); }

constexpr ULONGLONG kBytesPerMB = 1048576;
constexpr DWORD kValidationPauseMs = 500;
constexpr LONG kNoMediumFound = -1;  // no medium kind has every flag

bool IsOptical(const ZVDevice* device) { return device && device->m_Info.m_Type == DEVICE_TYPE_OPTICAL_DEVICE; }

// A folder the change check has just listed whole is not walked again.
LONGLONG SourceBytes(const wstring16& inPath, const std::map<wstring16, ULONGLONG>& inListed) {
  if (const auto listed = inListed.find(inPath); listed != inListed.end()) return static_cast<LONGLONG>(listed->second);
  const LONGLONG size = PathIsDirectoryW(inPath.c_str()) ? FCUtils::GetFolderSize(inPath) : FCUtils::GetFileSize(inPath);
  return size > 0 ? size : 0;
}

}  // namespace

HRESULT ZVFileCopier::DoStartCopy() {
  Log().Entering(fctexts::kDoStartCopyEntry);
  PostObserverMessage(FC_EVENT_STARTED, FC_SUBTYPE_START);
  if (!m_TargetDevice) {
    Log().Error(fctexts::kStartNoTarget);
    return Exit(ERROR_START_WITHOUT_TARGET);
  }
  m_MediaNumber = 1;
  m_SkippedCount = 0;
  m_LeftOff.clear();
  m_LeftOffCount = 0;
  m_KeptEarlierCount = 0;
  Log().Step(fctexts::kStepTargetBegin);
  if (ZVITarget* target = m_TargetDevice->GetTargetInterface()) {
    target->m_WorkFilesLeft.clear();
    target->begin();
  }
  m_DBSessionManager.SetSessionStatus(kSessionStatusCopying);
  const HRESULT hr = Continue();
  if (hr == CANCELED_BY_USER) {
    if (m_TargetDevice)
      if (ZVITarget* target = m_TargetDevice->GetTargetInterface()) target->end();
    Log().Error(fctexts::kCanceledByUser);
    return Exit(hr);
  }
  if (FAILED(hr)) return Exit(hr);
  ZVITarget* target = m_TargetDevice ? m_TargetDevice->GetTargetInterface() : nullptr;
  if (!target) {
    Log().Error(fctexts::kTargetNull);
    return Exit(ERROR_TARGET_NULL);
  }
  target->end();
  m_DBSessionManager.SetSessionStatus(kSessionStatusDone);
  if (m_Observer) m_Observer->CopyHasFinished();
  return Exit(S_OK);
}

// After a failed medium that the observer wants to try again. Bounded for every failover count:
// a count below 1 allows no retry; an optical target switches to the failover engine once, at the
// retry that reaches the count.
HRESULT ZVFileCopier::ApplyRetryRule() {
  ++m_RetryCount;
  const ULONG limit = m_Config.Failover_count > 0 ? static_cast<ULONG>(m_Config.Failover_count) : 0;
  if (m_RetryCount > limit) {
    m_bFailoverDone = true;
    return E_FAIL;
  }
  if (!IsOptical(m_TargetDevice)) {
    m_bFailoverDone = true;
    return S_OK;
  }
  if (m_RetryCount == limit && !m_bFailoverDone) {
    // The switch re-creates the devices: the target is dropped before and bound to what the
    // device manager answers (null when its drive is gone).
    ZVDevice* current = m_TargetDevice;
    m_TargetDevice = nullptr;
    ZVDevice* device = current;
    const HRESULT switched = m_DeviceManager ? m_DeviceManager->LoadFailOverEngine(current, device) : E_FAIL;
    m_TargetDevice = device;
    SelectTargetDriveOfFinder();
    if (FAILED(switched) || !device) {
      Log().Error(fctexts::kLoadFailoverEngineFailed);
      return ERROR_LOAD_FAILOVER_ENGINE;
    }
    m_bFailoverDone = true;
  }
  return S_OK;
}

HRESULT ZVFileCopier::WaitForNextMedium(ZVITarget* inTarget, MediumWait inWait) {
  // After a verified medium the request was not announced before the first wait; after a refusal
  // it is, before the refusal itself. The other waits announce it at the top of every round.
  const bool announceEachRound = inWait != MediumWait::AfterVerifiedMedium;
  m_bWaitCancelled = false;
  for (;;) {
    if (announceEachRound) PostObserverMessage(FC_EVENT_REQUEST_NEW_MEDIA, FC_SUBTYPE_START);
    if (FAILED(QueryNextMedia(m_InsertedMediaType))) {
      // The wait was aborted (or the drive failed): end the copy instead of waiting for ever.
      Log().Error(fctexts::kCanceledByUser);
      return CANCELED_BY_USER;
    }
    PostObserverMessage(FC_EVENT_REQUEST_NEW_MEDIA, FC_SUBTYPE_END);
    PostObserverMessage(FC_EVENT_MEDIA_VALIDATION, FC_SUBTYPE_START);
    if (SUCCEEDED(ValidateMedia())) break;
    inTarget->OpenTray();
    if (inWait == MediumWait::AfterMedium) {
      bool goOn = true;
      if (m_Observer) m_Observer->CopyMediaSucceeded(goOn);
      if (!goOn) return S_FALSE;
    }
    // A resume waits for the refused medium to be replaced before it asks again.
    if (inWait == MediumWait::Resume && FAILED(QueryNextMedia(m_InsertedMediaType))) {
      Log().Error(fctexts::kCanceledByUser);
      return CANCELED_BY_USER;
    }
    if (inWait == MediumWait::AfterVerifiedMedium) PostObserverMessage(FC_EVENT_REQUEST_NEW_MEDIA, FC_SUBTYPE_START);
    PostObserverMessage(FC_EVENT_MEDIA_VALIDATION, FC_SUBTYPE_ERROR);
    if (m_bWaitCancelled) {
      Log().Error(fctexts::kCanceledByUser);
      return CANCELED_BY_USER;
    }
    if (inWait == MediumWait::Retry) Sleep(kValidationPauseMs);
  }
  PostObserverMessage(FC_EVENT_MEDIA_VALIDATION, FC_SUBTYPE_END);
  inTarget->LockDrive();
  return S_OK;
}

HRESULT ZVFileCopier::ReadyDiscForRetry() {
  Log().Entering(fctexts::kReadyDiscForRetryEntry);
  ZVITarget* target = m_TargetDevice ? m_TargetDevice->GetTargetInterface() : nullptr;
  if (!target) return Exit(ERROR_TARGET_NULL);
  m_TargetDevice->ForceIdleState();
  m_TargetDevice->RefreshInfo();
  if (target->IsLoadedMediumErasable()) {
    bool erase = false;
    if (m_Observer) m_Observer->RWDiscWillBeFormatted(erase);
    if (!erase) return Exit(CANCELED_BY_USER);  // the disc keeps its data
    if (SUCCEEDED(target->EraseMedium())) return Exit(S_OK);
    Log().Error(fctexts::kEraseForRetryFailed);
  }
  target->UnlockDrive();
  target->OpenTray();
  return Exit(WaitForNextMedium(target, MediumWait::Retry));
}

HRESULT ZVFileCopier::ReadNextMediumContent(ZVITarget* inTarget, std::vector<wstring16>& outDestinations,
                                            std::vector<wstring16>& outSources) {
  std::map<wstring16, ULONGLONG> listed;
  if (FAILED(DetectFileChanges(&listed))) {
    inTarget->UnlockDrive();
    Log().Error(fctexts::kContinueSourceFilesChanged);
    return ERROR_CHECK_SOURCE_FILES_HAVE_CHANGED;
  }
  Log().Step(fctexts::kStepGetNextMediaContent, m_MediaSize);
  if (FAILED(GetNextMediaContent(outDestinations, m_MediaSize, outSources))) {
    inTarget->UnlockDrive();
    Log().Error(fctexts::kContinueGetMediaContentFailed);
    return ERROR_START_GET_MEDIA_CONTENT_FAILED;
  }
  Log().Info(fctexts::kFileList);
  for (std::size_t i = 0; i < outSources.size(); ++i) {
    if (FCUtils::ContainsNoCase(fctexts::kBootImage, outSources[i])) {
      outSources.erase(outSources.begin() + static_cast<std::ptrdiff_t>(i));
      outDestinations.erase(outDestinations.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  ULONGLONG bytes = 0;
  for (const wstring16& source : outSources) bytes += static_cast<ULONGLONG>(SourceBytes(source, listed));
  inTarget->m_MediaSizeMB = static_cast<LONGLONG>(bytes / kBytesPerMB);
  inTarget->m_MeasuredSources = outSources;
  inTarget->m_MeasuredBytes = bytes;
  return S_OK;
}

HRESULT ZVFileCopier::RetryFailedMedium(ZVITarget* inTarget) {
  inTarget->UnlockDrive();
  inTarget->OpenTray();
  PostObserverMessage(FC_EVENT_COPY, FC_SUBTYPE_ERROR);
  bool retry = true;
  if (m_Observer) m_Observer->CopyFailed(retry);
  if (!retry) return CANCELED_BY_USER;
  const HRESULT rule = ApplyRetryRule();
  if (FAILED(rule)) return rule;
  ZVITarget* retryTarget = m_TargetDevice->GetTargetInterface();
  const HRESULT waited = WaitForNextMedium(retryTarget, MediumWait::Retry);
  if (FAILED(waited)) return waited;
  return S_FALSE;
}

HRESULT ZVFileCopier::VerifyWrittenMedium(ZVDevice* inDevice, ZVITarget* inTarget,
                                          const std::vector<wstring16>& inSources,
                                          const std::vector<wstring16>& inDestinations, SkippedFiles& ioSkipped) {
  Log().Step(fctexts::kStepVerify);
  PostObserverMessage(FC_EVENT_VERIFYING, FC_SUBTYPE_START);
  Log().Info(fctexts::kStartVerif);
  HRESULT verified;
  HRESULT settledAfter;
  for (;;) {
    m_DBSessionManager.HoldCommits();
    verified = inTarget->Verify(inSources, inDestinations, ioSkipped, m_Config.VerifMode);
    m_DBSessionManager.WriteHeldCommits();
    if (verified == CANCELED_BY_USER) {
      Log().Error(fctexts::kContinueCanceledByUser);
      return CANCELED_BY_USER;
    }
    // The medium was compared with the sources as they are now: one that moved since its
    // read proves nothing of what was written, and is named before the result counts.
    settledAfter = SettleChangedFiles(inTarget, inSources, inDestinations, ioSkipped);
    if (FAILED(settledAfter)) {
      inTarget->UnlockDrive();
      return settledAfter;
    }
    // A disk's medium is compared again without what was left off.
    if (settledAfter == S_FALSE && FAILED(verified) && !IsOptical(inDevice)) continue;
    break;
  }
  if (settledAfter == S_FALSE && IsOptical(inDevice)) {
    const HRESULT ready = ReadyDiscForRetry();
    if (FAILED(ready)) return ready;
    return S_FALSE;
  }
  if (FAILED(verified)) {
    Log().Info(fctexts::kVerifFailed);
    PostObserverMessage(FC_EVENT_VERIFYING, FC_SUBTYPE_ERROR);
    bool retry = false;
    Log().Step(fctexts::kStepQueryRetry);
    if (m_Observer) m_Observer->VerifFailed(retry);
    if (!retry) {
      PostObserverMessage(FC_EVENT_FINISHED, FC_SUBTYPE_END);
      return verified;
    }
    const HRESULT rule = ApplyRetryRule();
    if (FAILED(rule)) {
      Log().Error(fctexts::kRetryCountAboveFailover);
      return rule;
    }
    if (IsOptical(m_TargetDevice)) {
      const HRESULT ready = ReadyDiscForRetry();
      if (FAILED(ready)) return ready;
    }
    return S_FALSE;  // the same medium again
  }
  Log().Info(fctexts::kVerifSucceeded);
  inTarget->MediumDone();
  PostObserverMessage(FC_EVENT_VERIFYING, FC_SUBTYPE_END);
  Log().Step(fctexts::kStepCommitMediaBurning, m_MediaNumber);
  return S_OK;
}

HRESULT ZVFileCopier::DoContinue() {
  Log().Entering(fctexts::kDoContinueEntry);
  for (;;) {
    ZVDevice* device = m_TargetDevice;
    if (!device) {
      Log().Error(fctexts::kContinueTargetNull);
      return Exit(ERROR_TARGET_NULL);
    }
    ZVITarget* target = device->GetTargetInterface();
    if (!target) {
      Log().Error(fctexts::kContinueNoTargetInterface);
      return Exit(ERROR_TARGET_NULL);
    }
    std::vector<wstring16> destinations, sources;
    if (const HRESULT read = ReadNextMediumContent(target, destinations, sources); FAILED(read)) return Exit(read);

    Log().Step(fctexts::kStepBeginMediaBurning, m_MediaNumber);
    m_DBSessionManager.SetMediaFilesState(kFileBeingWritten, m_MediaNumber);
    SetState(GetFCState(FC_STATE_COPYING));
    // A medium whose every file was left off is not written: the disc in the drive serves the next.
    if (NothingLeftToWrite(sources, SkippedFiles(m_LeftOff.begin(), m_LeftOff.end()))) {
      Log().Warning(fctexts::kNothingLeftOnMedium, m_MediaNumber);
      PostObserverMessage(FC_EVENT_COPY, FC_SUBTYPE_NOT_DEFINED);
      m_DBSessionManager.ClearFailure();
      const int next = m_DBSessionManager.GetNextMediaToBurn();
      if (FAILED(m_DBSessionManager.Failure())) {
        target->UnlockDrive();
        return Exit(m_DBSessionManager.Failure());
      }
      if (next <= m_MediaNumber) return Exit(CompleteSession());
      m_MediaNumber = next;
      continue;
    }
    Log().Step(fctexts::kStepGetCurrentSessionName);
    wstring16 volumeName = m_VolumeName;
    if (m_MediaCount > 1 && m_Config.NumberVolumeNames) volumeName += zvplatform::Format(u"_%d", m_MediaNumber);
    Log().Info(fctexts::kSessionNameIs, volumeName);
    Log().Step(fctexts::kStepCopy);
    if (IsOptical(device)) {
      device->ForceIdleState();
      if (m_DeviceManager) m_DeviceManager->SetOpticalTargetSwitch(device, m_Config.OpticalTargetSwitch);
    }
    PostObserverMessage(FC_EVENT_COPY, FC_SUBTYPE_START);
    device->m_pDBSessionManager = &m_DBSessionManager;
    device->m_ppTmpFolderFinder = &m_TmpFolderFinder;
    device->m_CurrentMediaNumber = m_MediaNumber;
    target->m_SessionCreated = m_SessionCreated;
    target->m_SessionResumed = m_SessionResumed;
    SkippedFiles skipped(m_LeftOff.begin(), m_LeftOff.end());
    // A disk target's file commits are written in one transaction when its copy (or verification)
    // returns, whatever the outcome, before anything reads the files' states again.
    m_DBSessionManager.HoldCommits();
    const HRESULT copied = target->Copy(sources, destinations, skipped, m_Config.CopyModeEnum, volumeName,
                                        m_Config.TargetCopyText, m_Config.VerifMode == 0);
    m_DBSessionManager.WriteHeldCommits();
    Log().Info(fctexts::kCopyResult, static_cast<DWORD>(copied));
    if (copied == CANCELED_BY_USER) {
      target->UnlockDrive();
      return Exit(CANCELED_BY_USER);
    }
    // What was read must be what was planned: a file changed or gone meanwhile (the copy may have
    // failed over it) is named before the medium counts.
    const HRESULT settled = SettleChangedFiles(target, sources, destinations, skipped);
    if (FAILED(settled)) {
      target->UnlockDrive();
      return Exit(settled);
    }
    // A disc holds what was burnt, and a failed copy is made again: the medium is written anew
    // without what was left off.
    if (settled == S_FALSE && (IsOptical(device) || FAILED(copied))) {
      if (IsOptical(device)) {
        const HRESULT ready = ReadyDiscForRetry();
        if (FAILED(ready)) return Exit(ready);
      }
      continue;
    }
    if (FAILED(copied)) {
      if (const HRESULT retried = RetryFailedMedium(target); FAILED(retried)) return Exit(retried);
      continue;
    }
    Log().Info(fctexts::kCopySucceeded);
    ZVITarget* target2 = device->GetTargetInterface();
    const bool verify = m_Config.VerifMode != 0;
    if (verify) {
      const HRESULT verified = VerifyWrittenMedium(device, target, sources, destinations, skipped);
      if (FAILED(verified)) return Exit(verified);
      if (verified == S_FALSE) continue;  // the medium is written again
    } else {
      target->MediumDone();
      target2->UnlockDrive();
      target2->OpenTray();
      target2->ForceIdleState();
      Log().Step(fctexts::kStepCommitMediaBurningNoVerif, m_MediaNumber);
      m_RetryCount = 0;
    }
    if (IsOptical(device)) m_DBSessionManager.SetMediaFilesState(kFileCommitted, m_MediaNumber);
    // What the user chose not to copy stays uncommitted and is not reported as copied.
    // Files left off for a change are counted apart.
    for (const wstring16& path : skipped) {
      if (m_LeftOff.count(path)) continue;
      Log().Warning(fctexts::kFileSkipped, path);
      ++m_SkippedCount;
    }
    NotifyFilesCopied(volumeName, sources, skipped);
    Log().Step(fctexts::kStepGetNextMediaToBurn);
    m_DBSessionManager.ClearFailure();
    const int next = m_DBSessionManager.GetNextMediaToBurn();
    // Rows that cannot be read are no proof that the session is complete.
    if (FAILED(m_DBSessionManager.Failure())) {
      target2->UnlockDrive();
      return Exit(m_DBSessionManager.Failure());
    }
    if (verify)
      Log().Info(fctexts::kNextMediaToBurn, next);
    else
      Log().Info(fctexts::kNextMedia, next);
    if (verify) {
      m_RetryCount = 0;
      target2->UnlockDrive();
      target2->OpenTray();
    }
    // Nothing planned beyond this medium: the session is complete. (A medium number that does not
    // move on would copy the same medium for ever.)
    if (next <= m_MediaNumber) return Exit(CompleteSession());
    m_MediaNumber = next;
    Log().Step(fctexts::kStepQueryNextMedia);
    bool goOn = true;
    Log().Step(fctexts::kStepQueryContinue);
    if (m_Observer) m_Observer->CopyMediaSucceeded(goOn);
    if (!goOn) {
      PostObserverMessage(FC_EVENT_FINISHED, FC_SUBTYPE_END);
      return Exit(S_OK);
    }
    const HRESULT waited =
        WaitForNextMedium(target2, verify ? MediumWait::AfterVerifiedMedium : MediumWait::AfterMedium);
    if (waited == S_FALSE) {
      PostObserverMessage(FC_EVENT_FINISHED, FC_SUBTYPE_END);
      return Exit(S_OK);
    }
    if (FAILED(waited)) return Exit(waited);
    if (m_State->m_Id != FC_STATE_WAITING_FOR_NEXT_MEDIA && m_State->m_Id != FC_STATE_COPYING) return Exit(E_ACCESSDENIED);
  }
}

std::vector<wstring16> ZVFileCopier::GetWorkFilesLeft() const {
  ZVITarget* target = m_TargetDevice ? m_TargetDevice->GetTargetInterface() : nullptr;
  return target ? target->m_WorkFilesLeft : std::vector<wstring16>();
}

HRESULT ZVFileCopier::CompleteSession() {
  if (m_SkippedCount) Log().Warning(fctexts::kFilesSkippedCount, m_SkippedCount);
  Log().Step(fctexts::kStepCommitSession);
  m_DBSessionManager.CommitSession();
  SetState(GetFCState(FC_STATE_FINISHED));
  ReleaseTarget();
  PostObserverMessage(FC_EVENT_FINISHED, FC_SUBTYPE_END);
  return S_OK;
}

HRESULT ZVFileCopier::QueryNextMedia(LONGLONG inExpectedMediaSize) {
  Log().Entering(fctexts::kQueryNextMediaEntry, inExpectedMediaSize);
  SetState(GetFCState(FC_STATE_WAITING_FOR_NEXT_MEDIA));
  if (!m_TargetDevice) {
    Log().Error(fctexts::kQueryNextMediaTargetNull);
    return Exit(ERROR_TARGET_NULL);
  }
  if (IsOptical(m_TargetDevice)) {
    m_TargetDevice->ForceIdleState();
    // A wait that the observer aborted answers S_OK and leaves the record as it was; the mark
    // tells it from a medium found, so that an abort ends the copy instead of waiting again.
    zvlib::ZVODDMediaInfo media;
    media.type = kNoMediumFound;
    if (FAILED(m_TargetDevice->WaitMedia(&media)) || media.type == kNoMediumFound) return Exit(E_FAIL);
    m_TargetDevice->RefreshInfo();
  }
  return Exit(S_OK);
}

// The files of medium m_MediaNumber; those of put-at-start elements go first. A medium whose files
// cannot be read, or that has none, fails: an empty medium must never be copied and reported.
HRESULT ZVFileCopier::GetNextMediaContent(std::vector<wstring16>& outDestinations, LONGLONG inMediaSize,
                                          std::vector<wstring16>& outSources) {
  Log().Entering(fctexts::kGetNextMediaContentEntry, inMediaSize);
  if (m_Config.SpanOnDemand) {
    Log().Error(fctexts::kGetNextMediaContentNotImplemented);
    return Exit(E_FAIL);
  }
  Log().Step(fctexts::kStepFindFirstMediaFile, m_MediaNumber);
  m_MediumPlan = MediumPlan();
  if (FAILED(m_DBSessionManager.FindFirstMediaFile(m_MediaNumber))) return Exit(E_FAIL);
  FileRecord row;
  HRESULT read;
  while (SUCCEEDED(read = m_DBSessionManager.FindNextMediaFile(row))) {
    Log().Info(fctexts::kAddFile, row.SourcePath, row.DestinationPath);
    m_MediumPlan.files.push_back(row);
    if (row.UserData >= kPutAtStartUserData) {
      outSources.insert(outSources.begin(), row.SourcePath);
      outDestinations.insert(outDestinations.begin(), row.DestinationPath);
    } else {
      outSources.push_back(row.SourcePath);
      outDestinations.push_back(row.DestinationPath);
    }
  }
  // A row that cannot be read would leave its file out of a medium reported complete.
  if (outSources.empty() || read == kRowsUnreadable) return Exit(E_FAIL);
  // The folders of this medium with the files planned below them; the rows of later media aside.
  std::vector<PlannedFolder> folders;
  if (FAILED(m_DBSessionManager.GetFolderFilesLeft(m_MediaNumber, folders))) return Exit(E_FAIL);
  SkippedFiles folderRows;
  for (PlannedFolder& folder : folders) {
    const bool here = std::any_of(m_MediumPlan.files.begin(), m_MediumPlan.files.end(),
                                  [&](const FileRecord& r) { return zvplatform::EqualsNoCase(r.SourcePath, folder.folder); });
    if (!here || folderRows.count(folder.folder)) continue;
    folderRows.insert(folder.folder);
    m_MediumPlan.folders.push_back(std::move(folder));
  }
  // A folder row's own size and date stand for its files, compared one by one.
  std::erase_if(m_MediumPlan.files, [&](const FileRecord& r) {
    return folderRows.count(r.SourcePath) || PathIsDirectoryW(r.SourcePath.c_str());
  });
  return Exit(S_OK);
}

HRESULT ZVFileCopier::NotifyFilesCopied(const wstring16& inVolumeName, const std::vector<wstring16>& inSources,
                                        const SkippedFiles& inSkipped) {
  Log().Entering(fctexts::kNotifyFilesCopiedEntry);
  if (!m_Observer) {
    Log().Error(fctexts::kInvalidObserver);
    return Exit(E_FAIL);
  }
  if (!m_TargetDevice) return Exit(E_FAIL);
  const ZVDeviceInfo& info = m_TargetDevice->m_Info;
  const wstring16 root = wstring16(1, info.m_DeviceLetter) + u":\\";
  UINT64 mediumId = 0;
  switch (info.m_Type) {
    case DEVICE_TYPE_OPTICAL_DEVICE: m_Observer->OpticalMediaCreated(root, inVolumeName, mediumId); break;
    case DEVICE_TYPE_LOCAL_HARD_DRIVE:
    case DEVICE_REMOVABLE_USB_DEVICE: {
      zvlib::CZVString guid;
      DWORD serial = 0;
      zvlib::CZVVolumeInfo::GetZVVolumeIDFromDriveLetter(guid, root.c_str(), &serial);
      m_Observer->DriveMediaCreated(root, info.GetName(), serial, guid.c_str(), mediumId);
      break;
    }
    case DEVICE_TYPE_NETWORK_HARD_DRIVE:
      m_Observer->NetworkMediaCreated(info.m_NetworkPath, fctexts::kNetworkLocation, info.m_NetworkUserName,
                                      info.m_NetworkPassword, mediumId);
      break;
    default: return Exit(E_FAIL);
  }
  // The files read are those of the plan (each was compared with it after the copy): a folder's
  // files as planned, not as the folder holds them now.
  for (const wstring16& source : inSources) {
    const auto planned = std::find_if(m_MediumPlan.folders.begin(), m_MediumPlan.folders.end(),
                                      [&](const PlannedFolder& f) { return zvplatform::EqualsNoCase(f.folder, source); });
    std::vector<wstring16> files;
    if (planned != m_MediumPlan.folders.end() && !planned->files.empty()) {
      // Told in the order of their paths, each once: sorted whole rather than kept in a tree.
      const wstring16 below = source + u"\\";
      files.reserve(planned->files.size());
      for (const FCUtils::FolderFileState& file : planned->files) files.push_back(below + file.path);
      // A file saved into the folder after the plan, before the copy listed it, is on the medium too.
      if (ZVITarget* target = m_TargetDevice->GetTargetInterface())
        for (const wstring16& copied : target->m_FolderFilesCopied)
          if (copied.starts_with(below)) files.push_back(copied);
      std::sort(files.begin(), files.end());
      files.erase(std::unique(files.begin(), files.end()), files.end());
    } else if (PathIsDirectoryW(source.c_str())) {
      std::set<wstring16> below;
      FCUtils::ListFilesBelow(source, below);  // a plan that kept none of the folder's files
      files.assign(below.begin(), below.end());
    } else {
      files.push_back(source);
    }
    for (const wstring16& file : files)
      if (!TouchesSkipped(inSkipped, file)) m_Observer->FileCopied(file, wstring16());
  }
  return Exit(S_OK);
}

}  // namespace zvfilecopier
