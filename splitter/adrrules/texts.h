// The applications-and-drivers rules builder's own texts: log lines, file, node and key names.
#pragma once

#include "win/types.h"

namespace zvadr::texts {

// ---- Access database reader
inline constexpr const WCHAR* kAccessDriver = u"Microsoft Access Driver (*.mdb)";
inline constexpr const WCHAR* kTempDsnFormat = u"TEMPODSN%d";
inline constexpr const WCHAR* kDbManagerCtor = u"CZVDBManager::CZVDBManager()";
inline constexpr const WCHAR* kDbManagerDtor = u"CZVDBManager::~CZVDBManager()";
inline constexpr const WCHAR* kSystemInitError = u"CZVOledbSystem::Initialize() ERROR";
inline constexpr const WCHAR* kOpenFileEntry =
    u"BOOL CZVDBManager::OpenFile(LPCTSTR strFileName = %s, LPCTSTR strUserName = %s, LPCTSTR strPassword = %s)";
inline constexpr const WCHAR* kOpenFileOk = u"CZVDBManager::OpenFile OK";
inline constexpr const WCHAR* kOpenFileFailed = u"CZVDBManager::OpenFile FAILED";
inline constexpr const WCHAR* kCloseEntry = u"BOOL CZVDBManager::Close(void)";
inline constexpr const WCHAR* kExecuteEntry = u"BOOL CZVDBManager::ExecuteSQL(LPCTSTR strSQL = %s, DWORD *pdwRowCount)";
inline constexpr const WCHAR* kExecuteNotOpen = u"CZVDBManager::ExecuteSQL m_bOpen = FALSE No DB Open ?";
inline constexpr const WCHAR* kExecuteCreateCmd = u"CZVDBManager::ExecuteSQL Error create Cmd";
inline constexpr const WCHAR* kExecuteCmd = u"CZVDBManager::ExecuteSQL Error execute cmd";
inline constexpr const WCHAR* kCreateDsnFailed = u"BOOL CZVOledbDatabase::OpenByFilename(...) Create DSN (%s) FAILED";
inline constexpr const WCHAR* kOpenByFilenameFailed = u"CZVOledbDatabase::OpenByFilename FAILED";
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
