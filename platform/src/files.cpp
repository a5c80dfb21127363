// The Win32 file API, handles and transfers: what a file handle is (the host file, its share mode
// and flush tracking, device openers) and the calls on an open handle. Sections:
//   shared helpers (attributes, paths)
//   open files: share modes, flush tracking, HostFile
//   device openers
//   CreateFileW
//   contents: ReadFile … SetFileTime
// Names, copying, finding, the drives' capacity: names.cpp, copy.cpp, find.cpp, capacity.cpp. Every
// public entry point asks the fault table first (win/faults.h) with its Win32 name.
#include "win/files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "machine/powercut.h"
#include "platform/src/filecore.h"
#include "platform/src/rawdisks.h"
#include "win/errors.h"
#include "win/faults.h"
#include "win/finalpath.h"
#include "win/storage.h"
#include "win/text.h"

using namespace zvplatform::filecore;

// ---- shared helpers

namespace zvplatform {

constexpr std::int64_t kEpochDifference100ns = 116444736000000000LL;  // 1601-01-01 .. 1970-01-01

FILETIME FileTimeFromTicks(std::int64_t ticks) {
  const std::uint64_t t = ticks < 0 ? 0 : static_cast<std::uint64_t>(ticks);
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(t & 0xFFFFFFFFu);
  ft.dwHighDateTime = static_cast<DWORD>(t >> 32);
  return ft;
}

std::int64_t TicksOf(const FILETIME& ft) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

FILETIME FileTimeFromUnixNs(std::int64_t ns) { return FileTimeFromTicks(ns / 100 + kEpochDifference100ns); }

std::int64_t UnixNsFromFileTime(const FILETIME& ft) { return (TicksOf(ft) - kEpochDifference100ns) * 100; }

std::int64_t UnixSecondsFromFileTime(const FILETIME& ft) {
  constexpr std::int64_t kTicksPerSecond = 10000000;
  // Cut towards 1970, as the nanoseconds' count was.
  return (TicksOf(ft) - kEpochDifference100ns) / kTicksPerSecond;
}

}  // namespace zvplatform

namespace zvplatform::filecore {

DWORD CopyOut(const std::u16string& s, LPWSTR buf, DWORD size) {
  if (!buf || size <= s.size()) return static_cast<DWORD>(s.size() + 1);
  std::copy(s.begin(), s.end(), buf);
  buf[s.size()] = 0;
  return static_cast<DWORD>(s.size());
}

std::shared_ptr<const zm::Machine> MachineOrFail() {
  auto m = zm::Current();
  if (!m) SetLastError(ERROR_BAD_ENVIRONMENT);
  return m;
}

DWORD ResolveExisting(LPCWSTR path, ResolvedPath* rp) {
  if (!path) return ERROR_PATH_NOT_FOUND;
  if (DWORD e = ResolvePath(path, rp)) return e;
  if (rp->win.kind == WinPath::Kind::Device) return ERROR_INVALID_NAME;
  return rp->Exists() ? 0 : rp->MissingError();
}

DWORD OpenError(int result, const std::string& hostPath, host::ErrnoUse use) {
  // A link met on the way was put there after the path was resolved: the open does not follow it.
  if (result == -ELOOP || result == -EXDEV) return ERROR_ACCESS_DENIED;
  return HostError(result, "open", hostPath, use);
}

void RemoveIfStill(int dirFd, const std::string& name, int fd) {
  host::HostCalls& h = host::Calls();
  host::Stat mine, there;
  if (h.fstat(fd, &mine) == 0 && h.fstatAt(dirFd, name.c_str(), &there) == 0 && there.device == mine.device &&
      there.inode == mine.inode)
    h.unlinkAt(dirFd, name.c_str(), false);
}

void RemoveIfStill(const ResolvedPath& rp, int fd) {
  std::string name;
  const HostFd dir(OpenResolvedParent(rp, &name));
  if (dir.fd >= 0) RemoveIfStill(dir.fd, name, fd);
}

DWORD ParseStored(const char* text, std::int64_t n, bool isDir) {
  if (n <= 0) return isDir ? 0 : FILE_ATTRIBUTE_ARCHIVE;
  std::string v(text, static_cast<std::size_t>(n));
  return static_cast<DWORD>(std::strtoul(v.c_str(), nullptr, 10)) & (kStoredAttributes | FILE_ATTRIBUTE_READONLY);
}

int StoreAttributes(const std::string& hostPath, DWORD bits) {
  std::string v = std::to_string(bits);
  return host::Calls().setXattr(hostPath.c_str(), kAttributeXattr, v.data(), v.size());
}

DWORD StoredAttributes(int fd, bool isDir, bool* present) {
  char buf[16];
  std::int64_t n = host::Calls().fgetXattr(fd, kAttributeXattr, buf, sizeof buf);
  if (present) *present = n > 0;
  return ParseStored(buf, n, isDir);
}

int StoreAttributes(int fd, DWORD bits) {
  std::string v = std::to_string(bits);
  return host::Calls().fsetXattr(fd, kAttributeXattr, v.data(), v.size());
}

DWORD ReadNamed(ResolvedPath* rp, DWORD* stored) {
  host::HostCalls& h = host::Calls();
  const HostFd file(zvplatform::OpenResolved(*rp, host::kPathOnly | host::kNoFollow, 0));
  if (file.fd < 0) return OpenError(file.fd, rp->host);
  if (int r = h.fstat(file.fd, &rp->stat); r < 0) return HostError(r, "fstat", rp->host);
  // A link keeps no attribute of the user's (the host refuses one), and a special file no Windows
  // bits: neither is asked. Nor is a file a scan or a look-up found without stored attributes,
  // unchanged since; one found without them now is noted, as a scan notes it.
  const bool asked = rp->stat.isDir || rp->stat.isRegular;
  if (!asked || KnownWithoutStoredAttributes(rp->stat)) {
    *stored = ParseStored(nullptr, 0, rp->stat.isDir);
    return 0;
  }
  const std::int64_t start = h.wallClockNs();
  char buf[16];
  const std::int64_t n = h.fgetXattr(file.fd, kAttributeXattr, buf, sizeof buf);
  if (n == -ENODATA || n == -ENOTSUP) NoteWithoutStoredAttributes(rp->stat, start);
  *stored = ParseStored(buf, n, rp->stat.isDir);
  return 0;
}

namespace {

// File times on FAT move in steps of 2 s, the coarsest of the file systems a drive folder may be on.
constexpr std::int64_t kCoarsestTimeStepNs = 2'000'000'000;
constexpr std::size_t kMaxWithoutAttributes = 1u << 16;

// The files a scan found without stored attributes, by identity with their change time. Full, it
// starts over. The files of one folder mostly have neighbouring inode numbers: runs of 16 numbers
// keep neighbouring slots (the runs themselves scattered), and the last 256 numbers noted or found
// are also kept in a small array by their low bits, which a copy following the scan of a folder
// finds in the cache; a hash scattering every number made each look-up a trip to memory.
struct WithoutAttributes {
  struct Slot {
    std::uint64_t device = 0, inode = 0;  // inode 0: empty (no file has it)
    std::int64_t changeTimeNs = 0;
    bool Empty() const { return inode == 0; }
  };
  std::mutex mu;
  std::vector<Slot> slots = std::vector<Slot>(kFirstSlots);
  std::size_t count = 0;
  Slot recent[256];

  static constexpr std::size_t kFirstSlots = 1024;
  Slot& Recent(std::uint64_t inode) { return recent[inode & 255]; }
  Slot& Find(std::uint64_t device, std::uint64_t inode) {
    const std::size_t mask = slots.size() - 1;
    const std::uint64_t run = ((inode >> 4) ^ (device * 0xC2B2AE3D27D4EB4Full)) * 0x9E3779B97F4A7C15ull;
    std::size_t i = static_cast<std::size_t>((run >> 24 << 4) | (inode & 15)) & mask;
    while (!slots[i].Empty() && (slots[i].inode != inode || slots[i].device != device)) i = (i + 1) & mask;
    return slots[i];
  }
  // After filling a slot Find gave as empty; the reference is stale once this grows the table.
  void Added() {
    if (++count * 2 <= slots.size()) return;
    std::vector<Slot> old(slots.size() * 2);
    old.swap(slots);
    for (const Slot& o : old)
      if (!o.Empty()) Find(o.device, o.inode) = o;
  }
  void Clear() {
    slots.assign(kFirstSlots, Slot{});
    count = 0;
    std::fill(std::begin(recent), std::end(recent), Slot{});
  }
};

WithoutAttributes& Without() {
  static WithoutAttributes& w = *new WithoutAttributes;  // never destroyed: copies may run at exit
  return w;
}

}  // namespace

void NoteWithoutStoredAttributes(const host::Stat& st, std::int64_t scanStartNs) {
  if (!st.isRegular || st.inode == 0 || st.ctimeNs > scanStartNs - kCoarsestTimeStepNs) return;
  WithoutAttributes& w = Without();
  std::lock_guard<std::mutex> lock(w.mu);
  if (w.count >= kMaxWithoutAttributes) w.Clear();
  WithoutAttributes::Slot& slot = w.Find(st.device, st.inode);
  const bool added = slot.Empty();
  slot = {st.device, st.inode, st.ctimeNs};
  w.Recent(st.inode) = slot;
  if (added) w.Added();
}

bool KnownWithoutStoredAttributes(const host::Stat& st) {
  WithoutAttributes& w = Without();
  std::lock_guard<std::mutex> lock(w.mu);
  if (st.inode == 0) return false;
  if (const WithoutAttributes::Slot& r = w.Recent(st.inode); r.inode == st.inode && r.device == st.device)
    return r.changeTimeNs == st.ctimeNs;
  const WithoutAttributes::Slot& slot = w.Find(st.device, st.inode);
  if (slot.Empty()) return false;
  w.Recent(st.inode) = slot;  // a scan's look-up, which the copy of the file asks again
  return slot.changeTimeNs == st.ctimeNs;
}

host::Stat ShownStat(const ResolvedPath& rp, bool* toFolder) {
  if (toFolder) *toFolder = false;
  if (!rp.stat.isLink) return rp.stat;
  host::Stat shown = rp.stat;
  shown.size = 0;
  ResolvedPath target = rp;
  bool leaves = false;
  if (zvplatform::FollowLastLink(&target, &leaves) != 0) {
    // A link out of the drive shows as a folder's link that cannot be listed, whatever it leads to:
    // its target is never looked at, so a listing tells nothing of what lies outside.
    if (toFolder) *toFolder = leaves;
    return shown;
  }
  if (toFolder) *toFolder = target.stat.isDir;
  if (!target.stat.isRegular) return shown;
  shown.isRegular = true;
  shown.size = target.stat.size;
  shown.mtimeTicks = target.stat.mtimeTicks;
  shown.atimeTicks = target.stat.atimeTicks;
  shown.ctimeNs = target.stat.ctimeNs;
  return shown;
}

DWORD ReparseTagOf(const host::Stat& st) {
  if (st.isLink) return IO_REPARSE_TAG_SYMLINK;
  switch (st.special) {
    case host::Stat::Special::Fifo: return IO_REPARSE_TAG_LX_FIFO;
    case host::Stat::Special::Socket: return IO_REPARSE_TAG_AF_UNIX;
    case host::Stat::Special::CharDevice: return IO_REPARSE_TAG_LX_CHR;
    case host::Stat::Special::BlockDevice: return IO_REPARSE_TAG_LX_BLK;
    case host::Stat::Special::None: break;
  }
  return 0;
}

bool LinkLeadsToFolder(const ResolvedPath& rp) {
  bool toFolder = false;
  ShownStat(rp, &toFolder);
  return toFolder;
}

DWORD AttributesFrom(DWORD stored, const host::Stat& st, bool linkToFolder) {
  DWORD a = stored;
  if (st.special != host::Stat::Special::None) a |= FILE_ATTRIBUTE_REPARSE_POINT;
  if (st.isLink) {
    a |= FILE_ATTRIBUTE_REPARSE_POINT;
    if (linkToFolder) a |= FILE_ATTRIBUTE_DIRECTORY;
  }
  if (st.isDir) {
    a |= FILE_ATTRIBUTE_DIRECTORY;  // a folder's READONLY lives in the stored bits only
  } else if (!st.isLink && !st.writable) {
    a |= FILE_ATTRIBUTE_READONLY;
  }
  return a ? a : FILE_ATTRIBUTE_NORMAL;
}

FILETIME CreationTime(const host::Stat& st) {
  const FILETIME change = FileTimeFromUnixNs(st.ctimeNs);
  return FileTimeFromTicks(std::min(TicksOf(change), st.mtimeTicks));
}

bool WantsRead(DWORD access) { return access & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA | GENERIC_EXECUTE); }
bool WantsWrite(DWORD access) {
  return access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA);
}
bool WantsDelete(DWORD access) { return access & (DELETE | GENERIC_ALL); }

// ---- open files: share modes

namespace {

// Share modes hold between every handle of the machine, in this process or another, as they do
// between the processes of a Windows machine. Each open with data access holds a shared lock on
// one byte of its file, past any data, that names what it does and what it denies others:
// kShareModes + (access << 3 | denied), with read, write and delete as bits 1, 2 and 4 of both.
// An open looks at the bytes the others hold. Locks of an open file description end with it, so
// a handle closed or a process gone leaves nothing behind.
constexpr unsigned kModeCount = 64;
// Tries at the one-at-a-time retry (below) before it counts as a sharing violation.
constexpr unsigned kGuardTries = 100000;

unsigned ModeOf(DWORD access, DWORD share) {
  const unsigned does = (WantsRead(access) ? 1u : 0u) | (WantsWrite(access) ? 2u : 0u) | (WantsDelete(access) ? 4u : 0u);
  // FILE_SHARE_READ, _WRITE and _DELETE are bits 1, 2 and 4.
  return does << 3 | (~share & 7u);
}

// Windows refuses an open that the existing opens do not share, or whose own share mode does
// not allow what they already do.
bool Meets(unsigned mode, unsigned other) { return ((mode >> 3) & (other & 7u)) || ((other >> 3) & (mode & 7u)); }

// Whether another open of the file holds a mode that `mode` cannot stand beside. The host names
// one held lock of a range, not the lowest: the parts of the range on both sides of it are
// looked at in turn.
bool OtherModeMeets(int fd, unsigned mode) {
  host::HostCalls& h = host::Calls();
  // Each held lock found splits its range in at most two, each part at least one byte shorter: a
  // range of kModeCount bytes never leaves more than kModeCount parts to look at.
  std::pair<std::uint64_t, std::uint64_t> ranges[kModeCount];
  std::size_t pending = 0;
  ranges[pending++] = {kShareModes, kShareModes + kModeCount};
  while (pending) {
    const auto [from, end] = ranges[--pending];
    std::uint64_t start = 0, length = 0;
    if (h.lockHolder(fd, from, end - from, host::RangeLock::kExclusive, &start, &length) != 1) continue;
    const std::uint64_t heldFrom = std::max(start, from);
    const std::uint64_t heldEnd = length == 0 || start + length > end ? end : start + length;
    for (std::uint64_t b = heldFrom; b < heldEnd; ++b)
      if (Meets(mode, static_cast<unsigned>(b - kShareModes))) return true;
    if (from < heldFrom) ranges[pending++] = {from, heldFrom};
    if (heldEnd < end) ranges[pending++] = {heldEnd, end};
  }
  return false;
}

// Holds `mode` on the file open as `fd` unless another open's mode meets it. Two calls, a lock
// placed and the others' looked at: a reader's descriptor can hold only shared locks, which refuse
// no other shared lock, so no single call both places a reader's mode and meets a reader's.
bool PlaceMode(int fd, unsigned mode) {
  host::HostCalls& h = host::Calls();
  // A file system without record locks: the file's opens cannot see each other, none is refused.
  if (h.lockRange(fd, kShareModes + mode, 1, host::RangeLock::kShared) < 0) return true;
  if (!OtherModeMeets(fd, mode)) return true;
  h.lockRange(fd, kShareModes + mode, 1, host::RangeLock::kUnlock);
  return false;
}

}  // namespace

bool ClaimShareMode(int fd, DWORD access, DWORD share) {
  const unsigned mode = ModeOf(access, share);
  if (mode >> 3 == 0) return true;  // no data access (attributes only): takes no part
  if (PlaceMode(fd, mode)) return true;
  // Two opens that meet at the same moment may each have seen the other and stepped back: once
  // more, one at a time (under the file's flock), so that one of them gets in.
  host::HostCalls& h = host::Calls();
  unsigned tries = 0;
  while (h.tryFlock(fd, true) == -EWOULDBLOCK) {
    if (++tries == kGuardTries) return false;
    std::this_thread::yield();
  }
  const bool placed = PlaceMode(fd, mode);
  h.funlock(fd);
  return placed;
}

bool AnythingOpenBelow(int folderFd) {
  host::HostCalls& h = host::Calls();
  std::vector<host::DirEntry> entries;
  if (h.listDirAt(folderFd, &entries) < 0) return false;
  for (const host::DirEntry& e : entries) {
    // A link is a name of the folder, not a file in it: what it leads to may be open.
    if (e.isLink) continue;
    // Each below the folder held, never by a path: a name swapped for a link meanwhile is not
    // followed. Only files and folders are opened (a device node never is), and a FIFO put in a
    // file's place meanwhile does not make the open wait for a writer.
    host::Stat named;
    if (h.fstatAt(folderFd, e.name.c_str(), &named) < 0 || (!named.isRegular && !named.isDir)) continue;
    const zvplatform::HostFd fd(h.openAt(folderFd, e.name.c_str(),
                                         host::kRead | host::kNoFollow | host::kNoWait | (e.isDir ? host::kDirectory : 0u), 0));
    if (fd.fd < 0) continue;
    host::Stat st;
    if (h.fstat(fd.fd, &st) < 0 || (!st.isRegular && !st.isDir)) continue;  // only files and folders are opened here
    std::uint64_t start = 0, length = 0;
    if (h.lockHolder(fd.fd, kShareModes, kModeCount, host::RangeLock::kExclusive, &start, &length) == 1) return true;
    if (st.isDir && AnythingOpenBelow(fd.fd)) return true;
  }
  return false;
}

namespace {

// ---- open files: flush tracking

struct Tracked {
  bool created = false;
  bool flushed = false;
  std::uint64_t length = 0;  // at the last flush, or at open for files that existed
};

// A rename is on disk once the folders on both sides were flushed after it. Until then a cut
// takes it back, and `backup` (a link to the file it replaced) brings that file back.
struct PendingRename {
  std::string from, to, backup;
  FileKey fromFolder{}, toFolder{};
  bool fromFlushed = false, toFlushed = false;
};

struct FlushLog {
  std::mutex mu;
  std::atomic<bool> on{false};  // read without the lock first: a copy asks for every file
  std::map<std::string, Tracked> files;
  // While on, the host table's rename and fsync are ours; these are the entries they stand in for.
  decltype(host::HostCalls::rename) rename = nullptr;
  decltype(host::HostCalls::renameAt) renameAt = nullptr;
  decltype(host::HostCalls::fsync) fsync = nullptr;
  std::vector<PendingRename> renames;
  unsigned backups = 0;
};
FlushLog& TheFlushLog() {
  // Never destroyed: a handle still open at exit is closed by the handle table's teardown, which
  // may come after this log's.
  static FlushLog& l = *new FlushLog;
  return l;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

FileKey FolderKey(const std::string& path) {
  host::Stat st;
  if (host::Calls().lstat(FolderOf(path).c_str(), &st) < 0) return FileKey{0, 0};
  return FileKey{st.device, st.inode};
}

// A link to the file a rename is about to replace, in a folder of the machine outside its drives.
std::string KeepReplaced(const char* to, bool noReplace) {
  host::Stat st;
  if (noReplace || host::Calls().lstat(to, &st) < 0 || st.isDir) return {};
  auto m = zm::Current();
  if (!m) return {};
  FlushLog& l = TheFlushLog();
  // The machine of this call: a process runs one machine after another, and the folder of one
  // removed already is not made again.
  std::string backup;
  {
    std::lock_guard<std::mutex> lock(l.mu);
    backup = m->Folder() + "/powercut/" + std::to_string(++l.backups);
  }
  if (host::MakeDirs(FolderOf(backup)) < 0 || host::Calls().link(to, backup.c_str()) < 0) return {};
  return backup;
}

// Runs `rename` (from -> to, by host path) and keeps it as pending.
template <class Rename>
int TrackRenameOf(const std::string& from, const std::string& to, bool noReplace, Rename rename) {
  FlushLog& l = TheFlushLog();
  PendingRename p{from, to, KeepReplaced(to.c_str(), noReplace)};
  int r = rename();
  if (r < 0) {
    if (!p.backup.empty()) host::Calls().unlink(p.backup.c_str());
    return r;
  }
  p.fromFolder = FolderKey(p.from);
  p.toFolder = FolderKey(p.to);
  std::lock_guard<std::mutex> lock(l.mu);
  l.renames.push_back(std::move(p));
  return 0;
}

int TrackedRename(const char* from, const char* to, bool noReplace) {
  return TrackRenameOf(from, to, noReplace, [&] { return TheFlushLog().rename(from, to, noReplace); });
}

int TrackedRenameAt(int fromDir, const char* fromName, int toDir, const char* toName) {
  std::string fromFolder, toFolder;
  if (host::Calls().fdPath(fromDir, &fromFolder) < 0 || host::Calls().fdPath(toDir, &toFolder) < 0)
    return TheFlushLog().renameAt(fromDir, fromName, toDir, toName);
  return TrackRenameOf(fromFolder + "/" + fromName, toFolder + "/" + toName, false,
                       [&] { return TheFlushLog().renameAt(fromDir, fromName, toDir, toName); });
}

int TrackedFsync(int fd) {
  FlushLog& l = TheFlushLog();
  int r = l.fsync(fd);
  host::Stat st;
  if (r < 0 || host::Calls().fstat(fd, &st) < 0 || !st.isDir) return r;
  const FileKey folder{st.device, st.inode};
  std::vector<std::string> dropped;
  {
    std::lock_guard<std::mutex> lock(l.mu);
    std::erase_if(l.renames, [&](PendingRename& p) {
      if (!(p.fromFolder < folder) && !(folder < p.fromFolder)) p.fromFlushed = true;
      if (!(p.toFolder < folder) && !(folder < p.toFolder)) p.toFlushed = true;
      if (!p.fromFlushed || !p.toFlushed) return false;
      if (!p.backup.empty()) dropped.push_back(p.backup);
      return true;
    });
  }
  for (const std::string& b : dropped) host::Calls().unlink(b.c_str());
  return r;
}

}  // namespace

void TrackFlush(const std::string& hostPath, std::uint64_t length) {
  FlushLog& l = TheFlushLog();
  std::lock_guard<std::mutex> lock(l.mu);
  auto it = l.files.find(hostPath);
  if (!l.on || it == l.files.end()) return;
  it->second.flushed = true;
  it->second.length = length;
}

DWORD FlushFileView(const std::string& folder) {
  host::HostCalls& h = host::Calls();
  const zvplatform::HostFd dir(h.open(folder.c_str(), host::kRead | host::kDirectory, 0));
  if (dir.fd < 0) return HostError(dir.fd, "open", folder);
  if (int r = h.syncFileSystem(dir.fd); r < 0) return HostError(r, "syncfs", folder);
  FlushLog& l = TheFlushLog();
  std::vector<std::string> dropped;
  {
    std::lock_guard<std::mutex> lock(l.mu);
    if (!l.on) return 0;
    const std::string below = folder.back() == '/' ? folder : folder + "/";
    auto inside = [&](const std::string& path) { return path.compare(0, below.size(), below) == 0; };
    for (auto& [path, t] : l.files) {
      host::Stat st;
      if (!inside(path) || h.lstat(path.c_str(), &st) < 0) continue;
      t.flushed = true;
      t.length = st.size;
    }
    std::erase_if(l.renames, [&](const PendingRename& p) {
      if (!inside(p.from) || !inside(p.to)) return false;
      if (!p.backup.empty()) dropped.push_back(p.backup);
      return true;
    });
  }
  for (const std::string& b : dropped) h.unlink(b.c_str());
  return 0;
}

DWORD DeleteClaim::Take(const ResolvedPath& rp) {
  if (!rp.stat.isRegular && !rp.stat.isDir) return 0;  // a link, a device node: no opens to meet
  fd_ = zvplatform::OpenResolved(rp, host::kRead | (rp.stat.isDir ? host::kDirectory : 0u) | host::kNoFollow, 0);
  // Not to be opened (no read permission, gone meanwhile): the delete itself tells.
  if (fd_ < 0) return 0;
  return ClaimShareMode(fd_, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE) ? 0 : ERROR_SHARING_VIOLATION;
}

DeleteClaim::~DeleteClaim() {
  if (fd_ >= 0) host::Calls().close(fd_);
}

void TrackOpen(const std::string& hostPath, bool created, std::uint64_t length) {
  FlushLog& l = TheFlushLog();
  if (!l.on.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> lock(l.mu);
  if (!l.on || l.files.count(hostPath)) return;
  l.files[hostPath] = Tracked{created, false, created ? 0 : length};
}
void TrackRename(const std::string& from, const std::string& to) {
  FlushLog& l = TheFlushLog();
  std::lock_guard<std::mutex> lock(l.mu);
  auto it = l.files.find(from);
  if (!l.on || it == l.files.end()) return;
  Tracked t = it->second;
  l.files.erase(it);
  l.files[to] = t;
}
void TrackDelete(const std::string& hostPath) {
  FlushLog& l = TheFlushLog();
  std::lock_guard<std::mutex> lock(l.mu);
  l.files.erase(hostPath);
}

// ---- open files: HostFile

HostFile::~HostFile() {
  if (deleteOnClose_ && fd_ >= 0) DeleteOwnFile();
  if (fd_ >= 0) host::Calls().close(fd_);
  if (folderFd_ >= 0) host::Calls().close(folderFd_);
}

// The file goes wherever it is now (renamed while open, it goes under its new name); deleted
// meanwhile, nothing more does, whatever took its old name. Its name is removed from the folder
// held since the open; renamed into another folder, from that folder, opened with no link on the
// way: a folder swapped for a link meanwhile leads the removal nowhere.
void HostFile::DeleteOwnFile() {
  host::HostCalls& h = host::Calls();
  host::Stat mine, there;
  std::string now;
  if (folderFd_ < 0 || h.fstat(fd_, &mine) < 0 || h.fdPath(fd_, &now) < 0) return;
  const std::size_t slash = now.find_last_of('/');
  const std::string name = now.substr(slash + 1);
  const auto holds = [&](int dir) {
    return h.fstatAt(dir, name.c_str(), &there) == 0 && there.device == mine.device && there.inode == mine.inode;
  };
  int dir = folderFd_;
  zvplatform::HostFd moved(-1);
  if (!holds(dir)) {
    moved.fd = h.open(now.substr(0, slash).c_str(), host::kPathOnly | host::kDirectory | host::kNoLinks, 0);
    if (moved.fd < 0 || !holds(moved.fd)) return;
    dir = moved.fd;
  }
  if (h.unlinkAt(dir, name.c_str(), isDir_) < 0) return;
  zvplatform::NoteNameRemoved(now);
  TrackDelete(now);
}

DWORD HostFile::Read(void* buf, DWORD n, std::uint64_t offset, DWORD* done) {
  *done = 0;
  if (isDir_) return ERROR_INVALID_FUNCTION;
  if (!WantsRead(access)) return ERROR_ACCESS_DENIED;
  char* p = static_cast<char*>(buf);
  while (*done < n) {
    std::int64_t r = host::Calls().pread(fd_, p + *done, n - *done, offset + *done);
    if (r < 0) return Failed(r, "pread");
    if (r == 0) break;
    *done += static_cast<DWORD>(r);
    if (*done < n && offset + *done >= openedSize_) break;
  }
  return 0;
}

DWORD HostFile::Write(const void* buf, DWORD n, std::uint64_t offset, DWORD* done) {
  *done = 0;
  if (isDir_) return ERROR_INVALID_FUNCTION;
  if (!WantsWrite(access)) return ERROR_ACCESS_DENIED;
  if (drive_ && drive_->capacity) {
    std::uint64_t size = 0;
    Size(&size);
    if (offset + n > size && !Fits(drive_, size, offset + n)) return ERROR_DISK_FULL;
  }
  const char* p = static_cast<const char*>(buf);
  while (*done < n) {
    std::int64_t r = host::Calls().pwrite(fd_, p + *done, n - *done, offset + *done);
    if (r < 0) return Failed(r, "pwrite");
    if (r == 0) return ERROR_DISK_FULL;
    *done += static_cast<DWORD>(r);
  }
  if (flags & FILE_FLAG_WRITE_THROUGH) {
    if (int r = host::Calls().fsync(fd_); r < 0) return Failed(r, "fsync");
    TrackFlushNow();
  }
  return 0;
}

DWORD HostFile::Size(std::uint64_t* size) {
  host::Stat st;
  if (int r = host::Calls().fstat(fd_, &st); r < 0) return Failed(r, "fstat");
  *size = st.isDir ? 0 : st.size;
  return 0;
}

DWORD HostFile::SetEnd(std::uint64_t length) {
  if (isDir_) return ERROR_INVALID_FUNCTION;
  if (!WantsWrite(access)) return ERROR_ACCESS_DENIED;
  std::uint64_t size = 0;
  Size(&size);
  if (length > size && !Fits(drive_, size, length)) return ERROR_DISK_FULL;
  return Failed(host::Calls().ftruncate(fd_, length), "ftruncate");
}

DWORD HostFile::Flush() {
  if (!WantsWrite(access)) return ERROR_ACCESS_DENIED;
  if (int r = host::Calls().fsync(fd_); r < 0) return Failed(r, "fsync");
  TrackFlushNow();
  return 0;
}

DWORD HostFile::Information(BY_HANDLE_FILE_INFORMATION* out) {
  host::Stat st;
  if (int r = host::Calls().fstat(fd_, &st); r < 0) return Failed(r, "fstat");
  *out = BY_HANDLE_FILE_INFORMATION{};
  // A handle's file is never a link: what it holds and its stored bits come from its descriptor.
  out->dwFileAttributes = AttributesFrom(StoredAttributes(fd_, st.isDir), st);
  out->ftCreationTime = CreationTime(st);
  out->ftLastAccessTime = FileTimeFromTicks(st.atimeTicks);
  out->ftLastWriteTime = FileTimeFromTicks(st.mtimeTicks);
  out->dwVolumeSerialNumber = drive_ ? drive_->serial : 0;
  std::uint64_t size = st.isDir ? 0 : st.size;
  out->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  out->nFileSizeLow = static_cast<DWORD>(size);
  out->nNumberOfLinks = st.links;
  out->nFileIndexHigh = static_cast<DWORD>(st.inode >> 32);
  out->nFileIndexLow = static_cast<DWORD>(st.inode);
  return 0;
}

DWORD HostFile::Times(FILETIME* creation, FILETIME* accessTime, FILETIME* write) {
  host::Stat st;
  if (int r = host::Calls().fstat(fd_, &st); r < 0) return Failed(r, "fstat");
  if (creation) *creation = CreationTime(st);
  if (accessTime) *accessTime = FileTimeFromTicks(st.atimeTicks);
  if (write) *write = FileTimeFromTicks(st.mtimeTicks);
  return 0;
}

DWORD HostFile::SetTimes(const FILETIME*, const FILETIME* accessTime, const FILETIME* write) {
  if (!(access & (FILE_WRITE_ATTRIBUTES | GENERIC_WRITE | GENERIC_ALL))) return ERROR_ACCESS_DENIED;
  // A zero FILETIME, like a null pointer, leaves that time as it is; one past the year 30828 (the
  // top bit set) is no time.
  const auto given = [](const FILETIME* ft) { return ft && (ft->dwLowDateTime || ft->dwHighDateTime); };
  if ((given(accessTime) && TicksOf(*accessTime) < 0) || (given(write) && TicksOf(*write) < 0))
    return ERROR_INVALID_PARAMETER;
  auto pick = [&](const FILETIME* ft) { return given(ft) ? TicksOf(*ft) : host::kTimeOmit; };
  return Failed(host::Calls().setTimes(fd_, pick(accessTime), pick(write)), "setTimes");
}

// The part of a range that the host locks: below the share-mode bytes (a lock up to the end of the
// 64-bit range, as Windows programs take to lock a whole file, stops there).
std::uint64_t HostLockEnd(std::uint64_t offset, std::uint64_t length) {
  return length > kShareModes || offset + length > kShareModes ? kShareModes : offset + length;
}

DWORD HostFile::LockRange(std::uint64_t offset, std::uint64_t length, bool exclusive) {
  const std::uint64_t end = length > UINT64_MAX - offset ? UINT64_MAX : offset + length;
  std::lock_guard<std::mutex> lock(locksMu_);
  // Windows: an exclusive lock overlaps no other, a shared one no exclusive one, this handle's own
  // included; shared ones stack.
  for (const HeldRange& held : locks_)
    if (held.offset < end && offset < held.offset + held.length && (exclusive || held.exclusive))
      return ERROR_LOCK_VIOLATION;
  if (offset < kShareModes) {
    const int r = host::Calls().lockRange(fd_, offset, HostLockEnd(offset, length) - offset,
                                          exclusive ? host::RangeLock::kExclusive : host::RangeLock::kShared);
    if (r == -EAGAIN) return ERROR_LOCK_VIOLATION;
    if (r == -EBADF) return ERROR_ACCESS_DENIED;  // an exclusive lock needs write access here
    if (r < 0) return Failed(r, "lockRange");
  }
  locks_.push_back(HeldRange{offset, end - offset, exclusive});
  return 0;
}

DWORD HostFile::UnlockRange(std::uint64_t offset, std::uint64_t length) {
  std::lock_guard<std::mutex> lock(locksMu_);
  // Windows unlocks a range exactly as it was locked (its length kept within the offsets, as there).
  const std::uint64_t asLocked = length > UINT64_MAX - offset ? UINT64_MAX - offset : length;
  auto it = std::find_if(locks_.begin(), locks_.end(),
                         [&](const HeldRange& h) { return h.offset == offset && h.length == asLocked; });
  if (it == locks_.end()) return ERROR_NOT_LOCKED;
  locks_.erase(it);
  if (offset >= kShareModes) return 0;
  // The host drops only the bytes no other lock of this handle still covers (shared ones stacked).
  const std::uint64_t end = HostLockEnd(offset, length);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> kept;
  for (const HeldRange& h : locks_)
    if (h.offset < end && offset < h.offset + h.length) kept.emplace_back(h.offset, h.offset + h.length);
  std::sort(kept.begin(), kept.end());
  std::uint64_t from = offset;
  for (const auto& [keptFrom, keptEnd] : kept) {
    if (keptFrom > from)
      if (int r = host::Calls().lockRange(fd_, from, keptFrom - from, host::RangeLock::kUnlock); r < 0)
        return Failed(r, "lockRange");
    from = std::max(from, keptEnd);
  }
  if (from < end)
    if (int r = host::Calls().lockRange(fd_, from, end - from, host::RangeLock::kUnlock); r < 0)
      return Failed(r, "lockRange");
  return 0;
}

bool HostFile::RangeHeldByOther(std::uint64_t offset, std::uint64_t length, bool exclusive) {
  if (offset >= kShareModes) return false;
  std::uint64_t start = 0, held = 0;
  return host::Calls().lockHolder(fd_, offset, HostLockEnd(offset, length) - offset,
                                  exclusive ? host::RangeLock::kExclusive : host::RangeLock::kShared, &start,
                                  &held) == 1;
}

void HostFile::TrackFlushNow() {
  // Only a power-cut test tracks flushes: no look at the file's size otherwise.
  if (!TheFlushLog().on.load(std::memory_order_acquire)) return;
  std::uint64_t size = 0;
  if (Size(&size) == 0) TrackFlush(hostPath_, size);
}

}  // namespace zvplatform::filecore

// ---- device openers

namespace {

struct DeviceTable {
  std::mutex mu;
  std::once_flag builtIns;
  std::vector<std::pair<std::u16string, zvplatform::DeviceOpener>> openers;
};
DeviceTable& Devices() {
  static DeviceTable t;
  return t;
}

// NUL: what is written goes nowhere, a read finds nothing.
class NullDevice : public zvplatform::FileObject {
 public:
  DWORD Read(void*, DWORD, std::uint64_t, DWORD* done) override {
    *done = 0;
    return 0;
  }
  DWORD Write(const void*, DWORD n, std::uint64_t, DWORD* done) override {
    *done = n;
    return 0;
  }
  DWORD Size(std::uint64_t* size) override {
    *size = 0;
    return 0;
  }
  DWORD SetEnd(std::uint64_t) override { return 0; }
};

HANDLE OpenDevice(const std::u16string& name, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
  std::shared_ptr<zvplatform::FileObject> dev;
  if (zvplatform::EqualsNoCase(name, u"NUL")) {
    dev = std::make_shared<NullDevice>();
  } else {
    DeviceTable& t = Devices();
    std::call_once(t.builtIns, zvplatform::RegisterBuiltInExtensions);
    zvplatform::DeviceOpener opener;
    {
      std::lock_guard<std::mutex> lock(t.mu);
      std::size_t best = 0;
      for (auto& [prefix, fn] : t.openers)
        if (prefix.size() >= best && name.size() >= prefix.size() &&
            zvplatform::EqualsNoCase(std::u16string_view(name).substr(0, prefix.size()), prefix)) {
          best = prefix.size();
          opener = fn;
        }
    }
    if (!opener) return Fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
    DWORD error = ERROR_FILE_NOT_FOUND;
    dev = opener(zvplatform::DeviceOpen{name, access, share, disposition, flags}, &error);
    if (!dev) return Fail(error, INVALID_HANDLE_VALUE);
  }
  dev->path = u"\\\\.\\" + name;
  dev->access = access;
  dev->flags = flags;
  SetLastError(0);
  return zvplatform::InsertHandle(std::move(dev));
}

}  // namespace

namespace zvplatform {

void RegisterDeviceOpener(std::u16string prefix, DeviceOpener opener) {
  DeviceTable& t = Devices();
  std::lock_guard<std::mutex> lock(t.mu);
  t.openers.emplace_back(std::move(prefix), std::move(opener));
}

void EnableFlushTracking(bool on) {
  FlushLog& l = TheFlushLog();
  std::vector<PendingRename> renames;
  {
    std::lock_guard<std::mutex> lock(l.mu);
    host::HostCalls& h = host::Calls();
    if (on && !l.on) {
      l.rename = h.rename;
      l.renameAt = h.renameAt;
      l.fsync = h.fsync;
      h.rename = TrackedRename;
      h.renameAt = TrackedRenameAt;
      h.fsync = TrackedFsync;
    } else if (!on && l.on) {
      h.rename = l.rename;
      h.renameAt = l.renameAt;
      h.fsync = l.fsync;
    }
    l.on = on;
    l.files.clear();
    renames.swap(l.renames);
  }
  for (const PendingRename& p : renames)
    if (!p.backup.empty()) host::Calls().unlink(p.backup.c_str());
}

std::size_t CutPower() {
  FlushLog& l = TheFlushLog();
  std::lock_guard<std::mutex> lock(l.mu);
  std::size_t changed = 0;
  for (auto& [path, t] : l.files) {
    host::Stat st;
    if (host::Calls().lstat(path.c_str(), &st) < 0) continue;
    if (t.created && !t.flushed) {
      host::Calls().unlink(path.c_str());
      ++changed;
    } else if (st.size != t.length) {
      int fd = host::Calls().open(path.c_str(), host::kWrite, 0);
      if (fd >= 0) {
        host::Calls().ftruncate(fd, t.length);
        host::Calls().close(fd);
        ++changed;
      }
    }
  }
  l.files.clear();
  // Renames last, newest first, with the entries they stand in for (ours would take the lock).
  for (auto it = l.renames.rbegin(); it != l.renames.rend(); ++it) {
    if (l.rename(it->to.c_str(), it->from.c_str(), false) < 0) continue;
    if (!it->backup.empty()) l.rename(it->backup.c_str(), it->to.c_str(), false);
    ++changed;
  }
  l.renames.clear();
  return changed;
}

}  // namespace zvplatform

// ---- CreateFileW

namespace {

constexpr DWORD kServedFlags = FILE_FLAG_WRITE_THROUGH | FILE_FLAG_NO_BUFFERING | FILE_FLAG_RANDOM_ACCESS |
                               FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_BACKUP_SEMANTICS |
                               FILE_FLAG_OPEN_REPARSE_POINT;
constexpr DWORD kCreateAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                    FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_TEMPORARY |
                                    FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_OFFLINE;
constexpr std::uint64_t kSectorAlign = 512;

}  // namespace

namespace {
// Look-ups of a name that another process keeps changing before an open gives up.
constexpr unsigned kOpenAttempts = 8;
HANDLE OpenByName(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, DWORD dwCreationDisposition,
                  DWORD flags, DWORD attrs, bool* again);

// The access the common opens ask for (a read, a write of the file's data, a look at the file, a
// rename or delete of it through its handle), and the flags that change nothing of a file's open
// (backup semantics open a folder; a folder goes the general way).
constexpr DWORD kPlainAccess = GENERIC_READ | FILE_READ_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE | DELETE |
                               GENERIC_WRITE | FILE_WRITE_DATA;
constexpr DWORD kPlainOpenFlags = FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_RANDOM_ACCESS | FILE_FLAG_BACKUP_SEMANTICS;

// CreateFileW's common opens of an existing file (a verification, a CRC, a reader of its settings; a
// copier flushing a new copy, holding a file across its replacement, or renaming one) in few host
// calls: an existing regular file, by a path in the plain form written with its real names, no link
// on the way. The name is checked and opened in one call, so a link anywhere fails it. Null: the
// general way decides, and reports any error.
HANDLE FastOpenExisting(std::u16string_view path, DWORD access, DWORD share, DWORD flags) {
  if ((access & ~kPlainAccess) || (flags & ~kPlainOpenFlags)) return nullptr;
  thread_local zvplatform::PlainPath plain;  // a caller's paths are of a few lengths: the buffer stays
  const auto machine = zm::Current();  // keeps the drive alive
  if (!machine || !zvplatform::LocatePlainPath(path, *machine, &plain)) return nullptr;
  host::HostCalls& h = host::Calls();
  const bool write = WantsWrite(access);
  // A FIFO is not waited for: it is no regular file, and the general way refuses it.
  zvplatform::HostFd fd(h.open(plain.host.c_str(),
                               host::kRead | (write ? host::kWrite : 0u) | host::kNoLinks | host::kNoFollow | host::kNoWait, 0));
  if (fd.fd < 0) return nullptr;
  // The share mode is claimed before the file is looked at, as the general way does: a file deleted
  // before the claim shows no links, and the general way looks it up again. A read-only file is
  // written by no handle (the general way refuses it).
  host::Stat st;
  if (!ClaimShareMode(fd.fd, access, share) || h.fstat(fd.fd, &st) < 0 || !st.isRegular || st.links == 0 ||
      (write && !st.writable))
    return nullptr;
  if (write) TrackOpen(plain.host, false, st.size);
  auto f = std::make_shared<HostFile>();
  f->path = path;
  f->path[0] = zvplatform::ToUpper(f->path[0]);  // the Windows form the general look-up gives
  f->access = access;
  f->flags = flags;
  f->hostPath_ = plain.host;
  f->machine_ = machine;
  f->drive_ = plain.drive;
  f->fd_ = fd.fd;
  if (!write) f->openedSize_ = st.size;
  fd.fd = -1;
  HANDLE handle = zvplatform::InsertHandle(std::move(f));
  SetLastError(0);
  return handle;
}
}  // namespace

// What Windows answers (the CreateFileW test table uses the same cases):
//   disposition        file exists                 file missing        folder exists
//   CREATE_NEW         80 FILE_EXISTS              created, 0          80
//   CREATE_ALWAYS      truncated, 183              created, 0          5 ACCESS_DENIED
//   OPEN_EXISTING      opened, 0                   2 (3: parent)       5 without BACKUP_SEMANTICS
//   OPEN_ALWAYS        opened, 183                 created, 0          5 without BACKUP_SEMANTICS
//   TRUNCATE_EXISTING  truncated, 0 (needs write)  2                   5
// A read-only file refuses write access with 5; CREATE_ALWAYS over a hidden or system file without
// those attributes asked is 5 too.
HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, LPSECURITY_ATTRIBUTES,
                   DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
  if (FaultFires("CreateFileW", Str(lpFileName))) return INVALID_HANDLE_VALUE;
  if (!lpFileName) return Fail(ERROR_PATH_NOT_FOUND, INVALID_HANDLE_VALUE);
  const DWORD flags = dwFlagsAndAttributes & 0xFFF00000u;
  const DWORD attrs = dwFlagsAndAttributes & 0x000FFFFFu;
  if ((flags & ~kServedFlags) || (attrs & ~kCreateAttributes) || hTemplateFile ||
      dwCreationDisposition < CREATE_NEW || dwCreationDisposition > TRUNCATE_EXISTING ||
      (dwShareMode & ~(FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)))
    return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  const bool write = WantsWrite(dwDesiredAccess);
  if (dwCreationDisposition == TRUNCATE_EXISTING && !write) return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  if (dwCreationDisposition == OPEN_EXISTING)
    if (HANDLE h = FastOpenExisting(lpFileName, dwDesiredAccess, dwShareMode, flags)) return h;
  // A name another process made or deleted between the look-up here and the open (or the claim of
  // the share mode) is looked up again, as if this open had come after the other's.
  for (unsigned attempt = 1;; ++attempt) {
    bool again = false;
    HANDLE h = OpenByName(lpFileName, dwDesiredAccess, dwShareMode, dwCreationDisposition, flags, attrs, &again);
    if (!again) return h;
    if (attempt == kOpenAttempts) return Fail(ERROR_SHARING_VIOLATION, INVALID_HANDLE_VALUE);
  }
}

namespace {

HANDLE OpenByName(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, DWORD dwCreationDisposition,
                  DWORD flags, DWORD attrs, bool* again) {
  const bool write = WantsWrite(dwDesiredAccess);
  ResolvedPath rp;
  if (DWORD e = ResolvePath(lpFileName, &rp)) return Fail(e, INVALID_HANDLE_VALUE);
  if (rp.win.kind == zvplatform::WinPath::Kind::Device)
    return OpenDevice(rp.win.device, dwDesiredAccess, dwShareMode, dwCreationDisposition, flags);

  const bool exists = rp.Exists();
  const bool changes = write || WantsDelete(dwDesiredAccess) || (dwDesiredAccess & FILE_WRITE_ATTRIBUTES) ||
                       (flags & FILE_FLAG_DELETE_ON_CLOSE) || dwCreationDisposition == CREATE_NEW ||
                       dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == TRUNCATE_EXISTING ||
                       (dwCreationDisposition == OPEN_ALWAYS && !exists);
  if (changes)
    if (DWORD e = VolumeRefusesChange(rp)) return Fail(e, INVALID_HANDLE_VALUE);
  if (!exists && !rp.ParentExists()) return Fail(ERROR_PATH_NOT_FOUND, INVALID_HANDLE_VALUE);
  if (DWORD e = zvplatform::FollowLastLink(&rp)) return Fail(e, INVALID_HANDLE_VALUE);
  // A FIFO, socket or device node has no data a file of Windows could hold (and a FIFO's open
  // would wait for a writer): refused as Windows refuses such a reparse point.
  if (exists && rp.stat.special != host::Stat::Special::None) return Fail(ERROR_CANT_ACCESS_FILE, INVALID_HANDLE_VALUE);
  bool isDir = exists && rp.stat.isDir;
  // A trailing separator names a folder: no file is opened or made by that name.
  const bool creates = dwCreationDisposition != OPEN_EXISTING && dwCreationDisposition != TRUNCATE_EXISTING;
  if (!isDir && rp.win.trailingSeparator && (exists || creates)) return Fail(ERROR_INVALID_NAME, INVALID_HANDLE_VALUE);
  DWORD createdError = 0;
  switch (dwCreationDisposition) {
    case CREATE_NEW:
      if (exists) return Fail(ERROR_FILE_EXISTS, INVALID_HANDLE_VALUE);
      break;
    case CREATE_ALWAYS:
    case TRUNCATE_EXISTING:
      if (!exists && dwCreationDisposition == TRUNCATE_EXISTING) return Fail(rp.MissingError(), INVALID_HANDLE_VALUE);
      if (isDir) return Fail(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
      if (exists && dwCreationDisposition == CREATE_ALWAYS) createdError = ERROR_ALREADY_EXISTS;
      break;
    case OPEN_EXISTING:
      if (!exists) return Fail(rp.MissingError(), INVALID_HANDLE_VALUE);
      break;
    case OPEN_ALWAYS:
      if (exists) createdError = ERROR_ALREADY_EXISTS;
      break;
  }
  if (isDir && !(flags & FILE_FLAG_BACKUP_SEMANTICS)) return Fail(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
  if (exists && !isDir && write && !rp.stat.writable) return Fail(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);

  auto f = std::make_shared<HostFile>();
  f->path = rp.Full();
  f->access = dwDesiredAccess;
  f->flags = flags;
  f->isDir_ = isDir;
  f->isRoot_ = isDir && rp.IsRoot();
  f->hostPath_ = rp.host;
  f->machine_ = rp.machine;
  f->drive_ = rp.drive;
  unsigned open = host::kRead;
  if (isDir) open |= host::kDirectory;
  else if (write) open |= host::kWrite;
  if (!exists) open |= host::kCreate | host::kExclusive;
  // A new read-only file is created writable for this handle, then loses its write bits.
  f->fd_ = zvplatform::OpenResolved(rp, open, 0666);
  if (f->fd_ < 0) {
    int err = f->fd_;
    f->fd_ = -1;
    if (err == -EEXIST && !exists && dwCreationDisposition != CREATE_NEW) {
      *again = true;  // another process made it since the look-up: opened or truncated as it is now
      return INVALID_HANDLE_VALUE;
    }
    return Fail(OpenError(err, rp.host, {.creatingNew = dwCreationDisposition == CREATE_NEW}), INVALID_HANDLE_VALUE);
  }
  // A hidden or system file is replaced only by one asked to be so too: its bits are read from the
  // file opened, before anything of it changes.
  if (exists && dwCreationDisposition == CREATE_ALWAYS) {
    const DWORD guarded = StoredAttributes(f->fd_, false) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    if ((guarded & attrs) != guarded) return Fail(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
  }
  if (!ClaimShareMode(f->fd_, dwDesiredAccess, dwShareMode)) {
    if (!exists) RemoveIfStill(rp, f->fd_);
    return Fail(ERROR_SHARING_VIOLATION, INVALID_HANDLE_VALUE);
  }
  host::Stat st;
  host::Calls().fstat(f->fd_, &st);
  if (st.exists && st.links == 0) {
    *again = true;
    return INVALID_HANDLE_VALUE;
  }
  if (exists && (dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == TRUNCATE_EXISTING)) {
    if (int r = host::Calls().ftruncate(f->fd_, 0); r < 0) return Fail(HostError(r, "ftruncate", rp.host), INVALID_HANDLE_VALUE);
  }
  if (!exists || dwCreationDisposition == CREATE_ALWAYS) {
    DWORD stored = (attrs & kStoredAttributes) | FILE_ATTRIBUTE_ARCHIVE;  // Windows marks new files for backup
    if (stored != FILE_ATTRIBUTE_ARCHIVE) StoreAttributes(f->fd_, stored);
    else if (exists) host::Calls().fremoveXattr(f->fd_, kAttributeXattr);
    if (attrs & FILE_ATTRIBUTE_READONLY) host::Calls().fchmod(f->fd_, 0444);
  }
  if (!exists) zvplatform::NoteNameAdded(rp.host);
  if (write && !isDir) TrackOpen(rp.host, !exists, st.size);
  f->deleteOnClose_ = (flags & FILE_FLAG_DELETE_ON_CLOSE) != 0;
  if (f->deleteOnClose_) {
    std::string name;
    f->folderFd_ = zvplatform::OpenResolvedParent(rp, &name);
  }
  HANDLE h = zvplatform::InsertHandle(std::move(f));
  SetLastError(createdError);
  return h;
}

}  // namespace

// ---- contents

namespace {

std::shared_ptr<zvplatform::FileObject> FileOf(HANDLE h) {
  auto f = zvplatform::LookupHandleAs<zvplatform::FileObject>(h);
  if (!f) SetLastError(ERROR_INVALID_HANDLE);
  return f;
}

bool Misaligned(const zvplatform::FileObject& f, std::uint64_t offset, DWORD n) {
  return (f.flags & FILE_FLAG_NO_BUFFERING) && (offset % kSectorAlign || n % kSectorAlign);
}

std::uint64_t OverlappedOffset(const OVERLAPPED* ov) {
  return (static_cast<std::uint64_t>(ov->OffsetHigh) << 32) | ov->Offset;
}

}  // namespace

// With an OVERLAPPED on a synchronous handle, the transfer happens at its offset (as Windows does).
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped) {
  auto f = FileOf(hFile);
  if (!f) return FALSE;
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
  zvplatform::FaultHit hit;
  bool fault = FaultFires("ReadFile", f->path, &hit);
  if (fault && hit.partialBytes == SIZE_MAX) return FALSE;
  if (!lpBuffer && nNumberOfBytesToRead) return Fail(ERROR_INVALID_PARAMETER);
  std::uint64_t offset = lpOverlapped ? OverlappedOffset(lpOverlapped) : f->position;
  if (Misaligned(*f, offset, nNumberOfBytesToRead)) return Fail(ERROR_INVALID_PARAMETER);
  DWORD want = fault ? static_cast<DWORD>(std::min<std::size_t>(hit.partialBytes, nNumberOfBytesToRead))
                     : nNumberOfBytesToRead;
  DWORD done = 0;
  DWORD e = f->Read(lpBuffer, want, offset, &done);
  f->position = offset + done;
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = done;
  if (lpOverlapped) lpOverlapped->InternalHigh = done;
  if (fault) return Fail(hit.error);
  if (e) return Fail(e);
  SetLastError(0);
  return TRUE;
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped) {
  auto f = FileOf(hFile);
  if (!f) return FALSE;
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
  zvplatform::FaultHit hit;
  bool fault = FaultFires("WriteFile", f->path, &hit);
  if (fault && hit.partialBytes == SIZE_MAX) return FALSE;
  if (!lpBuffer && nNumberOfBytesToWrite) return Fail(ERROR_INVALID_PARAMETER);
  std::uint64_t offset = f->position;
  if (lpOverlapped) offset = OverlappedOffset(lpOverlapped);
  else if ((f->access & FILE_APPEND_DATA) && !(f->access & (FILE_WRITE_DATA | GENERIC_WRITE | GENERIC_ALL)))
    f->Size(&offset);
  if (Misaligned(*f, offset, nNumberOfBytesToWrite)) return Fail(ERROR_INVALID_PARAMETER);
  DWORD want = fault ? static_cast<DWORD>(std::min<std::size_t>(hit.partialBytes, nNumberOfBytesToWrite))
                     : nNumberOfBytesToWrite;
  DWORD done = 0;
  DWORD e = f->Write(lpBuffer, want, offset, &done);
  f->position = offset + done;
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
  if (lpOverlapped) lpOverlapped->InternalHigh = done;
  if (fault) return Fail(hit.error);
  if (e) return Fail(e);
  SetLastError(0);
  return TRUE;
}

BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                      DWORD dwMoveMethod) {
  auto f = FileOf(hFile);
  if (!f) return FALSE;
  if (FaultFires("SetFilePointerEx", f->path)) return FALSE;
  std::int64_t base = 0;
  switch (dwMoveMethod) {
    case FILE_BEGIN: break;
    case FILE_CURRENT: base = static_cast<std::int64_t>(f->position); break;
    case FILE_END: {
      std::uint64_t size = 0;
      if (DWORD e = f->Size(&size)) return Fail(e);
      base = static_cast<std::int64_t>(size);
      break;
    }
    default: return Fail(ERROR_INVALID_PARAMETER);
  }
  std::int64_t target = base + liDistanceToMove.QuadPart;
  if (target < 0) return Fail(ERROR_NEGATIVE_SEEK);
  f->position = static_cast<std::uint64_t>(target);
  if (lpNewFilePointer) lpNewFilePointer->QuadPart = target;
  SetLastError(0);
  return TRUE;
}

// Without a high part the distance is a signed 32-bit value. A result whose low part is
// 0xFFFFFFFF is told apart from failure by a last error of 0.
DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod) {
  LARGE_INTEGER d;
  d.QuadPart = lpDistanceToMoveHigh
                   ? static_cast<LONGLONG>((static_cast<std::uint64_t>(static_cast<DWORD>(*lpDistanceToMoveHigh)) << 32) |
                                           static_cast<DWORD>(lDistanceToMove))
                   : lDistanceToMove;
  LARGE_INTEGER now;
  if (!SetFilePointerEx(hFile, d, &now, dwMoveMethod)) return INVALID_SET_FILE_POINTER;
  if (lpDistanceToMoveHigh) *lpDistanceToMoveHigh = now.u.HighPart;
  return now.u.LowPart;
}

BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize) {
  auto f = FileOf(hFile);
  if (!f) return FALSE;
  if (FaultFires("GetFileSizeEx", f->path)) return FALSE;
  std::uint64_t size = 0;
  if (DWORD e = f->Size(&size)) return Fail(e);
  if (lpFileSize) lpFileSize->QuadPart = static_cast<LONGLONG>(size);
  SetLastError(0);
  return TRUE;
}

DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(hFile, &size)) return INVALID_FILE_SIZE;
  if (lpFileSizeHigh) *lpFileSizeHigh = static_cast<DWORD>(size.u.HighPart);
  return size.u.LowPart;
}

BOOL SetEndOfFile(HANDLE hFile) {
  auto f = FileOf(hFile);
  if (!f) return FALSE;
  if (FaultFires("SetEndOfFile", f->path)) return FALSE;
  if (DWORD e = f->SetEnd(f->position)) return Fail(e);
  SetLastError(0);
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE hFile) {
  auto f = FileOf(hFile);
  if (!f) return FALSE;
  if (FaultFires("FlushFileBuffers", f->path)) return FALSE;
  if (DWORD e = f->Flush()) return Fail(e);
  SetLastError(0);
  return TRUE;
}

namespace {

bool RangeOf(DWORD lengthLow, DWORD lengthHigh, const OVERLAPPED* ov, std::uint64_t* offset, std::uint64_t* length) {
  if (!ov) return false;
  *offset = OverlappedOffset(ov);
  *length = static_cast<std::uint64_t>(lengthHigh) << 32 | lengthLow;
  return *length != 0;
}

}  // namespace

// Locks are advisory here: they meet other locks (every handle's and process's, a sqlite3 shell's
// POSIX locks included), never reads or writes. Windows, and what is served:
//   FAIL_IMMEDIATELY, the range free                 TRUE
//   FAIL_IMMEDIATELY, another handle's lock meets it 33 LOCK_VIOLATION (this process's too)
//   exclusive over any lock of the handle itself     33; shared over its own shared: both held
//   without FAIL_IMMEDIATELY (a wait)                87 here: WaitForFileRange waits, bounded
//   no OVERLAPPED, length 0, dwReserved not 0        87
//   UnlockFileEx of a range not locked as given      158 NOT_LOCKED
// A range past 2^62 is held by the handle only (the share-mode bytes lie there).
BOOL LockFileEx(HANDLE hFile, DWORD dwFlags, DWORD dwReserved, DWORD nNumberOfBytesToLockLow,
                DWORD nNumberOfBytesToLockHigh, LPOVERLAPPED lpOverlapped) {
  auto f = FileOf(hFile);
  if (!f) return FALSE;
  if (FaultFires("LockFileEx", f->path)) return FALSE;
  std::uint64_t offset = 0, length = 0;
  if (dwReserved || (dwFlags & ~(LOCKFILE_FAIL_IMMEDIATELY | LOCKFILE_EXCLUSIVE_LOCK)) ||
      !(dwFlags & LOCKFILE_FAIL_IMMEDIATELY) ||
      !RangeOf(nNumberOfBytesToLockLow, nNumberOfBytesToLockHigh, lpOverlapped, &offset, &length))
    return Fail(ERROR_INVALID_PARAMETER);
  if (DWORD e = f->LockRange(offset, length, (dwFlags & LOCKFILE_EXCLUSIVE_LOCK) != 0)) return Fail(e);
  SetLastError(0);
  return TRUE;
}

BOOL UnlockFileEx(HANDLE hFile, DWORD dwReserved, DWORD nNumberOfBytesToUnlockLow, DWORD nNumberOfBytesToUnlockHigh,
                  LPOVERLAPPED lpOverlapped) {
  auto f = FileOf(hFile);
  if (!f) return FALSE;
  if (FaultFires("UnlockFileEx", f->path)) return FALSE;
  std::uint64_t offset = 0, length = 0;
  if (dwReserved || !RangeOf(nNumberOfBytesToUnlockLow, nNumberOfBytesToUnlockHigh, lpOverlapped, &offset, &length))
    return Fail(ERROR_INVALID_PARAMETER);
  if (DWORD e = f->UnlockRange(offset, length)) return Fail(e);
  SetLastError(0);
  return TRUE;
}

BOOL zvplatform::WaitForFileRange(HANDLE file, ULONGLONG offset, ULONGLONG length, BOOL exclusive,
                                  DWORD milliseconds) {
  auto f = FileOf(file);
  if (!f) return FALSE;
  // A test's holder that outlasts the wait: ERROR_WAIT_TIMEOUT without the real minutes.
  if (FaultFires("WaitForFileRange", f->path)) return FALSE;
  if (length == 0) return Fail(ERROR_INVALID_PARAMETER);
  // Real time whatever the clock: the holder is another handle or process, and only real time
  // passes for it. Short steps first, as most holders let go within milliseconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  auto step = std::chrono::milliseconds(1);
  constexpr auto kLongestStep = std::chrono::milliseconds(50);
  while (f->RangeHeldByOther(offset, length, exclusive != FALSE)) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return Fail(ERROR_WAIT_TIMEOUT);
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(step, deadline - now));
    step = std::min(step * 2, kLongestStep);
  }
  SetLastError(0);
  return TRUE;
}

// As on Windows, a failing close still releases the handle: a handle that stayed open would keep
// its file locked for the rest of the process.
BOOL CloseHandle(HANDLE hObject) {
  const bool fault = FaultFires("CloseHandle");
  const DWORD faultError = GetLastError();
  if (!zvplatform::RemoveHandle(hObject)) return Fail(ERROR_INVALID_HANDLE);
  return fault ? Fail(faultError) : TRUE;
}

BOOL GetFileInformationByHandle(HANDLE hFile, LPBY_HANDLE_FILE_INFORMATION lpFileInformation) {
  auto f = FileOf(hFile);
  if (!f) return FALSE;
  if (FaultFires("GetFileInformationByHandle", f->path)) return FALSE;
  if (!lpFileInformation) return Fail(ERROR_INVALID_PARAMETER);
  if (DWORD e = f->Information(lpFileInformation)) return Fail(e);
  SetLastError(0);
  return TRUE;
}

DWORD GetFinalPathNameByHandleW(HANDLE hFile, LPWSTR lpszFilePath, DWORD cchFilePath, DWORD dwFlags) {
  auto f = FileOf(hFile);
  if (!f) return 0;
  if (FaultFires("GetFinalPathNameByHandleW", f->path)) return 0;
  if (dwFlags != (FILE_NAME_NORMALIZED | VOLUME_NAME_DOS)) return Fail(ERROR_INVALID_PARAMETER, DWORD{0});
  auto* file = dynamic_cast<HostFile*>(f.get());
  if (!file || !file->machine_) return Fail(ERROR_INVALID_FUNCTION, DWORD{0});
  // Where the open file is now, as its descriptor knows it (renamed meanwhile, its old name taken by
  // a link, it is still this file), with no link on the way; the machine's folders are themselves
  // real paths, so it lies below the drive or share it was opened on.
  if (file->fd_ < 0) return Fail(ERROR_INVALID_HANDLE, DWORD{0});
  std::string real;
  if (const int r = host::Calls().fdPath(file->fd_, &real); r < 0)
    return Fail(host::HostError(r, "fdPath", file->hostPath_), DWORD{0});
  const std::optional<std::u16string> windows = zvplatform::WindowsPathFromHost(*file->machine_, real);
  if (!windows) return Fail(ERROR_PATH_NOT_FOUND, DWORD{0});
  const std::u16string final =
      windows->starts_with(u"\\\\") ? u"\\\\?\\UNC\\" + windows->substr(2) : u"\\\\?\\" + *windows;
  if (!lpszFilePath || cchFilePath <= final.size()) return static_cast<DWORD>(final.size() + 1);
  std::copy(final.begin(), final.end(), lpszFilePath);
  lpszFilePath[final.size()] = 0;
  SetLastError(0);
  return static_cast<DWORD>(final.size());
}

BOOL GetFileTime(HANDLE hFile, LPFILETIME lpCreationTime, LPFILETIME lpLastAccessTime, LPFILETIME lpLastWriteTime) {
  auto f = FileOf(hFile);
  if (!f) return FALSE;
  if (FaultFires("GetFileTime", f->path)) return FALSE;
  if (DWORD e = f->Times(lpCreationTime, lpLastAccessTime, lpLastWriteTime)) return Fail(e);
  SetLastError(0);
  return TRUE;
}

BOOL SetFileTime(HANDLE hFile, const FILETIME* lpCreationTime, const FILETIME* lpLastAccessTime,
                 const FILETIME* lpLastWriteTime) {
  auto f = FileOf(hFile);
  if (!f) return FALSE;
  if (FaultFires("SetFileTime", f->path)) return FALSE;
  if (DWORD e = f->SetTimes(lpCreationTime, lpLastAccessTime, lpLastWriteTime)) return Fail(e);
  SetLastError(0);
  return TRUE;
}
