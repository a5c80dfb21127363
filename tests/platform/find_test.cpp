// PathMatchSpecW's own cases: several patterns, blanks, case folding beyond ASCII. The file-name
// rules it shares with FindFirstFileW are one table in tests/splitter/filesource_test.cpp.
#include <gtest/gtest.h>

#include <string>

#include "win/files.h"

namespace {

TEST(PathMatchSpecTest, Table) {
  struct Case {
    const char16_t* file;
    const char16_t* spec;
    BOOL match;
  } cases[] = {
      {u"a.txt", u"*.txt", TRUE},   {u"A.TXT", u"*.txt", TRUE},  {u"a", u"*.*", TRUE},     {u"abc", u"a?c", TRUE},
      {u"ac", u"a?c", FALSE},       {u"x.y", u"*.z;*.y", TRUE},  {u"x.y", u"*.z; *.y", TRUE}, {u"x", u"", FALSE},
      {u"", u"*", TRUE},            {u"aaa", u"a*a*a", TRUE},    {u"ab", u"a*b*c", FALSE}, {u"\u00C4b", u"\u00E4B", TRUE},
      {u"notes.txt", u"t*", FALSE}, {u"txt", u"t*", TRUE},       {u"a.b.c", u"*.c", TRUE}, {u"abc", u"ABC", TRUE},
  };
  for (const Case& c : cases) EXPECT_EQ(PathMatchSpecW(c.file, c.spec), c.match) << std::u16string(c.file).size();
  EXPECT_FALSE(PathMatchSpecW(nullptr, u"*"));
}

}  // namespace
