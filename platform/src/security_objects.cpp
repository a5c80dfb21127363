// Security identifiers, access lists, descriptors, and the owners and DACLs of files and folders
// (declared in win/security.h beside the token's privileges).
//
// Sections: SIDs; ACLs; descriptors; the store of files' security; the token's user.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

#include "machine/machine.h"
#include "machine/paths.h"
#include "machine/security_store.h"
#include "platform/src/filecore.h"
#include "platform/src/lasterror.h"
#include "win/errors.h"
#include "win/faults.h"
#include "win/security.h"
#include "win/text.h"

namespace {

namespace ss = zvplatform::secstore;
namespace zm = zvplatform::machine;

// The name of the machine state that holds the store of files' owners and DACLs.
// GetNamedSecurityInfoW reads it and UpdateObject rewrites it.
constexpr std::string_view kSecurityState = "security";
// Revision, sub-authority count and the six-byte identifier authority. Sub-authorities follow,
// four bytes each.
constexpr std::size_t kSidHeader = 8;
constexpr BYTE kMaxSubAuthorities = 8;  // what AllocateAndInitializeSid can make
// Length of a SID that a caller hands in; the pointer says nothing of its buffer, so the header is
// trusted as Windows trusts it.
std::size_t SidSize(const void* sid) { return ss::SidLength(static_cast<const BYTE*>(sid), SIZE_MAX); }

using zvplatform::Fail;

}  // namespace

// ---- SIDs ----

BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY pIdentifierAuthority, BYTE nSubAuthorityCount,
                              DWORD s0, DWORD s1, DWORD s2, DWORD s3, DWORD s4, DWORD s5, DWORD s6, DWORD s7,
                              PSID* pSid) {
  // Accepts 1 to 8 sub-authorities and ignores the arguments past nSubAuthorityCount. Two
  // sub-authorities make 8 + 4·2 = 16 bytes. The SID comes from LocalAlloc and is released by
  // FreeSid. If the allocation fails, FALSE returns without a last error set here.
  if (zvplatform::FaultFires("AllocateAndInitializeSid")) return FALSE;
  if (!pIdentifierAuthority || !pSid || nSubAuthorityCount == 0 || nSubAuthorityCount > kMaxSubAuthorities)
    return Fail(ERROR_INVALID_PARAMETER);
  const DWORD subs[8] = {s0, s1, s2, s3, s4, s5, s6, s7};
  const std::size_t size = kSidHeader + 4 * std::size_t{nSubAuthorityCount};
  auto* sid = static_cast<BYTE*>(LocalAlloc(LPTR, size));
  if (!sid) return FALSE;
  sid[0] = 1;
  sid[1] = nSubAuthorityCount;
  // The authority is copied byte for byte in the caller's order. Sub-authorities are written least
  // significant byte first.
  std::memcpy(sid + 2, pIdentifierAuthority->Value, 6);
  for (BYTE i = 0; i < nSubAuthorityCount; ++i)
    for (int b = 0; b < 4; ++b) sid[kSidHeader + 4 * i + b] = static_cast<BYTE>(subs[i] >> (8 * b));
  *pSid = sid;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// Always returns nullptr. The SID must come from LocalAlloc, as AllocateAndInitializeSid's do.
PVOID FreeSid(PSID pSid) {
  LocalFree(pSid);
  return nullptr;
}

// A SID is valid exactly when its header gives a nonzero length.
BOOL IsValidSid(PSID pSid) { return SidSize(pSid) != 0; }

// Returns 0 for an invalid SID.
DWORD GetLengthSid(PSID pSid) { return static_cast<DWORD>(SidSize(pSid)); }

// An invalid SID on either side gives FALSE with ERROR_INVALID_SID. Otherwise the last error is
// ERROR_SUCCESS whether or not the SIDs match, and equality needs equal lengths and identical
// bytes.
BOOL EqualSid(PSID pSid1, PSID pSid2) {
  const std::size_t n = SidSize(pSid1);
  if (!n || !SidSize(pSid2)) return Fail(ERROR_INVALID_SID);
  SetLastError(ERROR_SUCCESS);
  return n == SidSize(pSid2) && std::memcmp(pSid1, pSid2, n) == 0;
}

// The text comes from the store's formatter. LPTR zeroes the block, which leaves the terminator
// after the copied characters. The caller frees the string with LocalFree.
BOOL ConvertSidToStringSidW(PSID Sid, LPWSTR* StringSid) {
  if (!StringSid) return Fail(ERROR_INVALID_PARAMETER);
  const auto text = ss::SidToString(static_cast<const BYTE*>(Sid), SIZE_MAX);
  if (!text) return Fail(ERROR_INVALID_SID);
  const std::u16string wide = zvplatform::Utf8ToUtf16(*text);
  auto* out = static_cast<WCHAR*>(LocalAlloc(LPTR, (wide.size() + 1) * sizeof(WCHAR)));
  if (!out) return FALSE;
  std::memcpy(out, wide.data(), wide.size() * sizeof(WCHAR));
  *StringSid = out;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// ---- ACLs ----

namespace {

// The largest multiple of 4 that fits the WORD AclSize.
constexpr DWORD kMaxAclSize = 65532;

// The ACEs of a well-formed ACL, or false.
bool ReadAces(const ACL* acl, std::vector<ss::Ace>* out) {
  // Every ACE is read with ACCESS_ALLOWED_ACE's layout (header, mask, SID), whatever its type.
  // Each must be at least that large, fit within AclSize, and hold a SID within its own size. With
  // `out` null the function only validates.
  if (!acl || acl->AclRevision < ACL_REVISION || acl->AclSize < sizeof(ACL)) return false;
  const auto* base = reinterpret_cast<const BYTE*>(acl);
  std::size_t at = sizeof(ACL);
  for (WORD i = 0; i < acl->AceCount; ++i) {
    // The header and mask must fit before they are copied.
    if (at + sizeof(ACCESS_ALLOWED_ACE) > acl->AclSize) return false;
    ACE_HEADER h;
    // Copied rather than cast, because an ACE's offset need not suit the header's alignment.
    std::memcpy(&h, base + at, sizeof h);
    if (h.AceSize < sizeof(ACCESS_ALLOWED_ACE) || at + h.AceSize > acl->AclSize) return false;
    ss::Ace ace;
    ace.type = h.AceType;
    ace.flags = h.AceFlags;
    std::memcpy(&ace.mask, base + at + sizeof(ACE_HEADER), 4);
    const BYTE* sid = base + at + offsetof(ACCESS_ALLOWED_ACE, SidStart);
    const std::size_t sidLength = ss::SidLength(sid, h.AceSize - offsetof(ACCESS_ALLOWED_ACE, SidStart));
    if (!sidLength) return false;
    ace.sid.assign(sid, sid + sidLength);
    if (out) out->push_back(std::move(ace));
    // Advancing by AceSize skips any bytes an ACE carries after its SID.
    at += h.AceSize;
  }
  return true;
}

// Bytes the ACEs take after the ACL header.
std::size_t UsedBytes(const ACL* acl) {
  // Trusts every AceSize without checks. Callers run ReadAces on the same ACL first.
  const auto* base = reinterpret_cast<const BYTE*>(acl);
  std::size_t at = sizeof(ACL);
  for (WORD i = 0; i < acl->AceCount; ++i) {
    ACE_HEADER h;
    std::memcpy(&h, base + at, sizeof h);
    at += h.AceSize;
  }
  return at;
}

}  // namespace

// Too short a length gives ERROR_INSUFFICIENT_BUFFER. Any other bad argument gives
// ERROR_INVALID_PARAMETER. Only the header is written; the rest of the buffer is left as it was.
BOOL InitializeAcl(PACL pAcl, DWORD nAclLength, DWORD dwAclRevision) {
  if (!pAcl || nAclLength < sizeof(ACL) || nAclLength > kMaxAclSize || nAclLength % 4 != 0 ||
      dwAclRevision != ACL_REVISION)
    return Fail(nAclLength < sizeof(ACL) ? ERROR_INSUFFICIENT_BUFFER : ERROR_INVALID_PARAMETER);
  *pAcl = ACL{static_cast<BYTE>(dwAclRevision), 0, static_cast<WORD>(nAclLength), 0, 0};
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// The ACL is validated first, then the SID, then the revision. The ACE is appended right after the
// last ACE and sized exactly to its SID, with no padding.
BOOL AddAccessAllowedAce(PACL pAcl, DWORD dwAceRevision, DWORD AccessMask, PSID pSid) {
  if (!ReadAces(pAcl, nullptr)) return Fail(ERROR_INVALID_ACL);
  const std::size_t sidLength = SidSize(pSid);
  if (!sidLength) return Fail(ERROR_INVALID_SID);
  if (dwAceRevision != ACL_REVISION) return Fail(ERROR_INVALID_PARAMETER);
  const std::size_t at = UsedBytes(pAcl);
  const std::size_t size = offsetof(ACCESS_ALLOWED_ACE, SidStart) + sidLength;
  // When the ACE does not fit, the ACL is left unchanged.
  if (at + size > pAcl->AclSize) return Fail(ERROR_ALLOTTED_SPACE_EXCEEDED);
  auto* base = reinterpret_cast<BYTE*>(pAcl);
  const ACE_HEADER h{ACCESS_ALLOWED_ACE_TYPE, 0, static_cast<WORD>(size)};
  std::memcpy(base + at, &h, sizeof h);
  std::memcpy(base + at + sizeof h, &AccessMask, 4);
  std::memcpy(base + at + offsetof(ACCESS_ALLOWED_ACE, SidStart), pSid, sidLength);
  // The count is raised only after the bytes are in place.
  ++pAcl->AceCount;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// Returns a pointer into the ACL itself, found by walking AceSize from the first ACE. The walk
// relies on ReadAces having passed.
BOOL GetAce(PACL pAcl, DWORD dwAceIndex, LPVOID* pAce) {
  if (!pAce || !ReadAces(pAcl, nullptr) || dwAceIndex >= pAcl->AceCount) return Fail(ERROR_INVALID_PARAMETER);
  auto* base = reinterpret_cast<BYTE*>(pAcl);
  std::size_t at = sizeof(ACL);
  for (DWORD i = 0; i < dwAceIndex; ++i) {
    ACE_HEADER h;
    std::memcpy(&h, base + at, sizeof h);
    at += h.AceSize;
  }
  *pAce = base + at;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// ---- descriptors ----

BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR pSecurityDescriptor, DWORD dwRevision) {
  // Only SECURITY_DESCRIPTOR_REVISION is accepted. The result has no control bits and no owner,
  // group, SACL or DACL.
  if (!pSecurityDescriptor || dwRevision != SECURITY_DESCRIPTOR_REVISION) return Fail(ERROR_INVALID_PARAMETER);
  *static_cast<SECURITY_DESCRIPTOR*>(pSecurityDescriptor) = SECURITY_DESCRIPTOR{1, 0, 0, nullptr, nullptr, nullptr, nullptr};
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, BOOL bDaclPresent, PACL pDacl,
                               BOOL bDaclDefaulted) {
  auto* sd = static_cast<SECURITY_DESCRIPTOR*>(pSecurityDescriptor);
  // Refuses descriptors that InitializeSecurityDescriptor did not set up, judged by their
  // revision.
  if (!sd || sd->Revision != SECURITY_DESCRIPTOR_REVISION) return Fail(ERROR_INVALID_SECURITY_DESCR);
  // Both flags are cleared first, so a call that makes the DACL absent leaves neither flag behind.
  sd->Control &= static_cast<WORD>(~(SE_DACL_PRESENT | SE_DACL_DEFAULTED));
  // With bDaclPresent false, pDacl is ignored. With it true and pDacl null, the descriptor holds a
  // null DACL.
  sd->Dacl = bDaclPresent ? pDacl : nullptr;
  if (bDaclPresent) sd->Control |= SE_DACL_PRESENT;
  if (bDaclPresent && bDaclDefaulted) sd->Control |= SE_DACL_DEFAULTED;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL SetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR pSecurityDescriptor, PSID pOwner, BOOL bOwnerDefaulted) {
  auto* sd = static_cast<SECURITY_DESCRIPTOR*>(pSecurityDescriptor);
  if (!sd || sd->Revision != SECURITY_DESCRIPTOR_REVISION) return Fail(ERROR_INVALID_SECURITY_DESCR);
  // Stores the caller's pointer without validating or copying the SID, so the SID must outlive the
  // descriptor.
  sd->Owner = pOwner;
  sd->Control = static_cast<WORD>(bOwnerDefaulted ? sd->Control | SE_OWNER_DEFAULTED : sd->Control & ~SE_OWNER_DEFAULTED);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// ---- the store of files' security ----

namespace {

// The store key of a file or folder: its host path (real names, so every spelling of the Windows
// path meets one record) relative to the machine folder.
DWORD LocateObject(std::u16string_view path, std::shared_ptr<const zm::Machine>* machine, std::string* key,
                   bool change = false) {
  // Resolves the Windows path to its host file. Devices and missing objects are refused, and when
  // `change` is set so are volumes that refuse changes. The final link is followed, so a link and
  // its target share one record.
  zvplatform::ResolvedPath rp;
  if (DWORD e = zvplatform::ResolvePath(path, &rp)) return e;
  if (rp.host.empty()) return ERROR_INVALID_PARAMETER;  // a device
  if (!rp.Exists()) return rp.MissingError();
  // A disc's files keep what was burnt, their owners and access lists too.
  if (change)
    if (DWORD e = zvplatform::filecore::VolumeRefusesChange(rp)) return e;
  if (DWORD e = zvplatform::FollowLastLink(&rp)) return e;
  // With folder "/vm/m1", the host path "/vm/m1/c/a.txt" gives the key "c/a.txt". Because the
  // trailing "/" is compared too, "/vm/m10/x" is not taken as inside "/vm/m1" and keeps its full
  // path.
  const std::string& folder = rp.machine->Folder();
  *key = rp.host.compare(0, folder.size() + 1, folder + "/") == 0 ? rp.host.substr(folder.size() + 1) : rp.host;
  *machine = rp.machine;
  return ERROR_SUCCESS;
}

// Applies the parts of a descriptor named by `info` to the object's record.
DWORD UpdateObject(std::u16string_view path, SECURITY_INFORMATION info, const ss::SidBytes* owner,
                   const ss::Descriptor* dacl) {
  // Read, change and write all happen inside UpdateState's callback. An object without a record
  // starts from the store's default descriptor, and only the parts named in `info` are replaced.
  std::shared_ptr<const zm::Machine> m;
  std::string key;
  if (DWORD e = LocateObject(path, &m, &key, true)) return e;
  DWORD result = ERROR_SUCCESS;
  const int io = zm::UpdateState(*m, kSecurityState, [&](std::string text) -> std::optional<std::string> {
    ss::Store store;
    // An unparsable store ends the update with ERROR_FILE_CORRUPT and no text returned.
    if (!ss::Parse(text, &store)) {
      result = ERROR_FILE_CORRUPT;
      return std::nullopt;
    }
    const auto found = store.find(key);
    ss::Descriptor d = found == store.end() ? ss::DefaultDescriptor() : found->second;
    if (info & OWNER_SECURITY_INFORMATION) d.owner = *owner;
    if (info & DACL_SECURITY_INFORMATION) {
      d.nullDacl = dacl->nullDacl;
      d.dacl = dacl->dacl;
    }
    // A record that says what a file without one has is dropped: a round trip leaves no trace.
    if (d == ss::DefaultDescriptor())
      store.erase(key);
    else
      store[key] = std::move(d);
    return ss::Serialize(store);
  });
  // A failure of the state I/O takes precedence over the callback's result.
  if (io < 0) return ERROR_GEN_FAILURE;
  return result;
}

DWORD SetObjectSecurity(std::u16string_view path, SECURITY_INFORMATION info, PSID owner, PACL dacl, bool daclPresent) {
  // `info` must be nonzero and may name only the owner and the DACL. Group and SACL bits are
  // refused.
  if (info & ~(OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION) || !info) return ERROR_INVALID_PARAMETER;
  ss::SidBytes ownerBytes;
  if (info & OWNER_SECURITY_INFORMATION) {
    // The owner is read only when it is named. When it is not, ownerBytes stays empty and
    // UpdateObject never uses it.
    const std::size_t n = SidSize(owner);
    if (!n) return ERROR_INVALID_OWNER;
    ownerBytes.assign(static_cast<const BYTE*>(owner), static_cast<const BYTE*>(owner) + n);
  }
  ss::Descriptor d;
  if (info & DACL_SECURITY_INFORMATION) {
    // An absent DACL or a null pointer means a null DACL. Otherwise the ACEs are parsed, and a
    // malformed ACL fails before the store is touched.
    d.nullDacl = !daclPresent || !dacl;
    if (!d.nullDacl && !ReadAces(dacl, &d.dacl)) return ERROR_INVALID_ACL;
  }
  return UpdateObject(path, info, &ownerBytes, &d);
}

}  // namespace

// The Owner and Dacl fields are used directly as pointers, and SE_DACL_PRESENT decides between a
// DACL and a null one. The last error is set on success too.
BOOL SetFileSecurityW(LPCWSTR lpFileName, SECURITY_INFORMATION SecurityInformation,
                      PSECURITY_DESCRIPTOR pSecurityDescriptor) {
  if (zvplatform::FaultFires("SetFileSecurityW", lpFileName ? lpFileName : u"")) return FALSE;
  const auto* sd = static_cast<const SECURITY_DESCRIPTOR*>(pSecurityDescriptor);
  if (!lpFileName || !sd) return Fail(ERROR_INVALID_PARAMETER);
  if (sd->Revision != SECURITY_DESCRIPTOR_REVISION) return Fail(ERROR_INVALID_SECURITY_DESCR);
  const DWORD e = SetObjectSecurity(lpFileName, SecurityInformation, sd->Owner, sd->Dacl,
                                    (sd->Control & SE_DACL_PRESENT) != 0);
  SetLastError(e);
  return e == ERROR_SUCCESS;
}

// Returns the error code instead of setting the last error. The DACL always counts as present, so
// a null pDacl stores a null DACL. Group and SACL are ignored.
DWORD SetNamedSecurityInfoW(LPWSTR pObjectName, SE_OBJECT_TYPE ObjectType, SECURITY_INFORMATION SecurityInfo,
                            PSID psidOwner, PSID /*psidGroup*/, PACL pDacl, PACL /*pSacl*/) {
  if (zvplatform::FaultFires("SetNamedSecurityInfoW", pObjectName ? pObjectName : u"")) return GetLastError();
  if (!pObjectName || ObjectType != SE_FILE_OBJECT) return ERROR_INVALID_PARAMETER;
  return SetObjectSecurity(pObjectName, SecurityInfo, psidOwner, pDacl, true);
}

// Only owner and DACL requests for files are served, and each requested part needs its
// out-pointer. A file without a record reports the store's default descriptor.
DWORD GetNamedSecurityInfoW(LPCWSTR pObjectName, SE_OBJECT_TYPE ObjectType, SECURITY_INFORMATION SecurityInfo,
                            PSID* ppsidOwner, PSID* ppsidGroup, PACL* ppDacl, PACL* ppSacl,
                            PSECURITY_DESCRIPTOR* ppSecurityDescriptor) {
  if (zvplatform::FaultFires("GetNamedSecurityInfoW", pObjectName ? pObjectName : u"")) return GetLastError();
  if (!pObjectName || ObjectType != SE_FILE_OBJECT || !ppSecurityDescriptor ||
      (SecurityInfo & ~(OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION)) ||
      ((SecurityInfo & OWNER_SECURITY_INFORMATION) && !ppsidOwner) || ((SecurityInfo & DACL_SECURITY_INFORMATION) && !ppDacl))
    return ERROR_INVALID_PARAMETER;
  std::shared_ptr<const zm::Machine> m;
  std::string key;
  if (DWORD e = LocateObject(pObjectName, &m, &key)) return e;
  std::string text;
  // A failed read gives ERROR_GEN_FAILURE. A store that does not parse gives ERROR_FILE_CORRUPT.
  if (const int io = zm::ReadState(*m, kSecurityState, &text); io < 0) return ERROR_GEN_FAILURE;
  ss::Store store;
  if (!ss::Parse(text, &store)) return ERROR_FILE_CORRUPT;
  const auto found = store.find(key);
  const ss::Descriptor d = found == store.end() ? ss::DefaultDescriptor() : found->second;

  // One block: the descriptor, the owner, then the ACL.
  std::size_t aclSize = sizeof(ACL);
  // Each ACE is rebuilt at its exact size: the offset of SidStart plus its SID.
  for (const auto& ace : d.dacl) aclSize += offsetof(ACCESS_ALLOWED_ACE, SidStart) + ace.sid.size();
  // Rounds up to a multiple of 4, so 45 becomes 48.
  aclSize = (aclSize + 3) & ~std::size_t{3};
  if (aclSize > kMaxAclSize) return ERROR_INVALID_ACL;  // more entries than an ACL can hold
  const std::size_t ownerAt = sizeof(SECURITY_DESCRIPTOR);
  // The ACL starts at the first multiple of 4 after the owner's bytes.
  const std::size_t aclAt = (ownerAt + d.owner.size() + 3) & ~std::size_t{3};
  // One zeroed block holds the descriptor, the owner and the ACL. Every pointer returned points
  // into it, so freeing the block with LocalFree releases them all.
  auto* block = static_cast<BYTE*>(LocalAlloc(LPTR, aclAt + aclSize));
  if (!block) return ERROR_NOT_ENOUGH_MEMORY;
  auto* sd = reinterpret_cast<SECURITY_DESCRIPTOR*>(block);
  *sd = SECURITY_DESCRIPTOR{1, 0, 0, nullptr, nullptr, nullptr, nullptr};
  std::memcpy(block + ownerAt, d.owner.data(), d.owner.size());
  sd->Owner = block + ownerAt;
  // Set even for a null DACL: the flag with a null Dacl pointer is how a null DACL is reported.
  sd->Control |= SE_DACL_PRESENT;
  if (!d.nullDacl) {
    auto* acl = reinterpret_cast<ACL*>(block + aclAt);
    *acl = ACL{static_cast<BYTE>(ACL_REVISION), 0, static_cast<WORD>(aclSize), 0, 0};
    for (const auto& ace : d.dacl) {
      // The ACL was sized to hold exactly these ACEs. Each is added as an access-allowed ACE, then
      // its header gets the stored type and flags, so other ACE types are returned as they were
      // stored.
      AddAccessAllowedAce(acl, ACL_REVISION, ace.mask, const_cast<BYTE*>(ace.sid.data()));
      LPVOID added = nullptr;
      GetAce(acl, acl->AceCount - 1u, &added);
      static_cast<ACE_HEADER*>(added)->AceType = ace.type;
      static_cast<ACE_HEADER*>(added)->AceFlags = ace.flags;
    }
    sd->Dacl = acl;
  }
  // Unrequested parts come back as nullptr even though the block holds them. Group and SACL are
  // always nullptr.
  if (ppsidOwner) *ppsidOwner = (SecurityInfo & OWNER_SECURITY_INFORMATION) ? sd->Owner : nullptr;
  if (ppDacl) *ppDacl = (SecurityInfo & DACL_SECURITY_INFORMATION) ? sd->Dacl : nullptr;
  if (ppsidGroup) *ppsidGroup = nullptr;
  if (ppSacl) *ppSacl = nullptr;
  *ppSecurityDescriptor = block;
  return ERROR_SUCCESS;
}
