// The Access database reader: the temporary data source, the connection, one query at a time and
// the text of a column of its first row.
//
// Sections: errors; the database; the recordset; the command; the manager.
#include "splitter/adrrules/dbmanager.h"

#include "splitter/adrrules/texts.h"
#include "splitter/trace.h"
#include "win/com.h"
#include "win/errors.h"
#include "win/machine.h"

namespace zvadr {

namespace splitlog = zvfilecopier::splitlog;

// ---- errors

void CZVOledbErrors::SetError(HRESULT hr, const std::u16string& description) {
  m_nCount = 1;
  m_Errors[0].hrCode = hr;
  m_Errors[0].strSource = texts::kErrorSource;
  m_Errors[0].strDescription = description.empty() ? std::u16string(texts::kFunctionFailed) : description;
}

// ---- the database

CZVOledbDatabase::CZVOledbDatabase(CZVOledbSystem* pSystem)
    : m_pSystem(pSystem), m_pErrors(std::make_unique<CZVOledbErrors>()) {}

// Close removes a temporary data source this object still has registered; any exception is caught
// and logged so the destructor never lets one escape.
CZVOledbDatabase::~CZVOledbDatabase() {
  try {
    Close();
  } catch (...) {
    splitlog::Error(texts::kDatabaseDtor);
  }
}

// The name is formatted from the same format and argument on every call, so each open uses one
// fixed data source name; this is why a leftover of that name is replaced below.
BOOL CZVOledbDatabase::OpenByFilename(LPCTSTR strFileName) {
  m_bRemoveDSN = TRUE;
  CZVString name;
  name.Format(texts::kTempDsnFormat, 0);
  m_strDSN = u"DSN=";
  m_strDSN += name;
  // The attribute text is built only for the failure log line; the data source itself is written
  // from the host file.
  CZVString attributes = m_strDSN;
  attributes += u";DBQ=";
  attributes += strFileName ? strFileName : u"";
  // The driver opens the file itself: it gets the host file behind the machine's path, and only
  // a file that stays on its drive.
  std::string hostFile;
  // A null file name leaves `found` false, so the call fails without touching the data source
  // list.
  const bool found = strFileName && zvplatform::HostFileOfPath(strFileName, &hostFile);
  // A data source of this name left by an earlier run would point at its file: replace it.
  if (found && zvodbc::DataSourceListed(name)) zvodbc::RemoveUserDataSource(name);
  // Clearing m_bRemoveDSN keeps Close from removing a data source this call did not add.
  if (!found || !zvodbc::AddUserDataSource(name, texts::kAccessDriver, hostFile)) {
    splitlog::Error(texts::kCreateDsnFailed, attributes);
    splitlog::Error(texts::kOpenByFilenameFailed);
    m_bRemoveDSN = FALSE;
    return FALSE;
  }
  // Close removes the data source only once m_bOpened is set, so a failed open removes it here
  // itself.
  if (!Open(name.c_str())) {
    zvodbc::RemoveUserDataSource(name);
    m_bRemoveDSN = FALSE;
    splitlog::Error(texts::kOpenByFilenameFailed);
    return FALSE;
  }
  // Only a successful open by file sets m_bOpened, which Close needs before it removes the data
  // source; Open called directly with a name never removes one.
  m_bOpened = TRUE;
  return TRUE;
}

BOOL CZVOledbDatabase::Open(LPCTSTR strSource) {
  Close();
  const std::u16string source = strSource ? strSource : u"";
  // The first nine characters are compared with the provider prefix; such a source is refused with
  // class-not-registered, since this layer has no provider for it.
  if (source.compare(0, 9, texts::kProviderPrefix) == 0) {
    splitlog::Error(texts::kNoDataInit);
    m_pErrors->SetError(REGDB_E_CLASSNOTREG, u"");
    return FALSE;
  }
  m_strSource = source;
  if (!Connect()) {
    splitlog::Error(texts::kOpenFailed);
    return FALSE;
  }
  return TRUE;
}

// An empty source fails without recording an error detail.
BOOL CZVOledbDatabase::Connect() {
  if (m_strSource.empty()) return FALSE;
  if (!m_Connection.Open(m_strSource)) {
    splitlog::Error(texts::kConnectFailed);
    m_pErrors->SetError(E_FAIL, m_Connection.LastError());
    return FALSE;
  }
  return TRUE;
}

// The connection is closed before its data source is removed; substr(4) strips "DSN=" to leave the
// bare name.
void CZVOledbDatabase::Close() {
  m_Connection.Close();
  m_strSource.clear();
  if (m_bOpened) {
    m_bOpened = FALSE;
    if (m_bRemoveDSN) {
      zvodbc::RemoveUserDataSource(m_strDSN.substr(4));
      m_bRemoveDSN = FALSE;
    }
  }
}

// ---- the recordset

CZVOledbRecordset::~CZVOledbRecordset() {
  try {
    Close();
  } catch (...) {
    splitlog::Error(texts::kRecordsetDtor);
  }
}

// m_bAttached must be set before MoveNext, which refuses an unattached recordset; returning
// MoveNext's result makes a result with no rows fail.
BOOL CZVOledbRecordset::Attach() {
  Close();
  m_bAttached = true;
  // Rows of columns that cannot be bound cannot be read: the result is refused.
  if (!BindColumns()) return FALSE;
  return MoveNext();
}

BOOL CZVOledbRecordset::BindColumns() {
  const zvodbc::Connection& c = m_pDatabase->m_Connection;
  // Execute stops describing at the first column it cannot describe, so fewer bindings than result
  // columns means unreadable rows.
  if (c.ResultColumns() == 0 || c.Columns().size() != c.ResultColumns()) {
    m_pDatabase->m_pErrors->SetError(E_FAIL, c.LastError());
    return FALSE;
  }
  m_Bindings = c.Columns();
  m_nBookmarkColumns = 0;  // a statement's result carries no bookmark column
  return TRUE;
}

BOOL CZVOledbRecordset::MoveNext() {
  if (!m_bAttached) return FALSE;
  if (!m_pDatabase->m_Connection.Fetch(m_Row, kMaxTextChars)) {
    m_Row.clear();
    m_bEOF = true;
    return FALSE;
  }
  m_bEOF = false;
  return TRUE;
}

BOOL CZVOledbRecordset::MoveFirst() {
  if (!m_bAttached || m_FirstRow.empty()) return FALSE;
  m_Row = m_FirstRow;
  m_bEOF = false;
  return TRUE;
}

BOOL CZVOledbRecordset::GetColumnText(int nIndex, CZVString& strText) const {
  // With no bookmark columns, nIndex 2 reads binding 2; any index past the row's end gives FALSE.
  const int binding = m_nBookmarkColumns + nIndex;
  if (!m_bAttached || m_bEOF || nIndex < 0 || binding >= static_cast<int>(m_Row.size())) return FALSE;
  const zvodbc::Column& column = m_Bindings[static_cast<std::size_t>(binding)];
  const zvodbc::Value& value = m_Row[static_cast<std::size_t>(binding)];
  if (column.kind == zvodbc::ColumnKind::Other || value.isNull) return FALSE;
  // A 600-character text comes back as its first 511 characters; a number column is cut at 49.
  const unsigned long limit = column.kind == zvodbc::ColumnKind::Number ? kMaxNumberChars : kMaxTextChars;
  strText = value.text.size() > limit ? value.text.substr(0, limit) : value.text;
  return TRUE;
}

// After this GetColumnText answers FALSE until the next Attach.
void CZVOledbRecordset::Close() {
  m_Bindings.clear();
  m_Row.clear();
  m_FirstRow.clear();
  m_nBookmarkColumns = 0;
  m_bAttached = false;
  m_bEOF = true;
}

// ---- the command

CZVOledbCommand::~CZVOledbCommand() {
  try {
    Close();
  } catch (...) {
    splitlog::Error(texts::kCommandDtor);
  }
}

// Create only stores the text; nothing runs until Execute, and it fails when the connection is not
// open.
BOOL CZVOledbCommand::Create(LPCTSTR strSQL) {
  Close();
  if (!strSQL || !m_pDatabase->m_Connection.IsOpen()) {
    m_pDatabase->m_pErrors->SetError(E_FAIL, u"");
    return FALSE;
  }
  m_strText = strSQL;
  return TRUE;
}

BOOL CZVOledbCommand::Execute(CZVOledbRecordset& recordset) {
  if (!m_pDatabase->m_Connection.Execute(m_strText)) {
    m_pDatabase->m_pErrors->SetError(E_FAIL, m_pDatabase->m_Connection.LastError());
    return FALSE;
  }
  // A statement with no result columns succeeds with a row count of 0 and leaves the recordset
  // unattached.
  if (m_pDatabase->m_Connection.ResultColumns() == 0) {
    recordset.m_nRowCount = 0;
    return TRUE;
  }
  if (!recordset.Attach()) return FALSE;
  // The first row is copied because counting reads every row forward; with 3 rows, 1 plus 2
  // successful MoveNext calls gives 3, and MoveFirst then restores row 1.
  recordset.m_FirstRow = recordset.m_Row;
  m_nRowsAffected = 1;
  while (recordset.MoveNext()) ++m_nRowsAffected;
  recordset.m_nRowCount = m_nRowsAffected;
  return recordset.MoveFirst();
}

void CZVOledbCommand::Close() {
  m_strText.clear();
  m_nRowsAffected = 0;
}

// ---- the manager

CZVDBManager::CZVDBManager() {
  splitlog::Entering(texts::kDbManagerCtor);
  m_pSystem = std::make_unique<CZVOledbSystem>();
  // Only a successful CoInitialize is balanced by CoUninitialize in the destructor; result codes
  // other than S_OK and S_FALSE are logged.
  const HRESULT hr = CoInitialize(nullptr);
  m_bComInitialized = SUCCEEDED(hr);
  if (hr != S_OK && hr != S_FALSE) splitlog::Error(texts::kSystemInitError);
  m_pDatabase = std::make_unique<CZVOledbDatabase>(m_pSystem.get());
  splitlog::Exiting(0);
}

// The recordset goes first, then the database, whose Close removes the temporary data source, and
// COM is uninitialised last.
CZVDBManager::~CZVDBManager() {
  splitlog::Entering(texts::kDbManagerDtor);
  try {
    m_bOpen = FALSE;
    m_pRecordset.reset();
    m_pDatabase.reset();
    m_pSystem.reset();
  } catch (...) {
    splitlog::Error(texts::kDbManagerDtor);
  }
  if (m_bComInitialized) CoUninitialize();
  splitlog::Exiting(0);
}

BOOL CZVDBManager::OpenFile(LPCTSTR strFileName, LPCTSTR strUserName, LPCTSTR strPassword) {
  splitlog::Entering(texts::kOpenFileEntry, strFileName ? strFileName : u"", strUserName ? strUserName : u"",
                     strPassword ? strPassword : u"");
  if (m_bOpen) return splitlog::Exiting(TRUE);
  if (!m_pDatabase->OpenByFilename(strFileName)) {
    splitlog::Error(texts::kOpenFileFailed);
    return splitlog::Exiting(FALSE);
  }
  splitlog::Info(texts::kOpenFileOk);
  m_bOpen = TRUE;
  m_pRecordset = std::make_unique<CZVOledbRecordset>(m_pDatabase.get());
  return splitlog::Exiting(TRUE);
}

BOOL CZVDBManager::ExecuteSQL(LPCTSTR strSQL) {
  splitlog::Entering(texts::kExecuteEntry, strSQL ? strSQL : u"");
  if (!m_bOpen) {
    splitlog::Error(texts::kExecuteNotOpen);
    return splitlog::Exiting(FALSE);
  }
  // Destroying the old recordset first means a pointer from an earlier GetRecordset no longer
  // points to a live object; if Create fails, GetRecordset returns null.
  m_pRecordset.reset();
  CZVOledbCommand command(m_pDatabase.get());
  if (!command.Create(strSQL)) {
    splitlog::Error(texts::kExecuteCreateCmd);
    return splitlog::Exiting(FALSE);
  }
  // A failed Execute leaves this new recordset unattached, so its GetColumnText answers FALSE.
  m_pRecordset = std::make_unique<CZVOledbRecordset>(m_pDatabase.get());
  const BOOL ok = command.Execute(*m_pRecordset);
  if (!ok) splitlog::Error(texts::kExecuteCmd);
  return splitlog::Exiting(ok);
}

// The recordset is closed but kept; closing the database also removes a data source opened by
// file.
BOOL CZVDBManager::Close() {
  splitlog::Entering(texts::kCloseEntry);
  if (!m_bOpen) return splitlog::Exiting(FALSE);
  m_bOpen = FALSE;
  if (m_pRecordset) m_pRecordset->Close();
  m_pDatabase->Close();
  return splitlog::Exiting(TRUE);
}

}  // namespace zvadr
