// Network connections to the machine's shares.
//
// Sections: remote names; admission; the connection list (machine state "netuse", one
// "\\SERVER\SHARE" per line in upper case, shared by every process on the machine).
#include "win/network.h"

#include <string>
#include <string_view>

#include "machine/machine.h"
#include "platform/src/lasterror.h"
#include "win/errors.h"
#include "win/faults.h"
#include "win/text.h"

namespace zm = zvplatform::machine;

namespace {

// Adds and removes connections to shares in the current machine's share table, and keeps each
// connection as one line of a per-machine state entry. WNetAddConnection3W checks the flags, the
// local name, the resource type and the form of the remote name. It then finds the share, checks
// the user against the share's list and checks the password, and appends the upper-case key if it
// is absent. WNetCancelConnection2W removes that key's line. Both run the fault hook first and set
// the last error to the code they return.
constexpr std::string_view kConnectionsState = "netuse";
// Any flag outside these four makes WNetAddConnection3W fail with ERROR_INVALID_PARAMETER.
constexpr DWORD kKnownFlags = CONNECT_UPDATE_PROFILE | CONNECT_INTERACTIVE | CONNECT_PROMPT | CONNECT_TEMPORARY;

// Sets the last error to the returned code, so GetLastError reads NO_ERROR after a success too.
DWORD Answer(DWORD code) {
  SetLastError(code);
  return code;
}

// ---- remote names

// "\\server\share" or "\\server\share\" into its two names; false for any other form.
bool SplitRemoteName(std::u16string_view name, std::u16string* server, std::u16string* share) {
  // Five characters is the shortest accepted form, e.g. \\a\b. After the leading pair and one
  // trailing backslash are dropped, exactly one inner backslash must remain with text on both
  // sides: "\\srv\sh\" gives "srv" and "sh", while "\\srv\a\b" fails the second search and "\\\sh"
  // fails because the server is empty.
  if (name.size() < 5 || name[0] != u'\\' || name[1] != u'\\') return false;
  name.remove_prefix(2);
  if (name.back() == u'\\') name.remove_suffix(1);
  const std::size_t slash = name.find(u'\\');
  if (slash == 0 || slash == std::u16string_view::npos || slash + 1 >= name.size()) return false;
  if (name.find(u'\\', slash + 1) != std::u16string_view::npos) return false;
  *server = name.substr(0, slash);
  *share = name.substr(slash + 1);
  return true;
}

// The key is upper-cased before UTF-8 conversion, so the same names in any case give one line.
std::string ConnectionKey(const std::u16string& server, const std::u16string& share) {
  return zvplatform::Utf16ToUtf8(zvplatform::ToUpper(u"\\\\" + server + u"\\" + share));
}

// ---- admission

bool Admits(const zm::ShareInfo& share, std::u16string_view user) {
  // An empty user field admits everyone; otherwise it is a comma-separated list compared without
  // case, e.g. "alice,Bob" admits "bob". Names are not trimmed, so "alice, Bob" does not admit
  // "Bob".
  if (share.user.empty()) return true;
  std::u16string_view list = share.user;
  while (!list.empty()) {
    const std::size_t comma = list.find(u',');
    if (zvplatform::EqualsNoCase(list.substr(0, comma), user)) return true;
    if (comma == std::u16string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// ---- the connection list

bool HasLine(const std::string& text, const std::string& line) {
  // The leading newline lets the first line match like the rest, and the trailing newline needs
  // the whole line, so "\\A\B" does not match a "\\A\BC" line.
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

}  // namespace

DWORD WNetAddConnection3W(HWND /*hwndOwner*/, LPNETRESOURCEW lpNetResource, LPCWSTR lpPassword, LPCWSTR lpUserName,
                          DWORD dwFlags) {
  const std::u16string remote =
      lpNetResource && lpNetResource->lpRemoteName ? std::u16string(lpNetResource->lpRemoteName) : std::u16string();
  // When a configured fault fires for this call and remote name, the call ends with whatever last
  // error the hook left.
  if (zvplatform::FaultFires("WNetAddConnection3W", remote)) return GetLastError();
  if (!lpNetResource || (dwFlags & ~kKnownFlags)) return Answer(ERROR_INVALID_PARAMETER);
  // Mapping a drive letter to a share is not offered.
  if (lpNetResource->lpLocalName && *lpNetResource->lpLocalName) return Answer(ERROR_INVALID_PARAMETER);
  if (lpNetResource->dwType != RESOURCETYPE_DISK && lpNetResource->dwType != RESOURCETYPE_ANY)
    return Answer(ERROR_BAD_DEV_TYPE);
  std::u16string server, shareName;
  if (!SplitRemoteName(remote, &server, &shareName)) return Answer(ERROR_BAD_NET_NAME);
  const auto m = zm::Current();
  if (!m) return Answer(ERROR_BAD_ENVIRONMENT);
  const zm::ShareInfo* share = m->Share(server, shareName);
  // An unknown share gives ERROR_BAD_NET_NAME if the server has some other share, and
  // ERROR_BAD_NETPATH if no share names that server.
  if (!share) {
    bool serverKnown = false;
    for (const zm::ShareInfo& s : m->Shares()) serverKnown |= zvplatform::EqualsNoCase(s.server, server);
    return Answer(serverKnown ? ERROR_BAD_NET_NAME : ERROR_BAD_NETPATH);
  }
  // Without a user name, the machine's Windows user is checked instead.
  const std::u16string user = lpUserName && *lpUserName ? std::u16string(lpUserName) : m->Windows().user;
  if (!Admits(*share, user)) return Answer(ERROR_ACCESS_DENIED);
  // A null or empty password skips the check; otherwise it must equal the share's password
  // exactly, case included.
  if (lpPassword && *lpPassword && share->password != lpPassword) return Answer(ERROR_INVALID_PASSWORD);
  const std::string key = ConnectionKey(server, shareName);
  // Adding a connection that is already listed leaves the text unchanged and still succeeds.
  const int r = zm::UpdateState(*m, kConnectionsState, [&](std::string text) {
    if (!HasLine(text, key)) text += key + "\n";
    return text;
  });
  if (r < 0) return Answer(ERROR_GEN_FAILURE);
  return Answer(NO_ERROR);
}

DWORD WNetCancelConnection2W(LPCWSTR lpName, DWORD /*dwFlags*/, BOOL /*fForce*/) {
  // Flags and force are ignored. A null name becomes empty and fails SplitRemoteName with
  // ERROR_NOT_CONNECTED, after the fault check.
  const std::u16string name = lpName ? std::u16string(lpName) : std::u16string();
  if (zvplatform::FaultFires("WNetCancelConnection2W", name)) return GetLastError();
  std::u16string server, shareName;
  if (!SplitRemoteName(name, &server, &shareName)) return Answer(ERROR_NOT_CONNECTED);
  const auto m = zm::Current();
  if (!m) return Answer(ERROR_BAD_ENVIRONMENT);
  const std::string key = ConnectionKey(server, shareName);
  bool found = false;
  const int r = zm::UpdateState(*m, kConnectionsState, [&](std::string text) {
    // Because of the prepended newline, the match position in the longer string is the line's
    // start in text, so erasing key.size()+1 bytes removes the line and its newline.
    const std::size_t at = ("\n" + text).find("\n" + key + "\n");
    if (at == std::string::npos) return text;
    found = true;
    return text.erase(at, key.size() + 1);
  });
  if (r < 0) return Answer(ERROR_GEN_FAILURE);
  return Answer(found ? NO_ERROR : ERROR_NOT_CONNECTED);
}
