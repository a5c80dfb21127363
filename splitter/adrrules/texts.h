// The applications-and-drivers rules builder's own texts: log lines, file, node and key names.
#pragma once

#include "win/types.h"

namespace zvadr::texts {

// ---- Access database reader
inline constexpr const WCHAR* kAccessDriver = u"Microsoft Access Driver (*.mdb)";
// Takes one integer through %d, so distinct numbers give distinct data source names.
inline constexpr const WCHAR* kTempDsnFormat = u"TEMPODSN%d";
inline constexpr const WCHAR* kDbManagerCtor = u"CZVDBManager::CZVDBManager()";
inline constexpr const WCHAR* kDbManagerDtor = u"CZVDBManager::~CZVDBManager()";
inline constexpr const WCHAR* kSystemInitError = u"CZVOledbSystem::Initialize() ERROR";
// Takes three strings, in the order file name, user name, password.
inline constexpr const WCHAR* kOpenFileEntry =
    u"BOOL CZVDBManager::OpenFile(LPCTSTR strFileName = %s, LPCTSTR strUserName = %s, LPCTSTR strPassword = %s)";
inline constexpr const WCHAR* kOpenFileOk = u"CZVDBManager::OpenFile OK";
inline constexpr const WCHAR* kOpenFileFailed = u"CZVDBManager::OpenFile FAILED";
inline constexpr const WCHAR* kCloseEntry = u"BOOL CZVDBManager::Close(void)";
// Takes one string through %s: the statement text.
inline constexpr const WCHAR* kExecuteEntry = u"BOOL CZVDBManager::ExecuteSQL(LPCTSTR strSQL = %s, DWORD *pdwRowCount)";
inline constexpr const WCHAR* kExecuteNotOpen = u"CZVDBManager::ExecuteSQL m_bOpen = FALSE No DB Open ?";
inline constexpr const WCHAR* kExecuteCreateCmd = u"CZVDBManager::ExecuteSQL Error create Cmd";
inline constexpr const WCHAR* kExecuteCmd = u"CZVDBManager::ExecuteSQL Error execute cmd";
// The %s is the data source name that could not be created.
inline constexpr const WCHAR* kCreateDsnFailed = u"BOOL CZVOledbDatabase::OpenByFilename(...) Create DSN (%s) FAILED";
inline constexpr const WCHAR* kOpenByFilenameFailed = u"CZVOledbDatabase::OpenByFilename FAILED";
// The leading key of a connection string; the text after it names the provider.
inline constexpr const WCHAR* kProviderPrefix = u"Provider=";
inline constexpr const WCHAR* kNoDataInit = u"CZVOledbDatabase::Open -> spDataInit.CoCreateInstance(CLSID_MSDAINITIALIZE) ERROR";
inline constexpr const WCHAR* kOpenFailed = u"CZVOledbDatabase::Open FAILED";
inline constexpr const WCHAR* kConnectFailed = u"CZVOledbDatabase::Connect -> FAILED Hr = m_spInit->Initialize()";
inline constexpr const WCHAR* kDatabaseDtor = u"CZVOledbDatabase::~CZVOledbDatabase()";
inline constexpr const WCHAR* kRecordsetDtor = u"CZVOledbRecordset::~CZVOledbRecordset()";
inline constexpr const WCHAR* kCommandDtor = u"CZVOledbCommand::~CZVOledbCommand()";
inline constexpr const WCHAR* kFunctionFailed = u"Function failed.";
inline constexpr const WCHAR* kErrorSource = u"System";

}  // namespace zvadr::texts

namespace zvadr::texts {

// ---- rules builder
inline constexpr const WCHAR* kGetInterface = u"iADRRulesGen* GetADRRulesGenInterface(void)";
inline constexpr const WCHAR* kNoXmlFactory = u"GetZVXmlInterface FAILED !!!!!!!!!!!!!!";
inline constexpr const WCHAR* kNoXml = u"No XML Interface !";
// Logged when no ADR path is known, with SetADRPath named as the way to give one.
inline constexpr const WCHAR* kNoAdrPath =
    u"ADR Path is Empty, Cannot retrieve path from windows registry, use SetADRPath";
inline constexpr const WCHAR* kAdrPath = u"ADRPath = %s";
// A relative folder with no leading backslash, unlike the file names below.
inline constexpr const WCHAR* kComponentsFolder = u"Components\\AppDrv";
// Each file name starts with a backslash, so it is appended directly to a folder path that has no
// trailing separator.
inline constexpr const WCHAR* kAdrConfigName = u"\\AdrConfig.xml";
inline constexpr const WCHAR* kAdrConfigPath = u"AdrConfig.xml Path = %s";
inline constexpr const WCHAR* kAdrConfigUnreadable = u"Unable to open AdrConfig.xml";
// An XPath location; the three attribute names below are read from the node it selects.
inline constexpr const WCHAR* kGlobalNode = u"/CONFIG/GLOBAL";
inline constexpr const WCHAR* kDbPathAttribute = u"DBPATH";
inline constexpr const WCHAR* kDriversPathAttribute = u"DRIVERSPATH";
inline constexpr const WCHAR* kApplicationsPathAttribute = u"APPLICATIONSPATH";
inline constexpr const WCHAR* kNoDbPath = u"Unable to find DB Path in Attribute DBPATH";
inline constexpr const WCHAR* kNoDriversPath = u"Unable to find Driver root Path in Attribute DRIVERSPATH";
inline constexpr const WCHAR* kNoApplicationsPath = u"Unable to find Driver root Path in Attribute APPLICATIONSPATH";
inline constexpr const WCHAR* kMountFailed = u"Mount RP FAILED";
inline constexpr const WCHAR* kNoMountPoint = u"GetMountPoint FAILED";
inline constexpr const WCHAR* kAdrInfosName = u"\\ADRInfos.xml";
inline constexpr const WCHAR* kAdrInfosPath = u"ADRInfos Path = %s";
// The %d fills an XPath position predicate, and XPath positions count from 1, so the first AppDrv
// element is [1], not [0].
inline constexpr const WCHAR* kAppDrvNode = u"/AppDrivers/AppDrv[%d]";
inline constexpr const WCHAR* kArchiveLimitNode = u"/AppDrivers/AppDrv[%d]/ArchiveLimit";
inline constexpr const WCHAR* kArchiveCountNode = u"/AppDrivers/AppDrv[%d]/ArchiveCount";
inline constexpr const WCHAR* kArchivePathNode = u"/AppDrivers/AppDrv[%d]/Path";
inline constexpr const WCHAR* kZVAppDrvName = u"\\ZVAppDrv.xml";
inline constexpr const WCHAR* kZVAppDrvPath = u"ZVAppDrv.xml Path = %s";
inline constexpr const WCHAR* kDbPathNode = u"/ZVAppDrv/Paths/DBPath";
inline constexpr const WCHAR* kLocationNode = u"/ZVAppDrv/Paths/Path[%d]";
inline constexpr const WCHAR* kNoAppDrvNoDb = u"No ZVAppDrv.xml And Open Database (Path = %s) FAILED";
// Takes two strings and yields "<first>\<second>\Desc.xml".
inline constexpr const WCHAR* kDescFormat = u"%s\\%s\\Desc.xml";
inline constexpr const WCHAR* kTypeNode = u"/AppDrv/Type";
// The %s is the entry whose burning is skipped.
inline constexpr const WCHAR* kArchiveLimitReached = u"Skip burning %s ArchiveLimit reach";
// The %s goes between single quotes in the statement text; kNameNotQueried below is the line
// logged for a name that cannot stand there.
inline constexpr const WCHAR* kQuery = u"SELECT * FROM Table1 WHERE RelID='%s'";
inline constexpr const WCHAR* kNameNotQueried =
    u"ADRRulesGen::GetDescription(...) %s not looked up: the name cannot stand in a statement";
// In this line and the two below, the first %s is the function name and the second is the path
// that was skipped.
inline constexpr const WCHAR* kPathTooLong = u"ADRRulesGen::%s(...) %s skipped: the path is too long for a rule";
inline constexpr const WCHAR* kWalkCycle = u"ADRRulesGen::%s(...) %s skipped: it leads back into a folder being walked";
inline constexpr const WCHAR* kWalkTooDeep = u"ADRRulesGen::%s(...) %s skipped: folders nested too deep";
inline constexpr const WCHAR* kDirSizeNull = u"ADRRulesGen::DirSize(LPCTSTR pstrPath, __int64 &iSize) pstrPath = NULL !";
inline constexpr const WCHAR* kSplitPossibleEntry =
    u"BOOL ADRRulesGen::IsSplitPossibleWith(RuleVector& vtRules (size = %d), DWORD dwSplitSize = %d)";
// %lld takes 64-bit byte sizes, and the two %d take megabyte counts.
inline constexpr const WCHAR* kSplitPossible = u"iSizeAll=%lld m_iBiggerItem=%lld -> %dMB dwSplitSize=%d";
inline constexpr const WCHAR* kSplitNotPossible =
    u"ADRRulesGen::IsSplitPossibleWith(...) Split NOT possible dwSplitSize=%d and bigger media (bigger item + common "
    u"items) = %d";
// The %d takes an integer key value, not a key path.
inline constexpr const WCHAR* kCannotOpenKey = u"Cannot open key %d";
inline constexpr const WCHAR* kCannotReadValue = u"Cannot read value name %s from %d";
inline constexpr const WCHAR* kInstallPathValue = u"InstallPath";
// Four key paths, each in its plain form and under Wow6432Node, the branch where 64-bit Windows
// keeps the keys of 32-bit programs; kInstallPathValue names the value read from them.
inline constexpr const WCHAR* kInstallKeys[] = {u"SOFTWARE\\Vesk\\Kellarin", u"SOFTWARE\\Wow6432Node\\Vesk\\Kellarin",
                                                u"SOFTWARE\\Zarvel\\Recovery",
                                                u"SOFTWARE\\Wow6432Node\\Zarvel\\Recovery"};

}  // namespace zvadr::texts
