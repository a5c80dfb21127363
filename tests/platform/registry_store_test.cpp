/*
 * Checks the registry's text formats through zvplatform::reg. Each test builds a Key tree in
 * memory, writes it with SerializeStore or SerializeHive, compares the exact text, and parses it
 * back with ParseStore or ParseHive to confirm the types and bytes survive. Store text starts with
 * a ZV-REGISTRY header and names keys by full path. Hive text starts with ZV-HIVE and names keys
 * relative to the hive's root with a leading backslash. Other tests cover parse errors reported
 * with their line, path splitting, the key depth limit and the per-key value index.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/machine/registry_store.h"

using zvplatform::reg::Key;

namespace {

// Lays out UTF-16 code units as bytes, low byte first; for example u"AB" gives 41 00 42 00. A
// terminator only appears when the view includes it, so callers build a std::u16string with an
// explicit length to keep embedded or trailing zeros.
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
  // why labels the trace, type is the raw registry type number, and line is the single value line
  // the store must contain for that case.
  struct Case {
    const char* why;
    DWORD type;
    std::vector<BYTE> data;
    const char* line;
  };
  // A typed form (sz, expand, multi, dword, qword) is written only when it reproduces the bytes
  // exactly; otherwise the value falls back to hex(type). So text without a trailing terminator,
  // an odd byte count, a lone surrogate, a 3-byte dword and a multi with an empty element inside
  // all become hex. Type 3 prints as plain hex and type 0 as hex(0). Non-ASCII text stays readable
  // in the sz line rather than being escaped.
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
    // Every key on the path gets its own section line, including the empty HKEY_LOCAL_MACHINE
    // parent, which is why the expected text has two sections before the value.
    root.CreateChild(u"HKEY_LOCAL_MACHINE").CreateChild(u"K").SetValue(u"v", c.type, c.data);
    const std::string text = zvplatform::reg::SerializeStore(root);
    EXPECT_EQ(text, std::string("ZV-REGISTRY 1\n[HKEY_LOCAL_MACHINE]\n[HKEY_LOCAL_MACHINE\\K]\n") + c.line + "\n");
    Key back;
    std::string error;
    ASSERT_TRUE(zvplatform::reg::ParseStore(text, back, &error)) << error;
    // The lookups use a different case from the one written (hkey_local_machine, k, V), so this
    // also checks that parsed keys and values are found case-insensitively.
    Key* k = back.Child(u"hkey_local_machine")->Child(u"k");
    ASSERT_NE(k, nullptr);
    ASSERT_NE(k->FindValue(u"V"), nullptr);
    EXPECT_EQ(k->FindValue(u"V")->type, c.type);
    // Byte-for-byte equality is the point of each case: the hex fallbacks exist so that these
    // bytes never change.
    EXPECT_EQ(k->FindValue(u"V")->data, c.data);
  }
}

TEST(RegistryStoreTest, StoreKeepsMountsAndHiveWritesRelativePaths) {
  Key root;
  Key& hklm = root.CreateChild(u"HKEY_LOCAL_MACHINE");
  Key& hive = hklm.CreateChild(u"TEST");
  // A key with hiveFile set is a mount. The store writes one !mount line with its path and leaves
  // out the key and everything under it, so only the HKEY_LOCAL_MACHINE section remains.
  hive.hiveFile = "/m/hive.dat";
  hive.CreateChild(u"Sub").SetValue(u"", 4, {1, 0, 0, 0});
  EXPECT_EQ(zvplatform::reg::SerializeStore(root),
            "ZV-REGISTRY 1\n!mount HKEY_LOCAL_MACHINE\\TEST=/m/hive.dat\n[HKEY_LOCAL_MACHINE]\n");
  // The hive form writes the hive key itself as [\] and children relative to it; the unnamed value
  // prints as @.
  EXPECT_EQ(zvplatform::reg::SerializeHive(hive), "ZV-HIVE 1\n[\\]\n[\\Sub]\n@=dword:00000001\n");

  Key back;
  ASSERT_TRUE(zvplatform::reg::ParseStore(zvplatform::reg::SerializeStore(root), back, nullptr));
  // Parsing the mount line puts hiveFile back on the mounted key, which is found here by a
  // lower-case name.
  EXPECT_EQ(back.Child(u"HKEY_LOCAL_MACHINE")->Child(u"test")->hiveFile, "/m/hive.dat");
  Key hiveBack;
  // ParseHive fills the tree but leaves the target's hiveFile as it was, since hive text carries
  // no mount path.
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
      {"ZV-REGISTRY 1\n!mount A=hive.dat\r\r\n", "line 2: bad mount line"},
      {"ZV-REGISTRY 1\n!mount A=hi\tve.dat\n", "line 2: bad mount line"},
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
  // A trailing separator is accepted and the empty path gives zero parts. A leading separator or
  // two in a row would make an empty component and are refused. parts is refilled on each call, as
  // the empty result after the first call shows.
  EXPECT_TRUE(zvplatform::reg::SplitPath(u"A\\B\\", parts));
  EXPECT_EQ(parts, (std::vector<std::u16string>{u"A", u"B"}));
  EXPECT_TRUE(zvplatform::reg::SplitPath(u"", parts));
  EXPECT_TRUE(parts.empty());
  EXPECT_FALSE(zvplatform::reg::SplitPath(u"\\A", parts));
  EXPECT_FALSE(zvplatform::reg::SplitPath(u"A\\\\B", parts));
}

// A key path as the text form writes it, `depth` keys below the top key "A".
std::string DeepSection(std::size_t depth, bool hive) {
  // For depth 3 the store form is [K0\K1\K2] and the hive form [\K0\K1\K2]. Names cycle through K0
  // to K9, and depth 0 gives [] or [\].
  std::string path = hive ? "[\\" : "[";
  for (std::size_t i = 0; i < depth; ++i) path += (i ? "\\K" : "K") + std::to_string(i % 10);
  return path + "]\n";
}

// Windows stops a tree at 512 levels; deeper files are refused whole instead of being walked (the
// writer recursed once per level and a 10 000-level key overflowed the stack).
TEST(RegistryStoreTest, KeysDeeperThan512LevelsAreRefusedInStoresAndHives) {
  for (bool hive : {false, true}) {
    for (std::size_t depth : {std::size_t{512}, std::size_t{513}, std::size_t{10000}}) {
      SCOPED_TRACE((hive ? "hive, depth " : "store, depth ") + std::to_string(depth));
      const std::string text = std::string(hive ? "ZV-HIVE 1\n" : "ZV-REGISTRY 1\n") + DeepSection(depth, hive);
      Key root;
      std::string error;
      const bool ok = hive ? zvplatform::reg::ParseHive(text, root, &error) : zvplatform::reg::ParseStore(text, root, &error);
      EXPECT_EQ(ok, depth <= zvplatform::reg::kMaxKeyDepth) << error;
      if (!ok) {
        EXPECT_EQ(error, "line 2: bad key line");
        continue;
      }
      const std::string written = hive ? zvplatform::reg::SerializeHive(root) : zvplatform::reg::SerializeStore(root);
      // Finding the exact deepest section line in the output shows that the writer reaches the
      // bottom level, not only that parsing succeeded.
      EXPECT_NE(written.find(DeepSection(depth, hive)), std::string::npos) << "the deepest key is written back";
    }
  }
}

// Values are found by folded name through an index; removing one must keep every other findable
// and the order in which they were first set.
TEST(RegistryStoreTest, ValueIndexFollowsSetsAndRemovals) {
  Key k;
  // Values a to d get type 4 and one byte equal to their own name's character, so each later
  // lookup can tell which entry it found.
  for (const char16_t* name : {u"a", u"b", u"c", u"d"}) k.SetValue(name, 4, {static_cast<BYTE>(name[0])});
  // Removal matches names case-insensitively, and removing the same name again finds nothing.
  EXPECT_TRUE(k.RemoveValue(u"B"));
  EXPECT_FALSE(k.RemoveValue(u"b"));
  k.SetValue(u"C", 3, {9});  // replaces "c" in place, keeps its first name
  k.SetValue(u"e", 4, {'e'});
  std::vector<std::u16string> order;
  // k.values keeps insertion order: removing b closes the gap, setting C updates c in its slot,
  // and e is appended at the end.
  for (const auto& v : k.values) order.push_back(v.name);
  EXPECT_EQ(order, (std::vector<std::u16string>{u"a", u"c", u"d", u"e"}));
  const std::vector<std::pair<std::u16string, std::vector<BYTE>>> expected = {
      {u"A", {'a'}}, {u"c", {9}}, {u"D", {'d'}}, {u"e", {'e'}}};
  for (const auto& [name, data] : expected) {
    const auto* v = k.FindValue(name);
    ASSERT_NE(v, nullptr) << "value " << name.size();
    EXPECT_EQ(v->data, data);
  }
  EXPECT_EQ(k.FindValue(u"b"), nullptr);
  // ClearValues must also empty the index, or a stale entry for a could still be found.
  k.ClearValues();
  EXPECT_EQ(k.FindValue(u"a"), nullptr);
}
