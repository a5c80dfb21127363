// CZVString: edge behaviour that callers rely on (positions, the Replace scan, fields, tokens,
// formatting all-or-nothing, the scratch buffer).
#include <gtest/gtest.h>

#include "foundation/ZVString.h"

using zvlib::CZVString;
using size_type = CZVString::size_type;

namespace {

std::string Narrow(const std::u16string& s) { return zvplatform::Utf16ToUtf8(s); }

TEST(CZVStringTest, SubstringsAtAndBeyondTheEnds) {
  const CZVString abc(u"abc");
  const CZVString five(u"abcde");
  EXPECT_EQ(five.Mid(5), u"");
  EXPECT_EQ(five.Mid(5, 2), u"");
  EXPECT_EQ(five.Mid(3, 10), u"de");
  EXPECT_EQ(five.Mid(1, 2), u"bc");
  EXPECT_EQ(abc.Right(10), u"abc");
  EXPECT_EQ(abc.Right(2), u"bc");
  EXPECT_EQ(abc.Left(0), u"");
  EXPECT_EQ(abc.Left(10), u"abc");
  EXPECT_EQ(abc.GetAt(3), 0);
  EXPECT_EQ(abc.GetAt(2), u'c');
}

TEST(CZVStringTest, CompareAndCountTreatNullAsEmpty) {
  EXPECT_EQ(CZVString().Compare(nullptr), 0);
  EXPECT_EQ(CZVString(u"a").Compare(nullptr), 1);
  EXPECT_EQ(CZVString(u"a").Compare(u"b"), -1);
  EXPECT_EQ(CZVString(u"abc").Compare(u"abc"), 0);
  // Units compare unsigned: U+E000 sorts after 'z'.
  EXPECT_EQ(CZVString(u"\uE000").Compare(u"z"), 1);
  EXPECT_EQ(CZVString().CompareNoCase(nullptr), 0);
  EXPECT_GT(CZVString(u"x").CompareNoCase(nullptr), 0);
  EXPECT_EQ(CZVString(u"Hello").CompareNoCase(u"hELLO"), 0);
  EXPECT_EQ(CZVString(u"aaaa").Count(u"aa"), 2u);
  EXPECT_EQ(CZVString(u"aaaa").Count(nullptr), 0u);
  EXPECT_EQ(CZVString(u"aaaa").Count(u""), 0u);
  EXPECT_EQ(CZVString(u"abcabc").Count(u"bc"), 2u);
  EXPECT_TRUE(CZVString(u"\\") != u"/");
  EXPECT_FALSE(CZVString(u"\\") != u"\\");
}

TEST(CZVStringTest, AssignmentAndConcatenationStopAtFirstNul) {
  const CZVString withNul(std::u16string(u"ab\0cd", 5));
  EXPECT_EQ(withNul.GetLength(), 5u);  // the copy constructor keeps the whole text
  CZVString assigned;
  assigned = withNul;
  EXPECT_EQ(assigned, u"ab");
  assigned = CZVString(std::u16string(u"cd\0ef", 5));
  EXPECT_EQ(assigned, u"cd") << "moved or copied, the same text";
  EXPECT_EQ(withNul + CZVString(u"x"), u"abx");
  EXPECT_EQ(CZVString(u"x") + withNul, std::u16string(u"xab\0cd", 6));
  CZVString s(u"a");
  s += static_cast<const WCHAR*>(nullptr);
  s += withNul;
  EXPECT_EQ(s, std::u16string(u"aab\0cd", 6));
  s = static_cast<const WCHAR*>(nullptr);
  EXPECT_TRUE(s.IsEmpty());
  EXPECT_EQ(CZVString(u"a") + static_cast<const WCHAR*>(nullptr), u"a");
}

TEST(CZVStringTest, FindAndReverseFind) {
  const CZVString s(u"a\\b\\c");
  size_type pos = 99;
  EXPECT_TRUE(s.Find(u"\\", &pos));
  EXPECT_EQ(pos, 1u);
  EXPECT_TRUE(s.Find(u"\\", &pos, 2));
  EXPECT_EQ(pos, 3u);
  pos = 99;
  EXPECT_FALSE(s.Find(u"x", &pos));
  EXPECT_FALSE(s.Find(u"a", nullptr));
  EXPECT_EQ(pos, 99u);
  EXPECT_TRUE(s.ReverseFind(u'\\', &pos));
  EXPECT_EQ(pos, 3u);
  pos = 7;
  EXPECT_FALSE(s.ReverseFind(u'x', &pos));
  EXPECT_EQ(pos, 7u);
  EXPECT_FALSE(s.ReverseFind(u'a', nullptr));
}

struct ReplaceCase {
  const char16_t* text;
  const char16_t* oldText;
  const char16_t* newText;
  const char16_t* expected;
};

// The scan resumes one unit before the end of the inserted text.
TEST(CZVStringTest, ReplaceScan) {
  const ReplaceCase cases[] = {
      {u"abb", u"ab", u"xa", u"xxa"},       // tail of the insertion + next char matches again
      {u"aaaa", u"aa", u"", u"aa"},         // resume position below 0 ends the scan
      {u"a.b.c", u".", u"\\", u"a\\b\\c"},  // plain replacement of every match
      {u"aaa", u"a", u"aa", u"aaaaaa"},     // resume after the first inserted 'a': no endless loop
      {u"xyz", u"q", u"r", u"xyz"},         // no match
      {u"abab", u"ab", u"b", u"bb"},        // shrinking replacement resumes at p
      {u"", u"a", u"b", u""},
  };
  for (const auto& c : cases) {
    CZVString s(c.text);
    EXPECT_TRUE(s.Replace(c.oldText, c.newText)) << Narrow(c.text);
    EXPECT_EQ(s, c.expected) << Narrow(c.text) << " / " << Narrow(c.oldText) << " -> " << Narrow(c.newText);
  }
  CZVString s(u"abc");
  EXPECT_FALSE(s.Replace(nullptr, u"x"));
  EXPECT_FALSE(s.Replace(u"a", nullptr));
  EXPECT_EQ(s, u"abc");
}

TEST(CZVStringTest, ReplaceCharPutsDriveLetterInTemplate) {
  CZVString device(u"\\\\.\\x:");
  EXPECT_TRUE(device.ReplaceChar(u'x', u'E'));
  EXPECT_EQ(device, u"\\\\.\\E:");
  EXPECT_FALSE(device.ReplaceChar(u'x', u'F'));
}

struct FieldCase {
  const char16_t* text;
  size_type n;
  bool ok;
  const char16_t* field;  // expected field; the old value "old" when the call fails
};

TEST(CZVStringTest, GetField) {
  const FieldCase cases[] = {
      {u"a||3", 1, true, u"a"},   {u"a||3", 2, true, u"3"},  {u"a||3", 3, false, u"old"},
      {u"a||3", 0, true, u""},    {u"", 0, false, u"old"},   {u"", 1, false, u"old"},
      {u"|a|b", 1, true, u"a"},   {u"a|b|", 2, true, u"b"},  {u"a|b|", 3, false, u"old"},
      {u"solo", 1, true, u"solo"}, {u"||", 1, true, u""},
  };
  for (const auto& c : cases) {
    CZVString field(u"old");
    EXPECT_EQ(CZVString(c.text).GetField(field, c.n), c.ok ? TRUE : FALSE) << Narrow(c.text) << " n=" << c.n;
    EXPECT_EQ(field, c.field) << Narrow(c.text) << " n=" << c.n;
  }
}

TEST(CZVStringTest, Tokenize) {
  struct Case {
    const char16_t* text;
    std::vector<std::u16string> tokens;
  };
  const Case cases[] = {
      {u"/a//b/", {u"a", u"b"}},
      {u"a/b/c", {u"a", u"b", u"c"}},
      {u"", {}},
      {u"///", {u""}},  // only slashes from the position on: one empty token
      {u"name", {u"name"}},
  };
  for (const auto& c : cases) {
    const CZVString s(c.text);
    size_type pos = 0;
    CZVString token(u"unchanged");
    std::vector<std::u16string> got;
    while (s.Tokenize(pos, token)) got.push_back(token);
    EXPECT_EQ(got, c.tokens) << Narrow(c.text);
    EXPECT_EQ(token, got.empty() ? u"unchanged" : got.back()) << "a failed call leaves the token";
  }
}

TEST(CZVStringTest, TrimTrailingBackslashes) {
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"D:\\", u"D:"}, {u"x\\", u"x"}, {u"a", u"a"}, {u"a\\\\", u"a"}, {u"\\\\\\", u""}, {u"", u""}, {u"a\\b", u"a\\b"},
  };
  for (const auto& [text, expected] : cases) {
    CZVString s(text);
    s.TrimTrailingBackslashes();
    EXPECT_EQ(s, expected) << Narrow(text);
  }
}

TEST(CZVStringTest, FormatReplacesAppendsOrKeepsTheText) {
  CZVString s(u"old");
  EXPECT_TRUE(s.Format(u"%s=%d (0x%08x) %I64d %c", u"key", -3, 255u, static_cast<long long>(1) << 40, u'Z'));
  EXPECT_EQ(s, u"key=-3 (0x000000ff) 1099511627776 Z");
  EXPECT_TRUE(s.AppendFormat(u"|%u", 7u));
  EXPECT_EQ(s, u"key=-3 (0x000000ff) 1099511627776 Z|7");
  // The appended part ends at its first NUL, as a whole formatted text does.
  EXPECT_TRUE(s.AppendFormat(u"|%c|", u'\0'));
  EXPECT_EQ(s, u"key=-3 (0x000000ff) 1099511627776 Z|7|");
  EXPECT_TRUE(s.Format(u"x%cy", u'\0'));
  EXPECT_EQ(s, u"x");
  EXPECT_TRUE(s.Format(u"no arguments"));
  EXPECT_EQ(s, u"no arguments");
  // A conversion that does not fit its argument measures -1: the text stays.
  EXPECT_FALSE(s.Format(u"%d", u"text"));
  EXPECT_FALSE(s.AppendFormat(u"%s", 12));
  EXPECT_FALSE(s.Format(nullptr));
  EXPECT_EQ(s, u"no arguments");
  // Outside text given as an argument comes out literally.
  EXPECT_TRUE(s.Format(u"%s", u"C:\\%s%n\\x"));
  EXPECT_EQ(s, u"C:\\%s%n\\x");
}

TEST(CZVStringTest, ScratchBufferIsSizedReusedAndWrittenBack) {
  CZVString small(u"ab");
  WCHAR* buffer = small.GetBuffer();
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(std::u16string(buffer), u"ab");
  buffer[259] = u'!';  // 260 units are offered to the system
  buffer[0] = u'x';
  EXPECT_EQ(small.GetBuffer(), buffer) << "a pending buffer is handed out again";
  EXPECT_EQ(small, u"ab") << "the text changes only at release";
  EXPECT_TRUE(small.ReleaseBuffer());
  EXPECT_EQ(small, u"xb");
  EXPECT_FALSE(small.ReleaseBuffer());

  CZVString large(std::u16string(300, u'q'));
  buffer = large.GetBuffer();
  buffer[300] = 0;  // 301 units: the text and its terminator
  buffer[150] = 0;
  EXPECT_TRUE(large.ReleaseBuffer());
  EXPECT_EQ(large.GetLength(), 150u);

  // A copy does not share a pending buffer; the destructor writes a pending buffer back (no leak).
  CZVString original(u"text");
  original.GetBuffer()[0] = u'n';
  CZVString copy(original);
  EXPECT_FALSE(copy.ReleaseBuffer());
  EXPECT_EQ(copy, u"text");
  auto* heap = new CZVString(u"z");
  heap->GetBuffer();
  delete heap;
}

}  // namespace
