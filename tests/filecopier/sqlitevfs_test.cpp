// The SQLite layer's locks between processes: a sqlite3 shell's write transaction on the session
// database is respected (a writer here is busy, a reader never rolls back the shell's live journal),
// and a writer here waits for another process's transaction instead of failing.
#include "filecopier/sqlitevfs.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/testing/children.h"
#include "platform/testing/machine_builder.h"
#include "platform/testing/tools.h"
#include "win/files.h"

namespace zvfilecopier {
namespace {

constexpr const char16_t* kDb = u"C:\\db\\session.db";
constexpr const char* kDbUtf8 = "C:\\db\\session.db";

// What a sqlite3 shell prints for `sql`, which ends by selecting `marker` so that the answer is
// whole when the marker comes.
std::string Say(zvtesting::ToolSession& shell, const std::string& sql, const std::string& marker) {
  return shell.Exchange(sql + "\nSELECT '" + marker + "';\n", marker + "\n");
}

sqlite3* OpenOurs() {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(kDbUtf8, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, PlatformVfsName()) != SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  return db;
}

int Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

std::string Single(sqlite3* db, const char* sql) {
  sqlite3_stmt* s = nullptr;
  std::string out = "error";
  if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
    out = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
  sqlite3_finalize(s);
  return out;
}

class SqliteVfsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_.Drive(u'C').Directory(u"C:\\db").Build();
    sqlite3* db = OpenOurs();
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(Exec(db, "CREATE TABLE t (who TEXT, n INTEGER);"), SQLITE_OK);
    sqlite3_close(db);
  }
  std::string Host() const { return machine_.HostPath(kDb); }
  zvtesting::MachineBuilder machine_;
};

// The shell holds a write transaction whose journal is on disk. A writer here gets SQLITE_BUSY; a
// reader sees the database as it was and leaves the shell's journal alone (it is live: the shell
// holds its reserved lock). Once the shell commits, both writes are in and the file is whole.
TEST_F(SqliteVfsTest, ShellWriteTransactionIsRespected) {
  zvtesting::ToolSession shell({"sqlite3", Host()});
  ASSERT_EQ(Say(shell, "BEGIN IMMEDIATE;"
                      "WITH RECURSIVE k(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM k WHERE n < 3000) "
                      "INSERT INTO t SELECT 'shell', n FROM k;",
                      "held"),
            "");
  ASSERT_NE(GetFileAttributesW(u"C:\\db\\session.db-journal"), INVALID_FILE_ATTRIBUTES) << "the shell's live journal";

  sqlite3* db = OpenOurs();
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(Single(db, "SELECT count(*) FROM t;"), "0") << "the committed state";
  EXPECT_EQ(Exec(db, "INSERT INTO t VALUES ('ours', 0);"), SQLITE_BUSY) << "the shell holds the writer's lock";
  EXPECT_EQ(Exec(db, "BEGIN IMMEDIATE;"), SQLITE_BUSY);
  EXPECT_NE(GetFileAttributesW(u"C:\\db\\session.db-journal"), INVALID_FILE_ATTRIBUTES) << "never rolled back";

  EXPECT_EQ(Say(shell, "COMMIT;", "done"), "");
  EXPECT_EQ(Exec(db, "INSERT INTO t VALUES ('ours', 0);"), SQLITE_OK);
  EXPECT_EQ(Single(db, "SELECT count(*) FROM t;"), "3001");
  sqlite3_close(db);
  EXPECT_EQ(Say(shell, "SELECT who, count(*) FROM t GROUP BY who ORDER BY who; PRAGMA integrity_check;", "end"),
            "ours|1\nshell|3000\nok\n");
}

// Our writer in a transaction; the shell, as a writer, is busy until it commits, and as a reader
// sees none of it.
TEST_F(SqliteVfsTest, ShellMeetsOurWriteTransaction) {
  sqlite3* db = OpenOurs();
  ASSERT_NE(db, nullptr);
  ASSERT_EQ(Exec(db, "BEGIN IMMEDIATE; INSERT INTO t VALUES ('ours', 1);"), SQLITE_OK);
  zvtesting::ToolSession shell({"sqlite3", Host()});
  EXPECT_EQ(Say(shell, "SELECT count(*) FROM t;", "read"), "0\n");
  EXPECT_NE(Say(shell, "INSERT INTO t VALUES ('shell', 1);", "wrote").find("database is locked"), std::string::npos);
  ASSERT_EQ(Exec(db, "COMMIT;"), SQLITE_OK);
  EXPECT_EQ(Say(shell, "INSERT INTO t VALUES ('shell', 1); SELECT count(*) FROM t; PRAGMA integrity_check;", "end"),
            "2\nok\n");
  sqlite3_close(db);
}

// Another process holds a batch of 3 000 rows open; a writer here, told to wait when busy, waits
// for its commit and then writes. Without the wait it is busy at once. The batch's commit waits too:
// the writer here holds its shared lock for a moment each time it tries for the write lock.
TEST_F(SqliteVfsTest, BusyWriterWaitsForAnotherProcessesBatch) {
  zvtesting::ChildProcesses holder;
  ASSERT_TRUE(holder.Start(1, [&](int) {
    sqlite3* db = OpenOurs();
    if (!db) return 1;
    WaitWhenBusy(db);
    if (Exec(db, "BEGIN IMMEDIATE;") != SQLITE_OK) return 1;
    for (int i = 0; i < 3000; ++i)
      if (Exec(db, ("INSERT INTO t VALUES ('batch', " + std::to_string(i) + ");").c_str()) != SQLITE_OK) return 2;
    if (!holder.Tell('h')) return 3;
    if (!holder.AwaitGo()) return 4;
    const int committed = Exec(db, "COMMIT;");
    sqlite3_close(db);
    return committed == SQLITE_OK ? 0 : 5;
  }));
  ASSERT_TRUE(holder.Heard(0));
  sqlite3* db = OpenOurs();
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(Exec(db, "INSERT INTO t VALUES ('ours', 0);"), SQLITE_BUSY);
  WaitWhenBusy(db);
  int wrote = SQLITE_ERROR;
  std::thread writer([&] { wrote = Exec(db, "INSERT INTO t VALUES ('ours', 0);"); });
  ASSERT_TRUE(holder.Go(0));
  writer.join();
  EXPECT_EQ(holder.Join(), std::vector<int>{0});
  EXPECT_EQ(wrote, SQLITE_OK);
  EXPECT_EQ(Single(db, "SELECT count(*) FROM t;"), "3001");
  EXPECT_EQ(Single(db, "PRAGMA integrity_check;"), "ok");
  sqlite3_close(db);
}

}  // namespace
}  // namespace zvfilecopier
