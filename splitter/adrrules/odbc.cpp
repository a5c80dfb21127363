// The ODBC driver manager and installer (unixODBC) behind the Access database reader.
#include "splitter/adrrules/odbc.h"

#include <odbcinst.h>
#include <sql.h>
#include <sqlext.h>

#include <string>

namespace zvodbc {

namespace {

// Wide casts UTF-16 strings to SQLWCHAR, which holds only when both are 16-bit units.
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "wide ODBC calls take UTF-16 units");

// The installer takes narrow texts; the names used here are ASCII, paths UTF-8.
std::string Narrow(const std::u16string& s) {
  // Each unit is encoded as UTF-8; for example, 0xE9 gives 0xC3 0xA9.
  std::string out;
  for (char16_t c : s) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {  // surrogates pass as their own units: names of data sources are ASCII
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The pointer is into `s`'s own buffer, valid only while `s` lives unchanged; the cast drops const
// because the API takes non-const pointers.
SQLWCHAR* Wide(const std::u16string& s) { return reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(s.c_str())); }

// The ODBC 3 version must be set on the environment before a connection handle is allocated from
// it.
SQLHENV NewEnvironment() {
  SQLHENV env = SQL_NULL_HENV;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) return SQL_NULL_HENV;
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  return env;
}

// Only character types read as Text and decimal or numeric as Number; integers, dates and the rest
// are Other, which GetColumnText refuses.
ColumnKind KindOf(SQLSMALLINT type) {
  switch (type) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR: return ColumnKind::Text;
    case SQL_DECIMAL:
    case SQL_NUMERIC: return ColumnKind::Number;
    default: return ColumnKind::Other;
  }
}

}  // namespace

// ---- user data sources

bool DataSourceListed(const std::u16string& name) {
  SQLHENV env = NewEnvironment();
  if (env == SQL_NULL_HENV) return false;
  bool found = false;
  SQLWCHAR dsn[31], description[301];
  SQLSMALLINT dsnLength = 0, descriptionLength = 0;
  SQLUSMALLINT direction = SQL_FETCH_FIRST;
  // The walk starts at the first data source and stops at a match or once the listing ends.
  while (!found && SQL_SUCCEEDED(SQLDataSourcesW(env, direction, dsn, 31, &dsnLength, description, 301,
                                                 &descriptionLength))) {
    found = std::u16string(reinterpret_cast<const char16_t*>(dsn)) == name;
    direction = SQL_FETCH_NEXT;
  }
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return found;
}

// Writes go to the user data sources, then the mode is restored; a partial write is undone by
// removing the name.
bool AddUserDataSource(const std::u16string& name, const std::u16string& driver, const std::string& hostPath) {
  const std::string dsn = Narrow(name);
  SQLSetConfigMode(ODBC_USER_DSN);
  // The steps short-circuit: the driver entry is written first, then the Database and DBQ keys,
  // both set to the host path.
  const bool ok = SQLWriteDSNToIni(dsn.c_str(), Narrow(driver).c_str()) &&
                  SQLWritePrivateProfileString(dsn.c_str(), "Database", hostPath.c_str(), "odbc.ini") &&
                  SQLWritePrivateProfileString(dsn.c_str(), "DBQ", hostPath.c_str(), "odbc.ini");
  SQLSetConfigMode(ODBC_BOTH_DSN);
  if (!ok) RemoveUserDataSource(name);
  return ok;
}

bool RemoveUserDataSource(const std::u16string& name) {
  SQLSetConfigMode(ODBC_USER_DSN);
  const bool ok = SQLRemoveDSNFromIni(Narrow(name).c_str());
  SQLSetConfigMode(ODBC_BOTH_DSN);
  return ok;
}

// ---- connections and results

struct Connection::Handles {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  bool connected = false;
};

Connection::Connection() : m_h(std::make_unique<Handles>()) {}

Connection::~Connection() { Close(); }

bool Connection::IsOpen() const { return m_h->connected; }

// No user name or password is passed to the connection.
bool Connection::Open(const std::u16string& dataSource) {
  Close();
  m_h->env = NewEnvironment();
  if (m_h->env == SQL_NULL_HENV || !SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, m_h->env, &m_h->dbc))) {
    Close();
    return false;
  }
  const SQLRETURN r = SQLConnectW(m_h->dbc, Wide(dataSource), SQL_NTS, nullptr, 0, nullptr, 0);
  if (!SQL_SUCCEEDED(r)) {
    // Only the first diagnostic record is kept; without one m_error stays empty.
    SQLWCHAR state[6], text[512];
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    m_error.clear();
    if (SQL_SUCCEEDED(SQLGetDiagRecW(SQL_HANDLE_DBC, m_h->dbc, 1, state, &native, text, 512, &length)))
      m_error = reinterpret_cast<const char16_t*>(text);
    Close();
    return false;
  }
  m_h->connected = true;
  return true;
}

// Handles are freed in reverse order of allocation and then reset to null, so calling Close twice
// is harmless.
void Connection::Close() {
  if (m_h->stmt != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, m_h->stmt);
  if (m_h->connected) SQLDisconnect(m_h->dbc);
  if (m_h->dbc != SQL_NULL_HDBC) SQLFreeHandle(SQL_HANDLE_DBC, m_h->dbc);
  if (m_h->env != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, m_h->env);
  *m_h = Handles();
  m_columns.clear();
  m_resultColumns = 0;
}

bool Connection::Execute(const std::u16string& sql) {
  m_columns.clear();
  m_resultColumns = 0;
  m_error.clear();
  if (!m_h->connected) return false;
  // The previous statement is freed each time, so a connection holds one result at most.
  if (m_h->stmt != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, m_h->stmt);
  m_h->stmt = SQL_NULL_HSTMT;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, m_h->dbc, &m_h->stmt))) return false;
  const SQLRETURN r = SQLExecDirectW(m_h->stmt, Wide(sql), SQL_NTS);
  // SQL_NO_DATA, a statement that touched no rows, still counts as success.
  if (!SQL_SUCCEEDED(r) && r != SQL_NO_DATA) {
    SQLWCHAR state[6], text[512];
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (SQL_SUCCEEDED(SQLGetDiagRecW(SQL_HANDLE_STMT, m_h->stmt, 1, state, &native, text, 512, &length)))
      m_error = reinterpret_cast<const char16_t*>(text);
    return false;
  }
  SQLSMALLINT count = 0;
  if (!SQL_SUCCEEDED(SQLNumResultCols(m_h->stmt, &count))) return false;
  m_resultColumns = count > 0 ? static_cast<std::size_t>(count) : 0;
  for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(count); ++c) {
    SQLWCHAR name[256] = {};
    SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    // A failed describe ends the loop, leaving fewer columns than m_resultColumns, which
    // BindColumns refuses.
    if (!SQL_SUCCEEDED(SQLDescribeColW(m_h->stmt, c, name, 256, &nameLength, &type, &size, &digits, &nullable))) break;
    m_columns.push_back(Column{reinterpret_cast<const char16_t*>(name), KindOf(type), static_cast<unsigned long>(size)});
  }
  return true;
}

bool Connection::Fetch(std::vector<Value>& row, unsigned long maxChars) {
  row.clear();
  if (m_h->stmt == SQL_NULL_HSTMT || m_columns.empty() || !SQL_SUCCEEDED(SQLFetch(m_h->stmt))) return false;
  // The buffer holds maxChars plus a terminator: 511 gives 512 units, 1024 bytes.
  std::u16string buffer(maxChars + 1, u'\0');
  for (SQLUSMALLINT c = 1; c <= m_columns.size(); ++c) {
    Value v;
    SQLLEN indicator = 0;
    const SQLRETURN r = SQLGetData(m_h->stmt, c, SQL_C_WCHAR, buffer.data(),
                                   static_cast<SQLLEN>(buffer.size() * sizeof(char16_t)), &indicator);
    if (!SQL_SUCCEEDED(r)) return false;
    if (indicator != SQL_NULL_DATA) {
      // The driver's length when it knows it, else the text up to the buffer's end.
      const std::size_t stored = indicator == SQL_NO_TOTAL || indicator < 0
                                     ? maxChars
                                     : std::min<std::size_t>(static_cast<std::size_t>(indicator) / 2, maxChars);
      v.isNull = false;
      v.truncated = r == SQL_SUCCESS_WITH_INFO;
      v.text.assign(buffer.data(), stored);
      // The text stops at its first NUL, so the unused buffer tail is never kept.
      if (const std::size_t nul = v.text.find(u'\0'); nul != std::u16string::npos) v.text.resize(nul);
    }
    row.push_back(std::move(v));
  }
  return true;
}

}  // namespace zvodbc
