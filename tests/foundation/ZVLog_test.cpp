// CZVLog: a whole scenario compared byte for byte, settings from "ZV_LOG.INI" beside the program,
// rotation by size and by date with keep counts 1 and 3, and the mended faults (size limit of 0 or
// 4096 MiB, wildcards in the configured name, Open while open, outside text as format).
#include <signal.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "foundation/ZVLog.h"
#include "fstrings_testing.h"
#include "win/clock.h"
#include "win/faults.h"
#include "win/modules.h"
#include "platform/host/host.h"
#include "platform/testing/children.h"
#include "platform/testing/win32_test.h"

using zvlib::CZVLog;
using zvlib::CZVLogStream;
using zvlib::CZVString;

namespace {

// A log of its own for each test; the process's log is CZVLog::GetInstance().
class TestLog : public CZVLog {
 public:
  TestLog() = default;
};

const std::u16string kSeparator(80, u'_');
const SYSTEMTIME kStart{2011, 4, 0, 12, 9, 30, 15, 0};  // a Tuesday

// The program's folder: "ZV_LOG.INI" is read beside the program.
const std::u16string kProgramFolder = u"C:\\App";

// Names of the files in a folder, sorted.
std::vector<std::u16string> FilesIn(const std::u16string& folder) {
  std::vector<std::u16string> names;
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((folder + u"\\*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.emplace_back(found.cFileName);
  } while (FindNextFileW(find, &found));
  FindClose(find);
  std::sort(names.begin(), names.end());
  return names;
}

std::string Names(const std::vector<std::u16string>& names) {
  std::string all;
  for (const auto& n : names) all += zvplatform::Utf16ToUtf8(n) + " ";
  return all;
}

class CZVLogTest : public fstest::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    zvplatform::SetProgramPath(kProgramFolder + u"\\client.exe");
    CreateDirectoryW(kProgramFolder.c_str(), nullptr);
    CreateDirectoryW(u"C:\\Logs", nullptr);
    m_Log.SetLogFile(CZVString(u"C:\\Logs\\archiver"));
  }
  void TearDown() override { zvplatform::SetProgramPath(u""); }
  void Settings(std::u16string_view text) {
    ASSERT_TRUE(fstest::WriteBytes(kProgramFolder + u"\\ZV_LOG.INI", fstest::Utf16Le(text)));
  }
  // The text of a log file; empty when there is no such file. A log in use ends in the zeros of
  // the room reserved after its last line: they are no text.
  std::u16string Text(const std::u16string& file) {
    const auto bytes = fstest::ReadBytes(file);
    std::u16string text = bytes ? fstest::FromUtf16Le(*bytes) : std::u16string();
    text.erase(text.find_last_not_of(u'\0') + 1);
    return text;
  }
  std::u16string CurrentText() { return Text(m_Log.GetCurrentFile()); }

  zvplatform::ScopedVirtualTime m_Time{kStart};
  TestLog m_Log;
};

TEST_F(CZVLogTest, ScenarioIsWrittenExactly) {
  Settings(u"[log]\r\nloglevel=63\r\n");
  m_Log.m_KeepCount = 1;
  ASSERT_TRUE(m_Log.Open(TRUE, FALSE));
  const std::u16string file = m_Log.GetCurrentFile();
  EXPECT_EQ(file, u"C:\\Logs\\archiver.20110412093015_1.log");

  m_Log.Entering(u"HRESULT ZRVArchiver::Initialize(DWORD dwKind=%u)", 2u);
  m_Log.Entering(u"BOOL CZVVolume::Init(LPCTSTR pstrVolumeID=%s,DWORD dwDisk=%u)", u"\\\\?\\Volume{x}\\", 0u);
  Sleep(2000);
  EXPECT_TRUE(m_Log.Info(u"Media inserted"));
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "a successful write leaves last-error at 0";
  m_Log.Warning(u"Free space %I64d below %d MB", 1024ll, 650);
  SetLastError(ERROR_ACCESS_DENIED);
  m_Log.Error(u"Cannot open %s", u"C:\\dir\\%s%n.txt");  // outside text comes out literally
  SetLastError(ERROR_SUCCESS);
  EXPECT_TRUE(m_Log.Error(u"")) << "nothing to write";
  m_Log.Step(u"SetLogFile: %s", u"C:\\Logs");
  m_Log.Variable(u"dwDisk", 3);
  m_Log.Variable(u"mask", 255, TRUE, FALSE);
  m_Log.Variable(u"size", 5000000000ll);
  EXPECT_TRUE(m_Log.Exiting(true));
  m_Log.Entering(u"void A::NoArgs()");
  m_Log.Exiting();
  m_Log.Entering(u"LONGLONG A::Size(LPCWSTR p=%s)", u"x");
  EXPECT_EQ(m_Log.Exiting(-5000000000ll), -5000000000ll);
  m_Log.Entering(u"LPCWSTR A::Name");
  EXPECT_EQ(std::u16string(m_Log.Exiting(u"disk 0")), u"disk 0");
  m_Log.Entering(u"WCHAR A::Letter(int i=%d", 4);
  EXPECT_EQ(m_Log.Exiting(u'E'), u'E');
  m_Log.Entering(u"int A::Count()");
  EXPECT_EQ(m_Log.Exiting(0), 0);
  EXPECT_EQ(m_Log.Exiting(static_cast<DWORD>(0x80004005)), 0x80004005u);
  EXPECT_EQ(m_Log.Exiting(7), 7) << "empty call stack: nothing written";
  ASSERT_TRUE(m_Log.Close(FALSE));
  EXPECT_FALSE(m_Log.Close(FALSE));

  const std::u16string sep = kSeparator + u"\r\n";
  const std::u16string expected =
      sep +
      u"Log started Tuesday 2011-04-12  at 09:30:15 \r\n"
      u"\tUsing zv_log.ini: 1 \r\n"
      u"\tLog level: 63 \r\n"
      u"\tForced flush: 0 \r\n"
      u"\tCompressed: 0 \r\n"
      u"\tEncrypted: 0 \r\n" +
      sep +
      u"[2011-04-12 09:30:15] Entering  HRESULT ZRVArchiver::Initialize : DWORD dwKind=2\r\n"
      u"[2011-04-12 09:30:15]   Entering  BOOL CZVVolume::Init : LPCTSTR pstrVolumeID=\\\\?\\Volume{x}\\,DWORD dwDisk=0\r\n"
      u"[2011-04-12 09:30:17]     Info:    Media inserted\r\n"
      u"[2011-04-12 09:30:17]     Warning: Free space 1024 below 650 MB\r\n"
      u"[2011-04-12 09:30:17]       Error: Cannot open C:\\dir\\%s%n.txt. - ErrCode: 5 - ErrMsg: Access is denied.\r\n\r\n" +
      sep + u"[2011-04-12 09:30:17]     Step:    SetLogFile: C:\\Logs\r\n" + sep +
      u"[2011-04-12 09:30:17]     Variable dwDisk=3\r\n"
      u"[2011-04-12 09:30:17]     Variable mask=0xff\r\n"
      u"[2011-04-12 09:30:17]     Variable size=5000000000\r\n"
      u"[2011-04-12 09:30:17]   Exiting   BOOL CZVVolume::Init RETURNED TRUE\r\n"
      u"[2011-04-12 09:30:17]   Entering  void A::NoArgs : \r\n"
      u"[2011-04-12 09:30:17]   Exiting   void A::NoArgs \r\n"
      u"[2011-04-12 09:30:17]   Entering  LONGLONG A::Size : LPCWSTR p=x\r\n"
      u"[2011-04-12 09:30:17]   Exiting   LONGLONG A::Size RETURNED -5000000000\r\n"
      u"[2011-04-12 09:30:17]   Entering  LPCWSTR A::Name : \r\n"
      u"[2011-04-12 09:30:17]   Exiting   LPCWSTR A::Name RETURNED disk 0\r\n"
      u"[2011-04-12 09:30:17]   Entering  WCHAR A::Letter : int i=4\r\n"
      u"[2011-04-12 09:30:17]   Exiting   WCHAR A::Letter RETURNED E\r\n"
      u"[2011-04-12 09:30:17]   Entering  int A::Count : \r\n"
      u"[2011-04-12 09:30:17]   Exiting   int A::Count RETURNED 0\r\n"
      u"[2011-04-12 09:30:17] Exiting   HRESULT ZRVArchiver::Initialize ... RETURNED -2147467259(0x80004005)\r\n" +
      sep + u"Log ended Tuesday 2011-04-12  at 09:30:17 \r\n" + sep;
  EXPECT_EQ(fstest::ReadBytes(file), fstest::Utf16Le(expected));
}

TEST_F(CZVLogTest, ClosedLogWritesNothingAndSaysSo) {
  EXPECT_FALSE(m_Log.Info(u"x"));
  EXPECT_LAST_ERROR(ERROR_BAD_ENVIRONMENT);
  EXPECT_FALSE(m_Log.Entering(u"void A::B()"));
  EXPECT_EQ(m_Log.m_Error.m_Code, ERROR_BAD_ENVIRONMENT);
  EXPECT_EQ(m_Log.Exiting(5), 5);
  SetLastError(ERROR_ACCESS_DENIED);
  EXPECT_FALSE(m_Log.Error(u"x"));
  EXPECT_LAST_ERROR(ERROR_BAD_ENVIRONMENT);
  EXPECT_FALSE(m_Log.Separator());
  EXPECT_FALSE(m_Log.Close(FALSE));
  EXPECT_TRUE(FilesIn(u"C:\\Logs").empty());
}

TEST_F(CZVLogTest, MissingSettingsKeepTheLogClosed) {
  ASSERT_TRUE(fstest::WriteBytes(u"C:\\Logs\\ZV_LOG.INI", fstest::Utf16Le(u"[log]\r\nloglevel=63\r\n")));
  EXPECT_TRUE(m_Log.Open(TRUE, FALSE)) << "no ZV_LOG.INI beside the program";
  EXPECT_FALSE(m_Log.IsOpen());
  EXPECT_EQ(m_Log.GetLogLevel(), 0u);
  Settings(u"[other]\r\nloglevel=63\r\n");
  EXPECT_TRUE(m_Log.Open(TRUE, FALSE));
  EXPECT_FALSE(m_Log.IsOpen());
  EXPECT_LAST_ERROR(ERROR_NOT_FOUND);
  EXPECT_EQ(m_Log.m_Error.m_Code, ERROR_NOT_FOUND);
  EXPECT_EQ(FilesIn(u"C:\\Logs"), std::vector<std::u16string>{u"ZV_LOG.INI"});
}

TEST_F(CZVLogTest, SettingsDefaultsAndPathKey) {
  Settings(u"[log]\r\n");
  ASSERT_TRUE(m_Log.Open(TRUE, FALSE));
  EXPECT_EQ(m_Log.GetLogLevel(), 1u);
  EXPECT_NE(CurrentText().find(u"\tLog level: 1 \r\n\tForced flush: 0 \r\n"), std::u16string::npos);
  m_Log.Close(FALSE);

  CreateDirectoryW(u"C:\\Other", nullptr);
  Settings(u"[LOG]\r\npath=C:\\Other\\trace\r\nloglevel=9\r\nflush=1\r\nencrypt=2\r\ncompress=3\r\n");
  ASSERT_TRUE(m_Log.Open(TRUE, FALSE));
  EXPECT_EQ(m_Log.GetCurrentFile(), u"C:\\Other\\trace.20110412093015_2.log") << "the path key wins";
  EXPECT_EQ(m_Log.GetLogLevel(), 9u);
  EXPECT_NE(CurrentText().find(u"\tLog level: 9 \r\n\tForced flush: 1 \r\n\tCompressed: 3 \r\n\tEncrypted: 2 \r\n"),
            std::u16string::npos);
}

TEST_F(CZVLogTest, WithoutAPathTheFileIsNamedAfterTheModule) {
  Settings(u"[log]\r\n");
  TestLog log;  // no SetLogFile, no "path" key: the code's own module (here the program) names the file
  ASSERT_TRUE(log.Open(TRUE, FALSE));
  EXPECT_EQ(log.GetCurrentFile(), kProgramFolder + u"\\client.exe.20110412093015_1.log");
  EXPECT_TRUE(fstest::FileExists(log.GetCurrentFile()));
}

TEST_F(CZVLogTest, LevelSelectsLines) {
  Settings(u"[log]\r\nloglevel=1\r\n");
  ASSERT_TRUE(m_Log.Open(TRUE, FALSE));
  const std::u16string header = CurrentText();
  EXPECT_FALSE(m_Log.Entering(u"void A::B(int i=%d)", 1));
  EXPECT_EQ(m_Log.Exiting(3), 3);
  EXPECT_FALSE(m_Log.Info(u"i"));
  EXPECT_FALSE(m_Log.Step(u"s"));
  EXPECT_EQ(CurrentText(), header) << "level 1 writes no trace, info or step";
  m_Log.Close(FALSE);

  // Step alone: no separators (they belong to the error bit).
  Settings(u"[log]\r\nloglevel=16\r\n");
  ASSERT_TRUE(m_Log.Open(TRUE, FALSE));
  m_Log.Step(u"alone");
  EXPECT_TRUE(CurrentText().ends_with(kSeparator + u"\r\n[2011-04-12 09:30:15] Step:    alone\r\n"));
  m_Log.Close(FALSE);
  Settings(u"[log]\r\nloglevel=17\r\n");
  ASSERT_TRUE(m_Log.Open(TRUE, FALSE));
  m_Log.Step(u"framed");
  EXPECT_TRUE(CurrentText().ends_with(kSeparator + u"\r\n[2011-04-12 09:30:15] Step:    framed\r\n" + kSeparator + u"\r\n"));
}

TEST_F(CZVLogTest, ErrorLineCarriesTheCodeTakenBeforeLogging) {
  Settings(u"[log]\r\nloglevel=1\r\n");
  ASSERT_TRUE(m_Log.Open(TRUE, FALSE));
  SetLastError(ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(m_Log.Error(u""));
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "a successful write leaves 0";
  EXPECT_TRUE(CurrentText().ends_with(u"[2011-04-12 09:30:15]   Error: . - ErrCode: 2 - ErrMsg: The file cannot be found.\r\n\r\n"));
  SetLastError(0xE0000001);  // a code without a system text
  m_Log.Error(u"%d", 1);
  EXPECT_TRUE(CurrentText().ends_with(u"  Error: 1. - ErrCode: 3758096385 - ErrMsg: \r\n"));
  m_Log.Close(FALSE);
  Settings(u"[log]\r\nloglevel=2\r\n");
  ASSERT_TRUE(m_Log.Open(TRUE, FALSE));
  const std::u16string header = CurrentText();
  SetLastError(ERROR_ACCESS_DENIED);
  EXPECT_FALSE(m_Log.Error(u"off"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << "the captured code is set back";
  EXPECT_EQ(m_Log.m_Error.m_Code, ERROR_ACCESS_DENIED);
  EXPECT_EQ(CurrentText(), header);
}

// Regression: a line whose outside text was used as the format lost its '%' conversions.
TEST_F(CZVLogTest, OutsideTextIsNeverTheFormat) {
  Settings(u"[log]\r\nloglevel=63\r\n");
  ASSERT_TRUE(m_Log.Open(TRUE, FALSE));
  const std::u16string path = u"C:\\Users\\%s%n%d\\file.txt";
  m_Log.Info(u"%s", path);
  m_Log.Warning(u"%s", CZVString(path.c_str()));
  m_Log.Entering(u"BOOL F(LPCWSTR p=%s)", path);
  m_Log.Exiting(CZVString(path.c_str()));
  const std::u16string text = CurrentText();
  EXPECT_NE(text.find(u"Info:    " + path + u"\r\n"), std::u16string::npos);
  EXPECT_NE(text.find(u"Warning: " + path + u"\r\n"), std::u16string::npos);
  EXPECT_NE(text.find(u"Entering  BOOL F : LPCWSTR p=" + path + u"\r\n"), std::u16string::npos);
  EXPECT_NE(text.find(u"Exiting   BOOL F RETURNED " + path + u"\r\n"), std::u16string::npos);
}

// A text ends at its first NUL and its line still ends; a format that fails adds no text.
TEST_F(CZVLogTest, EveryLineEndsWhateverItsText) {
  Settings(u"[log]\r\nloglevel=63\r\n");
  ASSERT_TRUE(m_Log.Open(TRUE, FALSE));
  m_Log.Info(u"a=%s b=%d", std::u16string(u"x\0y", 3), 5);
  m_Log.Entering(u"WCHAR F(void)");
  m_Log.Exiting(static_cast<WCHAR>(0));
  m_Log.Info(u"%d", u"not a number");
  SetLastError(0);
  m_Log.Error(u"%d", u"not a number");
  m_Log.Entering(u"BOOL G(int n=%d)", u"not a number");
  m_Log.Warning(u"last");
  const std::u16string text = CurrentText();
  for (const std::u16string line : {u"Info:    a=x b=5\r\n[", u"Exiting   WCHAR F RETURNED \r\n[",
                                    u"Info:    \r\n[", u"Entering  BOOL G : \r\n["})
    EXPECT_NE(text.find(line), std::u16string::npos) << zvplatform::Utf16ToUtf8(line);
  EXPECT_EQ(text.find(u"not a number"), std::u16string::npos);
  EXPECT_EQ(text.find(u"Error:"), std::u16string::npos);
  EXPECT_NE(text.find(u"Warning: last\r\n"), std::u16string::npos);
}

std::vector<std::u16string> OurFiles() {
  std::vector<std::u16string> ours;
  for (const auto& name : FilesIn(u"C:\\Logs"))
    if (name.starts_with(u"archiver.2011")) ours.push_back(name);
  return ours;
}

// Writes lines until the log moves on to a new file; answers the number of lines written.
int FillUntilRotation(CZVLog& log) {
  const std::u16string before = log.GetCurrentFile();
  const std::u16string filler(1000, u'x');
  int lines = 0;
  while (log.GetCurrentFile() == before && lines < 2000) {
    log.Info(u"%s", filler);
    ++lines;
  }
  return lines;
}

TEST_F(CZVLogTest, SizeRotationKeepsOneOrThreeFiles) {
  for (const DWORD keep : {1u, 3u}) {
    SCOPED_TRACE(keep);
    for (const auto& name : FilesIn(u"C:\\Logs")) DeleteFileW((u"C:\\Logs\\" + name).c_str());
    // Files of other names are never touched.
    for (const auto* other : {u"C:\\Logs\\archiver.txt", u"C:\\Logs\\archiver.backup.log", u"C:\\Logs\\other.20100101000000_1.log"})
      ASSERT_TRUE(fstest::WriteBytes(other, "keep"));
    Settings(u"[log]\r\nloglevel=8\r\nrotateBySize=1\r\nMaxFileSize=1\r\n");
    TestLog log;
    log.SetLogFile(CZVString(u"C:\\Logs\\archiver"));
    log.m_KeepCount = keep;
    ASSERT_TRUE(log.Open(TRUE, FALSE));
    const std::u16string first = log.GetCurrentFile();
    FillUntilRotation(log);
    const std::u16string second = log.GetCurrentFile();
    ASSERT_NE(second, first);
    EXPECT_EQ(second, u"C:\\Logs\\archiver.20110412093015_2.log");
    FillUntilRotation(log);
    FillUntilRotation(log);
    EXPECT_EQ(log.GetCurrentFile(), u"C:\\Logs\\archiver.20110412093015_4.log");
    log.Info(u"last line");
    log.Close(FALSE);

    const std::vector<std::u16string> expectedFiles =
        keep == 1 ? std::vector<std::u16string>{u"archiver.20110412093015_4.log"}
                  : std::vector<std::u16string>{u"archiver.20110412093015_2.log", u"archiver.20110412093015_3.log",
                                                u"archiver.20110412093015_4.log"};
    EXPECT_EQ(OurFiles(), expectedFiles);
    EXPECT_EQ(FilesIn(u"C:\\Logs").size(), expectedFiles.size() + 3) << Names(FilesIn(u"C:\\Logs"));

    const std::u16string last = Text(u"C:\\Logs\\archiver.20110412093015_4.log");
    EXPECT_TRUE(last.starts_with(u"Continued from previous log ...\r\n[2011-04-12 09:30:15] Info:    xxx"));
    EXPECT_NE(last.find(u"Info:    last line\r\n"), std::u16string::npos);
    if (keep == 3) {
      const std::string rotated = fstest::ReadBytes(u"C:\\Logs\\archiver.20110412093015_3.log").value_or("");
      EXPECT_GE(rotated.size(), 1u << 20) << "rotated once the file reached 1 MiB";
      EXPECT_LT(rotated.size(), (1u << 20) + 4096) << "and not later";
      EXPECT_TRUE(fstest::FromUtf16Le(rotated).ends_with(u"\r\nrotating log...\r\n"));
    }
  }
}

// Oldest by the time and open count in the name: "_10" is newer than "_9", and the case of the
// name does not change its age.
TEST_F(CZVLogTest, KeepCountDeletesTheOldestFiles) {
  const char16_t* old[] = {u"archiver.20100101000000_1.log", u"ARCHIVER.20100102000000_1.LOG",
                           u"archiver.20100103000000_9.log", u"archiver.20100103000000_10.log"};
  for (const auto* name : old) ASSERT_TRUE(fstest::WriteBytes(std::u16string(u"C:\\Logs\\") + name, "old"));
  Settings(u"[log]\r\n");
  m_Log.m_KeepCount = 3;
  ASSERT_TRUE(m_Log.Open(TRUE, FALSE));
  EXPECT_EQ(FilesIn(u"C:\\Logs"), (std::vector<std::u16string>{u"archiver.20100103000000_10.log",
                                                                  u"archiver.20100103000000_9.log",
                                                                  u"archiver.20110412093015_1.log"}))
      << "the two newest earlier files stay beside the new one";
}

// Regression: the deletion pattern was built from the configured name, so a '*' or '?' in it
// deleted the log files of other names.
TEST_F(CZVLogTest, WildcardsInTheNameDeleteNothingElse) {
  const char16_t* others[] = {u"archiver.20100101000000_1.log", u"abc.20100101000000_1.log", u"a.b.log"};
  for (const auto* name : others) ASSERT_TRUE(fstest::WriteBytes(std::u16string(u"C:\\Logs\\") + name, "other"));
  Settings(u"[log]\r\n");
  for (const char16_t* base : {u"C:\\Logs\\a*", u"C:\\Logs\\a?c", u"C:\\Logs\\*"}) {
    TestLog log;
    log.SetLogFile(CZVString(base));
    log.m_KeepCount = 1;
    log.Open(TRUE, FALSE);  // the name itself may be refused by the file system
    log.Close(FALSE);
    for (const auto* name : others)
      EXPECT_TRUE(fstest::FileExists(std::u16string(u"C:\\Logs\\") + name)) << zvplatform::Utf16ToUtf8(base);
  }
}

// Regression: a MaxFileSize of 0 or one that did not read rotated at every write, and 4096 MiB
// wrapped to 0 in 32 bits; with the keep count of 1 the log then held a single line.
TEST_F(CZVLogTest, SizeLimitOfZeroOrHugeDoesNotRotateEveryWrite) {
  for (const char16_t* size : {u"0", u"abc", u"-3", u"4096", u"8192"}) {
    Settings(u"[log]\r\nloglevel=8\r\nrotateBySize=1\r\nMaxFileSize=" + std::u16string(size) + u"\r\n");
    TestLog log;
    log.SetLogFile(CZVString(u"C:\\Logs\\limit"));
    log.m_KeepCount = 1;
    ASSERT_TRUE(log.Open(TRUE, FALSE));
    const std::u16string file = log.GetCurrentFile();
    for (int i = 0; i < 3; ++i) log.Info(u"line %d", i);
    EXPECT_EQ(log.GetCurrentFile(), file) << zvplatform::Utf16ToUtf8(size);
    const std::u16string text = Text(file);
    EXPECT_NE(text.find(u"line 0\r\n"), std::u16string::npos) << zvplatform::Utf16ToUtf8(size);
    EXPECT_NE(text.find(u"line 2\r\n"), std::u16string::npos) << zvplatform::Utf16ToUtf8(size);
    log.Close(FALSE);
  }
}

// Regression: Open on an open log used the base path itself as the file name and truncated a file
// of that name.
TEST_F(CZVLogTest, OpenWhileOpenStartsANewFileAndTruncatesNothing) {
  ASSERT_TRUE(fstest::WriteBytes(u"C:\\Logs\\archiver", "precious"));
  Settings(u"[log]\r\nloglevel=8\r\n");
  ASSERT_TRUE(m_Log.Open(TRUE, FALSE));
  const std::u16string first = m_Log.GetCurrentFile();
  m_Log.Info(u"before");
  Sleep(1000);
  ASSERT_TRUE(m_Log.Open(TRUE, FALSE));
  m_Log.Info(u"after");
  EXPECT_EQ(m_Log.GetCurrentFile(), u"C:\\Logs\\archiver.20110412093016_2.log");
  EXPECT_EQ(fstest::ReadBytes(u"C:\\Logs\\archiver"), "precious");
  const std::u16string firstText = Text(first);
  EXPECT_NE(firstText.find(u"Info:    before\r\n"), std::u16string::npos);
  EXPECT_TRUE(firstText.ends_with(u"Log ended Tuesday 2011-04-12  at 09:30:16 \r\n" + kSeparator + u"\r\n"));
  EXPECT_NE(CurrentText().find(u"Info:    after\r\n"), std::u16string::npos);
}

TEST_F(CZVLogTest, DateRotationStartsANewFileAfterMidnight) {
  for (const DWORD keep : {1u, 3u}) {
    SCOPED_TRACE(keep);
    zvplatform::Clock::UseVirtualTime(SYSTEMTIME{2011, 4, 0, 12, 23, 59, 58, 0});
    for (const auto& name : FilesIn(u"C:\\Logs")) DeleteFileW((u"C:\\Logs\\" + name).c_str());
    Settings(u"[log]\r\nloglevel=8\r\nrotateByDate=1\r\n");
    TestLog log;
    log.SetLogFile(CZVString(u"C:\\Logs\\archiver"));
    log.m_KeepCount = keep;
    ASSERT_TRUE(log.Open(TRUE, FALSE));
    log.Info(u"before midnight");
    Sleep(1000);
    log.Info(u"still the same day");
    EXPECT_EQ(log.GetCurrentFile(), u"C:\\Logs\\archiver.20110412235958_1.log");
    Sleep(2000);
    log.Info(u"next day");
    EXPECT_EQ(log.GetCurrentFile(), u"C:\\Logs\\archiver.20110413000001_2.log");
    log.Close(FALSE);
    EXPECT_EQ(Text(u"C:\\Logs\\archiver.20110413000001_2.log"),
              u"Continued from previous log ...\r\n[2011-04-13 00:00:01] Info:    next day\r\n" + kSeparator +
                  u"\r\nLog ended Wednesday 2011-04-13  at 00:00:01 \r\n" + kSeparator + u"\r\n");
    const std::u16string before = Text(u"C:\\Logs\\archiver.20110412235958_1.log");
    if (keep == 1) {
      EXPECT_TRUE(before.empty()) << "deleted when the new file was opened";
    } else {
      EXPECT_TRUE(before.ends_with(u"[2011-04-12 23:59:59] Info:    still the same day\r\n\r\nrotating log...\r\n"));
    }
  }
}

// In flush mode the file is closed between writes (a handle that only reads keeps it from being
// deleted); a forced write on a log that keeps its file open leaves it open afterwards, also when
// the write fails.
TEST_F(CZVLogTest, FlushModeAndForcedFlush) {
  // The log writes through a handle that shares read only: another writer is refused while it is open.
  const auto openExclusively = [this] {
    HANDLE h = CreateFileW(m_Log.GetCurrentFile().c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
  };
  Settings(u"[log]\r\nloglevel=40\r\nflush=1\r\n");
  ASSERT_TRUE(m_Log.Open(TRUE, FALSE));
  m_Log.Info(u"flushed");
  EXPECT_TRUE(openExclusively()) << "flush mode keeps no handle to write";
  EXPECT_FALSE(DeleteFileW(m_Log.GetCurrentFile().c_str())) << "the file in use is kept";
  EXPECT_LAST_ERROR(ERROR_SHARING_VIOLATION);
  const std::u16string flushed = m_Log.GetCurrentFile();
  m_Log.Close(FALSE);
  EXPECT_TRUE(DeleteFileW(flushed.c_str())) << "and let go at Close";

  Settings(u"[log]\r\nloglevel=40\r\n");
  ASSERT_TRUE(m_Log.Open(TRUE, FALSE));
  EXPECT_FALSE(openExclusively()) << "the handle stays open";
  EXPECT_TRUE(m_Log.Variable(u"v", 1, FALSE, TRUE));
  EXPECT_FALSE(openExclusively()) << "open again after the forced write";
  {
    zvtesting::ScopedFault fault(zvplatform::FaultRule{.op = "WriteFile", .pattern = m_Log.GetCurrentFile(), .error = ERROR_DISK_FULL});
    EXPECT_FALSE(m_Log.Variable(u"v", 2, FALSE, TRUE));
    EXPECT_EQ(fault.Hits(), 1u);
  }
  EXPECT_FALSE(openExclusively()) << "still open after the failed forced write";
  EXPECT_TRUE(m_Log.Info(u"goes on"));
  const std::u16string text = CurrentText();
  EXPECT_NE(text.find(u"Variable v=1\r\n"), std::u16string::npos);
  EXPECT_NE(text.find(u"Info:    goes on\r\n"), std::u16string::npos);
}

// Lines go into room reserved ahead of the file's end; a line is written, and can fail, where no
// more room can be reserved.
TEST_F(CZVLogTest, FailedWriteIsReportedAndTheLogStaysOpen) {
  Settings(u"[log]\r\nloglevel=8\r\n");
  ASSERT_TRUE(m_Log.Open(TRUE, FALSE));
  const std::u16string file = m_Log.GetCurrentFile();
  int written = 0;
  {
    zvtesting::ScopedFault noRoom(zvplatform::FaultRule{
        .op = "CreateFileMappingW", .pattern = file, .persistent = true, .error = ERROR_DISK_FULL});
    zvtesting::ScopedFault fault(zvplatform::FaultRule{.op = "WriteFile", .pattern = file, .error = ERROR_DISK_FULL});
    while (written < 100000 && m_Log.Info(u"line %d", written)) ++written;
    EXPECT_EQ(fault.Hits(), 1u);
    EXPECT_LAST_ERROR(ERROR_DISK_FULL);
    EXPECT_EQ(m_Log.m_Error.m_Code, ERROR_DISK_FULL);
  }
  EXPECT_GT(written, 100) << "the room reserved at the open holds many lines";
  EXPECT_TRUE(m_Log.IsOpen());
  EXPECT_TRUE(m_Log.Info(u"next"));
  m_Log.Close(FALSE);
  // Every line before the lost one, and the next one right after them.
  const std::u16string text = Text(file);
  const std::u16string last = u"Info:    line " + zvplatform::Utf8ToUtf16(std::to_string(written - 1)) +
                              u"\r\n[2011-04-12 09:30:15] Info:    next\r\n";
  EXPECT_NE(text.find(last), std::u16string::npos);
  EXPECT_EQ(text.find(u"line " + zvplatform::Utf8ToUtf16(std::to_string(written)) + u"\r\n"), std::u16string::npos);
  EXPECT_EQ(text.find(u'\0'), std::u16string::npos);
}

TEST_F(CZVLogTest, FailedOpenLeavesTheLogAsItWas) {
  Settings(u"[log]\r\nloglevel=8\r\n");
  ASSERT_TRUE(m_Log.Open(TRUE, FALSE));
  const std::u16string first = m_Log.GetCurrentFile();
  m_Log.Info(u"before");
  Settings(u"[log]\r\nloglevel=1\r\n");
  m_Log.SetLogFile(CZVString(u"C:\\No such folder\\archiver"));
  EXPECT_FALSE(m_Log.Open(TRUE, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_TRUE(m_Log.IsOpen());
  EXPECT_EQ(m_Log.GetCurrentFile(), first);
  EXPECT_EQ(m_Log.GetLogLevel(), 8u);
  EXPECT_TRUE(m_Log.Info(u"after"));
  const std::u16string text = Text(first);
  EXPECT_NE(text.find(u"Info:    before\r\n[2011-04-12 09:30:15] Info:    after\r\n"), std::u16string::npos);
  EXPECT_EQ(text.find(u"Log ended"), std::u16string::npos);
  EXPECT_EQ(OurFiles().size(), 1u);
}

TEST_F(CZVLogTest, CreateFailureLeavesTheLogClosed) {
  Settings(u"[log]\r\n");
  m_Log.SetLogFile(CZVString(u"C:\\No such folder\\archiver"));
  EXPECT_FALSE(m_Log.Open(TRUE, FALSE));
  EXPECT_LAST_ERROR(ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(m_Log.IsOpen());
  EXPECT_TRUE(m_Log.GetCurrentFile().empty());
}

TEST_F(CZVLogTest, StreamForms) {
  Settings(u"[log]\r\nloglevel=12\r\n");
  ASSERT_TRUE(m_Log.Open(TRUE, FALSE));
  CZVLogStream buffer;
  CZVLogStream value;
  value << 42;
  CZVLogStream info;
  info << u"disk " << 0 << u" of " << 3u;
  EXPECT_TRUE(m_Log.EnteringStream(buffer, u"CZVDisk::Open"));
  EXPECT_TRUE(m_Log.InfoStream(info, buffer));
  EXPECT_TRUE(m_Log.ExitingStream(buffer, u"CZVDisk::Open", value));
  EXPECT_TRUE(buffer.str().empty());
  EXPECT_TRUE(CurrentText().ends_with(u"[2011-04-12 09:30:15] Entering CZVDisk::Open\r\n"
                                      u"[2011-04-12 09:30:15]   Info:    disk 0 of 3\r\n"
                                      u"[2011-04-12 09:30:15] Exiting  CZVDisk::Open return value: 42\r\n"));
  m_Log.Close(FALSE);

  // Buffered: the lines go to the caller's buffer, the file does not grow.
  Settings(u"[log]\r\nloglevel=12\r\nLogOnlyLatestFunction=1\r\n");
  ASSERT_TRUE(m_Log.Open(TRUE, FALSE));
  const std::u16string header = CurrentText();
  EXPECT_TRUE(m_Log.EnteringStream(buffer, u"F"));
  EXPECT_TRUE(m_Log.InfoStream(info, buffer));
  EXPECT_TRUE(m_Log.ExitingStream(buffer, u"F", value));
  EXPECT_EQ(buffer.str(), u"[2011-04-12 09:30:15] Entering F\r\n"
                          u"[2011-04-12 09:30:15]   Info:    disk 0 of 3\r\n"
                          u"[2011-04-12 09:30:15] Exiting  F42\r\n");
  EXPECT_EQ(CurrentText(), header);
}

// Lines of two threads never mix: each line is whole in the file.
TEST_F(CZVLogTest, LinesOfTwoThreadsStayWhole) {
  Settings(u"[log]\r\nloglevel=8\r\n");
  ASSERT_TRUE(m_Log.Open(TRUE, FALSE));
  const auto writer = [this](char16_t tag) {
    for (int i = 0; i < 200; ++i) m_Log.Info(u"%c%c%c %d", tag, tag, tag, i);
  };
  std::thread a(writer, u'a'), b(writer, u'b');
  a.join();
  b.join();
  const std::u16string file = m_Log.GetCurrentFile();
  m_Log.Close(FALSE);
  const std::string text = zvplatform::Utf16ToUtf8(Text(file));
  const std::regex line(R"(\[2011-04-12 09:30:15\] Info:    (aaa|bbb) \d+\r\n)");
  const auto count = std::distance(std::sregex_iterator(text.begin(), text.end(), line), std::sregex_iterator());
  EXPECT_EQ(count, 400);
}

// How often `what` occurs in `text`.
std::size_t Occurrences(const std::u16string& text, std::u16string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::u16string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// Processes that open their logs in the same second were given one name, and each new file
// truncated the others'. Each keeps a file of its own, whole. (Keep count 0: the keep count
// deletes older files of the name by design, whoever wrote them.)
TEST_F(CZVLogTest, ProcessesOpeningInTheSameSecondKeepEveryLine) {
  Settings(u"[log]\r\nloglevel=8\r\n");
  constexpr int kProcesses = 4;
  constexpr int kLines = 2000;
  std::vector<int> exitCodes;
  ASSERT_EQ(zvplatform::host::RunInChildProcesses(kProcesses,
                                                  [](int child) {
                                                    TestLog log;
                                                    log.SetLogFile(CZVString(u"C:\\Logs\\archiver"));
                                                    log.m_KeepCount = 0;
                                                    if (!log.Open(TRUE, FALSE)) return 1;
                                                    for (int i = 0; i < kLines; ++i)
                                                      if (!log.Info(u"process %d line %d", child, i)) return 2;
                                                    return log.Close(FALSE) ? 0 : 3;
                                                  },
                                                  &exitCodes),
            0);
  EXPECT_EQ(exitCodes, std::vector<int>(kProcesses, 0));
  const auto files = OurFiles();
  ASSERT_EQ(files.size(), std::size_t{kProcesses}) << Names(files);
  std::vector<int> owners;
  for (const auto& name : files) {
    SCOPED_TRACE(zvplatform::Utf16ToUtf8(name));
    const std::u16string text = Text(u"C:\\Logs\\" + name);
    EXPECT_TRUE(text.starts_with(kSeparator + u"\r\nLog started Tuesday 2011-04-12  at 09:30:15 \r\n"));
    EXPECT_EQ(Occurrences(text, u"Info:    process "), std::size_t{kLines}) << "lines of one process, all of them";
    for (int child = 0; child < kProcesses; ++child) {
      const std::u16string mine = u"Info:    process " + std::u16string(1, u'0' + child) + u" line ";
      if (Occurrences(text, mine) == std::size_t{kLines}) owners.push_back(child);
    }
    EXPECT_NE(text.find(u"Log ended Tuesday 2011-04-12"), std::u16string::npos);
  }
  std::sort(owners.begin(), owners.end());
  EXPECT_EQ(owners, (std::vector<int>{0, 1, 2, 3}));
}

// Four processes log under one base name in the same second with the archiver's keep count of 1:
// each Open deletes the earlier files of the name, and those are the other processes' live logs.
// A file another process has open is never deleted, so every line that was reported written is in
// a file that stays; with flush mode too, where the file is closed between writes. (Each process
// logs once all have opened: a log closed before another's Open is an earlier file that the keep
// count rightly deletes.)
TEST_F(CZVLogTest, KeepCountOfOneDeletesNoLogAnotherProcessHasOpen) {
  constexpr int kProcesses = 4;
  constexpr int kLines = 2000;
  for (const char16_t* flush : {u"0", u"1"}) {
    SCOPED_TRACE(zvplatform::Utf16ToUtf8(std::u16string(u"flush=") + flush));
    for (const auto& name : OurFiles()) DeleteFileW((u"C:\\Logs\\" + name).c_str());
    Settings(u"[log]\r\nloglevel=8\r\nflush=" + std::u16string(flush) + u"\r\n");
    zvtesting::ChildProcesses children;
    ASSERT_TRUE(children.Start(kProcesses, [&](int child) {
      TestLog log;
      log.SetLogFile(CZVString(u"C:\\Logs\\archiver"));
      log.m_KeepCount = 1;
      const bool ok = log.Open(TRUE, FALSE);
      if (!children.Tell(ok ? 1 : 0) || !children.AwaitGo() || !ok) return 1;
      for (int i = 0; i < kLines; ++i)
        if (!log.Info(u"process %d line %d", child, i)) return 2;
      return log.Close(FALSE) ? 0 : 3;
    }));
    for (int i = 0; i < kProcesses; ++i) ASSERT_TRUE(children.Heard(i));
    for (int i = 0; i < kProcesses; ++i) ASSERT_TRUE(children.Go(i));
    const std::vector<int> exitCodes = children.Join();
    EXPECT_EQ(exitCodes, std::vector<int>(kProcesses, 0)) << "every line reported written";
    std::u16string all;
    for (const auto& name : OurFiles()) all += Text(u"C:\\Logs\\" + name);
    for (int child = 0; child < kProcesses; ++child) {
      const std::u16string mine = u"Info:    process " + std::u16string(1, u'0' + child) + u" line ";
      EXPECT_EQ(Occurrences(all, mine), std::size_t{kLines}) << "lines of process " << child << " left";
    }
  }
}

// Every call of a rotation failing in turn: the log goes on, in the old file or in the new one,
// a line's answer says whether it was written, and the next line rotates after all.
TEST_F(CZVLogTest, FaultSweepOverARotationKeepsLogging) {
  Settings(u"[log]\r\nloglevel=8\r\nrotateByDate=1\r\n");
  unsigned fired = 0;
  for (unsigned n = 1; n < 200; ++n) {
    SCOPED_TRACE("call " + std::to_string(n) + " of the rotation failing");
    const std::u16string folder = u"C:\\Logs\\run" + zvplatform::Utf8ToUtf16(std::to_string(n));
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    TestLog log;
    log.SetLogFile(CZVString((folder + u"\\archiver").c_str()));
    log.m_KeepCount = 10;
    ASSERT_TRUE(log.Open(TRUE, FALSE));
    ASSERT_TRUE(log.Info(u"day one"));
    const std::u16string first = log.GetCurrentFile();
    Sleep(24 * 3600 * 1000);  // the next line starts a new day's file
    BOOL wrote = FALSE;
    unsigned hits = 0;
    {
      zvtesting::ScopedFault fault("*", ERROR_ACCESS_DENIED, u"", n);
      wrote = log.Info(u"probe");
      hits = fault.Hits();
    }
    EXPECT_TRUE(log.IsOpen());
    EXPECT_TRUE(log.Info(u"after")) << "logging goes on";
    const std::u16string last = log.GetCurrentFile();
    EXPECT_NE(last, first) << "the rotation happened by the next line";
    log.Close(FALSE);

    std::size_t probes = 0;
    for (const auto& name : FilesIn(folder)) {
      const std::u16string text = Text(folder + u"\\" + name);
      probes += Occurrences(text, u"Info:    probe\r\n");
      if (folder + u"\\" + name == first) {
        EXPECT_TRUE(text.starts_with(kSeparator + u"\r\nLog started ")) << "the first file stays whole";
        EXPECT_NE(text.find(u"Info:    day one\r\n"), std::u16string::npos);
      } else {
        EXPECT_TRUE(text.starts_with(u"Continued from previous log ...\r\n")) << zvplatform::Utf16ToUtf8(name);
      }
    }
    EXPECT_EQ(probes, wrote ? 1u : 0u) << "the answer says whether the line is in the log";
    EXPECT_NE(Text(last).find(u"Info:    after\r\n"), std::u16string::npos);
    if (hits == 0) break;
    ++fired;
  }
  EXPECT_GT(fired, 5u);
}

TEST(CZVLogInstanceTest, OneLogPerProcess) {
  EXPECT_EQ(CZVLog::GetInstance(), CZVLog::GetInstance());
  EXPECT_EQ(CZVLog::GetInstance()->m_KeepCount, 3u);
  EXPECT_EQ(CZVLog::GetInstance()->GetLogLevel(), 0u);
}

}  // namespace

namespace {

// The file as it must be after `lines` Info lines "line <i>" at level 8, before the footer.
std::u16string LinesLogged(int lines) {
  std::u16string text;
  for (int i = 0; i < lines; ++i)
    text += u"[2011-04-12 09:30:15] Info:    line " + zvplatform::Utf8ToUtf16(std::to_string(i)) + u"\r\n";
  return text;
}

}  // namespace

// Lines over several steps of the room reserved ahead: while the log is open each line is in the
// file, the zeros of the room after it; once closed the file is exactly the header, the lines and the
// footer.
TEST_F(CZVLogTest, FileIsExactWhileOpenAndAfterClose) {
  Settings(u"[log]\r\nloglevel=8\r\n");
  ASSERT_TRUE(m_Log.Open(TRUE, FALSE));
  const std::u16string file = m_Log.GetCurrentFile();
  const std::u16string header = Text(file);
  ASSERT_TRUE(header.ends_with(kSeparator + u"\r\n"));
  // About 5 MiB: small steps of room, then 2 MiB pieces, lines across the pieces' borders.
  constexpr int kLines = 55000;
  for (int i = 0; i < kLines; ++i) {
    ASSERT_TRUE(m_Log.Info(u"line %d", i));
    if (i == 0 || i == 4000 || i == 40000) {
      EXPECT_EQ(Text(file), header + LinesLogged(i + 1)) << "in the file when the call returns";
      const std::string bytes = fstest::ReadBytes(file).value_or("");
      EXPECT_GT(bytes.size(), 2 + 2 * (header.size() + LinesLogged(i + 1).size())) << "room reserved ahead";
    }
  }
  ASSERT_TRUE(m_Log.Close(FALSE));
  EXPECT_EQ(fstest::ReadBytes(file), fstest::Utf16Le(header + LinesLogged(kLines) + kSeparator +
                                                     u"\r\nLog ended Tuesday 2011-04-12  at 09:30:15 \r\n" +
                                                     kSeparator + u"\r\n"));
}

// A process that ends right after its last line leaves every line in the file: killed, with nothing
// after them but the zeros of the room reserved; ended without closing its log (the archiver never
// closes its own), with the room cut at exit so the file ends with its last line.
TEST_F(CZVLogTest, ProcessEndingAfterItsLastLineLeavesEveryLineLogged) {
  struct Case {
    const char* name;
    void (*end)();
    int exitCode;
    bool zerosAfter;
  };
  const Case cases[] = {
      {"killed", [] { ::kill(::getpid(), SIGKILL); }, 128 + SIGKILL, true},
      {"exit without closing", [] { std::exit(7); }, 7, false},
  };
  constexpr int kLines = 30000;  // beyond 2 MiB: into the large pieces of room
  Settings(u"[log]\r\nloglevel=8\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& name : OurFiles()) DeleteFileW((u"C:\\Logs\\" + name).c_str());
    static void (*end)() = nullptr;
    end = c.end;
    std::vector<int> exitCodes;
    ASSERT_EQ(zvplatform::host::RunInChildProcesses(1,
                                                    [](int) {
                                                      TestLog log;
                                                      log.SetLogFile(CZVString(u"C:\\Logs\\archiver"));
                                                      if (!log.Open(TRUE, FALSE)) return 1;
                                                      for (int i = 0; i < kLines; ++i)
                                                        if (!log.Info(u"line %d", i)) return 2;
                                                      end();
                                                      return 3;
                                                    },
                                                    &exitCodes),
              0);
    ASSERT_EQ(exitCodes, std::vector<int>{c.exitCode});
    const auto files = OurFiles();
    ASSERT_EQ(files.size(), 1u);
    const std::u16string all = fstest::FromUtf16Le(fstest::ReadBytes(u"C:\\Logs\\" + files[0]).value_or(""));
    const std::u16string text = all.substr(0, all.find_last_not_of(u'\0') + 1);
    EXPECT_TRUE(text.starts_with(kSeparator + u"\r\nLog started ")) << "the header";
    EXPECT_TRUE(text.ends_with(kSeparator + u"\r\n" + LinesLogged(kLines))) << "every line, in order, and nothing else";
    EXPECT_EQ(text.find(u'\0'), std::u16string::npos) << "zeros only after the last line";
    EXPECT_EQ(all.size() > text.size(), c.zerosAfter);
  }
}

// A view whose cut fails leaves zeros after the last line; the next reopen of the file (a forced
// flush) cuts them first, so what follows comes right after the last line.
TEST_F(CZVLogTest, ZerosLeftByAFailedCutGoAtTheNextReopen) {
  Settings(u"[log]\r\nloglevel=40\r\n");
  ASSERT_TRUE(m_Log.Open(TRUE, FALSE));
  const std::u16string file = m_Log.GetCurrentFile();
  const std::u16string header = Text(file);
  ASSERT_TRUE(m_Log.Info(u"line %d", 0));
  {
    zvtesting::ScopedFault cut(zvplatform::FaultRule{.op = "SetEndOfFile", .pattern = file, .error = ERROR_ACCESS_DENIED});
    EXPECT_TRUE(m_Log.Variable(u"v", 1, FALSE, TRUE));
    EXPECT_EQ(cut.Hits(), 1u);
  }
  ASSERT_TRUE(m_Log.Info(u"after"));
  ASSERT_TRUE(m_Log.Close(FALSE));
  EXPECT_EQ(Text(file), header + LinesLogged(1) + u"[2011-04-12 09:30:15] Variable v=1\r\n" +
                            u"[2011-04-12 09:30:15] Info:    after\r\n" + kSeparator +
                            u"\r\nLog ended Tuesday 2011-04-12  at 09:30:15 \r\n" + kSeparator + u"\r\n");
  EXPECT_EQ(fstest::FromUtf16Le(fstest::ReadBytes(file).value_or("")).find(u'\0'), std::u16string::npos);
}

// Another process cuts the log file while it is in use (a tool that empties logs, a user): the process
// lives on, and the lines logged after the cut follow at the file's end, nothing before them.
TEST_F(CZVLogTest, LogCutByAnotherProcessGoesOnAtItsEnd) {
  Settings(u"[log]\r\nloglevel=8\r\n");
  ASSERT_TRUE(m_Log.Open(TRUE, FALSE));
  const std::u16string file = m_Log.GetCurrentFile();
  ASSERT_TRUE(m_Log.Info(u"before"));
  ASSERT_EQ(::truncate(m_Machine.HostPath(file).c_str(), 0), 0);
  EXPECT_TRUE(m_Log.Info(u"after %d", 1));
  EXPECT_TRUE(m_Log.Info(u"after %d", 2));
  ASSERT_TRUE(m_Log.Close(FALSE));
  EXPECT_EQ(fstest::ReadBytes(file), fstest::Utf16Le(u"[2011-04-12 09:30:15] Info:    after 1\r\n"
                                                     u"[2011-04-12 09:30:15] Info:    after 2\r\n" +
                                                         kSeparator + u"\r\nLog ended Tuesday 2011-04-12  at 09:30:15 \r\n" +
                                                         kSeparator + u"\r\n",
                                                     false));
}
