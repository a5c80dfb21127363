// Connections to the machine's shares: who is admitted, what is refused with which code, and the
// connection list in the machine state.
#include "win/network.h"

#include <gtest/gtest.h>

#include <string>

#include "machine/machine.h"
#include "platform/testing/machine_builder.h"
#include "platform/testing/win32_test.h"
#include "win/errors.h"
#include "win/text.h"

namespace {

using zvtesting::DescribeError;

class NetworkTest : public ::testing::Test {
 protected:
  NetworkTest() {
    // Server nas has two shares: open, with no user list, and team, which admits ann and Bob with
    // the password secret.
    m_.Drive(u'C').Share(u"nas", u"open").Share(u"nas", u"team", u"ann,Bob", u"secret");
    // The current user is bob while the list says Bob, so the second case shows that user names
    // match regardless of case.
    m_.Spec().windows.user = u"bob";
    m_.Build();
  }
  static DWORD Connect(const WCHAR* remote, const WCHAR* password = nullptr, const WCHAR* user = nullptr,
                       DWORD flags = CONNECT_INTERACTIVE, DWORD type = RESOURCETYPE_DISK, const WCHAR* local = u"") {
    // Copies are made because NETRESOURCEW holds non-const string pointers, and both copies must
    // outlive the call.
    std::u16string r = remote, l = local;
    NETRESOURCEW res{};
    res.dwType = type;
    res.lpLocalName = l.data();
    res.lpRemoteName = r.data();
    // The answer is the call's return code, which each case also expects to find in the last
    // error.
    return WNetAddConnection3W(nullptr, &res, password, user, flags);
  }
  static std::string Connections() {
    // Reads the machine state's netuse list, one remote name per line.
    return zvplatform::machine::ReadState(*zvplatform::machine::Current(), "netuse");
  }
  zvtesting::MachineBuilder m_;
};

TEST_F(NetworkTest, AdmissionAndRefusals) {
  struct Case {
    const char* why;
    const WCHAR* remote;
    const WCHAR* password;
    const WCHAR* user;
    DWORD flags, type;
    const WCHAR* local;
    DWORD expected;
  };
  // Rows that give a user and password test that pair; rows that give neither fall back to the
  // current user bob.
  const Case cases[] = {
      {"open share, current user", u"\\\\nas\\open", nullptr, nullptr, CONNECT_INTERACTIVE, RESOURCETYPE_DISK, u"", NO_ERROR},
      {"listed current user, any case", u"\\\\NAS\\Team\\", nullptr, nullptr, CONNECT_INTERACTIVE, RESOURCETYPE_DISK, u"", NO_ERROR},
      {"listed user with its password", u"\\\\nas\\team", u"secret", u"ann", 0, RESOURCETYPE_ANY, u"", NO_ERROR},
      {"user not listed", u"\\\\nas\\team", u"secret", u"eve", 0, RESOURCETYPE_DISK, u"", ERROR_ACCESS_DENIED},
      {"wrong password", u"\\\\nas\\team", u"guess", u"ann", 0, RESOURCETYPE_DISK, u"", ERROR_INVALID_PASSWORD},
      {"unknown share", u"\\\\nas\\missing", nullptr, nullptr, 0, RESOURCETYPE_DISK, u"", ERROR_BAD_NET_NAME},
      {"unknown server", u"\\\\other\\open", nullptr, nullptr, 0, RESOURCETYPE_DISK, u"", ERROR_BAD_NETPATH},
      {"a folder below the share", u"\\\\nas\\open\\dir", nullptr, nullptr, 0, RESOURCETYPE_DISK, u"", ERROR_BAD_NET_NAME},
      {"not a remote name", u"C:\\dir", nullptr, nullptr, 0, RESOURCETYPE_DISK, u"", ERROR_BAD_NET_NAME},
      {"printer", u"\\\\nas\\open", nullptr, nullptr, 0, RESOURCETYPE_PRINT, u"", ERROR_BAD_DEV_TYPE},
      {"drive letter mapping", u"\\\\nas\\open", nullptr, nullptr, 0, RESOURCETYPE_DISK, u"Z:", ERROR_INVALID_PARAMETER},
      {"unknown flag", u"\\\\nas\\open", nullptr, nullptr, 0x100, RESOURCETYPE_DISK, u"", ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Cleared so that even a NO_ERROR case must leave the last error at zero.
    SetLastError(0);
    const DWORD r = Connect(c.remote, c.password, c.user, c.flags, c.type, c.local);
    EXPECT_EQ(r, c.expected) << DescribeError(r);
    EXPECT_EQ(GetLastError(), c.expected);
  }
  // Each share once, however often it was connected.
  EXPECT_EQ(Connections(), "\\\\NAS\\OPEN\n\\\\NAS\\TEAM\n");
}

TEST_F(NetworkTest, ACurrentUserNotListedIsRefused) {
  // Building again with another user replaces the machine the constructor made, so eve is now the
  // current user.
  m_.Spec().windows.user = u"eve";
  m_.Build();
  EXPECT_EQ(Connect(u"\\\\nas\\team"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Connect(u"\\\\nas\\open"), NO_ERROR);
}

TEST_F(NetworkTest, CancellingDropsOnlyThatConnection) {
  ASSERT_EQ(Connect(u"\\\\nas\\open"), NO_ERROR);
  ASSERT_EQ(Connect(u"\\\\nas\\team"), NO_ERROR);
  // The name given differs from the connected one in case and by a trailing backslash, and it
  // still matches.
  EXPECT_EQ(WNetCancelConnection2W(u"\\\\NAS\\open\\", 0, FALSE), NO_ERROR);
  EXPECT_EQ(Connections(), "\\\\NAS\\TEAM\n");
  // Cancelling the same share again fails, because it is no longer connected.
  EXPECT_EQ(WNetCancelConnection2W(u"\\\\nas\\open", 0, FALSE), ERROR_NOT_CONNECTED);
  // A null name matches no connection, even with the force flag set.
  EXPECT_EQ(WNetCancelConnection2W(nullptr, 0, TRUE), ERROR_NOT_CONNECTED);
}

TEST_F(NetworkTest, AnInjectedFaultAnswersItsError) {
  // The fault applies only to connections to \\nas\open.
  zvtesting::ScopedFault fault("WNetAddConnection3W", ERROR_BAD_NETPATH, u"\\\\nas\\open");
  EXPECT_EQ(Connect(u"\\\\nas\\open"), ERROR_BAD_NETPATH);
  EXPECT_EQ(fault.Hits(), 1u);
  // A connection that the fault refused is not added to the list.
  EXPECT_EQ(Connections(), "");
}

}  // namespace
