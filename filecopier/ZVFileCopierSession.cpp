// ZVFileCopier: reset, clean-up, cancel, purge, drive changes, resume and the detection of sources
// that changed since they were planned.
#include <algorithm>
#include <exception>

#include "filecopier/FCUtils.h"
#include "filecopier/OwnFiles.h"
#include "filecopier/WorkFiles.h"
#include "filecopier/ZVFileCopier.h"
#include "filecopier/fcresults.h"
#include "filecopier/fctexts.h"
#include "filecopier/targets/ZVDevice.h"
#include "foundation/ZVLog.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/text.h"

namespace zvfilecopier {

namespace {

zvlib::CZVLog& Log() { return *zvlib::CZVLog::GetInstance(); }

HRESULT Exit(HRESULT hr) { return static_cast<HRESULT>(Log().Exiting(static_cast<int>(hr))); }

bool IsOptical(const ZVDevice* device) { return device && device->m_Info.m_Type == DEVICE_TYPE_OPTICAL_DEVICE; }

// The backup's index files and the archiver's master log are rewritten after planning on purpose.
bool RewrittenOnPurpose(const wstring16& inPath) {
  return FCUtils::ContainsNoCase(fctexts::kBaseDat, inPath) || FCUtils::ContainsNoCase(fctexts::kSplitLog, inPath) ||
         FCUtils::ContainsNoCase(fctexts::kMasterLog, inPath);
}

// The file a changed row of the plan stands for: a folder's first file that differs from the plan
// (its files are kept until the folder is written), the system's own aside, else the row itself.
wstring16 ChangedFileOfRow(ZVSessionDBManager& inDb, const wstring16& inRow, const OwnFiles& inOwn) {
  std::vector<PlannedFolder> folders;
  if (SUCCEEDED(inDb.GetFolderFilesLeft(0, folders)))
    for (const PlannedFolder& folder : folders)
      if (folder.folder == inRow)
        for (const FCUtils::FolderFileChange& change : FCUtils::FolderChanges(folder.folder, folder.files))
          if (change.planned && !inOwn.Holds(change.path)) return change.path;
  return inRow;
}

// Where the sources are compared with the plan: before each medium of a copy, a file rewritten on
// purpose that is there counts as unchanged, as its row would; a resume takes no exception.
enum class ChangeCheck { BeforeMedium, Resume };

// The first file below the planned folders that differs from the plan, the system's own files
// aside, logged with how; empty when none does.
wstring16 FirstChangedFolderFile(const std::vector<PlannedFolder>& inFolders, const OwnFiles& inOwn,
                                 ChangeCheck inCheck, const SkippedFiles& inLeftOff = {},
                                 std::map<wstring16, ULONGLONG>* outBytes = nullptr) {
  for (const PlannedFolder& folder : inFolders) {
    ULONGLONG bytes = 0;
    const std::vector<FCUtils::FolderFileChange> changes =
        FCUtils::FolderChanges(folder.folder, folder.files, outBytes ? &bytes : nullptr);
    if (outBytes && !(changes.size() == 1 && !changes[0].planned && !changes[0].now)) (*outBytes)[folder.folder] = bytes;
    for (const FCUtils::FolderFileChange& change : changes) {
      // A file new in the folder was never planned: it is left for the next backup, no change.
      if ((!change.planned && change.now) || inOwn.Holds(change.path) || inLeftOff.count(change.path)) continue;
      if (inCheck == ChangeCheck::BeforeMedium && change.now && RewrittenOnPurpose(change.path)) {
        Log().Info(fctexts::kIgnoringBaseAndSplit);
        continue;
      }
      const FCUtils::FolderFileState none;
      const FCUtils::FolderFileState& planned = change.planned ? *change.planned : none;
      const FCUtils::FolderFileState& now = change.now ? *change.now : none;
      if (inCheck == ChangeCheck::Resume)
        Log().Error(fctexts::kSourceFileHasChanged, change.path);
      else
        Log().Error(fctexts::kFileHasChanged, change.path);
      Log().Error(fctexts::kFolderFileChanged, folder.folder, change.path, static_cast<LONGLONG>(planned.size),
                  planned.lastWrite, static_cast<LONGLONG>(now.size), now.lastWrite);
      return change.path;
    }
  }
  return wstring16();
}

}  // namespace

HRESULT ZVFileCopier::DoReset(bool leaveFiles) {
  const wstring16 session = m_DBSessionManager.GetCurrentSessionName();
  if (!session.empty()) RemoveWorkFiles(m_DBSessionManager, session);
  if (!session.empty() && FAILED(m_DBSessionManager.PurgeSession(session))) Log().Error(fctexts::kPurgeFailed);
  ReleaseTarget();
  if (m_TargetDevice) {
    ZVITarget* target = m_TargetDevice->GetTargetInterface();
    if (IsOptical(m_TargetDevice) && target) target->UnlockDrive();
    if (target) {
      target->ClearValidatedMedia();
      target->m_PlannedMediumMB = 0;
    }
    m_TargetDevice = nullptr;
    SelectTargetDriveOfFinder();
  }
  m_MediaNumber = 0;
  m_MediaCount = -1;
  m_SessionPrefix.clear();
  m_RetryCount = 0;
  m_bResumeClosesSession = false;
  if (!leaveFiles) m_FileContainer.Clear();
  CleanUp(true);
  PostObserverMessage(FC_EVENT_RESET, FC_SUBTYPE_END);
  return S_OK;
}

// Deletes the temporary files of the target and of the plan. The plan's marker files are kept
// while the current session still has media to write: a resume, possibly in another process,
// needs them with their planned dates.
HRESULT ZVFileCopier::CleanUp(bool inSessionGone) {
  Log().Entering(fctexts::kCleanUpEntry);
  if (!m_bInitialized) {
    Log().Error(fctexts::kNotInitialized);
    return Exit(E_FAIL);
  }
  Log().Step(fctexts::kStepCleanUpTarget);
  if (m_TargetDevice) m_TargetDevice->DeleteListedFiles();
  Log().Step(fctexts::kStepCleanUpSpanner);
  // A session whose rows cannot be read may still have media to write: its files stay.
  m_DBSessionManager.ClearFailure();
  const bool sessionOpen = !inSessionGone && !m_DBSessionManager.GetCurrentSessionName().empty() &&
                           (m_DBSessionManager.GetNextMediaToBurn() > 0 || FAILED(m_DBSessionManager.Failure()));
  if (!sessionOpen) {
    m_Spanner.DeleteCreatedFiles();
    const wstring16 folder = SessionFolder();
    if (!folder.empty()) {
      DeleteFileW((folder + fctexts::kBackupTableFile).c_str());
      RemoveDirectoryW(folder.c_str());
    }
  }
  return Exit(S_OK);
}

HRESULT ZVFileCopier::DoCancel() {
  Log().Entering(fctexts::kDoCancelEntry);
  m_bWaitCancelled = true;
  ZVITarget* target = m_TargetDevice ? m_TargetDevice->GetTargetInterface() : nullptr;
  if (!target) {
    Log().Error(fctexts::kTargetNull);
    return Exit(ERROR_TARGET_NULL);
  }
  const HRESULT hr = target->SetCancel(true);
  if (IsOptical(m_TargetDevice)) target->UnlockDrive();
  return Exit(hr);
}

HRESULT ZVFileCopier::DoPurgeSession(const WCHAR* inName) {
  Log().Entering(fctexts::kPurgeSessionEntry, inName ? inName : u"");
  if (!inName) return Exit(E_INVALIDARG);
  // What the session wrote under a work name goes with it; its record is all that names it.
  RemoveWorkFiles(m_DBSessionManager, inName);
  return Exit(m_DBSessionManager.PurgeSession(inName));
}

HRESULT ZVFileCopier::DoDeviceStatusChanged(WCHAR inVolumeLetter, bool unplugged) {
  Log().Entering(fctexts::kDoDeviceStatusChangedEntry, inVolumeLetter, unplugged ? 1 : 0);
  if (m_TargetDevice && m_TargetDevice->m_Info.m_DeviceLetter == inVolumeLetter && m_Observer) {
    m_Observer->TargetDeviceNotAvailable();
    SetState(GetFCState(FC_STATE_OBSERVER_SET));
  }
  if (m_Observer) m_Observer->DeviceListHasChanged();
  return Exit(S_OK);
}

HRESULT ZVFileCopier::DetectFileChanges(std::map<wstring16, ULONGLONG>* outFolderBytes) {
  Log().Entering(fctexts::kDetectFileChangesEntry);
  m_FailedSource.clear();
  wstring16 changed;
  const OwnFiles own(m_DBSessionManager.GetFileName(), m_VolumeName, m_Config.TargetCopyText);
  {
    const ZVSessionDBManager::CursorsEnded ended(m_DBSessionManager);
    if (FAILED(m_DBSessionManager.FindFirstSessionFile())) {
      Log().Info(fctexts::kNoFilesInSource);
      return Exit(S_OK);
    }
    FileRecord row;
    HRESULT read;
    while (SUCCEEDED(read = m_DBSessionManager.FindNextSessionFile(row))) {
      LONGLONG date = 0;
      if (FAILED(FCUtils::GetLastModifDateForPath(row.SourcePath, date))) {
        Log().Error(fctexts::kLastModifDateFailed, row.SourcePath);
        if (m_LeftOff.count(row.SourcePath)) continue;
        changed = row.SourcePath;
        break;
      }
      if (date == row.LastModif) continue;
      // A folder's date moves when a file comes or goes: its planned files are compared below, for
      // the media still to be written.
      if (PathIsDirectoryW(row.SourcePath.c_str())) {
        Log().Info(fctexts::kFolderDateMoved, row.SourcePath);
        continue;
      }
      Log().Error(fctexts::kFileHasChanged, row.SourcePath);
      Log().Error(fctexts::kChangedDates, date, row.LastModif);
      // What changed there was named and left off while its medium was written (a folder's date
      // moves with a file that went).
      if (TouchesSkipped(m_LeftOff, row.SourcePath)) {
        Log().Info(fctexts::kIgnoringLeftOff, row.SourcePath);
        continue;
      }
      if (RewrittenOnPurpose(row.SourcePath)) {
        Log().Info(fctexts::kIgnoringBaseAndSplit);
        continue;
      }
      changed = row.SourcePath;
      break;
    }
    // Rows that cannot be read are no proof that nothing changed.
    if (changed.empty() && read == kRowsUnreadable) return Exit(E_FAIL);
  }
  if (!changed.empty()) {
    m_FailedSource = ChangedFileOfRow(m_DBSessionManager, changed, own);
    return Exit(E_FAIL);
  }
  // A folder row's date stays as planned when a file deeper down changes: the files of the folders
  // still to be written are compared too.
  std::vector<PlannedFolder> folders;
  if (FAILED(m_DBSessionManager.GetFolderFilesLeft(m_MediaNumber, folders))) return Exit(E_FAIL);
  m_FailedSource = FirstChangedFolderFile(folders, own, ChangeCheck::BeforeMedium, m_LeftOff, outFolderBytes);
  return Exit(m_FailedSource.empty() ? S_OK : E_FAIL);
}

std::vector<ZVFileCopier::ChangedFile> ZVFileCopier::MediumFilesChanged(const SkippedFiles& inSkipped) {
  std::vector<ChangedFile> changed;
  const OwnFiles own(m_DBSessionManager.GetFileName(), m_VolumeName, m_Config.TargetCopyText);
  // The system's own files and those rewritten on purpose change whatever the plan holds.
  auto ignored = [&](const wstring16& path) {
    return own.Holds(path) || RewrittenOnPurpose(path) || TouchesSkipped(inSkipped, path);
  };
  for (const FileRecord& row : m_MediumPlan.files) {
    if (ignored(row.SourcePath)) continue;
    WIN32_FILE_ATTRIBUTE_DATA now{};
    if (!GetFileAttributesExW(row.SourcePath.c_str(), GetFileExInfoStandard, &now)) {
      Log().Error(fctexts::kGoneWhileCopied, row.SourcePath);
      changed.push_back({row.SourcePath, true});
      continue;
    }
    const auto size = static_cast<LONGLONG>((static_cast<ULONGLONG>(now.nFileSizeHigh) << 32) | now.nFileSizeLow);
    // The plan dates a file named alone in whole seconds: compared in them, as nanoseconds since 1970
    // overflow past 2262.
    const LONGLONG written = zvplatform::UnixSecondsFromFileTime(now.ftLastWriteTime);
    if (size == row.Size && written == row.LastModif) continue;
    Log().Error(fctexts::kChangedWhileCopied, row.SourcePath, row.Size, row.LastModif, size, written);
    changed.push_back({row.SourcePath, false});
  }
  for (const PlannedFolder& folder : m_MediumPlan.folders)
    for (const FCUtils::FolderFileChange& change : FCUtils::FolderChanges(folder.folder, folder.files)) {
      // A file new in the folder was never planned; one the folder cannot be listed for is gone.
      if ((!change.planned && change.now) || ignored(change.path)) continue;
      if (!change.now) {
        Log().Error(fctexts::kGoneWhileCopied, change.path);
        changed.push_back({change.path, true});
        continue;
      }
      Log().Error(fctexts::kChangedWhileCopied, change.path, static_cast<LONGLONG>(change.planned->size),
                  change.planned->lastWrite, static_cast<LONGLONG>(change.now->size), change.now->lastWrite);
      changed.push_back({change.path, false});
    }
  return changed;
}

bool ZVFileCopier::NothingLeftToWrite(const std::vector<wstring16>& inSources, const SkippedFiles& inSkipped) const {
  if (inSkipped.empty()) return false;
  for (const wstring16& source : inSources) {
    if (inSkipped.count(source)) continue;  // left off whole
    const auto folder = std::find_if(m_MediumPlan.folders.begin(), m_MediumPlan.folders.end(),
                                     [&](const PlannedFolder& f) { return zvplatform::EqualsNoCase(f.folder, source); });
    // A source whose files are not known one by one (a file, or a folder planned without them) is left.
    if (folder == m_MediumPlan.folders.end() || folder->files.empty()) return false;
    const wstring16 base = folder->folder.back() == u'\\' ? folder->folder : folder->folder + u"\\";
    for (const FCUtils::FolderFileState& file : folder->files)
      if (!TouchesSkipped(inSkipped, base + file.path)) return false;
  }
  return true;
}

HRESULT ZVFileCopier::SettleChangedFiles(ZVITarget* inTarget, const std::vector<wstring16>& inSources,
                                         const std::vector<wstring16>& inDestinations, SkippedFiles& ioSkipped) {
  const std::vector<ChangedFile> changed = MediumFilesChanged(ioSkipped);
  for (const ChangedFile& file : changed) {
    // Asked as a file that cannot be copied: skip leaves it off, anything else stops the copy,
    // as a source changed before the next medium stops it.
    bool retry = false;
    bool skip = false;
    if (m_Observer)
      m_Observer->CopyError(file.path, static_cast<DWORD>(ERROR_CHECK_SOURCE_FILES_HAVE_CHANGED), retry, skip);
    if (!skip) {
      m_FailedSource = file.path;
      Log().Error(fctexts::kContinueSourceFilesChanged);
      return ERROR_CHECK_SOURCE_FILES_HAVE_CHANGED;
    }
    ioSkipped.insert(file.path);
    m_LeftOff.insert(file.path);
    ++m_LeftOffCount;
    bool earlierKept = false;
    const HRESULT removed = inTarget ? inTarget->RemoveCopy(file.path, inSources, inDestinations, &earlierKept) : S_FALSE;
    // A copy that stays on the medium unlike its source is no file left off: the medium fails.
    if (FAILED(removed) && removed != E_NOTIMPL) {
      Log().Error(fctexts::kLeftOffNotRemoved, file.path, static_cast<DWORD>(removed));
      m_FailedSource = file.path;
      return ERROR_LEFT_OFF_COPY_STAYS;
    }
    if (earlierKept) {
      Log().Warning(fctexts::kLeftOffKeptEarlier, file.path);
      ++m_KeptEarlierCount;
    } else {
      Log().Warning(fctexts::kLeftOffChanged, file.path);
    }
  }
  return changed.empty() ? S_OK : S_FALSE;
}

HRESULT ZVFileCopier::LoadFileContainerFromDB() {
  Log().Entering(fctexts::kLoadFileContainerEntry);
  const ZVSessionDBManager::CursorsEnded ended(m_DBSessionManager);
  m_FailedSource.clear();
  m_FileContainer.Clear();
  if (FAILED(m_DBSessionManager.FindFirstSessionFile())) return Exit(S_OK);
  FileRecord row;
  HRESULT read;
  while (SUCCEEDED(read = m_DBSessionManager.FindNextSessionFile(row))) {
    const HRESULT hr = m_FileContainer.AddSource(row.SourcePath, row.DestinationPath, row.UserData & 0xFF,
                                                 row.UserData >= kPutAtStartUserData);
    if (FAILED(hr)) {
      m_FailedSource = row.SourcePath;
      return Exit(hr);
    }
  }
  return Exit(read == kRowsUnreadable ? read : S_OK);
}

HRESULT ZVFileCopier::ResumeReadFailure() {
  const HRESULT failure = m_DBSessionManager.Failure();
  if (failure == S_OK) return S_OK;
  if (failure == ERROR_SESSION_DATABASE_BUSY)
    Log().Error(fctexts::kSessionDatabaseBusy);
  else
    Log().Error(fctexts::kResumeSessionDamaged);
  PostObserverMessage(FC_EVENT_RESUME, FC_SUBTYPE_ERROR);
  return failure;
}

HRESULT ZVFileCopier::OpenResumedSession(const wstring16& inName) {
  // The rows are checked before anything is written: a damaged session is refused as it is.
  SessionSummary summary;
  wstring16 problem;
  const HRESULT sound = m_DBSessionManager.CheckSession(inName, summary, problem);
  m_SessionCreated = summary.created;
  m_SessionResumed = true;
  if (FAILED(sound)) {
    if (m_DBSessionManager.Failure() != ERROR_SESSION_DATABASE_BUSY)
      Log().Error(fctexts::kResumeSessionDamagedLine, inName, problem);
    if (const HRESULT failure = ResumeReadFailure(); FAILED(failure)) return failure;
    Log().Error(fctexts::kResumeSessionDamaged);
    PostObserverMessage(FC_EVENT_RESUME, FC_SUBTYPE_ERROR);
    return ERROR_RESUME_SESSION_DAMAGED;
  }
  if (sound == S_FALSE || FAILED(m_DBSessionManager.ResumeSession(inName))) {
    if (const HRESULT failure = ResumeReadFailure(); FAILED(failure)) return failure;
    Log().Error(fctexts::kResumeSessionNotFound);
    PostObserverMessage(FC_EVENT_RESUME, FC_SUBTYPE_ERROR);
    return ERROR_RESUME_SESSION_NOT_FOUND;
  }
  // A copy killed after its last medium was committed (the files, then the session) has nothing
  // to write: the resume closes it. A session whose copy never started has no plan to go on with.
  const bool started = summary.status >= kSessionStatusCopying;
  if (summary.unwritten == 0 && (summary.media > 0 || started)) {
    Log().Info(fctexts::kResumeSessionComplete, inName);
    m_MediaCount = static_cast<int>(summary.media);
    m_MediaNumber = m_MediaCount;
    m_bResumeClosesSession = true;
    return S_OK;
  }
  const int count = static_cast<int>(summary.media);
  if (count == 0) {
    Log().Error(fctexts::kResumeTotalMediaCountZero);
    return ERROR_RESUME_TOTAL_MEDIA_COUNT_ZERO;
  }
  m_MediaCount = count;
  Log().Step(fctexts::kStepGetNextMediaToBurn);
  const int next = m_DBSessionManager.GetNextMediaToBurn();
  Log().Info(fctexts::kNextMediaIs, next);
  if (const HRESULT failure = ResumeReadFailure(); FAILED(failure)) return failure;
  if (next < 1 || next > count) {
    Log().Error(fctexts::kResumeNoMoreFileToCopy);
    return ERROR_RESUME_NO_MORE_FILE_TO_COPY;
  }
  m_MediaNumber = next;

  // The session's name is a value of the query, never part of its text.
  ULONGLONG mediaSize = 0;
  if (FAILED(m_DBSessionManager.GetSessionMediaSize(inName, mediaSize))) {
    m_MediaSize = 0;
    if (const HRESULT failure = ResumeReadFailure(); FAILED(failure)) return failure;
    return ERROR_RESUME_MEDIA_SIZE;
  }
  m_MediaSize = static_cast<LONGLONG>(static_cast<LONG>(mediaSize));
  return S_OK;
}

HRESULT ZVFileCopier::CheckResumedSources(int inFirstMedium) {
  Log().Step(fctexts::kStepCheckFilesChanges);
  const OwnFiles own(m_DBSessionManager.GetFileName(), m_VolumeName, m_Config.TargetCopyText);
  const ZVSessionDBManager::CursorsEnded ended(m_DBSessionManager);
  for (int medium = inFirstMedium; medium <= m_MediaCount; ++medium) {
    if (FAILED(m_DBSessionManager.FindFirstMediaFile(medium))) {
      if (const HRESULT failure = ResumeReadFailure(); FAILED(failure)) return failure;
      break;
    }
    FileRecord row;
    HRESULT read;
    while (SUCCEEDED(read = m_DBSessionManager.FindNextMediaFile(row))) {
      LONGLONG date = 0;
      if (FAILED(FCUtils::GetLastModifDateForPath(row.SourcePath, date))) {
        Log().Error(fctexts::kDataIsInvalid, row.SourcePath);
        PostObserverMessage(FC_EVENT_RESUME, FC_SUBTYPE_ERROR);
        return E_FAIL;
      }
      if (date == row.LastModif) continue;
      if (PathIsDirectoryW(row.SourcePath.c_str())) {
        Log().Info(fctexts::kFolderDateMoved, row.SourcePath);  // its files are compared below
        continue;
      }
      Log().Error(fctexts::kSourceFileHasChanged, row.SourcePath);
      PostObserverMessage(FC_EVENT_RESUME_SOURCE_FILES_HAVE_CHANGED, FC_SUBTYPE_NOT_DEFINED);
      return E_FAIL;
    }
    if (read == kRowsUnreadable) {
      if (const HRESULT failure = ResumeReadFailure(); FAILED(failure)) return failure;
      Log().Error(fctexts::kResumeSessionDamaged);
      PostObserverMessage(FC_EVENT_RESUME, FC_SUBTYPE_ERROR);
      return ERROR_RESUME_SESSION_DAMAGED;
    }
  }
  // A folder row stands for the files below it, whose changes leave the folder's date alone.
  std::vector<PlannedFolder> folders;
  if (FAILED(m_DBSessionManager.GetFolderFilesLeft(inFirstMedium, folders))) {
    Log().Error(fctexts::kResumeSessionDamaged);
    PostObserverMessage(FC_EVENT_RESUME, FC_SUBTYPE_ERROR);
    return ERROR_RESUME_SESSION_DAMAGED;
  }
  if (!FirstChangedFolderFile(folders, own, ChangeCheck::Resume).empty()) {
    PostObserverMessage(FC_EVENT_RESUME_SOURCE_FILES_HAVE_CHANGED, FC_SUBTYPE_NOT_DEFINED);
    return E_FAIL;
  }
  return S_OK;
}

HRESULT ZVFileCopier::DoResume(const WCHAR* inSessionName) {
  Log().Entering(fctexts::kDoResumeEntry);
  m_bResumeClosesSession = false;
  PostObserverMessage(FC_EVENT_RESUME, FC_SUBTYPE_NOT_DEFINED);
  if (const HRESULT held = HoldTarget(); FAILED(held)) return Exit(held);
  Log().Step(fctexts::kStepResumeSession);
  // A read that fails is never an answer: no session, no medium left or no file changed. It
  // refuses the resume as damaged, or as busy when another process held the database throughout.
  m_DBSessionManager.ClearFailure();
  if (const HRESULT opened = OpenResumedSession(inSessionName ? inSessionName : u""); FAILED(opened))
    return Exit(opened);
  if (m_bResumeClosesSession) return Exit(S_OK);
  const int next = m_MediaNumber;

  ZVITarget* target = m_TargetDevice ? m_TargetDevice->GetTargetInterface() : nullptr;
  if (!target) return Exit(ERROR_TARGET_NULL);
  target->m_PlannedMediumMB = m_MediaSize;
  target->m_WorkFilesLeft.clear();
  const HRESULT waited = WaitForNextMedium(target, MediumWait::Resume);
  if (FAILED(waited)) {
    PostObserverMessage(FC_EVENT_RESUME, FC_SUBTYPE_ERROR);
    return Exit(waited);
  }
  if (const HRESULT checked = CheckResumedSources(next); FAILED(checked)) return Exit(checked);
  if (FAILED(LoadFileContainerFromDB())) {
    if (const HRESULT failure = ResumeReadFailure(); FAILED(failure)) return Exit(failure);
    Log().Error(fctexts::kResumeFailedToReloadSource);
    return Exit(ERROR_RESUME_FAILED_TO_RELOAD_SOURCE);
  }
  return Exit(S_OK);
}

HRESULT ZVFileCopier::DoStartResumedSession() {
  Log().Entering(fctexts::kDoStartResumedSessionEntry);
  if (!m_bResumeClosesSession) return Exit(Continue());
  // Every file is on its medium: what a copy does after its last medium is all that is left.
  m_bResumeClosesSession = false;
  // A process stopped at its last medium's end may have left work files: they go first.
  if (const std::vector<wstring16> stay = RemoveWorkFiles(m_DBSessionManager, m_DBSessionManager.GetCurrentSessionName());
      !stay.empty() && m_TargetDevice)
    if (ZVITarget* target = m_TargetDevice->GetTargetInterface())
      target->m_WorkFilesLeft.insert(target->m_WorkFilesLeft.end(), stay.begin(), stay.end());
  Log().Step(fctexts::kStepCommitSession);
  if (FAILED(m_DBSessionManager.CommitSession()) || FAILED(m_DBSessionManager.SetSessionStatus(kSessionStatusDone)))
    return Exit(E_FAIL);
  SetState(GetFCState(FC_STATE_FINISHED));
  ReleaseTarget();
  PostObserverMessage(FC_EVENT_FINISHED, FC_SUBTYPE_END);
  return Exit(S_OK);
}

}  // namespace zvfilecopier
