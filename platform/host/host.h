// The host calls of the platform: every POSIX call the simulated machine needs, behind one named
// table so that a test can replace a single entry (a failing pwrite, a short copy) and nothing else.
// Every call answers a negative errno on failure; nothing here sets the thread's last error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zvplatform::host {

// What the platform needs of a stat record.
struct Stat {
  bool exists = false;
  bool isDir = false;
  bool isLink = false;
  bool isRegular = false;
  // A file of the host that Windows has no kind for (listed as a reparse point, never opened).
  enum class Special : std::uint8_t { None, Fifo, Socket, CharDevice, BlockDevice };
  Special special = Special::None;
  bool writable = false;  // owner write bit
  std::uint64_t size = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint32_t links = 0;
  // Last-write and last-access times as a FILETIME counts them (100 ns steps since 1601 UTC), which
  // holds the years 1601 to 30828; the change time, always the host's recent past, in nanoseconds
  // since 1970 UTC as the host clock gives it.
  std::int64_t mtimeTicks = 0;
  std::int64_t atimeTicks = 0;
  std::int64_t ctimeNs = 0;
  std::uint32_t mode = 0;
};

struct DirEntry {
  std::string name;
  bool isDir = false;
  bool isLink = false;
};

// One entry of a folder scan: its stat (links not followed) and one extended attribute.
struct ScanEntry {
  std::string name;
  Stat stat;
  bool hasXattr = false;
  bool xattrAbsent = false;  // the file has no such attribute (or its file system keeps none)
  bool xattrKnown = false;   // absent as the scan's `knownWithout` said: not asked
  std::string xattr;
};

// A change to a folder's names, as the host reports it (see HostCalls::readChanges).
struct FolderChange {
  enum class Kind : std::uint8_t {
    kAdded,    // `name` made, or moved in
    kRemoved,  // `name` removed, or moved out
    kEnded,    // the watch ended: the folder was removed or moved, or its file system unmounted
    kLost,     // the queue overflowed: changes of every watch on it went untold
  };
  int watch = -1;  // of kLost: none
  Kind kind = Kind::kAdded;
  std::string name;
};

// Open flags of `open` (our own bits, translated in host.cpp).
enum OpenFlags : unsigned {
  kRead = 1u << 0,
  kWrite = 1u << 1,
  kCreate = 1u << 2,
  kExclusive = 1u << 3,
  kTruncate = 1u << 4,
  kDirectory = 1u << 5,
  kNoFollow = 1u << 6,
  kPathOnly = 1u << 7,  // a handle on the name only (O_PATH)
  kNoLinks = 1u << 8,   // fail with -ELOOP when any component on the way is a symbolic link
  kNoWait = 1u << 9,    // a FIFO's open does not wait for its other end (O_NONBLOCK)
};

// What `lockRange` does with a range.
enum class RangeLock { kUnlock, kShared, kExclusive };

// Time value for `setTimes` (FILETIME steps, as Stat's): kTimeOmit leaves that time unchanged.
constexpr std::int64_t kTimeOmit = INT64_MIN;

struct HostCalls {
  int (*open)(const char* path, unsigned flags, unsigned mode);
  int (*close)(int fd);
  std::int64_t (*pread)(int fd, void* buf, std::size_t n, std::uint64_t offset);
  std::int64_t (*pwrite)(int fd, const void* buf, std::size_t n, std::uint64_t offset);
  int (*fsync)(int fd);
  int (*ftruncate)(int fd, std::uint64_t length);
  int (*fstat)(int fd, Stat* out);
  int (*lstat)(const char* path, Stat* out);
  int (*mkdir)(const char* path, unsigned mode);
  int (*rmdir)(const char* path);
  int (*unlink)(const char* path);
  // noReplace: fail with -EEXIST when `to` exists (atomically).
  int (*rename)(const char* from, const char* to, bool noReplace);
  int (*listDir)(const char* path, std::vector<DirEntry>* out);
  // Lists `path` with each entry's stat and the value of extended attribute `xattrName`, asking
  // relative to the open folder (no walk of the whole path per entry). Entries for which
  // `knownWithout` (when given) answers true from their stat are not asked: absent.
  int (*scanDir)(const char* path, const char* xattrName, bool (*knownWithout)(const Stat&),
                 std::vector<ScanEntry>* out);
  // exclusive or shared; `unlock` releases.
  int (*flock)(int fd, bool exclusive);
  int (*funlock)(int fd);
  // In-kernel copy of up to n bytes from the current offsets; answers the bytes copied (0 at EOF).
  std::int64_t (*copyRange)(int fdIn, int fdOut, std::size_t n);
  // Extended attributes (user namespace): getXattr answers the value length, -ENODATA when absent.
  std::int64_t (*getXattr)(const char* path, const char* name, void* buf, std::size_t n);
  int (*setXattr)(const char* path, const char* name, const void* buf, std::size_t n);
  int (*removeXattr)(const char* path, const char* name);
  int (*setTimes)(int fd, std::int64_t atimeTicks, std::int64_t mtimeTicks);
  int (*chmod)(const char* path, unsigned mode);
  // Total and available bytes of the file system holding `path`, and its fundamental block.
  int (*statfs)(const char* path, std::uint64_t* total, std::uint64_t* available, std::uint32_t* blockBytes);
  int (*realpath)(const char* path, std::string* out);
  int (*mkdtemp)(const char* prefix, std::string* out);
  int (*getpid)();
  int (*executablePath)(std::string* out);
  int (*symlink)(const char* target, const char* linkPath);
  // Stat of `path` (a trailing link itself, not its target) when no component on the way is a
  // symbolic link: -ELOOP when one is, -ENOSYS where the host cannot tell in one call.
  int (*statNoLinks)(const char* path, Stat* out);
  // `open` of `name` inside the folder open as `dirFd`; with kNoLinks `name` may have several
  // components and must stay below the folder (-EXDEV otherwise).
  int (*openAt)(int dirFd, const char* name, unsigned flags, unsigned mode);
  std::int64_t (*fgetXattr)(int fd, const char* name, void* buf, std::size_t n);
  // Shared objects, loaded by absolute path only (nullptr: the program itself); dlopen answers
  // nullptr with the loader's message in *error (when given).
  void* (*dlopen)(const char* path, std::string* error);
  void* (*dlsym)(void* library, const char* name);
  int (*dlclose)(void* library);
  // The host path of the shared object (or the program) that holds `address`.
  int (*dladdr)(const void* address, std::string* path);
  int (*link)(const char* existing, const char* newPath);
  // The forms relative to a folder handle (an O_PATH one serves): `name` is one component in it.
  int (*unlinkAt)(int dirFd, const char* name, bool folder);
  int (*mkdirAt)(int dirFd, const char* name, unsigned mode);
  int (*renameAt)(int fromDir, const char* fromName, int toDir, const char* toName);
  // A new name `toName` for `fromName` (a link itself is linked, never followed).
  int (*linkAt)(int fromDir, const char* fromName, int toDir, const char* toName);
  // Where the file open as `fd` is now (after renames); -ENOENT once it was deleted.
  int (*fdPath)(int fd, std::string* out);
  // Address space: `reserve` maps `bytes` inaccessible, aligned to and asking for huge pages where
  // it is that large (nullptr and *error on failure); `commit` makes a part of it readable and
  // writable (zero-filled as it is first touched); `release` unmaps a reservation whole.
  void* (*reserve)(std::size_t bytes, int* error);
  int (*commit)(void* address, std::size_t bytes);
  int (*release)(void* address, std::size_t bytes);
  // The host's wall clock, the one that stamps file times (nanoseconds since 1970 UTC).
  std::int64_t (*wallClockNs)();
  // Room for bytes [offset, offset + length) of the file open as `fd`: the file grows to hold them
  // (zeros) and a later store there cannot find the disk full (-ENOSPC now when it would).
  int (*allocate)(int fd, std::uint64_t offset, std::uint64_t length);
  // A shared read-write mapping of `bytes` of the file from `offset` (a multiple of the page): its
  // stores are the file's contents for every reader at once. nullptr and *error on failure;
  // `release` ends it.
  void* (*mapShared)(int fd, std::uint64_t offset, std::size_t bytes, int* error);
  // Byte-range locks of the open file description behind `fd` (not of the process: closing another
  // descriptor of the file keeps them; they end with the description's last descriptor). They meet
  // every other description's locks and every process's POSIX record locks (a sqlite3 shell's).
  // `lockRange` takes or drops [offset, offset + length) without waiting: -EAGAIN when another
  // holds a conflicting lock. A shared lock needs `fd` open for reading, an exclusive one for writing.
  int (*lockRange)(int fd, std::uint64_t offset, std::uint64_t length, RangeLock kind);
  // Whether a lock of another description or process meets a lock of `kind` (shared or exclusive)
  // on [offset, offset + length): 1 and its range in *start, *length (0: to the end of the file),
  // 0 when none does.
  int (*lockHolder)(int fd, std::uint64_t offset, std::uint64_t length, RangeLock kind, std::uint64_t* start,
                    std::uint64_t* heldLength);
  // flock without waiting: -EWOULDBLOCK while another description holds a conflicting one.
  int (*tryFlock)(int fd, bool exclusive);
  // Writes every changed file and folder of the file system holding `fd` to its medium (syncfs).
  int (*syncFileSystem)(int fd);
  // A named pipe (FIFO) at `path`, for a pseudo-drive that libburn writes sequentially.
  int (*mkfifo)(const char* path, unsigned mode);
  // The calls that change a file through its descriptor (an O_PATH one serves too), never by a
  // path that could lead elsewhere by now.
  int (*fchmod)(int fd, unsigned mode);
  int (*fsetXattr)(int fd, const char* name, const void* buf, std::size_t n);
  int (*fremoveXattr)(int fd, const char* name);
  // Stat of `name` below the folder open as `dirFd` (a trailing link itself, not its target) when
  // no component on the way is a link (-ELOOP) and the name stays below the folder (-EXDEV).
  int (*fstatAt)(int dirFd, const char* name, Stat* out);
  // listDir and scanDir of the folder open as `dirFd` (an O_PATH one serves): the folder that
  // descriptor holds, whatever its path leads to by now.
  int (*listDirAt)(int dirFd, std::vector<DirEntry>* out);
  int (*scanDirAt)(int dirFd, const char* xattrName, bool (*knownWithout)(const Stat&), std::vector<ScanEntry>* out);
  // scanDirAt of the entries that are folders or links only: the others, as the folder's own
  // listing tells them (d_type), are not stat'ed.
  int (*scanFoldersAt)(int dirFd, const char* xattrName, std::vector<ScanEntry>* out);
  // The text of the link `name` below the folder open as `dirFd`, reached as fstatAt reaches it (no
  // link on the way, never above the folder); -EINVAL when it is no link.
  int (*readLinkAt)(int dirFd, const char* name, std::string* out);
  // Name changes of folders, told by the host as they happen (inotify), so that a caller can keep
  // a folder's names current without looking at the folder again. `watchQueue` opens a queue (its
  // descriptor, read without waiting); `watchFolder` watches on it the folder open as `dirFd` (an
  // O_PATH one serves), answering the watch's id (-EOPNOTSUPP where changes may reach the folder
  // without passing through this host: a network's or FUSE file system); `unwatchFolder` ends one;
  // `readChanges` appends to *out every change the queue holds, in order, answering how many.
  int (*watchQueue)();
  int (*watchFolder)(int queue, int dirFd);
  int (*unwatchFolder)(int queue, int watch);
  int (*readChanges)(int queue, std::vector<FolderChange>* out);
};

// The path of descriptor `fd`'s own entry in /proc, which names the file or folder it was opened on
// whatever its path is now (for a call the host has no descriptor form of).
std::string FdEntry(int fd);

// The table in use. Tests replace entries through ScopedHostCall, never by writing here directly.
HostCalls& Calls();
// The untouched table of real host calls.
const HostCalls& RealCalls();

// Replaces one entry of the table for the lifetime of the guard.
template <class Fn>
class ScopedHostCall {
 public:
  ScopedHostCall(Fn HostCalls::*entry, Fn replacement) : entry_(entry), saved_(Calls().*entry) {
    Calls().*entry = replacement;
  }
  ~ScopedHostCall() { Calls().*entry_ = saved_; }
  ScopedHostCall(const ScopedHostCall&) = delete;
  ScopedHostCall& operator=(const ScopedHostCall&) = delete;

 private:
  Fn HostCalls::*entry_;
  Fn saved_;
};

// Stores to a shared file mapping that its file no longer reaches (another process cut the file
// shorter) raise SIGBUS. A guarded mapping survives them: the handler (installed with the first
// guard; a signal elsewhere goes to the handler before it) puts private memory over the mapping, so
// the store and those after it go nowhere, and MappingLost says so. -ENOSPC when every one of the
// guards is taken (the mapping then goes unguarded).
int GuardMapping(void* base, std::size_t bytes);
void UnguardMapping(const void* base);
bool MappingLost(const void* base);

// Removes a host folder tree (used for temporary machines and test folders). Never follows links.
int RemoveTree(const std::string& path);
// Creates every missing folder of `path` (mode 0755 unless given).
int MakeDirs(const std::string& path, unsigned mode = 0755);
// Whole-file helpers for small files (machine.xml, state files).
int ReadWholeFile(const std::string& path, std::string* out);
// Writes `data` to a temporary sibling, flushes it, renames it over `path` and flushes the folder,
// so that the new contents are on disk when it returns. 0 once the rename is done (also when the
// folder's flush fails); a failure before it leaves `path` as it was.
int WriteFileAtomic(const std::string& path, const std::string& data);
// The same replacement left for the host to flush when it will: a reader, or a process killed at
// any moment, sees the old contents or the new, never a part; a power cut may take the change back.
// For the machine's run-time state (registry, drive state), which Windows too flushes lazily, and
// which every run changes many times over.
int ReplaceFileAtomic(const std::string& path, const std::string& data);
// Flushes the folder that holds `path`: a rename or a new name in it is on disk only after that.
int SyncFolderOf(const std::string& path);
// The same below the folder open as `dirFd` (an O_PATH one serves), `name` one component in it,
// never followed when it is a link: ReadWholeFile, and ReplaceFileAtomic through a temporary
// sibling renamed over it.
int ReadWholeFileAt(int dirFd, const std::string& name, std::string* out);
int ReplaceFileAtomicAt(int dirFd, const std::string& name, const std::string& data);
// The same flushed as WriteFileAtomic flushes it: the file, then the folder open as `dirFd` (which
// must be open for reading, not for its name only).
int WriteFileAtomicAt(int dirFd, const std::string& name, const std::string& data);
// The folders of `below` ("a/b", relative) made where missing below the folder open as `dirFd`,
// each made and entered relative to the last, never through a link; the last one opened for its
// name only (the caller closes it), or a negative errno.
int OpenDirsAt(int dirFd, const std::string& below, unsigned mode = 0755);
// RemoveTree of `name` (one component) below the folder open as `dirFd`, each folder entered
// through its descriptor: a link is removed, never followed.
int RemoveTreeAt(int dirFd, const std::string& name);

// Tests that need several processes on one machine: forks `count` children, child i runs body(i)
// and exits with its result; waits for all and gives their exit codes (128 + signal when killed).
// 0, or the negative errno of a failed fork (the children started are still awaited).
int RunInChildProcesses(int count, const std::function<int(int)>& body, std::vector<int>* exitCodes);

}  // namespace zvplatform::host
