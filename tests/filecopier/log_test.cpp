// The session database's log lines, read back from the process log.
#include <gtest/gtest.h>

#include "filecopier/ZVSessionDBManager.h"
#include "foundation/ZVLog.h"
#include "platform/testing/machine_builder.h"
#include "tests/foundation/log_lines.h"
#include "win/files.h"
#include "win/text.h"

namespace zvfilecopier {
namespace {

using zvtesting::LogLines;

// Statements are logged as prepared, values never in them; a refusal adds SQLite's code and message.
TEST(SessionDBLogTest, RequestsAndRefusals) {
  zvtesting::MachineBuilder m;
  m.Drive(u'C').Directory(u"C:\\App").Directory(u"C:\\Logs").Directory(u"C:\\db");
  std::string ini = "\xFF\xFE";  // UTF-16LE settings: every level
  for (char c : std::string("[log]\r\nloglevel=63\r\n")) ini += {c, '\0'};
  m.File(u"C:\\App\\ZV_LOG.INI", ini);
  m.Build();
  zvplatform::SetProgramPath(u"C:\\App\\client.exe");
  zvlib::CZVLog& log = *zvlib::CZVLog::GetInstance();
  log.SetLogFile(zvlib::CZVString(u"C:\\Logs\\db"));
  ASSERT_TRUE(log.Open(TRUE, FALSE));
  const zvlib::CZVString file = log.GetCurrentFile();
  {
    ZVSessionDBManager db;
    ASSERT_EQ(db.Create(u"C:\\db\\s.db"), S_OK);
    ASSERT_EQ(db.BeginSession(u"Bob's", 1, 0, 0, 0), S_OK);
    EXPECT_FALSE(db.ExecuteStatement(u"INSERT INTO Media(MediaIndex,SessionId) VALUES(1,42)"));
  }
  log.Close(FALSE);
  zvplatform::SetProgramPath(u"");
  const auto lines = LogLines(m.HostPath(file));
  const std::u16string expected[] = {
      u"Info:    ZVSessionDBManager: DB Request: create table Session (id INTEGER not null primary key, Name TEXT, "
      u"Creation_Date INTEGER NOT NULL, Media_Size INTEGER, Type INTEGER, Status INTEGER)",
      u"Info:    ZVSessionDBManager: DB Request: select count(*) from Session where name=?",
      u"Info:    ZVSessionDBManager: DB Request: Insert into Session(name,Creation_Date,Media_Size,Type,Status) "
      u"values(?,?,?,?,?)",
      u"Info:    ZVSessionDBManager: DB Request: update File set State=? where SessionId=(SELECT Id From Session "
      u"where name=?) and State = ?",
      u"Info:    ZVSessionDBManager: DB Request: INSERT INTO Media(MediaIndex,SessionId) VALUES(1,42)",
      u"Warning: ZVSessionDBManager: INSERT INTO Media(MediaIndex,SessionId) VALUES(1,42) failed: 1811 insert on "
      u"table \"Media\" violates foreign key constraint \"fk_SessionId\"",
  };
  size_t at = 0;
  for (const auto& want : expected) {
    while (at < lines.size() && lines[at] != want) ++at;
    ASSERT_LT(at, lines.size()) << "missing or out of order: " << zvplatform::Utf16ToUtf8(want);
  }
  for (const auto& line : lines) EXPECT_EQ(line.find(u"Bob's"), std::u16string::npos);
}

}  // namespace
}  // namespace zvfilecopier
