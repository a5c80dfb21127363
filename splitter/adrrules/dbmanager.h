// CZVDBManager: opens an Access database file through a temporary user data source of the Access
// driver, runs queries and hands out the text of a column of the first result row. The classes
// below it keep the names of the database layer they stand for; the ODBC driver manager serves
// them (the data source, the session and the rowset of one connection).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/ZVString.h"
#include "splitter/adrrules/odbc.h"
#include "win/errors.h"
#include "win/types.h"

namespace zvadr {

using zvlib::CZVString;

// Stands for the COM initialisation of the thread that made the manager.
class CZVOledbSystem {
 public:
  virtual ~CZVOledbSystem() = default;
};

struct CZVOledbError {
  std::u16string strSource, strDescription;
  HRESULT hrCode = S_OK;
};

// Details of the last failure, at most five.
class CZVOledbErrors {
 public:
  virtual ~CZVOledbErrors() = default;
  void SetError(HRESULT hr, const std::u16string& description);
  CZVOledbError m_Errors[5];
  int m_nCount = 0;
};

class CZVOledbDatabase {
 public:
  explicit CZVOledbDatabase(CZVOledbSystem* pSystem);
  virtual ~CZVOledbDatabase();
  // Registers the temporary data source for `strFileName` (a Windows path on the machine),
  // replacing one of that name left by an earlier run, and opens it.
  BOOL OpenByFilename(LPCTSTR strFileName);
  // A data source name; a text beginning with "Provider=" is an OLE DB connection string, which
  // this system has no provider for.
  BOOL Open(LPCTSTR strSource);
  BOOL Connect();
  void Close();

  zvodbc::Connection m_Connection;
  BOOL m_bRemoveDSN = FALSE;
  BOOL m_bOpened = FALSE;
  CZVString m_strDSN;  // "DSN=" and the temporary name
  CZVOledbSystem* m_pSystem = nullptr;
  std::unique_ptr<CZVOledbErrors> m_pErrors;

 private:
  std::u16string m_strSource;  // what Connect connects to
};

class CZVOledbRecordset {
 public:
  explicit CZVOledbRecordset(CZVOledbDatabase* pDatabase) : m_pDatabase(pDatabase) {}
  virtual ~CZVOledbRecordset();
  // Takes the result of the statement just run: binds its columns and fetches its first row.
  // FALSE when a column cannot be bound or there is no row.
  BOOL Attach();
  BOOL BindColumns();
  BOOL MoveNext();
  // Brings the first row back into the row buffer.
  BOOL MoveFirst();
  BOOL IsEOF() const { return m_bEOF; }
  // The text of column `nIndex` (after the bookmark columns) of the current row, within the
  // length it was bound with; FALSE for a column that is not text or a null value.
  BOOL GetColumnText(int nIndex, CZVString& strText) const;
  void Close();

  // Longest text a text column gives (1024 bytes with the terminator), and a number column.
  static constexpr unsigned long kMaxTextChars = 511;
  static constexpr unsigned long kMaxNumberChars = 49;

  CZVOledbDatabase* m_pDatabase = nullptr;
  std::vector<zvodbc::Column> m_Bindings;
  std::vector<zvodbc::Value> m_Row;       // the current row
  std::vector<zvodbc::Value> m_FirstRow;  // kept for MoveFirst: the rowset only goes forward
  LONG m_nRowCount = 0;
  SHORT m_nBookmarkColumns = 0;
  bool m_bAttached = false;
  bool m_bEOF = true;
};

class CZVOledbCommand {
 public:
  explicit CZVOledbCommand(CZVOledbDatabase* pDatabase) : m_pDatabase(pDatabase) {}
  virtual ~CZVOledbCommand();
  BOOL Create(LPCTSTR strSQL);
  // Runs the command; a result is attached to `recordset`, its rows counted and its first row
  // brought back.
  BOOL Execute(CZVOledbRecordset& recordset);
  void Close();

  CZVOledbDatabase* m_pDatabase = nullptr;
  std::u16string m_strText;
  LONG m_nRowsAffected = 0;
};

class CZVDBManager {
 public:
  CZVDBManager();
  virtual ~CZVDBManager();
  CZVDBManager(const CZVDBManager&) = delete;
  CZVDBManager& operator=(const CZVDBManager&) = delete;

  // An open manager answers TRUE at once, whatever the file.
  BOOL OpenFile(LPCTSTR strFileName, LPCTSTR strUserName = u"", LPCTSTR strPassword = u"");
  // TRUE when the statement ran and gave no result, or its first row is in the row buffer.
  BOOL ExecuteSQL(LPCTSTR strSQL);
  BOOL Close();
  CZVOledbRecordset* GetRecordset() { return m_pRecordset.get(); }

  BOOL m_bOpen = FALSE;
  std::unique_ptr<CZVOledbSystem> m_pSystem;
  std::unique_ptr<CZVOledbDatabase> m_pDatabase;
  std::unique_ptr<CZVOledbRecordset> m_pRecordset;

 private:
  bool m_bComInitialized = false;
};

}  // namespace zvadr
