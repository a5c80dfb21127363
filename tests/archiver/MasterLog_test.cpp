// "MASTER.LOG" as the engine writes it: the keys of section "Master", compared whole, byte for byte.
#include "archiver/MasterLog.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/testing/machine_builder.h"
#include "win/errors.h"
#include "win/text.h"

namespace ZrvGenericArchiver {
namespace {

// UTF-16LE with its byte-order mark, as the INI writer writes every file.
std::string Utf16File(const std::string& text) {
  std::string out = "\xFF\xFE";
  for (char c : text) out += {c, '\0'};
  return out;
}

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
    EXPECT_EQ(m.ReadFile(u"C:\\MASTER.LOG"), Utf16File(c.expected)) << c.name;
  }
}

// The edition's master log keeps its other sections and keys; the counts take their old places.
TEST(MasterLogTest, EditionLogKeepsItsOtherEntries) {
  zvtesting::MachineBuilder m;
  m.Drive(u'C').File(u"C:\\MASTER.LOG", "[Brand]\r\nName=Kellarin\r\n[master]\r\nsize=1\r\nModel=X1\r\ncds=9\r\n").Build();
  EXPECT_EQ(WriteMasterLogKeys(u"C:\\MASTER.LOG", 2, 700, false, false), S_OK);
  EXPECT_EQ(m.ReadFile(u"C:\\MASTER.LOG"),
            Utf16File("[Brand]\r\nName=Kellarin\r\n[master]\r\nsize=700\r\nModel=X1\r\ncds=2\r\nBootImg=1\r\n"));
  // Written again with the final plan's counts: the same keys change, nothing is added twice.
  EXPECT_EQ(WriteMasterLogKeys(u"C:\\MASTER.LOG", 3, 701, false, false), S_OK);
  EXPECT_EQ(m.ReadFile(u"C:\\MASTER.LOG"),
            Utf16File("[Brand]\r\nName=Kellarin\r\n[master]\r\nsize=701\r\nModel=X1\r\ncds=3\r\nBootImg=1\r\n"));
}

TEST(MasterLogTest, MissingFileFails) {
  zvtesting::MachineBuilder m;
  m.Drive(u'C').Build();
  EXPECT_EQ(WriteMasterLogKeys(u"C:\\none\\MASTER.LOG", 1, 1, false, false), E_FAIL);
}

}  // namespace
}  // namespace ZrvGenericArchiver
