// WritePrivateProfileStringW: the file's own bytes around the key it sets, the removals, and the
// refusals, each file compared whole.
#include <gtest/gtest.h>

#include <string>

#include "testing/machine_builder.h"
#include "testing/win32_test.h"
#include "win/errors.h"
#include "win/profile.h"

namespace {

using zvtesting::MachineBuilder;

TEST(ProfileTest, SetsAndRemovesKeysKeepingTheRest) {
  struct Case {
    const char* name;
    std::string before;
    const char16_t* section;
    const char16_t* key;    // nullptr: the section goes
    const char16_t* value;  // nullptr: the key goes
    std::string after;
  };
  const Case cases[] = {
      {"a new file", "", u"Master", u"CDs", u"3", "[Master]\r\nCDs=3\r\n"},
      {"a key of another case keeps its spelling and its line's end", "[m]\nCds = 1\n; end\n", u"M", u"CDS", u"2",
       "[m]\nCds=2\n; end\n"},
      {"a new key after the section's last line, before its blank ones", "[a]\r\nx=1\r\n\r\n[b]\r\n", u"a", u"y", u"2",
       "[a]\r\nx=1\r\ny=2\r\n\r\n[b]\r\n"},
      {"the first section of a name", "[a]\r\nx=1\r\n[a]\r\nx=9\r\n", u"A", u"x", u"5", "[a]\r\nx=5\r\n[a]\r\nx=9\r\n"},
      {"a key goes", "pre\r\n[a]\r\nx=1\r\ny=2\r\n", u"a", u"x", nullptr, "pre\r\n[a]\r\ny=2\r\n"},
      {"a section goes with its lines", "[a]\r\nx=1\r\n# c\r\n[b]\r\nz=3", u"a", nullptr, nullptr, "[b]\r\nz=3"},
      {"removing what is not there changes nothing", "[a]\r\nx=1", u"b", u"x", nullptr, "[a]\r\nx=1"},
      {"a character without an ANSI form", "", u"s", u"k", u"\u0142\u00e9", "[s]\r\nk=?\xE9\r\n"},
      {"a UTF-16 file stays UTF-16", std::string("\xFF\xFE[\0a\0]\0\r\0\n\0", 12), u"a", u"k", u"\u0142",
       std::string("\xFF\xFE[\0a\0]\0\r\0\n\0k\0=\0\x42\x01\r\0\n\0", 22)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MachineBuilder m;
    m.Drive(u'C').File(u"C:\\p.ini", c.before).Build();
    EXPECT_WIN32_OK(WritePrivateProfileStringW(c.section, c.key, c.value, u"C:\\p.ini"));
    EXPECT_EQ(m.ReadFile(u"C:\\p.ini"), c.after);
  }
}

// A write that fails midway leaves the file as it was, and nothing beside it.
TEST(ProfileTest, AFailedWriteLeavesTheFileAsItWas) {
  MachineBuilder m;
  m.Drive(u'C').File(u"C:\\p.ini", "[Master]\r\nCDs=2\r\n").Build();
  for (const char* op : {"WriteFile", "FlushFileBuffers", "MoveFileExW"}) {
    SCOPED_TRACE(op);
    const zvtesting::ScopedFault fault(op, ERROR_DISK_FULL, u"C:\\p.ini*");
    EXPECT_FALSE(WritePrivateProfileStringW(u"Master", u"CDs", u"3", u"C:\\p.ini"));
    EXPECT_LAST_ERROR(ERROR_DISK_FULL);
    EXPECT_EQ(m.ReadFile(u"C:\\p.ini"), "[Master]\r\nCDs=2\r\n");
    EXPECT_FALSE(m.Exists(u"C:\\p.ini.tmp"));
  }
  EXPECT_WIN32_OK(WritePrivateProfileStringW(u"Master", u"CDs", u"3", u"C:\\p.ini"));
  EXPECT_EQ(m.ReadFile(u"C:\\p.ini"), "[Master]\r\nCDs=3\r\n");
}

TEST(ProfileTest, NameWithoutFolderAndRefusals) {
  MachineBuilder m;
  m.Drive(u'C').Directory(u"C:\\WINDOWS").Build();
  EXPECT_WIN32_OK(WritePrivateProfileStringW(u"s", u"k", u"v", u"zv.ini"));
  EXPECT_EQ(m.ReadFile(u"C:\\WINDOWS\\zv.ini"), "[s]\r\nk=v\r\n");
  SetLastError(0);
  EXPECT_FALSE(WritePrivateProfileStringW(u"s", u"k", u"v", u"C:\\none\\p.ini"));
  EXPECT_LAST_ERROR(ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(m.Exists(u"C:\\none"));
  SetLastError(0);
  EXPECT_FALSE(WritePrivateProfileStringW(nullptr, u"k", u"v", u"C:\\p.ini"));
  EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(m.Exists(u"C:\\p.ini"));
}

}  // namespace
