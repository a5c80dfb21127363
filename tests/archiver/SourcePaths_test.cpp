// The client's source lists read from real files of a test machine, the folders on the media that
// a list may name, and the recovery partition's folders on the media.
#include "archiver/SourcePaths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filecopier/FCUtils.h"
#include "platform/testing/machine_builder.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/text.h"

namespace ZrvGenericArchiver {
namespace {

using Entries = std::vector<ClientSourceEntry>;

std::string Show(const Entries& entries) {
  std::string out;
  for (const ClientSourceEntry& e : entries)
    out += zvplatform::Utf16ToUtf8(e.SourcePath) + " -> " + zvplatform::Utf16ToUtf8(e.TargetPath) + " @" +
           std::to_string(e.Placement) + "\n";
  return out;
}

class ClientListTest : public ::testing::Test {
 protected:
  void SetUp() override { m_.Drive(u'C').Build(); }
  HRESULT Read(const std::string& xml, Entries& out) {
    m_.File(u"C:\\list.xml", xml);
    return ReadClientSourceList(u"C:\\list.xml", out);
  }
  zvtesting::MachineBuilder m_;
};

std::string FactoryOf(const std::string& files) { return "<?xml version=\"1.0\"?>\n<Factory>" + files + "</Factory>\n"; }

TEST_F(ClientListTest, ElementsTheirCarryOverAndTheirPlacements) {
  struct Case {
    const char* name;
    std::string files;
    Entries expected;
  };
  const Case cases[] = {
      {"the example list: all files of a folder on every medium, one file on the first",
       "<FILE><FullPath>D:\\Drivers\\*.*</FullPath><TargetPath>\\Drivers\\</TargetPath><Location>All</Location></FILE>"
       "<FILE><FullPath>D:\\readme.txt</FullPath><TargetPath>\\</TargetPath><Location>First</Location></FILE>",
       {{u"D:\\Drivers", u"\\Drivers", 3}, {u"D:\\readme.txt", u"\\", 1}}},
      {"a drive with all its files is the drive root; an empty folder is the media root",
       "<FILE><FullPath>E:\\*.*</FullPath><TargetPath></TargetPath></FILE>", {{u"E:\\", u"\\", 4}}},
      {"a second element with only a FullPath keeps the folder and starts again at Any",
       "<FILE><FullPath>C:\\a</FullPath><TargetPath>\\T</TargetPath><Location>Last</Location></FILE>"
       "<FILE><FullPath>C:\\b</FullPath></FILE><FILE><TargetPath>\\U\\</TargetPath></FILE>",
       {{u"C:\\a", u"\\T", 2}, {u"C:\\b", u"\\T", 4}, {u"C:\\b", u"\\U", 4}}},
      {"placements by their exact names only",
       "<FILE><FullPath>C:\\1</FullPath><TargetPath>\\</TargetPath><Location>NotFirst</Location></FILE>"
       "<FILE><FullPath>C:\\2</FullPath><Location>NotLast</Location></FILE>"
       "<FILE><FullPath>C:\\3</FullPath><Location>first</Location></FILE>"
       "<FILE><FullPath>C:\\4</FullPath><Location>Null</Location></FILE>",
       {{u"C:\\1", u"\\", 5}, {u"C:\\2", u"\\", 6}, {u"C:\\3", u"\\", 4}, {u"C:\\4", u"\\", 4}}},
      {"other elements of the root and of a FILE, and attributes, are not read",
       "<file><FullPath>C:\\lower</FullPath></file><Other><FullPath>C:\\x</FullPath></Other>"
       "<FILE FullPath=\"C:\\attr\"><Size>3</Size><FullPath>C:\\kept</FullPath><TargetPath>\\k</TargetPath></FILE>",
       {{u"C:\\kept", u"\\k", 4}}},
      {"every \\*.* goes, also one that an earlier removal makes",
       "<FILE><FullPath>C:\\a\\*.\\*.**</FullPath><TargetPath>\\</TargetPath></FILE>", {{u"C:\\a", u"\\", 4}}},
      {"an element before any FullPath has an empty source", "<FILE><TargetPath>\\t</TargetPath></FILE>",
       {{u"", u"\\t", 4}}},
  };
  for (const Case& c : cases) {
    Entries entries;
    EXPECT_EQ(Read(FactoryOf(c.files), entries), S_OK) << c.name;
    EXPECT_EQ(Show(entries), Show(c.expected)) << c.name;
  }
}

// A list names where its files go on the media: never above the media's root, on a drive or a share.
// A list that does is refused whole (none of its sources would otherwise be copied while the copy
// said it was complete), naming its first such element.
TEST_F(ClientListTest, AListWithAFolderThatLeavesTheMediaIsRefusedNamingIt) {
  const char* refused[] = {"..\\evil",       "\\a\\..\\..\\b", "\\a/../b", "C:\\WINDOWS", "\\x\\C:",
                           "\\\\srv\\share", "//srv/share",    "\\a:b",   "\\...\\x",    "\\.. \\x",
                           // A device name is the device in every folder, with any extension.
                           "\\CON",         "\\AUX\\x",     "\\a\\nul.txt", "\\com1 .log",  "\\LPT9"};
  for (const char* target : refused) {
    SCOPED_TRACE(target);
    const std::string files = std::string("<FILE><FullPath>C:\\ok</FullPath><TargetPath>\\ok</TargetPath></FILE>") +
                              "<FILE><FullPath>C:\\src</FullPath><TargetPath>" + target +
                              "\\</TargetPath></FILE><FILE><FullPath>C:\\next</FullPath></FILE>";
    Entries entries, named;
    m_.File(u"C:\\list.xml", FactoryOf(files));
    EXPECT_EQ(ReadClientSourceList(u"C:\\list.xml", entries, &named), static_cast<HRESULT>(0x800401B8));
    EXPECT_TRUE(entries.empty()) << Show(entries);
    // Each element that goes outside is named: the last one takes the TargetPath before it.
    EXPECT_EQ(Show(named), Show({{u"C:\\src", zvplatform::Utf8ToUtf16(target), 4},
                                 {u"C:\\next", zvplatform::Utf8ToUtf16(target), 4}}));
  }
  for (const char16_t* kept : {u"\\", u"", u"\\a\\b", u"a", u"\\..a\\b..", u"\\.\\x", u"\\a.b", u"\\CONS", u"\\com0", u"\\xnul"})
    EXPECT_TRUE(IsSafeMediaFolder(kept)) << zvplatform::Utf16ToUtf8(kept);
}

// An entity's text is not what the reader sees (an outside one is not loaded at all, an inner one
// cut the element's text short: "S:\&dir;" read as the whole drive S:): such a list is refused,
// naming the entity. The five of XML and character references are plain text.
TEST_F(ClientListTest, AListReferringToAnEntityIsRefusedNamingIt) {
  struct Case {
    const char* name;
    std::string text;
    const char* entity;  // "" when the list reads
  };
  const std::string file = "<FILE><FullPath>S:\\";
  const Case cases[] = {
      {"an outside entity", "<!DOCTYPE Factory [<!ENTITY ext SYSTEM \"file:///etc/passwd\">]><Factory>" + file +
                                "&ext;</FullPath><TargetPath>\\t</TargetPath></FILE></Factory>", "&ext;"},
      {"an inner entity cutting the source short", "<!DOCTYPE Factory [<!ENTITY dir \"Sample\">]><Factory>" + file +
                                "&dir;</FullPath><TargetPath>\\t</TargetPath></FILE></Factory>", "&dir;"},
      {"an entity not declared, with an outside DTD", "<!DOCTYPE Factory SYSTEM \"list.dtd\"><Factory>" + file +
                                "x</FullPath><TargetPath>\\&where;</TargetPath></FILE></Factory>", "&where;"},
      {"the five of XML, a character reference, a comment and CDATA",
       "<Factory><!-- &c; --><FILE><FullPath>S:\\a&amp;b&lt;&gt;&quot;&apos;&#x41;</FullPath><TargetPath><![CDATA[\\&t;]]>"
       "</TargetPath></FILE></Factory>", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Entries entries, named;
    m_.File(u"C:\\list.xml", c.text);
    const HRESULT hr = ReadClientSourceList(u"C:\\list.xml", entries, &named);
    if (*c.entity) {
      EXPECT_EQ(hr, static_cast<HRESULT>(0x800401B9));
      EXPECT_TRUE(entries.empty());
      ASSERT_EQ(named.size(), 1u);
      EXPECT_EQ(zvplatform::Utf16ToUtf8(named[0].TargetPath), c.entity);
    } else {
      EXPECT_EQ(hr, S_OK);
      ASSERT_EQ(entries.size(), 1u);
      EXPECT_EQ(zvplatform::Utf16ToUtf8(entries[0].SourcePath), "S:\\a&b<>\"'A");
    }
  }
}

TEST_F(ClientListTest, UnreadableListsAddNothing) {
  struct Case {
    const char* name;
    std::string text;
    HRESULT expected;
  };
  const Case cases[] = {
      {"not XML", "FullPath C:\\a", static_cast<HRESULT>(0x800401A7)},
      {"another root", "<Root><FILE><FullPath>C:\\a</FullPath></FILE></Root>", static_cast<HRESULT>(0x800401A8)},
      {"a Factory below the root", "<Root><Factory><FILE><FullPath>C:\\a</FullPath></FILE></Factory></Root>",
       static_cast<HRESULT>(0x800401A8)},
  };
  for (const Case& c : cases) {
    Entries entries{{u"stale", u"\\", 1}};
    EXPECT_EQ(Read(c.text, entries), c.expected) << c.name;
    EXPECT_TRUE(entries.empty()) << c.name;
  }
  Entries entries;
  EXPECT_EQ(ReadClientSourceList(u"C:\\missing.xml", entries), static_cast<HRESULT>(0x800401A7));
}

// The recovery files below R:\RPFiles keep their folders on the media; WinRE becomes WindowsRE.
TEST(RPTargetPathTest, FoldersOnTheMedia) {
  zvtesting::MachineBuilder m;
  m.Windows(6, 1, 7601).Drive(u'C').File(u"C:\\WINDOWS\\explorer.exe", "MZ").Drive(u'R');
  for (const char16_t* f : {u"R:\\RPFiles\\preload\\a.swm", u"R:\\RPFiles\\Recovery\\WINRE\\boot.sdi",
                            u"R:\\RPFiles\\bootmgr", u"R:\\top.txt", u"R:\\RPFiles\\Boot\\Fonts\\f.ttf"})
    m.File(f, "x");
  m.Directory(u"R:\\RPFiles\\Recovery\\WinRE").Build();
  ASSERT_TRUE(zvfilecopier::FCUtils::GetOSVersionString());
  struct Case {
    const char16_t *entry, *location, *expected;
  };
  const Case cases[] = {
      {u"R:\\RPFiles\\preload\\a.swm", u"R:\\RPFiles", u"\\preload"},
      {u"R:\\RPFiles\\Recovery\\WinRE", u"R:\\RPFiles", u"\\Recovery\\WindowsRE"},   // a folder is its own
      {u"R:\\RPFiles\\Recovery\\WinRE\\", u"R:\\RPFiles", u"\\Recovery\\WindowsRE"},
      {u"R:\\RPFiles\\Recovery\\WINRE\\boot.sdi", u"r:\\rpfiles", u"\\Recovery\\WindowsRE"},
      {u"R:\\RPFiles\\bootmgr", u"R:\\RPFiles", u"\\"},
      {u"R:\\RPFiles\\Boot\\Fonts\\f.ttf", u"R:\\RPFiles\\", u"\\Boot\\Fonts"},
      {u"R:\\top.txt", u"R:\\", u"\\"},  // the parent of a file at the root is the root
      {u"R:\\RPFiles\\i386\\x", u"R:\\RPFiles", u"\\i386"},  // renamed only in Windows PE on XP
  };
  for (const Case& c : cases) {
    wstring16 target = u"junk";
    EXPECT_TRUE(BuildRPTargetPath(c.entry, c.location, target));
    EXPECT_EQ(zvplatform::Utf16ToUtf8(target), zvplatform::Utf16ToUtf8(c.expected)) << zvplatform::Utf16ToUtf8(c.entry);
  }
}

// Windows PE over an installed Windows XP (identified before the Windows folder lost its shell):
// the XP setup folder goes to the media as the preinstallation environment's folder.
TEST(RPTargetPathTest, I386BecomesMiniNTInWindowsPEOnXP) {
  zvtesting::MachineBuilder m;
  m.Windows(5, 1, 2600).Drive(u'C').File(u"C:\\WINDOWS\\explorer.exe", "MZ").Drive(u'R');
  m.File(u"R:\\RP\\I386\\setup.exe", "x").Build();
  ASSERT_TRUE(zvfilecopier::FCUtils::GetOSVersionString());
  wstring16 target;
  ASSERT_TRUE(BuildRPTargetPath(u"R:\\RP\\I386\\setup.exe", u"R:\\RP", target));
  EXPECT_EQ(zvplatform::Utf16ToUtf8(target), "\\I386");
  ASSERT_TRUE(DeleteFileW(u"C:\\WINDOWS\\explorer.exe"));
  ASSERT_TRUE(BuildRPTargetPath(u"R:\\RP\\I386\\setup.exe", u"R:\\RP", target));
  EXPECT_EQ(zvplatform::Utf16ToUtf8(target), "\\MiniNT");
}

}  // namespace
}  // namespace ZrvGenericArchiver
