// The session database's log lines, read back from the process log.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "filecopier/ZVSessionDBManager.h"
#include "foundation/ZVLog.h"
#include "platform/testing/machine_builder.h"
#include "win/files.h"
#include "win/text.h"

namespace zvfilecopier {
namespace {

// The log as text lines with the time stamp and the indentation removed.
std::vector<std::u16string> LogLines(const std::string& hostFile) {
  std::ifstream in(hostFile, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::u16string text;
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) text += char16_t(BYTE(bytes[i]) | BYTE(bytes[i + 1]) << 8);
  std::vector<std::u16string> lines;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find(u"\r\n", pos);
    if (end == std::u16string::npos) end = text.size();
    std::u16string line = text.substr(pos, end - pos);
    if (line.size() > 22 && line[0] == u'[') line = line.substr(22);
    size_t first = line.find_first_not_of(u' ');
    lines.push_back(first == std::u16string::npos ? u"" : line.substr(first));
    pos = end + 2;
  }
  return lines;
}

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
