// The in-memory file source lists a folder as the system's file API does: one table of Windows
// file-name wildcard cases, each run through FindFirstFileW on a machine, PathMatchSpecW and
// CZVMemoryFileSource::List, so that a split planned in memory sees the same files as one on disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "splitter/filesource.h"
#include "testing/machine_builder.h"
#include "win/files.h"
#include "win/text.h"

namespace zvfilecopier {
namespace {

struct WildcardCase {
  const char16_t* pattern;
  const char16_t* name;
  bool match;
};

// Windows' rules: a '.' before '*', '?' or the end also matches the end of the name, '*' before a
// '.' stops short of the last dot, '?' matches nothing at a dot or the end.
constexpr WildcardCase kCases[] = {
    {u"*", u"abc", true},            {u"*", u"a.b.c", true},
    {u"*.*", u"abc", true},          {u"*.*", u".profile", true},      {u"*.*", u"a.b", true},
    {u"*.", u"abc", true},           {u"*.", u"a.b", false},
    {u"abc.", u"abc", true},         {u"abc.", u"abc.d", false},       {u"abc.", u"abcd", false},
    {u"a*.*", u"a", true},           {u"a*.*", u"abc.txt", true},      {u"a*.*", u"b.txt", false},
    {u"readme.*", u"README", true},  {u"readme.*", u"readme.txt", true}, {u"readme.*", u"readmes", false},
    {u"a?", u"a", true},             {u"a?", u"AB", true},             {u"a?", u"abc", false},
    {u"a??", u"a", true},            {u"?.txt", u"a.txt", true},       {u"?.txt", u"ab.txt", false},
    {u"a?c", u"abc", true},          {u"a?c", u"a.c", false},
    {u"*.txt", u"a.b.TXT", true},    {u"*.txt", u"a.txt.bak", false},  {u"*.txt*", u"d.txt.bak", true},
    {u"*.t?t", u"notes.txt", true},  {u"x*y", u"x.y", true},           {u"*a", u"a.b.a", true},
    {u"\u00E4*", u"\u00C4rger.doc", true},
};

std::string Show(const WildcardCase& c) {
  return zvplatform::Utf16ToUtf8(c.pattern) + " ~ " + zvplatform::Utf16ToUtf8(c.name);
}

bool Listed(const std::vector<std::u16string>& names, const char16_t* name) {
  return std::find(names.begin(), names.end(), std::u16string(name)) != names.end();
}

TEST(WildcardTableTest, FindFirstFilePathMatchSpecAndMemorySourceAgree) {
  // One folder per case, holding only the case's name, on a machine and in memory.
  zvtesting::MachineBuilder machine;
  machine.Drive(u'C');
  CZVMemoryFileSource memory;
  std::vector<std::u16string> folders;
  for (const WildcardCase& c : kCases) {
    folders.push_back(u"\\w" + zvplatform::Utf8ToUtf16(std::to_string(folders.size())) + u"\\");
    machine.File(u"C:" + folders.back() + c.name, "x");
    memory.AddFile(u"D:" + folders.back() + c.name, 1);
  }
  machine.Build();

  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    const WildcardCase& c = kCases[i];
    SCOPED_TRACE(Show(c));
    std::vector<std::u16string> found;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((u"C:" + folders[i] + c.pattern).c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
      do found.emplace_back(fd.cFileName);
      while (FindNextFileW(h, &fd));
      FindClose(h);
    }
    EXPECT_EQ(Listed(found, c.name), c.match) << "FindFirstFileW";

    EXPECT_EQ(PathMatchSpecW(c.name, c.pattern) != FALSE, c.match) << "PathMatchSpecW";

    std::vector<SplitDirEntry> entries;
    memory.List(u"D:" + folders[i] + c.pattern, entries);
    std::vector<std::u16string> listed;
    for (const SplitDirEntry& e : entries) listed.push_back(e.name);
    EXPECT_EQ(Listed(listed, c.name), c.match) << "CZVMemoryFileSource";
  }
}

}  // namespace
}  // namespace zvfilecopier
