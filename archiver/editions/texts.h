// The edition policies' own texts: log lines and names of files, as the system writes them.
#pragma once

#include "win/types.h"

namespace edtexts {

// The Vesk edition. The registry key texts are the product's own, doubled separators included.
inline constexpr const WCHAR* kKellarinKeys[] = {u"SOFTWARE\\\\Vesk\\\\kellarin",
                                                 u"SOFTWARE\\\\Wow6432Node\\\\Vesk\\Kellarin",
                                                 u"Software\\\\Zarvel\\\\Recovery"};
// The registry value name that holds the Kellarin install folder under the keys listed above.
inline constexpr const WCHAR* kInstallPathValue = u"InstallPath";
// The entry line of the install-folder lookup, kept as the function text the product logs.
inline constexpr const WCHAR* kKellarinDirEntry = u"Utils::GetKellarinDirectory()";
inline constexpr const WCHAR* kVeskVolumeName = u"Kellarin";
// Relative to the install folder; the settings folder is the install folder, a backslash and this
// text, for example <install>\Components\VQMCpn.
inline constexpr const WCHAR* kVeskConfigFolder = u"Components\\VQMCpn";
inline constexpr const WCHAR* kVeskConfigFile = u"VQMCpncfg.xml";
inline constexpr const WCHAR* kVeskLogFile = u"Archiver.log";
// The texts from here to the BCD and SDI paths start with a backslash, so they are appended
// directly to a folder path; the exclusion-list and master-log names below do not, and need a
// separator first.
inline constexpr const WCHAR* kVeskDatabase = u"\\ARCHDB.sqlite";
inline constexpr const WCHAR* kVeskBootImg = u"\\boot.img";
// One boot-disk folder per Windows generation; the boot files are taken from the folder of the
// running generation.
inline constexpr const WCHAR* kBootDisk7 = u"\\BOOTDISK_7";
inline constexpr const WCHAR* kBootDiskVista = u"\\BOOTDISK_VISTA";
// The file from which BOOTMGR is made for a target that is not optical, when BOOTMGR itself is
// missing.
inline constexpr const WCHAR* kBooMgr = u"\\BOO.MGR";
inline constexpr const WCHAR* kBootMgr = u"\\BOOTMGR";
// BCD and BOOT.SDI are relative to the generation's boot folder, and none is returned in the modes
// that do not boot from it.
inline constexpr const WCHAR* kBootBCD = u"\\BOOT\\BCD";
inline constexpr const WCHAR* kBootSDI = u"\\BOOT\\BOOT.SDI";
// Two exclusion-list names, one carrying a 7; neither has a leading backslash.
inline constexpr const WCHAR* kExcludedList7 = u"Excluded_Archiver_7.xml";
inline constexpr const WCHAR* kExcludedList = u"Excluded_Archiver.xml";
// The same text as the engine's master-log name, so both sides name the same file.
inline constexpr const WCHAR* kMasterLog = u"MASTER.LOG";
// Both autorun files lie in the VQM folder, given as paths that start with a backslash.
inline constexpr const WCHAR* kAutorunInf = u"\\VQM\\AUTORUN.INF";
inline constexpr const WCHAR* kMediaIco = u"\\VQM\\Media.ico";
// The folder of the applications-and-drivers archive that the split check reads, below the
// settings folder.
inline constexpr const WCHAR* kADRFolder = u"\\ADR";
// The system drive's recovery folder, with a fixed lower-case c: drive. The list entries end with
// a backslash and this single path does not.
inline constexpr const WCHAR* kSystemRecovery = u"c:\\System Recovery";
inline constexpr const WCHAR* kSystemRecoveryFolders[] = {u"c:\\System Recovery\\", u"c:\\System Recovery Vista\\"};
// Settings file: VQMCfg/<generation>/Burning_Settings/<key>.
inline constexpr const WCHAR* kVeskSettingsRoot = u"VQMCfg/";
// A settings key joins the root, the generation and this text; for Windows 7 and the key Foo it
// reads VQMCfg/Win7/Burning_Settings/Foo.
inline constexpr const WCHAR* kVeskBurningSettings = u"/Burning_Settings/";
inline constexpr const WCHAR* kWin7 = u"Win7";
inline constexpr const WCHAR* kWinVista = u"WinVista";
inline constexpr const WCHAR* kWinXP = u"WinXP";
// Each line takes three integers and ends with a space.
inline constexpr const WCHAR* kFakeLine = u"FakeBuild:%d FakeBurn:%d FakeVerify:%d ";
inline constexpr const WCHAR* kFakeFailLine = u"FakeFailBuild:%d FakeFailBurn:%d FakeFailVerify:%d ";
// Modes.
inline constexpr const WCHAR* kVeskSetModeEntry = u"VeskConfig::SetMode %i";
inline constexpr const WCHAR* kMountingRP = u"Mounting RP";
inline constexpr const WCHAR* kMountRPFailed = u"Mount RP Failed";
// The HRESULT is printed in hex and the letter as one character.
inline constexpr const WCHAR* kRPLetterLine = u"hr=%x letter = %c";
// Placement of recovery-partition files.
inline constexpr const WCHAR* kPreload = u"Preload";
inline constexpr const WCHAR* kWimExtension = u".wim";
inline constexpr const WCHAR* kInpExtension = u".inp";

// Folder protection.
inline constexpr const WCHAR* kProtectEntry = u"void Protect(LPCWSTR pstrDir = %s, BOOL bEnable = %i)";
inline constexpr const WCHAR* kProtectRecursiveEntry = u"void ProtectRecursive(LPCTSTR pstrDir = %s,BOOL bEnable = %i)";
// Each takes the path concerned; such a path keeps its protection as it was.
inline constexpr const WCHAR* kPathTooLong = u"Path too long, left unchanged: %s";
inline constexpr const WCHAR* kLinkNotFollowed = u"Link not followed: %s";
// The Windows privilege names for setting security descriptors and taking ownership.
inline constexpr const WCHAR* kSecurityPrivilege = u"SeSecurityPrivilege";
inline constexpr const WCHAR* kTakeOwnershipPrivilege = u"SeTakeOwnershipPrivilege";

// The applications-and-drivers split check.

inline constexpr const WCHAR* kNoRulesGen = u"Can't instantiate iADRRulesGen";
// A variable name printed in the log, not an expression that is evaluated.
inline constexpr const WCHAR* kVarBiggestAppSize = u"i64BiggestAppSize";
// The number of rules, printed as an integer.
inline constexpr const WCHAR* kRulesSize = u"vtRules.size() : %d";
inline constexpr const WCHAR* kSplitPossible = u"Split is possible";
inline constexpr const WCHAR* kXmlLibraryFailed = u"Failed to load xml library";
inline constexpr const WCHAR* kAppDrivXml = u"appdriv.xml";
// The node name comes first; 393 adds the rule text after it.
inline constexpr const WCHAR* kRuleWithoutFullPath = u"%s without a FullPath before it, ignored";
inline constexpr const WCHAR* kRuleTextTooLong = u"%s longer than a rule holds, skipped: %s";
inline constexpr const WCHAR* kNoSplitModule = u"Can't load ZVSplit";
// The split module's file name and, next, its folder name.
inline constexpr const WCHAR* kSplitModule = u"ZVSplit.dll";
inline constexpr const WCHAR* kSplitFolder = u"ZVSplit";
inline constexpr const WCHAR* kVolumeID = u"VolumeID";
// The attribute names of the split-check rules; the last three match the engine's source-list
// attribute names.
inline constexpr const WCHAR* kMediaCD = u"CD";
inline constexpr const WCHAR* kFullPath = u"FullPath";
inline constexpr const WCHAR* kTargetPath = u"TargetPath";
inline constexpr const WCHAR* kLocation = u"Location";

// The ORL edition's configuration: locations below the common application-data folder and the
// install folder, the product's registry key (the doubled separators are the product's own), and
// the nodes of its settings files.
inline constexpr const WCHAR* kORLSettingsFile = u"\\Zarvel\\Orlinde One\\parameters\\Archiver_Settings.xml ";
// These start with a backslash and are appended to the common application-data folder.
inline constexpr const WCHAR* kORLDatabaseFile = u"\\Zarvel\\Orlinde One\\Database\\FCDB.sqlite";
inline constexpr const WCHAR* kORLExcludeFile = u"\\Zarvel\\Orlinde One\\Parameters\\Excluded.xml";
// The ORL registry key and the names of two values read under it.
inline constexpr const WCHAR* kORLRegistryKey = u"SOFTWARE\\\\Zarvel\\\\Orlinde One";
inline constexpr const WCHAR* kORLInstallDirValue = u"InstallDir";
inline constexpr const WCHAR* kORLSettingsValue = u"Settings";
inline constexpr const WCHAR* kORLLogLocationNode = u"OrlindeOneSettings/LogLocation";
inline constexpr const WCHAR* kProgramDataPlaceholder = u"%ProgramData%";
inline constexpr const WCHAR* kORLLogFileName = u"\\COMArchiverLog.txt";
// Relative to the install folder and without a leading backslash, unlike the RPFiles folder below.
inline constexpr const WCHAR* kORLBootImg = u"RPFiles\\recovery\\CD\\boot.img";
inline constexpr const WCHAR* kORLBootMgrCD = u"RPFiles\\recovery\\CD\\BOO.MGR";
inline constexpr const WCHAR* kORLBootMgrUSB = u"RPFiles\\recovery\\USB\\BOOTMGR";
inline constexpr const WCHAR* kORLNtldr = u"RPFiles\\recovery\\USB\\NTLDR";
inline constexpr const WCHAR* kORLBCD = u"RPFiles\\recovery\\COMMON\\BOOT\\BCD";
inline constexpr const WCHAR* kORLRPFiles = u"\\RPFiles";
// Settings paths, written with forward slashes, that end in a slash so that a key can be appended.
inline constexpr const WCHAR* kORLCopySettings = u"ArchiverSettings/Copy_Settings/";
// Each takes one path as %s.
inline constexpr const WCHAR* kORLConfigLocationLine = u"ConfigLocation: %s";
inline constexpr const WCHAR* kORLUserSettingsLine = u"UserSettingsFilePath: %s";
inline constexpr const WCHAR* kORLLogLocationLine = u"LogLocation: %s";
inline constexpr const WCHAR* kORLInstallDirEntry = u"ZVArchiver::GetOrlindeDirectory()";
inline constexpr const WCHAR* kORLInstallDirLine = u"ProgramInstallDir: %s";
// The text is logged as it stands, with no value substituted into it.
inline constexpr const WCHAR* kORLInstallDirError = u"GetOrlindeDirectory: HRESULT_FROM_WIN32(err)";

}  // namespace edtexts
