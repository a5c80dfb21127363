// The Win32 file API, copying: CopyFileW and CopyFileExW, in large in-kernel chunks with the
// progress routine and the cancel flag, and the host-file copy behind moves across drives.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <pthread.h>

#include "machine/flattable.h"
#include "platform/src/filecore.h"
#include "win/errors.h"
#include "win/faults.h"
#include "win/files.h"
#include "win/text.h"

using namespace zvplatform::filecore;

// ---- copying

namespace {

// Large chunks keep the in-kernel copy near the speed of `cp`; the progress routine and the
// cancel flag are consulted between chunks.
constexpr std::size_t kCopyChunk = 8u << 20;

struct CopyJob {
  // Windows form, for the fault table and the routine's handles: the caller's text where it is that
  // form already, else the stores below.
  std::u16string_view source, target;
  std::u16string sourceStore, targetStore;
  LPPROGRESS_ROUTINE routine = nullptr;
  LPVOID data = nullptr;
  LPBOOL cancel = nullptr;
  HANDLE hSource = nullptr, hTarget = nullptr;
  const std::string* hostTarget = nullptr;  // for the log of a failed transfer
  bool durable = false;           // the copy is flushed before it counts as done (a move's)
  bool claimSource = false;       // the source is opened as CopyFileExW opens it (share modes met)
  bool sourceForWrite = false;    // COPY_FILE_OPEN_SOURCE_FOR_WRITE
  bool checkName = false;         // a new target's name is checked by the thread's watch (kNameRaced)
};

// CopyFileCore's answer when another made a name equal in case to the new target's as it was
// created: the file is undone, and the caller resolves the target again.
constexpr DWORD kNameRaced = ~DWORD(0);
constexpr int kMaxNameRaces = 4;

// CopyFileExW opens its source for reading (and writing, with COPY_FILE_OPEN_SOURCE_FOR_WRITE),
// sharing read and delete, so a file another open does not share for reading, or that another
// open writes, is not copied (32). Windows falls back to reading alone when the open for writing
// is refused.
DWORD ClaimSource(int fd, const CopyJob& job) {
  if (!job.claimSource) return 0;
  constexpr DWORD kShared = FILE_SHARE_READ | FILE_SHARE_DELETE;
  if (job.sourceForWrite && ClaimShareMode(fd, GENERIC_READ | GENERIC_WRITE, kShared)) return 0;
  return ClaimShareMode(fd, GENERIC_READ, kShared) ? 0 : ERROR_SHARING_VIOLATION;
}

bool Cancelled(const CopyJob& job) { return job.cancel && *job.cancel; }

// Asks the routine; false when it cancels or stops the copy.
bool Report(CopyJob& job, std::uint64_t total, std::uint64_t done, DWORD reason) {
  if (!job.routine) return true;
  LARGE_INTEGER t, d;
  t.QuadPart = static_cast<LONGLONG>(total);
  d.QuadPart = static_cast<LONGLONG>(done);
  DWORD r = job.routine(t, d, t, d, 1, reason, job.hSource, job.hTarget, job.data);
  if (r == PROGRESS_CANCEL || r == PROGRESS_STOP) return false;
  if (r == PROGRESS_QUIET) job.routine = nullptr;
  return true;
}

DWORD CopyStream(int in, int out, std::uint64_t total, CopyJob& job) {
  if (!Report(job, total, 0, CALLBACK_STREAM_SWITCH)) return ERROR_REQUEST_ABORTED;
  std::uint64_t done = 0;
  while (done < total) {
    if (Cancelled(job)) return ERROR_REQUEST_ABORTED;
    if (FaultFires("ReadFile", job.source) || FaultFires("WriteFile", job.target)) return GetLastError();
    std::int64_t n = host::Calls().copyRange(in, out, static_cast<std::size_t>(std::min<std::uint64_t>(kCopyChunk, total - done)));
    if (n < 0) return HostError(n, "copyRange", *job.hostTarget);
    if (n == 0) break;  // the source became shorter while we copied
    done += static_cast<std::uint64_t>(n);
    if (!Report(job, total, done, CALLBACK_CHUNK_FINISHED)) return ERROR_REQUEST_ABORTED;
  }
  if (total == 0 && !Report(job, 0, 0, CALLBACK_CHUNK_FINISHED)) return ERROR_REQUEST_ABORTED;
  return Cancelled(job) ? ERROR_REQUEST_ABORTED : 0;
}

// A host file behind a handle that the progress routine may use during the copy; the copy keeps
// the descriptor (the object does not close it).
std::shared_ptr<HostFile> CopyEnd(int fd, DWORD access, const std::u16string& path) {
  auto f = std::make_shared<HostFile>();
  f->fd_ = fd;
  f->access = access;
  f->path = path;
  return f;
}

// The copy once both ends are open: contents, last-write time, stored attributes and read-only
// bit, all through the target's descriptor. The target is `name` in the folder open as `dirFd`
// (`to` on the host, for messages and the flush log): on failure it is removed from that folder,
// whatever the path leads to by then. Closes the target (the caller the source).
DWORD FinishCopy(int in, const host::Stat& st, int out, int dirFd, const std::string& name, const std::string& to,
                 bool targetExists, CopyJob& job) {
  host::HostCalls& h = host::Calls();
  job.hostTarget = &to;
  std::shared_ptr<HostFile> srcEnd, dstEnd;  // only while a routine can see the handles
  if (job.routine) {
    srcEnd = CopyEnd(in, GENERIC_READ, std::u16string(job.source));
    dstEnd = CopyEnd(out, GENERIC_WRITE, std::u16string(job.target));
    job.hSource = zvplatform::InsertHandle(srcEnd);
    job.hTarget = zvplatform::InsertHandle(dstEnd);
  }
  DWORD e = CopyStream(in, out, st.size, job);
  if (!e) {
    if (int r = h.setTimes(out, host::kTimeOmit, st.mtimeTicks); r < 0) e = HostError(r, "setTimes", to);
  }
  if (!e && !KnownWithoutStoredAttributes(st)) {
    char bits[16];
    std::int64_t n = h.fgetXattr(in, kAttributeXattr, bits, sizeof bits);
    if (n > 0) StoreAttributes(out, (ParseStored(bits, n, false) & kStoredAttributes) | FILE_ATTRIBUTE_ARCHIVE);
  }
  if (!e && !st.writable) h.fchmod(out, st.mode & 0777);
  if (!e && job.durable) {
    if (int r = h.fsync(out); r < 0) e = HostError(r, "fsync", to);
  }
  if (job.hSource) {
    zvplatform::RemoveHandle(job.hSource);
    zvplatform::RemoveHandle(job.hTarget);
    srcEnd->fd_ = -1;
    dstEnd->fd_ = -1;
  }
  if (e) RemoveIfStill(dirFd, name, out);
  if (int r = h.close(out); r < 0 && !e) {
    h.unlinkAt(dirFd, name.c_str(), false);  // made (or emptied) by this copy a moment ago
    return HostError(r, "close", to);
  }
  if (e) return e;
  TrackOpen(to, !targetExists, 0);
  if (job.durable) TrackFlush(to, st.size);
  return 0;
}

// The process's one queue of folder changes (the host gives a user few, for all its programs),
// shared by every thread's watched folder: one watch per folder however many threads watch it, each
// change read handed to every watcher of its folder and kept until that watcher reads. A child forked
// from the process takes none of it (its watches and changes are the parent's): the child opens a
// queue of its own when it first watches.
class ChangeQueue {
 public:
  struct Watcher {
    int watch = -1;
    std::vector<host::FolderChange> pending;
    bool lost = false;  // more changes came than are kept
  };

  // The process's queue, opened when first asked; null when the host gives none.
  static ChangeQueue* Get() {
    if (ChangeQueue* q = Current()) return q;
    static const bool registered = pthread_atfork(nullptr, nullptr, Forked) == 0;
    if (!registered) return nullptr;
    const int fd = host::Calls().watchQueue();
    if (fd < 0) return nullptr;
    auto made = std::make_unique<ChangeQueue>(fd);
    ChangeQueue* held = nullptr;
    if (current_.compare_exchange_strong(held, made.get(), std::memory_order_acq_rel)) return made.release();
    host::Calls().close(fd);  // another thread's came first
    return held;
  }
  // The queue of this process as it stands: not the one a watcher holds in a forked child.
  static ChangeQueue* Current() { return current_.load(std::memory_order_acquire); }

  explicit ChangeQueue(int fd) : fd_(fd) {}

  // Watches the folder open as `dirFd` for `w`; false when the host refuses.
  bool Watch(int dirFd, Watcher* w) {
    const std::lock_guard<std::mutex> lock(mu_);
    const int watch = host::Calls().watchFolder(fd_, dirFd);
    if (watch < 0) return false;
    w->watch = watch;
    watchers_[watch].push_back(w);
    return true;
  }

  void Unwatch(Watcher* w) {
    const std::lock_guard<std::mutex> lock(mu_);
    if (auto it = watchers_.find(w->watch); it != watchers_.end()) {
      std::erase(it->second, w);
      if (it->second.empty()) {
        watchers_.erase(it);
        host::Calls().unwatchFolder(fd_, w->watch);
      }
    }
    w->watch = -1;
    w->pending.clear();
    w->lost = false;
  }

  // Hands out everything the queue holds, then appends `w`'s changes since its last read to *out (a
  // kLost one for those it missed); false when the queue cannot be read.
  bool Read(Watcher* w, std::vector<host::FolderChange>* out) {
    const std::lock_guard<std::mutex> lock(mu_);
    read_.clear();
    if (host::Calls().readChanges(fd_, &read_) < 0) return false;
    for (host::FolderChange& c : read_) {
      if (c.kind == host::FolderChange::Kind::kLost) {
        for (auto& [watch, ws] : watchers_)
          for (Watcher* x : ws) Lose(x);
        continue;
      }
      const auto it = watchers_.find(c.watch);
      if (it == watchers_.end()) continue;  // of a folder no longer watched
      for (Watcher* x : it->second) {
        if (x->pending.size() >= kMaxPending) Lose(x);
        if (!x->lost) x->pending.push_back(c);
      }
    }
    if (w->lost) out->push_back({.watch = -1, .kind = host::FolderChange::Kind::kLost, .name = {}});
    else out->insert(out->end(), std::make_move_iterator(w->pending.begin()), std::make_move_iterator(w->pending.end()));
    w->pending.clear();
    w->lost = false;
    return true;
  }

 private:
  // As many as the host keeps for one queue by default: a watcher that does not read for that long
  // lists its folder again.
  static constexpr std::size_t kMaxPending = 16384;

  static void Lose(Watcher* w) {
    w->lost = true;
    w->pending.clear();
  }

  // In a child as it forks: the child's descriptor of the queue is closed, and the queue (never
  // freed: another thread may have held its lock at the fork) is no longer this process's.
  static void Forked() {
    if (ChangeQueue* q = current_.exchange(nullptr)) {
      host::Calls().close(q->fd_);
      q->fd_ = -1;
    }
  }

  static inline std::atomic<ChangeQueue*> current_{nullptr};
  std::mutex mu_;
  int fd_;
  std::unordered_map<int, std::vector<Watcher*>> watchers_;  // by watch id
  std::vector<host::FolderChange> read_;
};

// The folder a thread's copies went into last, held by a handle on its name only (opened once, by
// its path with no link on the way) and watched: the host tells every name made in it or removed
// from it once it is listed, by this thread, another or another process, so its names are known for
// the case-folded check without a look at the folder before each file. The handle never reaches a
// file: targets are created by their whole paths, so a folder renamed or replaced since an earlier
// copy never receives the file, and a create that the watch does not tell went elsewhere.
class WatchedFolder {
 public:
  ~WatchedFolder() {
    if (queue_ != ChangeQueue::Current()) Forked();
    Drop();
  }

  // Watches `folder` unless it is the one watched; false when it cannot be opened, watched or
  // listed (and for the folder that failed so last, until another is asked for).
  bool Watch(std::string_view folder) {
    if (queue_ != ChangeQueue::Current()) Forked();
    if (current_ && path_ == folder) return true;
    if (refused_ && path_ == folder) return false;
    Drop();
    path_ = folder;
    refused_ = !Start();
    if (refused_) Drop();
    current_ = !refused_;
    return current_;
  }

  // Watched and listed anew when next asked (a create went to another folder than the one held).
  void Renew() { current_ = false; }

  // The held folder, which the file `Created` reports is in.
  int Fd() const { return fd_; }

  bool NameFree(std::u16string_view folded) const { return !folded_.Find(folded); }

  // After file `hostName` (`folded`) was created by its path: true when the watch told its making
  // in the folder held, and no other name equal to it in case came meanwhile (made by another as
  // this copy checked: the file is to be undone then, and the general path copies). *othersChanged:
  // whether the folder's names changed otherwise since the last read.
  bool Created(std::u16string_view folded, std::string_view hostName, bool* othersChanged) {
    changes_.clear();
    bool ours = false, told = queue_->Read(&watcher_, &changes_), ended = false;
    *othersChanged = false;
    for (host::FolderChange& c : changes_) {
      // Changes untold, or the folder moved or ended before the create was told: nothing read says
      // where the path led at the create, and a name made in the held folder may be another's, made
      // after it moved. Once told, the file is in the held folder whatever becomes of it.
      if (c.kind == host::FolderChange::Kind::kLost || (c.kind == host::FolderChange::Kind::kEnded && !ours)) told = false;
      if (!told) break;
      if (c.kind == host::FolderChange::Kind::kEnded) {
        ended = true;
      } else if (c.kind == host::FolderChange::Kind::kRemoved) {
        Remove(c.name);
        *othersChanged = true;
      } else if (!ours && c.name == hostName) {
        ours = true;  // no other made that name before us: our exclusive create succeeded
        Add(c.name, folded);
      } else {
        Add(c.name, zvplatform::FoldedOnStack(zvplatform::WindowsNameOfHost(c.name)).View());
        *othersChanged = true;
      }
    }
    const std::uint32_t* same = folded_.Find(folded);
    const bool alone = same && *same == 1;
    // The folder gone, or changes untold: watched and listed anew for the next file (the handle
    // stays for this one's copy, which removes the file through it if it fails).
    if (!told || ended) current_ = false;
    return told && ours && alone;
  }

 private:
  bool Start() {
    host::HostCalls& h = host::Calls();
    queue_ = ChangeQueue::Get();
    if (!queue_) return false;
    fd_ = h.open(path_.c_str(), host::kPathOnly | host::kDirectory | host::kNoFollow | host::kNoLinks, 0);
    if (fd_ < 0) return false;
    if (!queue_->Watch(fd_, &watcher_)) return false;
    // Listed once the watch is on: a change made meanwhile is in the listing, among the changes
    // read later, or both (a name made or removed twice is so once).
    std::vector<host::DirEntry> entries;
    if (h.listDirAt(fd_, &entries) < 0) return false;
    for (const host::DirEntry& e : entries)
      Add(e.name, zvplatform::FoldedOnStack(zvplatform::WindowsNameOfHost(e.name)).View());
    return true;
  }

  void Add(const std::string& hostName, std::u16string_view folded) {
    if (!hostNames_.insert(hostName).second) return;
    const std::uint32_t* n = folded_.Find(folded);
    folded_.Set(folded, n ? *n + 1 : 1);
  }
  void Remove(const std::string& hostName) {
    if (!hostNames_.erase(hostName)) return;
    const zvplatform::FoldedOnStack folded(zvplatform::WindowsNameOfHost(hostName));
    const std::uint32_t* n = folded_.Find(folded.View());
    if (!n) return;
    if (*n > 1) folded_.Set(folded.View(), *n - 1);
    else folded_.Erase(folded.View());
  }

  // In a forked child: the queue and the watch are the parent's, left to it whole; only this
  // process's descriptor of the folder is closed.
  void Forked() {
    if (fd_ >= 0) host::Calls().close(fd_);
    fd_ = -1;
    queue_ = nullptr;
    watcher_ = {};
    current_ = refused_ = false;
    hostNames_.clear();
    folded_.Clear();
  }

  void Drop() {
    if (queue_ && watcher_.watch >= 0) queue_->Unwatch(&watcher_);
    if (fd_ >= 0) host::Calls().close(fd_);
    fd_ = -1;
    current_ = false;
    hostNames_.clear();
    folded_.Clear();
  }

  ChangeQueue* queue_ = nullptr;
  ChangeQueue::Watcher watcher_;
  int fd_ = -1;
  std::string path_;
  bool current_ = false;  // watched, and its names known
  bool refused_ = false;
  std::unordered_set<std::string> hostNames_;
  zvplatform::FoldedNameTable<std::uint32_t> folded_;  // case-folded name -> how many host names fold so
  std::vector<host::FolderChange> changes_;
};

// Removes the file a copy has just created at `path` (open as `fd`) when it is still that file.
void RemoveCreated(const std::string& path, int fd) {
  const std::size_t slash = path.find_last_of('/');
  const zvplatform::HostFd dir(host::Calls().open(path.substr(0, slash).c_str(), host::kPathOnly | host::kDirectory | host::kNoFollow | host::kNoLinks, 0));
  if (dir.fd >= 0) RemoveIfStill(dir.fd, path.substr(slash + 1), fd);
}

// CopyFileExW's common case in few host calls: both paths in the plain form (no parse beyond
// the drive letter), written with their real names, no link on the way, no target yet, and a
// target drive without a capacity. False: the general path decides (and reports any error); true:
// the copy ran and *error is its result.
// The target is created by its whole path with no link allowed on the way, so no folder handle is
// used to reach it (a folder renamed or replaced since an earlier copy never receives the file); the
// names of its folder, kept by WatchedFolder, serve the case-folded name check.
// A thread's fast copies share its held folder and path buffers (a copier's paths are of a few
// lengths, so the buffers stop allocating). A copy started by a progress routine during one of
// them goes the general way: it must not drop the folder the running copy removes its target from.
struct FastCopyState {
  zvplatform::PlainPath s, d;
  WatchedFolder folder;
  bool busy = false;
};

FastCopyState& ThreadCopyState() {
  thread_local FastCopyState state;
  return state;
}

bool FastCopy(std::u16string_view from, std::u16string_view to, CopyJob& job, DWORD* error) {
  FastCopyState& state = ThreadCopyState();
  if (state.busy) return false;
  state.busy = true;
  const struct Release {
    bool& busy;
    ~Release() { busy = false; }
  } release{state.busy};
  zvplatform::PlainPath& s = state.s;
  zvplatform::PlainPath& d = state.d;
  WatchedFolder& watched = state.folder;
  const auto machine = zm::Current();  // keeps the drives alive
  if (!machine) return false;
  if (!zvplatform::LocatePlainPath(from, *machine, &s) || !zvplatform::LocatePlainPath(to, *machine, &d) ||
      d.drive->capacity)
    return false;
  host::HostCalls& h = host::Calls();
  // A FIFO is not waited for here: it is no regular file, and the general way refuses it.
  const zvplatform::HostFd src(h.open(s.host.c_str(), host::kRead | host::kNoLinks | host::kNoFollow | host::kNoWait, 0));
  if (src.fd < 0) return false;
  host::Stat st;
  if (h.fstat(src.fd, &st) < 0 || !st.isRegular) return false;
  if (DWORD e = ClaimSource(src.fd, job)) {
    *error = e;
    return true;
  }
  const std::string_view folder = std::string_view(d.host).substr(0, d.host.find_last_of('/'));
  const zvplatform::FoldedOnStack folded(d.name);
  if (!watched.Watch(folder)) return false;
  if (!watched.NameFree(folded.View())) {
    // The general path decides on the name equal in case, which the process's listing of the folder
    // may have missed when another made it within the clock tick of its read.
    zvplatform::ForgetListing(folder, folded.View());
    return false;
  }
  // The folder's state around the create, for the process's listing of it where it holds one (one
  // made meanwhile is dropped); taken after it before the changes are read, so a change that moves
  // the time is among them.
  host::Stat before, after;
  const bool stated = zvplatform::HoldsListing(folder) && h.fstat(watched.Fd(), &before) == 0;
  const int dst = h.open(d.host.c_str(), host::kWrite | host::kCreate | host::kExclusive | host::kNoFollow | host::kNoLinks, 0666);
  if (dst < 0) {
    // The folder went or a link is on the way: the general path decides.
    if (dst == -EEXIST || dst == -ENOENT || dst == -ENOTDIR || dst == -ELOOP) return false;
    *error = HostError(dst, "open", d.host, {.creatingNew = true});
    return true;
  }
  const bool statedAfter = stated && h.fstat(watched.Fd(), &after) == 0;
  const std::string_view name = std::string_view(d.host).substr(folder.size() + 1);
  bool othersChanged = false;
  // The name told made in the held folder is this file there: a folder above it moved tells the
  // held folder's watch nothing, and another may have made the name in it since.
  host::Stat made, there;
  if (!watched.Created(folded.View(), name, &othersChanged) || h.fstat(dst, &made) < 0 ||
      h.fstatAt(watched.Fd(), d.host.c_str() + folder.size() + 1, &there) < 0 || made.inode != there.inode ||
      made.device != there.device) {
    // The path led to another folder than the one checked for the name, or a name equal to it in
    // case came meanwhile: undone, the general path copies.
    RemoveCreated(d.host, dst);
    h.close(dst);
    zvplatform::ForgetListing(folder, folded.View());
    return false;
  }
  // A listing is current after the create only when it was so before and nothing else changed.
  const bool alone = statedAfter && !othersChanged;
  zvplatform::NoteCreatedIn(folder, name, alone ? &before : nullptr, alone ? &after : nullptr);
  // The Windows form LocatePath gives a plain path: the same with the drive letter in upper case.
  auto windowsForm = [](std::u16string_view path, std::u16string& store) -> std::u16string_view {
    if (zvplatform::ToUpper(path[0]) == path[0]) return path;
    store = path;
    store[0] = zvplatform::ToUpper(store[0]);
    return store;
  };
  job.source = windowsForm(from, job.sourceStore);
  job.target = windowsForm(to, job.targetStore);
  *error = FinishCopy(src.fd, st, dst, watched.Fd(), std::string(name), d.host, false, job);
  return true;
}

// Copies file `source` over `target` (created or truncated); on failure the target is removed.
// Both are opened below their roots without following a link.
DWORD CopyFileCore(const ResolvedPath& source, const ResolvedPath& target, CopyJob& job) {
  host::HostCalls& h = host::Calls();
  const std::string& from = source.host;
  const std::string& to = target.host;
  const bool targetExists = target.Exists();
  const zm::DriveInfo* targetDrive = target.drive;
  if (source.stat.special != host::Stat::Special::None) return ERROR_CANT_ACCESS_FILE;
  const zvplatform::HostFd src(zvplatform::OpenResolved(source, host::kRead, 0));
  if (src.fd < 0) return OpenError(src.fd, from);
  host::Stat st;
  if (int r = h.fstat(src.fd, &st); r < 0) return HostError(r, "fstat", from);
  if (st.isDir) return ERROR_ACCESS_DENIED;
  if (DWORD e = ClaimSource(src.fd, job)) return e;
  std::uint64_t before = 0;
  if (targetExists && targetDrive && targetDrive->capacity) {
    host::Stat old;
    if (h.lstat(to.c_str(), &old) == 0) before = old.size;
  }
  if (!Fits(targetDrive, before, st.size, targetExists ? nullptr : &to)) return ERROR_DISK_FULL;
  std::string name;
  const zvplatform::HostFd dir(zvplatform::OpenResolvedParent(target, &name));
  if (dir.fd < 0) return OpenError(dir.fd, to, {.lastComponent = false});
  const unsigned open = host::kWrite | host::kCreate | host::kNoFollow | host::kNoLinks |
                        (targetExists ? host::kTruncate : host::kExclusive);
  // A new name is checked against the folder's names as the thread's watch tells them up to its
  // create: another may have made one equal in case since the path was resolved. Not while a fast
  // copy of this thread runs (its progress routine copies).
  FastCopyState& state = ThreadCopyState();
  const std::string_view folder = std::string_view(to).substr(0, to.size() - name.size() - 1);
  const zvplatform::FoldedOnStack folded(zvplatform::WindowsNameOfHost(name));
  WatchedFolder& watched = state.folder;
  const bool watching = job.checkName && !targetExists && !state.busy && watched.Watch(folder);
  host::Stat folderBefore, folderAfter, made, there;
  const bool stated = watching && zvplatform::HoldsListing(folder) && h.fstat(watched.Fd(), &folderBefore) == 0;
  const int dst = h.openAt(dir.fd, name.c_str(), open, 0666);
  if (dst < 0) return OpenError(dst, to, {.creatingNew = !targetExists});
  if (watching) {
    const bool statedAfter = stated && h.fstat(watched.Fd(), &folderAfter) == 0;
    bool othersChanged = false;
    if (!watched.Created(folded.View(), name, &othersChanged) || h.fstat(dst, &made) < 0 ||
        h.fstatAt(watched.Fd(), name.c_str(), &there) < 0 || made.inode != there.inode || made.device != there.device) {
      RemoveIfStill(dir.fd, name, dst);
      h.close(dst);
      watched.Renew();
      zvplatform::ForgetListing(folder, folded.View());
      return kNameRaced;
    }
    const bool alone = statedAfter && !othersChanged;
    zvplatform::NoteCreatedIn(folder, name, alone ? &folderBefore : nullptr, alone ? &folderAfter : nullptr);
  } else if (!targetExists) {
    zvplatform::NoteNameAdded(to);
  }
  return FinishCopy(src.fd, st, dst, dir.fd, name, to, targetExists, job);
}

}  // namespace

DWORD zvplatform::filecore::CopyHostFile(const ResolvedPath& from, const ResolvedPath& to) {
  CopyJob job;
  job.durable = true;
  ResolvedPath target = to;
  target.drive = nullptr;  // the move has checked the drive's room
  return CopyFileCore(from, target, job);
}

BOOL CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists) {
  return CopyFileExW(lpExistingFileName, lpNewFileName, nullptr, nullptr, nullptr,
                     bFailIfExists ? COPY_FILE_FAIL_IF_EXISTS : 0);
}

// Windows: a missing source 2/3, a folder source 5; an existing target 80 with FAIL_IF_EXISTS,
// 5 when it is a folder, read-only or hidden; the source itself as target 32; a source whose opens
// do not share reading, or one open for writing, 32 (ClaimSource). During the copy the
// fault table is asked per chunk as "ReadFile" (source) and "WriteFile" (target).
BOOL CopyFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, LPPROGRESS_ROUTINE lpProgressRoutine,
                 LPVOID lpData, LPBOOL pbCancel, DWORD dwCopyFlags) {
  // Each text measured once: a copier copies many small files, and these are its longest texts.
  const std::u16string_view source = lpExistingFileName ? std::u16string_view(lpExistingFileName) : std::u16string_view();
  if (FaultFires("CopyFileExW", source)) return FALSE;
  if (dwCopyFlags & ~(COPY_FILE_FAIL_IF_EXISTS | COPY_FILE_OPEN_SOURCE_FOR_WRITE | COPY_FILE_ALLOW_DECRYPTED_DESTINATION))
    return Fail(ERROR_INVALID_PARAMETER);
  if (!lpExistingFileName || !lpNewFileName) return Fail(ERROR_PATH_NOT_FOUND);
  const std::u16string_view target(lpNewFileName);
  CopyJob job;
  job.routine = lpProgressRoutine;
  job.data = lpData;
  job.cancel = pbCancel;
  job.claimSource = true;
  job.sourceForWrite = (dwCopyFlags & COPY_FILE_OPEN_SOURCE_FOR_WRITE) != 0;
  DWORD fast = 0;
  if (FastCopy(source, target, job, &fast)) return fast ? Fail(fast) : (SetLastError(0), TRUE);
  job.checkName = true;
  // A name equal in case that another made as the target was created: resolved again, so that the
  // copy meets it as it would have before (a few times at most against a program that keeps making
  // such names; then the name counts as taken).
  for (int tries = 0;; ++tries) {
    if (tries == kMaxNameRaces) return Fail(ERROR_FILE_EXISTS);
    ResolvedPath from, to;
    if (DWORD e = ResolveExisting(lpExistingFileName, &from)) return Fail(e);
    if (DWORD e = zvplatform::FollowLastLink(&from)) return Fail(e);
    if (from.stat.isDir) return Fail(ERROR_ACCESS_DENIED);
    if (DWORD e = ResolvePath(target, &to)) return Fail(e);
    if (to.win.kind == zvplatform::WinPath::Kind::Device) return Fail(ERROR_ACCESS_DENIED);
    if (DWORD e = VolumeRefusesChange(to)) return Fail(e);
    if (!to.ParentExists()) return Fail(ERROR_PATH_NOT_FOUND);
    if (DWORD e = zvplatform::FollowLastLink(&to)) return Fail(e);
    if (to.Exists()) {
      if (dwCopyFlags & COPY_FILE_FAIL_IF_EXISTS) return Fail(ERROR_FILE_EXISTS);
      if (to.stat.device == from.stat.device && to.stat.inode == from.stat.inode) return Fail(ERROR_SHARING_VIOLATION);
      if (to.stat.isDir || to.IsRoot() || !to.stat.writable) return Fail(ERROR_ACCESS_DENIED);
      DWORD stored = 0;
      if (DWORD e = ReadNamed(&to, &stored)) return Fail(e);
      if (stored & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) return Fail(ERROR_ACCESS_DENIED);
    }
    // The file replaced is held from the check through the copy.
    DeleteClaim replaced;
    if (to.Exists())
      if (DWORD e = replaced.Take(to)) return Fail(e);
    job.sourceStore = from.Full();
    job.targetStore = to.Full();
    job.source = job.sourceStore;
    job.target = job.targetStore;
    const DWORD e = CopyFileCore(from, to, job);
    if (e == kNameRaced) continue;
    if (e) return Fail(e);
    break;
  }
  SetLastError(0);
  return TRUE;
}
