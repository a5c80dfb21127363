/*
 * Tests privilege names and token adjustment on a built machine. LookupPrivilegeValueW maps names,
 * whatever their case, to fixed LUIDs. AdjustTokenPrivileges changes only the privileges the
 * machine's spec grants and can report their previous state. Token calls check the handle and the
 * rights the token was opened with. TokenScope closes each token, and One builds a single-entry
 * TOKEN_PRIVILEGES for a named privilege.
 */
#include <gtest/gtest.h>

#include "platform/testing/machine_builder.h"
#include "platform/testing/win32_test.h"
#include "win/files.h"
#include "win/security.h"

namespace {

using zvtesting::MachineBuilder;

struct TokenScope {
  HANDLE h = nullptr;
  ~TokenScope() {
    if (h) CloseHandle(h);
  }
};

TOKEN_PRIVILEGES One(const WCHAR* name, DWORD attributes) {
  // A count of 1 and one entry, whose LUID is filled in by the lookup; if the lookup fails the
  // LUID stays zero and the failure is recorded without stopping the test.
  TOKEN_PRIVILEGES tp{1, {{{0, 0}, attributes}}};
  EXPECT_TRUE(LookupPrivilegeValueW(nullptr, name, &tp.Privileges[0].Luid)) << "no privilege named so";
  return tp;
}

}  // namespace

TEST(PrivilegeTest, NamesHaveTheirWindowsValues) {
  MachineBuilder m;
  m.Build();
  const std::pair<const WCHAR*, DWORD> cases[] = {
      {u"SeSecurityPrivilege", 8}, {u"SeBackupPrivilege", 17}, {u"SeRestorePrivilege", 18},
      {u"seshutdownprivilege", 19}, {u"SeDebugPrivilege", 20},
  };
  for (const auto& [name, luid] : cases) {
    LUID value{};
    EXPECT_WIN32_OK(LookupPrivilegeValueW(nullptr, name, &value));
    EXPECT_EQ(value.LowPart, luid);
    EXPECT_EQ(value.HighPart, 0);
  }
  LUID value{};
  EXPECT_FALSE(LookupPrivilegeValueW(nullptr, u"SeNoSuchPrivilege", &value));
  EXPECT_LAST_ERROR(ERROR_NO_SUCH_PRIVILEGE);
}

// AdjustTokenPrivileges succeeds even for a privilege the token lacks; only the last error tells.
TEST(PrivilegeTest, OnlyHeldPrivilegesCanBeEnabled) {
  MachineBuilder m;
  // The spec grants only backup and restore, so the security privilege below is not held.
  m.RawXml("<privileges>SeBackupPrivilege SeRestorePrivilege</privileges>").Build();
  TokenScope token;
  ASSERT_WIN32_OK(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token.h));

  TOKEN_PRIVILEGES backup = One(u"SeBackupPrivilege", SE_PRIVILEGE_ENABLED);
  TOKEN_PRIVILEGES previous{};
  DWORD length = 0;
  // previous receives the state before the change, one entry for the one privilege changed.
  ASSERT_WIN32_OK(AdjustTokenPrivileges(token.h, FALSE, &backup, sizeof(previous), &previous, &length));
  EXPECT_LAST_ERROR(ERROR_SUCCESS);
  EXPECT_EQ(previous.PrivilegeCount, 1u);
  EXPECT_EQ(previous.Privileges[0].Attributes, 0u) << "was disabled before";

  TOKEN_PRIVILEGES security = One(u"SeSecurityPrivilege", SE_PRIVILEGE_ENABLED);
  // With a length of 0 and null pointers, no previous state is asked for.
  ASSERT_WIN32_OK(AdjustTokenPrivileges(token.h, FALSE, &security, 0, nullptr, nullptr));
  EXPECT_LAST_ERROR(ERROR_NOT_ALL_ASSIGNED);

  TOKEN_PRIVILEGES off = One(u"SeBackupPrivilege", 0);
  // Disabling reports the enabled state set earlier, so changes stay on the token between calls.
  ASSERT_WIN32_OK(AdjustTokenPrivileges(token.h, FALSE, &off, sizeof(previous), &previous, &length));
  EXPECT_EQ(previous.PrivilegeCount, 1u);
  EXPECT_EQ(previous.Privileges[0].Attributes, SE_PRIVILEGE_ENABLED);
}

TEST(PrivilegeTest, TokenRightsAndHandlesAreChecked) {
  MachineBuilder m;
  m.Build();
  TokenScope queryOnly;
  ASSERT_WIN32_OK(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &queryOnly.h));
  TOKEN_PRIVILEGES backup = One(u"SeBackupPrivilege", SE_PRIVILEGE_ENABLED);
  // Adjusting needs TOKEN_ADJUST_PRIVILEGES, so a token opened for query alone is denied.
  EXPECT_FALSE(AdjustTokenPrivileges(queryOnly.h, FALSE, &backup, 0, nullptr, nullptr));
  EXPECT_LAST_ERROR(ERROR_ACCESS_DENIED);
  EXPECT_FALSE(AdjustTokenPrivileges(nullptr, FALSE, &backup, 0, nullptr, nullptr));
  EXPECT_LAST_ERROR(ERROR_INVALID_HANDLE);
  HANDLE other = nullptr;
  // A value that is not a process handle is refused as a bad parameter.
  EXPECT_FALSE(OpenProcessToken(reinterpret_cast<HANDLE>(0x1234), TOKEN_QUERY, &other));
  EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER);
}
