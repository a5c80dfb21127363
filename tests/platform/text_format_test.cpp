// The wide-printf engine against the Windows conventions.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdint>
#include <string>

#include "win/text.h"

using zvplatform::Format;

namespace {

std::string Narrow(const std::u16string& s) { return zvplatform::Utf16ToUtf8(s); }

LONG Callback(DWORD, void*) { return 0; }

struct Case {
  const char* why;
  std::u16string got;
  std::string want;
};

}  // namespace

TEST(FormatTest, WindowsConventions) {
  const std::u16string wide = u"wide";
  const Case cases[] = {
      {"plain text and %%", Format(u"100%% sure"), "100% sure"},
      {"%ld is 32 bits: a negative LONG", Format(u"%ld", static_cast<LONG>(-5)), "-5"},
      {"%lu of a negative 32-bit value wraps at 32 bits", Format(u"%lu", -1), "4294967295"},
      {"%I64d of INT64_MIN", Format(u"%I64d", static_cast<long long>(INT64_MIN)), "-9223372036854775808"},
      {"%I64u of UINT64_MAX", Format(u"%I64u", ~0ull), "18446744073709551615"},
      {"%I64x of a 64-bit value", Format(u"%I64X", 0xABCDEF0123ull), "ABCDEF0123"},
      {"%I64d widens a 32-bit argument by its sign", Format(u"%I64d", -7), "-7"},
      {"%I32d", Format(u"%I32d", INT_MIN), "-2147483648"},
      {"%lld", Format(u"%lld", -12345678901ll), "-12345678901"},
      {"%zu of a size_t", Format(u"%zu", static_cast<std::size_t>(1) << 40), "1099511627776"},
      {"%hd truncates to 16 bits", Format(u"%hd", 70000), "4464"},
      {"width", Format(u"[%5d]", 42), "[   42]"},
      {"left-justified", Format(u"[%-5d|]", 42), "[42   |]"},
      {"zero padding", Format(u"%05d", -42), "-0042"},
      {"plus and space flags", Format(u"%+d % d", 3, 4), "+3  4"},
      {"precision of an integer", Format(u"%.4d", 7), "0007"},
      {"precision 0 of zero prints nothing", Format(u"[%.0d]", 0), "[]"},
      {"width and precision from *", Format(u"[%*.*d]", 6, 3, 5), "[   005]"},
      {"negative * width left-justifies", Format(u"[%*d]", -4, 1), "[1   ]"},
      {"hex with #", Format(u"%#x %#X %x", 255, 255, 0), "0xff 0XFF 0"},
      {"octal with #", Format(u"%#o", 8), "010"},
      {"unsigned", Format(u"%u", 3000000000u), "3000000000"},
      {"%s is wide", Format(u"<%s>", u"abc"), "<abc>"},
      {"%s of a u16string", Format(u"<%s>", wide), "<wide>"},
      {"%hs is narrow", Format(u"<%hs>", "narrow"), "<narrow>"},
      {"%S is narrow in the wide printf", Format(u"<%S>", "also"), "<also>"},
      {"%ls and %ws are wide", Format(u"%ls%ws", u"a", u"b"), "ab"},
      {"%.3s cuts", Format(u"%.3s", u"abcdef"), "abc"},
      {"%-6s| pads right", Format(u"%-6s|", u"ab"), "ab    |"},
      {"%05s pads with zeros as Windows does", Format(u"%05s", u"ab"), "000ab"},
      {"a NULL wide string", Format(u"%s", static_cast<const WCHAR*>(nullptr)), "(null)"},
      {"%hs converts Windows-1252", Format(u"%hs", "\x80\xE9"), "\xE2\x82\xAC\xC3\xA9"},
      {"%c is a wide char", Format(u"%c%c", u'\u00E9', u'x'), "\xC3\xA9x"},
      {"%c of an int", Format(u"%c", 0x41), "A"},
      {"%hc is narrow", Format(u"%hc", 'z'), "z"},
      {"%3c", Format(u"[%3c]", u'q'), "[  q]"},
      {"%f", Format(u"%f", 1.5), "1.500000"},
      {"%05.1f", Format(u"%05.1f", 3.14159), "003.1"},
      {"%e has a two-digit exponent", Format(u"%e", 12345.678), "1.234568e+04"},
      {"%g", Format(u"%g %g", 0.0001, 1e20), "0.0001 1e+20"},
      {"%.2f of a float", Format(u"%.2f", 2.5f), "2.50"},
      {"%Lf: long double is double", Format(u"%.1Lf", 0.75), "0.8"},
      {"extra arguments are ignored", Format(u"%d", 1, 2, 3), "1"},
      {"a LONG from long fits %ld", Format(u"%ld", -2147483648L), "-2147483648"},
      {"%p is 16 upper-case hex digits", Format(u"%p", reinterpret_cast<const void*>(0xBEEF)), "000000000000BEEF"},
      {"non-BMP text passes through", Format(u"%s", u"\U0001F600"), "\xF0\x9F\x98\x80"},
      {"%s stops at the string's own NUL and the format goes on",
       Format(u"[%s|%hs|%d]", std::u16string(u"a\0b", 3), std::string("c\0d", 3), 5), "[a|c|5]"},
      {"%lf is %f", Format(u"%lf %.1lf", 0.5, 2.25), "0.500000 2.2"},
      {"%p of a callback", Format(u"cb=%p", &Callback),
       std::string("cb=") + Narrow(Format(u"%p", reinterpret_cast<const void*>(&Callback)))},
  };
  for (const Case& c : cases) EXPECT_EQ(Narrow(c.got), c.want) << c.why;
}

// Every mismatch or malformed format measures -1 and never reads past its arguments.
TEST(FormatTest, MismatchesAndMalformedFormatsFail) {
  struct Bad {
    const char* why;
    int got;
  };
  const Bad cases[] = {
      {"missing argument", _scwprintf(u"%d %d", 1)},
      {"narrow string for %s", _scwprintf(u"%s", "narrow")},
      {"wide string for %hs", _scwprintf(u"%hs", u"wide")},
      {"string for %d", _scwprintf(u"%d", u"x")},
      {"double for %d", _scwprintf(u"%d", 1.0)},
      {"int for %f", _scwprintf(u"%f", 1)},
      {"long long for %d", _scwprintf(u"%d", 1ll)},
      {"long beyond 32 bits for %ld", _scwprintf(u"%ld", 1L << 40)},
      {"int for %s", _scwprintf(u"%s", 5)},
      {"%n is refused", _scwprintf(u"%n", 0)},
      {"unknown conversion", _scwprintf(u"%y", 0)},
      {"format ends after %", _scwprintf(u"abc%")},
      {"format ends inside a spec", _scwprintf(u"%-0")},
      {"double for * width", _scwprintf(u"%*d", 1.0, 2)},
      {"width beyond INT_MAX", _scwprintf(u"%99999999999d", 1)},
      {"%I64 of a string", _scwprintf(u"%I64s", u"x")},
      {"%Ld is no integer size", _scwprintf(u"%Ld", 1)},
      {"null format", _scwprintf(static_cast<const WCHAR*>(nullptr))},
  };
  for (const Bad& c : cases) EXPECT_EQ(c.got, -1) << c.why;
}

TEST(FormatTest, MeasuringAndBoundedForms) {
  EXPECT_EQ(_scwprintf(u"%s=%d", u"key", 1234), 8);
  EXPECT_EQ(_scwprintf(u""), 0);
  // No buffer and a count of 0 measure, as the Windows runtime does; a count without a buffer fails.
  EXPECT_EQ(_snwprintf(nullptr, 0, u"%s=%d", u"key", 1234), 8);
  EXPECT_EQ(_snwprintf(nullptr, 4, u"%d", 1), -1);

  WCHAR buf[8];
  std::fill(std::begin(buf), std::end(buf), u'#');
  EXPECT_EQ(_snwprintf(buf, 8, u"%d", 1234567), 7);
  EXPECT_EQ(std::u16string(buf), u"1234567");

  // Exactly the count: written without terminator, and accepted as Windows does.
  std::fill(std::begin(buf), std::end(buf), u'#');
  EXPECT_EQ(_snwprintf(buf, 4, u"abcd"), 4);
  EXPECT_EQ(std::u16string(buf, 5), u"abcd#");

  // Too long: -1 with `count` units written and no terminator.
  std::fill(std::begin(buf), std::end(buf), u'#');
  EXPECT_EQ(_snwprintf(buf, 3, u"abcdef"), -1);
  EXPECT_EQ(std::u16string(buf, 4), u"abc#");

  // The secure form always terminates and fails on truncation.
  EXPECT_EQ(swprintf_s(buf, 8, u"%d-%d", 12, 34), 5);
  EXPECT_EQ(std::u16string(buf), u"12-34");
  EXPECT_EQ(swprintf_s(buf, 4, u"%s", u"toolong"), -1);
  EXPECT_EQ(buf[0], 0);
}

TEST(FormatTest, FormatIntoAppendsAndLeavesOutputAloneOnFailure) {
  std::u16string out = u"x=";
  const zvplatform::FormatArg args[] = {zvplatform::MakeFormatArg(5)};
  EXPECT_EQ(zvplatform::FormatInto(out, u"%d;", args), 2);
  EXPECT_EQ(out, u"x=5;");
  EXPECT_EQ(zvplatform::FormatInto(out, u"%d %s", args), -1);
  EXPECT_EQ(out, u"x=5;");
  bool ok = true;
  EXPECT_EQ(zvplatform::FormatString(u"%s", args, &ok), u"");
  EXPECT_FALSE(ok);
}

// Integer conversions follow the C rules that the Windows runtime shares; the C library of the
// host is the reference over every combination of flags, width and precision.
TEST(FormatTest, IntegersAgreeWithTheCRulesForEveryFlagCombination) {
  const char* flagSets[] = {"", "-", "+", " ", "#", "0", "-0", "+0", " 0", "#0", "-#", "+ ", "-+#0 "};
  const char* widths[] = {"", "1", "6", "22"};
  const char* precisions[] = {"", ".", ".0", ".1", ".4", ".21"};
  const long long values[] = {0, 1, -1, 7, 42, -42, 255, INT32_MAX, INT32_MIN, INT64_MAX, INT64_MIN};
  int checked = 0;
  for (const char* flags : flagSets)
    for (const char* width : widths)
      for (const char* precision : precisions)
        for (const char conv : {'d', 'u', 'x', 'X', 'o'})
          for (const long long v : values) {
            const std::string spec = std::string("%") + flags + width + precision;
            char want[128];
            std::snprintf(want, sizeof want, (spec + "ll" + conv).c_str(), v);
            const std::u16string wideSpec = zvplatform::Utf8ToUtf16(spec + "I64" + conv);
            ASSERT_EQ(Narrow(Format(wideSpec.c_str(), v)), want) << spec << conv << " of " << v;
            if (v >= INT32_MIN && v <= INT32_MAX) {
              std::snprintf(want, sizeof want, (spec + conv).c_str(), static_cast<int>(v));
              const std::u16string narrowSpec = zvplatform::Utf8ToUtf16(spec + conv);
              ASSERT_EQ(Narrow(Format(narrowSpec.c_str(), static_cast<int>(v))), want) << spec << conv << " of " << v;
            }
            ++checked;
          }
  EXPECT_EQ(checked, 13 * 4 * 6 * 5 * 11);
}
