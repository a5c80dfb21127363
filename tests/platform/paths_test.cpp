#include <gtest/gtest.h>

#include <filesystem>

#include "machine/paths.h"
#include "testing/machine_builder.h"
#include "testing/win32_test.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/text.h"

using zvplatform::ParseWindowsPath;
using zvplatform::WinPath;
using zvtesting::DriveKind;
using zvtesting::MachineBuilder;

namespace {

struct ParseCase {
  const char16_t* in;
  const char16_t* cwd;
  const char16_t* full;  // nullptr: the parse fails with `error`
  DWORD error;
};

// Windows normalisation, as GetFullPathNameW shows it.
const ParseCase kParseCases[] = {
    {u"C:\\a\\b", u"C:\\", u"C:\\a\\b", 0},
    {u"c:/a//b/", u"C:\\", u"C:\\a\\b", 0},
    {u"C:\\a\\..\\..\\..\\b", u"C:\\", u"C:\\b", 0},          // ".." stops at the root
    {u"C:\\..", u"C:\\", u"C:\\", 0},
    {u"C:\\a.\\b", u"C:\\", u"C:\\a\\b", 0},                   // one trailing dot of a folder goes
    {u"C:\\a..\\b", u"C:\\", u"C:\\a..\\b", 0},                // two stay
    {u"C:\\a\\b. . ", u"C:\\", u"C:\\a\\b", 0},                // last: trailing dots and blanks go
    {u"C:\\a\\...", u"C:\\", u"C:\\a", 0},
    {u"C:\\a\\.\\b", u"C:\\", u"C:\\a\\b", 0},
    {u"x", u"C:\\dir", u"C:\\dir\\x", 0},                      // relative to the current directory
    {u"..\\x", u"C:\\dir\\sub", u"C:\\dir\\x", 0},
    {u"\\x", u"D:\\dir", u"D:\\x", 0},                         // root of the current drive
    {u"C:x", u"C:\\dir", u"C:\\dir\\x", 0},                    // drive-relative, same drive
    {u"E:x", u"C:\\dir", u"E:\\x", 0},                         // drive-relative, other drive: its root
    {u"\\\\srv\\share\\a\\..\\..\\b", u"C:\\", u"\\\\srv\\share\\b", 0},  // a share root is a root
    {u"\\\\?\\UNC\\srv\\share\\a.", u"C:\\", u"\\\\srv\\share\\a.", 0},
    {u"\\\\?\\C:\\a. ", u"C:\\", u"C:\\a. ", 0},               // \\?\ keeps names as given
    {u"\\\\?\\Volume{0123}\\d\\f", u"C:\\", u"\\\\?\\Volume{0123}\\d\\f", 0},
    {u"\\\\.\\C:", u"C:\\", u"\\\\.\\C:", 0},                  // the volume device
    {u"\\\\.\\c:\\a", u"C:\\", u"C:\\a", 0},                   // a file through the device namespace
    {u"\\\\.\\PhysicalDrive0", u"C:\\", u"\\\\.\\PhysicalDrive0", 0},
    {u"\\\\srv", u"C:\\", nullptr, ERROR_BAD_PATHNAME},
    {u"C:\\a<b", u"C:\\", nullptr, ERROR_INVALID_NAME},
    {u"C:\\a\\b:c", u"C:\\", nullptr, ERROR_INVALID_NAME},
    {u"", u"C:\\", nullptr, ERROR_PATH_NOT_FOUND},
};

TEST(PathParseTest, WindowsNormalisation) {
  for (const ParseCase& c : kParseCases) {
    SCOPED_TRACE(zvplatform::Utf16ToUtf8(c.in));
    WinPath w;
    DWORD e = ParseWindowsPath(c.in, c.cwd, &w);
    if (c.full) {
      ASSERT_EQ(e, 0u);
      EXPECT_EQ(zvplatform::Utf16ToUtf8(w.Full()), zvplatform::Utf16ToUtf8(c.full));
    } else {
      EXPECT_EQ(e, c.error);
    }
  }
}

class PathResolveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m.Drive(u'C')
        .Drive(u'D', DriveKind::CdRom)
        .Drive(u'E', DriveKind::Removable, u"FAT32", u"USB")
        .Share(u"nas", u"Backup")
        .File(u"C:\\Data\\Report.TXT", "r")
        .File(u"C:\\Data\\Sub\\deep.bin", "d")
        .File(u"E:\\onusb.txt", "u")
        .File(u"\\\\nas\\Backup\\set\\1.zv", "1")
        .Build();
  }
  MachineBuilder m;
};

struct ResolveCase {
  const char16_t* in;
  const char* host;  // below the machine folder; nullptr: resolution fails with `error`
  DWORD error;       // resolution error, or the missing error when host is given
};

TEST_F(PathResolveTest, MapsWindowsPathsToHostFiles) {
  const ResolveCase cases[] = {
      {u"C:\\Data\\Report.TXT", "drives/C/Data/Report.TXT", 0},
      {u"c:\\data\\report.txt", "drives/C/Data/Report.TXT", 0},          // case-insensitive, real names
      {u"C:\\DATA\\sub\\DEEP.BIN", "drives/C/Data/Sub/deep.bin", 0},
      {u"C:\\..\\..\\Data\\Report.txt", "drives/C/Data/Report.TXT", 0}, // ".." at the root
      {u"C:\\Data\\Report.txt.", "drives/C/Data/Report.TXT", 0},         // trailing dot
      {u"C:\\Data\\Report.txt  ", "drives/C/Data/Report.TXT", 0},        // trailing blanks
      {u"C:/Data/Sub/", "drives/C/Data/Sub", 0},
      {u"\\\\NAS\\backup\\SET\\1.zv", "shares/nas/Backup/set/1.zv", 0},  // UNC
      {u"\\\\?\\UNC\\nas\\Backup\\set\\1.zv", "shares/nas/Backup/set/1.zv", 0},
      {u"\\\\?\\Volume{5a56c0de-0000-4000-8000-000000000045}\\onusb.txt", "drives/E/onusb.txt", 0},
      {u"\\\\?\\VOLUME{5A56C0DE-0000-4000-8000-000000000045}\\", "drives/E", 0},
      {u"\\\\.\\E:\\onusb.txt", "drives/E/onusb.txt", 0},
      {u"C:\\Data\\missing.txt", "drives/C/Data/missing.txt", ERROR_FILE_NOT_FOUND},
      {u"C:\\Nope\\missing.txt", "drives/C/Nope/missing.txt", ERROR_PATH_NOT_FOUND},
      {u"C:\\Data\\Report.TXT\\x", "drives/C/Data/Report.TXT/x", ERROR_PATH_NOT_FOUND},  // a file on the way
      {u"Q:\\x", nullptr, ERROR_PATH_NOT_FOUND},                         // no such drive
      {u"D:\\x", nullptr, ERROR_NOT_READY},                              // CD-ROM without medium
      {u"\\\\other\\Backup\\x", nullptr, ERROR_BAD_NETPATH},
      {u"\\\\nas\\private\\x", nullptr, ERROR_BAD_NET_NAME},
      {u"\\\\?\\Volume{00000000-0000-0000-0000-000000000000}\\x", nullptr, ERROR_PATH_NOT_FOUND},
      {u"C:\\Data\\a*b", nullptr, ERROR_INVALID_NAME},
  };
  for (const ResolveCase& c : cases) {
    SCOPED_TRACE(zvplatform::Utf16ToUtf8(c.in));
    zvplatform::ResolvedPath rp;
    DWORD e = zvplatform::ResolvePath(c.in, &rp);
    if (!c.host) {
      EXPECT_EQ(e, c.error);
      continue;
    }
    ASSERT_EQ(e, 0u);
    EXPECT_EQ(rp.host, m.Folder() + "/" + c.host);
    EXPECT_EQ(rp.MissingError(), c.error);
  }
}

// The plain-path lane must give what LocatePath gives, and decline every path that the general
// parse would change (trimming, "." and "..", other separators), refuse, or send elsewhere.
TEST_F(PathResolveTest, PlainPathsLocateAsTheGeneralParseDoes) {
  const struct {
    const char16_t* in;
    bool plain;
  } cases[] = {
      {u"C:\\Data\\Report.TXT", true},
      {u"c:\\data\\new.txt", true},                  // the drive letter in any case; names as written
      {u"C:\\Daten\\Gr\u00f6\u00dfe \u00e9t\u00e9.txt", true},
      {u"C:\\d\\\U0001F600.bin", true},              // a surrogate pair
      {u"C:\\a..b\\.hidden", true},                 // dots inside or leading stay as written
      {u"E:\\onusb.txt", true},
      {u"C:\\", false},                               // the root
      {u"C:\\Data\\Report.txt.", false},              // trailing dot, blank: trimmed
      {u"C:\\Data\\Report.txt ", false},
      {u"C:\\Data.\\x", false},                       // a folder's trailing dot goes
      {u"C:\\Data \\x", false},
      {u"C:\\Data\\.\\x", false},
      {u"C:\\Data\\..\\x", false},
      {u"C:\\Data\\\\x", false},                      // separators that collapse
      {u"C:\\Data\\x\\", false},
      {u"C:/Data/x", false},
      {u"C:\\Data/x", false},
      {u"C:\\Data\\a*b", false},                      // wildcards and refused characters
      {u"C:\\Data\\a?b", false},
      {u"C:\\Data\\a<b", false},
      {u"C:\\Data\\a:b", false},
      {u"C:\\Data\\a\tb", false},
      {u"C:\\d\\\xD83D.bin", false},                // an unpaired surrogate
      {u"C:\\Data\\nul.txt", false},                  // reserved device names
      {u"C:\\Data\\COM1", false},
      {u"C:\\Data\\lpt9 .log", false},
      {u"D:\\x", false},                              // CD-ROM
      {u"Q:\\x", false},                              // no such drive
      {u"C:x", false},                                // relative forms
      {u"x\\y", false},
      {u"\\x", false},
      {u"\\\\nas\\Backup\\set\\1.zv", false},       // UNC, \\?\ and device forms
      {u"\\\\?\\C:\\Data\\x", false},
      {u"\\\\.\\C:\\Data\\x", false},
  };
  auto machine = zvplatform::machine::Current();
  ASSERT_NE(machine, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(zvplatform::Utf16ToUtf8(c.in));
    zvplatform::PlainPath plain;
    const bool taken = zvplatform::LocatePlainPath(c.in, *machine, &plain);
    EXPECT_EQ(taken, c.plain);
    if (!taken) continue;
    zvplatform::ResolvedPath general;
    ASSERT_EQ(zvplatform::LocatePath(c.in, &general), 0u);
    EXPECT_EQ(plain.host, general.host);
    EXPECT_EQ(plain.drive, general.drive);
    EXPECT_EQ(plain.name, general.win.components.back());
    std::u16string full(c.in);
    full[0] = zvplatform::ToUpper(full[0]);
    EXPECT_EQ(full, general.Full());  // the Windows form a copy reports to the fault table
  }
}

TEST_F(PathResolveTest, GetFullPathNameFollowsTheCurrentDirectory) {
  ASSERT_WIN32_OK(SetCurrentDirectoryW(u"c:\\data\\sub"));
  WCHAR buf[MAX_PATH];
  LPWSTR part = nullptr;
  DWORD n = GetFullPathNameW(u"..\\x.txt", MAX_PATH, buf, &part);
  EXPECT_EQ(std::u16string(buf, n), u"C:\\data\\x.txt");  // as typed, like Windows
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(std::u16string(part), u"x.txt");
  EXPECT_EQ(GetFullPathNameW(u"..\\x.txt", 5, buf, nullptr), 14u);  // size needed, terminator included
  n = GetCurrentDirectoryW(MAX_PATH, buf);
  EXPECT_EQ(std::u16string(buf, n), u"C:\\data\\sub");
  EXPECT_FALSE(SetCurrentDirectoryW(u"C:\\Data\\Report.TXT"));
  EXPECT_LAST_ERROR(ERROR_DIRECTORY);
}

TEST_F(PathResolveTest, LinksInsideADriveAreReportedAndNotFollowedOutside) {
  // A link pointing out of the drive folder must not lead the machine to host files.
  m.Symlink(u"C:\\out", "/etc");
  DWORD a = GetFileAttributesW(u"C:\\out");
  ASSERT_NE(a, INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(a & FILE_ATTRIBUTE_REPARSE_POINT);
  EXPECT_EQ(GetFileAttributesW(u"C:\\out\\passwd"), INVALID_FILE_ATTRIBUTES);
  EXPECT_LAST_ERROR(ERROR_ACCESS_DENIED);
}

}  // namespace

// Windows hands \\?\ paths back as given: no "..", dot or blank is interpreted.
TEST_F(PathResolveTest, GetFullPathNameLeavesLiteralPathsAsGiven) {
  struct Case {
    const char16_t* in;
    const char16_t* part;  // nullptr: no file part
  } const cases[] = {
      {u"\\\\?\\C:\\a\\..\\b", u"b"},
      {u"\\\\?\\C:\\a\\.\\b. ", u"b. "},
      {u"\\\\?\\UNC\\nas\\Backup\\x\\..\\y", u"y"},
      {u"\\\\?\\C:\\dir\\", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(zvplatform::Utf16ToUtf8(c.in));
    WCHAR buf[MAX_PATH];
    LPWSTR part = nullptr;
    const std::u16string in(c.in);
    ASSERT_EQ(GetFullPathNameW(c.in, MAX_PATH, buf, &part), in.size());
    EXPECT_EQ(std::u16string(buf), in);
    if (c.part) {
      ASSERT_NE(part, nullptr);
      EXPECT_EQ(std::u16string(part), c.part);
    } else {
      EXPECT_EQ(part, nullptr);
    }
    EXPECT_EQ(GetFullPathNameW(c.in, 3, buf, nullptr), in.size() + 1);  // size needed
  }
}

// A drive's folder replaced by a link (inside the machine) while the machine is loaded: names in
// any case are found through it, as exact names are.
TEST_F(PathResolveTest, CaseFoldedNamesFollowADriveFolderSwappedForALink) {
  zvplatform::ResolvedPath before;
  ASSERT_EQ(zvplatform::ResolvePath(u"C:\\DATA\\REPORT.txt", &before), 0u);  // fills the listings
  ASSERT_TRUE(before.Exists());
  const std::string root = before.root;
  const std::string moved = root + ".moved";
  std::filesystem::rename(root, moved);
  std::filesystem::create_directory_symlink(moved, root);
  for (const char16_t* path : {u"C:\\Data\\Report.TXT", u"C:\\DATA\\REPORT.TXT", u"c:\\data\\report.txt"}) {
    SCOPED_TRACE(zvplatform::Utf16ToUtf8(path));
    zvplatform::ResolvedPath rp;
    ASSERT_EQ(zvplatform::ResolvePath(path, &rp), 0u);
    EXPECT_TRUE(rp.Exists());
    EXPECT_NE(GetFileAttributesW(path), INVALID_FILE_ATTRIBUTES);
  }
}
