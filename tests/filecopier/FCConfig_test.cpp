// FCConfig: defaults, the configuration XML reader, the parameter table and the engine mapping.
#include "filecopier/FCConfig.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "filecopier/FCUtils.h"
#include "win/errors.h"
#include "win/text.h"

namespace zvfilecopier {
namespace {

// Each field is read on a default-constructed object. The numeric defaults match outputs of the
// engine mapping tested below: Secondary 4 is ToEngineFlag(4), and Failover 8 is ToEngineFlag(3).
TEST(FCConfigTest, DefaultsAreTheDocumentedOnes) {
  const FCConfig c;
  EXPECT_TRUE(c.AllowODD && c.AllowHDD && c.AllowUSB);
  EXPECT_FALSE(c.AllowNetwork);
  EXPECT_EQ(c.SpanOnDemand, 0);
  EXPECT_EQ(c.FillingMode, 1);
  EXPECT_EQ(c.CopyModeEnum, 0);
  EXPECT_EQ(c.VerifMode, 1);
  EXPECT_EQ(c.Primary, 0);
  EXPECT_EQ(c.Secondary, 4);
  EXPECT_EQ(c.Failover, 8);
  EXPECT_EQ(c.Failover_count, 1);
  // The five per-medium defaults share the value 16. Custom_default differs at 32, so it is
  // checked on its own.
  for (int v : {c.CD_default, c.DVD_default, c.DVDDL_default, c.BD_default, c.RW_default}) EXPECT_EQ(v, 16);
  EXPECT_EQ(c.Custom_default, 32);
  for (int v : {c.FakeBuild, c.FakeBurn, c.FakeVerify, c.FakeFailBuild, c.FakeFailBurn, c.FakeFailVerify})
    EXPECT_EQ(v, 0);
  EXPECT_FALSE(c.DoFilesCheck || c.AddAskMediaFiles || c.CopyIsDestructive || c.NumberVolumeNames);
  EXPECT_TRUE(c.DatabaseLocation.empty() && c.TargetCopyText.empty());
  EXPECT_EQ(c.CustomMediaSize, 0u);
  EXPECT_TRUE(c.OpticalTargetSwitch);
  EXPECT_TRUE(c.DisableAutoplay);
}

// ToEngineFlag maps a configuration number to a factory flag. For example, 1 gives 16, 3 gives 8
// and 5 gives 32, while 0, 2 and 4 keep their value. -1 passes through as -1, and anything outside
// -1..5, such as 6, 9 or -2, gives 0.
TEST(FCUtilsTest, EngineNumbersMapToFactoryFlags) {
  const std::pair<int, int> cases[] = {{-1, -1}, {0, 0}, {1, 16}, {2, 2}, {3, 8}, {4, 4}, {5, 32}, {6, 0}, {9, 0}, {-2, 0}};
  for (auto [value, flag] : cases) EXPECT_EQ(FCUtils::ToEngineFlag(value), flag) << "value " << value;
}

// Wraps key elements in the two enclosing elements the loader demands. The refused-documents test
// shows that any other spelling of either name gives E_INVALIDARG.
std::u16string Settings(const std::u16string& children) {
  return u"<FCConfig><Copy_Settings>" + children + u"</Copy_Settings></FCConfig>";
}

// One loader case. The what text labels failures, and holds checks the fields after a load of
// children.
struct XmlCase {
  const char* what;
  std::u16string children;
  std::function<bool(const FCConfig&)> holds;
};

// Each case loads into a fresh default object, so a key a case omits keeps its default and the
// predicates can rely on it. Primary keeps the first value whose mapping is nonzero: 7 maps to 0
// and is passed over, then 3 maps to 8. Secondary and Failover take the last one: Failover 1 gives
// 16, then 3 overwrites it with 8.
TEST(FCConfigLoadTest, KeysTable) {
  const XmlCase cases[] = {
      {"first nonzero Primary wins", u"<Primary>2</Primary><Primary>3</Primary>", [](auto& c) { return c.Primary == 2; }},
      {"Primary mapping to 0 is passed over", u"<Primary>7</Primary><Primary>3</Primary>",
       [](auto& c) { return c.Primary == 8; }},
      {"Secondary and Failover take the last value", u"<Secondary>2</Secondary><Failover>1</Failover><Failover>3</Failover>",
       [](auto& c) { return c.Secondary == 2 && c.Failover == 8; }},
      {"Failover_count stores the number", u"<Failover_count>3</Failover_count>",
       [](auto& c) { return c.Failover_count == 3; }},
      {"CD_default -1 keeps the engine", u"<CD_default>-1</CD_default>", [](auto& c) { return c.CD_default == -1; }},
      {"CD_default unknown is none", u"<CD_default>9</CD_default>", [](auto& c) { return c.CD_default == 0; }},
      {"per-medium keys", u"<DVD_default>2</DVD_default><DVDDL_default>3</DVDDL_default><BD_default>4</BD_default>"
                          u"<RW_default>5</RW_default>",
       [](auto& c) { return c.DVD_default == 2 && c.DVDDL_default == 8 && c.BD_default == 4 && c.RW_default == 32; }},
      {"simulation switches, verification and copy mode store the number",
       u"<FakeBuild>1</FakeBuild><FakeBurn>2</FakeBurn><FakeVerify>3</FakeVerify><FakeFailBuild>4</FakeFailBuild>"
       u"<FakeFailBurn>5</FakeFailBurn><FakeFailVerify>6</FakeFailVerify><VerifMode>0</VerifMode>"
       u"<CopyModeEnum>2</CopyModeEnum>",
       [](auto& c) {
         // These keys store the parsed number as is, without the engine mapping applied to
         // Primary, Secondary, Failover and the per-medium keys.
         return c.FakeBuild == 1 && c.FakeBurn == 2 && c.FakeVerify == 3 && c.FakeFailBuild == 4 &&
                c.FakeFailBurn == 5 && c.FakeFailVerify == 6 && c.VerifMode == 0 && c.CopyModeEnum == 2;
       }},
      {"only 1 is true", u"<DoFilesCheck>2</DoFilesCheck><AddAskMediaFiles>1</AddAskMediaFiles>",
       [](auto& c) { return !c.DoFilesCheck && c.AddAskMediaFiles; }},
      {"CopyIsDestructive set", u"<CopyIsDestructive>1</CopyIsDestructive>", [](auto& c) { return c.CopyIsDestructive; }},
      {"empty CopyIsDestructive is skipped", u"<CopyIsDestructive>1</CopyIsDestructive><CopyIsDestructive/>",
       [](auto& c) { return c.CopyIsDestructive; }},
      {"leading number of a text", u"<Failover_count>12abc</Failover_count><VerifMode>x</VerifMode>",
       [](auto& c) { return c.Failover_count == 12 && c.VerifMode == 0; }},
      {"DatabaseLocation is the text", u"<DatabaseLocation>C:\\data\\it's.db</DatabaseLocation>",
       [](auto& c) { return c.DatabaseLocation == u"C:\\data\\it's.db"; }},
      {"DisableAutoplay 0 clears", u"<DisableAutoplay>0</DisableAutoplay>", [](auto& c) { return !c.DisableAutoplay; }},
      {"empty DisableAutoplay leaves it set", u"<DisableAutoplay></DisableAutoplay>",
       [](auto& c) { return c.DisableAutoplay; }},
      {"names are exact, other names ignored, comments and text between keys are no children",
       u"<primary>2</primary><!-- note --> text <Unknown>3</Unknown><Secondary>3</Secondary>",
       [](auto& c) { return c.Primary == 0 && c.Secondary == 8; }},
      {"keys without text", u"<Secondary/><Failover_count/>",
       [](auto& c) { return c.Secondary == 0 && c.Failover_count == 0; }},
  };
  // A new FCConfig per case keeps one case's keys from leaking into the next.
  for (const XmlCase& k : cases) {
    FCConfig c;
    EXPECT_EQ(c.LoadFromXml(Settings(k.children).c_str()), S_OK) << k.what;
    EXPECT_TRUE(k.holds(c)) << k.what;
  }
}

// Element names are matched case-sensitively. A missing section, or another element before
// Copy_Settings, is refused. Unterminated or non-XML input also gives E_INVALIDARG.
TEST(FCConfigLoadTest, RefusedDocumentsLeaveTheDefaults) {
  const struct {
    const char16_t* xml;
    HRESULT expected;
  } cases[] = {
      {u"<fcconfig><Copy_Settings><Primary>2</Primary></Copy_Settings></fcconfig>", E_INVALIDARG},
      {u"<FCConfig/>", E_INVALIDARG},
      {u"<FCConfig><Other/><Copy_Settings><Primary>2</Primary></Copy_Settings></FCConfig>", E_INVALIDARG},
      {u"<FCConfig><copy_settings><Primary>2</Primary></copy_settings></FCConfig>", E_INVALIDARG},
      {u"<FCConfig><Copy_Settings>", E_INVALIDARG},  // the document's own load failure
      {u"not xml", E_INVALIDARG},
  };
  for (const auto& k : cases) {
    FCConfig c;
    EXPECT_EQ(c.LoadFromXml(k.xml), k.expected) << zvplatform::Utf16ToUtf8(k.xml);
    // Primary staying 0 shows that no key was applied, although several documents carry Primary 2.
    EXPECT_EQ(c.Primary, 0);
  }
}

// Unlike the other keys, DisableAutoplay text goes through a throwing conversion, and the
// exception escapes LoadFromXml. Keys are applied in document order. Secondary, read earlier,
// keeps 2 (ToEngineFlag(2)), while Failover after the bad key keeps its default 8.
TEST(FCConfigLoadTest, NonNumericDisableAutoplayThrowsKeepingEarlierKeys) {
  for (const char16_t* bad : {u"yes", u"1x", u"99999999999", u"-"}) {
    FCConfig c;
    const std::u16string xml = Settings(u"<Secondary>2</Secondary><DisableAutoplay>" + std::u16string(bad) +
                                        u"</DisableAutoplay><Failover>2</Failover>");
    EXPECT_THROW(c.LoadFromXml(xml.c_str()), std::invalid_argument) << zvplatform::Utf16ToUtf8(bad);
    EXPECT_EQ(c.Secondary, 2);   // read before the failure
    EXPECT_EQ(c.Failover, 8);    // never reached
    EXPECT_TRUE(c.DisableAutoplay);
  }
  FCConfig c;
  // A negative number converts without throwing, and only 0 clears the switch, so -7 leaves it
  // set.
  EXPECT_EQ(c.LoadFromXml(Settings(u"<DisableAutoplay>-7</DisableAutoplay>").c_str()), S_OK);
  EXPECT_TRUE(c.DisableAutoplay);
}

// (index, value) -> (answer, field): each row sets one parameter on a default configuration.
TEST(FCConfigParameterTest, IndexTable) {
  // One SetParameter call: a parameter index and a 64-bit value, the expected HRESULT, and a check
  // that must hold afterwards.
  struct Row {
    ULONG index;
    LONGLONG value;
    HRESULT answer;
    std::function<bool(const FCConfig&)> field;  // what must hold afterwards
  };
  const FCConfig d;
  // The rows give the index layout. 0 is FillingMode (0..2), 1 is SpanOnDemand (0..1), and 2..4
  // are Primary, Secondary and Failover through ToEngineFlag. 5 is Failover_count, 6 VerifMode
  // (0..1), 7 CopyModeEnum (0..2), 8..15 are 0/1 switches, and 16..20 the per-medium defaults. 22
  // is CustomMediaSize, 23 and 24 take any nonzero as true, and 21 and 26 and up are refused. For
  // example, 0x100000002 keeps its low 32 bits, 2, which maps to 2.
  const Row rows[] = {
      {0, 2, S_OK, [](auto& c) { return c.FillingMode == 2; }},
      {0, 3, E_INVALIDARG, [](auto& c) { return c.FillingMode == 1; }},
      {0, -1, E_INVALIDARG, [](auto& c) { return c.FillingMode == 1; }},
      {1, 1, S_OK, [](auto& c) { return c.SpanOnDemand == 1; }},
      {1, 2, E_INVALIDARG, [](auto& c) { return c.SpanOnDemand == 0; }},
      {2, 3, S_OK, [](auto& c) { return c.Primary == 8; }},
      {2, 0x100000002LL, S_OK, [](auto& c) { return c.Primary == 2; }},  // low 32 bits
      {3, 5, S_OK, [](auto& c) { return c.Secondary == 32; }},
      {4, 9, S_OK, [](auto& c) { return c.Failover == 0; }},
      {5, 7, S_OK, [](auto& c) { return c.Failover_count == 7; }},
      {5, 0x100000003LL, S_OK, [](auto& c) { return c.Failover_count == 3; }},
      {6, 0, S_OK, [](auto& c) { return c.VerifMode == 0; }},
      {6, 2, E_INVALIDARG, [](auto& c) { return c.VerifMode == 1; }},
      {7, 2, S_OK, [](auto& c) { return c.CopyModeEnum == 2; }},
      {7, 3, E_INVALIDARG, [](auto& c) { return c.CopyModeEnum == 0; }},
      {8, 1, S_OK, [](auto& c) { return c.DoFilesCheck; }},
      {8, 2, E_INVALIDARG, [](auto& c) { return !c.DoFilesCheck; }},
      {9, 1, S_OK, [](auto& c) { return c.AddAskMediaFiles; }},
      {10, 1, S_OK, [](auto& c) { return c.FakeBuild == 1; }},
      {12, 1, S_OK, [](auto& c) { return c.FakeVerify == 1; }},
      {15, 1, S_OK, [](auto& c) { return c.FakeFailVerify == 1; }},
      {15, 2, E_INVALIDARG, [](auto& c) { return c.FakeFailVerify == 0; }},
      {16, -1, S_OK, [](auto& c) { return c.CD_default == -1; }},
      {17, 2, S_OK, [](auto& c) { return c.DVD_default == 2; }},
      {18, 4, S_OK, [](auto& c) { return c.DVDDL_default == 4; }},
      {19, 3, S_OK, [](auto& c) { return c.BD_default == 8; }},
      {20, 2, S_OK, [](auto& c) { return c.RW_default == 2 && c.Custom_default == 32; }},
      {21, 0, E_INVALIDARG, [](auto&) { return true; }},
      {22, 700, S_OK, [](auto& c) { return c.CustomMediaSize == 700u; }},
      {23, 5, S_OK, [](auto& c) { return c.NumberVolumeNames; }},
      {24, 0, S_OK, [](auto& c) { return !c.OpticalTargetSwitch; }},
      {24, -3, S_OK, [](auto& c) { return c.OpticalTargetSwitch; }},
      {26, 1, E_INVALIDARG, [](auto&) { return true; }},
      {0xFFFFFFFFu, 1, E_INVALIDARG, [](auto&) { return true; }},
  };
  // Every row starts from defaults, so a refused value must leave the field at its default, such
  // as FillingMode 1.
  for (const Row& r : rows) {
    FCConfig c;
    GenericParam p;
    p.SetInt64(r.value);
    EXPECT_EQ(c.SetParameter(r.index, p), r.answer) << "index " << r.index << " value " << r.value;
    EXPECT_TRUE(r.field(c)) << "index " << r.index << " value " << r.value;
  }
}

// A GenericParam holds either text (type 1) or a number (type 0). Index 25 takes the text
// unchanged. Where a number is needed, the text must be a full signed decimal that fits 64 bits.
// An empty string, a fraction, blanks, hex or overflow give E_INVALIDARG and leave the output
// untouched, while INT64_MIN is accepted. A number set with SetInt also reads back as its decimal
// text.
TEST(FCConfigParameterTest, TextsAndTheirNumbers) {
  FCConfig c;
  GenericParam p;
  p.SetString(u"copy text 'quoted'");
  EXPECT_EQ(p.GetType(), 1);
  EXPECT_EQ(c.SetParameter(25, p), S_OK);
  EXPECT_EQ(c.TargetCopyText, u"copy text 'quoted'");
  // A text that is no number is refused where a number is expected.
  EXPECT_EQ(c.SetParameter(22, p), E_INVALIDARG);
  EXPECT_EQ(c.CustomMediaSize, 0u);
  for (const char16_t* notNumber : {u"", u"1.5", u" 2", u"2 ", u"0x10", u"99999999999999999999"}) {
    p.SetString(notNumber);
    LONGLONG v = 42;
    EXPECT_EQ(p.GetInt(v), E_INVALIDARG) << zvplatform::Utf16ToUtf8(notNumber);
    EXPECT_EQ(v, 42);
  }
  p.SetString(u"-9223372036854775808");
  LONGLONG v = 0;
  EXPECT_EQ(p.GetInt(v), S_OK);
  EXPECT_EQ(v, INT64_MIN);
  p.SetInt(2);
  EXPECT_EQ(p.GetType(), 0);
  EXPECT_EQ(p.GetText(), u"2");
  EXPECT_EQ(c.SetParameter(0, p), S_OK);
  EXPECT_EQ(c.FillingMode, 2);
}

}  // namespace
}  // namespace zvfilecopier
