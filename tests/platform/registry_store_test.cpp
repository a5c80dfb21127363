#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/machine/registry_store.h"

using zvplatform::reg::Key;

namespace {

std::vector<BYTE> Units(std::u16string_view s) {
  std::vector<BYTE> out;
  for (char16_t c : s) {
    out.push_back(static_cast<BYTE>(c & 0xFF));
    out.push_back(static_cast<BYTE>(c >> 8));
  }
  return out;
}

}  // namespace

// Every value must read back byte for byte, whatever the text form can hold.
TEST(RegistryStoreTest, ValuesRoundTripAndUseTheirTextFormOnlyWhenExact) {
  struct Case {
    const char* why;
    DWORD type;
    std::vector<BYTE> data;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"text with its terminator", 1, Units(std::u16string(u"a\"b\\c\0", 6)), R"("v"=sz:"a\"b\\c")"},
      {"text without terminator", 1, Units(u"AB"), R"("v"=hex(1):41,00,42,00)"},
      {"empty text value (no bytes)", 1, {}, R"("v"=hex(1):)"},
      {"odd byte count", 1, {0x41, 0x00, 0x42}, R"("v"=hex(1):41,00,42)"},
      {"line breaks inside", 2, Units(std::u16string(u"%A%\r\n\0", 6)), R"("v"=expand:"%A%\r\n")"},
      {"non-ASCII text", 1, Units(std::u16string(u"\u00e9\u4e2d\0", 3)), "\"v\"=sz:\"\xc3\xa9\xe4\xb8\xad\""},
      {"lone surrogate", 1, Units(std::u16string(u"\xd800\0", 2)), R"("v"=hex(1):00,d8,00,00)"},
      {"dword", 4, {0x2a, 0, 0, 0x80}, R"("v"=dword:8000002a)"},
      {"dword of 3 bytes", 4, {1, 2, 3}, R"("v"=hex(4):01,02,03)"},
      {"qword", 11, {1, 0, 0, 0, 0, 0, 0, 0x80}, R"("v"=qword:8000000000000001)"},
      {"multi", 7, Units(std::u16string(u"a\0bc\0\0", 6)), R"("v"=multi:"a","bc")"},
      {"empty multi", 7, Units(std::u16string(u"\0", 1)), R"("v"=multi:)"},
      {"multi with an empty string inside", 7, Units(std::u16string(u"a\0\0b\0\0", 6)),
       R"("v"=hex(7):61,00,00,00,00,00,62,00,00,00,00,00)"},
      {"binary", 3, {0x00, 0xff}, R"("v"=hex:00,ff)"},
      {"none", 0, {0x01}, R"("v"=hex(0):01)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Key root;
    root.CreateChild(u"HKEY_LOCAL_MACHINE").CreateChild(u"K").SetValue(u"v", c.type, c.data);
    const std::string text = zvplatform::reg::SerializeStore(root);
    EXPECT_EQ(text, std::string("ZV-REGISTRY 1\n[HKEY_LOCAL_MACHINE]\n[HKEY_LOCAL_MACHINE\\K]\n") + c.line + "\n");
    Key back;
    std::string error;
    ASSERT_TRUE(zvplatform::reg::ParseStore(text, back, &error)) << error;
    Key* k = back.Child(u"hkey_local_machine")->Child(u"k");
    ASSERT_NE(k, nullptr);
    ASSERT_NE(k->FindValue(u"V"), nullptr);
    EXPECT_EQ(k->FindValue(u"V")->type, c.type);
    EXPECT_EQ(k->FindValue(u"V")->data, c.data);
  }
}

TEST(RegistryStoreTest, StoreKeepsMountsAndHiveWritesRelativePaths) {
  Key root;
  Key& hklm = root.CreateChild(u"HKEY_LOCAL_MACHINE");
  Key& hive = hklm.CreateChild(u"TEST");
  hive.hiveFile = "/m/hive.dat";
  hive.CreateChild(u"Sub").SetValue(u"", 4, {1, 0, 0, 0});
  EXPECT_EQ(zvplatform::reg::SerializeStore(root),
            "ZV-REGISTRY 1\n!mount HKEY_LOCAL_MACHINE\\TEST=/m/hive.dat\n[HKEY_LOCAL_MACHINE]\n");
  EXPECT_EQ(zvplatform::reg::SerializeHive(hive), "ZV-HIVE 1\n[\\]\n[\\Sub]\n@=dword:00000001\n");

  Key back;
  ASSERT_TRUE(zvplatform::reg::ParseStore(zvplatform::reg::SerializeStore(root), back, nullptr));
  EXPECT_EQ(back.Child(u"HKEY_LOCAL_MACHINE")->Child(u"test")->hiveFile, "/m/hive.dat");
  Key hiveBack;
  hiveBack.hiveFile = "kept";
  ASSERT_TRUE(zvplatform::reg::ParseHive(zvplatform::reg::SerializeHive(hive), hiveBack, nullptr));
  EXPECT_EQ(hiveBack.hiveFile, "kept");
  ASSERT_NE(hiveBack.Child(u"SUB"), nullptr);
}

TEST(RegistryStoreTest, MalformedTextIsRefusedWithItsLine) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "line 0: empty file"},
      {"ZV-HIVE 1\n", "line 1: not a registry file"},
      {"ZV-REGISTRY 1\n\"v\"=dword:00000001\n", "line 2: value outside a key"},
      {"ZV-REGISTRY 1\n[A\\\\B]\n", "line 2: bad key line"},
      {"ZV-REGISTRY 1\n[A]\n\"v\"=dword:1\n", "line 3: bad value data"},
      {"ZV-REGISTRY 1\n[A]\n\"v\"=hex:0g\n", "line 3: bad value data"},
      {"ZV-REGISTRY 1\n[A]\n\"v\"=hex:01,\n", "line 3: bad value data"},
      {"ZV-REGISTRY 1\n[A]\n\"v\"=sz:\"open\n", "line 3: bad value data"},
      {"ZV-REGISTRY 1\n[A]\n\"v\"=multi:\"\"\n", "line 3: bad value data"},
      {"ZV-REGISTRY 1\n[A]\n\"v\"dword:00000001\n", "line 3: missing '='"},
      {"ZV-REGISTRY 1\n[A]\nv=dword:00000001\n", "line 3: bad value name"},
      {"ZV-REGISTRY 1\n!mount A\n", "line 2: bad mount line"},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    Key root;
    std::string error;
    EXPECT_FALSE(zvplatform::reg::ParseStore(text, root, &error));
    EXPECT_EQ(error, expected);
  }
}

TEST(RegistryStoreTest, SplitPathRefusesEmptyComponents) {
  std::vector<std::u16string> parts;
  EXPECT_TRUE(zvplatform::reg::SplitPath(u"A\\B\\", parts));
  EXPECT_EQ(parts, (std::vector<std::u16string>{u"A", u"B"}));
  EXPECT_TRUE(zvplatform::reg::SplitPath(u"", parts));
  EXPECT_TRUE(parts.empty());
  EXPECT_FALSE(zvplatform::reg::SplitPath(u"\\A", parts));
  EXPECT_FALSE(zvplatform::reg::SplitPath(u"A\\\\B", parts));
}
