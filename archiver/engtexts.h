// The archiver engine's own texts: its log lines and the names it writes, as the system writes them.
#pragma once

#include "win/types.h"

namespace ZrvGenericArchiver::engtexts {

// ---- edition factory
inline constexpr const WCHAR* kEditionKept = u"SetType %i: the edition objects made for kind %i stay in use";
// Logged by GetTmpFolderFinder when creating a finder of either kind throws a std::exception;
// other exception types are not caught there.
inline constexpr const WCHAR* kFinderException = u"new VeskTmpFolderFinder exception";

// ---- set-up
inline constexpr const WCHAR* kSetFactoryEntry = u"SetFactory %i";
// The entry lines of set-up; each %i prints the value passed in.
inline constexpr const WCHAR* kSetObserverEntry = u"SetObserver %i";
inline constexpr const WCHAR* kInitializeEntry = u"Initialize inAllowedDevices=%i";
// Logged when no factory has been set before a step needs one.
inline constexpr const WCHAR* kNoFactory = u"m_Factory==NULL";
// Step names and their failures; each failure text is the name of the call that failed.
inline constexpr const WCHAR* kStepGetConfig = u"GetConfig";
inline constexpr const WCHAR* kNoConfigOfKind = u"GetConfig NULL";
inline constexpr const WCHAR* kConfigLocation = u"Config Location: %s";
inline constexpr const WCHAR* kStepGetLogLocation = u"GetLogLocation";
inline constexpr const WCHAR* kLogLocation = u"logLocation %s";
inline constexpr const WCHAR* kGetLogLocationFailed = u"GetLogLocation Failed";
// The log file's path is printed as %s.
inline constexpr const WCHAR* kStepSetLogFile = u"SetLogFile: %s";
// Logged when log initialisation is left out.
inline constexpr const WCHAR* kSkipLogInit = u"Skip log_init";
inline constexpr const WCHAR* kFileCopierInitializeFailed = u"FileCopier.Initialize Failed";
inline constexpr const WCHAR* kNoTmpFolderFinder = u"GetTmpFolderFinder tmpff NULL";
inline constexpr const WCHAR* kSetTmpFolderFinderFailed = u"SetTmpFolderFinder Failed";
// The engine's own SetMode entry, distinct from the Vesk edition's, so the log tells the two
// apart.
inline constexpr const WCHAR* kSetModeEntry = u"SetMode %i";
inline constexpr const WCHAR* kConfigNull = u"m_Config null";
inline constexpr const WCHAR* kSetModeFailed = u"SetMode Failed";
inline constexpr const WCHAR* kLogVersionEntry = u"LogVersion";
// The file version, printed as text.
inline constexpr const WCHAR* kVersion = u"Version : %s";
// The Win32 error is printed in hex; the French texts are logged as the product writes them.
inline constexpr const WCHAR* kVersionInfoSizeFailed = u"GetFileVersionInfoSize has failed :0x%x";
inline constexpr const WCHAR* kVersionInfoFailed = u"impossible de récupérer le file version : 0x%x";
inline constexpr const WCHAR* kNoVersion = u"impossible de récupérer la version";
// Version-resource query paths: the Translation value gives language and code-page pairs, and each
// %04x pads one of them to four hex digits, so 0x409 and 0x4b0 give
// \StringFileInfo\040904b0\FileVersion.
inline constexpr const WCHAR* kTranslation = u"\\VarFileInfo\\Translation";
inline constexpr const WCHAR* kFileVersionKey = u"\\StringFileInfo\\%04x%04x\\FileVersion";
// The only narrow char text here, for text that is not WCHAR.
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
// Starts with four spaces so that it sits indented under the RP location.
inline constexpr const WCHAR* kRPNotDetected = u"    WARNING: RP NOT DETECTED";

// ---- the temporary preload
inline constexpr const WCHAR* kPreloadFolder = u"preload";
// Each names the preload folder, which is left in place.
inline constexpr const WCHAR* kPreloadNotOwned = u"Preload folder %s was already there: it stays";
inline constexpr const WCHAR* kPreloadNotAFolder = u"Preload folder %s is no longer a plain folder: it stays";

// ---- devices, media and target
inline constexpr const WCHAR* kRefreshTargetsEntry = u"RefreshTargets";
inline constexpr const WCHAR* kRefreshTargetsFailed = u"RefreshTargets FAILED";
inline constexpr const WCHAR* kBuildDeviceMapEntry = u"BuildDeviceMap";
inline constexpr const WCHAR* kGetDeviceCountEntry = u"ZVArchiver::GetDeviceCount()";
inline constexpr const WCHAR* kOutDeviceCount = u"outDeviceCount: %i";
// The function text is kept as logged; only the index is substituted.
inline constexpr const WCHAR* kGetDeviceInfoEntry = u"ZVArchiver::GetDeviceInfo(size_t inIndex,ZVDeviceInfo& outInfo): index = %i";
inline constexpr const WCHAR* kSelectTargetDeviceEntry = u"ZRVArchiver::SelectTargetDevice(%i)";
inline constexpr const WCHAR* kSelectInvalidArg = u"SelectTargetDevice: E_INVALIDARG";
inline constexpr const WCHAR* kSelectFailed = u"m_FileCopier.SelectTargetDevice:%i FAILED";
inline constexpr const WCHAR* kDeviceInfoFailed = u"m_FileCopier.GetDeviceInfo:%i FAILED";
// Drive-letter variants print the letter as one character through %c.
inline constexpr const WCHAR* kSelectFromLetterEntry = u"ZRVArchiver::SelectTargetDeviceFromLetter(%c)";
inline constexpr const WCHAR* kSelectLetterFailed = u"m_FileCopier.SelectTargetDevice:%c FAILED";
inline constexpr const WCHAR* kTargetInfoFailed = u"m_FileCopier.GetTargetInfo FAILED";
inline constexpr const WCHAR* kGetSourceTotalSizeEntry = u"GetSourceTotalSize";
// Sizes and counts are printed through %i.
inline constexpr const WCHAR* kOutSize = u"outSize= %i";
inline constexpr const WCHAR* kGetMediaCountForSizeEntry = u"GetMediaCountForSize %i";
inline constexpr const WCHAR* kOutMediaCount = u"outMediaCount %i";
inline constexpr const WCHAR* kEstimateNumMediaEntry = u"EstimateNumMedia:inTotalSizeinMo=%i ,inMediaSizeinMo=%i";
inline constexpr const WCHAR* kSetAcceptedMediaTypesEntry = u"SetAcceptedMediaTypes %i";
inline constexpr const WCHAR* kWaitForMediaEntry = u"WaitForMediaOnTarget Target=%i";
inline constexpr const WCHAR* kSetVolumeNameEntry = u"SetVolumeName %i %s";
inline constexpr const WCHAR* kGetVolumeNameEntry = u"GetVolumeName %i";
// Prints three flags: whether the target must be bootable, first media only, and whether to set
// the OEM ID.
inline constexpr const WCHAR* kSetTargetBootableEntry =
    u"SetTargetBootable inMustBeBootable=%i \t\t\t\t   firstMediaOnly=%i SetOEMID=%i";
inline constexpr const WCHAR* kGetBootImgFailed = u"GetBootImg Failed";
inline constexpr const WCHAR* kBootImgPath = u"bootImgPath = %s";
inline constexpr const WCHAR* kCheckPowerSupplyEntry = u"ZVArchiver::CheckPowerSupply()";
// The power status is printed as an integer.
inline constexpr const WCHAR* kPowerStatus = u"status=%i";
inline constexpr const WCHAR* kPowerUnknown = u"GetSystemPowerStatus : unknown status";
inline constexpr const WCHAR* kStepGetRPLocation = u"GetRPLocation";
inline constexpr const WCHAR* kRPLocation = u"RPLocation=%s";
inline constexpr const WCHAR* kGetRPLocationFailed = u"GetRPLocation FAILED";
inline constexpr const WCHAR* kAbortEntry = u"Abort";
// Prints whether files are left in place on reset.
inline constexpr const WCHAR* kResetEntry = u"Reset LeaveFiles = %i";

// ---- sources
inline constexpr const WCHAR* kAddSourcesFromRPEntry = u"AddSourcesFromRP";
// The paths of the recovery files and of the exclusion file are printed as %s.
inline constexpr const WCHAR* kRPFilesLocation = u"RPFilesLocation: %s";
inline constexpr const WCHAR* kGetRPFilesLocationFailed = u"GetRPFilesLocation failed.";
inline constexpr const WCHAR* kExcludeFilePath = u"ExcludeFilePath: %s";
inline constexpr const WCHAR* kGetRPExcludeFileFailed = u"GetRPExcludeFile";
inline constexpr const WCHAR* kListRecoveryPartitionFailed = u"listRecoveryPartition";
// The refused element's path and the engine's HRESULT in hex.
inline constexpr const WCHAR* kElementRefused = u"The copy engine refused %s (0x%x)";
inline constexpr const WCHAR* kAddSourcesFromXmlEntry = u"AddSourcesFromXml %s";
inline constexpr const WCHAR* kCouldntLoadXml = u"couldnt load xml file : %s";
inline constexpr const WCHAR* kNoFactoryNode = u"couldnt find a Factory node in xml file!";
// The source list's names: a Factory root, FILE elements, and the three attributes each FILE may
// carry.
inline constexpr const WCHAR* kListRoot = u"Factory";
inline constexpr const WCHAR* kListFile = u"FILE";
inline constexpr const WCHAR* kListFullPath = u"FullPath";
inline constexpr const WCHAR* kListTargetPath = u"TargetPath";
inline constexpr const WCHAR* kListLocation = u"Location";
// Each prints the node name or text being read.
inline constexpr const WCHAR* kListGetName = u"GetName:%s";
inline constexpr const WCHAR* kListGetText = u"GetText:%s";
inline constexpr const WCHAR* kListUnknownNode = u"Unknown node attribute: %s";
// The FILE element's index and the list's path, then the target path and the source it belongs to.
inline constexpr const WCHAR* kListTargetRefused = u"FILE %i of %s: target path %s of %s leaves the media: the list is refused";
// The FILE index, the list and the source path that was not found.
inline constexpr const WCHAR* kListSourceRefused = u"FILE %i of %s: the source %s is not on this machine: the list is refused";
// The list and the entity name; the text itself adds the & and ; around the name.
inline constexpr const WCHAR* kListUsesEntity = u"%s refers to the entity &%s;, which a source list may not: the list is refused";
inline constexpr const WCHAR* kAddToFileListEntry =
    u"ZVArchiver::addToFileListIfNotAlreadyThere(srcPath:%s,\t\t\t\t   dstPath:%s,flag:%i,isDirectory:%i)";
inline constexpr const WCHAR* kFileAlreadyIn = u"file already in";
inline constexpr const WCHAR* kAddBackupToCopyEntry = u"ZVArchiver::AddBackupToCopy(wstring& inSrcPath = %s)";
// Texts that mark a backup: a DISK marker and the BASE.XML file name.
inline constexpr const WCHAR* kBackupDiskMarker = u"DISK";
inline constexpr const WCHAR* kBackupBaseXml = u"BASE.XML";
inline constexpr const WCHAR* kSetFSBPathEntry = u"ZVArchiver::SetFSBPath(wstring& inPath = %s)";
inline constexpr const WCHAR* kSetFSBPathInvalidArg = u"SetFSBPath E_INVALIDARG";
inline constexpr const WCHAR* kClearSourcesEntry = u"ClearSources";
// Folder names of recovery environments, in the case written here.
inline constexpr const WCHAR* kWinRE = u"WinRE";
inline constexpr const WCHAR* kWindowsRE = u"WindowsRE";
inline constexpr const WCHAR* kI386 = u"i386";
inline constexpr const WCHAR* kMiniNT = u"MiniNT";

// ---- the copy: check, prepare, start
inline constexpr const WCHAR* kCheckEntry = u"Check";
// Step texts of Prepare; each failure names the step that failed.
inline constexpr const WCHAR* kPrepareEntry = u"Prepare";
inline constexpr const WCHAR* kSetTargetVolName = u"SetTargetVolName %s";
inline constexpr const WCHAR* kSetTargetVolNameFailed = u"SetTargetVolName Failed";
inline constexpr const WCHAR* kUpdateAndAddMasterLogFailed = u"UpdateAndAddMasterLog Failed";
inline constexpr const WCHAR* kExportBCDFailed = u"ExportBCD Failed";
inline constexpr const WCHAR* kSetTargetBootableFailed = u"SetTargetBootable Failed";
inline constexpr const WCHAR* kGetBCDFailed = u"GetBCD Failed";
// The BCD and SDI paths are printed as %s.
inline constexpr const WCHAR* kBCDPath = u"BCDPath %s";
inline constexpr const WCHAR* kAddBCDFailed = u"Failed to add BCD";
inline constexpr const WCHAR* kGetSDIFailed = u"GetSDI Failed";
inline constexpr const WCHAR* kSDIPath = u"SDIPath %s";
inline constexpr const WCHAR* kAddSDIFailed = u"Failed to add SDI";
inline constexpr const WCHAR* kGetBootMGRFailed = u"GetBootMGR Failed";
inline constexpr const WCHAR* kAddBootMGRFailed = u"Failed to add BOOTMGRPath";
// Three paths each: the boot file, the source or copy concerned, and the target location.
inline constexpr const WCHAR* kBootFileTakesPlace = u"Boot file %s takes the place of %s at %s";
inline constexpr const WCHAR* kBootFileOwnCopy = u"Boot file %s is also a source elsewhere: its own copy %s goes to %s";
// The folder name given to boot files that get their own copy.
inline constexpr const WCHAR* kBootFilesFolder = u"BootFiles";
inline constexpr const WCHAR* kPrepareFailed = u"Prepare Failed";
inline constexpr const WCHAR* kStartEntry = u"Start";
inline constexpr const WCHAR* kCreateOTCFlagFailed = u"CreateOTCFlagOnDisk failed";
// Media folders: the root is a single backslash and the others start with one.
inline constexpr const WCHAR* kMediaRoot = u"\\";
inline constexpr const WCHAR* kMediaBootFolder = u"\\Boot";
inline constexpr const WCHAR* kMediaWinREFolder = u"\\Recovery\\WinRE";

// ---- the master log
inline constexpr const WCHAR* kUpdateAndAddMasterLogEntry = u"UpdateAndAddMasterLog";
inline constexpr const WCHAR* kGetMasterLogPathFailed = u"Failed to GetMasterLogPath";
inline constexpr const WCHAR* kMasterLogPath = u"MasterLogPath %s";
// The same text as the edition's master-log name.
inline constexpr const WCHAR* kMasterLogName = u"MASTER.LOG";
inline constexpr const WCHAR* kCreateFileFailed = u"Failed to create file: %s";
inline constexpr const WCHAR* kGetSourceTotalSizeFailed = u"GetSourceTotalSize failed";
inline constexpr const WCHAR* kTotalSize = u"totalSize= %i";
inline constexpr const WCHAR* kGetMediaCountForTypeFailed = u"GetMediaCountForType failed";
inline constexpr const WCHAR* kNumMedia = u"numMedia= %i";
inline constexpr const WCHAR* kAddMasterLogFailed = u"failed to add Master.log";
// The profile section and key names of the master log, written with WritePrivateProfileString.
inline constexpr const WCHAR* kMasterSection = u"Master";
inline constexpr const WCHAR* kMasterCDs = u"CDs";
inline constexpr const WCHAR* kMasterBootImg = u"BootImg";
inline constexpr const WCHAR* kMasterSize = u"Size";
inline constexpr const WCHAR* kMasterSizeCD0 = u"Size_CD0";
// Each names the key whose write failed.
inline constexpr const WCHAR* kWriteNumCDFailed = u"WritePrivateProfileString for NumCD Failed";
inline constexpr const WCHAR* kWriteSizeFailed = u"WritePrivateProfileString for Size Failed";
inline constexpr const WCHAR* kWriteSizeCD0Failed = u"WritePrivateProfileString for Size_CD0 Failed";

// ---- the BCD export
inline constexpr const WCHAR* kExportBCDEntry = u"ExportBCD";
// Marker file names that start with a backslash, to be appended to a drive or folder path.
inline constexpr const WCHAR* kHPCDMarker = u"\\HPCD.SYS";
inline constexpr const WCHAR* kRCBootMarker = u"\\RCBoot.SYS";
// The split log below the preload folder.
inline constexpr const WCHAR* kPreloadSplitLog = u"\\preload\\Split.log";
inline constexpr const WCHAR* kExportedStoreName = u"BCD";
// The program file name, appended to a folder path, and bcdedit's /export switch, which writes the
// store to the named file.
inline constexpr const WCHAR* kBcdeditProgram = u"\\bcdedit.exe";
inline constexpr const WCHAR* kBcdeditExport = u"/export";
// A variable name printed in the log, not an expression.
inline constexpr const WCHAR* kVarHInst = u"(_int64)hInst";
// Printed unsigned, as a process exit code is.
inline constexpr const WCHAR* kBcdeditExitCode = u"bcdedit.exe ended with exit code %u";
// The same text as the edition's BOOTMGR name.
inline constexpr const WCHAR* kBootMgrName = u"\\BOOTMGR";
inline constexpr const WCHAR* kPutBootMgr = u"put BOOTMGR in Recovery/Winre and root of media";

// ---- the OTC preload and marker
inline constexpr const WCHAR* kSetFakeDirectOTCEntry = u"SetFakeDirectOTCOnTarget";
// The total size is printed as %i.
inline constexpr const WCHAR* kFindOTCLocationEntry = u"FindOTCLocation inTotalSize=%i";
inline constexpr const WCHAR* kUSBTarget = u"USB Target";
inline constexpr const WCHAR* kODDTarget = u"ODD Target";
// The HRESULT is printed in hex.
inline constexpr const WCHAR* kGetTargetInfoFailed = u"GetTargetInfo has failed: 0x%x";
inline constexpr const WCHAR* kNotEnoughSpaceForTemp = u"ERROR_NOT_ENOUGH_SPACE_FOR_TEMP_DIR";
inline constexpr const WCHAR* kOTCLocation = u"m_OTCLocation=%s";
// Two spellings of the temporary OTC folder that differ only in case.
inline constexpr const WCHAR* kTmpOTC = u"TmpOTC";
inline constexpr const WCHAR* kTmpOTCOnDrive = u"tmpOTC";
// Variable names printed in the log, not expressions.
inline constexpr const WCHAR* kVarFreeSize = u"i64FreeSize";
inline constexpr const WCHAR* kVarTotalSize = u"inTotalSize";
inline constexpr const WCHAR* kMatchingPath = u"matching path : %s";
// Drive-letter entries print one character through %c.
inline constexpr const WCHAR* kIsOTCLocationEntry = u"ZRVArchiver::isOTCLocation(%c)";
inline constexpr const WCHAR* kOTCLocationYes = u"OTC Location: %s YES";
inline constexpr const WCHAR* kIsDiskOrlindeOTCEntry = u"IsDiskOrlindeOTC location = %s";
// The OTC marker file name.
inline constexpr const WCHAR* kOTCMarker = u"Orlinde.otc";
inline constexpr const WCHAR* kCreateOTCFlagEntry = u"CreateOTCFlagOnDisk: %c";
// A volume label text.
inline constexpr const WCHAR* kRecoveryLabel = u"RECOVERY";
inline constexpr const WCHAR* kRenameVQMFoldersEntry = u"RenameVQMFoldersIfNeeded";
// Each folder name appears in upper case and in mixed case, both with a leading backslash.
inline constexpr const WCHAR* kVQMBootUpper = u"\\BOOT";
inline constexpr const WCHAR* kVQMBoot = u"\\Boot";
inline constexpr const WCHAR* kVQMRecoveryUpper = u"\\RECOVERY";
inline constexpr const WCHAR* kVQMRecovery = u"\\Recovery";
inline constexpr const WCHAR* kVQMSourcesUpper = u"\\SOURCES";
inline constexpr const WCHAR* kVQMSources = u"\\Sources";
// What a disk target lacks for the sources: needed (sources and margin), sources, margin, room, drive.
inline constexpr const WCHAR* kTargetSpaceShort = u"%s MB needed (%s MB of sources and %s MB kept free), %s MB free on %c:";

}  // namespace ZrvGenericArchiver::engtexts
