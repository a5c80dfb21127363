// CZVIni: parsing (blanks, duplicates, comments, sections merged by case), ANSI and UTF-16 files
// giving the same table, the exact saved form, and saving that never leaves a cut file.
#include "foundation/ZVIni.h"
#include "fstrings_testing.h"
#include "win/faults.h"

using zvlib::CZVIni;

namespace {

// The tests load and save m_Path under C:\work. The save-failure tests also watch m_Path plus
// ".tmp".
class CZVIniTest : public fstest::MachineTest {
 protected:
  const std::u16string m_Path = u"C:\\work\\settings.ini";

  // Loads the given UTF-16 text, written as a UTF-16LE file with byte-order mark.
  void LoadText(CZVIni& ini, std::u16string_view text) {
    ASSERT_TRUE(fstest::WriteBytes(m_Path, fstest::Utf16Le(text)));
    ASSERT_TRUE(ini.Load(m_Path.c_str()));
  }
  // Every entry of the table in saved form: the most exact picture of what was loaded.
  std::u16string Saved(const CZVIni& ini) {
    const std::u16string out = u"C:\\work\\saved.ini";
    EXPECT_TRUE(ini.Save(out.c_str()));
    return fstest::FromUtf16Le(fstest::ReadBytes(out).value_or(""));
  }
};

struct ParseCase {
  const char* what;
  std::u16string_view file;
  std::u16string_view saved;  // the table, as Save writes it
};

// Save always writes CR LF, whatever line ends the input used. Keys compare without case and the
// first one wins, a header repeated in another case merges into the first section, and '#'
// comments come back with ';'.
TEST_F(CZVIniTest, ParsesBlanksDuplicatesAndComments) {
  const ParseCase cases[] = {
      {"blanks around '=' stay in key and value", u"[s]\r\nkey = value\r\n", u"[s]\r\nkey = value\r\n"},
      {"only the first '=' splits", u"[s]\na=b=c\n", u"[s]\r\na=b=c\r\n"},
      {"entries before any section are dropped", u"x=1\n;c\n[s]\ny=2\n", u"[s]\r\ny=2\r\n"},
      {"indented lines and blank lines", u"\t[s] \r\n\r\n   \t a=1\t\r\n", u"[s]\r\na=1\r\n"},
      {"the first of two keys (any case) stays", u"[s]\nk=1\nK=2\n", u"[s]\r\nk=1\r\n"},
      {"a second header (any case) continues the section", u"[s]\nk=1\na=x\n[S]\nk=2\nb=y\n",
       u"[s]\r\nk=1\r\na=x\r\nb=y\r\n"},
      {"'#' and ';' comments are kept, saved with ';'", u"[s]\n#note\n; other\na=1\n", u"[s]\r\n;note\r\n; other\r\na=1\r\n"},
      {"a comment never hides a key of the same text", u"[s]\n;a=1\na=2\n", u"[s]\r\n;a=1\r\na=2\r\n"},
      {"lines without '=' are ignored", u"[s]\njunk\na=1\n", u"[s]\r\na=1\r\n"},
      {"blanks inside brackets belong to the name", u"[ s ]\na=1\n", u"[ s ]\r\na=1\r\n"},
      {"an empty value", u"[s]\na=\n", u"[s]\r\na=\r\n"},
      {"last line without line end", u"[s]\na=1", u"[s]\r\na=1\r\n"},
  };
  for (const auto& c : cases) {
    CZVIni ini;
    LoadText(ini, c.file);
    EXPECT_EQ(Saved(ini), c.saved) << c.what;
  }
}

TEST_F(CZVIniTest, LookupIgnoresCaseOfSectionAndKeyButNotBlanks) {
  CZVIni ini;
  LoadText(ini, u"[Log]\r\nLogLevel=5\r\nkey = value\r\nflag=1\r\noff=0\r\nword=true\r\nnum=12abc\r\nbad=abc\r\n");
  int number = -1;
  EXPECT_TRUE(ini.GetNumber(u"LOG", u"loglevel", &number));
  EXPECT_EQ(number, 5);
  std::u16string text;
  EXPECT_FALSE(ini.GetString(u"log", u"key", &text)) << "the key is 'key ' with its blank";
  EXPECT_TRUE(ini.GetString(u"log", u"key ", &text));
  EXPECT_EQ(text, u" value");
  // GetNumber takes the digits at the start of the value, so "12abc" gives 12. With no leading
  // digit, as in "abc", it still answers TRUE for the found key and leaves the output alone.
  EXPECT_TRUE(ini.GetNumber(u"log", u"num", &number));
  EXPECT_EQ(number, 12);
  number = 77;
  EXPECT_TRUE(ini.GetNumber(u"log", u"bad", &number)) << "found, but unreadable: value kept";
  EXPECT_EQ(number, 77);
  bool flag = false;
  // GetBool changes its output only for the values 0 and 1. "true" and 5 leave it as it was, yet
  // the call succeeds because the key exists.
  EXPECT_TRUE(ini.GetBool(u"log", u"flag", &flag));
  EXPECT_TRUE(flag);
  EXPECT_TRUE(ini.GetBool(u"log", u"off", &flag));
  EXPECT_FALSE(flag);
  flag = true;
  EXPECT_TRUE(ini.GetBool(u"log", u"word", &flag));
  EXPECT_TRUE(flag) << "'true' is not 0 or 1: unchanged";
  EXPECT_TRUE(ini.GetBool(u"log", u"loglevel", &flag));
  EXPECT_TRUE(flag) << "5 is not 0 or 1: unchanged";

  EXPECT_FALSE(ini.GetString(u"log", u";", &text)) << "comments are never found by key";
  // A null section name, a null output and an unknown section each fail the lookup; HasSection
  // refuses an empty or null name.
  EXPECT_FALSE(ini.GetString(nullptr, u"flag", &text));
  EXPECT_FALSE(ini.GetNumber(u"log", u"flag", nullptr));
  EXPECT_FALSE(ini.GetNumber(u"other", u"flag", &number));
  EXPECT_TRUE(ini.HasSection(u"LOG"));
  EXPECT_FALSE(ini.HasSection(u""));
  EXPECT_FALSE(ini.HasSection(nullptr));
}

TEST_F(CZVIniTest, NumbersReadAsAStreamReadsThem) {
  // Values are read as a stream reads an int: leading blanks are skipped, a sign is taken, and
  // digits are read up to the first non-digit. So "0x10" gives 0, and both ends of the 32-bit
  // range read exactly.
  const std::pair<std::u16string_view, int> cases[] = {
      {u"  42", 42}, {u"+7", 7}, {u"-13x", -13}, {u"0x10", 0}, {u"2147483647", 2147483647}, {u"-2147483648", INT32_MIN},
  };
  for (const auto& [text, expected] : cases) {
    CZVIni ini;
    LoadText(ini, u"[s]\nn=" + std::u16string(text) + u"\n");
    int value = 99;
    EXPECT_TRUE(ini.GetNumber(u"s", u"n", &value));
    EXPECT_EQ(value, expected) << zvplatform::Utf16ToUtf8(text);
  }
  // When there is no digit at all, or the value is past INT32_MAX, 99 stays in place while the
  // call still answers TRUE: the key exists, but its value does not read.
  for (std::u16string_view text : {u"", u"-", u" x", u"2147483648", u"99999999999"}) {
    CZVIni ini;
    LoadText(ini, u"[s]\nn=" + std::u16string(text) + u"\n");
    int value = 99;
    EXPECT_TRUE(ini.GetNumber(u"s", u"n", &value));
    EXPECT_EQ(value, 99) << "unreadable: " << zvplatform::Utf16ToUtf8(text);
  }
}

TEST_F(CZVIniTest, AnsiAndUtf16FilesGiveTheSameTable) {
  // Windows-1252: 0xE9 is U+00E9, 0x80 is the euro sign U+20AC.
  const std::string ansi = "[Files]\r\nFile1=C:\\caf\xE9\\a.txt\r\n;price \x80\r\nFile2=b\r\n";
  const std::u16string wide = u"[Files]\r\nFile1=C:\\caf\u00E9\\a.txt\r\n;price \u20AC\r\nFile2=b\r\n";
  ASSERT_TRUE(fstest::WriteBytes(u"C:\\work\\ansi.ini", ansi));
  ASSERT_TRUE(fstest::WriteBytes(u"C:\\work\\wide.ini", fstest::Utf16Le(wide)));
  CZVIni a, w;
  // Load's second argument reports whether the file carried the UTF-16 mark. It starts TRUE so the
  // ANSI load shows it being cleared.
  BOOL unicode = TRUE;
  ASSERT_TRUE(a.Load(u"C:\\work\\ansi.ini", &unicode));
  EXPECT_FALSE(unicode);
  ASSERT_TRUE(w.Load(u"C:\\work\\wide.ini", &unicode));
  EXPECT_TRUE(unicode);
  // Both tables save to the same UTF-16 text, so the ANSI bytes were decoded into the same
  // characters, the comment line included.
  EXPECT_EQ(Saved(a), wide);
  EXPECT_EQ(Saved(w), wide);
}

TEST_F(CZVIniTest, ShortFilesAreEmptyTablesButMissingFilesFail) {
  // An empty file, a single byte, and a mark with no body each load as an empty table.
  for (const std::string& bytes : {std::string(), std::string("["), std::string("\xFF\xFE")}) {
    ASSERT_TRUE(fstest::WriteBytes(m_Path, bytes));
    CZVIni ini;
    ini.AddSection(u"old");
    EXPECT_TRUE(ini.Load(m_Path.c_str())) << bytes.size() << " bytes";
    EXPECT_FALSE(ini.HasSection(u"old")) << "Load clears first";
  }
  CZVIni ini;
  ini.AddSection(u"old");
  // A missing file fails the load and still leaves the table empty. The static ReadFile answers
  // E_INVALIDARG for it and empties the text it was given.
  EXPECT_FALSE(ini.Load(u"C:\\work\\missing.ini"));
  EXPECT_FALSE(ini.HasSection(u"old"));
  std::u16string text = u"x";
  BOOL unicode = FALSE;
  EXPECT_EQ(CZVIni::ReadFile(u"C:\\work\\missing.ini", &unicode, &text), E_INVALIDARG);
  EXPECT_TRUE(text.empty());
}

// Regression: a body that could not be read loaded as an empty table with success.
TEST_F(CZVIniTest, UnreadableBodyFailsTheLoad) {
  ASSERT_TRUE(fstest::WriteBytes(m_Path, fstest::Utf16Le(u"[s]\r\na=1\r\n")));
  {
    // The mark reads; the body does not.
    zvtesting::ScopedFault fault(zvplatform::FaultRule{.op = "ReadFile", .pattern = m_Path, .nth = 2, .error = ERROR_READ_FAULT});
    CZVIni ini;
    EXPECT_FALSE(ini.Load(m_Path.c_str()));
    EXPECT_EQ(fault.Hits(), 1u);
  }
  // A UTF-16 body cut in the middle of a code unit cannot be converted.
  ASSERT_TRUE(fstest::WriteBytes(m_Path, fstest::Utf16Le(u"[s]\r\na=1\r\n") + "x"));
  CZVIni ini;
  EXPECT_FALSE(ini.Load(m_Path.c_str()));
  EXPECT_FALSE(ini.HasSection(u"s"));
  // An ANSI body that does not read fails too.
  ASSERT_TRUE(fstest::WriteBytes(m_Path, "[s]\r\na=1\r\n"));
  // The ANSI file is read at least twice too: the fault on the second read is hit once and fails
  // the load.
  zvtesting::ScopedFault fault(zvplatform::FaultRule{.op = "ReadFile", .pattern = m_Path, .nth = 2, .error = ERROR_READ_FAULT});
  EXPECT_FALSE(ini.Load(m_Path.c_str()));
  EXPECT_EQ(fault.Hits(), 1u);
}

TEST_F(CZVIniTest, EditingRules) {
  CZVIni ini;
  // Section names compare without case and must be unique. Keys work the same way, except ";", the
  // comment key, which may repeat and whose value is saved right after the ';'.
  EXPECT_TRUE(ini.AddSection(u"Files"));
  EXPECT_FALSE(ini.AddSection(u"FILES"));
  EXPECT_FALSE(ini.AddSection(nullptr));
  EXPECT_TRUE(ini.AddValue(u"files", u"File1", u"a"));
  EXPECT_FALSE(ini.AddValue(u"files", u"file1", u"b"));
  EXPECT_TRUE(ini.AddValue(u"files", u";", u" twice"));
  EXPECT_TRUE(ini.AddValue(u"files", u";", u" twice"));
  EXPECT_FALSE(ini.AddValue(u"nope", u"k", u"v"));
  EXPECT_FALSE(ini.AddValue(u"files", nullptr, u"v"));
  EXPECT_FALSE(ini.AddValue(u"files", u"k", nullptr));
  EXPECT_TRUE(ini.AddSection(u"Second"));
  EXPECT_TRUE(ini.AddValue(u"second", u"x", u"1"));
  // Saved exactly: UTF-16LE with mark, CR LF, sections in the order they were added.
  const std::u16string out = u"C:\\work\\out.ini";
  ASSERT_TRUE(ini.Save(out.c_str()));
  EXPECT_EQ(fstest::ReadBytes(out).value_or(""),
            fstest::Utf16Le(u"[Files]\r\nFile1=a\r\n; twice\r\n; twice\r\n[Second]\r\nx=1\r\n"));
  ini.Clear();
  EXPECT_FALSE(ini.HasSection(u"Files"));
}

// Regression: Save truncated the file first and did not see failed writes, so a full disk left a
// cut settings file behind while reporting success.
TEST_F(CZVIniTest, FailedSaveKeepsTheOldFileWhole) {
  const std::string original = fstest::Utf16Le(u"[s]\r\nkeep=me\r\n");
  ASSERT_TRUE(fstest::WriteBytes(m_Path, original));
  CZVIni ini;
  ini.AddSection(u"s");
  ini.AddValue(u"s", u"new", u"value");
  // Save fails whichever step fails: the write of the temporary file (a write that gets four bytes
  // out before failing), its flush, or the move over m_Path. In each case m_Path keeps its old
  // bytes.
  for (const char* op : {"WriteFile", "FlushFileBuffers", "MoveFileExW"}) {
    zvtesting::ScopedFault fault(zvplatform::FaultRule{.op = op, .error = ERROR_DISK_FULL, .partialBytes = 4});
    EXPECT_FALSE(ini.Save(m_Path.c_str())) << op;
    EXPECT_EQ(fault.Hits(), 1u) << op;
    EXPECT_EQ(fstest::ReadBytes(m_Path), original) << op;
    EXPECT_FALSE(fstest::FileExists(m_Path + u".tmp")) << op << ": no temporary file left";
  }
  // With no fault, the table replaces the file whole, and "keep=me" is gone because Save writes
  // only what the table holds.
  EXPECT_TRUE(ini.Save(m_Path.c_str()));
  EXPECT_EQ(fstest::ReadBytes(m_Path), fstest::Utf16Le(u"[s]\r\nnew=value\r\n"));
  EXPECT_FALSE(ini.Save(u"C:\\no such folder\\x.ini"));
}

// Regression: a read-only temporary file left by an interrupted save blocked every later save.
TEST_F(CZVIniTest, ReadOnlyLeftoverOfASaveIsCleared) {
  // The leftover sits exactly where Save puts its temporary file. It is made read-only so that an
  // open for writing on it fails.
  ASSERT_TRUE(fstest::WriteBytes(m_Path + u".tmp", "left over"));
  ASSERT_TRUE(SetFileAttributesW((m_Path + u".tmp").c_str(), FILE_ATTRIBUTE_READONLY));
  CZVIni ini;
  ini.AddSection(u"s");
  ini.AddValue(u"s", u"k", u"v");
  EXPECT_TRUE(ini.Save(m_Path.c_str()));
  EXPECT_EQ(fstest::ReadBytes(m_Path), fstest::Utf16Le(u"[s]\r\nk=v\r\n"));
  EXPECT_FALSE(fstest::FileExists(m_Path + u".tmp"));
}

}  // namespace
