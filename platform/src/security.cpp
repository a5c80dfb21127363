// Process token and privileges.
//
// Sections: privilege names; the token's state; API.
//
// The machine lists the privileges the process token holds (<privileges> in machine.xml, names
// separated by blanks); without that element the token is an administrator's. Held privileges start
// disabled except SeChangeNotifyPrivilege, as on Windows. Enabled state lives in the process and is
// lost when it ends, like a real token's.
#include "win/security.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <set>
#include <sstream>
#include <vector>

#include "machine/handles.h"
#include "machine/machine.h"
#include "src/per_machine.h"
#include "src/security_internal.h"
#include "win/faults.h"
#include "win/text.h"

namespace {

// ---- privilege names ----

struct PrivilegeName {
  // The name as LookupPrivilegeValueW and PrivilegeEnabled match it, case-insensitively through
  // ByName.
  const char16_t* name;
  DWORD luid;  // Windows' well-known LUID values
};

// The only privileges the token knows. A name missing here cannot be held, looked up or enabled.
// The values are the LowPart of each LUID; HighPart is always 0.
constexpr std::array<PrivilegeName, 27> kPrivileges{{
    {u"SeCreateTokenPrivilege", 2},        {u"SeAssignPrimaryTokenPrivilege", 3},
    {u"SeLockMemoryPrivilege", 4},         {u"SeIncreaseQuotaPrivilege", 5},
    {u"SeMachineAccountPrivilege", 6},     {u"SeTcbPrivilege", 7},
    {u"SeSecurityPrivilege", 8},           {u"SeTakeOwnershipPrivilege", 9},
    {u"SeLoadDriverPrivilege", 10},        {u"SeSystemProfilePrivilege", 11},
    {u"SeSystemtimePrivilege", 12},        {u"SeProfileSingleProcessPrivilege", 13},
    {u"SeIncreaseBasePriorityPrivilege", 14}, {u"SeCreatePagefilePrivilege", 15},
    {u"SeCreatePermanentPrivilege", 16},   {u"SeBackupPrivilege", 17},
    {u"SeRestorePrivilege", 18},           {u"SeShutdownPrivilege", 19},
    {u"SeDebugPrivilege", 20},             {u"SeAuditPrivilege", 21},
    {u"SeSystemEnvironmentPrivilege", 22}, {u"SeChangeNotifyPrivilege", 23},
    {u"SeRemoteShutdownPrivilege", 24},    {u"SeUndockPrivilege", 25},
    {u"SeManageVolumePrivilege", 28},      {u"SeImpersonatePrivilege", 29},
    {u"SeCreateGlobalPrivilege", 30},
}};

// The one privilege that TokenState's constructor enables, and only when the token holds it.
constexpr DWORD kChangeNotify = 23;

// A linear scan of kPrivileges, ignoring case: "sedebugprivilege" finds the entry with 20. Returns
// nullptr for a name not in the table, which callers turn into false, ERROR_NO_SUCH_PRIVILEGE or a
// skipped name.
const PrivilegeName* ByName(std::u16string_view name) {
  for (const auto& p : kPrivileges)
    if (zvplatform::EqualsNoCase(p.name, name)) return &p;
  return nullptr;
}

// What an administrator's token holds.
constexpr std::array<DWORD, 14> kAdministrator{8, 9, 10, 11, 12, 13, 14, 15, 17, 18, 19, 20, 22, 23};

// ---- the token's state ----

struct TokenState {
  // The LUIDs the token holds. This set is fixed once constructed: AdjustTokenPrivileges changes
  // only `enabled` and refuses LUIDs that are not in here.
  std::set<DWORD> held;
  // Always a subset of `held`. The constructor adds only a held kChangeNotify, and
  // AdjustTokenPrivileges enables only held LUIDs.
  std::set<DWORD> enabled;

  TokenState() = default;
  // Reads only the first <privileges> element and skips names that kPrivileges lacks. An empty
  // element holds nothing, unlike a missing one. For example "SeBackupPrivilege  SeDebugPrivilege"
  // gives held {17, 20} and nothing enabled, because 23 is not held.
  explicit TokenState(const zvplatform::machine::Machine& m) {
    auto nodes = m.Root().Children("privileges");
    if (nodes.empty()) {
      held.insert(kAdministrator.begin(), kAdministrator.end());
    } else {
      std::istringstream names(nodes.front()->text);
      std::string name;
      // `>>` splits on any whitespace, so several blanks or line breaks between names do no harm.
      while (names >> name)
        if (const auto* p = ByName(zvplatform::Utf8ToUtf16(name))) held.insert(p->luid);
    }
    if (held.count(kChangeNotify)) enabled.insert(kChangeNotify);
  }
};

// A single function-local instance for the process. Every caller passes the current machine to
// With and works on the TokenState that With hands to its callback.
zvplatform::PerMachine<TokenState>& Token() {
  static zvplatform::PerMachine<TokenState> token;
  return token;
}

// Carries only the access granted when the handle was opened. The privileges themselves live in
// Token(), so every token handle of the process sees and changes the same state.
class TokenObject : public zvplatform::KernelObject {
 public:
  explicit TokenObject(DWORD access) : access_(access) {}
  DWORD Access() const { return access_; }

 private:
  DWORD access_;
};

// The value GetCurrentProcess returns, and the only process handle that OpenProcessToken accepts.
HANDLE const kCurrentProcess = INVALID_HANDLE_VALUE;

}  // namespace

namespace zvplatform {

// False when no machine is current or the name is unknown. Otherwise it reports the `enabled` set,
// not `held`.
bool PrivilegeEnabled(std::u16string_view name) {
  auto m = machine::Current();
  const auto* p = ByName(name);
  if (!m || !p) return false;
  return Token().With(*m, [&](TokenState& t) { return t.enabled.count(p->luid) > 0; });
}

}  // namespace zvplatform

// ---- API ----

HANDLE GetCurrentProcess() { return kCurrentProcess; }

// The fault check comes first, so a fired fault returns FALSE without setting the last error here.
// DesiredAccess is stored as given, and AdjustTokenPrivileges and GetTokenInformation check it
// later. Bits outside TOKEN_ALL_ACCESS are refused.
BOOL OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, PHANDLE TokenHandle) {
  if (zvplatform::FaultFires("OpenProcessToken")) return FALSE;
  if (!TokenHandle || ProcessHandle != kCurrentProcess || (DesiredAccess & ~TOKEN_ALL_ACCESS)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!zvplatform::machine::Current()) {
    SetLastError(ERROR_BAD_ENVIRONMENT);
    return FALSE;
  }
  *TokenHandle = zvplatform::InsertHandle(std::make_shared<TokenObject>(DesiredAccess));
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// Only the local system is served: lpSystemName must be null or empty. The name goes to the fault
// check so that a fault can target one privilege. The result has HighPart 0.
BOOL LookupPrivilegeValueW(LPCWSTR lpSystemName, LPCWSTR lpName, PLUID lpLuid) {
  if (zvplatform::FaultFires("LookupPrivilegeValueW", lpName ? lpName : u"")) return FALSE;
  if (!lpName || !lpLuid || (lpSystemName && *lpSystemName)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto* p = ByName(lpName);
  if (!p) {
    SetLastError(ERROR_NO_SUCH_PRIVILEGE);
    return FALSE;
  }
  *lpLuid = LUID{p->luid, 0};
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// The checks run in order: handle, access rights, arguments, machine. After them the change and
// the report of PreviousState happen inside one With call on the token's state.
BOOL AdjustTokenPrivileges(HANDLE TokenHandle, BOOL DisableAllPrivileges, PTOKEN_PRIVILEGES NewState,
                           DWORD BufferLength, PTOKEN_PRIVILEGES PreviousState, LPDWORD ReturnLength) {
  if (zvplatform::FaultFires("AdjustTokenPrivileges")) return FALSE;
  auto token = zvplatform::LookupHandleAs<TokenObject>(TokenHandle);
  if (!token) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // TOKEN_QUERY is needed only when the caller asks for PreviousState.
  if (!(token->Access() & TOKEN_ADJUST_PRIVILEGES) || (PreviousState && !(token->Access() & TOKEN_QUERY))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // When DisableAllPrivileges is set, NewState is never read.
  if (!DisableAllPrivileges && !NewState) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto m = zvplatform::machine::Current();
  if (!m) {
    SetLastError(ERROR_BAD_ENVIRONMENT);
    return FALSE;
  }
  return Token().With(*m, [&](TokenState& t) -> BOOL {
    // The privileges whose state this call changes, with their state before it.
    std::vector<LUID_AND_ATTRIBUTES> previous;
    // Cleared by any entry with a nonzero HighPart or a LUID the token does not hold. The other
    // entries still apply, and the call still returns TRUE with ERROR_NOT_ALL_ASSIGNED.
    bool allAssigned = true;
    // Records only real transitions, with the state before them. Enabling an already enabled
    // privilege records nothing, so PreviousState lists just what an undo must restore.
    auto change = [&](DWORD luid, bool enable) {
      const bool was = t.enabled.count(luid) > 0;
      if (was != enable) previous.push_back({{luid, 0}, was ? SE_PRIVILEGE_ENABLED : 0u});
      if (enable)
        t.enabled.insert(luid);
      else
        t.enabled.erase(luid);
    };
    // `count` is an upper bound on the entries in `previous`: one at most per NewState entry, or
    // per enabled LUID when disabling all. The size is checked before any change, and ReturnLength
    // is set even when the buffer is too short. std::max keeps room for one entry when count is 0.
    if (PreviousState) {
      // Measure first: a short buffer changes nothing.
      const DWORD count = DisableAllPrivileges ? static_cast<DWORD>(t.enabled.size()) : NewState->PrivilegeCount;
      const DWORD need = static_cast<DWORD>(offsetof(TOKEN_PRIVILEGES, Privileges) +
                                            std::max<DWORD>(count, 1) * sizeof(LUID_AND_ATTRIBUTES));
      if (ReturnLength) *ReturnLength = need;
      if (BufferLength < need) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
      }
    }
    if (DisableAllPrivileges) {
      // Iterates over a copy, because change() erases from t.enabled.
      for (DWORD luid : std::set<DWORD>(t.enabled)) change(luid, false);
    } else {
      for (DWORD i = 0; i < NewState->PrivilegeCount; ++i) {
        const LUID_AND_ATTRIBUTES* entries = NewState->Privileges;  // PrivilegeCount of them
        const auto& entry = entries[i];
        // Only LowPart names a privilege here; HighPart is checked below.
        const DWORD luid = entry.Luid.LowPart;
        if (entry.Luid.HighPart != 0 || !t.held.count(luid)) {
          allAssigned = false;
          continue;
        }
        // Attributes without the SE_PRIVILEGE_ENABLED bit disable the privilege. Any other bits
        // are ignored.
        change(luid, (entry.Attributes & SE_PRIVILEGE_ENABLED) != 0);
      }
    }
    if (PreviousState) {
      // previous.size() never exceeds the `count` measured above, so the entries fit the buffer
      // that was checked.
      PreviousState->PrivilegeCount = static_cast<DWORD>(previous.size());
      LUID_AND_ATTRIBUTES* out = PreviousState->Privileges;
      for (std::size_t i = 0; i < previous.size(); ++i) out[i] = previous[i];
    }
    // The success path always sets the last error, including ERROR_SUCCESS.
    SetLastError(allAssigned ? ERROR_SUCCESS : ERROR_NOT_ALL_ASSIGNED);
    return TRUE;
  });
}

// ---- the token's user ----

namespace {

// The machine's accounts live in one domain of its own; the built-in Administrator is RID 500 as on
// Windows, the machine's other logged-on user the first ordinary account.
constexpr DWORD kMachineDomain[3] = {1004336348, 1177238915, 682003330};
// Chosen when the machine's Windows user is "Administrator", compared ignoring case.
constexpr DWORD kAdministratorRid = 500;
// The RID of every other user name.
constexpr DWORD kFirstUserRid = 1000;

}  // namespace

// Only TokenUser is answered, and ReturnLength is required. The size needed is written before the
// buffer is checked, so a caller can pass a null buffer to learn it.
BOOL GetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass, LPVOID TokenInformation,
                         DWORD TokenInformationLength, PDWORD ReturnLength) {
  if (zvplatform::FaultFires("GetTokenInformation")) return FALSE;
  auto token = zvplatform::LookupHandleAs<TokenObject>(TokenHandle);
  if (!token) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (TokenInformationClass != TokenUser || !ReturnLength) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!(token->Access() & TOKEN_QUERY)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  auto m = zvplatform::machine::Current();
  if (!m) {
    SetLastError(ERROR_BAD_ENVIRONMENT);
    return FALSE;
  }
  constexpr std::size_t kSubAuthorities = 5;
  // An 8-byte header plus 4 bytes per sub-authority: 8 + 4·5 = 28 bytes, placed right after the
  // TOKEN_USER.
  constexpr std::size_t kSidBytes = 8 + 4 * kSubAuthorities;
  const DWORD need = static_cast<DWORD>(sizeof(TOKEN_USER) + kSidBytes);
  *ReturnLength = need;
  // A null buffer counts as too short and gets the same error as a short one.
  if (!TokenInformation || TokenInformationLength < need) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  // Only the user name selects the RID. The domain part is the same for every user.
  const DWORD rid = zvplatform::EqualsNoCase(m->Windows().user, u"Administrator") ? kAdministratorRid : kFirstUserRid;
  const DWORD subs[kSubAuthorities] = {21, kMachineDomain[0], kMachineDomain[1], kMachineDomain[2], rid};
  auto* user = static_cast<TOKEN_USER*>(TokenInformation);
  // The SID lives inside the caller's buffer, so User.Sid stays valid only as long as that buffer
  // does.
  auto* sid = reinterpret_cast<BYTE*>(user + 1);
  // Revision 1, the sub-authority count, then the six-byte identifier authority, most significant
  // byte first.
  const BYTE header[8] = {1, kSubAuthorities, 0, 0, 0, 0, 0, 5};
  std::copy(std::begin(header), std::end(header), sid);
  for (std::size_t i = 0; i < kSubAuthorities; ++i)
    for (int b = 0; b < 4; ++b) sid[8 + 4 * i + b] = static_cast<BYTE>(subs[i] >> (8 * b));
  user->User = SID_AND_ATTRIBUTES{sid, 0};
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
