// The Access database reader against a real Access file (Table1: ID, RelID, Kind, Vendor, Version,
// Price as currency, Description) through the ODBC driver manager and the Access driver.
#include <gtest/gtest.h>

#include <filesystem>

#include "testing/machine_builder.h"
#include "splitter/adrrules/dbmanager.h"
#include "splitter/adrrules/odbc.h"
#include "splitter/trace.h"
#include "odbc_sandbox.h"

// The Access driver (mdbtools over GLib) keeps allocations of its own after a connection closed;
// they are none of ours, and this binary's other leaks are still reported.
extern "C" const char* __lsan_default_suppressions() { return "leak:libglib-2.0.so\nleak:libmdb\nleak:libodbc\n"; }

namespace zvfilecopier::testing {
namespace {

using zvadr::CZVDBManager;
using zvadr::CZVString;

class DbManagerTest : public ::testing::Test {
 protected:
  DbManagerTest() {
    OdbcSandbox();
    machine.Drive(u'C').File(u"C:\\Data\\apps.mdb", FixtureBytes("apps.mdb")).Build();
  }
  ~DbManagerTest() override { zvodbc::RemoveUserDataSource(u"TEMPODSN0"); }

  zvtesting::MachineBuilder machine;
};

TEST_F(DbManagerTest, QueriesAnswerTheFirstRowAndTheirRowCount) {
  CZVDBManager db;
  ASSERT_TRUE(db.OpenFile(u"C:\\Data\\apps.mdb"));
  struct {
    const char16_t* sql;
    BOOL ok;
    LONG rows;
    const char16_t* relId;        // column 1
    const char16_t* description;  // column 6, as the rules builder reads it
  } cases[] = {
      {u"SELECT * FROM Table1 WHERE RelID='Tool'", TRUE, 1, u"Tool", u"A tool"},
      {u"SELECT * FROM Table1 WHERE Kind='DRV'", TRUE, 3, u"Net'Drv", u"Apostrophe driver"},
      {u"SELECT * FROM Table1 WHERE RelID='Dup'", TRUE, 2, u"Dup", u"first dup"},
      {u"SELECT * FROM Table1 WHERE RelID='None'", FALSE, 0, nullptr, nullptr},
      {u"SELECT * FROM NoSuchTable", FALSE, 0, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.sql, c.sql + std::char_traits<char16_t>::length(c.sql)));
    splitlog::ScopedCapture log;
    EXPECT_EQ(db.ExecuteSQL(c.sql), c.ok);
    if (!c.ok) {
      EXPECT_TRUE(log.Has(splitlog::Kind::Error, u"CZVDBManager::ExecuteSQL Error execute cmd"));
      continue;
    }
    auto* rs = db.GetRecordset();
    ASSERT_NE(rs, nullptr);
    EXPECT_EQ(rs->m_nRowCount, c.rows);
    CZVString text;
    EXPECT_TRUE(rs->GetColumnText(1, text));
    EXPECT_EQ(text, c.relId);
    EXPECT_TRUE(rs->GetColumnText(6, text));
    EXPECT_EQ(text, c.description);
  }
}

// Text columns and money as text; a number, a null value and a column past the last give no text
// and leave the caller's text as it was.
TEST_F(DbManagerTest, ColumnTexts) {
  CZVDBManager db;
  ASSERT_TRUE(db.OpenFile(u"C:\\Data\\apps.mdb"));
  ASSERT_TRUE(db.ExecuteSQL(u"SELECT * FROM Table1 WHERE RelID='Tool'"));
  auto* rs = db.GetRecordset();
  CZVString text;
  ASSERT_TRUE(rs->GetColumnText(5, text)) << "currency";
  EXPECT_EQ(text, u"12.3400");
  for (int index : {0, 7, -1}) {
    text = u"kept";
    EXPECT_FALSE(rs->GetColumnText(index, text)) << index;
    EXPECT_EQ(text, u"kept");
  }
  ASSERT_TRUE(db.ExecuteSQL(u"SELECT * FROM Table1 WHERE RelID='Dup'"));
  text = u"kept";
  EXPECT_FALSE(db.GetRecordset()->GetColumnText(5, text)) << "no price";
  EXPECT_EQ(text, u"kept");
}

TEST_F(DbManagerTest, TheTemporaryDataSourceLivesWhileTheDatabaseIsOpen) {
  // A data source of the same name left by an interrupted run points at a file that is gone.
  ASSERT_TRUE(zvodbc::AddUserDataSource(u"TEMPODSN0", u"Microsoft Access Driver (*.mdb)", "/nonexistent/old.mdb"));
  machine.File(u"C:\\Data\\copy.mdb", FixtureBytes("apps.mdb"));
  CZVDBManager db;
  EXPECT_FALSE(db.ExecuteSQL(u"SELECT * FROM Table1"));
  EXPECT_FALSE(db.Close()) << "nothing open";
  ASSERT_TRUE(db.OpenFile(u"C:\\Data\\apps.mdb"));
  EXPECT_TRUE(zvodbc::DataSourceListed(u"TEMPODSN0"));
  EXPECT_TRUE(db.ExecuteSQL(u"SELECT * FROM Table1 WHERE RelID='Tool'")) << "the stale source was replaced";
  EXPECT_TRUE(db.OpenFile(u"C:\\Data\\other.mdb")) << "an open database answers at once";
  EXPECT_TRUE(db.Close());
  EXPECT_FALSE(zvodbc::DataSourceListed(u"TEMPODSN0"));
  EXPECT_FALSE(db.Close());
  EXPECT_FALSE(db.ExecuteSQL(u"SELECT * FROM Table1"));
  ASSERT_TRUE(db.OpenFile(u"C:\\Data\\copy.mdb")) << "reopened with a fresh data source";
  EXPECT_TRUE(db.ExecuteSQL(u"SELECT * FROM Table1 WHERE Kind='DRV'"));
  EXPECT_EQ(db.GetRecordset()->m_nRowCount, 3);
}

TEST_F(DbManagerTest, FilesOffTheMachineAndConnectionStringsAreRefused) {
  // A link on the drive to a copy of the database outside the machine.
  const std::string outside = machine.Folder() + "/outside.mdb";
  std::filesystem::copy_file(std::string(ZV_SOURCE_DIR) + "/tests/splitter/data/apps.mdb", outside);
  machine.Symlink(u"C:\\Data\\away.mdb", outside);
  {
    splitlog::ScopedCapture log;
    CZVDBManager db;
    EXPECT_FALSE(db.OpenFile(u"C:\\Data\\away.mdb"));
    EXPECT_FALSE(db.OpenFile(u"C:\\Data\\missing.mdb"));
    EXPECT_EQ(log.Texts(splitlog::Kind::Error),
              (std::vector<std::u16string>{
                  u"BOOL CZVOledbDatabase::OpenByFilename(...) Create DSN (DSN=TEMPODSN0;DBQ=C:\\Data\\away.mdb) FAILED",
                  u"CZVOledbDatabase::OpenByFilename FAILED", u"CZVDBManager::OpenFile FAILED",
                  u"BOOL CZVOledbDatabase::OpenByFilename(...) Create DSN (DSN=TEMPODSN0;DBQ=C:\\Data\\missing.mdb) FAILED",
                  u"CZVOledbDatabase::OpenByFilename FAILED", u"CZVDBManager::OpenFile FAILED"}));
    EXPECT_FALSE(zvodbc::DataSourceListed(u"TEMPODSN0")) << "nothing left registered";
  }
  splitlog::ScopedCapture log;
  zvadr::CZVOledbDatabase database(nullptr);
  EXPECT_FALSE(database.Open(u"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=C:\\Data\\apps.mdb"));
  EXPECT_FALSE(database.Open(u"provider=x"));
  EXPECT_EQ(log.Texts(splitlog::Kind::Error),
            (std::vector<std::u16string>{u"CZVOledbDatabase::Open -> spDataInit.CoCreateInstance(CLSID_MSDAINITIALIZE) ERROR",
                                         u"CZVOledbDatabase::Connect -> FAILED Hr = m_spInit->Initialize()",
                                         u"CZVOledbDatabase::Open FAILED"}))
      << "the lower-case prefix is taken as a data source name";
}

}  // namespace
}  // namespace zvfilecopier::testing
