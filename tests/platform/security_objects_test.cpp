// SIDs, ACLs and the owners and DACLs of files kept in the machine's security store.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "platform/testing/machine_builder.h"
#include "platform/testing/win32_test.h"
#include "win/files.h"
#include "win/security.h"
#include "win/text.h"

namespace {

using zvtesting::MachineBuilder;

// Holds a SID made by MakeSid so that FreeSid runs when the scope ends, after every use of the
// pointer in the test.
struct SidOwner {
  PSID sid = nullptr;
  ~SidOwner() { FreeSid(sid); }
};

// Fills o.sid with a SID of the given authority, with a and b as its first two sub-authorities and
// zero for the rest. Only the first count of them are used, so count 1 ignores b. A failure is
// recorded by EXPECT_TRUE, but the test goes on with whatever o.sid holds.
PSID MakeSid(SidOwner& o, SID_IDENTIFIER_AUTHORITY authority, BYTE count, DWORD a, DWORD b = 0) {
  EXPECT_TRUE(AllocateAndInitializeSid(&authority, count, a, b, 0, 0, 0, 0, 0, 0, &o.sid));
  return o.sid;
}

// Turns a SID into its S-1-... text for comparison, or "?" if the conversion fails, so a bad SID
// shows as a mismatch. The wide buffer is freed with LocalFree once it has been copied into UTF-8.
std::string Text(PSID sid) {
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return "?";
  std::string out = zvplatform::Utf16ToUtf8(text);
  LocalFree(text);
  return out;
}

// Reads the raw text of the machine's "security" state, so a test can compare its exact lines.
std::string Store() { return zvplatform::machine::ReadState(*zvplatform::machine::Current(), "security"); }

TEST(SecurityObjectsTest, SidsAndAclsAreBuiltInPlace) {
  MachineBuilder m;
  m.Build();
  SidOwner system, admins;
  MakeSid(system, SECURITY_NT_AUTHORITY, 1, SECURITY_LOCAL_SYSTEM_RID);
  MakeSid(admins, SECURITY_NT_AUTHORITY, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS);
  // The NT authority is 5: LocalSystem's RID 18 gives S-1-5-18, and builtin domain 32 with alias
  // 544 gives S-1-5-32-544.
  EXPECT_EQ(Text(system.sid), "S-1-5-18");
  EXPECT_EQ(Text(admins.sid), "S-1-5-32-544");
  // An 8-byte header and authority plus 4 bytes per sub-authority: 8 + 2*4 = 16.
  EXPECT_EQ(GetLengthSid(admins.sid), 16u);
  EXPECT_FALSE(EqualSid(system.sid, admins.sid));
  PSID none = nullptr;
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  // Nine sub-authorities is above the eight the call takes, so no SID is made.
  EXPECT_FALSE(AllocateAndInitializeSid(&nt, 9, 0, 0, 0, 0, 0, 0, 0, 0, &none));
  EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER);

  // 8 header + 20 (LocalSystem ACE) + 24 (Administrators ACE) = 52: the third ACE does not fit.
  DWORD buffer[13] = {};
  auto* acl = reinterpret_cast<PACL>(buffer);
  // These sizes are refused: 4 is below the 8-byte header, 10 is not a multiple of four, and 65536
  // does not fit the 16-bit size field.
  for (DWORD bad : {4u, 10u, 65536u}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(InitializeAcl(acl, bad, ACL_REVISION));
  }
  ASSERT_TRUE(InitializeAcl(acl, sizeof buffer, ACL_REVISION));
  // Each ACE is a 4-byte header, a 4-byte mask and the SID: 8 + 12 = 20 for LocalSystem and 8 + 16
  // = 24 for Administrators.
  ASSERT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, 0x101FFFFF, system.sid));
  ASSERT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, 0x101F0000, admins.sid));
  // A third ACE of 20 bytes would need 72 bytes, past the 52 reserved, so the call fails and
  // AceCount stays 2.
  EXPECT_FALSE(AddAccessAllowedAce(acl, ACL_REVISION, 1, system.sid));
  EXPECT_LAST_ERROR(ERROR_ALLOTTED_SPACE_EXCEEDED);
  EXPECT_EQ(acl->AceCount, 2);
  LPVOID ace = nullptr;
  ASSERT_TRUE(GetAce(acl, 1, &ace));
  // GetAce reaches entry 1 by stepping past entry 0's AceSize from the end of the 8-byte header: 8
  // + 20 = 28.
  EXPECT_EQ(static_cast<BYTE*>(ace) - reinterpret_cast<BYTE*>(acl), 28) << "after the header and the first ACE";
  EXPECT_EQ(static_cast<ACCESS_ALLOWED_ACE*>(ace)->Header.AceSize, 24);
  // SidStart is the first DWORD of the SID stored inline in the ACE, so its address is the SID
  // itself.
  EXPECT_EQ(Text(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart), "S-1-5-32-544");
  // Index 2 is at AceCount, past the last entry, so it is refused.
  EXPECT_FALSE(GetAce(acl, 2, &ace));
}

// The store keeps the owner and DACL per file, whatever the spelling of its path; the host file's
// permissions never change; setting what a file has by default leaves no record.
TEST(SecurityObjectsTest, OwnerAndDaclAreKeptInTheStoreAndNotOnTheHost) {
  MachineBuilder m;
  m.Drive(u'C').File(u"C:\\Dir\\f.txt", "x").Build();
  const std::string host = m.HostPath(u"C:\\Dir\\f.txt");
  // The host mode is taken before the call, so any change made through the host file would show
  // afterwards.
  const auto modeBefore = std::filesystem::status(host).permissions();

  SidOwner system, world;
  MakeSid(system, SECURITY_NT_AUTHORITY, 1, SECURITY_LOCAL_SYSTEM_RID);
  MakeSid(world, SECURITY_WORLD_SID_AUTHORITY, 1, SECURITY_WORLD_RID);
  // 32 bytes hold the 8-byte header plus the 20-byte Everyone ACE (its SID S-1-1-0 is 12 bytes).
  DWORD buffer[8] = {};
  auto* acl = reinterpret_cast<PACL>(buffer);
  ASSERT_TRUE(InitializeAcl(acl, sizeof buffer, ACL_REVISION));
  ASSERT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, 0x101FFFFF, world.sid));
  SECURITY_DESCRIPTOR sd;
  ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE));
  ASSERT_TRUE(SetSecurityDescriptorOwner(&sd, system.sid, FALSE));
  // The path is spelled in a different case, yet the record is keyed by the spelling the file was
  // built with.
  ASSERT_WIN32_OK(SetFileSecurityW(u"c:\\dir\\F.TXT", OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &sd));
  // Each line holds the key, the owner SID and the DACL, separated by tabs. The DACL is D:
  // followed by one (type;flags;mask;SID) group per ACE, with the numbers in hex.
  EXPECT_EQ(Store(), "drives/C/Dir/f.txt\tS-1-5-18\tD:(00;00;101FFFFF;S-1-1-0)\n");
  EXPECT_EQ(std::filesystem::status(host).permissions(), modeBefore);

  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR got = nullptr;
  // A result of 0 means success. owner and dacl point into the descriptor returned in got, so they
  // are read before got is freed.
  ASSERT_EQ(GetNamedSecurityInfoW(u"C:\\Dir\\f.txt", SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                  &owner, nullptr, &dacl, nullptr, &got),
            0u);
  EXPECT_EQ(Text(owner), "S-1-5-18");
  ASSERT_NE(dacl, nullptr);
  EXPECT_EQ(dacl->AceCount, 1);
  LocalFree(got);

  SidOwner admins;
  MakeSid(admins, SECURITY_NT_AUTHORITY, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS);
  std::u16string name = u"C:\\Dir\\f.txt";
  // SetNamedSecurityInfoW takes a non-const name, so a mutable string is passed. A null DACL
  // together with DACL_SECURITY_INFORMATION asks for a NULL DACL.
  EXPECT_EQ(SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                  admins.sid, nullptr, nullptr, nullptr),
            0u);
  EXPECT_EQ(Store(), "") << "Administrators owner and a NULL DACL are every file's default";
}

TEST(SecurityObjectsTest, ErrorsOfTheFileCalls) {
  MachineBuilder m;
  m.Drive(u'C').File(u"C:\\Dir\\f.txt", "x").File(u"C:\\In\\t.txt", "t");
  m.Symlink(u"C:\\Dir\\inside", m.HostPath(u"C:\\In\\t.txt"));
  // inside leads to a file within drive C, while away leads to a host file outside every drive.
  m.Symlink(u"C:\\Dir\\away", "/etc/hostname");
  m.Build();
  SidOwner admins;
  MakeSid(admins, SECURITY_NT_AUTHORITY, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS);
  SECURITY_DESCRIPTOR sd;
  ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, nullptr, FALSE));
  ASSERT_TRUE(SetSecurityDescriptorOwner(&sd, admins.sid, FALSE));
  SidOwner system;
  MakeSid(system, SECURITY_NT_AUTHORITY, 1, SECURITY_LOCAL_SYSTEM_RID);
  // A plain struct copy of the absolute descriptor in which only the owner is changed, so a
  // successful write leaves a record, unlike the default.
  SECURITY_DESCRIPTOR bySystem = sd;
  bySystem.Owner = system.sid;

  struct Case {
    const char16_t* path;
    SECURITY_INFORMATION info;
    DWORD error;
  } cases[] = {
      {u"C:\\Dir\\missing.txt", OWNER_SECURITY_INFORMATION, ERROR_FILE_NOT_FOUND},
      {u"C:\\Nope\\f.txt", OWNER_SECURITY_INFORMATION, ERROR_PATH_NOT_FOUND},
      {u"C:\\Dir\\away", OWNER_SECURITY_INFORMATION, ERROR_ACCESS_DENIED},
      {u"C:\\Dir\\f.txt", SACL_SECURITY_INFORMATION, ERROR_INVALID_PARAMETER},
      {u"C:\\Dir\\f.txt", 0, ERROR_INVALID_PARAMETER},
  };
  // Every case fails: a missing file, a missing folder, a link leading out of the drive, a SACL
  // request, and an empty info mask.
  for (const auto& c : cases) {
    SCOPED_TRACE(zvplatform::Utf16ToUtf8(c.path));
    EXPECT_FALSE(SetFileSecurityW(c.path, c.info, &bySystem));
    EXPECT_LAST_ERROR(c.error);
  }
  // A link inside the drive leads to its target's record, as opening it would.
  ASSERT_WIN32_OK(SetFileSecurityW(u"C:\\Dir\\inside", OWNER_SECURITY_INFORMATION, &bySystem));
  // The record is keyed by the link's target, In/t.txt, and keeps the descriptor's NULL DACL.
  EXPECT_EQ(Store(), "drives/C/In/t.txt\tS-1-5-18\tNULL\n");

  // A store that does not parse is reported and never replaced.
  const std::string broken = "garbage\n";
  // The lambda's result replaces the stored text; 0 means the write succeeded.
  ASSERT_EQ(zvplatform::machine::UpdateState(*zvplatform::machine::Current(), "security",
                                             [&](std::string) { return std::optional<std::string>(broken); }),
            0);
  // Setting and getting both refuse with ERROR_FILE_CORRUPT instead of treating the store as
  // empty.
  EXPECT_FALSE(SetFileSecurityW(u"C:\\Dir\\f.txt", OWNER_SECURITY_INFORMATION, &bySystem));
  EXPECT_LAST_ERROR(ERROR_FILE_CORRUPT);
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR got = nullptr;
  EXPECT_EQ(GetNamedSecurityInfoW(u"C:\\Dir\\f.txt", SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                  nullptr, nullptr, &got),
            ERROR_FILE_CORRUPT);
  EXPECT_EQ(Store(), broken);
}

TEST(SecurityObjectsTest, TheTokenUserIsTheMachinesLoggedOnAccount) {
  // Both accounts share one machine prefix and differ only in the final RID, 500 or 1000.
  for (auto [user, sid] : {std::pair{u"Administrator", "S-1-5-21-1004336348-1177238915-682003330-500"},
                           std::pair{u"Operator", "S-1-5-21-1004336348-1177238915-682003330-1000"}}) {
    // A new machine is built for each user, so the token reflects that build's spec.
    MachineBuilder m;
    m.Spec().windows.user = user;
    m.Build();
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    DWORD need = 0;
    // The first call, made without a buffer, only reports how many bytes are needed.
    EXPECT_FALSE(GetTokenInformation(token, TokenUser, nullptr, 0, &need));
    EXPECT_LAST_ERROR(ERROR_INSUFFICIENT_BUFFER);
    // need/4 + 1 DWORDs give at least need bytes and keep TOKEN_USER aligned.
    std::vector<DWORD> buffer(need / 4 + 1);
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, buffer.data(), need, &need));
    EXPECT_EQ(Text(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid), sid);
    CloseHandle(token);
  }
}

}  // namespace
