// Registry API over the machine's registry store.
//
// Sections: key handles; paths and the 32-bit view; store sessions; keys; values; enumeration;
// offline hives.
//
// Every call works on the store as it is on disk: a read takes the store under the machine's shared
// lock, a change rewrites it under the exclusive lock (machine state file "registry.reg"), so
// processes that share the machine see each other's keys and lose none. A read parses the store
// again only when its bytes (or a loaded hive's) changed. A handle holds its key's path, not a copy
// of the key.
//
// What Windows answers for the tricky inputs, and so do we:
//   missing key or value ............................ ERROR_FILE_NOT_FOUND (2), outputs untouched
//   sub-key "\A" ................................... ERROR_BAD_PATHNAME (161)
//   query with data buffer but no size pointer ...... ERROR_INVALID_PARAMETER (87)
//   query/enum into a short buffer .................. ERROR_MORE_DATA (234), size needed returned
//   set value on a handle opened KEY_READ ........... ERROR_ACCESS_DENIED (5)
//   delete a key that has sub-keys .................. ERROR_ACCESS_DENIED (5)
//   any call on a handle whose key was deleted ...... ERROR_KEY_DELETED (1018)
//   close of an unknown handle ...................... ERROR_INVALID_HANDLE (6)
//   load/unload without SeRestorePrivilege enabled .. ERROR_PRIVILEGE_NOT_HELD (1314)
//   unload of a key that is no hive ................. ERROR_INVALID_PARAMETER (87)
// A run of separators inside a sub-key ("A\\B") reads as one: the store has no empty key names, and
// the editions' key texts are written with doubled separators. Windows refuses such a path.
// Windows documents the 512-level depth limit but not its code; a deeper create answers
// ERROR_BAD_PATHNAME (161) here. A store or hive file that cannot be read answers the read's error
// and is never rewritten; one that cannot be parsed answers ERROR_BADDB (1009).
#include "win/registry.h"

#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/hosterror.h"
#include "machine/machine.h"
#include "machine/paths.h"
#include "machine/registry_store.h"
#include "src/security_internal.h"
#include "win/faults.h"
#include "win/text.h"

namespace {

using zvplatform::reg::Key;
using Path = std::vector<std::u16string>;

constexpr std::string_view kStoreName = "registry.reg";
constexpr char16_t kLocalMachine[] = u"HKEY_LOCAL_MACHINE";
constexpr char16_t kCurrentUser[] = u"HKEY_CURRENT_USER";
constexpr char16_t kUsers[] = u"HKEY_USERS";
constexpr char16_t kSoftware[] = u"SOFTWARE";
constexpr char16_t kWow6432Node[] = u"Wow6432Node";

// ---- key handles ----

enum class View { Native, Wow32 };

struct OpenKey {
  Path logical;  // as the caller named it, before the 32-bit view is applied
  View view;
  REGSAM access;
};

std::mutex g_handlesMutex;
std::map<ULONG_PTR, OpenKey> g_handles;
ULONG_PTR g_nextHandle = 0x1000;

HKEY NewHandle(OpenKey key) {
  std::lock_guard lock(g_handlesMutex);
  ULONG_PTR value = g_nextHandle;
  g_nextHandle += 4;
  g_handles.emplace(value, std::move(key));
  return reinterpret_cast<HKEY>(value);
}

bool IsWow64Machine() {
  auto m = zvplatform::machine::Current();
  return m && m->Windows().wow64;
}

// The key a handle names. Predefined keys have every right; under WOW64 our process is the
// 32-bit one, so its default view is the 32-bit view.
std::optional<OpenKey> KeyOfHandle(HKEY hKey) {
  const auto value = reinterpret_cast<ULONG_PTR>(hKey);
  const View defaultView = IsWow64Machine() ? View::Wow32 : View::Native;
  if (hKey == HKEY_LOCAL_MACHINE) return OpenKey{{kLocalMachine}, defaultView, KEY_ALL_ACCESS};
  if (hKey == HKEY_CURRENT_USER) return OpenKey{{kCurrentUser}, defaultView, KEY_ALL_ACCESS};
  if (hKey == HKEY_USERS) return OpenKey{{kUsers}, defaultView, KEY_ALL_ACCESS};
  if (hKey == HKEY_CLASSES_ROOT) return OpenKey{{kLocalMachine, kSoftware, u"Classes"}, defaultView, KEY_ALL_ACCESS};
  std::lock_guard lock(g_handlesMutex);
  auto it = g_handles.find(value);
  if (it == g_handles.end()) return std::nullopt;
  return it->second;
}

bool IsPredefined(HKEY hKey) {
  return hKey == HKEY_LOCAL_MACHINE || hKey == HKEY_CURRENT_USER || hKey == HKEY_USERS || hKey == HKEY_CLASSES_ROOT;
}

// ---- paths and the 32-bit view ----

// Appends a caller's sub-key to a key path.
LONG Append(const OpenKey& base, LPCWSTR subKey, REGSAM sam, OpenKey& out) {
  out = base;
  out.access = sam & ~(KEY_WOW64_32KEY | KEY_WOW64_64KEY);
  if (sam & KEY_WOW64_64KEY) out.view = View::Native;
  if (sam & KEY_WOW64_32KEY) out.view = View::Wow32;
  if (!subKey || !*subKey) return ERROR_SUCCESS;
  std::u16string path(subKey);
  // Separator runs after the first unit read as one; a leading separator stays refused.
  for (std::size_t i = 2; i < path.size();)
    if (path[i] == u'\\' && path[i - 1] == u'\\')
      path.erase(i, 1);
    else
      ++i;
  Path parts;
  if (!zvplatform::reg::SplitPath(path, parts)) return ERROR_BAD_PATHNAME;
  out.logical.insert(out.logical.end(), parts.begin(), parts.end());
  return ERROR_SUCCESS;
}

// Where a logical path lives in the store: in the 32-bit view of a WOW64 machine,
// HKLM\SOFTWARE\X is HKLM\SOFTWARE\Wow6432Node\X. On a machine without WOW64 the view flags
// change nothing, as on 32-bit Windows.
Path Physical(const OpenKey& key) {
  Path p = key.logical;
  if (key.view == View::Wow32 && IsWow64Machine() && p.size() >= 3 && zvplatform::EqualsNoCase(p[0], kLocalMachine) &&
      zvplatform::EqualsNoCase(p[1], kSoftware) && !zvplatform::EqualsNoCase(p[2], kWow6432Node))
    p.insert(p.begin() + 2, kWow6432Node);
  return p;
}

std::u16string Join(const Path& p) {
  std::u16string s;
  for (const auto& part : p) s += (s.empty() ? u"" : u"\\") + part;
  return s;
}

// ---- store sessions ----

// The keys every Windows registry has (a 64-bit one also the 32-bit view of the classes).
void EnsureBaseKeys(Key& root) {
  Key& hklm = root.CreateChild(kLocalMachine);
  Key& software = hklm.CreateChild(kSoftware);
  software.CreateChild(u"Classes");
  if (IsWow64Machine()) software.CreateChild(kWow6432Node).CreateChild(u"Classes");
  hklm.CreateChild(u"SYSTEM");
  root.CreateChild(kCurrentUser).CreateChild(u"Software");
  root.CreateChild(kUsers);
}

// A hive file as a read found it: its bytes, or the error of the read.
struct HiveRead {
  std::string file;
  DWORD error = 0;
  std::string text;
  bool operator==(const HiveRead&) const = default;
};

// A mounted hive's file is kept by its Windows path and reached as every file of the machine is,
// through descriptors below its drive's root: a folder on its way made a link since leads nowhere.
DWORD ReadHive(const std::string& file, std::string* text) {
  return zvplatform::ReadFileOfPath(zvplatform::Utf8ToUtf16(file), text);
}

// Fills the content of every mounted hive from its file. A hive that cannot be read or parsed
// stays empty and keeps the reason: calls below it answer that, and nothing is written to it.
void LoadMounts(Key& key, std::vector<HiveRead>* reads) {
  for (auto& [folded, child] : key.subkeys) {
    if (!child.hiveFile.empty()) {
      HiveRead read{child.hiveFile};
      read.error = ReadHive(child.hiveFile, &read.text);
      if (read.error != 0)
        child.hiveError = read.error;
      else if (!zvplatform::reg::ParseHive(read.text, child, nullptr))
        child.hiveError = ERROR_BADDB;
      if (child.hiveError) {
        child.subkeys.clear();
        child.ClearValues();
      }
      if (reads) reads->push_back(std::move(read));
      continue;
    }
    LoadMounts(child, reads);
  }
}

bool ParseAll(const std::string& text, Key& root, std::vector<HiveRead>* hiveReads = nullptr) {
  if (!text.empty() && !zvplatform::reg::ParseStore(text, root, nullptr)) return false;
  EnsureBaseKeys(root);
  LoadMounts(root, hiveReads);
  return true;
}

// The key at a path, and the mounted hive that holds it (nullptr: the store itself).
Key* Walk(Key& root, const Path& path, Key** hive = nullptr) {
  Key* key = &root;
  if (hive) *hive = nullptr;
  for (const auto& part : path) {
    key = key->Child(part);
    if (!key) return nullptr;
    if (hive && !key->hiveFile.empty()) *hive = key;
  }
  return key;
}

// The error of an unreadable hive on the way to `path`, else ERROR_SUCCESS.
LONG HiveErrorOn(Key& root, const Path& path) {
  Key* key = &root;
  for (const auto& part : path) {
    key = key->Child(part);
    if (!key) return ERROR_SUCCESS;
    if (key->hiveError) return static_cast<LONG>(key->hiveError);
  }
  return ERROR_SUCCESS;
}

std::string StorePath(const zvplatform::machine::Machine& m) {
  return m.StatePath(kStoreName);
}

// The store as the last read parsed it. A read whose store and hive files hold the same bytes
// uses it again, so that a lookup costs a read of the files, not a parse of every key and value.
struct ParsedStore {
  std::string folder;  // the machine's
  bool wow64 = false;
  std::string text;
  std::vector<HiveRead> hives;
  Key root;
};
std::mutex g_parsedMutex;
std::optional<ParsedStore> g_parsed;

bool HivesUnchanged(const std::vector<HiveRead>& hives) {
  for (const HiveRead& h : hives) {
    HiveRead now{h.file};
    now.error = ReadHive(h.file, &now.text);
    if (!(now == h)) return false;
  }
  return true;
}

// Runs `read` on a snapshot of the store. `where` is the key the call works on: a hive on the way
// that cannot be read answers for it. A store that cannot be read is an error, never an empty one.
template <class F>
LONG ReadStore(const Path& where, F&& read) {
  auto m = zvplatform::machine::Current();
  if (!m) return ERROR_BAD_ENVIRONMENT;
  std::string text;
  if (int err = zvplatform::machine::ReadState(*m, kStoreName, &text))
    return static_cast<LONG>(zvplatform::host::HostError(err, "ReadWholeFile", StorePath(*m)));
  std::lock_guard lock(g_parsedMutex);
  const bool wow64 = IsWow64Machine();
  if (!g_parsed || g_parsed->folder != m->Folder() || g_parsed->wow64 != wow64 || g_parsed->text != text ||
      !HivesUnchanged(g_parsed->hives)) {
    g_parsed.reset();
    ParsedStore fresh{m->Folder(), wow64, std::move(text), {}, {}};
    if (!ParseAll(fresh.text, fresh.root, &fresh.hives)) return ERROR_BADDB;
    g_parsed = std::move(fresh);
  }
  if (LONG rc = HiveErrorOn(g_parsed->root, where)) return rc;
  return read(g_parsed->root);
}

// Runs `change` on the store under the machine's exclusive lock and writes back what changed: the
// store, or the hive file when the changed key lies in a loaded hive. `change` names the key it
// changed through its `changed` argument. Any failure (reading, parsing, the change itself) writes
// nothing, and the answer says whether the new state is on disk.
template <class F>
LONG ChangeStore(const Path& where, F&& change) {
  auto m = zvplatform::machine::Current();
  if (!m) return ERROR_BAD_ENVIRONMENT;
  LONG result = ERROR_SUCCESS;
  const int io = zvplatform::machine::UpdateState(*m, kStoreName, [&](std::string old) -> std::optional<std::string> {
    Key root;
    if (!ParseAll(old, root)) {
      result = ERROR_BADDB;
      return std::nullopt;
    }
    if ((result = HiveErrorOn(root, where)) != ERROR_SUCCESS) return std::nullopt;
    Path changed;
    result = change(root, changed);
    if (result != ERROR_SUCCESS) return std::nullopt;
    Key* hive = nullptr;
    Walk(root, changed, &hive);
    if (!hive) return zvplatform::reg::SerializeStore(root);
    if (hive->hiveError) {
      result = static_cast<LONG>(hive->hiveError);
    } else if (DWORD err = zvplatform::WriteFileOfPath(zvplatform::Utf8ToUtf16(hive->hiveFile),
                                                        zvplatform::reg::SerializeHive(*hive))) {
      result = static_cast<LONG>(err);
    }
    return std::nullopt;
  });
  if (io != 0 && result == ERROR_SUCCESS)
    result = static_cast<LONG>(zvplatform::host::HostError(io, "UpdateState", StorePath(*m)));
  return result;
}

bool FaultFired(const char* op, const Path& path, LONG& code) {
  if (!zvplatform::FaultFires(op, Join(path))) return false;
  code = static_cast<LONG>(GetLastError());
  return true;
}

// A handle's key must still exist (predefined keys always do).
LONG CheckBase(Key& root, HKEY hKey, const OpenKey& base) {
  return IsPredefined(hKey) || Walk(root, Physical(base)) ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

void CopyName(const std::u16string& name, LPWSTR out) {
  std::memcpy(out, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
}

// What a call on a handle whose key is gone answers.
LONG MissingKey(HKEY hKey) { return IsPredefined(hKey) ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED; }

// A value's type and data into the caller's outputs: no buffer measures, a short one gets the size.
LONG CopyValue(const zvplatform::reg::Value& v, LPDWORD type, LPBYTE data, LPDWORD size) {
  const auto needed = static_cast<DWORD>(v.data.size());
  LONG result = ERROR_SUCCESS;
  if (data) {
    if (*size < needed)
      result = ERROR_MORE_DATA;
    else if (needed)
      std::memcpy(data, v.data.data(), needed);
  }
  if (type) *type = v.type;
  if (size) *size = needed;
  return result;
}

}  // namespace

// ---- keys ----

LONG RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult) {
  if (!phkResult || ulOptions != 0) return ERROR_INVALID_PARAMETER;
  auto base = KeyOfHandle(hKey);
  if (!base) return ERROR_INVALID_HANDLE;
  OpenKey target;
  if (LONG rc = Append(*base, lpSubKey, samDesired, target)) return rc;
  LONG rc = ERROR_SUCCESS;
  if (FaultFired("RegOpenKeyExW", target.logical, rc)) return rc;
  rc = ReadStore(Physical(target), [&](Key& root) -> LONG {
    if (LONG baseRc = CheckBase(root, hKey, *base)) return baseRc;
    return Walk(root, Physical(target)) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  });
  if (rc == ERROR_SUCCESS) *phkResult = NewHandle(std::move(target));
  return rc;
}

LONG RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR, DWORD dwOptions, REGSAM samDesired,
                     const SECURITY_ATTRIBUTES*, PHKEY phkResult, LPDWORD lpdwDisposition) {
  if (!phkResult || Reserved != 0 || (dwOptions & ~REG_OPTION_VOLATILE) != 0) return ERROR_INVALID_PARAMETER;
  auto base = KeyOfHandle(hKey);
  if (!base) return ERROR_INVALID_HANDLE;
  if (!(base->access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
  OpenKey target;
  if (LONG rc = Append(*base, lpSubKey, samDesired, target)) return rc;
  LONG rc = ERROR_SUCCESS;
  if (FaultFired("RegCreateKeyExW", target.logical, rc)) return rc;
  bool createdAny = false;
  if (Physical(target).size() > zvplatform::reg::kMaxKeyDepth) return ERROR_BAD_PATHNAME;
  rc = ChangeStore(Physical(target), [&](Key& root, Path& changed) -> LONG {
    if (LONG baseRc = CheckBase(root, hKey, *base)) return baseRc;
    changed = Physical(target);
    Key* key = &root;
    createdAny = false;
    for (const auto& part : changed) {
      bool created = false;
      key = &key->CreateChild(part, &created);
      createdAny = createdAny || created;
    }
    return ERROR_SUCCESS;
  });
  if (rc != ERROR_SUCCESS) return rc;
  if (lpdwDisposition) *lpdwDisposition = createdAny ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *phkResult = NewHandle(std::move(target));
  return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY hKey) {
  if (IsPredefined(hKey)) return ERROR_SUCCESS;
  std::lock_guard lock(g_handlesMutex);
  return g_handles.erase(reinterpret_cast<ULONG_PTR>(hKey)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
  auto base = KeyOfHandle(hKey);
  if (!base) return ERROR_INVALID_HANDLE;
  if (!lpSubKey || !*lpSubKey) return ERROR_INVALID_PARAMETER;
  OpenKey target;
  if (LONG rc = Append(*base, lpSubKey, 0, target)) return rc;
  LONG rc = ERROR_SUCCESS;
  if (FaultFired("RegDeleteKeyW", target.logical, rc)) return rc;
  return ChangeStore(Physical(target), [&](Key& root, Path& changed) -> LONG {
    if (LONG baseRc = CheckBase(root, hKey, *base)) return baseRc;
    Path path = Physical(target);
    Key* key = Walk(root, path);
    if (!key) return ERROR_FILE_NOT_FOUND;
    if (!key->subkeys.empty() || !key->hiveFile.empty()) return ERROR_ACCESS_DENIED;
    const std::u16string leaf = path.back();
    path.pop_back();
    Walk(root, path)->RemoveChild(leaf);
    changed = path;
    return ERROR_SUCCESS;
  });
}

// ---- values ----

LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                      LPDWORD lpcbData) {
  if (lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  auto key = KeyOfHandle(hKey);
  if (!key) return ERROR_INVALID_HANDLE;
  if (!(key->access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  LONG rc = ERROR_SUCCESS;
  if (FaultFired("RegQueryValueExW", key->logical, rc)) return rc;
  const std::u16string_view name = lpValueName ? lpValueName : u"";
  return ReadStore(Physical(*key), [&](Key& root) -> LONG {
    Key* k = Walk(root, Physical(*key));
    if (!k) return MissingKey(hKey);
    const auto* v = k->FindValue(name);
    return v ? CopyValue(*v, lpType, lpData, lpcbData) : ERROR_FILE_NOT_FOUND;
  });
}

LONG RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData, DWORD cbData) {
  if (Reserved != 0) return ERROR_INVALID_PARAMETER;
  if (!lpData && cbData) return ERROR_NOACCESS;
  auto key = KeyOfHandle(hKey);
  if (!key) return ERROR_INVALID_HANDLE;
  if (!(key->access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  LONG rc = ERROR_SUCCESS;
  if (FaultFired("RegSetValueExW", key->logical, rc)) return rc;
  const std::u16string name = lpValueName ? lpValueName : u"";
  std::vector<BYTE> data(lpData, lpData + cbData);
  return ChangeStore(Physical(*key), [&](Key& root, Path& changed) -> LONG {
    changed = Physical(*key);
    Key* k = Walk(root, changed);
    if (!k) return MissingKey(hKey);
    k->SetValue(name, dwType, data);
    return ERROR_SUCCESS;
  });
}

LONG RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
  auto key = KeyOfHandle(hKey);
  if (!key) return ERROR_INVALID_HANDLE;
  if (!(key->access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  LONG rc = ERROR_SUCCESS;
  if (FaultFired("RegDeleteValueW", key->logical, rc)) return rc;
  const std::u16string name = lpValueName ? lpValueName : u"";
  return ChangeStore(Physical(*key), [&](Key& root, Path& changed) -> LONG {
    changed = Physical(*key);
    Key* k = Walk(root, changed);
    if (!k) return MissingKey(hKey);
    return k->RemoveValue(name) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  });
}

// ---- enumeration ----

LONG RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved, LPWSTR lpClass,
                   LPDWORD lpcchClass, FILETIME* lpftLastWriteTime) {
  if (!lpName || !lpcchName || lpReserved) return ERROR_INVALID_PARAMETER;
  auto key = KeyOfHandle(hKey);
  if (!key) return ERROR_INVALID_HANDLE;
  if (!(key->access & KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
  return ReadStore(Physical(*key), [&](Key& root) -> LONG {
    Key* k = Walk(root, Physical(*key));
    if (!k) return MissingKey(hKey);
    if (dwIndex >= k->subkeys.size()) return ERROR_NO_MORE_ITEMS;
    auto it = k->subkeys.begin();
    std::advance(it, dwIndex);
    const std::u16string& name = it->second.name;
    if (name.size() + 1 > *lpcchName) return ERROR_MORE_DATA;
    CopyName(name, lpName);
    *lpcchName = static_cast<DWORD>(name.size());
    if (lpClass && lpcchClass && *lpcchClass) {
      lpClass[0] = 0;
      *lpcchClass = 0;
    }
    if (lpftLastWriteTime) *lpftLastWriteTime = FILETIME{0, 0};
    return ERROR_SUCCESS;
  });
}

LONG RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                   LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (!lpValueName || !lpcchValueName || lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  auto key = KeyOfHandle(hKey);
  if (!key) return ERROR_INVALID_HANDLE;
  if (!(key->access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  return ReadStore(Physical(*key), [&](Key& root) -> LONG {
    Key* k = Walk(root, Physical(*key));
    if (!k) return MissingKey(hKey);
    if (dwIndex >= k->values.size()) return ERROR_NO_MORE_ITEMS;
    const auto& v = k->values[dwIndex];
    if (v.name.size() + 1 > *lpcchValueName) return ERROR_MORE_DATA;
    CopyName(v.name, lpValueName);
    *lpcchValueName = static_cast<DWORD>(v.name.size());
    return CopyValue(v, lpType, lpData, lpcbData);
  });
}

// ---- offline hives ----

namespace {

// The mount point of a hive: one key name right under HKLM or HKU.
LONG HiveMountPoint(HKEY hKey, LPCWSTR lpSubKey, Path& path) {
  if (hKey != HKEY_LOCAL_MACHINE && hKey != HKEY_USERS) return ERROR_INVALID_PARAMETER;
  if (!lpSubKey || !*lpSubKey) return ERROR_INVALID_PARAMETER;
  Path parts;
  if (!zvplatform::reg::SplitPath(lpSubKey, parts)) return ERROR_BAD_PATHNAME;
  if (parts.size() != 1) return ERROR_INVALID_PARAMETER;
  path = {hKey == HKEY_LOCAL_MACHINE ? kLocalMachine : kUsers, parts[0]};
  return ERROR_SUCCESS;
}

bool RestoreEnabled() { return zvplatform::PrivilegeEnabled(u"SeRestorePrivilege"); }

}  // namespace

LONG RegLoadKeyW(HKEY hKey, LPCWSTR lpSubKey, LPCWSTR lpFile) {
  Path mount;
  if (LONG rc = HiveMountPoint(hKey, lpSubKey, mount)) return rc;
  if (!lpFile || !*lpFile) return ERROR_INVALID_PARAMETER;
  LONG rc = ERROR_SUCCESS;
  if (FaultFired("RegLoadKeyW", mount, rc)) return rc;
  if (!RestoreEnabled()) return ERROR_PRIVILEGE_NOT_HELD;
  zvplatform::ResolvedPath file;
  std::string text;
  if (DWORD err = zvplatform::ReadFileOfPath(lpFile, &text, &file)) return static_cast<LONG>(err);
  // The file is kept by the Windows path of what was read (its links followed), never by a host path.
  const std::optional<std::u16string> where = zvplatform::WindowsPathFromHost(*file.machine, file.host);
  if (!where) return ERROR_FILE_NOT_FOUND;
  Key probe;
  if (!zvplatform::reg::ParseHive(text, probe, nullptr)) return ERROR_BADDB;
  return ChangeStore({mount[0]}, [&](Key& root, Path& changed) -> LONG {
    Key& parent = *Walk(root, {mount[0]});
    if (parent.Child(mount[1])) return ERROR_ALREADY_EXISTS;
    Key& key = parent.CreateChild(mount[1]);
    key.hiveFile = zvplatform::Utf16ToUtf8(*where);
    changed = {mount[0]};  // the store records the mount; the hive file is unchanged
    return ERROR_SUCCESS;
  });
}

LONG RegUnLoadKeyW(HKEY hKey, LPCWSTR lpSubKey) {
  Path mount;
  if (LONG rc = HiveMountPoint(hKey, lpSubKey, mount)) return rc;
  LONG rc = ERROR_SUCCESS;
  if (FaultFired("RegUnLoadKeyW", mount, rc)) return rc;
  if (!RestoreEnabled()) return ERROR_PRIVILEGE_NOT_HELD;
  return ChangeStore({mount[0]}, [&](Key& root, Path& changed) -> LONG {
    Key& parent = *Walk(root, {mount[0]});
    Key* key = parent.Child(mount[1]);
    if (!key) return ERROR_FILE_NOT_FOUND;
    if (key->hiveFile.empty()) return ERROR_INVALID_PARAMETER;
    parent.RemoveChild(mount[1]);
    changed = {mount[0]};
    return ERROR_SUCCESS;
  });
}
