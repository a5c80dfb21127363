// The copy engine's own texts: the names its results are logged under, the keys of its
// configuration XML, the labels of media kinds and the lines of its session database.
#pragma once

#include "win/types.h"

namespace zvfilecopier::fctexts {

// ---- names of results in the log
inline constexpr const WCHAR* kInitDBManager = u"ERROR_INIT_DBMANAGER";
// Each text is an inline constexpr pointer, so every translation unit that includes this header
// shares one definition per name. The u prefix makes each literal char16_t, so WCHAR has to be
// char16_t for these initializers to compile. The log names in this block spell out the constant
// names of fcresults.h, and FCResultLogName returns them.
inline constexpr const WCHAR* kInitDeviceManager = u"ERROR_INIT_DEVICEMANAGER";
inline constexpr const WCHAR* kInitPwrDisableSleepMode = u"ERROR_INIT_PWR_DISABLE_SLEEP_MODE";
inline constexpr const WCHAR* kInvalidObserver = u"ERROR_INVALID_OBSERVER";
inline constexpr const WCHAR* kCheckTargetAccess = u"ERROR_CHECK_TARGET_ACCESS";
inline constexpr const WCHAR* kCheckOpenFilesCheck = u"ERROR_CHECK_OPEN_FILES_CHECK";
inline constexpr const WCHAR* kCheckTotalSourceSize = u"ERROR_CHECK_TOTAL_SOURCE_SIZE";
inline constexpr const WCHAR* kCheckSourceBiggerThanTarget = u"ERROR_CHECK_SOURCE_BIGGER_THAN_TARGET";
inline constexpr const WCHAR* kTargetNull = u"ERROR_TARGET_NULL";
inline constexpr const WCHAR* kStartGetMediaContentFailed = u"ERROR_START_GET_MEDIA_CONTENT_FAILED";
inline constexpr const WCHAR* kSetBootableTargetNull = u"ERROR_SETBOOTABLE_TARGET_NULL";
inline constexpr const WCHAR* kSetBootableTargetNotBootable = u"ERROR_SETBOOTABLE_TARGET_NOTBOOTABLE";
inline constexpr const WCHAR* kResumeSessionNotFound = u"ERROR_RESUME_SESSION_NOT_FOUND";
inline constexpr const WCHAR* kResumeTotalMediaCountZero = u"ERROR_RESUME_TOTAL_MEDIA_COUNT_ZERO";
inline constexpr const WCHAR* kResumeNoMoreFileToCopy = u"ERROR_RESUME_NO_MORE_FILE_TO_COPY";
// Log name of ERROR_RESUME_SESSION_DAMAGED. The text on the next line is the readable line that
// goes with it.
inline constexpr const WCHAR* kResumeSessionDamaged = u"ERROR_RESUME_SESSION_DAMAGED";
// Takes the session name first and then the reason it is refused, both as wide strings.
inline constexpr const WCHAR* kResumeSessionDamagedLine = u"Session %s is damaged and is not resumed: %s";
// 0x%08X prints a code as eight upper-case hex digits padded with zeros, so 0x1F becomes
// 0x0000001F and 0x800400D4 prints unchanged.
inline constexpr const WCHAR* kFlushMediumFailed = u"The files written on %s cannot be flushed (0x%08X): none is committed";
// Log name of ERROR_SESSION_DATABASE_BUSY.
inline constexpr const WCHAR* kSessionDatabaseBusy = u"ERROR_SESSION_DATABASE_BUSY";
inline constexpr const WCHAR* kLeftOffCopyStays = u"ERROR_LEFT_OFF_COPY_STAYS";
inline constexpr const WCHAR* kTargetInUse = u"ERROR_TARGET_IN_USE";
inline constexpr const WCHAR* kTargetHoldName = u"Global\\ZRVArchiver target %s";
// Goes with ERROR_TARGET_IN_USE. %s takes the target.
inline constexpr const WCHAR* kTargetHeldByAnotherCopy = u"The target %s is in use by another copy";
// %u takes an unsigned error number. The text records that the copy continues without holding the
// target.
inline constexpr const WCHAR* kTargetHoldFailed = u"The target %s cannot be held (%u): the copy goes on without";
// %s takes the session name.
inline constexpr const WCHAR* kResumeSessionComplete = u"Every medium of session %s is written: the session is closed";
inline constexpr const WCHAR* kPrepareSpanReturn0 = u"ERROR_PREPARE_SPAN_RETURN0";
inline constexpr const WCHAR* kLoadFailoverEngine = u"ERROR_LOAD_FAILOVER_ENGINE";
inline constexpr const WCHAR* kCanceledByUser = u"CANCELED_BY_USER";
inline constexpr const WCHAR* kFileContainerClearFailed = u"ERROR_FILE_CONTAINER_CLEAR_FAILED";
inline constexpr const WCHAR* kFailedToUpdateSessionMediaSize = u"ERROR_DBMANAGER_FAILED_TO_UPDATE_SESSION_MEDIA_SIZE";
inline constexpr const WCHAR* kCheckSourceFilesHaveChanged = u"ERROR_CHECK_SOURCE_FILES_HAVE_CHANGED";
inline constexpr const WCHAR* kResumeFailedToReloadSource = u"ERROR_RESUME_FAILED_TO_RELOAD_SOURCE";

// ---- copy engine: entries of the public operations and of the workers
inline constexpr const WCHAR* kFileCopierVersion = u"  9.0.28.53";
inline constexpr const WCHAR* kDefaultSessionPrefix = u"Session";
// Differs from kDefaultSessionPrefix on the line above, so the two texts are chosen in different
// cases.
inline constexpr const WCHAR* kEmptySessionPrefix = u"FCS_";
// The *Entry texts name operations together with their parameter lists. Their % fields are filled
// from the values passed.
inline constexpr const WCHAR* kInitializeEntry = u"ZVFileCopier::Initialize(const FCConfig)";
inline constexpr const WCHAR* kCheckCopyIntegrityEntry = u"ZVFileCopier::CheckCopyIntegrity()";
inline constexpr const WCHAR* kStartCopyEntry = u"ZVFileCopier::StartCopy()";
// %i receives the media size.
inline constexpr const WCHAR* kEstimateMediaCountEntry =
    u"ZVFileCopier::EstimateMediaCount(INT64 inMediaSize:%i,DWORD& outMediaCount)";
// The runs of \t are part of the text and reach the log as tab characters. The fields are the
// source path, the destination path and the flag as an integer.
inline constexpr const WCHAR* kAddElementEntry =
    u"ZVFileCopier::AddElement(const wchar_t* inSrcPath = %s,\t\t\t\t   const wchar_t* inDstPath = %s,"
    u"MediaDescriptEnum inFlag = %i)";
inline constexpr const WCHAR* kContinueEntry = u"ZVFileCopier::Continue()";
inline constexpr const WCHAR* kPrepareEntry = u"ZVFileCopier::Prepare()";
inline constexpr const WCHAR* kSelectTargetDeviceEntry = u"ZVFileCopier::SelectTargetDevice(inDeviceIndex = %i)";
inline constexpr const WCHAR* kSelectTargetDeviceFromLetterEntry =
    u"ZVFileCopier::SelectTargetDeviceFromLetter(inLetter = %c)";
inline constexpr const WCHAR* kSetSessionNameEntry = u"ZVFileCopier::SetSessionName(inName)";
inline constexpr const WCHAR* kSetConfigParameterEntry = u"ZVFileCopier::SetConfigParameter(inIndex = %i)";
inline constexpr const WCHAR* kSetObserverEntry = u"ZVFileCopier::SetObserver(FCObserver* observer = %p)";
// Unlike its neighbours, this is a bare name with no class prefix or parameters.
inline constexpr const WCHAR* kResetEntry = u"DoReset";
inline constexpr const WCHAR* kCancelEntry = u"ZVFileCopier::Cancel()";
inline constexpr const WCHAR* kGetDeviceCountEntry = u"ZVFileCopier::GetDeviceCount()";
inline constexpr const WCHAR* kGetDeviceInfoEntry = u"ZVFileCopier::GetDeviceInfo()";
inline constexpr const WCHAR* kDeviceStatusChangedEntry =
    u"ZVFileCopier::DeviceStatusChanged(WCHAR inVolumeLetter = %c,bool unplugged = )";
// Has the same three fields as kAddElementEntry, and also carries literal tabs.
inline constexpr const WCHAR* kForceAddElementEntry =
    u"ZVFileCopier::ForceAddElement(inSrcPath: %s,inDstPath:\t\t\t\t   %s,inPlacementFlag: %i)";
inline constexpr const WCHAR* kDoAddElementEntry =
    u"ZVFileCopier::AddElement(inSrcPath: %s,inDstPath: %s,inPlacementFlag: %i)";
// %p prints a pointer value. A null pointer prints in the CRT's own form for null.
inline constexpr const WCHAR* kSetTmpFolderFinderEntry = u"SetTmpFolderFinder %p";
inline constexpr const WCHAR* kRefreshTargetsEntry = u"ZVFileCopier::RefreshTargets()";
inline constexpr const WCHAR* kGetTargetInfoEntry = u"ZVFileCopier::GetTargetInfo()";
// %p takes the new state's pointer.
inline constexpr const WCHAR* kSetStateEntry = u"ZVFileCopier::SetState(FCState* newState=%p)";
inline constexpr const WCHAR* kPostObserverMessageEntry = u"ZVFileCopier::PostObserverMessage()";
inline constexpr const WCHAR* kDestructorEntry = u"ZVFileCopier::~ZVFileCopier()";
inline constexpr const WCHAR* kDoSetObserverEntry = u"ZVFileCopier::DoSetObserver(FCObserver* observer = %p)";
inline constexpr const WCHAR* kDoSelectTargetDeviceEntry = u"ZVFileCopier::DoSelectTargetDevice(%i)";
// %c takes a single wide character, the drive letter. The %i in the entry above takes an index
// instead.
inline constexpr const WCHAR* kDoSelectTargetDeviceByLetterEntry = u"ZVFileCopier::DoSelectTargetDevice(%c)";
inline constexpr const WCHAR* kDoSetSessionNameEntry = u"ZVFileCopier::DoSetSessionName() : %s";
inline constexpr const WCHAR* kGetDriveInfoEntry = u"ZVFileCopier::GetDriveInfo(size_t inIndex = %i,ZVDeviceInfo& outInfo)";
inline constexpr const WCHAR* kDoSetTargetParameterEntry = u"ZVFileCopier::DoSetTargetParameter()";
inline constexpr const WCHAR* kDoInitializeEntry = u"ZVFileCopier::DoInitialize(const FCConfig& inConfig)";
inline constexpr const WCHAR* kDoInitializeXmlEntry = u"ZVFileCopier::DoInitialize(wstring XMLConfig = %s)";
inline constexpr const WCHAR* kCleanUpEntry = u"ZVFileCopier::CleanUp()";
inline constexpr const WCHAR* kDoCancelEntry = u"ZVFileCopier::DoCancel()";
// %s takes the session name being purged.
inline constexpr const WCHAR* kPurgeSessionEntry = u"ZVFileCopier::PurgeSession(%s)";
inline constexpr const WCHAR* kDoDeviceStatusChangedEntry = u"ZVFileCopier::DeviceStatusChanged(%c,%i)";
inline constexpr const WCHAR* kDetectFileChangesEntry = u"ZVFileCopier::DetectFileChanges()";
inline constexpr const WCHAR* kLoadFileContainerEntry = u"ZVFileCopier::LoadFileContainerFromDB()";
inline constexpr const WCHAR* kDoResumeEntry = u"ZVFileCopier::DoResume()";
inline constexpr const WCHAR* kDoStartResumedSessionEntry = u"ZVFileCopier::DoStartResumedSession()";
inline constexpr const WCHAR* kValidateMediaEntry = u"ZVFileCopier::ValidateMedia()";
inline constexpr const WCHAR* kCheckFilesAreOpenableEntry = u"ZVFileCopier::CheckFilesAreOpenable()";
inline constexpr const WCHAR* kCheckNamesForDiscEntry = u"ZVFileCopier::CheckNamesForDisc()";
inline constexpr const WCHAR* kGetSourceTotalSizeEntry = u"ZVFileCopier::GetSourceTotalSize()";
inline constexpr const WCHAR* kDoCheckCopyIntegrityEntry = u"ZVFileCopier::DoCheckCopyIntegrity()";
inline constexpr const WCHAR* kDoPrepareEntry = u"FCFileCopier::DoPrepare()";
inline constexpr const WCHAR* kDoEstimateMediaCountEntry =
    u"ZVFileCopier::DoEstimateMediaCount(INT64 inMediaSize:%i,DWORD& outMediaCount)";
inline constexpr const WCHAR* kDoGetMediaCountEntry = u"ZVFileCopier::DoGetMediaCount()";
inline constexpr const WCHAR* kDoStartCopyEntry = u"ZVFileCopier::DoStartCopy()";
inline constexpr const WCHAR* kDoContinueEntry = u"ZVFileCopier::DoContinue()";
// %i takes the expected media size.
inline constexpr const WCHAR* kQueryNextMediaEntry = u"ZVFileCopier::QueryNextMedia(ULONG inExpectedMediaSize = %i)";
inline constexpr const WCHAR* kGetNextMediaContentEntry = u"ZVFileCopier::GetNextMediaContent() inMediaSize:%i";
inline constexpr const WCHAR* kNotifyFilesCopiedEntry = u"ZVFileCopier::NotifyFilesCopied()";
// %c takes the drive letter of the disk to be formatted.
inline constexpr const WCHAR* kFormatDiskInNTFSEntry = u"FormatDiskInNTFS %c";
// The check this reports prevents formatting a drive other than the selected USB target.
inline constexpr const WCHAR* kFormatNotTheUsbTarget = u"FormatDiskInNTFS: %c: is not the selected USB disk target";
// A bool passed to %i is promoted to int, so true prints 1 and false prints 0. The second field is
// the image path.
inline constexpr const WCHAR* kSetTargetBootableEntry =
    u"ZVFileCopier::SetTargetBootable(\t\t\t\t   bool inMustBeBootable= %i,wstring inPathToImgFile = %s)";

// ---- copy engine: steps, information and errors
inline constexpr const WCHAR* kStepDBCreate = u"m_DBSessionManager::Create %s";
// %s takes a location, presumably the path passed to Create.
inline constexpr const WCHAR* kStepDBDestroy = u"m_DBSessionManager.Destroy";
inline constexpr const WCHAR* kStepDeviceManagerInitialize = u"m_DeviceManager::Initialize";
inline constexpr const WCHAR* kStepDisableSleepMode = u"CPowerManager::DisableSleepMode";
inline constexpr const WCHAR* kStepPowerRestore = u"CPowerManager::RestoreInitalState";
inline constexpr const WCHAR* kStepPowerClose = u"CPowerManager::Close";
inline constexpr const WCHAR* kStepLoadFromXml = u"LoadFromXml";
inline constexpr const WCHAR* kTmpFolderFinderNull = u"inTmpFolderFinder NULL";
inline constexpr const WCHAR* kGetDeviceFailed = u"DoSelectTargetDevice GetDevice FAILED";
inline constexpr const WCHAR* kDeviceNotFound = u"Device not found %c";
inline constexpr const WCHAR* kAccessDenied = u"E_ACCESSDENIED";
inline constexpr const WCHAR* kSetTargetParameterNoTarget = u"DoSetTargetParameter m_TargetDevice  NULL";
inline constexpr const WCHAR* kNotInitialized = u"ERROR_NOT_INITIALIZED";
// The two CleanUp step texts name what is being released.
inline constexpr const WCHAR* kStepCleanUpTarget = u"CleanUp target";
inline constexpr const WCHAR* kStepCleanUpSpanner = u"CleanUp spanner";
// Written when a database session cannot be purged.
inline constexpr const WCHAR* kPurgeFailed = u"Failed to purge DB session";
inline constexpr const WCHAR* kNoFilesInSource = u"NO Files in source";
// %s takes the path whose last-modified date could not be read.
inline constexpr const WCHAR* kLastModifDateFailed = u"GetLastModifDateForPath Failed for %s";
inline constexpr const WCHAR* kFileHasChanged = u"Warning a file has changed:%s";
// The dates are printed with %i, the current one first and the registered one second.
inline constexpr const WCHAR* kChangedDates = u"ERROR currentDate:%i ,registeredDate:%i ";
// BASE.DAT, SPLIT.LOG and MASTER.LOG are file names compared against. kBakSuffix is the extension
// ".bak".
inline constexpr const WCHAR* kBaseDat = u"BASE.DAT";
inline constexpr const WCHAR* kSplitLog = u"SPLIT.LOG";
inline constexpr const WCHAR* kMasterLog = u"MASTER.LOG";
inline constexpr const WCHAR* kBakSuffix = u".bak";
// Reports that errors on these two files are not treated as failures. It is written in lower case,
// unlike the kBaseDat and kSplitLog names.
inline constexpr const WCHAR* kIgnoringBaseAndSplit = u"ignoring error for base.dat and split.log";
// %s takes a folder. When the folder's date moves, its planned files are compared one by one
// instead of the folder as a whole.
inline constexpr const WCHAR* kFolderDateMoved = u"the date of the folder %s moved: its planned files are compared";
inline constexpr const WCHAR* kStepResumeSession = u"m_DBSessionManager ResumeSession";
inline constexpr const WCHAR* kStepGetNextMediaToBurn = u"m_DBSessionManager::GetNextMediaToBurn";
inline constexpr const WCHAR* kNextMediaIs = u"next_media= %i";
inline constexpr const WCHAR* kStepCheckFilesChanges = u"Check Files changes";
inline constexpr const WCHAR* kDataIsInvalid = u"Data is invalid:%s";
inline constexpr const WCHAR* kSourceFileHasChanged = u"Source File Has Changed:%s";
// %I64d is the Microsoft printf size prefix for a 64-bit integer. The fields are the path, then
// the planned size and time, then the current size and time. For example, (path, 1024, t0, 2048,
// t1) reports 1024 bytes planned and 2048 found.
inline constexpr const WCHAR* kChangedWhileCopied =
    u"%s changed while it was copied: planned %I64d bytes written at %I64d, now %I64d bytes written at %I64d";
// %s takes a source that no longer exists.
inline constexpr const WCHAR* kGoneWhileCopied = u"%s is gone since the copy was planned";
inline constexpr const WCHAR* kLeftOffChanged = u"left off the medium: %s";
// %d takes the medium number. The text states that a medium is skipped when every file planned for
// it was left off.
inline constexpr const WCHAR* kNothingLeftOnMedium = u"medium %d is not written: every file of it was left off";
// Left off this time, but a copy from an earlier write stays on the medium.
inline constexpr const WCHAR* kLeftOffKeptEarlier = u"left off the medium: %s (the medium keeps its earlier copy)";
// Goes with ERROR_LEFT_OFF_COPY_STAYS. The code after the path prints as eight hex digits.
inline constexpr const WCHAR* kLeftOffNotRemoved =
    u"left off the medium: %s, but its copy on the medium cannot be removed (0x%08X): it stays as it was written";
// %s takes the work file and %u the unsigned error that stopped its removal.
inline constexpr const WCHAR* kWorkFileStays = u"the work file %s cannot be removed (%u): it stays on the medium";
// The first %s takes the work name and the second the entry that is left unreplaced.
inline constexpr const WCHAR* kWorkFileNotRecorded = u"the work name %s cannot be recorded: %s is not replaced";
inline constexpr const WCHAR* kIgnoringLeftOff = u"ignoring %s: the copy left off what changed there";
// Has the same numeric layout as kChangedWhileCopied, preceded by the folder and the file below
// it.
inline constexpr const WCHAR* kFolderFileChanged =
    u"file below the folder %s: %s, planned %I64d bytes written at %I64d, now %I64d bytes written at %I64d";
inline constexpr const WCHAR* kValidateMediaNoTarget = u"ValidateMedia:NOT ERROR_TARGET_NULL";
inline constexpr const WCHAR* kNoFileFound = u"GetFirstFile: no file found";
inline constexpr const WCHAR* kCannotOpenFile = u"Cannot open file : %s";
inline constexpr const WCHAR* kNoSizeFor = u"Could not get size for %s";
// %x prints lower-case hex with no padding and no prefix, so 0x1F appears as "1f".
inline constexpr const WCHAR* kErrorCode = u"Error %x";
inline constexpr const WCHAR* kStepCheckAccess = u"Target : Check Access";
inline constexpr const WCHAR* kCheckTargetAccessFailed = u"ZVFileCopier::ERROR_CHECK_TARGET_ACCESS";
inline constexpr const WCHAR* kCheckOpenFilesFailed = u"ZVFileCopier::ERROR_CHECK_OPEN_FILES_CHECK";
inline constexpr const WCHAR* kCheckFilesAreOpenableOK = u"CheckFilesAreOpenable OK";
// The kUnfit* texts below are noun phrases. Their form fits the parenthesised second %s of
// kUnfitSource.
inline constexpr const WCHAR* kFindUnfitSourcesEntry = u"ZVFileCopier::FindUnfitSources()";
// The first %s takes the source path and the second the reason.
inline constexpr const WCHAR* kUnfitSource = u"A source no medium can hold: %s (%s)";
inline constexpr const WCHAR* kCheckSourcePlacesEntry = u"ZVFileCopier::CheckSourcePlaces()";
// Goes with ERROR_SOURCE_INSIDE_ANOTHER, whose code is built from the system's path error.
inline constexpr const WCHAR* kSourceInsideAnother = u"A source lies inside another that puts it elsewhere than its own place on the medium: %s";
inline constexpr const WCHAR* kCheckTargetEntriesEntry = u"ZVFileCopier::CheckTargetEntries()";
// The first %s takes an entry on the target and the second the source whose kind differs from it.
inline constexpr const WCHAR* kHeldFolderForFile = u"%s is a folder where the copy puts the file %s";
inline constexpr const WCHAR* kHeldFileForFolder = u"%s is a file where the copy puts the folder %s";
inline constexpr const WCHAR* kTargetEntryOfOtherKind = u"The target holds an entry the copy cannot replace: %s";
// %s takes an entry and then the name it lands on.
inline constexpr const WCHAR* kSourcesOnOnePlace = u"Two entries of the sources land on one name of the medium and one would be lost: %s (at %s)";
// On a medium that folds case, "A.txt" and "a.txt" become one name, so keeping both would lose one
// of them.
inline constexpr const WCHAR* kNamesDifferOnlyInCase =
    u"Two entries land on one name of the medium, which folds case, and one would be lost: %s";
// %s takes the skipped source.
inline constexpr const WCHAR* kSourceSkipped = u"Source skipped on the user's word: %s";
// Keeps the copy from writing its own disc image into itself.
inline constexpr const WCHAR* kOwnImageLeftOff = u"The copy's own disc image left out of the sources: %s";
inline constexpr const WCHAR* kUnfitFifo = u"a FIFO";
inline constexpr const WCHAR* kUnfitSocket = u"a socket";
inline constexpr const WCHAR* kUnfitCharDevice = u"a character device";
inline constexpr const WCHAR* kUnfitBlockDevice = u"a block device";
inline constexpr const WCHAR* kUnfitName = u"a name that is not valid Unicode";
// This phrase has its own %s, as does kUnfitUnlistable. It has to be formatted before it is placed
// into kUnfitSource, or the inner %s reaches the log unfilled.
inline constexpr const WCHAR* kUnfitUnreadable = u"a file that cannot be read: %s";
inline constexpr const WCHAR* kUnfitUnlistable = u"a folder that cannot be listed: %s";
inline constexpr const WCHAR* kUnfitLinkLoop = u"a link in a loop of links";
inline constexpr const WCHAR* kUnfitLinkIntoItself = u"a link to a folder it is in";
inline constexpr const WCHAR* kUnfitLinkNowhere = u"a link to nothing inside its drive (missing, or outside the drive)";
// Lists the reserved device names that are rejected as source names.
inline constexpr const WCHAR* kUnfitDeviceName = u"a name Windows keeps for a device (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9)";
// Windows removes a trailing dot or blank from a name, so "a." would be written as "a".
inline constexpr const WCHAR* kUnfitNameEnd = u"a name that ends in a dot or a blank, which Windows takes off";
inline constexpr const WCHAR* kUnfitNameCharacter = u"a name with a character Windows does not allow in names (< > : \" | ? * \\ or a control character)";
// The first %d takes the path's length and the second the limit.
inline constexpr const WCHAR* kUnfitPathTooLongAlone =
    u"a path of %d characters, too long for a source of its own (at most %d), as it is once an entry beside it is left off";

// Logged when a check of copy integrity finds no target.
inline constexpr const WCHAR* kCheckTargetNull = u"ZVFileCopier::DoCheckCopyIntegrity ERROR_TARGET_NULL";
inline constexpr const WCHAR* kStepGetSourceTotalSize = u"GetSourceTotalSize";
// %i takes the total size of the source files.
inline constexpr const WCHAR* kSourceFilesSize = u"SourceFilesSize: %i";
inline constexpr const WCHAR* kSourceSize = u"source size: %d";
// %i takes the space available on the target.
inline constexpr const WCHAR* kTargetAvailableSpace = u"targetAvailableSpace: %i";
// %s takes the session name and %i a count.
inline constexpr const WCHAR* kStepBeginSession = u"m_DBSessionManager BeginSession: %s, %i";
inline constexpr const WCHAR* kBeginSessionFailed = u"BeginSession Failed";
inline constexpr const WCHAR* kStepValidateMedia = u"ValidateMedia";
inline constexpr const WCHAR* kValidateMediaFailed = u"ValidateMedia Failed";
inline constexpr const WCHAR* kStepPrepareTarget = u"Prepare Target Device";
inline constexpr const WCHAR* kPrepareFailed = u"Prepare FAILED";
inline constexpr const WCHAR* kUsbMediaLabel = u"USB";
inline constexpr const WCHAR* kStepSpan = u"span";
// Quotes the condition it reports: a media size of -1 with no target selected.
inline constexpr const WCHAR* kEstimateWithoutTarget = u"DoEstimateMediaCount (inMediaSize == -1) && (m_TargetDevice == NULL)";
inline constexpr const WCHAR* kStepRefreshInfo = u"m_TargetDevice->RefreshInfo";
inline constexpr const WCHAR* kTargetInterfaceNull = u"target_interface = NULL";
inline constexpr const WCHAR* kEstimateMediaSize = u" : inMediaSize  = %i";
// The fields are printed with %i and separated by literal tabs.
inline constexpr const WCHAR* kStepEstimateSplitSizes =
    u"split_size= %i,\t\t\t\t  split_mode= %i,\t\t\t\t  split_big_files = %i,\t\t\t\t  split_size = %i";
// %i takes the estimated number of media.
inline constexpr const WCHAR* kOutMediaCountIs = u"outMediaCount : %i";
inline constexpr const WCHAR* kStartNoTarget = u"m_TargetDevice = NULL";
inline constexpr const WCHAR* kStepTargetBegin = u"m_TargetDevice->begin";
inline constexpr const WCHAR* kContinueTargetNull = u"DoContinue:ERROR_TARGET_NULL m_TargetDevice NULL before call";
// Distinguishes a target whose interface is null from a null target, which is reported on the line
// above.
inline constexpr const WCHAR* kContinueNoTargetInterface = u"DoContinue:ERROR_TARGET_NULL - GetTargetInterface returns NULL";
inline constexpr const WCHAR* kContinueSourceFilesChanged = u"DoContinue:ERROR_CHECK_SOURCE_FILES_HAVE_CHANGED";
inline constexpr const WCHAR* kStepGetNextMediaContent = u"GetNextMediaContent m_MediaSize:%i";
inline constexpr const WCHAR* kContinueGetMediaContentFailed = u"DoContinue:ERROR_START_GET_MEDIA_CONTENT_FAILED";
inline constexpr const WCHAR* kFileList = u"File List";
// The doubled backslashes stand for single ones: \i386\boot.img.
inline constexpr const WCHAR* kBootImage = u"\\i386\\boot.img";
// %i takes the number of the medium being written.
inline constexpr const WCHAR* kStepBeginMediaBurning = u"BeginMediaBurning m_MediaNumber:%i";
inline constexpr const WCHAR* kStepGetCurrentSessionName = u"m_DBSessionManager GetCurrentSessionName";
inline constexpr const WCHAR* kSessionNameIs = u"sessionName= %s";
inline constexpr const WCHAR* kStepCopy = u"Copy";
// %x takes the copy's result code in lower-case hex.
inline constexpr const WCHAR* kCopyResult = u"Copy Result:%x";
inline constexpr const WCHAR* kCopySucceeded = u"Copy Succeeded";
inline constexpr const WCHAR* kStepVerify = u"Verify";
inline constexpr const WCHAR* kStartVerif = u"Start Verif";
inline constexpr const WCHAR* kContinueCanceledByUser = u"DoContinue:CANCELED_BY_USER";
inline constexpr const WCHAR* kVerifFailed = u"Verif Failed";
inline constexpr const WCHAR* kStepQueryRetry = u"Query observer choice to retry";
// Logged when the retry count has gone beyond the failover count.
inline constexpr const WCHAR* kRetryCountAboveFailover = u"DoContinue:retryCount> failovercount";
inline constexpr const WCHAR* kReadyDiscForRetryEntry = u"ZVFileCopier::ReadyDiscForRetry()";
// When erasing fails, the engine asks for a blank disc instead.
inline constexpr const WCHAR* kEraseForRetryFailed = u"ReadyDiscForRetry: the disc cannot be erased, a blank one is asked for";
inline constexpr const WCHAR* kVerifSucceeded = u"Verif Succeeded";
inline constexpr const WCHAR* kStepCommitMediaBurning = u"CommitMediaBurning m_MediaNumber:%i";
// Commit text for a medium written without verification. %i takes its number.
inline constexpr const WCHAR* kStepCommitMediaBurningNoVerif = u"CommitMediaBurning: %i";
inline constexpr const WCHAR* kNextMediaToBurn = u"NextMediaToBurn: %i";
inline constexpr const WCHAR* kNextMedia = u"next_media: %i";
inline constexpr const WCHAR* kStepCommitSession = u"CommitSession";
inline constexpr const WCHAR* kStepQueryNextMedia = u"QueryNextMedia";
inline constexpr const WCHAR* kStepQueryContinue = u"Query observer to continue";
// Log line for ERROR_LOAD_FAILOVER_ENGINE.
inline constexpr const WCHAR* kLoadFailoverEngineFailed = u"DoContinue:ERROR_LOAD_FAILOVER_ENGINE";
inline constexpr const WCHAR* kQueryNextMediaTargetNull = u"QueryNextMedia:ERROR_TARGET_NULL";
inline constexpr const WCHAR* kGetNextMediaContentNotImplemented = u"GetNextMediaContent:NOT IMPLEMENTED";
// %i takes the medium number whose first file is looked up.
inline constexpr const WCHAR* kStepFindFirstMediaFile =
    u"m_DBSessionManager::FindFirstMediaFile(m_MediaNumber) m_MediaNumber:%i";
// %s takes the source and then the destination.
inline constexpr const WCHAR* kAddFile = u"Add file: src = %s , dst = %s";
inline constexpr const WCHAR* kNetworkLocation = u"Network Location";
// 0x%x takes the flags of the inserted media as unpadded hex.
inline constexpr const WCHAR* kUpdateInsertedMediaTypes = u"Update inserted media types: 0x%x";

// ---- backup table
inline constexpr const WCHAR* kBackupTableFile = u"Backup_Table.xml";
// XML names of the backup table. The element and attribute names here must match the file
// kBackupTableFile names, or no entry is found.
inline constexpr const WCHAR* kBackupTableRoot = u"Backup_Location";
inline constexpr const WCHAR* kBackupElement = u"Backup";
inline constexpr const WCHAR* kBackupPathAttribute = u"path";
inline constexpr const WCHAR* kBackupMediaIndexAttribute = u"media_index";
inline constexpr const WCHAR* kDiskMarker = u"DISK";
inline constexpr const WCHAR* kInpLower = u"inp";
inline constexpr const WCHAR* kInpUpper = u"INP";
// A single backslash, the root of a medium.
inline constexpr const WCHAR* kMediumRoot = u"\\";
// %s takes the backup file that was not found.
inline constexpr const WCHAR* kBackupFileNotFound = u"backup file not found! %s";
// %s takes the location where BASE.DAT could not be read.
inline constexpr const WCHAR* kBaseDatUnreadable = u"BASE.DAT cannot be read in %s";

// ---- configuration XML
inline constexpr const WCHAR* kConfigRoot = u"FCConfig";
// Element names read from the configuration XML under kConfigRoot. Renaming one changes which
// existing configuration files are still accepted.
inline constexpr const WCHAR* kCopySettings = u"Copy_Settings";
inline constexpr const WCHAR* kPrimary = u"Primary";
inline constexpr const WCHAR* kSecondary = u"Secondary";
inline constexpr const WCHAR* kFailover = u"Failover";
// Goes with the retry check that kRetryCountAboveFailover reports.
inline constexpr const WCHAR* kFailoverCount = u"Failover_count";
inline constexpr const WCHAR* kCDDefault = u"CD_default";
inline constexpr const WCHAR* kDVDDefault = u"DVD_default";
inline constexpr const WCHAR* kDVDDLDefault = u"DVDDL_default";
inline constexpr const WCHAR* kBDDefault = u"BD_default";
inline constexpr const WCHAR* kRWDefault = u"RW_default";
// The Fake* and FakeFail* keys name switches whose log lines appear in the target sections below.
inline constexpr const WCHAR* kFakeBuild = u"FakeBuild";
inline constexpr const WCHAR* kFakeBurn = u"FakeBurn";
inline constexpr const WCHAR* kFakeVerify = u"FakeVerify";
inline constexpr const WCHAR* kFakeFailBuild = u"FakeFailBuild";
inline constexpr const WCHAR* kFakeFailBurn = u"FakeFailBurn";
inline constexpr const WCHAR* kFakeFailVerify = u"FakeFailVerify";
inline constexpr const WCHAR* kVerifMode = u"VerifMode";
inline constexpr const WCHAR* kCopyModeEnum = u"CopyModeEnum";
inline constexpr const WCHAR* kDoFilesCheck = u"DoFilesCheck";
inline constexpr const WCHAR* kAddAskMediaFiles = u"AddAskMediaFiles";
inline constexpr const WCHAR* kCopyIsDestructive = u"CopyIsDestructive";
// Names the configuration element holding the location of the session database.
inline constexpr const WCHAR* kDatabaseLocation = u"DatabaseLocation";
inline constexpr const WCHAR* kDisableAutoplay = u"DisableAutoplay";

// ---- media kinds and device texts
inline constexpr const WCHAR* kMediaCD = u"CD";
inline constexpr const WCHAR* kMediaDVD = u"DVD";
// This label contains a space, unlike the configuration key DVDDL_default.
inline constexpr const WCHAR* kMediaDVDDL = u"DVD DL";
inline constexpr const WCHAR* kMediaBD = u"BD";
inline constexpr const WCHAR* kMediaCustom = u"CUSTOM";
inline constexpr const WCHAR* kHardDrive = u"Hard Drive";
inline constexpr const WCHAR* kNetworkDrive = u"Network Drive";
inline constexpr const WCHAR* kNoDisk = u"No Disk";

// ---- device manager
inline constexpr const WCHAR* kDMConstructor = u"ZVDeviceManager::ZVDeviceManager()";
inline constexpr const WCHAR* kDMDestructor = u"ZVDeviceManager::~ZVDeviceManager()";
// %p takes the configuration pointer. The Initialize entry below takes the engine as %i and the
// fallback bool as %i, which prints 0 or 1.
inline constexpr const WCHAR* kDMInitializeConfig = u"ZVDeviceManager::Initialize(FCConfig* inConfig = %p)";
inline constexpr const WCHAR* kDMInitialize = u"ZVDeviceManager::Initialize(int inEngine = %i,bool inFallback = %i)";
inline constexpr const WCHAR* kDMSelectManagerType = u"ZVDeviceManager::SelectManagerType(int inEngine = %i)";
// Prints the pointer value after the manager has been selected.
inline constexpr const WCHAR* kDMManagerPointer = u"m_ZVODDManager = %p";
inline constexpr const WCHAR* kDMRefreshDriveList = u"ZVDeviceManager::RefreshDriveList()";
inline constexpr const WCHAR* kDMRefreshDeviceList = u"ZVDeviceManager::RefreshDeviceList()";
inline constexpr const WCHAR* kDMSwitchEngine = u"ZVDeviceManager::SwitchEngine(int inEngine = %i)";
inline constexpr const WCHAR* kDMLoadFailOverEngine = u"ZVDeviceManager::LoadFailOverEngine()";
// 0x%x takes the media flags that drive the choice of engine.
inline constexpr const WCHAR* kDMSelectEngineForMedia = u"ZVDeviceManager::SelectEngineForMedia(DWORD inMediaFlags = 0x%x)";
inline constexpr const WCHAR* kDMStepEnumerateDisks = u"EnumerateDisks";
inline constexpr const WCHAR* kDMStepEnumerateBurners = u"Enumerate Burners";
inline constexpr const WCHAR* kDMStepGetWriterCount = u"GetWriterCount";
// 0x%x takes the refresh code.
inline constexpr const WCHAR* kDMRefreshFailed = u"ZVODDManager Refresh has failed: 0x%x";
inline constexpr const WCHAR* kDMWriterCount = u"NB Writer:%i";
// The quoted comparison is printed when the writer count passes 1000.
inline constexpr const WCHAR* kDMTooManyWriters = u"ulNbWriter > 1000....";
inline constexpr const WCHAR* kDMGetWriter = u"Get Writer:%i";
inline constexpr const WCHAR* kDMWriter = u"writer:%p";
inline constexpr const WCHAR* kDMSetManager = u"ZVODDDevice::SetManager() inManager : %p";
inline constexpr const WCHAR* kDMVolumeInformationFailed = u"GetVolumeInformation has failed";
// %u takes the disk number. The disk is skipped and not failed.
inline constexpr const WCHAR* kDMDiskSkipped = u"Disk %u skipped: it cannot be opened or read";
inline constexpr const WCHAR* kDMDiskTestFailed = u"Disk %u: the fixed-media test failed";
// Logged when the selected target is missing from the refreshed list.
inline constexpr const WCHAR* kDMTargetNotAvailable = u"The target is not in the new device list";
// When a target is found again but can no longer be bootable, its boot setting is dropped rather
// than the copy failing.
inline constexpr const WCHAR* kDMNotBootableAnyMore = u"The target found again cannot be bootable: the boot setting is dropped";

// ---- disk and network target
inline constexpr const WCHAR* kHDDBegin = u"ZVHDDDevice::begin";
inline constexpr const WCHAR* kHDDEnd = u"ZVHDDDevice::end";
inline constexpr const WCHAR* kHDDPrepare = u"ZVHDDDevice::Prepare()";
inline constexpr const WCHAR* kHDDSetBootable = u"ZVHDDDevice::SetBootable";
inline constexpr const WCHAR* kHDDGetDriveLetter = u"ZVHDDDevice::GetDriveLetter: %s";
inline constexpr const WCHAR* kCheckFilesAreReadable = u"CheckFilesAreReadable: %s";
inline constexpr const WCHAR* kPathIsDirectory = u"Path is Directory";
inline constexpr const WCHAR* kPathIsFile = u"Path is file";
inline constexpr const WCHAR* kOpenFailed = u"open failed";
inline constexpr const WCHAR* kVolumeInformationFailed = u"GetVolumeInformationW failed: %s";
// The doubled backslashes form the Win32 device path \\.\PHYSICALDRIVEn. %u takes the disk number,
// so 1 gives \\.\PHYSICALDRIVE1.
inline constexpr const WCHAR* kPhysicalDrive = u"\\\\.\\PHYSICALDRIVE%u";
inline constexpr const WCHAR* kSettingVolumeName = u"Setting volume Name %s";
inline constexpr const WCHAR* kDoSetTargetVolName = u"DoSetTargetVolName: %s";
inline constexpr const WCHAR* kCreateBootablePartitionFailed = u"CreateBootablePartition FAILED";
inline constexpr const WCHAR* kCreateBootablePartitionOK = u"CreateBootablePartition OK";
// "Copy" and "Verify" have the same text as kStepCopy and kStepVerify.
inline constexpr const WCHAR* kCopy = u"Copy";
inline constexpr const WCHAR* kVerify = u"Verify";
// Log lines written while the Fake* switches of the configuration are on.
inline constexpr const WCHAR* kFakeBurnLine = u"Fake Burn";
inline constexpr const WCHAR* kFakeFailBurnLine = u"Fake FailBurn";
inline constexpr const WCHAR* kFakeVerifyLine = u"Fake Verify";
inline constexpr const WCHAR* kFakeFailVerifyLine = u"Fake Fail Verify";
inline constexpr const WCHAR* kCopyError = u"Copy ERROR: src=%s dst=%s";
inline constexpr const WCHAR* kCopyDirectoryFailed = u"CopyDirectory FAILED:src=%s dst=%s";
// (error %u) takes the unsigned system error.
inline constexpr const WCHAR* kListFolderFailed = u"Cannot list folder: %s (error %u)";
inline constexpr const WCHAR* kCannotReadSourceFile = u"Cannot open file for reading: %s (error %u)";
inline constexpr const WCHAR* kFileSkipped = u"Skipped, not copied: %s";
// %u takes the count of files skipped.
inline constexpr const WCHAR* kFilesSkippedCount = u"Files skipped: %u";
inline constexpr const WCHAR* kFileCopyFailed = u"FileCopy FAILED:src=%s dst=%s";
inline constexpr const WCHAR* kVerifyDirectoryFailed = u"VerifyDirectory FAILED:src= %s dst=%s";
inline constexpr const WCHAR* kVerifyFileFailed = u"VerifyFile FAILED:src= %s dst=%s";
// Each side gives a path and its CRC in unpadded hex: the source first, then the copy.
inline constexpr const WCHAR* kVerificationFailed = u"Verification failed: (%s=CRC:0x%x)!=(%s=CRC:0x%x)";
// The first %s takes the source and the second the reason the copy is gone.
inline constexpr const WCHAR* kVerifyCopyGone = u"Verification failed: the copy of %s is no longer on the medium: %s";
inline constexpr const WCHAR* kAccessFile = u"access";
// Compared against a file's extension, including its dot.
inline constexpr const WCHAR* kIsoExtension = u".iso";

// ---- optical target
inline constexpr const WCHAR* kODDRefreshInfo = u"ZVODDDevice::RefreshInfo()";
inline constexpr const WCHAR* kODDCheckAccess = u"ZVODDDevice::CheckAccess()";
inline constexpr const WCHAR* kODDWaitMedia = u"ZVODDDevice::WaitMedia()";
inline constexpr const WCHAR* kODDForceIdleState = u"ZVODDDevice::ForceIdleState()";
inline constexpr const WCHAR* kODDForceBurntState = u"ZVODDDevice::ForceBurntState()";
// %s takes the temporary path for the image.
inline constexpr const WCHAR* kODDSetIsoTmpPath = u"ZVODDDevice::SetIsoTmpPath: %s";
inline constexpr const WCHAR* kODDOpenTray = u"ZVODDDevice::OpenTray()";
inline constexpr const WCHAR* kODDCloseTray = u"ZVODDDevice::CloseTray()";
inline constexpr const WCHAR* kODDLockDrive = u"ZVODDDevice::LockDrive()";
inline constexpr const WCHAR* kODDUnlockDrive = u"ZVODDDevice::UnlockDrive()";
inline constexpr const WCHAR* kODDSetDeviceParameter = u"ZVODDDevice::SetDeviceParameter()";
inline constexpr const WCHAR* kODDGetDeviceParameter = u"ZVODDDevice::GetDeviceParameter()";
// The bool prints as 0 or 1 through %i, and %s takes the boot path.
inline constexpr const WCHAR* kODDSetBootable = u"SetBootable(inMustBeBootable=%i,inBootPath = %s)";
inline constexpr const WCHAR* kODDBootPathEmpty = u"inBootPath.empty()";
// %s takes the boot path that was not found.
inline constexpr const WCHAR* kODDBootPathMissing = u"FCUtils::FileExists(inBootPath = %s) FAILED";
inline constexpr const WCHAR* kODDPrepare = u"ZVODDDevice::Prepare()";
inline constexpr const WCHAR* kODDValidate = u"ZVODDDevice::Validate()";
// The first %d takes the disc's size in MB and the second the planned medium's size in MB.
inline constexpr const WCHAR* kODDDiscTooSmall = u"ZVODDDevice:: the disc holds %d MB, a medium of the plan %d MB";
inline constexpr const WCHAR* kODDEraseMedium = u"ZVODDDevice::EraseMedium()";
// Prints the writer pointer with %p.
inline constexpr const WCHAR* kODDSetCancelNoWriter = u"ZVODDDevice::SetCancel() writer:%p";
inline constexpr const WCHAR* kODDCopy = u"ZVODDDevice::Copy()";
inline constexpr const WCHAR* kODDVerify = u"ZVODDDevice::Verify()";
inline constexpr const WCHAR* kODDNoMedia = u"ZVODDDevice:: no media inserted";
inline constexpr const WCHAR* kODDGetMediaInfoFailed = u"ZVODDDevice::GetMediaInfo failed";
// The leading space is part of the text. 0x%x takes the media value.
inline constexpr const WCHAR* kODDMediaType = u" dwMedia: 0x%x";
inline constexpr const WCHAR* kODDMediaKindFailed = u"GetMediaInfos has failed using 0x%x ";
// The fields are the media type in hex, a text and the split size.
inline constexpr const WCHAR* kODDMediaKind = u"mediatype: 0x%x text:%s splitsize:%d";
inline constexpr const WCHAR* kODDDeviceInfo =
    u"ZVODDDevice:: Device info:m_SupportedMedia:%i,\t\t\t\t  m_IsValid:%i, \t\t\t\t  m_AvailableSpace:%i,"
    u"\t\t\t\t  m_Capacity:%i,\t\t\t\t  m_LoadedMediaType:%i, \t\t\t\t  m_LoadedMediaText:%s";
inline constexpr const WCHAR* kODDFakeBuild = u"Fake Build";
// The three mode texts name the writing modes that are logged.
inline constexpr const WCHAR* kODDModeOnTheFly = u"ZVODDDevice::MODE_BURNONTHEFLY";
inline constexpr const WCHAR* kODDModeIso = u"ZVODDDevice::MODE_ISO";
inline constexpr const WCHAR* kODDModeIsoFile = u"ZVODDDevice::MODE_ISO_FILE";
inline constexpr const WCHAR* kODDBootPath = u"ZVODDDevice::m_BootPath: %s";
inline constexpr const WCHAR* kODDNoWriter = u"m_Writer = NULL...";
// 0x%x takes the code returned by the first verification.
inline constexpr const WCHAR* kODDFirstVerifFailed = u"First Verif failed with code 0x%x";
inline constexpr const WCHAR* kODDStepUnlockDrive = u"UnlockDrive";
inline constexpr const WCHAR* kODDStepOpenTray = u"OpenTray";
inline constexpr const WCHAR* kODDStepQueryUser = u"Query User";
inline constexpr const WCHAR* kODDNoObserver = u"m_Observer = NULL...";
// Logged when the user chooses to skip verification. The next text is for a retry.
inline constexpr const WCHAR* kODDSkipVerif = u"User chose to skip verif";
inline constexpr const WCHAR* kODDRetryVerif = u"Retry verif";

// ---- session database
inline constexpr const WCHAR* kDBRequest = u"ZVSessionDBManager: DB Request: %s";
// %I64d takes the medium index found in the row, which lies beyond the media the plan has.
inline constexpr const WCHAR* kDBRowMediaIndexOutOfRange = u"ZVSessionDBManager: a row names medium %I64d, beyond any plan";
// %d takes the SQLite result code and %s its message.
inline constexpr const WCHAR* kSessionUnreadable = u"cannot be read (SQLite %d: %s)";
inline constexpr const WCHAR* kSessionQuickCheck = u"the database fails its check: %s";
// The kSession* texts are reasons a session is refused.
inline constexpr const WCHAR* kSessionSeveralRows = u"several sessions have this name";
inline constexpr const WCHAR* kSessionBadStatus = u"its status is none that a copy writes";
// Valid media are numbered 1 to their count, so for three media the indexes are 1, 2 and 3.
inline constexpr const WCHAR* kSessionBadMediaIndexes = u"its media are not numbered 1 to their count";
inline constexpr const WCHAR* kSessionBadFileStates = u"a file has a state that no copy writes";
inline constexpr const WCHAR* kSessionFileWithoutMedium = u"a file names no medium of the session";
inline constexpr const WCHAR* kSessionBadFilePaths = u"a file has no source or destination path";
inline constexpr const WCHAR* kSessionDuplicateFiles = u"a file is planned more than once";
// %hs takes a narrow char string in the Microsoft wide printf family, so the last field expects
// char text and not WCHAR.
inline constexpr const WCHAR* kDBFailure = u"ZVSessionDBManager: %s failed: %d %hs";
// The first %s takes the database path and the second the reason.
inline constexpr const WCHAR* kDBRefused = u"ZVSessionDBManager: the session database %s is refused: %s";
// Why the session database cannot be opened or written (ZVSessionDBManager::WhyUnopenable,
// WhyNotWritable).
inline constexpr const WCHAR* kDBIsAFolder = u"it is a folder";
// The texts that end in ': ' or a space are fragments with more text joined after them.
inline constexpr const WCHAR* kDBLinkToNothing = u"it is a link to nothing: ";
inline constexpr const WCHAR* kDBLinkOutOfTheMachine = u"it is a link that leads out of the machine: ";
inline constexpr const WCHAR* kDBReadOnly = u"the file is read-only";
inline constexpr const WCHAR* kDBNotOpenableForWriting = u"it cannot be opened for writing: ";
// Has a trailing space, and the journal texts below start with one, so a fragment is joined
// between them.
inline constexpr const WCHAR* kDBJournal = u"its journal ";
inline constexpr const WCHAR* kDBJournalIsAFolder = u" is a folder";
inline constexpr const WCHAR* kDBJournalReadOnly = u" is read-only";
inline constexpr const WCHAR* kDBJournalNotOpenableForWriting = u" cannot be opened for writing: ";
inline constexpr const WCHAR* kDBFolderTakesNoFile = u"its folder takes no new file";
// %hs takes a narrow message string.
inline constexpr const WCHAR* kExceptionRaised = u"Exception raised: %hs";

// ---- Windows identification
inline constexpr const WCHAR* kWinXP = u"WinXP";
inline constexpr const WCHAR* kWinVista = u"WinVista";
inline constexpr const WCHAR* kWin7 = u"Win7";
inline constexpr const WCHAR* kDetectedPE = u"Detected PE";
inline constexpr const WCHAR* kVersionFailed = u"failed to detect windows version";
// Names of the major version, minor version and build fields, printed beside their values.
inline constexpr const WCHAR* kVarMajor = u"versionInfo.dwMajorVersion";
inline constexpr const WCHAR* kVarMinor = u"versionInfo.dwMinorVersion";
inline constexpr const WCHAR* kVarBuild = u"versionInfo.dwBuildNumber";
inline constexpr const WCHAR* kDetectedWindows = u"detected windows %s";
inline constexpr const WCHAR* kNoSystemUP = u"Failed to get system UP";
inline constexpr const WCHAR* kNoUPMountPoint = u"Failed to get UP mount point";
// The relative folder under a Windows root that holds the SYSTEM and SOFTWARE hive files named
// below.
inline constexpr const WCHAR* kConfigFolder = u"windows\\system32\\config";
inline constexpr const WCHAR* kIs7 = u"is7: %d";
inline constexpr const WCHAR* kIs7_64 = u"is7_64: %d";
inline constexpr const WCHAR* kUnknownHostOS = u"OS isn't not either 7, Vista or XP";
inline constexpr const WCHAR* kDetectedHostOS = u"Detected Host OS: %s";
// %s takes the program, %u the wait in milliseconds. The program is ended when it does not finish
// in that time.
inline constexpr const WCHAR* kProgramNotEnded = u"%s did not end within %u ms; ended";
inline constexpr const WCHAR* kOS2000 = u"OS 2000";
inline constexpr const WCHAR* kOSXP = u"OS XP";
inline constexpr const WCHAR* kOS2003 = u"OS 2003";
inline constexpr const WCHAR* kOSVista = u"OS Vista";
inline constexpr const WCHAR* kOSSeven = u"OS Seven";
inline constexpr const WCHAR* kIdentifyFromEntry = u"void COS_Identify::IdentifyFrom(LPCTSTR ROOT_Reg = %s)";
inline constexpr const WCHAR* kHiveLoad = u"pouf : 0x%x";
// The registry key paths below begin with these two names. Renaming either one means changing
// those paths as well.
inline constexpr const WCHAR* kHiveSystemKey = u"ZV_SYS";
inline constexpr const WCHAR* kHiveSoftwareKey = u"ZV_ZRV";
inline constexpr const WCHAR* kHiveSystemFile = u"SYSTEM";
inline constexpr const WCHAR* kHiveSoftwareFile = u"SOFTWARE";
// Starts with kHiveSoftwareKey, so it resolves only while that key is present.
inline constexpr const WCHAR* kCurrentVersionKey = u"ZV_ZRV\\Microsoft\\Windows NT\\CurrentVersion";
// Starts with kHiveSystemKey.
inline constexpr const WCHAR* kProductOptionsKey = u"ZV_SYS\\ControlSet001\\Control\\ProductOptions";
inline constexpr const WCHAR* kMediaCenterKey = u"ZV_SYS\\WPA\\MediaCenter";
// Wow6432Node is where 64-bit Windows keeps the registry view of 32-bit programs.
inline constexpr const WCHAR* kWow64NodeKey = u"ZV_ZRV\\Wow6432Node";
inline constexpr const WCHAR* kCurrentVersion = u"CurrentVersion";
inline constexpr const WCHAR* kProductSuite = u"ProductSuite";
inline constexpr const WCHAR* kPersonal = u"Personal";
inline constexpr const WCHAR* kInstalled = u"Installed";
inline constexpr const WCHAR* kEditionID = u"EditionID";
inline constexpr const WCHAR* kBuildLabEx = u"BuildLabEx";
inline constexpr const WCHAR* kServer = u"Server";
inline constexpr const WCHAR* kX86 = u".x86";
// Windows requires these two privileges to load a registry hive from a file.
inline constexpr const WCHAR* kRestorePrivilege = u"SeRestorePrivilege";
inline constexpr const WCHAR* kBackupPrivilege = u"SeBackupPrivilege";

// ---- temporary folders
inline constexpr const WCHAR* kTempFolderName = u"Temp";
inline constexpr const WCHAR* kVarFreeSize = u"i64FreeSize";
inline constexpr const WCHAR* kVarInSize = u"inSize";
inline constexpr const WCHAR* kMatchingPath = u"matching path : %s";
// The path is quoted in the log. %ld takes the size in MB.
inline constexpr const WCHAR* kFoundTempLocation = u"Found proper temp location: \"%s\" for %ldMB";
inline constexpr const WCHAR* kNoDriveWithSpace = u"No drive with requested space found!";
// %d takes the length of the path.
inline constexpr const WCHAR* kTempPathLength = u"_tcslen(lpTch) : %d";

// ---- media planner
inline constexpr const WCHAR* kSpanEntry =
    u"FCSpanner::span(INT64 inSplitSize=%I64d,ULONG filling_mode=%u,int& outMediaCount,INT64 inBigFileSize=%I64d,"
    u"bool notify=%d)";
// %s takes the source that was not found.
inline constexpr const WCHAR* kSourceMissing = u"Source not found: %s";
inline constexpr const WCHAR* kSourcePathTooLong = u"Path too long to plan: %s";
// The fields are the medium size in MB, the path and the file size in bytes. Goes with
// ERROR_SOURCE_FILE_LARGER_THAN_MEDIUM.
inline constexpr const WCHAR* kSourceLargerThanMedium =
    u"Source file larger than a medium of %I64d MB: %s (%I64d bytes)";
// 4 GiB is 4,294,967,296 bytes. %I64d takes the file's size.
inline constexpr const WCHAR* kSourceTooLargeForImage = u"Source file of 4 GiB or more, too large for an image: %s (%I64d bytes)";
inline constexpr const WCHAR* kFilesNumber = u"mFilesNumber: %i";
inline constexpr const WCHAR* kStepSplitBigFiles = u"set split big files= false";
inline constexpr const WCHAR* kStepSetupSplit = u"SetupSplit";
inline constexpr const WCHAR* kStepEstimateSplit = u"EstimateSplit";
inline constexpr const WCHAR* kVolumeId = u"VolumeId";
inline constexpr const WCHAR* kOutMediaCount = u"outMediaCount= %i";
inline constexpr const WCHAR* kNoFlagForPath = u"Cannot find flag for %s";
inline constexpr const WCHAR* kNoPutAtStartForPath = u"Cannot find PutAtStartOfMedia for %s";
inline constexpr const WCHAR* kLastModifFailed = u"GetLastModifDateForPath has failed : %s, %d";
inline constexpr const WCHAR* kCreateFileFailed = u"Failed to create file: %s";
// The find-file pattern that matches every name in a folder.
inline constexpr const WCHAR* kAllFilesPattern = u"*.*";
inline constexpr const WCHAR* kAskCDFile = u"%sAskCD%i";
inline constexpr const WCHAR* kCDFile = u"%sCD%i";
// Has a leading backslash, so it is appended to a path.
inline constexpr const WCHAR* kPreloadFolder = u"\\preload";
// The marker folder of a plan whose session has no usable name.
inline constexpr const WCHAR* kPlanFolder = u"Plan";

// ---- bootable USB preparation
inline constexpr const WCHAR* kUsbOpenFailed = u"Open failed";
// Begins with a space, so it is appended after other text.
inline constexpr const WCHAR* kUsbEnumerateFailed = u" failed";
inline constexpr const WCHAR* kUsbPartitionAtOffsetFailed = u"GetPartitionAtOffset failed";
inline constexpr const WCHAR* kUsbWillMount = u"Will mount new partition on %c drive";
// The fields are the disk number, the partition number and the drive letter.
inline constexpr const WCHAR* kUsbMountAs = u"mount partition disk:%d part:%d as letter:%c";
inline constexpr const WCHAR* kUsbMountHasFailed = u"mount has failed";
inline constexpr const WCHAR* kUsbNoLetterForTheNewPartition =
    u"No drive letter is free for the new partition: the disk is left as it is";
// %c takes the letter and %s what it was released from.
inline constexpr const WCHAR* kUsbLetterReleased = u"Drive letter %c: released from %s";
inline constexpr const WCHAR* kUsbLetterNotReleased = u"Drive letter %c: could not be released from %s";
inline constexpr const WCHAR* kUsbSetActiveFailed = u"setasactive failed";
inline constexpr const WCHAR* kUsbWipeDisk = u"wipe disk";
inline constexpr const WCHAR* kUsbWipeOpenFailed = u"Wipe disk - Open failed";
// Wiping is refused when the disk size is zero.
inline constexpr const WCHAR* kUsbDiskSizeNull = u"Can't wipe disk, disk size is null";
inline constexpr const WCHAR* kUsbWipeWriteFailed = u"Can't wipe disk, WriteSector has failed";
// %i takes the disk number.
inline constexpr const WCHAR* kUsbOpenDiskFailed = u"open Disk %i Failed";
inline constexpr const WCHAR* kUsbCreatePartitionOnDisk = u"CreatePartitionOnDisk";
inline constexpr const WCHAR* kUsbDiskEnumerateFailed = u"Disk %i enumerate failed";
inline constexpr const WCHAR* kUsbCreatePartitionFailed = u"CreatePartition failed";
inline constexpr const WCHAR* kUsbCreatePartitionDone = u"Create Partition Successful";
// Texts for the two mounting routes, DefineDosDeviceW and SetVolumeMountPoint. The paths used are
// printed in each.
inline constexpr const WCHAR* kUsbMountDefine = u"mount using DefineDosDeviceW %s %s";
inline constexpr const WCHAR* kUsbDriveLetterAndSlash = u"strDriveLetterAndSlash:%s";
inline constexpr const WCHAR* kUsbVolumeMountPoint = u"pstrVolumeMountPoint:%s pstrVol:%s";
inline constexpr const WCHAR* kUsbMountSetVolumeMountPoint = u"mount using SetVolumeMountPoint %s %s";
inline constexpr const WCHAR* kUsbVolumeNameFailed = u"GetVolumeNameForVolumeMountPoint failed";
inline constexpr const WCHAR* kUsbUniqueVolumeName = u"szUniqueVolumeName:%s";
inline constexpr const WCHAR* kUsbDefineDosDeviceFailed = u"DefineDosDevice failed";
// Unlike its neighbours, this text ends in a newline, as does the next.
inline constexpr const WCHAR* kUsbUniqueVolumeNameLine = u"szUniqueVolumeName:%s\n";
inline constexpr const WCHAR* kUsbCouldNotAdd = u"error could not add %s\n";
inline constexpr const WCHAR* kUsbTryConvert = u"Try to convert partition";
inline constexpr const WCHAR* kUsbDiskEnumerationFailed = u" Disk enumeration failed";
inline constexpr const WCHAR* kUsbCannotDetectFileSystem = u"Can't detect FileSystem";
inline constexpr const WCHAR* kUsbUserDeclined = u"User chose not to convert the disk";
inline constexpr const WCHAR* kUsbGetAFreeLetter = u"GetAFreeLetter(HANDLE hLogFile)";
inline constexpr const WCHAR* kUsbFreeLetter = u"Exit GetAFreeLetter() : %c";
inline constexpr const WCHAR* kUsbNoFreeLetter = u"Exit GetAFreeLetter() : No free letter available";
inline constexpr const WCHAR* kUsbIsFileSystemBootSector = u"IsFileSystemBootSector";
inline constexpr const WCHAR* kUsbOpenFailedLower = u"open failed";
inline constexpr const WCHAR* kUsbReadSectorFailed = u"read sector failed";
// Both values are printed in unpadded hex.
inline constexpr const WCHAR* kUsbFirstSecond = u"first:0x%x second :0x%x";
inline constexpr const WCHAR* kUsbFormatEntry = u"FormatUsingFormatCOM %c %s";
// The format.com arguments: the drive, /FS: with a file system name, /Q for a quick format, /X to
// dismount first and /v: for the label. For example, E and NTFS give "E: /FS:NTFS /Q /Y /X
// /v:USBBoot". The label is written into this text, so changing kUsbVolumeLabel does not change
// it.
inline constexpr const WCHAR* kUsbFormatParameters = u"%c: /FS:%s /Q /Y /X /v:USBBoot";
inline constexpr const WCHAR* kUsbConvertEntry = u"ConvertUsingConvert %c %s";
// The convert.exe arguments. For example, E and NTFS give "E: /FS:NTFS".
inline constexpr const WCHAR* kUsbConvertParameters = u"%c: /FS:%s";
inline constexpr const WCHAR* kUsbExecute = u"execute %s ";
inline constexpr const WCHAR* kUsbInstance = u"hInst = %i";
// A disk that is not on the USB bus, or one holding the system volume, is never wiped.
inline constexpr const WCHAR* kUsbNotOnUsb = u"disk %d is not on the USB bus: it is not wiped";
inline constexpr const WCHAR* kUsbSystemDisk = u"disk %d holds the system volume: it is not wiped";
// %c takes the letter, %d the disk and %I64u the partition offset. The letter must belong to that
// partition before formatting goes ahead.
inline constexpr const WCHAR* kUsbLetterNotBound = u"%c: is not the partition of disk %d at offset %I64u: it is not formatted";
inline constexpr const WCHAR* kUsbNoMountPoint = u"the new partition has no mount point";
inline constexpr const WCHAR* kFormatTool = u"format.com";
inline constexpr const WCHAR* kConvertTool = u"convert.exe";
inline constexpr const WCHAR* kUsbVolumeLabel = u"USBBoot";
// An NT device path. For example, 1 and 1 give \device\harddisk1\partition1.
inline constexpr const WCHAR* kHardDiskPartitionDevice = u"\\device\\harddisk%d\\partition%d";
// File system names of the kind placed after /FS: in the format and convert arguments.
inline constexpr const WCHAR* kFileSystemNTFS = u"NTFS";
inline constexpr const WCHAR* kFileSystemFAT32 = u"FAT32";
inline constexpr const WCHAR* kFileSystemFAT = u"FAT";

}  // namespace zvfilecopier::fctexts
