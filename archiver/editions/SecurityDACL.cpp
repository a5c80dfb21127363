// Folder protection: the tree walk and the owner and DACL of each entry (see SecurityDACL.h).
#include "archiver/editions/SecurityDACL.h"

#include "archiver/editions/texts.h"
#include "foundation/ZVHandles.h"
#include "foundation/ZVLog.h"
#include "foundation/ZVSystem.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/text.h"

namespace ZrvGenericArchiver {

namespace {

zvlib::CZVLog& Log() { return *zvlib::CZVLog::GetInstance(); }

constexpr DWORD kFolderObjectMask = 0x101F0000;  // GENERIC_ALL and all standard rights
constexpr DWORD kFullMask = 0x101FFFFF;          // GENERIC_ALL, all standard and specific rights
// A folder's first ACE: it is inherited by the files inside, and INHERIT_ONLY_ACE keeps it off the
// folder itself.
constexpr BYTE kFolderObjectFlags = OBJECT_INHERIT_ACE | INHERIT_ONLY_ACE;
// A folder's second ACE: it applies to the folder and is inherited by its subfolders, but not by
// its files.
constexpr BYTE kFolderContainerFlags = CONTAINER_INHERIT_ACE;

// A SID of AllocateAndInitializeSid, freed at the end of its scope.
class Sid {
 public:
  // count is the number of sub-authorities in use (1 for LocalSystem, 2 for Administrators); the
  // rest are zero. A failed allocation leaves m_Sid null, so every caller tests Get() before use.
  Sid(SID_IDENTIFIER_AUTHORITY authority, BYTE count, DWORD sub0, DWORD sub1 = 0) {
    if (!AllocateAndInitializeSid(&authority, count, sub0, sub1, 0, 0, 0, 0, 0, 0, &m_Sid)) m_Sid = nullptr;
  }
  ~Sid() {
    if (m_Sid) FreeSid(m_Sid);
  }
  Sid(const Sid&) = delete;
  Sid& operator=(const Sid&) = delete;
  PSID Get() const { return m_Sid; }

 private:
  PSID m_Sid = nullptr;
};

Sid Administrators() { return Sid(SECURITY_NT_AUTHORITY, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS); }

// The account the process runs as (the token's user); empty when the token cannot tell.
std::vector<BYTE> OwnAccount() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
  zvlib::CZVHandle token(raw);
  DWORD need = 0;
  // This first call only reports the needed size in need; its failure for lack of a buffer is
  // expected.
  GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &need);
  // DWORD elements keep TOKEN_USER aligned, and the size rounds up: need 45 gives 12 DWORDs (48
  // bytes).
  std::vector<DWORD> buffer((need + sizeof(DWORD) - 1) / sizeof(DWORD));
  if (buffer.empty() || !GetTokenInformation(token.Get(), TokenUser, buffer.data(), need, &need)) return {};
  const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  if (!IsValidSid(sid)) return {};
  const auto* bytes = static_cast<const BYTE*>(sid);
  return std::vector<BYTE>(bytes, bytes + GetLengthSid(sid));
}

// Only the DACL is written; the owner and other parts stay. The descriptor only points at dacl,
// which must outlive the call, and && stops at the first failing step.
BOOL WriteDacl(LPCWSTR path, PACL dacl) {
  SECURITY_DESCRIPTOR sd;
  return InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) &&
         SetSecurityDescriptorDacl(&sd, TRUE, dacl, FALSE) && SetFileSecurityW(path, DACL_SECURITY_INFORMATION, &sd);
}

}  // namespace

void CSecurityDACL::Protect(LPCWSTR pstrDir, BOOL bEnable) {
  const wstring16 given = pstrDir ? pstrDir : u"";
  Log().Entering(edtexts::kProtectEntry, given, bEnable);
  wstring16 dir = given;
  if (dir.size() < 2 || dir.starts_with(u"\\\\")) return Log().Exiting();
  if (dir.back() == u'\\') dir.pop_back();
  // The buffers of the tree walk hold MAX_PATH characters: a longer path is left alone, never cut
  // to name another folder.
  if (dir.size() >= MAX_PATH) {
    Log().Warning(edtexts::kPathTooLong, dir);
    return Log().Exiting();
  }
  // A missing path does not stop here: the walk below then finds nothing, and every SetFileDACL
  // fails.
  const DWORD attributes = GetFileAttributesW(dir.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    Log().Warning(edtexts::kLinkNotFollowed, dir);
    return Log().Exiting();
  }
  // Enabled before the walk and disabled after it.
  zvlib::CZVSystem::EnablePrivilege(TRUE, edtexts::kSecurityPrivilege);
  if (bEnable) {
    // Protecting also marks the top folder hidden and system, replacing its other attributes;
    // opening leaves these attributes as they are.
    SetFileAttributesW(dir.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    ProtectRecursive(dir.c_str(), TRUE);
  } else {
    ProtectRecursive(dir.c_str(), FALSE);
  }
  zvlib::CZVSystem::EnablePrivilege(FALSE, edtexts::kSecurityPrivilege);
  Log().Exiting();
}

void CSecurityDACL::ProtectRecursive(LPCWSTR pstrDir, BOOL bEnable) {
  const wstring16 dir = pstrDir ? pstrDir : u"";
  Log().Entering(edtexts::kProtectRecursiveEntry, dir, bEnable);
  CSecurityDACL dacl;
  // Opening the folder first makes its contents reachable.
  if (!bEnable) dacl.SetFileDACL(dir.c_str(), FALSE);
  const wstring16 prefix = dir.ends_with(u'\\') ? dir : dir + u'\\';
  WIN32_FIND_DATAW data{};
  zvlib::CZVFindHandle find(FindFirstFileW((prefix + u"*.*").c_str(), &data));
  if (find.IsValid()) {
    do {
      const wstring16 name = data.cFileName;
      if (name == u"." || name == u"..") continue;
      const wstring16 child = prefix + name;
      if (child.size() >= MAX_PATH) {
        Log().Warning(edtexts::kPathTooLong, child);
        continue;
      }
      // A link's security is its target's: changing it, or walking into it, would reach beyond the tree.
      if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        Log().Warning(edtexts::kLinkNotFollowed, child);
        continue;
      }
      // Subfolders recurse depth-first. Files get their DACL at once, and a file that fails is not
      // reported.
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        ProtectRecursive(child.c_str(), bEnable);
      else
        dacl.SetFileDACL(child.c_str(), bEnable);
    } while (FindNextFileW(find.Get(), &data));
  }
  // The folder itself comes after its contents, so when protecting, the lock on it never blocks
  // the walk through its children.
  dacl.SetFileDACL(dir.c_str(), bEnable);
  zvlib::CZVSystem::EnablePrivilege(FALSE, edtexts::kSecurityPrivilege);
  Log().Exiting();
}

BOOL CSecurityDACL::SetFileDACL(LPCWSTR pstrPath, BOOL bEnable) {
  WIN32_FIND_DATAW data{};
  {
    // The search only reads the entry's attributes, and the inner scope ends it before security is
    // changed. A missing entry returns FALSE with nothing changed.
    zvlib::CZVFindHandle find(FindFirstFileW(pstrPath, &data));
    if (!find.IsValid()) return FALSE;
  }
  const BOOL folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (bEnable) {
    // Locked whatever the entry had before: a tree that was open (no access list) or left opened by a
    // run that ended early is closed as well.
    Sid system(SECURITY_NT_AUTHORITY, 1, SECURITY_LOCAL_SYSTEM_RID);
    if (!system.Get() || !BuildDACL({system.Get()}, folder)) return FALSE;
    return TakeOwnership(pstrPath) && WriteDacl(pstrPath, GetACL());
  }
  // Opening: the Administrators group, plus the process's own account unless that SID equals the
  // group's, so no ACE is doubled.
  Sid admins = Administrators();
  std::vector<BYTE> own = OwnAccount();
  std::vector<PSID> sids{admins.Get()};
  if (!own.empty() && !EqualSid(admins.Get(), own.data())) sids.push_back(own.data());
  if (!admins.Get() || !BuildDACL(sids, folder)) return FALSE;
  // Ownership comes first; if it fails, && skips the DACL write and the entry keeps its old DACL.
  return TakeOwnership(pstrPath) && WriteDacl(pstrPath, GetACL());
}

BOOL CSecurityDACL::BuildDACL(const std::vector<PSID>& sids, BOOL bFolder) {
  // Size example: LocalSystem's SID is 12 bytes, and each ACE is 8 bytes up to SidStart plus the
  // SID; a folder's two ACEs give 8 + 2 × 20 = 48 bytes, which is 12 DWORDs.
  DWORD size = sizeof(ACL);
  for (PSID sid : sids) {
    if (!IsValidSid(sid)) return FALSE;
    size += (bFolder ? 2 : 1) * (offsetof(ACCESS_ALLOWED_ACE, SidStart) + GetLengthSid(sid));
  }
  // assign zeroes and resizes the buffer, so a PACL taken from GetACL before this call may no
  // longer point at it.
  m_Acl.assign((size + sizeof(DWORD) - 1) / sizeof(DWORD), 0);
  PACL acl = GetACL();
  if (!InitializeAcl(acl, static_cast<DWORD>(m_Acl.size() * sizeof(DWORD)), ACL_REVISION)) return FALSE;
  // AddAccessAllowedAce sets no inheritance flags, so the ACE just appended (index AceCount - 1)
  // gets its flags written afterward.
  auto addAce = [&](DWORD mask, BYTE flags, PSID sid) {
    if (!AddAccessAllowedAce(acl, ACL_REVISION, mask, sid)) return false;
    LPVOID ace = nullptr;
    if (!GetAce(acl, acl->AceCount - 1u, &ace)) return false;
    static_cast<ACE_HEADER*>(ace)->AceFlags = flags;
    return true;
  };
  for (PSID sid : sids) {
    // ACEs follow the order of sids, with Administrators first when opening; a folder gets the
    // object ACE, then the container ACE, for each SID.
    const bool added = bFolder ? addAce(kFolderObjectMask, kFolderObjectFlags, sid) &&
                                     addAce(kFullMask, kFolderContainerFlags, sid)
                               : addAce(kFullMask, 0, sid);
    if (!added) return FALSE;
  }
  return TRUE;
}

BOOL CSecurityDACL::TakeOwnership(LPCWSTR pstrPath) {
  zvlib::CZVSystem::EnablePrivilege(TRUE, edtexts::kTakeOwnershipPrivilege);
  Sid admins = Administrators();
  DWORD result = ERROR_INVALID_SID;
  if (admins.Get()) {
    wstring16 path(pstrPath);
    result = SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, admins.Get(), nullptr,
                                   nullptr, nullptr);
  }
  zvlib::CZVSystem::EnablePrivilege(FALSE, edtexts::kTakeOwnershipPrivilege);
  return result == ERROR_SUCCESS;
}

}  // namespace ZrvGenericArchiver
