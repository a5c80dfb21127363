// The edition policies' own texts: log lines and names of files, as the system writes them.
#pragma once

#include "win/types.h"

namespace edtexts {

// Folder protection.
inline constexpr const WCHAR* kProtectEntry = u"void Protect(LPCWSTR pstrDir = %s, BOOL bEnable = %i)";
inline constexpr const WCHAR* kProtectRecursiveEntry = u"void ProtectRecursive(LPCTSTR pstrDir = %s,BOOL bEnable = %i)";
inline constexpr const WCHAR* kPathTooLong = u"Path too long, left unchanged: %s";
inline constexpr const WCHAR* kLinkNotFollowed = u"Link not followed: %s";
inline constexpr const WCHAR* kSecurityPrivilege = u"SeSecurityPrivilege";
inline constexpr const WCHAR* kTakeOwnershipPrivilege = u"SeTakeOwnershipPrivilege";
inline constexpr const WCHAR* kRestorePrivilege = u"SeRestorePrivilege";

// The applications-and-drivers split check.

inline constexpr const WCHAR* kNoRulesGen = u"Can't instantiate iADRRulesGen";
inline constexpr const WCHAR* kVarBiggestAppSize = u"i64BiggestAppSize";
inline constexpr const WCHAR* kRulesSize = u"vtRules.size() : %d";
inline constexpr const WCHAR* kSplitPossible = u"Split is possible";
inline constexpr const WCHAR* kXmlLibraryFailed = u"Failed to load xml library";
inline constexpr const WCHAR* kAppDrivXml = u"appdriv.xml";
inline constexpr const WCHAR* kRuleWithoutFullPath = u"%s without a FullPath before it, ignored";
inline constexpr const WCHAR* kRuleTextTooLong = u"%s longer than a rule holds, skipped: %s";
inline constexpr const WCHAR* kNoSplitModule = u"Can't load ZVSplit";
inline constexpr const WCHAR* kSplitModule = u"ZVSplit.dll";
inline constexpr const WCHAR* kSplitFolder = u"ZVSplit";
inline constexpr const WCHAR* kVolumeID = u"VolumeID";
inline constexpr const WCHAR* kMediaCD = u"CD";
inline constexpr const WCHAR* kFullPath = u"FullPath";
inline constexpr const WCHAR* kTargetPath = u"TargetPath";
inline constexpr const WCHAR* kLocation = u"Location";

// The ORL edition's configuration: locations below the common application-data folder and the
// install folder, the product's registry key (the doubled separators are the product's own), and
// the nodes of its settings files.
inline constexpr const WCHAR* kORLSettingsFile = u"\\Zarvel\\Orlinde One\\parameters\\Archiver_Settings.xml ";
inline constexpr const WCHAR* kORLDatabaseFile = u"\\Zarvel\\Orlinde One\\Database\\FCDB.sqlite";
inline constexpr const WCHAR* kORLExcludeFile = u"\\Zarvel\\Orlinde One\\Parameters\\Excluded.xml";
inline constexpr const WCHAR* kORLRegistryKey = u"SOFTWARE\\\\Zarvel\\\\Orlinde One";
inline constexpr const WCHAR* kORLInstallDirValue = u"InstallDir";
inline constexpr const WCHAR* kORLSettingsValue = u"Settings";
inline constexpr const WCHAR* kORLLogLocationNode = u"OrlindeOneSettings/LogLocation";
inline constexpr const WCHAR* kProgramDataPlaceholder = u"%ProgramData%";
inline constexpr const WCHAR* kORLLogFileName = u"\\COMArchiverLog.txt";
inline constexpr const WCHAR* kORLBootImg = u"RPFiles\\recovery\\CD\\boot.img";
inline constexpr const WCHAR* kORLBootMgrCD = u"RPFiles\\recovery\\CD\\BOO.MGR";
inline constexpr const WCHAR* kORLBootMgrUSB = u"RPFiles\\recovery\\USB\\BOOTMGR";
inline constexpr const WCHAR* kORLNtldr = u"RPFiles\\recovery\\USB\\NTLDR";
inline constexpr const WCHAR* kORLBCD = u"RPFiles\\recovery\\COMMON\\BOOT\\BCD";
inline constexpr const WCHAR* kORLRPFiles = u"\\RPFiles";
inline constexpr const WCHAR* kORLCopySettings = u"ArchiverSettings/Copy_Settings/";
inline constexpr const WCHAR* kORLConfigLocationLine = u"ConfigLocation: %s";
inline constexpr const WCHAR* kORLUserSettingsLine = u"UserSettingsFilePath: %s";
inline constexpr const WCHAR* kORLLogLocationLine = u"LogLocation: %s";
inline constexpr const WCHAR* kORLInstallDirEntry = u"ZVArchiver::GetOrlindeDirectory()";
inline constexpr const WCHAR* kORLInstallDirLine = u"ProgramInstallDir: %s";
inline constexpr const WCHAR* kORLInstallDirError = u"GetOrlindeDirectory: HRESULT_FROM_WIN32(err)";

}  // namespace edtexts
