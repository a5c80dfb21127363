#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/testing/machine_builder.h"
#include "platform/testing/win32_test.h"
#include "win/security.h"
#include "win/text.h"
#include "win/system.h"

namespace {
using zvtesting::MachineBuilder;
}  // namespace

TEST(VersionTest, GetVersionExAnswersTheMachinesWindows) {
  struct Case {
    DWORD major, minor, build;
    WORD sp;
    const char16_t* csd;
  };
  const Case cases[] = {{5, 1, 2600, 3, u"Service Pack 3"}, {6, 1, 7600, 0, u""}, {6, 0, 6002, 2, u"Service Pack 2"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.build);
    MachineBuilder m;
    m.Windows(c.major, c.minor, c.build, c.sp).Build();
    OSVERSIONINFOEXW ex{};
    ex.dwOSVersionInfoSize = sizeof(ex);
    ASSERT_WIN32_OK(GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&ex)));
    EXPECT_EQ(ex.dwMajorVersion, c.major);
    EXPECT_EQ(ex.dwMinorVersion, c.minor);
    EXPECT_EQ(ex.dwBuildNumber, c.build);
    EXPECT_EQ(ex.dwPlatformId, VER_PLATFORM_WIN32_NT);
    EXPECT_EQ(std::u16string(ex.szCSDVersion), c.csd);
    EXPECT_EQ(ex.wServicePackMajor, c.sp);
    EXPECT_EQ(ex.wProductType, VER_NT_WORKSTATION);
    // The ANSI records carry the same answer.
    OSVERSIONINFOEXA exA{};
    exA.dwOSVersionInfoSize = sizeof(exA);
    ASSERT_WIN32_OK(GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&exA)));
    EXPECT_EQ(exA.dwBuildNumber, c.build);
    EXPECT_EQ(std::u16string(c.csd), std::u16string(exA.szCSDVersion, exA.szCSDVersion + std::char_traits<char>::length(exA.szCSDVersion)));
    EXPECT_EQ(exA.wServicePackMajor, c.sp);
    OSVERSIONINFOA plainA{};
    plainA.dwOSVersionInfoSize = sizeof(plainA);
    ASSERT_WIN32_OK(GetVersionExA(&plainA));
    EXPECT_EQ(plainA.dwMinorVersion, c.minor);
  }
  MachineBuilder m;
  m.Build();
  OSVERSIONINFOW plain{};
  plain.dwOSVersionInfoSize = sizeof(plain) + 1;
  EXPECT_FALSE(GetVersionExW(&plain));
  EXPECT_LAST_ERROR(ERROR_INSUFFICIENT_BUFFER);
  OSVERSIONINFOA plainA{};
  plainA.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
  EXPECT_FALSE(GetVersionExA(&plainA));
  EXPECT_LAST_ERROR(ERROR_INSUFFICIENT_BUFFER);
}

// Redirection is a per-thread switch that exists only under WOW64.
TEST(Wow64Test, RedirectionSwitchesOnlyUnderWow64) {
  for (bool wow64 : {false, true}) {
    SCOPED_TRACE(wow64);
    MachineBuilder m;
    m.Architecture(wow64 ? u"x64" : u"x86", wow64).Build();
    BOOL isWow64 = -1;
    ASSERT_WIN32_OK(IsWow64Process(GetCurrentProcess(), &isWow64));
    EXPECT_EQ(isWow64, wow64 ? TRUE : FALSE);
    PVOID old = nullptr;
    if (!wow64) {
      EXPECT_FALSE(Wow64DisableWow64FsRedirection(&old));
      EXPECT_LAST_ERROR(ERROR_INVALID_FUNCTION);
      EXPECT_FALSE(Wow64EnableWow64FsRedirection(TRUE));
      EXPECT_LAST_ERROR(ERROR_INVALID_FUNCTION);
      continue;
    }
    ASSERT_WIN32_OK(Wow64DisableWow64FsRedirection(&old));
    EXPECT_TRUE(zvplatform::FsRedirectionDisabled());
    PVOID nested = nullptr;
    ASSERT_WIN32_OK(Wow64DisableWow64FsRedirection(&nested));
    ASSERT_WIN32_OK(Wow64RevertWow64FsRedirection(nested));
    EXPECT_TRUE(zvplatform::FsRedirectionDisabled()) << "reverting the nested switch keeps the outer one";
    ASSERT_WIN32_OK(Wow64RevertWow64FsRedirection(old));
    EXPECT_FALSE(zvplatform::FsRedirectionDisabled());
    bool otherThread = true;
    ASSERT_WIN32_OK(Wow64DisableWow64FsRedirection(&old));
    std::thread([&] { otherThread = zvplatform::FsRedirectionDisabled(); }).join();
    EXPECT_FALSE(otherThread);
    EXPECT_TRUE(Wow64EnableWow64FsRedirection(TRUE));
    EXPECT_FALSE(zvplatform::FsRedirectionDisabled());
  }
}

// The common application-data folder lies on the Windows folder's drive and changed its place with
// Vista; it is made only when asked.
TEST(ShellFolderTest, CommonAppDataFollowsTheWindowsGeneration) {
  struct Case {
    DWORD major;
    const char16_t* windowsFolder;
    const char16_t* folder;
  } cases[] = {{5, u"C:\\WINDOWS", u"C:\\Documents and Settings\\All Users\\Application Data"},
               {6, u"C:\\Windows", u"C:\\ProgramData"},
               {6, u"D:\\Win", u"D:\\ProgramData"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(zvplatform::Utf16ToUtf8(c.folder));
    MachineBuilder m;
    m.Windows(c.major, 1, 2600).WindowsFolder(c.windowsFolder).Drive(u'C').Drive(u'D').Build();
    WCHAR path[MAX_PATH] = u"old";
    EXPECT_FALSE(SHGetSpecialFolderPathW(nullptr, path, CSIDL_COMMON_APPDATA, FALSE));
    EXPECT_LAST_ERROR(ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(std::u16string(path), u"old");
    ASSERT_WIN32_OK(SHGetSpecialFolderPathW(nullptr, path, CSIDL_COMMON_APPDATA, TRUE));
    EXPECT_EQ(std::u16string(path), c.folder);
    EXPECT_TRUE(m.Exists(c.folder)) << "made on request";
    ASSERT_WIN32_OK(SHGetSpecialFolderPathW(nullptr, path, CSIDL_COMMON_APPDATA, FALSE));
    EXPECT_EQ(std::u16string(path), c.folder);
  }
  MachineBuilder m;
  m.Drive(u'C').Build();
  WCHAR path[MAX_PATH] = {};
  EXPECT_FALSE(SHGetSpecialFolderPathW(nullptr, path, 0x001A /* the user's application data */, TRUE));
  EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(SHGetSpecialFolderPathW(nullptr, nullptr, CSIDL_COMMON_APPDATA, TRUE));
  EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER);
}
