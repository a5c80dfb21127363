// The archiver engine's own texts: its log lines and the names it writes, as the system writes them.
#pragma once

#include "win/types.h"

namespace ZrvGenericArchiver::engtexts {

// ---- edition factory
inline constexpr const WCHAR* kEditionKept = u"SetType %i: the edition objects made for kind %i stay in use";
inline constexpr const WCHAR* kFinderException = u"new VeskTmpFolderFinder exception";

// ---- set-up
inline constexpr const WCHAR* kSetFactoryEntry = u"SetFactory %i";
inline constexpr const WCHAR* kSetObserverEntry = u"SetObserver %i";
inline constexpr const WCHAR* kInitializeEntry = u"Initialize inAllowedDevices=%i";
inline constexpr const WCHAR* kNoFactory = u"m_Factory==NULL";
inline constexpr const WCHAR* kStepGetConfig = u"GetConfig";
inline constexpr const WCHAR* kNoConfigOfKind = u"GetConfig NULL";
inline constexpr const WCHAR* kConfigLocation = u"Config Location: %s";
inline constexpr const WCHAR* kStepGetLogLocation = u"GetLogLocation";
inline constexpr const WCHAR* kLogLocation = u"logLocation %s";
inline constexpr const WCHAR* kGetLogLocationFailed = u"GetLogLocation Failed";
inline constexpr const WCHAR* kStepSetLogFile = u"SetLogFile: %s";
inline constexpr const WCHAR* kSkipLogInit = u"Skip log_init";
inline constexpr const WCHAR* kFileCopierInitializeFailed = u"FileCopier.Initialize Failed";
inline constexpr const WCHAR* kNoTmpFolderFinder = u"GetTmpFolderFinder tmpff NULL";
inline constexpr const WCHAR* kSetTmpFolderFinderFailed = u"SetTmpFolderFinder Failed";
inline constexpr const WCHAR* kSetModeEntry = u"SetMode %i";
inline constexpr const WCHAR* kConfigNull = u"m_Config null";
inline constexpr const WCHAR* kSetModeFailed = u"SetMode Failed";
inline constexpr const WCHAR* kLogVersionEntry = u"LogVersion";
inline constexpr const WCHAR* kVersion = u"Version : %s";
inline constexpr const WCHAR* kVersionInfoSizeFailed = u"GetFileVersionInfoSize has failed :0x%x";
inline constexpr const WCHAR* kVersionInfoFailed = u"impossible de récupérer le file version : 0x%x";
inline constexpr const WCHAR* kNoVersion = u"impossible de récupérer la version";
inline constexpr const WCHAR* kTranslation = u"\\VarFileInfo\\Translation";
inline constexpr const WCHAR* kFileVersionKey = u"\\StringFileInfo\\%04x%04x\\FileVersion";
inline constexpr const char* kExceptionRaised = "Exception raised: ";

// ---- location list
inline constexpr const WCHAR* kConfigLocationItem = u"Config Location: ";
inline constexpr const WCHAR* kLogLocationItem = u"Log Location: ";
inline constexpr const WCHAR* kDatabaseLocationItem = u"Database Location: ";
inline constexpr const WCHAR* kBootImgLocationItem = u"Boot Img Location: ";
inline constexpr const WCHAR* kBootMgrCDLocationItem = u"BootMgr CD Location: ";
inline constexpr const WCHAR* kBootMgrUSBLocationItem = u"BootMgr USB Location: ";
inline constexpr const WCHAR* kBCDLocationItem = u"BCD Location: ";
inline constexpr const WCHAR* kSDILocationItem = u"SDI Location: ";
inline constexpr const WCHAR* kRPLocationItem = u"RP Location: ";
inline constexpr const WCHAR* kRPNotDetected = u"    WARNING: RP NOT DETECTED";

// ---- the temporary preload
inline constexpr const WCHAR* kPreloadFolder = u"preload";
inline constexpr const WCHAR* kPreloadNotOwned = u"Preload folder %s was already there: it stays";
inline constexpr const WCHAR* kPreloadNotAFolder = u"Preload folder %s is no longer a plain folder: it stays";

// ---- devices, media and target
inline constexpr const WCHAR* kRefreshTargetsEntry = u"RefreshTargets";
inline constexpr const WCHAR* kRefreshTargetsFailed = u"RefreshTargets FAILED";
inline constexpr const WCHAR* kBuildDeviceMapEntry = u"BuildDeviceMap";
inline constexpr const WCHAR* kGetDeviceCountEntry = u"ZVArchiver::GetDeviceCount()";
inline constexpr const WCHAR* kOutDeviceCount = u"outDeviceCount: %i";
inline constexpr const WCHAR* kGetDeviceInfoEntry = u"ZVArchiver::GetDeviceInfo(size_t inIndex,ZVDeviceInfo& outInfo): index = %i";
inline constexpr const WCHAR* kSelectTargetDeviceEntry = u"ZRVArchiver::SelectTargetDevice(%i)";
inline constexpr const WCHAR* kSelectInvalidArg = u"SelectTargetDevice: E_INVALIDARG";
inline constexpr const WCHAR* kSelectFailed = u"m_FileCopier.SelectTargetDevice:%i FAILED";
inline constexpr const WCHAR* kDeviceInfoFailed = u"m_FileCopier.GetDeviceInfo:%i FAILED";
inline constexpr const WCHAR* kSelectFromLetterEntry = u"ZRVArchiver::SelectTargetDeviceFromLetter(%c)";
inline constexpr const WCHAR* kSelectLetterFailed = u"m_FileCopier.SelectTargetDevice:%c FAILED";
inline constexpr const WCHAR* kTargetInfoFailed = u"m_FileCopier.GetTargetInfo FAILED";
inline constexpr const WCHAR* kGetSourceTotalSizeEntry = u"GetSourceTotalSize";
inline constexpr const WCHAR* kOutSize = u"outSize= %i";
inline constexpr const WCHAR* kGetMediaCountForSizeEntry = u"GetMediaCountForSize %i";
inline constexpr const WCHAR* kOutMediaCount = u"outMediaCount %i";
inline constexpr const WCHAR* kEstimateNumMediaEntry = u"EstimateNumMedia:inTotalSizeinMo=%i ,inMediaSizeinMo=%i";
inline constexpr const WCHAR* kSetAcceptedMediaTypesEntry = u"SetAcceptedMediaTypes %i";
inline constexpr const WCHAR* kWaitForMediaEntry = u"WaitForMediaOnTarget Target=%i";
inline constexpr const WCHAR* kSetVolumeNameEntry = u"SetVolumeName %i %s";
inline constexpr const WCHAR* kGetVolumeNameEntry = u"GetVolumeName %i";
inline constexpr const WCHAR* kSetTargetBootableEntry =
    u"SetTargetBootable inMustBeBootable=%i \t\t\t\t   firstMediaOnly=%i SetOEMID=%i";
inline constexpr const WCHAR* kGetBootImgFailed = u"GetBootImg Failed";
inline constexpr const WCHAR* kBootImgPath = u"bootImgPath = %s";
inline constexpr const WCHAR* kCheckPowerSupplyEntry = u"ZVArchiver::CheckPowerSupply()";
inline constexpr const WCHAR* kPowerStatus = u"status=%i";
inline constexpr const WCHAR* kPowerUnknown = u"GetSystemPowerStatus : unknown status";
inline constexpr const WCHAR* kStepGetRPLocation = u"GetRPLocation";
inline constexpr const WCHAR* kRPLocation = u"RPLocation=%s";
inline constexpr const WCHAR* kGetRPLocationFailed = u"GetRPLocation FAILED";
inline constexpr const WCHAR* kAbortEntry = u"Abort";
inline constexpr const WCHAR* kResetEntry = u"Reset LeaveFiles = %i";

}  // namespace ZrvGenericArchiver::engtexts
