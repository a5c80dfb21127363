// Folder protection over a recovery-folder tree: the shapes written, a round trip that ends locked
// whatever the tree had before, links left alone, and the paths that are left untouched.
#include "archiver/editions/SecurityDACL.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "foundation/ZVLog.h"
#include "machine/machine.h"
#include "src/security_internal.h"
#include "tests/foundation/log_lines.h"
#include "platform/testing/machine_builder.h"
#include "win/files.h"
#include "win/modules.h"
#include "win/security.h"
#include "win/text.h"

namespace ZrvGenericArchiver {
namespace {

using zvtesting::MachineBuilder;

constexpr const char* kAdmins = "S-1-5-32-544";
constexpr const char* kSystem = "S-1-5-18";
constexpr const char* kEveryone = "S-1-1-0";
// The machine's logged-on user, the built-in Administrator.
constexpr const char* kOwnAccount = "S-1-5-21-1004336348-1177238915-682003330-500";

std::string SidText(PSID sid) {
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return "?";
  const std::string out = zvplatform::Utf16ToUtf8(text);
  LocalFree(text);
  return out;
}

// "O:<owner> D:(flags;mask;sid)..." or "D:NULL", as the platform reports it.
std::string Describe(const std::u16string& path) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  const DWORD e = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                        &owner, nullptr, &dacl, nullptr, &sd);
  if (e) return "error " + std::to_string(e);
  std::string out = "O:" + SidText(owner) + " D:";
  if (!dacl) out += "NULL";
  for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    LPVOID ace = nullptr;
    GetAce(dacl, i, &ace);
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    char head[32];
    std::snprintf(head, sizeof head, "(%d;%08X;", allowed->Header.AceFlags, allowed->Mask);
    out += head + SidText(&allowed->SidStart) + ")";
  }
  LocalFree(sd);
  return out;
}

// The machine's security store as written.
std::string StoreText() { return zvplatform::machine::ReadState(*zvplatform::machine::Current(), "security"); }

std::string FolderShape(const char* sid) {
  return std::string("(9;101F0000;") + sid + ")(2;101FFFFF;" + sid + ")";
}
std::string FileShape(const char* sid) { return std::string("(0;101FFFFF;") + sid + ")"; }

const std::u16string kRoot = u"C:\\System Recovery";
const std::u16string kFolders[] = {kRoot, kRoot + u"\\Sub", kRoot + u"\\Sub\\Deeper"};
const std::u16string kFiles[] = {kRoot + u"\\a.txt", kRoot + u"\\Sub\\b.txt", kRoot + u"\\Sub\\Deeper\\c.txt"};

void BuildTree(MachineBuilder& m) {
  m.Drive(u'C');
  for (const auto& f : kFiles) m.File(f, "data");
}

std::map<std::u16string, std::string> Snapshot() {
  std::map<std::u16string, std::string> all;
  for (const auto& p : kFolders) all[p] = Describe(p);
  for (const auto& p : kFiles) all[p] = Describe(p);
  return all;
}

// Sets a descriptor that no protection writes, so that putting it back can be told from locking.
void SetOriginal(const std::u16string& path, const char* ownerSid, DWORD usersMask) {
  PSID owner = nullptr, users = nullptr;
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, 32, 545, 0, 0, 0, 0, 0, 0, &users));
  SID_IDENTIFIER_AUTHORITY service = SECURITY_NT_AUTHORITY;
  ASSERT_TRUE(AllocateAndInitializeSid(&service, 1, 80, 0, 0, 0, 0, 0, 0, 0, &owner));
  ASSERT_EQ(SidText(owner), ownerSid);
  DWORD aclBuffer[16];
  auto* acl = reinterpret_cast<PACL>(aclBuffer);
  ASSERT_TRUE(InitializeAcl(acl, sizeof aclBuffer, ACL_REVISION));
  ASSERT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, usersMask, users));
  std::u16string name = path;
  ASSERT_EQ(SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                  owner, nullptr, acl, nullptr),
            0u);
  FreeSid(owner);
  FreeSid(users);
}

TEST(SecurityDACLTest, ProtectLocksEveryEntryForLocalSystemOwnedByAdministrators) {
  MachineBuilder m;
  BuildTree(m);
  m.Build();
  CSecurityDACL::Protect(u"c:\\System Recovery\\", TRUE);
  for (const auto& p : kFolders) EXPECT_EQ(Describe(p), std::string("O:") + kAdmins + " D:" + FolderShape(kSystem));
  for (const auto& p : kFiles) EXPECT_EQ(Describe(p), std::string("O:") + kAdmins + " D:" + FileShape(kSystem));
  const DWORD attributes = GetFileAttributesW(kRoot.c_str());
  EXPECT_EQ(attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  EXPECT_EQ(GetFileAttributesW(kFolders[1].c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u) << "only the top folder is hidden";
}

// Opening gives full access to the Administrators group and to the process's own account, never to
// Everyone; locking again writes the locked shapes, not what the entries had before (an access list
// of another account is not one to keep on a recovery folder).
TEST(SecurityDACLTest, UnprotectThenProtectEndsLocked) {
  MachineBuilder m;
  BuildTree(m);
  m.Build();
  CSecurityDACL::Protect(kRoot.c_str(), TRUE);
  SetOriginal(kFiles[1], "S-1-5-80", 0x001200A9);
  SetOriginal(kFolders[2], "S-1-5-80", 0x001301BF);

  CSecurityDACL::Protect(kRoot.c_str(), FALSE);
  const std::string opened = FolderShape(kAdmins) + FolderShape(kOwnAccount);
  for (const auto& p : kFolders) EXPECT_EQ(Describe(p), std::string("O:") + kAdmins + " D:" + opened) << zvplatform::Utf16ToUtf8(p);
  for (const auto& p : kFiles)
    EXPECT_EQ(Describe(p), std::string("O:") + kAdmins + " D:" + FileShape(kAdmins) + FileShape(kOwnAccount));
  for (const auto& [path, text] : Snapshot()) EXPECT_EQ(text.find(kEveryone), std::string::npos);
  const DWORD attributes = GetFileAttributesW(kRoot.c_str());
  EXPECT_EQ(attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)
      << "opening leaves the folder hidden and system";

  // Opened twice (a second archiver) and locked once: locked.
  CSecurityDACL::Protect(kRoot.c_str(), FALSE);
  CSecurityDACL::Protect(kRoot.c_str(), TRUE);
  for (const auto& p : kFolders) EXPECT_EQ(Describe(p), std::string("O:") + kAdmins + " D:" + FolderShape(kSystem));
  for (const auto& p : kFiles) EXPECT_EQ(Describe(p), std::string("O:") + kAdmins + " D:" + FileShape(kSystem));
}

// A tree left opened by a run that crashed before protecting it again is locked by the next run's
// round trip.
TEST(SecurityDACLTest, ATreeLeftOpenIsLockedByTheNextRoundTrip) {
  MachineBuilder m;
  BuildTree(m);
  m.Build();
  CSecurityDACL opener;
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID admins = nullptr, own = nullptr;
  ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, 32, 544, 0, 0, 0, 0, 0, 0, &admins));
  ASSERT_TRUE(AllocateAndInitializeSid(&nt, 5, 21, 1004336348, 1177238915, 682003330, 500, 0, 0, 0, &own));
  ASSERT_EQ(SidText(own), kOwnAccount);
  auto leaveOpen = [&](const std::u16string& path, BOOL folder) {
    ASSERT_TRUE(opener.BuildDACL({admins, own}, folder));
    std::u16string name = path;
    ASSERT_EQ(SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                    admins, nullptr, opener.GetACL(), nullptr),
              0u);
  };
  for (const auto& p : kFolders) leaveOpen(p, TRUE);
  for (const auto& p : kFiles) leaveOpen(p, FALSE);
  FreeSid(admins);
  FreeSid(own);
  CSecurityDACL::Protect(kRoot.c_str(), FALSE);
  CSecurityDACL::Protect(kRoot.c_str(), TRUE);
  for (const auto& p : kFolders) EXPECT_EQ(Describe(p), std::string("O:") + kAdmins + " D:" + FolderShape(kSystem));
  for (const auto& p : kFiles) EXPECT_EQ(Describe(p), std::string("O:") + kAdmins + " D:" + FileShape(kSystem));
}

// A tree that starts open (no access list at all: everyone may enter), as the recovery folders of a
// freshly installed machine are, is locked once an archiver that opened it ends.
TEST(SecurityDACLTest, ATreeThatStartsOpenIsLockedAfterARoundTrip) {
  MachineBuilder m;
  BuildTree(m);
  m.Build();
  for (const auto& [path, text] : Snapshot()) ASSERT_EQ(text, std::string("O:") + kAdmins + " D:NULL");
  CSecurityDACL::Protect(kRoot.c_str(), FALSE);
  CSecurityDACL::Protect(kRoot.c_str(), TRUE);
  for (const auto& p : kFolders) EXPECT_EQ(Describe(p), std::string("O:") + kAdmins + " D:" + FolderShape(kSystem));
  for (const auto& p : kFiles) EXPECT_EQ(Describe(p), std::string("O:") + kAdmins + " D:" + FileShape(kSystem));
  const std::string store = StoreText();
  EXPECT_EQ(store.find("NULL"), std::string::npos) << store;
}

// A link planted in the tree (to a folder and to a file outside it) is neither entered nor changed:
// what it points to keeps its security.
TEST(SecurityDACLTest, PlantedLinksAreNotFollowed) {
  MachineBuilder m;
  BuildTree(m);
  m.File(u"C:\\Outside\\secret.txt", "s").File(u"C:\\Outside.txt", "o");
  m.Symlink(kRoot + u"\\ToFolder", m.HostPath(u"C:\\Outside"));
  m.Symlink(kRoot + u"\\Sub\\ToFile", m.HostPath(u"C:\\Outside.txt"));
  m.Build();
  const std::u16string outside[] = {u"C:\\Outside", u"C:\\Outside\\secret.txt", u"C:\\Outside.txt"};
  for (BOOL enable : {FALSE, TRUE}) {
    CSecurityDACL::Protect(kRoot.c_str(), enable);
    for (const auto& p : outside) EXPECT_EQ(Describe(p), std::string("O:") + kAdmins + " D:NULL") << zvplatform::Utf16ToUtf8(p);
    if (!enable) {
      EXPECT_EQ(Describe(kFiles[2]), std::string("O:") + kAdmins + " D:" + FileShape(kAdmins) + FileShape(kOwnAccount))
          << "the rest of the tree is opened";
    }
  }
}

// Paths the protection leaves alone: a network path, a one-character path, a link as the top folder,
// and an entry whose path does not fit in MAX_PATH (never cut to name another entry).
TEST(SecurityDACLTest, PathsLeftUntouched) {
  MachineBuilder m;
  BuildTree(m);
  const std::u16string longName(260 - kRoot.size() - 1, u'x');   // root\<name> is 260 characters
  const std::u16string fits(259 - kRoot.size() - 1, u'x');       // what cutting would name
  m.File(kRoot + u"\\" + longName, "long").File(kRoot + u"\\" + fits, "fits");
  m.File(u"C:\\Real\\r.txt", "r").Symlink(u"C:\\Linked", m.HostPath(u"C:\\Real"));
  m.Share(u"server", u"share").File(u"\\\\server\\share\\n.txt", "n");
  m.Build();
  for (const char16_t* path : {u"\\\\server\\share", u"C", u"C:\\Linked"}) {
    SCOPED_TRACE(zvplatform::Utf16ToUtf8(path));
    CSecurityDACL::Protect(path, TRUE);
  }
  EXPECT_EQ(Describe(u"\\\\server\\share\\n.txt"), std::string("O:") + kAdmins + " D:NULL");
  EXPECT_EQ(Describe(u"C:\\Real\\r.txt"), std::string("O:") + kAdmins + " D:NULL");
  EXPECT_EQ(GetFileAttributesW(u"C:\\Real") & FILE_ATTRIBUTE_HIDDEN, 0u);

  CSecurityDACL::Protect(kRoot.c_str(), TRUE);
  EXPECT_EQ(Describe(kRoot + u"\\" + fits), std::string("O:") + kAdmins + " D:" + FileShape(kSystem));
  EXPECT_EQ(Describe(kRoot + u"\\" + longName), std::string("O:") + kAdmins + " D:NULL");

  // The top folder itself too long: nothing changes.
  const std::u16string deep = kRoot + u"\\" + std::u16string(300 - kRoot.size(), u'd');
  CSecurityDACL::Protect(deep.c_str(), FALSE);
  EXPECT_EQ(Describe(kFiles[0]), std::string("O:") + kAdmins + " D:" + FileShape(kSystem));
}

TEST(SecurityDACLTest, AMissingFolderChangesNothing) {
  MachineBuilder m;
  m.Drive(u'C').Build();
  CSecurityDACL::Protect(kRoot.c_str(), TRUE);
  CSecurityDACL::Protect(kRoot.c_str(), FALSE);
  EXPECT_FALSE(m.Exists(kRoot));
  EXPECT_EQ(StoreText(), "");
}

// The entry lines name the folder and the switch; the privileges are enabled only around the work.
TEST(SecurityDACLTest, LogLinesAndPrivilegesAroundTheWork) {
  MachineBuilder m;
  BuildTree(m);
  m.Symlink(kRoot + u"\\ToFolder", m.HostPath(u"C:\\System Recovery\\Sub"));
  std::string ini = "\xFF\xFE";
  for (char c : std::string("[log]\r\nloglevel=63\r\n")) ini += {c, '\0'};
  m.File(u"C:\\App\\ZV_LOG.INI", ini).Directory(u"C:\\Logs");
  m.Build();
  zvplatform::SetProgramPath(u"C:\\App\\client.exe");
  zvlib::CZVLog& log = *zvlib::CZVLog::GetInstance();
  log.SetLogFile(zvlib::CZVString(u"C:\\Logs\\protect"));
  ASSERT_TRUE(log.Open(TRUE, FALSE));
  const std::string file = m.HostPath(log.GetCurrentFile());
  CSecurityDACL::Protect(u"C:\\System Recovery\\", FALSE);
  log.Close(FALSE);
  CSecurityDACL::Protect(kRoot.c_str(), TRUE);
  zvplatform::SetProgramPath(u"");
  for (const char16_t* name : {u"SeSecurityPrivilege", u"SeTakeOwnershipPrivilege", u"SeRestorePrivilege"})
    EXPECT_FALSE(zvplatform::PrivilegeEnabled(name)) << zvplatform::Utf16ToUtf8(name);

  const auto lines = zvtesting::LogLines(file);
  // Every folder is opened before what it holds; the link is skipped, not entered.
  const std::u16string expected[] = {
      u"Entering  void Protect : LPCWSTR pstrDir = C:\\System Recovery\\, BOOL bEnable = 0",
      u"Entering  void ProtectRecursive : LPCTSTR pstrDir = C:\\System Recovery,BOOL bEnable = 0",
      u"Entering  void ProtectRecursive : LPCTSTR pstrDir = C:\\System Recovery\\Sub,BOOL bEnable = 0",
      u"Entering  void ProtectRecursive : LPCTSTR pstrDir = C:\\System Recovery\\Sub\\Deeper,BOOL bEnable = 0",
      u"Exiting   void ProtectRecursive",
      u"Exiting   void ProtectRecursive",
      u"Warning: Link not followed: C:\\System Recovery\\ToFolder",
      u"Exiting   void ProtectRecursive",
      u"Exiting   void Protect",
  };
  std::vector<std::u16string> written;
  for (const auto& line : lines)
    if (line.starts_with(u"Entering") || line.starts_with(u"Exiting") || line.starts_with(u"Warning"))
      written.push_back(line.substr(0, line.find_last_not_of(u' ') + 1));
  EXPECT_EQ(written, std::vector<std::u16string>(std::begin(expected), std::end(expected)));
}

}  // namespace
}  // namespace ZrvGenericArchiver
