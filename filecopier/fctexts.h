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

// ---- session database
inline constexpr const WCHAR* kDBRequest = u"ZVSessionDBManager: DB Request: %s";
inline constexpr const WCHAR* kDBFailure = u"ZVSessionDBManager: %s failed: %d %hs";
inline constexpr const WCHAR* kExceptionRaised = u"Exception raised: %hs";

}  // namespace zvfilecopier::fctexts
