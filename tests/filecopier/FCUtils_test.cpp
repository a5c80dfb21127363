// FCUtils: the Windows generation (running and, in a preinstallation environment, installed on
// disk), file and folder sizes and times, free space, folder deletion, helper programs.
#include "filecopier/FCUtils.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <tuple>

#include "platform/testing/disk_fixtures.h"
#include "platform/testing/machine_builder.h"
#include "platform/testing/win32_test.h"
#include "platform/testing/windows_fixture.h"
#include "tests/filecopier/support/offline_hives.h"
#include "win/clock.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/process.h"
#include "win/text.h"

namespace zvfilecopier {
namespace {

using zvtesting::MachineBuilder;
using zvtesting::ScopedFault;

constexpr std::uint64_t MiB = 1024 * 1024;

// A running Windows of that version: its folder holds the shell, so this is no preinstallation
// environment.
void RunningWindows(MachineBuilder& m, DWORD major, DWORD minor, DWORD build) {
  m.Windows(major, minor, build).Drive(u'C').File(u"C:\\WINDOWS\\explorer.exe", "MZ");
}

TEST(OSVersionTest, GenerationOfTheRunningWindows) {
  struct Case {
    DWORD major, minor, build;
    const char16_t* text;
  } cases[] = {
      {4, 0, 1381, u"WinXP"},     {5, 0, 2195, u"WinXP"},    {5, 1, 2600, u"WinXP"},
      {5, 2, 3790, u"WinVista"},  {6, 0, 6002, u"WinVista"}, {6, 1, 7000, u"WinVista"},
      {6, 1, 7001, u"Win7"},      {6, 1, 7600, u"Win7"},     {6, 2, 9200, u"Win7"},
      {10, 0, 19041, u"Win7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.major << "." << c.minor << "." << c.build);
    MachineBuilder m;
    RunningWindows(m, c.major, c.minor, c.build);
    m.Build();
    EXPECT_FALSE(FCUtils::IsPE());
    ASSERT_TRUE(FCUtils::GetOSVersionString());
    EXPECT_EQ(FCUtils::OSVersionText(), c.text);
    EXPECT_EQ(FCUtils::IsXP(), std::u16string(c.text) == u"WinXP");
    EXPECT_EQ(FCUtils::IsVista(), std::u16string(c.text) == u"WinVista");
    EXPECT_EQ(FCUtils::IsSeven(), std::u16string(c.text) == u"Win7");
  }
}

// The tests compare the stored text; only GetOSVersionString identifies again. A failed version
// query empties the text, and the tests then identify again at their next call.
TEST(OSVersionTest, TestsReadTheStoredTextUntilTheNextIdentification) {
  MachineBuilder m;
  RunningWindows(m, 6, 1, 7601);
  m.Build();
  ASSERT_TRUE(FCUtils::GetOSVersionString());
  m.Windows(5, 1, 2600);  // written and loaded at once
  EXPECT_TRUE(FCUtils::IsSeven()) << "no new identification while a text is stored";
  EXPECT_FALSE(FCUtils::IsXP());
  {
    ScopedFault fault("GetVersionExW", ERROR_ACCESS_DENIED);
    EXPECT_FALSE(FCUtils::GetOSVersionString());
    EXPECT_EQ(fault.Hits(), 1u);
  }
  EXPECT_EQ(FCUtils::OSVersionText(), u"");
  EXPECT_TRUE(FCUtils::IsXP()) << "an empty text makes the next test identify again";
  EXPECT_EQ(FCUtils::OSVersionText(), u"WinXP");
}

// A preinstallation environment (no shell in its Windows folder on X:) identifies the Windows
// installed on the disk's partition C: from its offline hives.
class PreinstallationTest : public ::testing::Test {
 protected:
  void Install(const zvtesting::OfflineHives& hives, bool withDisk = true) {
    m_.Windows(6, 1, 7601).WindowsFolder(u"X:\\Windows").Drive(u'X').Directory(u"X:\\Windows").Drive(u'C');
    if (withDisk) {
      const std::string image = zvtesting::AddDisk(m_, 0, 32 * MiB);
      zvtesting::Sfdisk(image, "label: dos\n,24M,7\n");
      m_.DiskRegion(u'C', 0, 1);
    }
    zvtesting::AddWindowsInstallation(m_, {.folder = u"C:\\WINDOWS"});
    zvtesting::WriteOfflineHives(m_, u"C:\\WINDOWS\\SYSTEM32\\CONFIG", hives);
    m_.Build();
  }
  MachineBuilder m_;
};

TEST_F(PreinstallationTest, XpMediaCenterOnDiskIsWinXP) {
  Install({.currentVersion = u"5.1", .mediaCenterType = REG_DWORD});
  ASSERT_TRUE(FCUtils::IsPE());
  ASSERT_TRUE(FCUtils::GetOSVersionString());
  EXPECT_EQ(FCUtils::OSVersionText(), u"WinXP");
}

TEST_F(PreinstallationTest, Windows7OnDiskIsWin7) {
  Install({.currentVersion = u"6.1", .buildLabEx = u"7601.17514.amd64fre.win7sp1_rtm.101119-1850"});
  ASSERT_TRUE(FCUtils::GetOSVersionString());
  EXPECT_EQ(FCUtils::OSVersionText(), u"Win7");
}

// Server 2008 is none of the three generations: the identification fails, the text stays.
TEST_F(PreinstallationTest, Server2008OnDiskFailsAndKeepsTheText) {
  Install({.currentVersion = u"6.0", .editionId = u"ServerStandard",
           .buildLabEx = u"6001.18000.x86fre.longhorn_rtm.080118-1840"});
  {
    MachineBuilder running;
    RunningWindows(running, 6, 0, 6002);
    running.Build();
    ASSERT_TRUE(FCUtils::GetOSVersionString());
  }
  m_.Build();
  EXPECT_FALSE(FCUtils::GetOSVersionString());
  EXPECT_EQ(FCUtils::OSVersionText(), u"WinVista");
}

TEST_F(PreinstallationTest, NoInstalledWindowsFails) {
  Install({.currentVersion = u"6.1"}, /*withDisk=*/false);
  EXPECT_FALSE(FCUtils::GetOSVersionStringPE());
}

// ---- files and folders

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_.Drive(u'C')
        .File(u"C:\\tree\\a.bin", std::string(1000, 'a'))
        .File(u"C:\\tree\\sub\\b.bin", std::string(24, 'b'))
        .File(u"C:\\tree\\sub\\deeper\\c.bin", std::string(3, 'c'))
        .Directory(u"C:\\tree\\empty")
        .File(u"C:\\outside\\big.bin", std::string(5000, 'x'));
    m_.Symlink(u"C:\\tree\\link", m_.HostPath(u"C:\\outside"));
    m_.Build();
  }
  MachineBuilder m_;
};

// Files and folders are listed, sizes and counts are of files only, and a link to a folder of the
// drive is entered as that folder.
TEST_F(FilesTest, ListingSizesAndCounts) {
  std::set<wstring16> listed;
  FCUtils::ListFolderFiles(u"C:\\tree", listed);
  EXPECT_EQ(listed, (std::set<wstring16>{u"C:\\tree\\a.bin", u"C:\\tree\\empty", u"C:\\tree\\link",
                                         u"C:\\tree\\link\\big.bin", u"C:\\tree\\sub", u"C:\\tree\\sub\\b.bin",
                                         u"C:\\tree\\sub\\deeper", u"C:\\tree\\sub\\deeper\\c.bin"}));
  EXPECT_EQ(FCUtils::GetFolderSize(u"C:\\tree"), 6027);
  EXPECT_EQ(FCUtils::GetFolderSize(u"C:\\tree\\"), 6027);
  EXPECT_EQ(FCUtils::CountFolderFiles(u"C:\\tree"), 4);
  EXPECT_EQ(FCUtils::GetFolderSize(u"C:\\missing"), 0);
  EXPECT_EQ(FCUtils::GetFileSize(u"C:\\tree\\a.bin"), 1000);
  EXPECT_EQ(FCUtils::GetFileSize(u"C:\\tree\\none.bin"), -1);
  EXPECT_TRUE(FCUtils::FileExists(u"C:\\tree\\sub\\*.bin"));
  EXPECT_FALSE(FCUtils::FileExists(u"C:\\tree\\*.txt"));
}

// One walk answers what the separate walks do: the files' count and bytes, the largest file, the
// files a rule picks, and the first folder that cannot be listed (a link is probed, not entered).
TEST_F(FilesTest, OneWalkSummarisesTheFolder) {
  const FCUtils::FolderSummary sub =
      FCUtils::SummarizeFolder(u"C:\\tree\\sub", [](const wstring16& path) { return path.ends_with(u"\\c.bin"); });
  EXPECT_EQ(sub.files, FCUtils::CountFolderFiles(u"C:\\tree\\sub"));
  EXPECT_EQ(static_cast<LONGLONG>(sub.bytes), FCUtils::GetFolderSize(u"C:\\tree\\sub"));
  wstring16 largest;
  EXPECT_EQ(sub.largest, FCUtils::LargestFileBelow(u"C:\\tree\\sub", largest));
  EXPECT_EQ(sub.largestPath, largest);
  EXPECT_EQ(sub.largestPath, u"C:\\tree\\sub\\b.bin");
  EXPECT_EQ(sub.counted, 1u);
  EXPECT_EQ(sub.error, 0u);
  EXPECT_EQ(FCUtils::SummarizeFolder(u"C:\\tree\\empty").largest, -1) << "no file";

  for (const auto& [faulted, error] : {std::pair{u"C:\\tree\\sub\\deeper", ERROR_READ_FAULT},
                                       std::pair{u"C:\\tree\\sub", ERROR_ACCESS_DENIED}}) {
    SCOPED_TRACE(zvplatform::Utf16ToUtf8(faulted));
    const ScopedFault fault("FindFirstFileW", error, wstring16(faulted) + u"\\*", 1, true);
    const FCUtils::FolderSummary summary = FCUtils::SummarizeFolder(u"C:\\tree\\sub");
    EXPECT_EQ(summary.error, error);
    EXPECT_EQ(summary.unlistable, faulted);
    wstring16 unlistable;
    EXPECT_EQ(FCUtils::FindUnlistableFolder(u"C:\\tree\\sub", unlistable), error);
    EXPECT_EQ(unlistable, faulted);
  }
  // The tree's link stays on the drive: its files are the tree's, kept with their state below the tree.
  FCUtils::FolderSummary tree = FCUtils::SummarizeFolder(u"C:\\tree");
  EXPECT_EQ(tree.error, 0u);
  EXPECT_EQ(tree.files, 4);
  EXPECT_EQ(tree.largestPath, u"C:\\tree\\link\\big.bin");
  ASSERT_EQ(tree.states.size(), 4u);
  EXPECT_EQ(tree.states[0].path, u"a.bin");
  EXPECT_EQ(tree.states[1].path, u"link\\big.bin");
  EXPECT_EQ(tree.states[1].size, 5000u);
  // A link that leads out of the machine's folders, or back into its own path: a folder whose
  // files the copy would miss.
  for (const auto& [name, target, error] :
       {std::tuple{u"C:\\tree\\sub\\out", std::string("/"), static_cast<DWORD>(ERROR_PATH_NOT_FOUND)},
        std::tuple{u"C:\\tree\\sub\\up", m_.HostPath(u"C:\\tree"), static_cast<DWORD>(ERROR_CANT_RESOLVE_FILENAME)}}) {
    SCOPED_TRACE(zvplatform::Utf16ToUtf8(name));
    m_.Symlink(name, target);
    tree = FCUtils::SummarizeFolder(u"C:\\tree");
    EXPECT_EQ(tree.unlistable, name);
    EXPECT_EQ(tree.error, error);
    ASSERT_TRUE(RemoveDirectoryW(name));
  }
}

// The change check of a folder's files against a walk's states: a file rewritten in place (size or
// time), gone, or new is named; names compare as Windows compares them.
TEST_F(FilesTest, FolderChangesNameEachFileThatChanged) {
  const std::vector<FCUtils::FolderFileState> planned = FCUtils::SummarizeFolder(u"C:\\tree\\sub").states;
  EXPECT_TRUE(FCUtils::FolderChanges(u"C:\\tree\\sub", planned).empty());
  EXPECT_TRUE(FCUtils::FolderChanges(u"C:\\tree\\sub\\", planned).empty());
  std::vector<FCUtils::FolderFileState> upper = planned;
  for (auto& f : upper) f.path = zvplatform::ToUpper(f.path);
  EXPECT_TRUE(FCUtils::FolderChanges(u"C:\\tree\\sub", upper).empty()) << "the case of a name is no change";

  {
    zvtesting::UniqueHandle h(CreateFileW(u"C:\\tree\\sub\\deeper\\c.bin", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(h.valid());
    const FILETIME t = zvplatform::FileTimeFromUnixNs(1262304000LL * 1000000000 + 100);  // same size, new time
    ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &t));
  }
  ASSERT_TRUE(DeleteFileW(u"C:\\tree\\sub\\b.bin"));
  m_.File(u"C:\\tree\\sub\\new.txt", "n");
  const std::vector<FCUtils::FolderFileChange> changes = FCUtils::FolderChanges(u"C:\\tree\\sub", planned);
  ASSERT_EQ(changes.size(), 3u);
  std::map<wstring16, std::pair<bool, bool>> seen;  // planned, now
  for (const auto& c : changes) seen[c.path] = {c.planned.has_value(), c.now.has_value()};
  EXPECT_EQ(seen[u"C:\\tree\\sub\\deeper\\c.bin"], std::pair(true, true));
  EXPECT_EQ(seen[u"C:\\tree\\sub\\b.bin"], std::pair(true, false));
  EXPECT_EQ(seen[u"C:\\tree\\sub\\new.txt"], std::pair(false, true));
}

// A folder of many files is walked by several threads at once: its changes, its bytes and the
// folder it cannot list are what one walk in order finds.
TEST(ManyFilesTest, FolderChangesOfAFolderWalkedByThreadsAreTheOneWalks) {
  MachineBuilder m;
  m.Drive(u'C').File(u"C:\\big\\top.bin", "t").File(u"C:\\big\\one\\here.bin", "h");
  // One folder leads down to six of three folders of 40 files each.
  for (int s = 0; s < 6; ++s)
    for (int d = 0; d < 3; ++d)
      for (int f = 0; f < 40; ++f)
        m.File(zvplatform::Format(u"C:\\big\\one\\s%d\\d%d\\f%d.bin", s, d, f), std::string(s * 100 + d * 10 + f, 'x'));
  m.Build();
  const FCUtils::FolderSummary walk = FCUtils::SummarizeFolder(u"C:\\big");
  ASSERT_EQ(walk.error, 0u);
  const std::vector<FCUtils::FolderFileState>& planned = walk.states;
  ASSERT_EQ(planned.size(), 722u);

  ULONGLONG bytes = 0;
  EXPECT_TRUE(FCUtils::FolderChanges(u"C:\\big", planned, &bytes).empty());
  EXPECT_EQ(static_cast<LONGLONG>(bytes), FCUtils::GetFolderSize(u"C:\\big"));
  const std::vector<FCUtils::FolderFileState> reversed(planned.rbegin(), planned.rend());
  EXPECT_TRUE(FCUtils::FolderChanges(u"C:\\big", reversed).empty()) << "the plan's order is no change";

  {
    // Two folders of different threads' parts cannot be listed: the first in the walk's order is named.
    const ScopedFault first("FindFirstFileW", ERROR_READ_FAULT, u"C:\\big\\one\\s1\\d2\\*", 1, true);
    const ScopedFault second("FindFirstFileW", ERROR_ACCESS_DENIED, u"C:\\big\\one\\s4\\d0\\*", 1, true);
    const FCUtils::FolderSummary one = FCUtils::SummarizeFolder(u"C:\\big");
    ASSERT_NE(one.error, 0u);
    const std::vector<FCUtils::FolderFileChange> changes = FCUtils::FolderChanges(u"C:\\big", planned, &bytes);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].path, one.unlistable);
    EXPECT_FALSE(changes[0].planned || changes[0].now);
  }

  {
    zvtesting::UniqueHandle h(
        CreateFileW(u"C:\\big\\one\\s4\\d1\\f7.bin", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(h.valid());
    const FILETIME t = zvplatform::FileTimeFromUnixNs(1262304000LL * 1000000000);  // same size, other time
    ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &t));
  }
  ASSERT_TRUE(DeleteFileW(u"C:\\big\\one\\s1\\d0\\f3.bin"));
  m.File(u"C:\\big\\one\\s2\\d2\\new.bin", "n");
  m.File(u"C:\\big\\one\\s5\\d2\\f39.bin", "shorter");
  std::map<wstring16, std::pair<bool, bool>> seen;  // planned, now
  for (const auto& c : FCUtils::FolderChanges(u"C:\\big", planned, &bytes)) {
    EXPECT_FALSE(seen.count(c.path)) << zvplatform::Utf16ToUtf8(c.path) << " named twice";
    seen[c.path] = {c.planned.has_value(), c.now.has_value()};
  }
  EXPECT_EQ(seen, (std::map<wstring16, std::pair<bool, bool>>{{u"C:\\big\\one\\s4\\d1\\f7.bin", {true, true}},
                                                              {u"C:\\big\\one\\s1\\d0\\f3.bin", {true, false}},
                                                              {u"C:\\big\\one\\s2\\d2\\new.bin", {false, true}},
                                                              {u"C:\\big\\one\\s5\\d2\\f39.bin", {true, true}}}));
  EXPECT_EQ(static_cast<LONGLONG>(bytes), FCUtils::GetFolderSize(u"C:\\big"));
}

TEST_F(FilesTest, LastWriteTimeInSecondsSince1970) {
  zvtesting::UniqueHandle h(CreateFileW(u"C:\\tree\\a.bin", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(h.valid());
  const FILETIME t = zvplatform::FileTimeFromUnixNs(1262304000LL * 1000000000 + 999999999);  // 2010-01-01
  ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &t));
  LONGLONG seconds = -1;
  EXPECT_EQ(FCUtils::GetLastModifDateForPath(u"C:\\tree\\a.bin", seconds), S_OK);
  EXPECT_EQ(seconds, 1262304000);
  EXPECT_EQ(FCUtils::GetLastModifDateForPath(u"C:\\tree\\gone.bin", seconds), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(seconds, 0);
}

TEST(FreeSpaceTest, WholeMegabytesOfFreeSpace) {
  MachineBuilder m;
  m.Drive(u'C').Drive(u'E').FreeSpace(u'E', 3 * MiB / 2).Build();
  EXPECT_EQ(FCUtils::GetFreeSpace(u"E:\\"), 1u);
  EXPECT_EQ(FCUtils::GetFreeSpace(u"Q:\\"), 0u) << "no such drive";
}

TEST_F(FilesTest, DeleteFolderRemovesTheTreeButNotWhatALinkLeadsTo) {
  ASSERT_TRUE(SetFileAttributesW(u"C:\\tree\\sub\\b.bin", FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(FCUtils::DeleteFolder(u"C:\\tree"));
  EXPECT_FALSE(m_.Exists(u"C:\\tree"));
  EXPECT_TRUE(m_.Exists(u"C:\\outside\\big.bin"));
  EXPECT_FALSE(FCUtils::DeleteFolder(u"C:\\tree")) << "nothing left to delete";
  EXPECT_TRUE(FCUtils::DeleteFolder(u"C:\\outside\\big.bin")) << "a file goes too";
}

TEST(ContainsNoCaseTest, IgnoresCase) {
  EXPECT_TRUE(FCUtils::ContainsNoCase(u"recycler", u"E:\\RECYCLER\\x"));
  EXPECT_TRUE(FCUtils::ContainsNoCase(u"", u"E:\\"));
  EXPECT_FALSE(FCUtils::ContainsNoCase(u"E:\\Data", u"E:\\Dat"));
}

// ---- helper programs

class RunProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_.Drive(u'C').Directory(u"C:\\WINDOWS\\system32").Build();
    m_.Tool(u"zvstandin.exe", ZV_TEST_STANDIN);
  }
  MachineBuilder m_;
};

// Each argument reaches the program as one argument, whatever it holds: blanks, quotes,
// backslashes before quotes and at the end, shell syntax, nothing at all.
TEST_F(RunProgramTest, ArgumentsReachTheProgramExactly) {
  const std::vector<wstring16> args = {u"record",      u"C:\\out.txt", u"two words", u"a\"b",     u"c:\\dir\\",
                                       u"c:\\my dir\\", u"x\\\\\"y",  u"",          u"$(touch x);|&", u"\t"};
  DWORD code = 99;
  EXPECT_GT(FCUtils::RunProgram(u"zvstandin.exe", args, code), 32);
  EXPECT_EQ(code, 0u);
  std::string expected = "zvstandin.exe\n";
  for (const wstring16& a : args) expected += zvplatform::Utf16ToUtf8(a) + "\n";
  EXPECT_EQ(m_.ReadFile(u"C:\\out.txt"), expected);
}

TEST_F(RunProgramTest, ExitCodeAndLaunchFailure) {
  DWORD code = 0;
  EXPECT_EQ(FCUtils::RunProgram(u"C:\\WINDOWS\\system32\\zvstandin.exe", {u"exit", u"7"}, code), 33);
  EXPECT_EQ(code, 7u);

  code = 0;
  EXPECT_EQ(FCUtils::RunProgram(u"missing.exe", {}, code), 2) << "the shell's 'file not found'";
  EXPECT_NE(code, 0u) << "a program that never ran did not succeed";
  EXPECT_LAST_ERROR(ERROR_FILE_NOT_FOUND);
  code = 0;
  EXPECT_EQ(FCUtils::RunProgram(u"zvstandin\" exit 0", {}, code), 0) << "a name cannot smuggle arguments in";
  EXPECT_NE(code, 0u);
}

// A program that does not end is waited for as long as the bound on the platform clock, then
// ended; it never counts as a success.
TEST_F(RunProgramTest, AHangingProgramIsEndedAtTheBound) {
  zvplatform::ScopedVirtualTime clock(SYSTEMTIME{2010, 1, 5, 1, 0, 0, 0, 0});
  const ULONGLONG before = GetTickCount64();
  DWORD code = 0;
  EXPECT_EQ(FCUtils::RunProgram(u"zvstandin.exe", {u"hang"}, code, 3000), 33);
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_GE(GetTickCount64() - before, 3000u);
  EXPECT_LT(GetTickCount64() - before, 3200u);
}

}  // namespace
}  // namespace zvfilecopier
