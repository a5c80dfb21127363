// "MASTER.LOG" as the engine writes it: the keys of section "Master" set as the profile writer sets
// them, the file compared whole, byte for byte.
#include "archiver/MasterLog.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/testing/machine_builder.h"
#include "platform/testing/win32_test.h"
#include "tests/foundation/fstrings_testing.h"
#include "win/errors.h"
#include "win/text.h"

namespace ZrvGenericArchiver {
namespace {

std::string Utf16File(const std::string& text) { return fstest::Utf16Le(zvplatform::Utf8ToUtf16(text)); }

TEST(MasterLogTest, KeysByWindowsGeneration) {
  struct Case {
    const char* name;
    int media;
    ULONGLONG totalMB;
    bool pe, xp;
    std::string expected;
  };
  const Case cases[] = {
      {"3 media and 1000 MB outside Windows PE", 3, 1000, false, false,
       "[Master]\r\nCDs=3\r\nBootImg=1\r\nSize=1000\r\n"},
      {"on Windows XP the size per medium too", 3, 1000, false, true,
       "[Master]\r\nCDs=3\r\nBootImg=1\r\nSize=1000\r\nSize_CD0=333\r\n"},
      {"in Windows PE the size in bytes", 2, 5000, true, false,
       "[Master]\r\nCDs=2\r\nBootImg=1\r\nSize=5242880000\r\n"},
      {"no medium: no size per medium", 0, 10, false, true, "[Master]\r\nCDs=0\r\nBootImg=1\r\nSize=10\r\n"},
  };
  for (const Case& c : cases) {
    zvtesting::MachineBuilder m;
    m.Drive(u'C').File(u"C:\\MASTER.LOG", "").Build();
    EXPECT_EQ(WriteMasterLogKeys(u"C:\\MASTER.LOG", c.media, c.totalMB, c.pe, c.xp), S_OK) << c.name;
    EXPECT_EQ(m.ReadFile(u"C:\\MASTER.LOG"), c.expected) << c.name << ": ANSI, as an empty file starts";
  }
}

// The edition's master log keeps its other sections and keys; the counts take their old places.
TEST(MasterLogTest, EditionLogKeepsItsOtherEntries) {
  zvtesting::MachineBuilder m;
  m.Drive(u'C').File(u"C:\\MASTER.LOG", "[Brand]\r\nName=Kellarin\r\n[master]\r\nsize=1\r\nModel=X1\r\ncds=9\r\n").Build();
  EXPECT_EQ(WriteMasterLogKeys(u"C:\\MASTER.LOG", 2, 700, false, false), S_OK);
  EXPECT_EQ(m.ReadFile(u"C:\\MASTER.LOG"),
            "[Brand]\r\nName=Kellarin\r\n[master]\r\nsize=700\r\nModel=X1\r\ncds=2\r\nBootImg=1\r\n");
  // Written again with the final plan's counts: the same keys change, nothing is added twice.
  EXPECT_EQ(WriteMasterLogKeys(u"C:\\MASTER.LOG", 3, 701, false, false), S_OK);
  EXPECT_EQ(m.ReadFile(u"C:\\MASTER.LOG"),
            "[Brand]\r\nName=Kellarin\r\n[master]\r\nsize=701\r\nModel=X1\r\ncds=3\r\nBootImg=1\r\n");
}

// Everything that is not a key the engine sets keeps its bytes: the text before the first section,
// blank lines, '#' and ';' comments, a line end of LF alone, blanks around another key, a byte of
// the ANSI page; a key is found with blanks around it, and a last line without its end gets one
// before a new section follows it.
TEST(MasterLogTest, ProfileWriterKeepsTheEditionsLines) {
  struct Case {
    const char* name;
    std::string before, after;
  };
  const Case cases[] = {
      {"preamble, blank lines and comments",
       "Kellarin master log\r\n\r\n# made at the factory\r\n[Master]\r\n; counts\r\n  CDs = 9\r\nModel = X\xE9\r\n\r\n"
       "[Other]\r\nk=v\r\n",
       "Kellarin master log\r\n\r\n# made at the factory\r\n[Master]\r\n; counts\r\nCDs=2\r\nModel = X\xE9\r\n"
       "BootImg=1\r\nSize=700\r\n\r\n[Other]\r\nk=v\r\n"},
      {"LF line ends and no section yet", "# no section\n#CDs=5\nSize=1",
       "# no section\n#CDs=5\nSize=1\r\n[Master]\r\nCDs=2\r\nBootImg=1\r\nSize=700\r\n"},
      {"a key line ending in LF keeps it", "[Master]\nCDs=1\nBootImg=0\n",
       "[Master]\nCDs=2\nBootImg=1\nSize=700\r\n"},
  };
  for (const Case& c : cases) {
    zvtesting::MachineBuilder m;
    m.Drive(u'C').File(u"C:\\MASTER.LOG", c.before).Build();
    EXPECT_EQ(WriteMasterLogKeys(u"C:\\MASTER.LOG", 2, 700, false, false), S_OK) << c.name;
    EXPECT_EQ(m.ReadFile(u"C:\\MASTER.LOG"), c.after) << c.name;
  }
}

// A master log that is UTF-16 with its mark stays so, as the profile writer keeps it.
TEST(MasterLogTest, UnicodeEditionLogStaysUnicode) {
  zvtesting::MachineBuilder m;
  m.Drive(u'C').File(u"C:\\MASTER.LOG", Utf16File("[Master]\r\nModel=K\u00e9 7\r\n")).Build();
  EXPECT_EQ(WriteMasterLogKeys(u"C:\\MASTER.LOG", 1, 5, false, false), S_OK);
  EXPECT_EQ(m.ReadFile(u"C:\\MASTER.LOG"), Utf16File("[Master]\r\nModel=K\u00e9 7\r\nCDs=1\r\nBootImg=1\r\nSize=5\r\n"));
}

TEST(MasterLogTest, MissingFileFails) {
  zvtesting::MachineBuilder m;
  m.Drive(u'C').Build();
  EXPECT_EQ(WriteMasterLogKeys(u"C:\\none\\MASTER.LOG", 1, 1, false, false), E_FAIL);
}

// A media count that could not be written fails, though the next key could: a restore would ask
// for the number of discs the file still names.
TEST(MasterLogTest, AFailedCountFails) {
  zvtesting::MachineBuilder m;
  m.Drive(u'C').File(u"C:\\MASTER.LOG", "[Master]\r\nCDs=1\r\n").Build();
  const zvtesting::ScopedFault fault("WritePrivateProfileStringW", ERROR_SHARING_VIOLATION, u"C:\\MASTER.LOG");
  EXPECT_EQ(WriteMasterLogKeys(u"C:\\MASTER.LOG", 3, 1, false, false), E_FAIL);
}

}  // namespace
}  // namespace ZrvGenericArchiver
