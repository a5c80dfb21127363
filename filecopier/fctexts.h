// The copy engine's own texts: the names its results are logged under, the keys of its
// configuration XML, the labels of media kinds and the lines of its session database.
#pragma once

#include "win/types.h"

namespace zvfilecopier::fctexts {

// ---- names of results in the log
inline constexpr const WCHAR* kInitDBManager = u"ERROR_INIT_DBMANAGER";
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
inline constexpr const WCHAR* kPrepareSpanReturn0 = u"ERROR_PREPARE_SPAN_RETURN0";
inline constexpr const WCHAR* kLoadFailoverEngine = u"ERROR_LOAD_FAILOVER_ENGINE";
inline constexpr const WCHAR* kCanceledByUser = u"CANCELED_BY_USER";
inline constexpr const WCHAR* kFileContainerClearFailed = u"ERROR_FILE_CONTAINER_CLEAR_FAILED";
inline constexpr const WCHAR* kFailedToUpdateSessionMediaSize = u"ERROR_DBMANAGER_FAILED_TO_UPDATE_SESSION_MEDIA_SIZE";
inline constexpr const WCHAR* kCheckSourceFilesHaveChanged = u"ERROR_CHECK_SOURCE_FILES_HAVE_CHANGED";
inline constexpr const WCHAR* kResumeFailedToReloadSource = u"ERROR_RESUME_FAILED_TO_RELOAD_SOURCE";

// ---- configuration XML
inline constexpr const WCHAR* kConfigRoot = u"FCConfig";
inline constexpr const WCHAR* kCopySettings = u"Copy_Settings";
inline constexpr const WCHAR* kPrimary = u"Primary";
inline constexpr const WCHAR* kSecondary = u"Secondary";
inline constexpr const WCHAR* kFailover = u"Failover";
inline constexpr const WCHAR* kFailoverCount = u"Failover_count";
inline constexpr const WCHAR* kCDDefault = u"CD_default";
inline constexpr const WCHAR* kDVDDefault = u"DVD_default";
inline constexpr const WCHAR* kDVDDLDefault = u"DVDDL_default";
inline constexpr const WCHAR* kBDDefault = u"BD_default";
inline constexpr const WCHAR* kRWDefault = u"RW_default";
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
inline constexpr const WCHAR* kDatabaseLocation = u"DatabaseLocation";
inline constexpr const WCHAR* kDisableAutoplay = u"DisableAutoplay";

// ---- media kinds and device texts
inline constexpr const WCHAR* kMediaCD = u"CD";
inline constexpr const WCHAR* kMediaDVD = u"DVD";
inline constexpr const WCHAR* kMediaDVDDL = u"DVD DL";
inline constexpr const WCHAR* kMediaBD = u"BD";
inline constexpr const WCHAR* kMediaCustom = u"CUSTOM";
inline constexpr const WCHAR* kHardDrive = u"Hard Drive";
inline constexpr const WCHAR* kNetworkDrive = u"Network Drive";
inline constexpr const WCHAR* kNoDisk = u"No Disk";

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
inline constexpr const WCHAR* kPhysicalDrive = u"\\\\.\\PHYSICALDRIVE%u";
inline constexpr const WCHAR* kSettingVolumeName = u"Setting volume Name %s";
inline constexpr const WCHAR* kDoSetTargetVolName = u"DoSetTargetVolName: %s";
inline constexpr const WCHAR* kCreateBootablePartitionFailed = u"CreateBootablePartition FAILED";
inline constexpr const WCHAR* kCreateBootablePartitionOK = u"CreateBootablePartition OK";
inline constexpr const WCHAR* kCopy = u"Copy";
inline constexpr const WCHAR* kVerify = u"Verify";
inline constexpr const WCHAR* kFakeBurnLine = u"Fake Burn";
inline constexpr const WCHAR* kFakeFailBurnLine = u"Fake FailBurn";
inline constexpr const WCHAR* kFakeVerifyLine = u"Fake Verify";
inline constexpr const WCHAR* kFakeFailVerifyLine = u"Fake Fail Verify";
inline constexpr const WCHAR* kCopyError = u"Copy ERROR: src=%s dst=%s";
inline constexpr const WCHAR* kCopyDirectoryFailed = u"CopyDirectory FAILED:src=%s dst=%s";
inline constexpr const WCHAR* kFileCopyFailed = u"FileCopy FAILED:src=%s dst=%s";
inline constexpr const WCHAR* kVerifyDirectoryFailed = u"VerifyDirectory FAILED:src= %s dst=%s";
inline constexpr const WCHAR* kVerifyFileFailed = u"VerifyFile FAILED:src= %s dst=%s";
inline constexpr const WCHAR* kVerificationFailed = u"Verification failed: (%s=CRC:0x%x)!=(%s=CRC:0x%x)";
inline constexpr const WCHAR* kAccessFile = u"access";
inline constexpr const WCHAR* kIsoExtension = u".iso";

// ---- optical target
inline constexpr const WCHAR* kODDRefreshInfo = u"ZVODDDevice::RefreshInfo()";
inline constexpr const WCHAR* kODDCheckAccess = u"ZVODDDevice::CheckAccess()";
inline constexpr const WCHAR* kODDWaitMedia = u"ZVODDDevice::WaitMedia()";
inline constexpr const WCHAR* kODDForceIdleState = u"ZVODDDevice::ForceIdleState()";
inline constexpr const WCHAR* kODDForceBurntState = u"ZVODDDevice::ForceBurntState()";
inline constexpr const WCHAR* kODDSetIsoTmpPath = u"ZVODDDevice::SetIsoTmpPath: %s";
inline constexpr const WCHAR* kODDOpenTray = u"ZVODDDevice::OpenTray()";
inline constexpr const WCHAR* kODDCloseTray = u"ZVODDDevice::CloseTray()";
inline constexpr const WCHAR* kODDLockDrive = u"ZVODDDevice::LockDrive()";
inline constexpr const WCHAR* kODDUnlockDrive = u"ZVODDDevice::UnlockDrive()";
inline constexpr const WCHAR* kODDSetDeviceParameter = u"ZVODDDevice::SetDeviceParameter()";
inline constexpr const WCHAR* kODDGetDeviceParameter = u"ZVODDDevice::GetDeviceParameter()";
inline constexpr const WCHAR* kODDSetBootable = u"SetBootable(inMustBeBootable=%i,inBootPath = %s)";
inline constexpr const WCHAR* kODDBootPathEmpty = u"inBootPath.empty()";
inline constexpr const WCHAR* kODDBootPathMissing = u"FCUtils::FileExists(inBootPath = %s) FAILED";
inline constexpr const WCHAR* kODDPrepare = u"ZVODDDevice::Prepare()";
inline constexpr const WCHAR* kODDValidate = u"ZVODDDevice::Validate()";
inline constexpr const WCHAR* kODDSetCancelNoWriter = u"ZVODDDevice::SetCancel() writer:%p";
inline constexpr const WCHAR* kODDCopy = u"ZVODDDevice::Copy()";
inline constexpr const WCHAR* kODDVerify = u"ZVODDDevice::Verify()";
inline constexpr const WCHAR* kODDNoMedia = u"ZVODDDevice:: no media inserted";
inline constexpr const WCHAR* kODDGetMediaInfoFailed = u"ZVODDDevice::GetMediaInfo failed";
inline constexpr const WCHAR* kODDMediaType = u" dwMedia: 0x%x";
inline constexpr const WCHAR* kODDMediaKindFailed = u"GetMediaInfos has failed using 0x%x ";
inline constexpr const WCHAR* kODDMediaKind = u"mediatype: 0x%x text:%s splitsize:%d";
inline constexpr const WCHAR* kODDDeviceInfo =
    u"ZVODDDevice:: Device info:m_SupportedMedia:%i,\t\t\t\t  m_IsValid:%i, \t\t\t\t  m_AvailableSpace:%i,"
    u"\t\t\t\t  m_Capacity:%i,\t\t\t\t  m_LoadedMediaType:%i, \t\t\t\t  m_LoadedMediaText:%s";
inline constexpr const WCHAR* kODDFakeBuild = u"Fake Build";
inline constexpr const WCHAR* kODDModeOnTheFly = u"ZVODDDevice::MODE_BURNONTHEFLY";
inline constexpr const WCHAR* kODDModeIso = u"ZVODDDevice::MODE_ISO";
inline constexpr const WCHAR* kODDModeIsoFile = u"ZVODDDevice::MODE_ISO_FILE";
inline constexpr const WCHAR* kODDBootPath = u"ZVODDDevice::m_BootPath: %s";
inline constexpr const WCHAR* kODDNoWriter = u"m_Writer = NULL...";
inline constexpr const WCHAR* kODDFirstVerifFailed = u"First Verif failed with code 0x%x";
inline constexpr const WCHAR* kODDStepUnlockDrive = u"UnlockDrive";
inline constexpr const WCHAR* kODDStepOpenTray = u"OpenTray";
inline constexpr const WCHAR* kODDStepQueryUser = u"Query User";
inline constexpr const WCHAR* kODDNoObserver = u"m_Observer = NULL...";
inline constexpr const WCHAR* kODDSkipVerif = u"User chose to skip verif";
inline constexpr const WCHAR* kODDRetryVerif = u"Retry verif";

// ---- session database
inline constexpr const WCHAR* kDBRequest = u"ZVSessionDBManager: DB Request: %s";
inline constexpr const WCHAR* kDBFailure = u"ZVSessionDBManager: %s failed: %d %hs";
inline constexpr const WCHAR* kExceptionRaised = u"Exception raised: %hs";

// ---- Windows identification
inline constexpr const WCHAR* kWinXP = u"WinXP";
inline constexpr const WCHAR* kWinVista = u"WinVista";
inline constexpr const WCHAR* kWin7 = u"Win7";
inline constexpr const WCHAR* kDetectedPE = u"Detected PE";
inline constexpr const WCHAR* kVersionFailed = u"failed to detect windows version";
inline constexpr const WCHAR* kVarMajor = u"versionInfo.dwMajorVersion";
inline constexpr const WCHAR* kVarMinor = u"versionInfo.dwMinorVersion";
inline constexpr const WCHAR* kVarBuild = u"versionInfo.dwBuildNumber";
inline constexpr const WCHAR* kDetectedWindows = u"detected windows %s";
inline constexpr const WCHAR* kNoSystemUP = u"Failed to get system UP";
inline constexpr const WCHAR* kNoUPMountPoint = u"Failed to get UP mount point";
inline constexpr const WCHAR* kConfigFolder = u"windows\\system32\\config";
inline constexpr const WCHAR* kIs7 = u"is7: %d";
inline constexpr const WCHAR* kIs7_64 = u"is7_64: %d";
inline constexpr const WCHAR* kUnknownHostOS = u"OS isn't not either 7, Vista or XP";
inline constexpr const WCHAR* kDetectedHostOS = u"Detected Host OS: %s";
inline constexpr const WCHAR* kOS2000 = u"OS 2000";
inline constexpr const WCHAR* kOSXP = u"OS XP";
inline constexpr const WCHAR* kOS2003 = u"OS 2003";
inline constexpr const WCHAR* kOSVista = u"OS Vista";
inline constexpr const WCHAR* kOSSeven = u"OS Seven";
inline constexpr const WCHAR* kIdentifyFromEntry = u"void COS_Identify::IdentifyFrom(LPCTSTR ROOT_Reg = %s)";
inline constexpr const WCHAR* kHiveLoad = u"pouf : 0x%x";
inline constexpr const WCHAR* kHiveSystemKey = u"ZV_SYS";
inline constexpr const WCHAR* kHiveSoftwareKey = u"ZV_ZRV";
inline constexpr const WCHAR* kHiveSystemFile = u"SYSTEM";
inline constexpr const WCHAR* kHiveSoftwareFile = u"SOFTWARE";
inline constexpr const WCHAR* kCurrentVersionKey = u"ZV_ZRV\\Microsoft\\Windows NT\\CurrentVersion";
inline constexpr const WCHAR* kProductOptionsKey = u"ZV_SYS\\ControlSet001\\Control\\ProductOptions";
inline constexpr const WCHAR* kMediaCenterKey = u"ZV_SYS\\WPA\\MediaCenter";
inline constexpr const WCHAR* kWow64NodeKey = u"ZV_ZRV\\Wow6432Node";
inline constexpr const WCHAR* kCurrentVersion = u"CurrentVersion";
inline constexpr const WCHAR* kProductSuite = u"ProductSuite";
inline constexpr const WCHAR* kPersonal = u"Personal";
inline constexpr const WCHAR* kInstalled = u"Installed";
inline constexpr const WCHAR* kEditionID = u"EditionID";
inline constexpr const WCHAR* kBuildLabEx = u"BuildLabEx";
inline constexpr const WCHAR* kServer = u"Server";
inline constexpr const WCHAR* kX86 = u".x86";
inline constexpr const WCHAR* kRestorePrivilege = u"SeRestorePrivilege";
inline constexpr const WCHAR* kBackupPrivilege = u"SeBackupPrivilege";

// ---- temporary folders
inline constexpr const WCHAR* kTempFolderName = u"Temp";
inline constexpr const WCHAR* kVarFreeSize = u"i64FreeSize";
inline constexpr const WCHAR* kVarInSize = u"inSize";
inline constexpr const WCHAR* kMatchingPath = u"matching path : %s";
inline constexpr const WCHAR* kFoundTempLocation = u"Found proper temp location: \"%s\" for %ldMB";
inline constexpr const WCHAR* kNoDriveWithSpace = u"No drive with requested space found!";
inline constexpr const WCHAR* kTempPathLength = u"_tcslen(lpTch) : %d";

// ---- media planner
inline constexpr const WCHAR* kSpanEntry =
    u"FCSpanner::span(INT64 inSplitSize=%I64d,ULONG filling_mode=%u,int& outMediaCount,INT64 inBigFileSize=%I64d,"
    u"bool notify=%d)";
inline constexpr const WCHAR* kSourceMissing = u"Source not found: %s";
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
inline constexpr const WCHAR* kAllFilesPattern = u"*.*";
inline constexpr const WCHAR* kAskCDFile = u"%sAskCD%i";
inline constexpr const WCHAR* kCDFile = u"%sCD%i";
inline constexpr const WCHAR* kPreloadFolder = u"\\preload";
// The marker folder of a plan whose session has no usable name.
inline constexpr const WCHAR* kPlanFolder = u"Plan";

}  // namespace zvfilecopier::fctexts
