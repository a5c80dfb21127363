// The real host calls behind the platform's table (see host.h), and the few tree/file helpers built
// on them. Sections: translation of flags and stat records; the calls; the table; helpers.
#include "host/host.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>

namespace zvplatform::host {

std::string FdEntry(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

namespace {

int Neg() { return -(errno ? errno : EIO); }

// Nanoseconds since 1970 hold the years 1678 to 2262: a time beyond them is held at the nearest
// end rather than wrapped round to another date. Only the change time is kept so.
std::int64_t ToNs(const timespec& t) {
  constexpr std::int64_t kNsPerSecond = 1000000000;
  constexpr std::int64_t kMaxSeconds = INT64_MAX / kNsPerSecond - 1;
  if (t.tv_sec > kMaxSeconds) return INT64_MAX;
  if (t.tv_sec < -kMaxSeconds) return INT64_MIN + 1;  // INT64_MIN is kTimeOmit
  return static_cast<std::int64_t>(t.tv_sec) * kNsPerSecond + t.tv_nsec;
}

constexpr std::int64_t kTicksPerSecond = 10000000;  // a FILETIME counts 100 ns steps
constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600;

// A FILETIME's count holds the years 1601 to 30828: a file time of the host outside them is held
// at the nearest end.
std::int64_t ToTicks(const timespec& t) {
  constexpr std::int64_t kMaxSeconds = INT64_MAX / kTicksPerSecond - kSecondsFrom1601To1970 - 1;
  if (t.tv_sec > kMaxSeconds) return INT64_MAX;
  if (t.tv_sec < -kSecondsFrom1601To1970) return 0;
  return (static_cast<std::int64_t>(t.tv_sec) + kSecondsFrom1601To1970) * kTicksPerSecond + t.tv_nsec / 100;
}

void FillStat(const struct stat& st, Stat* out) {
  out->exists = true;
  out->isDir = S_ISDIR(st.st_mode);
  out->isLink = S_ISLNK(st.st_mode);
  out->isRegular = S_ISREG(st.st_mode);
  out->special = S_ISFIFO(st.st_mode)  ? Stat::Special::Fifo
                 : S_ISSOCK(st.st_mode) ? Stat::Special::Socket
                 : S_ISCHR(st.st_mode)  ? Stat::Special::CharDevice
                 : S_ISBLK(st.st_mode)  ? Stat::Special::BlockDevice
                                        : Stat::Special::None;
  out->writable = (st.st_mode & S_IWUSR) != 0;
  out->size = static_cast<std::uint64_t>(st.st_size);
  out->device = st.st_dev;
  out->inode = st.st_ino;
  out->links = static_cast<std::uint32_t>(st.st_nlink);
  out->mtimeTicks = ToTicks(st.st_mtim);
  out->atimeTicks = ToTicks(st.st_atim);
  out->ctimeNs = ToNs(st.st_ctim);
  out->mode = st.st_mode & 07777;
}

int OpenFlags(unsigned flags) {
  int f = O_CLOEXEC;
  if ((flags & kRead) && (flags & kWrite)) f |= O_RDWR;
  else if (flags & kWrite) f |= O_WRONLY;
  else f |= O_RDONLY;
  if (flags & kCreate) f |= O_CREAT;
  if (flags & kExclusive) f |= O_EXCL;
  if (flags & kTruncate) f |= O_TRUNC;
  if (flags & kDirectory) f |= O_DIRECTORY;
  if (flags & kNoFollow) f |= O_NOFOLLOW;
  if (flags & kNoWait) f |= O_NONBLOCK;
  if (flags & kPathOnly) f = (f & (O_CLOEXEC | O_DIRECTORY | O_NOFOLLOW)) | O_PATH;
  return f;
}

int OpenAt2(int dirFd, const char* path, unsigned flags, unsigned mode, std::uint64_t resolve) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(OpenFlags(flags));
  how.mode = (flags & kCreate) ? mode : 0;
  how.resolve = resolve;
  long fd = ::syscall(SYS_openat2, dirFd, path, &how, sizeof how);
  return fd < 0 ? Neg() : static_cast<int>(fd);
}

// Descriptors opened for their name only, by number: their f*xattr calls go through /proc at once
// (an fgetxattr there always fails first). A mark outliving its descriptor (closed elsewhere than
// HClose) costs the next descriptor of that number only the way through /proc, which answers for
// any descriptor; an open through HOpen or HOpenAt sets or clears it.
constexpr int kMarkedFds = 1 << 16;
std::atomic<std::uint64_t> g_pathOnlyFds[kMarkedFds / 64];

void MarkPathOnly(int fd, bool pathOnly) {
  if (fd < 0 || fd >= kMarkedFds) return;
  std::atomic<std::uint64_t>& word = g_pathOnlyFds[fd / 64];
  const std::uint64_t bit = std::uint64_t{1} << (fd % 64);
  if (pathOnly)
    word.fetch_or(bit, std::memory_order_relaxed);
  else if (word.load(std::memory_order_relaxed) & bit)
    word.fetch_and(~bit, std::memory_order_relaxed);
}

bool MarkedPathOnly(int fd) {
  return fd >= 0 && fd < kMarkedFds &&
         (g_pathOnlyFds[fd / 64].load(std::memory_order_relaxed) & (std::uint64_t{1} << (fd % 64))) != 0;
}

int Opened(int fd, unsigned flags) {
  MarkPathOnly(fd, (flags & kPathOnly) != 0);
  return fd;
}

int HOpen(const char* path, unsigned flags, unsigned mode) {
  if (flags & kNoLinks) return Opened(OpenAt2(AT_FDCWD, path, flags, mode, RESOLVE_NO_SYMLINKS), flags);
  int fd = ::open(path, OpenFlags(flags), static_cast<mode_t>(mode));
  return fd < 0 ? Neg() : Opened(fd, flags);
}

int HOpenAt(int dirFd, const char* name, unsigned flags, unsigned mode) {
  if (flags & kNoLinks) return Opened(OpenAt2(dirFd, name, flags, mode, RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS), flags);
  int fd = ::openat(dirFd, name, OpenFlags(flags), static_cast<mode_t>(mode));
  return fd < 0 ? Neg() : Opened(fd, flags);
}

// A descriptor opened for its name only (O_PATH) takes no fchmod or f*xattr call: the same call
// then goes through the descriptor's own entry in /proc (FdEntry).

std::int64_t HFgetXattr(int fd, const char* name, void* buf, std::size_t n) {
  if (MarkedPathOnly(fd)) {
    const ssize_t r = ::getxattr(FdEntry(fd).c_str(), name, buf, n);
    return r < 0 ? Neg() : r;
  }
  ssize_t r = ::fgetxattr(fd, name, buf, n);
  if (r < 0 && errno == EBADF) r = ::getxattr(FdEntry(fd).c_str(), name, buf, n);
  return r < 0 ? Neg() : r;
}

int HClose(int fd) {
  MarkPathOnly(fd, false);
  return ::close(fd) < 0 ? Neg() : 0;
}

std::int64_t HPread(int fd, void* buf, std::size_t n, std::uint64_t offset) {
  for (;;) {
    ssize_t r = ::pread(fd, buf, n, static_cast<off_t>(offset));
    if (r >= 0) return r;
    if (errno != EINTR) return Neg();
  }
}

std::int64_t HPwrite(int fd, const void* buf, std::size_t n, std::uint64_t offset) {
  for (;;) {
    ssize_t r = ::pwrite(fd, buf, n, static_cast<off_t>(offset));
    if (r >= 0) return r;
    if (errno != EINTR) return Neg();
  }
}

int HFsync(int fd) { return ::fsync(fd) < 0 ? Neg() : 0; }
int HSyncFileSystem(int fd) { return ::syncfs(fd) < 0 ? Neg() : 0; }
int HFtruncate(int fd, std::uint64_t length) { return ::ftruncate(fd, static_cast<off_t>(length)) < 0 ? Neg() : 0; }

int HFstat(int fd, Stat* out) {
  struct stat st;
  if (::fstat(fd, &st) < 0) return Neg();
  FillStat(st, out);
  return 0;
}

int HLstat(const char* path, Stat* out) {
  struct stat st;
  *out = Stat{};
  if (::lstat(path, &st) < 0) return Neg();
  FillStat(st, out);
  return 0;
}

int HMkdir(const char* path, unsigned mode) { return ::mkdir(path, static_cast<mode_t>(mode)) < 0 ? Neg() : 0; }
int HRmdir(const char* path) { return ::rmdir(path) < 0 ? Neg() : 0; }
int HUnlink(const char* path) { return ::unlink(path) < 0 ? Neg() : 0; }

int HRename(const char* from, const char* to, bool noReplace) {
  if (!noReplace) return ::rename(from, to) < 0 ? Neg() : 0;
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return Neg();
  // File systems without RENAME_NOREPLACE: a hard link fails on an existing target.
  if (::link(from, to) < 0) return Neg();
  ::unlink(from);
  return 0;
}

// The folder open as `fd` (an O_PATH one serves) opened again for reading its entries: its own
// open file description, whose offset no other reader of `fd` moves. nullptr with errno set.
DIR* OpenEntries(int fd) {
  const int own = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own < 0) return nullptr;
  DIR* d = ::fdopendir(own);
  if (!d) {
    const int e = errno;
    ::close(own);
    errno = e;
  }
  return d;
}

int ListEntries(DIR* d, std::vector<DirEntry>* out) {
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    DirEntry de;
    de.name = e->d_name;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
      }
    }
    de.isDir = type == DT_DIR;
    de.isLink = type == DT_LNK;
    out->push_back(std::move(de));
  }
  int err = errno;
  ::closedir(d);
  return err ? -err : 0;
}

int HListDir(const char* path, std::vector<DirEntry>* out) {
  out->clear();
  DIR* d = ::opendir(path);
  return d ? ListEntries(d, out) : Neg();
}

int HListDirAt(int dirFd, std::vector<DirEntry>* out) {
  out->clear();
  DIR* d = OpenEntries(dirFd);
  return d ? ListEntries(d, out) : Neg();
}

// getxattr(2) (Linux 6.13): an attribute relative to a folder descriptor. Older kernels say ENOSYS
// and the scan asks through the folder descriptor's own entry in /proc, which names the folder it
// was opened on whatever its path is now.
#if defined(__x86_64__)
constexpr long kSysGetxattrat = 464;
struct XattrArgs {
  std::uint64_t value;
  std::uint32_t size;
  std::uint32_t flags;
};
#endif

std::int64_t GetXattrAt(int dirFd, const char* entry, const char* name, char* buf, std::size_t n) {
#if defined(__x86_64__)
  static std::atomic<bool> unsupported{false};
  if (!unsupported.load(std::memory_order_relaxed)) {
    XattrArgs args{reinterpret_cast<std::uintptr_t>(buf), static_cast<std::uint32_t>(n), 0};
    long r = ::syscall(kSysGetxattrat, dirFd, entry, AT_SYMLINK_NOFOLLOW, name, &args, sizeof args);
    if (r >= 0) return r;
    if (errno != ENOSYS && errno != EINVAL) return Neg();
    unsupported.store(true, std::memory_order_relaxed);
  }
#endif
  ssize_t r = ::lgetxattr((FdEntry(dirFd) + "/" + entry).c_str(), name, buf, n);
  return r < 0 ? Neg() : r;
}

// One entry of a scan: its stat and attribute, or false when it is gone meanwhile or, with
// `foldersOnly`, is neither a folder nor a link.
bool ScanOne(int fd, const char* name, std::size_t length, const char* xattrName,
             bool (*knownWithout)(const Stat&), bool foldersOnly, ScanEntry& se) {
  struct stat st;
  if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) < 0) return false;  // gone meanwhile
  if (foldersOnly && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) return false;
  se.name.assign(name, length);
  FillStat(st, &se.stat);
  if (knownWithout && knownWithout(se.stat)) {
    se.xattrAbsent = se.xattrKnown = true;
  } else {
    char buf[256];
    std::int64_t n = GetXattrAt(fd, name, xattrName, buf, sizeof buf);
    if (n >= 0) {
      se.hasXattr = true;
      se.xattr.assign(buf, static_cast<std::size_t>(n));
    }
    se.xattrAbsent = n == -ENODATA || n == -ENOTSUP;
  }
  return true;
}

// A folder of this many entries or more is stat'ed by helper threads too, each taking a slice:
// the stats are most of a large folder's listing, and the kernel answers them side by side.
constexpr std::size_t kScanThreadsFrom = 4096;
constexpr unsigned kScanThreads = 4;

// The folder's entries (all, or with `foldersOnly` those its listing does not show to be other than a
// folder or a link: the rest are never stat'ed), each with its stat and attribute, in the order the
// folder lists them. The names are read first, so that the entries are made in a vector of their
// final size.
int ScanEntries(DIR* d, const char* xattrName, bool (*knownWithout)(const Stat&), bool foldersOnly,
                std::vector<ScanEntry>* out) {
  const int fd = ::dirfd(d);
  std::string names;  // one after another, each ended by its NUL
  std::vector<std::size_t> starts;
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    if (foldersOnly && e->d_type != DT_DIR && e->d_type != DT_LNK && e->d_type != DT_UNKNOWN) continue;
    starts.push_back(names.size());
    names.append(e->d_name, std::strlen(e->d_name) + 1);
  }
  const int err = errno;
  if (!err) {
    const std::size_t count = starts.size();
    out->resize(count);
    std::vector<char> kept(count, 0);
    auto scan = [&](std::size_t from, std::size_t to) {
      for (std::size_t i = from; i < to; ++i) {
        const char* name = names.c_str() + starts[i];
        const std::size_t length = (i + 1 < count ? starts[i + 1] : names.size()) - starts[i] - 1;
        kept[i] = ScanOne(fd, name, length, xattrName, knownWithout, foldersOnly, (*out)[i]);
      }
    };
    const unsigned threads = count >= kScanThreadsFrom ? kScanThreads : 1;
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < threads; ++t)
      try {
        helpers.emplace_back(scan, count * t / threads, count * (t + 1) / threads);
      } catch (const std::system_error&) {
        scan(count * t / threads, count * (t + 1) / threads);
      }
    scan(0, count / threads);
    for (std::thread& h : helpers) h.join();
    std::size_t at = 0;
    for (std::size_t i = 0; i < count; ++i)
      if (kept[i]) {
        if (at != i) (*out)[at] = std::move((*out)[i]);
        ++at;
      }
    out->resize(at);
  }
  ::closedir(d);
  return err ? -err : 0;
}

int HScanDir(const char* path, const char* xattrName, bool (*knownWithout)(const Stat&), std::vector<ScanEntry>* out) {
  out->clear();
  DIR* d = ::opendir(path);
  return d ? ScanEntries(d, xattrName, knownWithout, false, out) : Neg();
}

int HScanDirAt(int dirFd, const char* xattrName, bool (*knownWithout)(const Stat&), std::vector<ScanEntry>* out) {
  out->clear();
  DIR* d = OpenEntries(dirFd);
  return d ? ScanEntries(d, xattrName, knownWithout, false, out) : Neg();
}

int HScanFoldersAt(int dirFd, const char* xattrName, std::vector<ScanEntry>* out) {
  out->clear();
  DIR* d = OpenEntries(dirFd);
  return d ? ScanEntries(d, xattrName, nullptr, true, out) : Neg();
}

int HFlock(int fd, bool exclusive) {
  for (;;) {
    if (::flock(fd, exclusive ? LOCK_EX : LOCK_SH) == 0) return 0;
    if (errno != EINTR) return Neg();
  }
}
int HFunlock(int fd) { return ::flock(fd, LOCK_UN) < 0 ? Neg() : 0; }
int HTryFlock(int fd, bool exclusive) {
  for (;;) {
    if (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return 0;
    if (errno != EINTR) return Neg();
  }
}

short LockType(RangeLock kind) {
  return kind == RangeLock::kUnlock ? F_UNLCK : kind == RangeLock::kShared ? F_RDLCK : F_WRLCK;
}

// Open file description locks: a range fcntl takes as off_t, so at most INT64_MAX.
bool LockRecord(std::uint64_t offset, std::uint64_t length, RangeLock kind, struct flock* lock) {
  if (offset > static_cast<std::uint64_t>(INT64_MAX) || length == 0 ||
      length > static_cast<std::uint64_t>(INT64_MAX) - offset)
    return false;
  *lock = {};
  lock->l_type = LockType(kind);
  lock->l_whence = SEEK_SET;
  lock->l_start = static_cast<off_t>(offset);
  lock->l_len = static_cast<off_t>(length);
  return true;
}

int HLockRange(int fd, std::uint64_t offset, std::uint64_t length, RangeLock kind) {
  struct flock lock;
  if (!LockRecord(offset, length, kind, &lock)) return -EINVAL;
  for (;;) {
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return 0;
    if (errno == EACCES) return -EAGAIN;
    if (errno != EINTR) return Neg();
  }
}

int HLockHolder(int fd, std::uint64_t offset, std::uint64_t length, RangeLock kind, std::uint64_t* start,
                std::uint64_t* heldLength) {
  struct flock lock;
  if (kind == RangeLock::kUnlock || !LockRecord(offset, length, kind, &lock)) return -EINVAL;
  if (::fcntl(fd, F_OFD_GETLK, &lock) < 0) return Neg();
  if (lock.l_type == F_UNLCK) return 0;
  *start = static_cast<std::uint64_t>(lock.l_start);
  *heldLength = static_cast<std::uint64_t>(lock.l_len);
  return 1;
}

std::int64_t HCopyRange(int fdIn, int fdOut, std::size_t n) {
  for (;;) {
    ssize_t r = ::copy_file_range(fdIn, nullptr, fdOut, nullptr, n, 0);
    if (r >= 0) return r;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL) return Neg();
    // No in-kernel copy between these files: read and write through a buffer.
    static thread_local std::vector<char> buf(1 << 20);
    std::size_t want = std::min(n, buf.size());
    ssize_t got = ::read(fdIn, buf.data(), want);
    if (got < 0) return Neg();
    ssize_t done = 0;
    while (done < got) {
      ssize_t w = ::write(fdOut, buf.data() + done, static_cast<std::size_t>(got - done));
      if (w < 0) return Neg();
      done += w;
    }
    return got;
  }
}

std::int64_t HGetXattr(const char* path, const char* name, void* buf, std::size_t n) {
  ssize_t r = ::lgetxattr(path, name, buf, n);
  return r < 0 ? Neg() : r;
}
int HSetXattr(const char* path, const char* name, const void* buf, std::size_t n) {
  return ::lsetxattr(path, name, buf, n, 0) < 0 ? Neg() : 0;
}
int HRemoveXattr(const char* path, const char* name) { return ::lremovexattr(path, name) < 0 ? Neg() : 0; }

int HFchmod(int fd, unsigned mode) {
  if (::fchmod(fd, static_cast<mode_t>(mode)) == 0) return 0;
  if (errno != EBADF) return Neg();
  return ::chmod(FdEntry(fd).c_str(), static_cast<mode_t>(mode)) < 0 ? Neg() : 0;
}
int HFsetXattr(int fd, const char* name, const void* buf, std::size_t n) {
  if (::fsetxattr(fd, name, buf, n, 0) == 0) return 0;
  if (errno != EBADF) return Neg();
  return ::setxattr(FdEntry(fd).c_str(), name, buf, n, 0) < 0 ? Neg() : 0;
}
int HFremoveXattr(int fd, const char* name) {
  if (::fremovexattr(fd, name) == 0) return 0;
  if (errno != EBADF) return Neg();
  return ::removexattr(FdEntry(fd).c_str(), name) < 0 ? Neg() : 0;
}

timespec ToTs(std::int64_t ticks) {
  timespec t{};
  if (ticks == kTimeOmit) {
    t.tv_nsec = UTIME_OMIT;
    return t;
  }
  // FILETIME steps are never negative: the division needs no correction.
  t.tv_sec = static_cast<time_t>(ticks / kTicksPerSecond - kSecondsFrom1601To1970);
  t.tv_nsec = static_cast<long>(ticks % kTicksPerSecond * 100);
  return t;
}

int HSetTimes(int fd, std::int64_t atimeTicks, std::int64_t mtimeTicks) {
  timespec ts[2] = {ToTs(atimeTicks), ToTs(mtimeTicks)};
  return ::futimens(fd, ts) < 0 ? Neg() : 0;
}

int HChmod(const char* path, unsigned mode) { return ::chmod(path, static_cast<mode_t>(mode)) < 0 ? Neg() : 0; }

int HStatfs(const char* path, std::uint64_t* total, std::uint64_t* available, std::uint32_t* blockBytes) {
  struct statvfs sv;
  if (::statvfs(path, &sv) < 0) return Neg();
  *total = static_cast<std::uint64_t>(sv.f_blocks) * sv.f_frsize;
  *available = static_cast<std::uint64_t>(sv.f_bavail) * sv.f_frsize;
  *blockBytes = static_cast<std::uint32_t>(sv.f_frsize);
  return 0;
}

int HRealpath(const char* path, std::string* out) {
  char* r = ::realpath(path, nullptr);
  if (!r) return Neg();
  *out = r;
  std::free(r);
  return 0;
}

int HMkdtemp(const char* prefix, std::string* out) {
  std::string templ = std::string(prefix) + "XXXXXX";
  if (!::mkdtemp(templ.data())) return Neg();
  *out = templ;
  return 0;
}

int HGetpid() { return static_cast<int>(::getpid()); }

int HExecutablePath(std::string* out) {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n < 0) return Neg();
  out->assign(buf, static_cast<std::size_t>(n));
  return 0;
}

int HLink(const char* existing, const char* newPath) { return ::link(existing, newPath) < 0 ? Neg() : 0; }

int HUnlinkAt(int dirFd, const char* name, bool folder) {
  return ::unlinkat(dirFd, name, folder ? AT_REMOVEDIR : 0) < 0 ? Neg() : 0;
}
int HMkdirAt(int dirFd, const char* name, unsigned mode) {
  return ::mkdirat(dirFd, name, static_cast<mode_t>(mode)) < 0 ? Neg() : 0;
}
int HRenameAt(int fromDir, const char* fromName, int toDir, const char* toName) {
  return ::renameat(fromDir, fromName, toDir, toName) < 0 ? Neg() : 0;
}
int HLinkAt(int fromDir, const char* fromName, int toDir, const char* toName) {
  return ::linkat(fromDir, fromName, toDir, toName, 0) < 0 ? Neg() : 0;
}

int HMkfifo(const char* path, unsigned mode) { return ::mkfifo(path, mode) < 0 ? Neg() : 0; }
int HSymlink(const char* target, const char* linkPath) { return ::symlink(target, linkPath) < 0 ? Neg() : 0; }

int HStatNoLinks(const char* path, Stat* out) {
  *out = Stat{};
  open_how how{};
  how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS;
  long fd = ::syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how);
  if (fd < 0) return Neg();
  struct stat st;
  int r = ::fstat(static_cast<int>(fd), &st) < 0 ? Neg() : 0;
  ::close(static_cast<int>(fd));
  if (r == 0) FillStat(st, out);
  return r;
}

int HFstatAt(int dirFd, const char* name, Stat* out) {
  *out = Stat{};
  struct stat st;
  // One name that is neither "." nor "..": nothing on the way to judge, one call.
  const std::string_view n(name);
  if (n.find('/') == std::string_view::npos && n != "." && n != ".." && !n.empty()) {
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) < 0) return Neg();
    FillStat(st, out);
    return 0;
  }
  open_how how{};
  how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  long fd = ::syscall(SYS_openat2, dirFd, name, &how, sizeof how);
  if (fd < 0) return Neg();
  int r = ::fstat(static_cast<int>(fd), &st) < 0 ? Neg() : 0;
  ::close(static_cast<int>(fd));
  if (r == 0) FillStat(st, out);
  return r;
}

int HReadLinkAt(int dirFd, const char* name, std::string* out) {
  open_how how{};
  how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  long fd = ::syscall(SYS_openat2, dirFd, name, &how, sizeof how);
  if (fd < 0) return Neg();
  char buf[PATH_MAX];
  // An empty name: the link the descriptor holds itself.
  ssize_t n = ::readlinkat(static_cast<int>(fd), "", buf, sizeof buf);
  int r = n < 0 ? Neg() : 0;
  ::close(static_cast<int>(fd));
  if (r == 0) out->assign(buf, static_cast<std::size_t>(n));
  return r == -ENOENT ? -EINVAL : r;
}

// Huge pages make a large structure that grows page by page fault once per 2 MiB instead of once
// per 4 KiB: a reservation that large is aligned to them and asks for them.
constexpr std::size_t kHugePage = 2u << 20;

void* HReserve(std::size_t bytes, int* error) {
  const bool huge = bytes >= kHugePage;
  const std::size_t mapped = huge ? bytes + kHugePage : bytes;
  void* p = ::mmap(nullptr, mapped, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) {
    *error = -errno;
    return nullptr;
  }
  if (!huge) return p;
  // Keeps the aligned part; the slack on both sides goes back.
  auto* start = static_cast<char*>(p);
  const auto at = reinterpret_cast<std::uintptr_t>(start);
  char* aligned = start + ((kHugePage - at % kHugePage) % kHugePage);
  if (aligned > start) ::munmap(start, static_cast<std::size_t>(aligned - start));
  char* end = aligned + bytes;
  if (end < start + mapped) ::munmap(end, static_cast<std::size_t>(start + mapped - end));
  (void)::madvise(aligned, bytes, MADV_HUGEPAGE);  // advice: a host without them still works
  return aligned;
}
int HCommit(void* address, std::size_t bytes) {
  return ::mprotect(address, bytes, PROT_READ | PROT_WRITE) < 0 ? Neg() : 0;
}
int HRelease(void* address, std::size_t bytes) { return ::munmap(address, bytes) < 0 ? Neg() : 0; }

int HAllocate(int fd, std::uint64_t offset, std::uint64_t length) {
  // posix_fallocate answers the error itself; where the file system has no fallocate it writes zeros.
  return -::posix_fallocate(fd, static_cast<off_t>(offset), static_cast<off_t>(length));
}
void* HMapShared(int fd, std::uint64_t offset, std::size_t bytes, int* error) {
  // Whole huge pages of the file at an address aligned as its offset: the host may map the file's
  // large pages whole, one page table entry for 2 MiB instead of 512 (the first store to each
  // entry is what costs, most of all on a virtual machine).
  const bool huge = offset % kHugePage == 0 && bytes % kHugePage == 0;
  void* at = nullptr;
  if (huge) {
    at = HReserve(bytes, error);  // aligned to huge pages at this size
    if (!at) return nullptr;
  }
  void* p = ::mmap(at, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | (huge ? MAP_FIXED : 0), fd, static_cast<off_t>(offset));
  if (p == MAP_FAILED) {
    *error = -errno;
    if (at) ::munmap(at, bytes);
    return nullptr;
  }
  // Advice: an older host maps small pages, faulted in one by one as they are first stored to.
  if (huge) (void)::madvise(p, bytes, MADV_HUGEPAGE);
  (void)::madvise(p, bytes, MADV_POPULATE_WRITE);
  return p;
}

void* HDlopen(const char* path, std::string* error) {
  if (path && path[0] != '/') {  // never a search through the loader's path
    if (error) *error = "not an absolute path";
    return nullptr;
  }
  void* library = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!library && error) {
    const char* e = ::dlerror();
    *error = e ? e : "dlopen failed";
  }
  return library;
}

void* HDlsym(void* library, const char* name) { return ::dlsym(library, name); }

int HDlclose(void* library) { return ::dlclose(library) == 0 ? 0 : -EINVAL; }

int HDladdr(const void* address, std::string* path) {
  Dl_info info;
  if (!::dladdr(address, &info) || !info.dli_fname) return -ENOENT;
  *path = info.dli_fname;
  return 0;
}

std::int64_t HWallClockNs() {
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return ToNs(t);
}

int HFdPath(int fd, std::string* out) {
  char link[64], buf[PATH_MAX];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = ::readlink(link, buf, sizeof buf - 1);
  if (n < 0) return Neg();
  out->assign(buf, static_cast<std::size_t>(n));
  // The kernel marks a deleted file's last name; a name of that form that really exists still
  // fails the caller's identity check.
  constexpr std::string_view kDeleted = " (deleted)";
  if (out->size() > kDeleted.size() && out->ends_with(kDeleted)) {
    struct stat st;
    if (::fstat(fd, &st) == 0 && st.st_nlink == 0) return -ENOENT;
  }
  return out->empty() || (*out)[0] != '/' ? -ENOENT : 0;
}

int HWatchQueue() {
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  return fd < 0 ? Neg() : fd;
}

// File systems whose folders may change without this host's knowing: another machine's (network),
// or a user-space server's (FUSE, which tells no change it makes itself).
bool ChangesPassElsewhere(const struct statfs& fs) {
  static constexpr unsigned long kRemote[] = {
      0x6969,      // NFS
      0xff534d42,  // CIFS
      0xfe534d42,  // SMB2
      0x517b,      // SMB
      0x65735546,  // FUSE
      0x01021997,  // 9P
      0x00c36400,  // Ceph
      0x6b414653,  // kAFS
      0x5346414f,  // OpenAFS
      0x73757245,  // Coda
      0x01161970,  // GFS2
      0x7461636f,  // OCFS2
      0x0bd00bd0,  // Lustre
  };
  const auto type = static_cast<unsigned long>(fs.f_type) & 0xffffffffUL;
  return std::find(std::begin(kRemote), std::end(kRemote), type) != std::end(kRemote);
}

int HWatchFolder(int queue, int dirFd) {
  struct statfs fs;
  if (::fstatfs(dirFd, &fs) < 0) return Neg();
  if (ChangesPassElsewhere(fs)) return -EOPNOTSUPP;
  // Through the descriptor's own entry: the folder it holds, whatever its path leads to now.
  const int wd = ::inotify_add_watch(queue, FdEntry(dirFd).c_str(),
                                     IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                         IN_MOVE_SELF | IN_ONLYDIR);
  return wd < 0 ? Neg() : wd;
}

int HUnwatchFolder(int queue, int watch) { return ::inotify_rm_watch(queue, watch) < 0 ? Neg() : 0; }

int HReadChanges(int queue, std::vector<FolderChange>* out) {
  // Room for many events; a read that leaves less room than the largest one may have left some.
  alignas(inotify_event) char buf[8192];
  constexpr std::size_t kLargest = sizeof(inotify_event) + NAME_MAX + 1;
  int count = 0;
  for (;;) {
    const ssize_t n = ::read(queue, buf, sizeof buf);
    if (n < 0) return errno == EAGAIN ? count : Neg();
    for (ssize_t at = 0; at < n;) {
      inotify_event e;
      std::memcpy(&e, buf + at, sizeof e);
      const char* name = buf + at + sizeof e;
      at += static_cast<ssize_t>(sizeof e + e.len);
      FolderChange c;
      c.watch = e.wd;
      if (e.mask & IN_Q_OVERFLOW) {
        c.kind = FolderChange::Kind::kLost;
      } else if (e.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) {
        c.kind = FolderChange::Kind::kEnded;
      } else if (e.mask & (IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM)) {
        c.kind = e.mask & (IN_CREATE | IN_MOVED_TO) ? FolderChange::Kind::kAdded : FolderChange::Kind::kRemoved;
        c.name.assign(name, strnlen(name, e.len));
      } else {
        continue;
      }
      out->push_back(std::move(c));
      ++count;
    }
    if (static_cast<std::size_t>(n) + kLargest <= sizeof buf) return count;
  }
}

// Designated, so that an entry added to HostCalls cannot shift the others.
const HostCalls kReal = {
    .open = HOpen,
    .close = HClose,
    .pread = HPread,
    .pwrite = HPwrite,
    .fsync = HFsync,
    .ftruncate = HFtruncate,
    .fstat = HFstat,
    .lstat = HLstat,
    .mkdir = HMkdir,
    .rmdir = HRmdir,
    .unlink = HUnlink,
    .rename = HRename,
    .listDir = HListDir,
    .scanDir = HScanDir,
    .flock = HFlock,
    .funlock = HFunlock,
    .copyRange = HCopyRange,
    .getXattr = HGetXattr,
    .setXattr = HSetXattr,
    .removeXattr = HRemoveXattr,
    .setTimes = HSetTimes,
    .chmod = HChmod,
    .statfs = HStatfs,
    .realpath = HRealpath,
    .mkdtemp = HMkdtemp,
    .getpid = HGetpid,
    .executablePath = HExecutablePath,
    .symlink = HSymlink,
    .statNoLinks = HStatNoLinks,
    .openAt = HOpenAt,
    .fgetXattr = HFgetXattr,
    .dlopen = HDlopen,
    .dlsym = HDlsym,
    .dlclose = HDlclose,
    .dladdr = HDladdr,
    .link = HLink,
    .unlinkAt = HUnlinkAt,
    .mkdirAt = HMkdirAt,
    .renameAt = HRenameAt,
    .linkAt = HLinkAt,
    .fdPath = HFdPath,
    .reserve = HReserve,
    .commit = HCommit,
    .release = HRelease,
    .wallClockNs = HWallClockNs,
    .allocate = HAllocate,
    .mapShared = HMapShared,
    .lockRange = HLockRange,
    .lockHolder = HLockHolder,
    .tryFlock = HTryFlock,
    .syncFileSystem = HSyncFileSystem,
    .mkfifo = HMkfifo,
    .fchmod = HFchmod,
    .fsetXattr = HFsetXattr,
    .fremoveXattr = HFremoveXattr,
    .fstatAt = HFstatAt,
    .listDirAt = HListDirAt,
    .scanDirAt = HScanDirAt,
    .scanFoldersAt = HScanFoldersAt,
    .readLinkAt = HReadLinkAt,
    .watchQueue = HWatchQueue,
    .watchFolder = HWatchFolder,
    .unwatchFolder = HUnwatchFolder,
    .readChanges = HReadChanges,
};

}  // namespace

HostCalls& Calls() {
  static HostCalls table = kReal;
  return table;
}

const HostCalls& RealCalls() { return kReal; }

int RemoveTree(const std::string& path) {
  Stat st;
  int r = Calls().lstat(path.c_str(), &st);
  if (r < 0) return r == -ENOENT ? 0 : r;
  if (!st.isDir) return Calls().unlink(path.c_str());
  // A folder we made read-only must become writable before its entries can go.
  if (!st.writable) Calls().chmod(path.c_str(), st.mode | 0700);
  std::vector<DirEntry> entries;
  r = Calls().listDir(path.c_str(), &entries);
  if (r < 0) return r;
  for (const DirEntry& e : entries) {
    r = RemoveTree(path + "/" + e.name);
    if (r < 0) return r;
  }
  return Calls().rmdir(path.c_str());
}

int MakeDirs(const std::string& path, unsigned mode) {
  if (path.empty()) return -EINVAL;
  Stat st;
  if (Calls().lstat(path.c_str(), &st) == 0) return st.isDir ? 0 : -ENOTDIR;
  std::size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    int r = MakeDirs(path.substr(0, slash), mode);
    if (r < 0) return r;
  }
  int r = Calls().mkdir(path.c_str(), mode);
  return r == -EEXIST ? 0 : r;
}

namespace {

// Reads the file open as `fd` whole into `out`, and closes it; a negative `fd` is answered as it is.
int ReadAll(int fd, std::string* out) {
  if (fd < 0) return fd;
  out->clear();
  char buf[65536];
  std::uint64_t off = 0;
  for (;;) {
    const std::int64_t n = Calls().pread(fd, buf, sizeof buf, off);
    if (n < 0) {
      Calls().close(fd);
      return static_cast<int>(n);
    }
    if (n == 0) break;
    out->append(buf, static_cast<std::size_t>(n));
    off += static_cast<std::uint64_t>(n);
  }
  Calls().close(fd);
  return 0;
}

}  // namespace

int ReadWholeFile(const std::string& path, std::string* out) {
  return ReadAll(Calls().open(path.c_str(), kRead, 0), out);
}

namespace {

// Writes `data` to a temporary sibling and renames it over `path`, flushing both when `durable`.
int ReplaceFile(const std::string& path, const std::string& data, bool durable) {
  std::string tmp = path + ".tmp" + std::to_string(Calls().getpid());
  int fd = Calls().open(tmp.c_str(), kWrite | kCreate | kTruncate, 0644);
  if (fd < 0) return fd;
  std::uint64_t off = 0;
  while (off < data.size()) {
    std::int64_t n = Calls().pwrite(fd, data.data() + off, data.size() - off, off);
    if (n <= 0) {
      Calls().close(fd);
      Calls().unlink(tmp.c_str());
      return n < 0 ? static_cast<int>(n) : -EIO;
    }
    off += static_cast<std::uint64_t>(n);
  }
  int r = durable ? Calls().fsync(fd) : 0;
  Calls().close(fd);
  if (r == 0) r = Calls().rename(tmp.c_str(), path.c_str(), false);
  if (r < 0) {
    Calls().unlink(tmp.c_str());
    return r;
  }
  // Renamed, the new contents are what every reader sees and nothing can take that back: a failed
  // flush of the folder is not answered as a failed write, which would make the caller report an
  // unchanged file.
  if (durable) (void)SyncFolderOf(path);
  return 0;
}

}  // namespace

int WriteFileAtomic(const std::string& path, const std::string& data) { return ReplaceFile(path, data, true); }

int ReplaceFileAtomic(const std::string& path, const std::string& data) { return ReplaceFile(path, data, false); }

int ReadWholeFileAt(int dirFd, const std::string& name, std::string* out) {
  return ReadAll(Calls().openAt(dirFd, name.c_str(), kRead | kNoFollow, 0), out);
}

namespace {

int ReplaceFileAt(int dirFd, const std::string& name, const std::string& data, bool durable) {
  const std::string tmp = name + ".tmp" + std::to_string(Calls().getpid());
  const int fd = Calls().openAt(dirFd, tmp.c_str(), kWrite | kCreate | kTruncate | kNoFollow, 0644);
  if (fd < 0) return fd;
  std::uint64_t off = 0;
  while (off < data.size()) {
    const std::int64_t n = Calls().pwrite(fd, data.data() + off, data.size() - off, off);
    if (n <= 0) {
      Calls().close(fd);
      Calls().unlinkAt(dirFd, tmp.c_str(), false);
      return n < 0 ? static_cast<int>(n) : -EIO;
    }
    off += static_cast<std::uint64_t>(n);
  }
  int r = durable ? Calls().fsync(fd) : 0;
  Calls().close(fd);
  if (r == 0) r = Calls().renameAt(dirFd, tmp.c_str(), dirFd, name.c_str());
  if (r < 0) {
    Calls().unlinkAt(dirFd, tmp.c_str(), false);
    return r;
  }
  // Renamed, the new contents are what every reader sees: a failed flush of the folder is no failed write.
  if (durable) (void)Calls().fsync(dirFd);
  return 0;
}

}  // namespace

int ReplaceFileAtomicAt(int dirFd, const std::string& name, const std::string& data) {
  return ReplaceFileAt(dirFd, name, data, false);
}

int WriteFileAtomicAt(int dirFd, const std::string& name, const std::string& data) {
  return ReplaceFileAt(dirFd, name, data, true);
}

int OpenDirsAt(int dirFd, const std::string& below, unsigned mode) {
  int at = Calls().openAt(dirFd, ".", kPathOnly | kDirectory, 0);
  for (std::size_t pos = 0; at >= 0 && pos <= below.size();) {
    std::size_t end = below.find('/', pos);
    if (end == std::string::npos) end = below.size();
    const std::string part = below.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      Calls().close(at);
      return -EXDEV;
    }
    const int made = Calls().mkdirAt(at, part.c_str(), mode);
    if (made < 0 && made != -EEXIST) {
      Calls().close(at);
      return made;
    }
    const int next = Calls().openAt(at, part.c_str(), kPathOnly | kDirectory | kNoLinks, 0);
    Calls().close(at);
    at = next;
  }
  return at;
}

int RemoveTreeAt(int dirFd, const std::string& name) {
  Stat st;
  int r = Calls().fstatAt(dirFd, name.c_str(), &st);
  if (r < 0) return r == -ENOENT ? 0 : r;
  if (!st.isDir) return Calls().unlinkAt(dirFd, name.c_str(), false);
  const int folder = Calls().openAt(dirFd, name.c_str(), kRead | kDirectory | kNoFollow, 0);
  if (folder < 0) return folder;
  // A folder we made read-only must become writable before its entries can go.
  if (!st.writable) Calls().fchmod(folder, st.mode | 0700);
  std::vector<DirEntry> entries;
  r = Calls().listDirAt(folder, &entries);
  for (std::size_t i = 0; r >= 0 && i < entries.size(); ++i) r = RemoveTreeAt(folder, entries[i].name);
  Calls().close(folder);
  return r < 0 ? r : Calls().unlinkAt(dirFd, name.c_str(), true);
}

int SyncFolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  int fd = Calls().open(folder.c_str(), kRead | kDirectory, 0);
  if (fd < 0) return fd;
  int r = Calls().fsync(fd);
  Calls().close(fd);
  return r;
}

}  // namespace zvplatform::host
