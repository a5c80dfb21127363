// ZVFileCopier: the copy engine. It takes source elements, plans them over as many media as needed
// in the session database and writes the media one after the other onto the selected target, with
// verification, retries and an engine failover. Every public operation that the state machine
// governs is handed to the current FCState, which runs the matching worker or refuses.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <vector>

#include "filecopier/FCConfig.h"
#include "filecopier/FCDeviceManager.h"
#include "filecopier/FCObserver.h"
#include "filecopier/FCSpanner.h"
#include "filecopier/FCState.h"
#include "filecopier/TmpFolderFinder.h"
#include "filecopier/ZVDeviceInfo.h"
#include "filecopier/ZVFileContainer.h"
#include "filecopier/ZVSessionDBManager.h"
#include "filecopier/targets/ZVDevice.h"
#include "filecopier/typelib_enums.h"
#include "win/files.h"
#include "win/types.h"

namespace zvfilecopier {

class ZVDevice;
class ZVITarget;

class FolderListings;

class ZVFileCopier {
 public:
  // The engine reaches its targets through `inDeviceManager`; without one, Initialize fails as
  // a device manager that cannot enumerate does.
  explicit ZVFileCopier(std::unique_ptr<FCDeviceManager> inDeviceManager = nullptr);
  ZVFileCopier(const ZVFileCopier&) = delete;
  ZVFileCopier& operator=(const ZVFileCopier&) = delete;
  virtual ~ZVFileCopier();

  // ---- operations handed to the current state
  HRESULT Initialize(const FCConfig& inConfig);
  HRESULT Initialize(const WCHAR* inXMLConfig);
  HRESULT CheckCopyIntegrity();
  HRESULT StartCopy();
  HRESULT EstimateMediaCount(LONGLONG inMediaSize, DWORD& outMediaCount);
  // EstimateMediaCount of the sources without `inLeftOff` (what a yes at the check would leave
  // off), which stay in the sources.
  HRESULT EstimateMediaCountWithout(const std::vector<wstring16>& inLeftOff, LONGLONG inMediaSize,
                                    DWORD& outMediaCount);
  HRESULT AddElement(const WCHAR* inSrcPath, const WCHAR* inDstPath, LONGLONG inFlag);
  HRESULT GetMediaCount(int& outMediaCount);
  HRESULT Resume(const WCHAR* inSessionName);
  HRESULT Continue();
  HRESULT Prepare();
  HRESULT SelectTargetDevice(DWORD inDeviceIndex);
  HRESULT SelectTargetDeviceFromLetter(WCHAR inLetter);
  HRESULT SetSessionName(const WCHAR* inName);
  HRESULT SetConfigParameter(int inIndex, const GenericParam& inValue);
  HRESULT SetObserver(FCObserver* observer);
  HRESULT SetTargetParameter(int inIndex, const GenericParam& inValue);
  HRESULT Reset(bool leaveFiles);
  HRESULT Cancel();
  HRESULT StartResumedSession();
  ULONG GetDeviceCount();
  HRESULT GetDeviceInfo(std::size_t inIndex, ZVDeviceInfo& outInfo);
  HRESULT PurgeSession(const WCHAR* inName);
  HRESULT DeviceStatusChanged(WCHAR inVolumeLetter, bool unplugged);

  // ---- operations of every state
  HRESULT ForceAddElement(const WCHAR* inSrcPath, const WCHAR* inDstPath, LONGLONG inFlag);
  // The engine owns the finder from now on and deletes the previous one. 0x80040104 for null.
  HRESULT SetTmpFolderFinder(TmpFolderFinder* inTmpFolderFinder);
  HRESULT RefreshTargets();
  HRESULT GetTargetInfo(ZVDeviceInfo& outInfo);
  HRESULT GetSourceTotalSize(DWORD& outSizeMB);
  HRESULT QuerySourceTotalSize(UINT64& outSizeMB);
  HRESULT SetTargetBootable(bool inMustBeBootable, const wstring16& inPathToImgFile, bool inFirstMediaOnly,
                            bool inSetOEMID, bool inTryConversion);
  HRESULT WaitForMediaOnTarget(DWORD inDeviceIndex, int inAcceptedMedia, bool inAllowRW, int& outMediaType,
                               int& outMediaStatus);
  // Formats the volume with NTFS (on Windows XP FAT32, then converted). Only the selected target's
  // volume, and only a USB disk's: anything else answers E_ACCESSDENIED and nothing is formatted.
  HRESULT FormatDiskInNTFS(WCHAR inLetter);
  // Empties the source container in any state (the archiver's ClearSources); a plan already in
  // the session database stays.
  HRESULT ClearSourceContainer() { return m_FileContainer.Clear(); }
  // The sources added between these two calls come from one list, whose author may send several
  // entries to one place of the medium (their folders merge there); a source added outside a list
  // has its place to itself.
  void BeginSourceList() { m_FileContainer.BeginList(); }
  void EndSourceList() { m_FileContainer.EndList(); }
  // Takes out of the sources, in any state, what would land on the medium at the file path
  // `inTarget` (the archiver's boot files take that place); answers the sources taken out.
  std::vector<wstring16> RemoveSourcesOfTarget(const wstring16& inTarget) {
    return m_FileContainer.RemoveTargetFile(inTarget);
  }
  // An entry at or below the sources that no medium can hold, as Check finds it: a file that
  // Windows has no kind for (a FIFO, a socket, a device), a name that is not valid Unicode or that
  // Windows cannot hold (a device's, one ending in a dot or a blank, one with a colon...), a path
  // too long to stand alone once a folder gives way to its entries, a file
  // that cannot be read, a folder that cannot be listed, a link that leads to nothing the copy can
  // reach (missing, out of its drive, a loop), and on a disc a last-write time the disc cannot
  // record; `why` says which.
  struct UnfitSource {
    wstring16 path;
    wstring16 why;
  };
  // What the last Check found; Check then failed with ERROR_CHECK_OPEN_FILES_CHECK.
  const std::vector<UnfitSource>& GetUnfitSources() const { return m_UnfitSources; }
  // Every entry at or below the sources that no medium can hold goes into m_UnfitSources and the
  // log, as Check finds them; E_FAIL when there is one. `outClash` gets every two names of one
  // folder that differ only in case ("A and B; C and D"), which a medium holds as one; empty when
  // none.
  HRESULT FindUnfitSources(wstring16& outClash);
  // Whether the target takes the copy as a disc does: an optical target, or a disk's image file.
  bool ForDisc();
  // Takes these entries (at or below the sources) out of the copy, in any state, when the user
  // chose to copy without them; a folder on the way stands in the sources by its other entries.
  // Answers how many were taken out.
  ULONG SkipSources(const std::vector<wstring16>& inSources);
  // The checks of CheckCopyIntegrity that need no medium, for a plan said before one is in (a dry
  // run): each source's place, the entries the target holds, and the names a disc takes. The
  // first failure, as CheckCopyIntegrity answers it (m_FailedSource naming what it found).
  HRESULT CheckPlaces(bool inForDisc);
  HRESULT ProcessBackupTable();
  HRESULT WriteBackupTable(const wstring16& inFolder);
  wstring16 GetVersion() const;

  // ---- workers, run by the states
  HRESULT DoInitialize(const FCConfig& inConfig);
  HRESULT DoInitialize(const WCHAR* inXMLConfig);
  HRESULT DoCheckCopyIntegrity();
  HRESULT DoStartCopy();
  HRESULT DoEstimateMediaCount(LONGLONG inMediaSize, DWORD& outMediaCount);
  HRESULT DoAddElement(const WCHAR* inSrcPath, const WCHAR* inDstPath, LONGLONG inFlag);
  HRESULT DoGetMediaCount(int& outMediaCount);
  HRESULT DoResume(const WCHAR* inSessionName);
  HRESULT DoContinue();
  HRESULT DoPrepare();
  HRESULT DoSelectTargetDevice(DWORD inDeviceIndex);
  HRESULT DoSelectTargetDeviceByLetter(WCHAR inLetter);
  HRESULT DoSetSessionName(const WCHAR* inName);
  HRESULT DoSetConfigParameter(int inIndex, const GenericParam& inValue);
  HRESULT DoSetObserver(FCObserver* observer);
  HRESULT DoSetTargetParameter(int inIndex, const GenericParam& inValue);
  HRESULT DoReset(bool leaveFiles);
  HRESULT DoCancel();
  HRESULT DoStartResumedSession();
  ULONG DoGetDeviceCount();
  HRESULT GetDriveInfo(std::size_t inIndex, ZVDeviceInfo& outInfo);
  HRESULT DoPurgeSession(const WCHAR* inName);
  HRESULT DoDeviceStatusChanged(WCHAR inVolumeLetter, bool unplugged);

  // ---- state
  void SetState(FCState* newState);
  FCState* GetState() const { return m_State; }
  // The state after an initialisation or a reset, from whether an observer and a target are set.
  HRESULT DeriveStateAfterInit();

  // Written by the archiver engine before Prepare.
  wstring16 m_VolumeName;
  LONGLONG m_SessionType = 0;
  // The selected target, borrowed from the device manager; the archiver engine reads it.
  ZVDevice* m_TargetDevice = nullptr;
  HANDLE m_TargetHold = nullptr;
  HANDLE m_TargetLetterHold = nullptr;  // a USB disk's hold by its letter, beside the whole disk's
  wstring16 m_TargetHoldName;

  // ---- read-only views for the archiver engine and for checks
  const FCConfig& Config() const { return m_Config; }
  const ZVFileContainer& FileContainer() const { return m_FileContainer; }
  ZVSessionDBManager& SessionDatabase() { return m_DBSessionManager; }
  TmpFolderFinder* GetTmpFolderFinder() const { return m_TmpFolderFinder; }
  FCObserver* GetObserver() const { return m_Observer; }
  int GetMediaNumber() const { return m_MediaNumber; }
  int GetCurrentMediaCount() const { return m_MediaCount; }
  LONGLONG GetMediaSize() const { return m_MediaSize; }
  int GetInsertedMediaType() const { return m_InsertedMediaType; }
  ULONG GetRetryCount() const { return m_RetryCount; }
  // Sources the user chose not to copy (kept or skipped after an error) since the copy started.
  ULONG GetSkippedCount() const { return m_SkippedCount; }
  // Files of the plan that changed or went while their medium was written and that the observer
  // let the copy leave off (CopyError with ERROR_CHECK_SOURCE_FILES_HAVE_CHANGED answered skip).
  ULONG GetLeftOffCount() const { return m_LeftOffCount; }
  // Of those, the files whose earlier copy the medium keeps in place of the new one.
  ULONG GetKeptEarlierCount() const { return m_KeptEarlierCount; }
  // The work files of this run that could not be removed from the target (they stay on it).
  std::vector<wstring16> GetWorkFilesLeft() const;
  bool IsInitialized() const { return m_bInitialized; }
  bool IsFailoverDone() const { return m_bFailoverDone; }
  const wstring16& GetSessionPrefix() const { return m_SessionPrefix; }
  // After a failed Initialize: no configured burning engine could be loaded.
  bool BurningEngineMissing() const { return m_BurningEngineMissing; }
  // What the sources take on the selected target and the room it has for them, in bytes, as Check
  // judges a disk target, which takes a copy as one medium: the sources in the target's units as
  // the plan lays them out (clusters of its volume, an image's sectors), and its free space (its
  // capacity for a destructive copy) with the room of the files already there that the copy
  // replaces, each as far as its new file reuses it. The copy fits when the room holds the sources
  // and the margin kept free.
  struct TargetSpace {
    LONGLONG sourcesBytes = 0;
    LONGLONG marginBytes = 0;
    LONGLONG roomBytes = 0;
    // The figures in MB as text ("9.4"), with as many decimals as tell the need from the room.
    struct Figures {
      wstring16 needed, sources, margin, room;
    };
    Figures InMegabytes() const;
  };
  // S_OK when the sources fit, ERROR_CHECK_SOURCE_BIGGER_THAN_TARGET when they do not; S_FALSE
  // for a target of unlimited space (a disc, a share), for which nothing is measured.
  HRESULT MeasureTargetSpace();
  const TargetSpace& GetTargetSpace() const { return m_TargetSpace; }
  // After a failed check: the source it concerns (a file that cannot be opened, a name a disc
  // refuses); after a copy or resume failed for a source changed since the plan
  // (ERROR_CHECK_SOURCE_FILES_HAVE_CHANGED, ERROR_RESUME_FAILED_TO_RELOAD_SOURCE): that file, or
  // the folder when the plan kept none of its files. Empty when none.
  const wstring16& FailedSource() const { return m_FailedSource; }
  // The current session's own folder (beside the database); empty without a session.
  wstring16 SessionFolder();
  // The machine-wide hold of the selected target for this engine's copy (a named mutex): a copy
  // of another engine or process onto the same target is refused (ERROR_TARGET_IN_USE) before it
  // writes anything. Taken at Check, Prepare, Resume and a format, and by a caller that touches the
  // target's medium before those (a disc swapped or erased); let go when the target changes, at a
  // reset, at the end of the copy and with the engine.
  HRESULT HoldTarget();

 private:
  void PostObserverMessage(FCEventEnum inEvent, ProgressSubtypeEnum inStatus);
  // Deletes the target's listed files and, unless the session still has media to write, the
  // plan's marker files; `inSessionGone` after the session was purged.
  HRESULT CleanUp(bool inSessionGone = false);
  void RestorePowerSettings();
  // Tells the finder the selected target's drive, which a temporary folder must never be on.
  void SelectTargetDriveOfFinder();
  void ReleaseTarget();

 public:
  // Whether another copy holds the target of drive letter `inLetter` now: a USB disk whose
  // preparation makes its partitions anew is then on no device of a new list.
  static bool IsLetterHeldByAnotherCopy(WCHAR inLetter);
  // The hold of the target of drive letter `inLetter`, taken for a copy on this thread before its
  // engine checks the target (a disc is put in first): kept until LetGoOfLetter. False when another
  // copy holds it. The engine's own hold, taken on the same thread, is then granted.
  static bool HoldLetter(WCHAR inLetter, HANDLE& outHold);
  static void LetGoOfLetter(HANDLE& ioHold);

 private:

  // ---- preparing (ZVFileCopierPrepare.cpp)
  HRESULT ValidateMedia();
  HRESULT CheckFilesAreOpenable();
  // Every source has one place on the medium, judged on the paths the sources resolve to (links
  // followed, ".." and trailing dots gone). Two entries that land on one name of the medium (two
  // files, a file and a folder, two folders of sources added alone, or two names that only case
  // tells apart) are refused: HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS) naming both (m_FailedSource
  // "A and B"); folders that one list sends to one place, or one sent into a folder not of its own
  // name, merge. A source inside another that puts it elsewhere than its own place (or one source
  // given two places) is refused too: ERROR_SOURCE_INSIDE_ANOTHER, m_FailedSource "A to \X and B
  // to \Y". One source given twice at one place, or inside another where that one puts it, is
  // copied once.
  HRESULT CheckSourcePlaces();
  // Where the target already holds an entry of another kind (a folder, a file) than the source the
  // copy puts there, which the copy cannot replace: HRESULT_FROM_WIN32(ERROR_DIRECTORY) naming both
  // (m_FailedSource). A disc, an image and a destructive copy's volume hold nothing of it yet.
  HRESULT CheckTargetEntries();
  // Names of one folder that differ only in case ("A and B; C and D", every pair), which a medium
  // holds as one: HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS) naming them (m_FailedSource); S_OK
  // for none.
  HRESULT RefuseCaseClashes(const wstring16& inClashes);
  // Every name the copy puts on a disc fits its Joliet directory; else the builder's refusal.
  HRESULT CheckNamesForDisc();
  // The copy's own disc images that an earlier run left in `inFolder`, where this copy builds its
  // own, are taken out of the sources: the image builder would read the file it writes, and the
  // copy removes or replaces it on its own.
  void LeaveOffOwnImages(const wstring16& inFolder);
  // Bytes, in the target's units, of the target's copies of the sources that their new files take
  // over: of each file replaced, as much as the smaller of the old and the new takes. What a new
  // file leaves of an old one's room does not count: the old one may be kept (a no to overwriting
  // it), or be replaced only after other files were written into the room it held. Less the
  // largest of them: its earlier copy holds its room until its new copy is whole.
  LONGLONG ReplacedBytes(const MediumUnits& inUnits);
  // MB to keep free on the first medium for the backup table; 0 without index files.
  DWORD BackupTableReserveMB(FolderListings* ioListings = nullptr);
  // A disc with less room than the set size of a medium, refused for it, is asked instead for what
  // the sources take on one medium when that is less (the room of a pseudo-disc, measured when the
  // size was set, shrinks with what this machine writes meanwhile: the copy's own log among it).
  // True when the medium asked for was lowered so.
  bool AskDiscForSourcesOnly(ZVITarget& inTarget);

  // ---- copying (ZVFileCopierCopy.cpp)
  HRESULT QueryNextMedia(LONGLONG inExpectedMediaSize);
  // Counts a failed medium; E_FAIL when it is given up, 0x800400EF when the failover engine
  // cannot be loaded.
  HRESULT ApplyRetryRule();
  // The four waits for a medium differ in what they post and ask around a refused medium.
  enum class MediumWait {
    Retry,                // after a failed medium: the same medium again
    AfterVerifiedMedium,  // the next medium after a verified one
    AfterMedium,          // the next medium without verification: a refusal asks again whether to go on
    Resume,               // the first medium of a resumed session
  };
  // Waits until the target validates a medium: S_OK, S_FALSE when the observer declines to go on
  // after a refused medium (asked only after a medium without verification), CANCELED_BY_USER
  // when the wait was aborted.
  HRESULT WaitForNextMedium(ZVITarget* inTarget, MediumWait inWait);
  // A disc that failed its verification holds a burn and takes no other: before the retry, a
  // rewritable one is erased once the observer agrees (CANCELED_BY_USER when it does not), any
  // other goes out and the wait takes a blank one.
  HRESULT ReadyDiscForRetry();
  // The steps of DoContinue, each answering a failure that ends the copy (the drive let go where
  // it was held). The next medium's sources and their places, their bytes measured for the target.
  HRESULT ReadNextMediumContent(ZVITarget* inTarget, std::vector<wstring16>& outDestinations,
                                std::vector<wstring16>& outSources);
  // After a failed copy of the medium: the observer asked whether to retry, the retry rule
  // applied and a medium waited for; S_FALSE when the medium is written again.
  HRESULT RetryFailedMedium(ZVITarget* inTarget);
  // The written medium compared with its sources, changed files settled and a failure retried as
  // the observer asks: S_OK when it is sound, S_FALSE when it is written again.
  HRESULT VerifyWrittenMedium(ZVDevice* inDevice, ZVITarget* inTarget, const std::vector<wstring16>& inSources,
                              const std::vector<wstring16>& inDestinations, SkippedFiles& ioSkipped);
  // Also keeps the medium's rows as planned in m_MediumPlan.
  HRESULT GetNextMediaContent(std::vector<wstring16>& outDestinations, LONGLONG inMediaSize,
                              std::vector<wstring16>& outSources);
  // Reports the medium and every file of its sources but those skipped.
  HRESULT NotifyFilesCopied(const wstring16& inVolumeName, const std::vector<wstring16>& inSources,
                            const SkippedFiles& inSkipped);

  // ---- reset, resume, changes (ZVFileCopierSession.cpp)
  // `outFolderBytes`, when given, gets the bytes each planned folder listed whole holds now.
  HRESULT DetectFileChanges(std::map<wstring16, ULONGLONG>* outFolderBytes = nullptr);
  // A file of the medium being written that differs from the plan now: its size or last-write
  // time moved, or it is gone.
  struct ChangedFile {
    wstring16 path;
    bool gone = false;
  };
  // The files of m_MediumPlan that differ from it now, those at or below `inSkipped` aside.
  std::vector<ChangedFile> MediumFilesChanged(const SkippedFiles& inSkipped);
  // Every file planned on the medium (its sources `inSources`) was left off: nothing is left to
  // write on it.
  bool NothingLeftToWrite(const std::vector<wstring16>& inSources, const SkippedFiles& inSkipped) const;
  // The last medium is done: the session is committed and the copy finished.
  HRESULT CompleteSession();
  // After the medium was read (its copy or burn) and again after its verification: each file that
  // changed since the plan is named to the observer (CopyError with the code
  // ERROR_CHECK_SOURCE_FILES_HAVE_CHANGED). Skip leaves it off: into `ioSkipped` and m_LeftOff,
  // and a disk target's copy of it is removed. S_OK when nothing changed, S_FALSE when files were
  // left off, ERROR_CHECK_SOURCE_FILES_HAVE_CHANGED (m_FailedSource the file) when the copy stops.
  HRESULT SettleChangedFiles(ZVITarget* inTarget, const std::vector<wstring16>& inSources,
                             const std::vector<wstring16>& inDestinations, SkippedFiles& ioSkipped);
  HRESULT LoadFileContainerFromDB();
  HRESULT ReadSessionMediaSize();
  // The steps of DoResume. A read of the database that failed (no answer, never "none"): its
  // failure, said as busy or damaged; S_OK when the reads went well.
  HRESULT ResumeReadFailure();
  // The session `inName` checked and taken up: its media count, the next medium to write and its
  // size, or m_bResumeClosesSession when nothing is left to write.
  HRESULT OpenResumedSession(const wstring16& inName);
  // No planned file of the media left (from `inFirstMedium`) changed since the plan: E_FAIL when
  // one did.
  HRESULT CheckResumedSources(int inFirstMedium);

  // ---- backup table (ZVFileCopierServices.cpp)
  HRESULT UpdateBackupTable();
  HRESULT RenameBackupFiles();
  HRESULT WriteBackupTableFile(const std::vector<wstring16>& inPaths, const std::vector<int>& inMediaIndexes);

  FCState* m_State = nullptr;
  TmpFolderFinder* m_TmpFolderFinder = nullptr;
  ZVFileContainer m_FileContainer;
  ZVSessionDBManager m_DBSessionManager;
  FCSpanner m_Spanner;
  std::unique_ptr<FCDeviceManager> m_DeviceManager;
  FCObserver* m_Observer = nullptr;
  int m_MediaNumber = 0;
  int m_MediaCount = -1;
  FCConfig m_Config;
  LONGLONG m_MediaSize = 0;
  int m_InsertedMediaType = -1;
  ULONG m_RetryCount = 0;
  ULONG m_SkippedCount = 0;
  // The medium being written as planned: its file rows, and its folder rows with their files.
  struct MediumPlan {
    std::vector<FileRecord> files;
    std::vector<PlannedFolder> folders;
  };
  MediumPlan m_MediumPlan;
  // Files left off since the copy started: never written again, and no reason to stop later.
  SkippedFiles m_LeftOff;
  ULONG m_LeftOffCount = 0;
  ULONG m_KeptEarlierCount = 0;
  // When the session began, and whether it was resumed: told to the target before each medium.
  LONGLONG m_SessionCreated = 0;
  bool m_SessionResumed = false;
  std::vector<UnfitSource> m_UnfitSources;
  bool m_bResumeClosesSession = false;  // the resumed session has every medium written
  bool m_bInitialized = false;
  wstring16 m_SessionPrefix;
  bool m_bFailoverDone = false;
  // Cancel asked during a wait for a medium: a disc the writer refuses and cannot eject (another
  // process holds the drive) is never waited on by the target, whose cancel request then goes unread.
  bool m_bWaitCancelled = false;
  bool m_BurningEngineMissing = false;
  wstring16 m_FailedSource;
  TargetSpace m_TargetSpace;
  // The folders listed by the check under way (null outside it), which each of its steps reads.
  FolderListings* m_CheckListings = nullptr;
  // The room the replaced files give back, as the check's look at the target counted it; -1 before.
  LONGLONG m_CheckedReplacedBytes = -1;
  bool m_bPowerManaged = false;
  ULONG m_PowerReferences = 0;  // references on the power record taken by initialisations
};

}  // namespace zvfilecopier
