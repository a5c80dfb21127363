// The ODBC calls of the Access database reader, behind plain C++ types: the ODBC headers declare
// Windows type names of their own, so they are seen by odbc.cpp alone.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace zvodbc {

// ---- user data sources (the ODBC installer)

// True when the environment lists a data source of exactly that name (SQLDataSources).
bool DataSourceListed(const std::u16string& name);
// Registers a user data source for `driver` with the database file at `hostPath` (the name the
// driver reads, "Database", and the Windows name, "DBQ").
bool AddUserDataSource(const std::u16string& name, const std::u16string& driver, const std::string& hostPath);
bool RemoveUserDataSource(const std::u16string& name);

// ---- connections and results

// How a result column is bound, by its SQL type.
enum class ColumnKind { Text, Number, Other };

struct Column {
  std::u16string name;
  ColumnKind kind = ColumnKind::Other;
  unsigned long size = 0;  // characters for text, digits for numbers
};

// One value of a fetched row: its text (within its length), or null.
struct Value {
  bool isNull = true;
  bool truncated = false;
  std::u16string text;
};

class Connection {
 public:
  Connection();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Connects to a data source by name, without prompting.
  bool Open(const std::u16string& dataSource);
  void Close();
  bool IsOpen() const;
  // Runs one statement; its result (columns and rows) is read with the calls below.
  bool Execute(const std::u16string& sql);
  // Columns of the last result, as far as the driver could describe them; ResultColumns() tells
  // how many there are (0: the statement gave no result).
  const std::vector<Column>& Columns() const { return m_columns; }
  std::size_t ResultColumns() const { return m_resultColumns; }
  // The next row of the last result: false at its end or on a failure.
  bool Fetch(std::vector<Value>& row, unsigned long maxChars);
  // The driver's text of the last failure, "" when it gave none.
  const std::u16string& LastError() const { return m_error; }

 private:
  struct Handles;
  std::unique_ptr<Handles> m_h;
  std::vector<Column> m_columns;
  std::size_t m_resultColumns = 0;
  std::u16string m_error;
};

}  // namespace zvodbc
