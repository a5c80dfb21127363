// Conversions, case folding and the C-runtime helpers.
#include <gtest/gtest.h>

#include "platform/testing/machine_builder.h"

#include <cerrno>
#include <climits>
#include <string>

#include "win/errors.h"
#include "win/text.h"
#include "platform/testing/win32_test.h"

using namespace zvplatform;

TEST(ConversionTest, NonBmpCharacterRoundTripsThroughUtf8AsOneSequence) {
  const std::u16string text = u"a\U0001F600\u00E9\u20AC";
  const std::string utf8 = Utf16ToUtf8(text);
  EXPECT_EQ(utf8, "a\xF0\x9F\x98\x80\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(Utf8ToUtf16(utf8), text);
}

// Each invalid piece becomes one U+FFFD (its longest valid prefix), and decoding resumes after it.
TEST(ConversionTest, InvalidUtf8BecomesReplacementCharacters) {
  const struct {
    const char* why;
    std::string in;
    std::u16string want;
  } cases[] = {
      {"stray continuation byte", "a\x80z", u"a\uFFFDz"},
      {"truncated 3-byte sequence then ASCII", "\xE2\x82z", u"\uFFFDz"},
      {"truncated at the end", "ab\xF0\x9F\x98", u"ab\uFFFD"},
      {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"0xFF byte", "\xFF", u"\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToUtf16(c.in), c.want) << c.why;
  EXPECT_EQ(Utf16ToUtf8(u"x\xD800y"), "x\xEF\xBF\xBDy") << "lone high surrogate";
  EXPECT_EQ(Utf16ToUtf8(u"\xDC00"), "\xEF\xBF\xBD") << "lone low surrogate";
}

TEST(ConversionTest, Windows1252) {
  EXPECT_EQ(AnsiToUtf16("\x80\x8A\x9F\xA0\xFF\x81"), u"\u20AC\u0160\u0178\u00A0\u00FF\u0081");
  bool used = true;
  EXPECT_EQ(Utf16ToAnsi(u"\u20AC\u00E9abc", &used), "\x80\xE9" "abc");
  EXPECT_FALSE(used);
  EXPECT_EQ(Utf16ToAnsi(u"\u4E2D!", &used), "?!");
  EXPECT_TRUE(used);
}

TEST(ConversionTest, MultiByteToWideCharContract) {
  WCHAR buf[16];
  // -1 counts and converts the terminator; 0 measures.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "h\xC3\xA9", -1, nullptr, 0), 3);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "h\xC3\xA9", -1, buf, 16), 3);
  EXPECT_EQ(std::u16string(buf), u"h\u00E9");
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 2, buf, 16), 2);
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abcdef", -1, buf, 3), 0);
  EXPECT_LAST_ERROR(ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\xFF", 2, buf, 16), 0);
  EXPECT_LAST_ERROR(ERROR_NO_UNICODE_TRANSLATION);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a\xFF", 2, buf, 16), 2);
  EXPECT_EQ(buf[1], 0xFFFD);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "\x80", 1, buf, 16), 1);
  EXPECT_EQ(buf[0], 0x20AC);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a", 0, buf, 16), 0);
  EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER);
  EXPECT_EQ(MultiByteToWideChar(932, 0, "a", 1, buf, 16), 0);
  EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0x1, "a", 1, buf, 16), 0);
  EXPECT_LAST_ERROR(ERROR_INVALID_FLAGS);
}

// FAT short names: the OEM pages 437 and 850 by number, and CP_OEMCP as the machine names it.
TEST(ConversionTest, OemCodePagesFollowTheMachine) {
  const struct {
    UINT codePage;
    const char16_t* expected;
  } cases[] = {
      {437, u"A\u00E8\u2558\u03C3\u00C7\u2591\u00A0"},
      {850, u"A\u00E8\u00C8\u00D5\u00C7\u2591\u00A0"},
  };
  const char bytes[] = "A\x8A\xD4\xE5\x80\xB0\xFF";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codePage);
    WCHAR buf[16] = {};
    ASSERT_EQ(MultiByteToWideChar(c.codePage, 0, bytes, -1, buf, 16), 8);
    EXPECT_EQ(std::u16string(buf), c.expected);
    zvtesting::MachineBuilder m;
    if (c.codePage != 437) m.OemCodePage(c.codePage);  // 437 is the default
    m.Build();
    EXPECT_EQ(GetOEMCP(), c.codePage);
    std::fill(std::begin(buf), std::end(buf), u'\0');
    ASSERT_EQ(MultiByteToWideChar(CP_OEMCP, 0, bytes, -1, buf, 16), 8);
    EXPECT_EQ(std::u16string(buf), c.expected);
  }
}

TEST(ConversionTest, WideCharToMultiByteContract) {
  char buf[16];
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\U0001F600", -1, nullptr, 0, nullptr, nullptr), 5);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\U0001F600", -1, buf, 16, nullptr, nullptr), 5);
  EXPECT_STREQ(buf, "\xF0\x9F\x98\x80");
  SetLastError(0);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\U0001F600", 2, buf, 3, nullptr, nullptr), 0);
  EXPECT_LAST_ERROR(ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, u"\xD800", 1, buf, 16, nullptr, nullptr), 0);
  EXPECT_LAST_ERROR(ERROR_NO_UNICODE_TRANSLATION);
  BOOL used = FALSE;
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a", 1, buf, 16, nullptr, &used), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << "UTF-8 takes no default character";
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\u00E9\u4E2D", 2, buf, 16, "*", &used), 2);
  EXPECT_EQ(std::string(buf, 2), "\xE9*");
  EXPECT_TRUE(used);
}

TEST(CaseTest, SimpleMappingsOfTheBmp) {
  const struct {
    char16_t c, upper, lower;
  } cases[] = {
      {u'a', u'A', u'a'},         {u'Z', u'Z', u'z'},           {u'1', u'1', u'1'},
      {u'\u00E9', u'\u00C9', u'\u00E9'},  // é
      {u'\u00DF', u'\u00DF', u'\u00DF'},  // ß has no single upper-case unit
      {u'\u00FF', u'\u0178', u'\u00FF'},  // ÿ -> Ÿ
      {u'\u03C3', u'\u03A3', u'\u03C3'},  // σ
      {u'\u03C2', u'\u03A3', u'\u03C2'},  // final ς
      {u'\u0436', u'\u0416', u'\u0436'},  // Cyrillic
      {u'\u0130', u'\u0130', u'i'},       // İ lowers to i
      {u'\u1F80', u'\u1F88', u'\u1F80'},  // Greek with ypogegrammeni: the simple, title-case form
      {u'\uFF41', u'\uFF21', u'\uFF41'},  // full-width a
      {u'\xD801', u'\xD801', u'\xD801'},  // surrogate units stay
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToUpper(c.c), c.upper) << std::hex << static_cast<int>(c.c);
    EXPECT_EQ(ToLower(c.c), c.lower) << std::hex << static_cast<int>(c.c);
    EXPECT_EQ(FoldCase(c.c), c.upper);
  }
}

// The whole-name fold takes a shorter way for ASCII: every unit, in place and into another text.
TEST(CaseTest, FoldCaseIntoFoldsEveryUnitAsFoldCase) {
  std::u16string all(0x10000, u'\0');
  for (std::size_t c = 0; c < all.size(); ++c) all[c] = static_cast<char16_t>(c);
  std::u16string folded(all.size(), u'\0');
  FoldCaseInto(all, folded.data());
  for (std::size_t c = 0; c < all.size(); ++c)
    ASSERT_EQ(folded[c], FoldCase(static_cast<char16_t>(c))) << std::hex << c;
  FoldCaseInto(all, all.data());
  EXPECT_EQ(all, folded);
}

TEST(CaseTest, CompareNoCase) {
  EXPECT_TRUE(EqualsNoCase(u"Crème BRÛLÉE", u"crème brûlée"));
  EXPECT_TRUE(EqualsNoCase(u"ΣΊΣΥΦΟΣ", u"σίσυφος"));
  EXPECT_FALSE(EqualsNoCase(u"abc", u"abcd"));
  EXPECT_EQ(CompareNoCase(u"abc", u"ABD"), -1);
  EXPECT_EQ(CompareNoCase(u"ABC", u"ab"), 1);
  EXPECT_EQ(CompareNoCase(u"File.TXT", u"file.txt"), 0);
  EXPECT_EQ(ToUpper(u"straße"), u"STRAßE");
  // The C runtime's compare sorts in lower case: '_' (0x5F) comes before letters.
  EXPECT_LT(_wcsicmp(u"_a", u"Ab"), 0);
  EXPECT_EQ(_wcsicmp(u"\u00C9T\u00C9", u"\u00E9t\u00E9"), 0);
  EXPECT_GT(_wcsicmp(u"abc", u"AB"), 0);
  EXPECT_EQ(_wcsnicmp(u"abcX", u"ABCy", 3), 0);
  EXPECT_NE(_wcsnicmp(u"abcX", u"ABCy", 4), 0);
}

TEST(NumberTest, WideStringToIntegerSaturatesAtWindowsWidths) {
  const struct {
    const char16_t* in;
    int base;
    LONG want;
    std::size_t used;
    bool range;
  } cases[] = {
      {u"  -42xyz", 10, -42, 5, false},
      {u"2147483647", 10, INT32_MAX, 10, false},
      {u"2147483648", 10, INT32_MAX, 10, true},
      {u"-2147483648", 10, INT32_MIN, 11, false},
      {u"-99999999999999999999999", 10, INT32_MIN, 24, true},
      {u"0x1F", 16, 31, 4, false},
      {u"0x1F", 0, 31, 4, false},
      {u"017", 0, 15, 3, false},
      {u"0xg", 16, 0, 1, false},  // "0" read, 'x' left
      {u"abc", 10, 0, 0, false},
      {u"+7", 10, 7, 2, false},
      {u"zz", 36, 1295, 2, false},
  };
  for (const auto& c : cases) {
    WCHAR* end = nullptr;
    errno = 0;
    EXPECT_EQ(wcstol16(c.in, &end, c.base), c.want) << zvplatform::Utf16ToUtf8(c.in);
    EXPECT_EQ(static_cast<std::size_t>(end - c.in), c.used) << zvplatform::Utf16ToUtf8(c.in);
    EXPECT_EQ(errno == ERANGE, c.range) << zvplatform::Utf16ToUtf8(c.in);
  }
  EXPECT_EQ(wcstoul16(u"4294967295", nullptr, 10), 4294967295u);
  EXPECT_EQ(wcstoul16(u"4294967296", nullptr, 10), 4294967295u);
  EXPECT_EQ(wcstoul16(u"-1", nullptr, 10), 4294967295u);
  EXPECT_EQ(_wcstoi64(u"-9223372036854775808", nullptr, 10), INT64_MIN);
  EXPECT_EQ(_wcstoi64(u"9223372036854775808", nullptr, 10), INT64_MAX);
  EXPECT_EQ(_wcstoui64(u"18446744073709551615", nullptr, 10), UINT64_MAX);
  EXPECT_EQ(_wcstoui64(u"18446744073709551616", nullptr, 10), UINT64_MAX);
  EXPECT_EQ(_wtoi(u" 12abc"), 12);
  EXPECT_EQ(_wtoi(u"99999999999"), INT_MAX);
  EXPECT_EQ(_wtoi64(u"-5000000000"), -5000000000ll);
  WCHAR* end = nullptr;
  EXPECT_DOUBLE_EQ(wcstod16(u" 2.5e3z", &end), 2500.0);
  EXPECT_EQ(*end, u'z');
}
