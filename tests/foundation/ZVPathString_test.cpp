// CZVPathString: extension and file-name rules, backslash handling, and the tests against the
// machine's folders (an existing folder has no file name and is never cut).
#include "foundation/ZVPathString.h"
#include "fstrings_testing.h"

using zvlib::CZVPathString;

namespace {

// Converts a UTF-16 case text to UTF-8 so that a failing EXPECT names the path that broke.
std::string Narrow(const std::u16string& s) { return zvplatform::Utf16ToUtf8(s); }

class CZVPathStringTest : public fstest::MachineTest {
 protected:
  // The base SetUp runs first, and the fixtures are made after it. The folder dir.x must exist
  // before inner is written into it. The file inner keeps dir.x non-empty, and C:\work\empty stays
  // empty, so the tests can tell files, folders and empty folders apart.
  void SetUp() override {
    MachineTest::SetUp();
    ASSERT_TRUE(fstest::WriteBytes(u"C:\\work\\file.txt", "x"));
    CreateDirectoryW(u"C:\\work\\dir.x", nullptr);
    CreateDirectoryW(u"C:\\work\\empty", nullptr);
    ASSERT_TRUE(fstest::WriteBytes(u"C:\\work\\dir.x\\inner", "y"));
  }
};

TEST_F(CZVPathStringTest, ExtensionFollowsTheLastDotAfterTheLastBackslash) {
  // The last backslash bounds the search, so "a.b\\c" has no extension. A leading dot still
  // counts: ".profile" gives "profile", and removing the extension leaves nothing.
  const std::tuple<const char16_t*, const char16_t*, const char16_t*> cases[] = {
      // path, GetExtension, after RemoveExtension
      {u"c:\\dir\\file.tar.gz", u"gz", u"c:\\dir\\file.tar"},
      {u"c:\\dir.x\\file", u"", u"c:\\dir.x\\file"},
      {u"a.b\\c", u"", u"a.b\\c"},
      {u"name.", u"", u"name"},
      {u".profile", u"profile", u""},
      {u"noext", u"", u"noext"},
      {u"", u"", u""},
  };
  for (const auto& [path, extension, removed] : cases) {
    CZVPathString p(path);
    EXPECT_EQ(p.GetExtension(), extension) << Narrow(path);
    p.RemoveExtension();
    EXPECT_EQ(p, removed) << Narrow(path);
  }
}

// A second AddBackslash still returns TRUE without doubling the backslash. RemoveBackslash drops a
// single trailing unit, and on an empty string it returns FALSE.
TEST_F(CZVPathStringTest, Backslashes) {
  CZVPathString p;
  EXPECT_TRUE(p.AddBackslash());
  EXPECT_EQ(p, u"\\");
  EXPECT_TRUE(p.AddBackslash());
  EXPECT_EQ(p, u"\\");
  p = u"C:\\dir\\\\";
  EXPECT_TRUE(p.RemoveBackslash());
  EXPECT_EQ(p, u"C:\\dir\\") << "only one";
  p = u"";
  EXPECT_FALSE(p.RemoveBackslash());
  EXPECT_EQ(p, u"");
}

TEST_F(CZVPathStringTest, GetFileNameChangesTheObject) {
  // Trailing backslashes are trimmed first. If what is left is an existing folder, the name is
  // empty and the trimmed path stays. Otherwise the object becomes the name. "C:\\WORK" matches
  // the fixture folder despite its case, and "\\\\\\" trims to nothing.
  const std::tuple<const char16_t*, const char16_t*, const char16_t*> cases[] = {
      // path, result, object afterwards
      {u"c:\\dir\\file.txt\\\\", u"file.txt", u"file.txt"},  // trailing backslashes, not a folder
      {u"C:\\work\\file.txt", u"file.txt", u"file.txt"},
      {u"C:\\work\\dir.x\\", u"", u"C:\\work\\dir.x"},  // an existing folder: no name, trimmed
      {u"C:\\WORK", u"", u"C:\\WORK"},
      {u"plain", u"plain", u"plain"},
      {u"\\\\\\", u"", u""},
      {u"", u"", u""},
  };
  for (const auto& [path, result, after] : cases) {
    CZVPathString p(path);
    EXPECT_EQ(p.GetFileName(), result) << Narrow(path);
    EXPECT_EQ(p, after) << Narrow(path);
  }
}

TEST_F(CZVPathStringTest, RemoveFileNameKeepsFolders) {
  // The cut is at the last backslash, whether or not that folder exists, as "missing" shows. A
  // path with no backslash is kept whole.
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"C:\\work\\file.txt", u"C:\\work"},
      {u"C:\\work\\missing\\x.bin", u"C:\\work\\missing"},
      {u"C:\\work\\dir.x", u"C:\\work\\dir.x"},  // an existing folder stays
      {u"nobackslash", u"nobackslash"},
  };
  for (const auto& [path, after] : cases) {
    CZVPathString p(path);
    p.RemoveFileName();
    EXPECT_EQ(p, after) << Narrow(path);
  }
}

TEST_F(CZVPathStringTest, ExistenceTests) {
  struct Case {
    const char16_t* path;
    BOOL exists, directory, empty;
  };
  // FileExists holds for files and folders alike and ignores case. IsDirectoryEmpty is TRUE only
  // for the empty fixture folder, even with a trailing backslash.
  const Case cases[] = {
      {u"C:\\work\\file.txt", TRUE, FALSE, FALSE},
      {u"c:\\WORK\\FILE.TXT", TRUE, FALSE, FALSE},
      {u"C:\\work\\dir.x", TRUE, TRUE, FALSE},
      {u"C:\\work\\empty\\", TRUE, TRUE, TRUE},
      {u"C:\\work\\missing", FALSE, FALSE, FALSE},
      {u"", FALSE, FALSE, FALSE},
  };
  for (const auto& c : cases) {
    const CZVPathString p(c.path);
    EXPECT_EQ(p.FileExists(), c.exists) << Narrow(c.path);
    EXPECT_EQ(p.IsDirectory(), c.directory) << Narrow(c.path);
    EXPECT_EQ(p.IsDirectoryEmpty(), c.empty) << Narrow(c.path);
  }
}

}  // namespace
