// Windows-form paths. Sections: parsing and normalising (pure); resolving on the machine
// (exact name first, then a case-folded scan of the folder); host → Windows form; current directory.
//
// What Windows answers for the tricky inputs (the path tests use the same cases):
//   C:\a\..\..\b        C:\b             ".." stops at the root
//   C:\a.\b             C:\a\b           a component ending in one dot loses it
//   C:\a\b. .           C:\a\b           the last component loses trailing dots and blanks
//   C:/a//b/            C:\a\b           "/" is a separator, runs collapse
//   \\srv\sh\..\x       \\srv\sh\x       a share root is a root too
//   \\?\C:\a.           \\?\ keeps the name as given
//   \\.\C:              the volume device; \\.\C:\a is the file C:\a
#include "machine/paths.h"
#include "host/hosterror.h"

#include "machine/flattable.h"
#include "machine/optical.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "win/errors.h"
#include "win/text.h"

namespace zvplatform {

// ---- parsing

std::u16string WinPath::Root() const {
  switch (kind) {
    case Kind::Drive: return std::u16string(1, drive) + u":\\";
    case Kind::Unc: return u"\\\\" + server + u"\\" + share + u"\\";
    case Kind::Volume: return u"\\\\?\\Volume" + guid + u"\\";
    case Kind::Device: return u"\\\\.\\" + device;
  }
  return {};
}

std::u16string WinPath::Full() const {
  std::u16string out = Root();
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (i) out += u'\\';
    out += components[i];
  }
  return out;
}

bool HasInvalidNameChar(std::u16string_view component, bool allowWildcards) {
  for (std::size_t i = 0; i < component.size(); ++i) {
    const WCHAR c = component[i];
    if (c < 32) return true;
    // An unpaired surrogate has no UTF-8 form of its own on the host: two such names would become
    // one file.
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 == component.size() || component[i + 1] < 0xDC00 || component[i + 1] > 0xDFFF) return true;
      ++i;
      continue;
    }
    if (c >= 0xDC00 && c <= 0xDFFF && !IsEscapedByte(c)) return true;
    switch (c) {
      case u'<': case u'>': case u':': case u'"': case u'|': case u'/': case u'\\':
        return true;
      case u'*': case u'?':
        if (!allowWildcards) return true;
        break;
      default:
        break;
    }
  }
  return false;
}

namespace {

bool StartsNoCase(std::u16string_view s, std::u16string_view prefix) {
  return s.size() >= prefix.size() && EqualsNoCase(s.substr(0, prefix.size()), prefix);
}

bool IsLetter(WCHAR c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

// "X:" at the start of s, followed by the end or a separator.
bool IsDriveSpec(std::u16string_view s) { return s.size() >= 2 && IsLetter(s[0]) && s[1] == u':'; }

// Splits the part below the root into normalised components.
DWORD Normalise(std::u16string_view rest, bool literal, WinPath* out) {
  std::vector<std::u16string> segs;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= rest.size(); ++i) {
    if (i == rest.size() || rest[i] == u'\\') {
      segs.emplace_back(rest.substr(start, i - start));
      start = i + 1;
    }
  }
  out->trailingSeparator = !rest.empty() && rest.back() == u'\\';
  std::size_t last = segs.size() - 1;
  for (std::size_t i = 0; i < segs.size(); ++i) {
    std::u16string s = std::move(segs[i]);
    if (s.empty() || s == u".") continue;
    if (s == u"..") {
      if (!out->components.empty()) out->components.pop_back();
      continue;
    }
    if (!literal) {
      if (i == last) {
        while (!s.empty() && (s.back() == u'.' || s.back() == u' ')) s.pop_back();
        if (s.empty()) continue;
      } else if (s.back() == u'.' && (s.size() < 2 || s[s.size() - 2] != u'.')) {
        s.pop_back();
      }
    }
    if (HasInvalidNameChar(s, true)) return ERROR_INVALID_NAME;
    out->components.push_back(std::move(s));
  }
  return 0;
}

// "server\share\rest" (after the leading \\ or \\?\UNC\).
DWORD ParseUnc(std::u16string_view s, bool literal, WinPath* out) {
  std::size_t a = s.find(u'\\');
  std::u16string_view server = s.substr(0, a);
  if (server.empty() || a == std::u16string_view::npos) return ERROR_BAD_PATHNAME;
  std::u16string_view afterServer = s.substr(a + 1);
  std::size_t b = afterServer.find(u'\\');
  std::u16string_view share = afterServer.substr(0, b);
  if (share.empty()) return ERROR_BAD_PATHNAME;
  out->kind = WinPath::Kind::Unc;
  out->server = server;
  out->share = share;
  if (HasInvalidNameChar(out->server) || HasInvalidNameChar(out->share)) return ERROR_INVALID_NAME;
  return b == std::u16string_view::npos ? 0 : Normalise(afterServer.substr(b + 1), literal, out);
}

// "Volume{…}" or "Volume{…}\rest" (after \\?\ or \\.\).
DWORD ParseVolume(std::u16string_view s, bool literal, WinPath* out) {
  std::size_t close = s.find(u'}');
  if (close == std::u16string_view::npos || s.size() < 7 || s[6] != u'{') return ERROR_INVALID_NAME;
  std::u16string_view guid = s.substr(6, close - 5);
  if (close + 1 == s.size()) {  // no separator: the volume device itself
    out->kind = WinPath::Kind::Device;
    out->device = s;
    return 0;
  }
  if (s[close + 1] != u'\\') return ERROR_INVALID_NAME;
  out->kind = WinPath::Kind::Volume;
  out->guid = guid;
  return Normalise(s.substr(close + 2), literal, out);
}

DWORD ParseDrive(std::u16string_view s, bool literal, WinPath* out) {
  out->kind = WinPath::Kind::Drive;
  out->drive = ToUpper(s[0]);
  return Normalise(s.substr(2), literal, out);
}

// NUL, CON, AUX, PRN, COM1-COM9 and LPT1-LPT9 name devices in every folder, whatever extension
// follows and with blanks before it ("nul .txt" is NUL too).
std::u16string_view DeviceBase(std::u16string_view name) {
  std::u16string_view base = name.substr(0, name.find(u'.'));
  while (!base.empty() && base.back() == u' ') base.remove_suffix(1);
  return base;
}

bool IsReservedDeviceName(std::u16string_view name) {
  const std::u16string_view base = DeviceBase(name);
  if (base.size() != 3 && base.size() != 4) return false;
  for (std::u16string_view fixed : {u"NUL", u"CON", u"AUX", u"PRN"})
    if (EqualsNoCase(base, fixed)) return true;
  return base.size() == 4 && (EqualsNoCase(base.substr(0, 3), u"COM") || EqualsNoCase(base.substr(0, 3), u"LPT")) &&
         base[3] >= u'1' && base[3] <= u'9';
}

DWORD ParseAnyPath(std::u16string_view path, std::u16string_view cwd, WinPath* out);

}  // namespace

DWORD ParseWindowsPath(std::u16string_view path, std::u16string_view cwd, WinPath* out) {
  if (DWORD e = ParseAnyPath(path, cwd, out)) return e;
  // A reserved name as the last component is that device (the \\?\ form keeps names as given).
  if ((out->kind == WinPath::Kind::Drive || out->kind == WinPath::Kind::Unc) && !out->literal &&
      !out->components.empty() && IsReservedDeviceName(out->components.back())) {
    WinPath device;
    device.kind = WinPath::Kind::Device;
    device.device = DeviceBase(out->components.back());
    *out = std::move(device);
  }
  return 0;
}

namespace {

DWORD ParseAnyPath(std::u16string_view path, std::u16string_view cwd, WinPath* out) {
  *out = WinPath{};
  if (path.empty()) return ERROR_PATH_NOT_FOUND;
  if (path.substr(0, 4) == u"\\\\?\\") {
    out->literal = true;
    std::u16string_view rest = path.substr(4);
    if (StartsNoCase(rest, u"UNC\\")) return ParseUnc(rest.substr(4), true, out);
    if (StartsNoCase(rest, u"Volume{")) return ParseVolume(rest, true, out);
    if (IsDriveSpec(rest) && (rest.size() == 2 || rest[2] == u'\\')) return ParseDrive(rest, true, out);
    // A device name, as the device setup API hands out disk interfaces ("ide#disk…#{…}").
    if (!rest.empty() && rest.find(u'\\') == std::u16string_view::npos) {
      out->kind = WinPath::Kind::Device;
      out->device = rest;
      return 0;
    }
    return ERROR_INVALID_NAME;
  }
  std::u16string p(path);
  for (WCHAR& c : p)
    if (c == u'/') c = u'\\';
  std::u16string_view v = p;
  if (v.substr(0, 4) == u"\\\\.\\") {
    std::u16string_view rest = v.substr(4);
    if (StartsNoCase(rest, u"Volume{")) return ParseVolume(rest, false, out);
    if (IsDriveSpec(rest) && rest.size() > 2 && rest[2] == u'\\') return ParseDrive(rest, false, out);
    if (rest.empty()) return ERROR_INVALID_NAME;
    out->kind = WinPath::Kind::Device;
    out->device = rest;
    if (IsDriveSpec(rest)) out->device[0] = ToUpper(rest[0]);
    return 0;
  }
  if (v.substr(0, 2) == u"\\\\") return ParseUnc(v.substr(2), false, out);
  if (IsDriveSpec(v)) {
    if (v.size() > 2 && v[2] == u'\\') return ParseDrive(v, false, out);
    // "X:name" is relative to the current directory when that is on X:, else to X:'s root.
    WinPath base;
    if (!cwd.empty() && ParseWindowsPath(cwd, {}, &base) == 0 && base.kind == WinPath::Kind::Drive &&
        base.drive == ToUpper(v[0]))
      return ParseWindowsPath(base.Full() + u"\\" + std::u16string(v.substr(2)), {}, out);
    return ParseWindowsPath(std::u16string(1, v[0]) + u":\\" + std::u16string(v.substr(2)), {}, out);
  }
  WinPath base;
  if (cwd.empty() || ParseWindowsPath(cwd, {}, &base) != 0 || base.kind == WinPath::Kind::Device)
    return ERROR_PATH_NOT_FOUND;
  if (v[0] == u'\\') return ParseWindowsPath(base.Root() + std::u16string(v.substr(1)), {}, out);
  return ParseWindowsPath(base.Full() + u"\\" + p, {}, out);
}

}  // namespace

// ---- resolving

DWORD ResolvedPath::MissingError() const {
  if (Exists()) return 0;
  return !throughFile && missingAt + 1 == win.components.size() ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

namespace {

// Folder listings for the case-folded scan, keyed by host folder and trusted while the folder's
// device, inode and modification time are unchanged; this process's own changes are noted in place
// (a create then costs one stat, not a listing). Limit: a change by another process within the same
// file-system clock tick as our last look goes unseen by case-folded lookups (exact names always
// reach the file system) until the folder changes again.
struct Listing {
  std::string folder;
  std::uint64_t device = 0, inode = 0;
  std::int64_t mtimeTicks = 0;
  FoldedNameTable<std::string> names;  // case-folded name -> the name on the host

  bool Current(const host::Stat& st) const { return st.device == device && st.inode == inode && st.mtimeTicks == mtimeTicks; }
  void SetState(const host::Stat& st) {
    device = st.device;
    inode = st.inode;
    mtimeTicks = st.mtimeTicks;
  }
};

struct ListingSlot {
  std::uint64_t hash = 0;
  std::unique_ptr<Listing> listing;
  bool Empty() const { return !listing; }
};

struct ListingCache {
  std::mutex mu;
  FlatTable<ListingSlot> folders;

  static std::uint64_t Hash(std::string_view folder) { return std::hash<std::string_view>{}(folder); }
  ListingSlot& Slot(std::string_view folder, std::uint64_t hash) {
    return folders.Find(hash, [&](const ListingSlot& s) { return s.listing->folder == folder; });
  }
};

ListingCache& Listings() {
  static ListingCache& c = *new ListingCache;  // never destroyed: handles closed at exit still note names
  return c;
}

constexpr std::size_t kMaxListings = 4096;

// A string of its own, not a thread's buffer: handles closed at exit note names after the thread's
// objects are gone.
std::u16string Folded(std::u16string_view name) {
  std::u16string folded(name.size(), u'\0');
  FoldCaseInto(name, folded.data());
  return folded;
}

// Under the cache's lock: the listing of `dir`, open as `dirFd`, in state `st` (of that descriptor),
// read again from the descriptor when the one held is stale: never by the path, which may lead
// elsewhere by now. Null when the folder cannot be listed.
Listing* CurrentListing(ListingCache& c, int dirFd, const std::string& dir, std::uint64_t hash, const host::Stat& st,
                        std::unique_lock<std::mutex>& lock) {
  if (ListingSlot& s = c.Slot(dir, hash); !s.Empty() && s.listing->Current(st)) return s.listing.get();
  lock.unlock();  // the listing is read without the lock
  std::vector<host::DirEntry> entries;
  if (host::Calls().listDirAt(dirFd, &entries) < 0) {
    lock.lock();
    return nullptr;
  }
  auto l = std::make_unique<Listing>();
  l->folder = dir;
  l->SetState(st);
  for (host::DirEntry& e : entries) {
    const std::u16string folded = Folded(WindowsNameOfHost(e.name));
    l->names.Set(folded, std::move(e.name));
  }
  lock.lock();
  if (c.folders.Size() >= kMaxListings) c.folders.Clear();
  ListingSlot& s = c.Slot(dir, hash);
  const bool added = s.Empty();
  s.hash = hash;
  s.listing = std::move(l);
  Listing* held = s.listing.get();
  if (added) c.folders.Added();
  return held;
}

// The real name of `want` in folder `dir`, open as `dirFd` (in state `dirStat` when given), when
// only the case differs; empty when absent.
std::string FindFolded(int dirFd, const std::string& dir, std::u16string_view want, const host::Stat* dirStat = nullptr) {
  host::Stat st;
  if (dirStat) st = *dirStat;
  else if (host::Calls().fstat(dirFd, &st) < 0) return {};
  if (!st.isDir) return {};
  ListingCache& c = Listings();
  std::unique_lock<std::mutex> lock(c.mu);
  const Listing* l = CurrentListing(c, dirFd, dir, ListingCache::Hash(dir), st, lock);
  if (!l) return {};
  const std::string* real = l->names.Find(Folded(want));
  return real ? *real : std::string();
}

void NoteName(const std::string& hostPath, bool added) {
  std::size_t slash = hostPath.find_last_of('/');
  if (slash == std::string::npos) return;
  const std::string_view dir = std::string_view(hostPath).substr(0, slash);
  ListingCache& c = Listings();
  std::lock_guard<std::mutex> lock(c.mu);
  ListingSlot& s = c.Slot(dir, ListingCache::Hash(dir));
  if (s.Empty()) return;
  // After the change, which went through a handle: the folder's state by a look-up that follows
  // no link (one swapped in since leads nowhere; the listing is then read again when next asked).
  host::Stat st;
  if (host::Calls().statNoLinks(std::string(dir).c_str(), &st) < 0 || !st.isDir) {
    c.folders.Erase(s);
    return;
  }
  const std::string_view name = std::string_view(hostPath).substr(slash + 1);
  const std::u16string key = Folded(WindowsNameOfHost(name));
  if (added) s.listing->names.Set(key, std::string(name));
  else s.listing->names.Erase(key);
  s.listing->mtimeTicks = st.mtimeTicks;
}

bool Inside(const std::string& path, const std::string& root) {
  return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/');
}

// The root folder of `rp` for look-ups below it, opened with no link on its way. Where a link has
// taken its place (a drive's folder swapped for one while the machine runs), the folder the machine
// held from before: never where the link leads.
int OpenRoot(const ResolvedPath& rp) {
  host::HostCalls& h = host::Calls();
  const int fd = h.open(rp.root.c_str(), host::kPathOnly | host::kDirectory | host::kNoLinks, 0);
  if (fd != -ELOOP || !rp.machine) return fd;
  const int held = rp.machine->HeldFolder(rp.root);
  return held < 0 ? -ELOOP : h.openAt(held, ".", host::kPathOnly | host::kDirectory, 0);
}

// Links followed in one look-up before it counts as a loop, as the host counts them.
constexpr unsigned kMaxLinks = 40;

// Appends the names of `text` ("a/b", "/x/y") to the back of `names`, which is read from the back.
void PushNames(std::string_view text, std::vector<std::string>& names) {
  std::vector<std::string> parts;
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t slash = std::min(text.find('/', at), text.size());
    if (slash > at) parts.emplace_back(text.substr(at, slash - at));
    at = slash + 1;
  }
  names.insert(names.end(), parts.rbegin(), parts.rend());
}

std::string JoinBelow(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : "/") + n;
  return out.empty() ? "." : out;
}

// Replaces `host`, a link, with the path of its target below the root (no link left in it) and
// `stat` with the target's. The link's text is read and walked name by name below the root's
// handle, each link met on the way read the same way: nothing outside the root is looked at, not
// even whether it exists. ERROR_ACCESS_DENIED when the target leaves the root or is missing,
// ERROR_CANT_RESOLVE_FILENAME after more links than the host follows (a loop). `leavesRoot`: set
// when the target lies outside the root.
DWORD FollowLink(ResolvedPath* out, bool* leavesRoot = nullptr) {
  bool ignored = false;
  bool& outside = leavesRoot ? *leavesRoot : ignored;
  outside = false;
  host::HostCalls& h = host::Calls();
  const HostFd top(OpenRoot(*out));
  if (top.fd < 0) return ERROR_ACCESS_DENIED;
  // The real path of the root as its handle names it, which absolute link texts may use too.
  std::string realRoot;
  if (h.fdPath(top.fd, &realRoot) < 0) realRoot.clear();
  std::vector<std::string> at;       // the names below the root reached so far
  std::vector<std::string> pending;  // the names still to walk, the next one last
  PushNames(std::string_view(out->host).substr(std::min(out->root.size(), out->host.size())), pending);
  host::Stat st;
  if (h.fstat(top.fd, &st) < 0) return ERROR_ACCESS_DENIED;
  unsigned links = 0;
  while (!pending.empty()) {
    std::string name = std::move(pending.back());
    pending.pop_back();
    if (name == ".") continue;
    if (name == "..") {
      if (at.empty()) {  // above the root
        outside = true;
        return ERROR_ACCESS_DENIED;
      }
      at.pop_back();
      if (h.fstatAt(top.fd, JoinBelow(at).c_str(), &st) < 0) return ERROR_ACCESS_DENIED;
      continue;
    }
    if (!st.isDir) return ERROR_ACCESS_DENIED;  // a file in the middle of the target
    at.push_back(std::move(name));
    const std::string below = JoinBelow(at);
    if (int r = h.fstatAt(top.fd, below.c_str(), &st); r < 0) return ERROR_ACCESS_DENIED;
    if (!st.isLink) continue;
    if (++links > kMaxLinks) return ERROR_CANT_RESOLVE_FILENAME;
    std::string text;
    if (h.readLinkAt(top.fd, below.c_str(), &text) < 0 || text.empty()) return ERROR_ACCESS_DENIED;
    at.pop_back();
    if (text[0] == '/') {
      std::string_view rest;
      if (Inside(text, out->root)) rest = std::string_view(text).substr(out->root.size());
      else if (!realRoot.empty() && Inside(text, realRoot)) rest = std::string_view(text).substr(realRoot.size());
      else {
        outside = true;  // never looked at
        return ERROR_ACCESS_DENIED;
      }
      at.clear();
      PushNames(rest, pending);
    } else {
      PushNames(text, pending);
    }
    if (h.fstatAt(top.fd, JoinBelow(at).c_str(), &st) < 0) return ERROR_ACCESS_DENIED;
  }
  out->host = at.empty() ? out->root : out->root + "/" + JoinBelow(at);
  out->stat = st;
  return st.isLink ? ERROR_ACCESS_DENIED : 0;
}

// The common cases in few calls: every name exact and no link on the way, or only the last
// component missing or differing in case. False: take the walk component by component.
bool FastResolve(ResolvedPath* out) {
  const std::vector<std::u16string>& c = out->win.components;
  if (c.empty()) return false;
  host::HostCalls& h = host::Calls();
  std::string parent = out->root;
  for (std::size_t i = 0; i + 1 < c.size(); ++i) parent += "/" + HostNameOfWindows(c[i]);
  std::string full = parent + "/" + HostNameOfWindows(c.back());
  int r = h.statNoLinks(full.c_str(), &out->stat);
  if (r == 0) {
    out->host = std::move(full);
    return true;
  }
  if (r != -ENOENT) return false;
  // The folder's names are read from the folder looked at, and the name found is looked up in it.
  const HostFd folder(h.open(parent.c_str(), host::kPathOnly | host::kDirectory | host::kNoLinks, 0));
  host::Stat dir;
  if (folder.fd < 0 || h.fstat(folder.fd, &dir) < 0 || !dir.isDir) return false;
  std::string real = FindFolded(folder.fd, parent, c.back(), &dir);
  if (!real.empty()) {
    out->host = parent + "/" + real;
    return h.fstatAt(folder.fd, real.c_str(), &out->stat) == 0;
  }
  out->host = std::move(full);
  out->missingAt = c.size() - 1;
  out->stat = host::Stat{};
  return true;
}

}  // namespace

DWORD LocatePath(std::u16string_view path, ResolvedPath* out) {
  *out = ResolvedPath{};
  out->machine = machine::Current();
  if (!out->machine) return ERROR_BAD_ENVIRONMENT;
  const machine::Machine& m = *out->machine;
  if (DWORD e = ParseWindowsPath(path, CurrentDirectory(), &out->win)) return e;
  WinPath& w = out->win;
  switch (w.kind) {
    case WinPath::Kind::Device:
      return 0;
    case WinPath::Kind::Volume:
      out->drive = m.DriveByGuid(w.guid);
      if (!out->drive) out->drive = machine::VolumeDrive(m, w.guid);  // a partition without a letter
      if (!out->drive) return ERROR_PATH_NOT_FOUND;
      break;
    case WinPath::Kind::Drive:
      out->drive = m.Drive(w.drive);
      if (!out->drive || out->drive->kind == machine::DriveKind::None) out->drive = machine::RuntimeDrive(m, w.drive);
      if (!out->drive || out->drive->kind == machine::DriveKind::None) return ERROR_PATH_NOT_FOUND;
      break;
    case WinPath::Kind::Unc: {
      const machine::ShareInfo* s = m.Share(w.server, w.share);
      if (!s) {
        for (const machine::ShareInfo& any : m.Shares())
          if (EqualsNoCase(any.server, w.server)) return ERROR_BAD_NET_NAME;
        return ERROR_BAD_NETPATH;
      }
      out->root = s->folder;
      break;
    }
  }
  if (out->drive) {
    if (out->drive->folder.empty()) return ERROR_NOT_READY;
    // An optical drive shows its disc's files only while a written disc is ready in the closed tray.
    if (out->drive->kind == machine::DriveKind::CdRom)
      if (DWORD e = optical::FileViewError(m, out->drive->letter)) return e;
    out->root = out->drive->folder;
  }
  out->host = out->root;
  for (const std::u16string& c : w.components) {
    if (HasInvalidNameChar(c)) return ERROR_INVALID_NAME;
    out->host += "/" + HostNameOfWindows(c);
  }
  return 0;
}

namespace {

// ASCII units no Windows name holds (controls and < > : " | / * ?); the backslash separates names.
constexpr std::array<bool, 128> kRefusedAscii = [] {
  std::array<bool, 128> t{};
  for (int c = 0; c < 32; ++c) t[c] = true;
  for (char c : {'<', '>', ':', '"', '|', '/', '*', '?'}) t[static_cast<unsigned char>(c)] = true;
  return t;
}();

// The names after "X:\" written below the drive folder already in `host`, name by name: ASCII
// as it is, a name with any other unit checked whole and written through the UTF-8 encoder.
bool AppendPlainNames(std::u16string_view path, std::string& host) {
  std::size_t start = 3;  // of the current component
  bool ascii = true;
  for (std::size_t i = 3; i <= path.size(); ++i) {
    const WCHAR c = i < path.size() ? path[i] : u'\\';
    if (c != u'\\') {
      if (c >= 0x80) ascii = false;
      else if (kRefusedAscii[c]) return false;
      continue;
    }
    // Empty names, "." and "..", and names that normalising would trim go the general way.
    if (i == start || path[i - 1] == u'.' || path[i - 1] == u' ') return false;
    const std::u16string_view name = path.substr(start, i - start);
    host.push_back('/');
    if (ascii) {
      for (WCHAR a : name) host.push_back(static_cast<char>(a));
    } else {
      if (HasInvalidNameChar(name)) return false;
      host += HostNameOfWindows(name);
    }
    start = i + 1;
    ascii = true;
  }
  return true;
}

}  // namespace

bool LocatePlainPath(std::u16string_view path, const machine::Machine& m, PlainPath* out) {
  if (path.size() < 4 || !IsLetter(path[0]) || path[1] != u':' || path[2] != u'\\') return false;
  const machine::DriveInfo* d = m.Drive(ToUpper(path[0]));
  if (!d || d->kind == machine::DriveKind::None || d->kind == machine::DriveKind::CdRom || d->hostSource ||
      d->folder.empty())
    return false;
  std::string& host = out->host;
  const std::size_t base = d->folder.size();
  // An ASCII path, most of them, in one pass into a buffer of its final length: "\\" becomes "/".
  host.resize(base + path.size() - 2);
  std::memcpy(host.data(), d->folder.data(), base);
  char* to = host.data() + base;
  *to++ = '/';
  std::size_t start = 3;
  bool ascii = true;
  for (std::size_t i = 3; i <= path.size(); ++i) {
    const WCHAR c = i < path.size() ? path[i] : u'\\';
    if (c == u'\\') {
      if (i == start || path[i - 1] == u'.' || path[i - 1] == u' ') return false;
      if (i < path.size()) *to++ = '/';
      start = i + 1;
    } else if (c >= 0x80) {
      ascii = false;
      break;
    } else if (kRefusedAscii[c]) {
      return false;
    } else {
      *to++ = static_cast<char>(c);
    }
  }
  if (!ascii) {
    host.assign(d->folder);
    if (!AppendPlainNames(path, host)) return false;
  }
  out->name = path.substr(path.find_last_of(u'\\') + 1);
  if (IsReservedDeviceName(out->name)) return false;
  out->drive = d;
  return true;
}

DWORD ResolvePath(std::u16string_view path, ResolvedPath* out) {
  if (DWORD e = LocatePath(path, out)) return e;
  if (out->win.kind == WinPath::Kind::Device) return 0;
  const WinPath& w = out->win;
  host::HostCalls& h = host::Calls();
  if (FastResolve(out)) return 0;
  // Name by name below the root (OpenRoot), no link followed but those judged here: a folder
  // swapped for a link after its look-up fails the next one.
  out->host = out->root;
  const HostFd top(OpenRoot(*out));
  if (top.fd == -ELOOP) return ERROR_ACCESS_DENIED;
  if (top.fd < 0 || h.fstat(top.fd, &out->stat) < 0)
    return w.kind == WinPath::Kind::Unc ? ERROR_BAD_NET_NAME : ERROR_NOT_READY;
  for (std::size_t i = 0; i < w.components.size(); ++i) {
    std::string name = HostNameOfWindows(w.components[i]);
    if (!out->Exists()) {
      out->host += "/" + name;
      continue;
    }
    bool last = i + 1 == w.components.size();
    const auto statBelow = [&](const std::string& path) {
      return h.fstatAt(top.fd, path.c_str() + out->root.size() + 1, &out->stat);
    };
    std::string candidate = out->host + "/" + name;
    int r = statBelow(candidate);
    if (r == -ENOENT) {
      // The names of the folder reached so far, read through a handle taken below the root.
      const HostFd folder(h.openAt(top.fd, out->host.size() > out->root.size() ? out->host.c_str() + out->root.size() + 1 : ".",
                                   host::kPathOnly | host::kDirectory | host::kNoLinks, 0));
      // A name the listing holds that the folder no longer has (removed within the clock tick of the
      // listing's read) is none: the listing is read again, and without a name found the caller's
      // own is the one missing.
      for (int look = 0; look < 2 && folder.fd >= 0; ++look) {
        const std::string real = FindFolded(folder.fd, out->host, w.components[i]);
        if (real.empty()) break;
        r = statBelow(out->host + "/" + real);
        if (r != -ENOENT) {
          candidate = out->host + "/" + real;
          break;
        }
        ForgetListing(out->host);
      }
    }
    out->host = candidate;
    if (r == -ENOENT) {
      out->missingAt = i;
      out->stat = host::Stat{};
      continue;
    }
    if (r == -ELOOP || r == -EXDEV) return ERROR_ACCESS_DENIED;
    if (r < 0) return host::HostError(r, "lstat", candidate, {.lastComponent = last});
    if (last) break;
    if (out->stat.isLink) {
      // A link inside a drive is followed only while it stays inside that drive; the path goes on
      // from its target, so that no link is left in `host` for a later open to follow.
      if (DWORD e = FollowLink(out)) return e;
      out->throughLink = true;
    }
    if (!out->stat.isDir) {  // a file in the middle of a path: the rest cannot exist
      out->missingAt = i + 1;
      out->throughFile = true;
      out->stat = host::Stat{};
    }
  }
  return 0;
}

DWORD FollowLastLink(ResolvedPath* rp, bool* leavesRoot) {
  if (leavesRoot) *leavesRoot = false;
  if (!rp->Exists() || !rp->stat.isLink) return 0;
  return FollowLink(rp, leavesRoot);
}

namespace {

// No "." or ".." among the components of `below` (a path below a root, "/a/b" or empty).
bool PlainBelow(std::string_view below) {
  for (std::size_t at = 0; at < below.size();) {
    const std::size_t next = std::min(below.find('/', at + 1), below.size());
    const std::string_view part = below.substr(at + 1, next - at - 1);
    if (part == "." || part == "..") return false;
    at = next;
  }
  return true;
}

int OpenBelow(const ResolvedPath& rp, const std::string& path, unsigned flags, unsigned mode) {
  const std::string& root = rp.root;
  if (!Inside(path, root)) return -EXDEV;
  host::HostCalls& h = host::Calls();
  // A path inside the root with neither "." nor ".." in it and no link anywhere on it cannot lead
  // out: one look-up of the whole path serves. A link on it is judged below, relative to the root.
  if (PlainBelow(std::string_view(path).substr(root.size()))) {
    const int fd = h.open(path.c_str(), flags | host::kNoLinks, mode);
    if (fd != -ELOOP) return fd;
  }
  const HostFd top(OpenRoot(rp));
  if (top.fd < 0) return top.fd;
  const std::string below = path.size() > root.size() ? path.substr(root.size() + 1) : ".";
  return h.openAt(top.fd, below.c_str(), flags | host::kNoLinks, mode);
}

}  // namespace

HostFd::~HostFd() {
  if (fd >= 0) host::Calls().close(fd);
}

int OpenResolved(const ResolvedPath& rp, unsigned flags, unsigned mode) {
  return OpenBelow(rp, rp.host, flags, mode);
}

int OpenResolvedParent(const ResolvedPath& rp, std::string* name) {
  const std::size_t slash = rp.host.find_last_of('/');
  if (rp.IsRoot() || slash == std::string::npos) return -EINVAL;
  *name = rp.host.substr(slash + 1);
  return OpenBelow(rp, rp.host.substr(0, slash), host::kRead | host::kDirectory, 0);
}

namespace {

// The folder of the file at `path` (`exists`: the file must be there), opened below the root as
// OpenResolvedParent does, with the file's name in *name.
DWORD OpenFolderOfPath(std::u16string_view path, bool exists, ResolvedPath* rp, std::string* name, int* folder) {
  *folder = -1;
  if (DWORD e = ResolvePath(path, rp)) return e;
  if (exists ? !rp->Exists() : !rp->ParentExists()) return rp->MissingError();
  if (DWORD e = FollowLastLink(rp)) return e;
  *folder = OpenResolvedParent(*rp, name);
  return *folder < 0 ? host::HostError(*folder, "open", rp->host, {.lastComponent = false}) : 0;
}

}  // namespace

DWORD ReadFileOfPath(std::u16string_view path, std::string* bytes, ResolvedPath* where) {
  ResolvedPath rp;
  std::string name;
  int fd = -1;
  DWORD e = OpenFolderOfPath(path, true, &rp, &name, &fd);
  const HostFd folder(fd);
  if (e == 0)
    if (int r = host::ReadWholeFileAt(folder.fd, name, bytes); r < 0) e = host::HostError(r, "ReadWholeFileAt", rp.host);
  if (where) *where = std::move(rp);
  return e;
}

DWORD WriteFileOfPath(std::u16string_view path, const std::string& data) {
  ResolvedPath rp;
  std::string name;
  int fd = -1;
  DWORD e = OpenFolderOfPath(path, false, &rp, &name, &fd);
  const HostFd folder(fd);
  if (e == 0)
    if (int r = host::WriteFileAtomicAt(folder.fd, name, data); r < 0) e = host::HostError(r, "WriteFileAtomicAt", rp.host);
  return e;
}

FoldedOnStack::FoldedOnStack(std::u16string_view name) {
  if (name.size() > std::size(units_)) {
    spill_ = Folded(name);
    view_ = spill_;
    return;
  }
  FoldCaseInto(name, units_);
  view_ = std::u16string_view(units_, name.size());
}

bool HoldsListing(std::string_view dir) {
  ListingCache& c = Listings();
  std::lock_guard<std::mutex> lock(c.mu);
  return !c.Slot(dir, ListingCache::Hash(dir)).Empty();
}

void ForgetListing(std::string_view dir, std::u16string_view unless) {
  ListingCache& c = Listings();
  std::lock_guard<std::mutex> lock(c.mu);
  ListingSlot& s = c.Slot(dir, ListingCache::Hash(dir));
  if (!s.Empty() && (unless.empty() || !s.listing->names.Find(unless))) c.folders.Erase(s);
}

void NoteCreatedIn(std::string_view dir, std::string_view hostName, const host::Stat* before, const host::Stat* after) {
  ListingCache& c = Listings();
  std::lock_guard<std::mutex> lock(c.mu);
  ListingSlot& s = c.Slot(dir, ListingCache::Hash(dir));
  if (s.Empty()) return;
  if (!before || !after || !s.listing->Current(*before)) {
    c.folders.Erase(s);
    return;
  }
  s.listing->names.Set(Folded(WindowsNameOfHost(hostName)), std::string(hostName));
  s.listing->SetState(*after);
}

void NoteNameAdded(const std::string& hostPath) { NoteName(hostPath, true); }
void NoteNameRemoved(const std::string& hostPath) { NoteName(hostPath, false); }

// ---- host → Windows form

std::optional<std::u16string> WindowsPathFromHost(const machine::Machine& m, const std::string& hostPath) {
  auto below = [&](const std::string& root, std::u16string prefix) -> std::optional<std::u16string> {
    if (root.empty() || !Inside(hostPath, root)) return std::nullopt;
    std::u16string rest = WindowsNameOfHost(hostPath.substr(root.size()));
    for (WCHAR& c : rest)
      if (c == u'/') c = u'\\';
    if (!rest.empty() && rest[0] == u'\\') rest.erase(0, 1);
    return prefix + rest;
  };
  for (const machine::DriveInfo& d : m.Drives())
    if (auto r = below(d.folder, std::u16string(1, d.letter) + u":\\")) return r;
  for (const machine::ShareInfo& s : m.Shares())
    if (auto r = below(s.folder, u"\\\\" + s.server + u"\\" + s.name + u"\\")) return r;
  return std::nullopt;
}

// ---- current directory

namespace {
struct Cwd {
  std::mutex mu;
  std::string machineFolder;
  std::u16string path;
};
Cwd& TheCwd() {
  static Cwd c;
  return c;
}
}  // namespace

std::u16string CurrentDirectory() {
  auto m = machine::Current();
  if (!m) return {};
  Cwd& c = TheCwd();
  std::lock_guard<std::mutex> lock(c.mu);
  if (c.machineFolder != m->Folder() || c.path.empty()) {
    // A fresh machine starts at the root of the Windows drive.
    c.machineFolder = m->Folder();
    const std::u16string& win = m->Windows().folder;
    c.path = win.size() >= 2 ? win.substr(0, 2) + u"\\" : u"C:\\";
  }
  return c.path;
}

void SetCurrentDirectoryPath(std::u16string full) {
  auto m = machine::Current();
  Cwd& c = TheCwd();
  std::lock_guard<std::mutex> lock(c.mu);
  c.machineFolder = m ? m->Folder() : std::string();
  c.path = std::move(full);
}

}  // namespace zvplatform
