// Folder protection: replaces the owner and access list of every file and folder of a tree, to lock
// the recovery folders while no archiver works on them and to open them while one does.
#pragma once

#include <vector>

#include "win/security.h"
#include "win/types.h"

namespace ZrvGenericArchiver {

class CSecurityDACL {
 public:
  CSecurityDACL() = default;
  virtual ~CSecurityDACL() = default;
  CSecurityDACL(const CSecurityDACL&) = delete;
  CSecurityDACL& operator=(const CSecurityDACL&) = delete;

  // Protects (bEnable nonzero) or opens one folder tree. Protecting makes the Administrators group
  // the owner of every entry and gives LocalSystem alone access; opening gives full access to the
  // Administrators group and to the account the process runs as (not to Everyone). Links and other
  // reparse points are neither changed nor entered; a path longer than MAX_PATH - 1 is left
  // unchanged. Network paths and paths shorter than two characters are left alone.
  static void Protect(LPCWSTR pstrDir, BOOL bEnable);
  static void ProtectRecursive(LPCWSTR pstrDir, BOOL bEnable);

  // Owner and DACL of one file or folder; TRUE when every step succeeded.
  BOOL SetFileDACL(LPCWSTR pstrPath, BOOL bEnable);
  // The DACL in the object's buffer: for a folder an inherit-only object ACE and a container ACE per
  // SID, for a file one ACE per SID.
  BOOL BuildDACL(const std::vector<PSID>& sids, BOOL bFolder);
  // Makes the Administrators group the owner.
  BOOL TakeOwnership(LPCWSTR pstrPath);

  PACL GetACL() { return reinterpret_cast<PACL>(m_Acl.data()); }

 private:
  std::vector<DWORD> m_Acl;  // DWORDs: an ACL is 4-byte aligned
};

}  // namespace ZrvGenericArchiver
