// The Win32 file API over the simulated machine. Sections:
//   common helpers (last error, times, attributes, buffers)
//   open files: share modes, flush tracking, HostFile
//   CreateFileW and device openers
//   contents: ReadFile … GetFileTime
//   names: DeleteFileW … GetFileAttributesExW
//   copying: CopyFileExW
//   finding: FindFirstFileW …, PathMatchSpecW
//   drives and well-known folders
//
// Every public entry point asks the fault table first (win/faults.h) with its Win32 name.
#include "win/files.h"
#include "win/modules.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "host/host.h"
#include "machine/fileobject.h"
#include "machine/machine.h"
#include "machine/paths.h"
#include "machine/powercut.h"
#include "platform/src/diskio.h"
#include "win/errors.h"
#include "win/faults.h"
#include "win/text.h"

using zvplatform::FaultFires;
using zvplatform::ResolvedPath;
using zvplatform::ResolvePath;
namespace host = zvplatform::host;
namespace zm = zvplatform::machine;

// ---- common helpers

namespace zvplatform {

constexpr std::int64_t kEpochDifference100ns = 116444736000000000LL;  // 1601-01-01 .. 1970-01-01

FILETIME FileTimeFromUnixNs(std::int64_t ns) {
  std::int64_t t = ns / 100 + kEpochDifference100ns;
  if (t < 0) t = 0;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(t) & 0xFFFFFFFFu);
  ft.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(t) >> 32);
  return ft;
}

std::int64_t UnixNsFromFileTime(const FILETIME& ft) {
  std::int64_t t = static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
  return (t - kEpochDifference100ns) * 100;
}

}  // namespace zvplatform

namespace {

using zvplatform::FileTimeFromUnixNs;
using zvplatform::UnixNsFromFileTime;

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}
HANDLE FailHandle(DWORD error) {
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

DWORD FromErrno(int negErrno, bool lastComponent = true, bool creatingNew = false) {
  return zvplatform::Win32FromErrno(-negErrno, lastComponent, creatingNew);
}

std::u16string Str(LPCWSTR s) { return s ? std::u16string(s) : std::u16string(); }

// Copies `s` with its terminator when it fits; answers the length written, or the size needed
// (terminator included) when it does not.
DWORD CopyOut(const std::u16string& s, LPWSTR buf, DWORD size) {
  if (!buf || size <= s.size()) return static_cast<DWORD>(s.size() + 1);
  std::copy(s.begin(), s.end(), buf);
  buf[s.size()] = 0;
  return static_cast<DWORD>(s.size());
}

// Attribute bits kept in the extended attribute; READONLY and DIRECTORY come from the host.
constexpr DWORD kStoredAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED |
                                    FILE_ATTRIBUTE_OFFLINE;
constexpr const char* kAttributeXattr = "user.zv.attributes";

// The stored bits from the attribute's text; absent: a file is ARCHIVE (as a fresh file on
// Windows), a folder nothing.
DWORD ParseStored(const char* text, std::int64_t n, bool isDir) {
  if (n <= 0) return isDir ? 0 : FILE_ATTRIBUTE_ARCHIVE;
  std::string v(text, static_cast<std::size_t>(n));
  return static_cast<DWORD>(std::strtoul(v.c_str(), nullptr, 10)) & (kStoredAttributes | FILE_ATTRIBUTE_READONLY);
}

DWORD StoredAttributes(const std::string& hostPath, bool isDir, bool* present = nullptr) {
  char buf[16];
  std::int64_t n = host::Calls().getXattr(hostPath.c_str(), kAttributeXattr, buf, sizeof buf);
  if (present) *present = n > 0;
  return ParseStored(buf, n, isDir);
}

int StoreAttributes(const std::string& hostPath, DWORD bits) {
  std::string v = std::to_string(bits);
  return host::Calls().setXattr(hostPath.c_str(), kAttributeXattr, v.data(), v.size());
}

bool LinkTargetIsDir(const std::string& hostPath) {
  std::string target;
  host::Stat st;
  return host::Calls().realpath(hostPath.c_str(), &target) == 0 && host::Calls().lstat(target.c_str(), &st) == 0 &&
         st.isDir;
}

DWORD AttributesFrom(DWORD stored, const std::string& hostPath, const host::Stat& st) {
  DWORD a = stored;
  if (st.isLink) {
    a |= FILE_ATTRIBUTE_REPARSE_POINT;
    if (LinkTargetIsDir(hostPath)) a |= FILE_ATTRIBUTE_DIRECTORY;
  }
  if (st.isDir) {
    a |= FILE_ATTRIBUTE_DIRECTORY;  // a folder's READONLY lives in the stored bits only
  } else if (!st.isLink && !st.writable) {
    a |= FILE_ATTRIBUTE_READONLY;
  }
  return a ? a : FILE_ATTRIBUTE_NORMAL;
}

DWORD AttributesOf(const std::string& hostPath, const host::Stat& st) {
  return AttributesFrom(StoredAttributes(hostPath, st.isDir), hostPath, st);
}

// Creation time: the host keeps none we can set, so the earlier of change and modification.
FILETIME CreationTime(const host::Stat& st) { return FileTimeFromUnixNs(std::min(st.ctimeNs, st.mtimeNs)); }

std::uint64_t TreeBytes(const std::string& path) {
  host::Stat st;
  if (host::Calls().lstat(path.c_str(), &st) < 0) return 0;
  if (!st.isDir) return st.isRegular ? st.size : 0;
  std::vector<host::DirEntry> entries;
  host::Calls().listDir(path.c_str(), &entries);
  std::uint64_t sum = 0;
  for (const host::DirEntry& e : entries) sum += TreeBytes(path + "/" + e.name);
  return sum;
}

// Whether `grow` more bytes fit on the drive. Only drives with a capacity in machine.xml can be full.
bool Fits(const zm::DriveInfo* drive, std::uint64_t grow) {
  if (!drive || !drive->capacity || grow == 0) return true;
  return TreeBytes(drive->folder) + grow <= *drive->capacity;
}

bool WantsRead(DWORD access) { return access & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA | GENERIC_EXECUTE); }
bool WantsWrite(DWORD access) {
  return access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA);
}
bool WantsDelete(DWORD access) { return access & (DELETE | GENERIC_ALL); }

// ---- open files: share modes

struct FileKey {
  std::uint64_t device, inode;
  bool operator<(const FileKey& o) const { return device != o.device ? device < o.device : inode < o.inode; }
};

struct OpenEntry {
  DWORD access;
  DWORD share;
};

struct ShareTable {
  std::mutex mu;
  std::multimap<FileKey, const OpenEntry*> open;
};
ShareTable& Shares() {
  static ShareTable t;
  return t;
}

// Windows refuses an open that the existing opens do not share, or whose own share mode does
// not allow what they already do. Opens without data access (attributes only) take no part.
bool Conflicts(const OpenEntry& a, const OpenEntry& b) {
  auto data = [](DWORD access) { return WantsRead(access) || WantsWrite(access) || WantsDelete(access); };
  if (!data(a.access) || !data(b.access)) return false;
  auto denies = [](const OpenEntry& holder, const OpenEntry& other) {
    return (WantsRead(other.access) && !(holder.share & FILE_SHARE_READ)) ||
           (WantsWrite(other.access) && !(holder.share & FILE_SHARE_WRITE)) ||
           (WantsDelete(other.access) && !(holder.share & FILE_SHARE_DELETE));
  };
  return denies(a, b) || denies(b, a);
}

bool TryShare(const FileKey& key, const OpenEntry* entry) {
  ShareTable& t = Shares();
  std::lock_guard<std::mutex> lock(t.mu);
  auto range = t.open.equal_range(key);
  for (auto it = range.first; it != range.second; ++it)
    if (Conflicts(*it->second, *entry)) return false;
  t.open.emplace(key, entry);
  return true;
}

void Unshare(const FileKey& key, const OpenEntry* entry) {
  ShareTable& t = Shares();
  std::lock_guard<std::mutex> lock(t.mu);
  auto range = t.open.equal_range(key);
  for (auto it = range.first; it != range.second; ++it)
    if (it->second == entry) {
      t.open.erase(it);
      return;
    }
}

// Deleting or renaming needs every open to share delete.
bool DeleteAllowed(const host::Stat& st) {
  OpenEntry del{DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE};
  ShareTable& t = Shares();
  std::lock_guard<std::mutex> lock(t.mu);
  auto range = t.open.equal_range(FileKey{st.device, st.inode});
  for (auto it = range.first; it != range.second; ++it)
    if (Conflicts(*it->second, del)) return false;
  return true;
}

// ---- open files: flush tracking

struct Tracked {
  bool created = false;
  bool flushed = false;
  std::uint64_t length = 0;  // at the last flush, or at open for files that existed
};
struct FlushLog {
  std::mutex mu;
  bool on = false;
  std::map<std::string, Tracked> files;
};
FlushLog& TheFlushLog() {
  static FlushLog l;
  return l;
}

void TrackOpen(const std::string& hostPath, bool created, std::uint64_t length) {
  FlushLog& l = TheFlushLog();
  std::lock_guard<std::mutex> lock(l.mu);
  if (!l.on || l.files.count(hostPath)) return;
  l.files[hostPath] = Tracked{created, false, created ? 0 : length};
}
void TrackFlush(const std::string& hostPath, std::uint64_t length) {
  FlushLog& l = TheFlushLog();
  std::lock_guard<std::mutex> lock(l.mu);
  auto it = l.files.find(hostPath);
  if (!l.on || it == l.files.end()) return;
  it->second.flushed = true;
  it->second.length = length;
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

class HostFile : public zvplatform::FileObject {
 public:
  ~HostFile() override {
    if (shared_) Unshare(key_, &entry_);
    if (fd_ >= 0) host::Calls().close(fd_);
    if (deleteOnClose_) {
      if (isDir_) host::Calls().rmdir(hostPath_.c_str());
      else host::Calls().unlink(hostPath_.c_str());
      TrackDelete(hostPath_);
    }
  }

  DWORD Read(void* buf, DWORD n, std::uint64_t offset, DWORD* done) override {
    *done = 0;
    if (isDir_) return ERROR_INVALID_FUNCTION;
    if (!WantsRead(access)) return ERROR_ACCESS_DENIED;
    char* p = static_cast<char*>(buf);
    while (*done < n) {
      std::int64_t r = host::Calls().pread(fd_, p + *done, n - *done, offset + *done);
      if (r < 0) return FromErrno(static_cast<int>(r));
      if (r == 0) break;
      *done += static_cast<DWORD>(r);
    }
    return 0;
  }

  DWORD Write(const void* buf, DWORD n, std::uint64_t offset, DWORD* done) override {
    *done = 0;
    if (isDir_) return ERROR_INVALID_FUNCTION;
    if (!WantsWrite(access)) return ERROR_ACCESS_DENIED;
    if (drive_ && drive_->capacity) {
      std::uint64_t size = 0;
      Size(&size);
      if (offset + n > size && !Fits(drive_, offset + n - size)) return ERROR_DISK_FULL;
    }
    const char* p = static_cast<const char*>(buf);
    while (*done < n) {
      std::int64_t r = host::Calls().pwrite(fd_, p + *done, n - *done, offset + *done);
      if (r < 0) return FromErrno(static_cast<int>(r));
      if (r == 0) return ERROR_DISK_FULL;
      *done += static_cast<DWORD>(r);
    }
    if (flags & FILE_FLAG_WRITE_THROUGH) {
      if (int r = host::Calls().fsync(fd_); r < 0) return FromErrno(r);
      TrackFlushNow();
    }
    return 0;
  }

  DWORD Size(std::uint64_t* size) override {
    host::Stat st;
    if (int r = host::Calls().fstat(fd_, &st); r < 0) return FromErrno(r);
    *size = st.isDir ? 0 : st.size;
    return 0;
  }

  DWORD SetEnd(std::uint64_t length) override {
    if (isDir_) return ERROR_INVALID_FUNCTION;
    if (!WantsWrite(access)) return ERROR_ACCESS_DENIED;
    std::uint64_t size = 0;
    Size(&size);
    if (length > size && !Fits(drive_, length - size)) return ERROR_DISK_FULL;
    int r = host::Calls().ftruncate(fd_, length);
    return r < 0 ? FromErrno(r) : 0;
  }

  DWORD Flush() override {
    if (!WantsWrite(access)) return ERROR_ACCESS_DENIED;
    if (int r = host::Calls().fsync(fd_); r < 0) return FromErrno(r);
    TrackFlushNow();
    return 0;
  }

  DWORD Information(BY_HANDLE_FILE_INFORMATION* out) override {
    host::Stat st;
    if (int r = host::Calls().fstat(fd_, &st); r < 0) return FromErrno(r);
    *out = BY_HANDLE_FILE_INFORMATION{};
    out->dwFileAttributes = AttributesOf(hostPath_, st);
    out->ftCreationTime = CreationTime(st);
    out->ftLastAccessTime = FileTimeFromUnixNs(st.atimeNs);
    out->ftLastWriteTime = FileTimeFromUnixNs(st.mtimeNs);
    out->dwVolumeSerialNumber = drive_ ? drive_->serial : 0;
    std::uint64_t size = st.isDir ? 0 : st.size;
    out->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    out->nFileSizeLow = static_cast<DWORD>(size);
    out->nNumberOfLinks = st.links;
    out->nFileIndexHigh = static_cast<DWORD>(st.inode >> 32);
    out->nFileIndexLow = static_cast<DWORD>(st.inode);
    return 0;
  }

  DWORD Times(FILETIME* creation, FILETIME* accessTime, FILETIME* write) override {
    host::Stat st;
    if (int r = host::Calls().fstat(fd_, &st); r < 0) return FromErrno(r);
    if (creation) *creation = CreationTime(st);
    if (accessTime) *accessTime = FileTimeFromUnixNs(st.atimeNs);
    if (write) *write = FileTimeFromUnixNs(st.mtimeNs);
    return 0;
  }

  DWORD SetTimes(const FILETIME*, const FILETIME* accessTime, const FILETIME* write) override {
    if (!(access & (FILE_WRITE_ATTRIBUTES | GENERIC_WRITE | GENERIC_ALL))) return ERROR_ACCESS_DENIED;
    // A zero FILETIME, like a null pointer, leaves that time as it is.
    auto pick = [](const FILETIME* ft) {
      return ft && (ft->dwLowDateTime || ft->dwHighDateTime) ? UnixNsFromFileTime(*ft) : host::kTimeOmit;
    };
    int r = host::Calls().setTimes(fd_, pick(accessTime), pick(write));
    return r < 0 ? FromErrno(r) : 0;
  }

  bool IsDirectory() const override { return isDir_; }

  // Registers the open with the share table; false: a sharing violation.
  bool Share(const host::Stat& st, DWORD share) {
    key_ = FileKey{st.device, st.inode};
    entry_ = OpenEntry{access, share};
    shared_ = TryShare(key_, &entry_);
    return shared_;
  }

  int fd_ = -1;
  bool isDir_ = false;
  bool deleteOnClose_ = false;
  std::string hostPath_;
  const zm::DriveInfo* drive_ = nullptr;
  std::shared_ptr<const zm::Machine> machine_;  // keeps drive_ alive

 private:
  void TrackFlushNow() {
    std::uint64_t size = 0;
    if (Size(&size) == 0) TrackFlush(hostPath_, size);
  }
  FileKey key_{};
  OpenEntry entry_{};
  bool shared_ = false;
};

// ---- device openers

struct DeviceTable {
  std::mutex mu;
  std::once_flag builtIns;
  std::vector<std::pair<std::u16string, zvplatform::DeviceOpener>> openers;
};
DeviceTable& Devices() {
  static DeviceTable t;
  return t;
}

HANDLE OpenDevice(const std::u16string& name, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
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
  if (!opener) return FailHandle(ERROR_FILE_NOT_FOUND);
  DWORD error = ERROR_FILE_NOT_FOUND;
  std::shared_ptr<zvplatform::FileObject> dev = opener(zvplatform::DeviceOpen{name, access, share, disposition, flags}, &error);
  if (!dev) return FailHandle(error);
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
  std::lock_guard<std::mutex> lock(l.mu);
  l.on = on;
  l.files.clear();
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
  if (!lpFileName) return FailHandle(ERROR_PATH_NOT_FOUND);
  const DWORD flags = dwFlagsAndAttributes & 0xFFF00000u;
  const DWORD attrs = dwFlagsAndAttributes & 0x000FFFFFu;
  if ((flags & ~kServedFlags) || (attrs & ~kCreateAttributes) || hTemplateFile ||
      dwCreationDisposition < CREATE_NEW || dwCreationDisposition > TRUNCATE_EXISTING ||
      (dwShareMode & ~(FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)))
    return FailHandle(ERROR_INVALID_PARAMETER);
  const bool write = WantsWrite(dwDesiredAccess);
  if (dwCreationDisposition == TRUNCATE_EXISTING && !write) return FailHandle(ERROR_INVALID_PARAMETER);

  ResolvedPath rp;
  if (DWORD e = ResolvePath(lpFileName, &rp)) return FailHandle(e);
  if (rp.win.kind == zvplatform::WinPath::Kind::Device)
    return OpenDevice(rp.win.device, dwDesiredAccess, dwShareMode, dwCreationDisposition, flags);

  const bool exists = rp.Exists();
  if (!exists && !rp.ParentExists()) return FailHandle(ERROR_PATH_NOT_FOUND);
  bool isDir = exists && (rp.stat.isDir || (rp.stat.isLink && LinkTargetIsDir(rp.host)));
  if (exists && !isDir && rp.win.trailingSeparator) return FailHandle(ERROR_INVALID_NAME);
  DWORD createdError = 0;
  switch (dwCreationDisposition) {
    case CREATE_NEW:
      if (exists) return FailHandle(ERROR_FILE_EXISTS);
      break;
    case CREATE_ALWAYS:
    case TRUNCATE_EXISTING:
      if (!exists && dwCreationDisposition == TRUNCATE_EXISTING) return FailHandle(rp.MissingError());
      if (isDir) return FailHandle(ERROR_ACCESS_DENIED);
      if (exists && dwCreationDisposition == CREATE_ALWAYS) {
        createdError = ERROR_ALREADY_EXISTS;
        DWORD stored = StoredAttributes(rp.host, false);
        DWORD guarded = stored & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
        if ((guarded & attrs) != guarded) return FailHandle(ERROR_ACCESS_DENIED);
      }
      break;
    case OPEN_EXISTING:
      if (!exists) return FailHandle(rp.MissingError());
      break;
    case OPEN_ALWAYS:
      if (exists) createdError = ERROR_ALREADY_EXISTS;
      break;
  }
  if (isDir && !(flags & FILE_FLAG_BACKUP_SEMANTICS)) return FailHandle(ERROR_ACCESS_DENIED);
  if (exists && !isDir && write && !rp.stat.writable) return FailHandle(ERROR_ACCESS_DENIED);

  auto f = std::make_shared<HostFile>();
  f->path = rp.Full();
  f->access = dwDesiredAccess;
  f->flags = flags;
  f->isDir_ = isDir;
  f->hostPath_ = rp.host;
  f->machine_ = rp.machine;
  f->drive_ = rp.drive;
  unsigned open = host::kRead;
  if (isDir) open |= host::kDirectory;
  else if (write) open |= host::kWrite;
  if (!exists) open |= host::kCreate | host::kExclusive;
  // A new read-only file is created writable for this handle, then loses its write bits.
  f->fd_ = host::Calls().open(rp.host.c_str(), open, 0666);
  if (f->fd_ < 0) {
    int err = f->fd_;
    f->fd_ = -1;
    return FailHandle(FromErrno(err, true, dwCreationDisposition == CREATE_NEW));
  }
  host::Stat st;
  host::Calls().fstat(f->fd_, &st);
  if (!f->Share(st, dwShareMode)) {
    if (!exists) host::Calls().unlink(rp.host.c_str());
    return FailHandle(ERROR_SHARING_VIOLATION);
  }
  if (exists && (dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == TRUNCATE_EXISTING)) {
    if (int r = host::Calls().ftruncate(f->fd_, 0); r < 0) return FailHandle(FromErrno(r));
  }
  if (!exists || dwCreationDisposition == CREATE_ALWAYS) {
    DWORD stored = (attrs & kStoredAttributes) | FILE_ATTRIBUTE_ARCHIVE;  // Windows marks new files for backup
    if (stored != FILE_ATTRIBUTE_ARCHIVE) StoreAttributes(rp.host, stored);
    else if (exists) host::Calls().removeXattr(rp.host.c_str(), kAttributeXattr);
    if (attrs & FILE_ATTRIBUTE_READONLY) host::Calls().chmod(rp.host.c_str(), 0444);
  }
  if (!exists) zvplatform::NoteNameAdded(rp.host);
  if (write && !isDir) TrackOpen(rp.host, !exists, st.size);
  f->deleteOnClose_ = (flags & FILE_FLAG_DELETE_ON_CLOSE) != 0;
  HANDLE h = zvplatform::InsertHandle(std::move(f));
  SetLastError(createdError);
  return h;
}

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

BOOL CloseHandle(HANDLE hObject) {
  if (FaultFires("CloseHandle")) return FALSE;
  if (!zvplatform::RemoveHandle(hObject)) return Fail(ERROR_INVALID_HANDLE);
  return TRUE;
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

// ---- names

namespace {

// Resolves a path that must name a file or folder on a drive or share (not a device).
DWORD ResolveExisting(LPCWSTR path, ResolvedPath* rp) {
  if (!path) return ERROR_PATH_NOT_FOUND;
  if (DWORD e = ResolvePath(path, rp)) return e;
  if (rp->win.kind == zvplatform::WinPath::Kind::Device) return ERROR_INVALID_NAME;
  return rp->Exists() ? 0 : rp->MissingError();
}

// Copies one host file (contents, mode, stored attributes, times). Used by moves across drives.
DWORD CopyHostFile(const std::string& from, const std::string& to);

}  // namespace

// Windows: a missing file 2 (3 for a missing folder on the way), a folder 5, a read-only file 5,
// a file open without FILE_SHARE_DELETE 32.
BOOL DeleteFileW(LPCWSTR lpFileName) {
  if (FaultFires("DeleteFileW", Str(lpFileName))) return FALSE;
  ResolvedPath rp;
  if (DWORD e = ResolveExisting(lpFileName, &rp)) return Fail(e);
  if (rp.stat.isDir || rp.IsRoot()) return Fail(ERROR_ACCESS_DENIED);
  if (!rp.stat.isLink && !rp.stat.writable) return Fail(ERROR_ACCESS_DENIED);
  if (!DeleteAllowed(rp.stat)) return Fail(ERROR_SHARING_VIOLATION);
  if (int r = host::Calls().unlink(rp.host.c_str()); r < 0) return Fail(FromErrno(r));
  zvplatform::NoteNameRemoved(rp.host);
  TrackDelete(rp.host);
  SetLastError(0);
  return TRUE;
}

BOOL MoveFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName) {
  return MoveFileExW(lpExistingFileName, lpNewFileName, MOVEFILE_COPY_ALLOWED);
}

// Windows: a missing source 2/3; an existing target 183 unless REPLACE_EXISTING (a folder target is
// then 5); a folder cannot move to another drive (17); a file can with COPY_ALLOWED. A name that
// differs only in case from the source renames the source itself.
BOOL MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags) {
  if (FaultFires("MoveFileExW", Str(lpExistingFileName))) return FALSE;
  if (dwFlags & ~(MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH))
    return Fail(ERROR_INVALID_PARAMETER);
  ResolvedPath from, to;
  if (DWORD e = ResolveExisting(lpExistingFileName, &from)) return Fail(e);
  if (!lpNewFileName) return Fail(ERROR_INVALID_PARAMETER);
  if (DWORD e = ResolvePath(lpNewFileName, &to)) return Fail(e);
  if (to.win.kind == zvplatform::WinPath::Kind::Device || from.IsRoot() || to.IsRoot())
    return Fail(ERROR_ACCESS_DENIED);
  if (!to.ParentExists()) return Fail(ERROR_PATH_NOT_FOUND);
  bool same = to.Exists() && to.stat.device == from.stat.device && to.stat.inode == from.stat.inode;
  if (same) {
    // Only the case of the name changes: rename to the name as given.
    std::size_t slash = to.host.find_last_of('/');
    to.host = to.host.substr(0, slash + 1) + zvplatform::Utf16ToUtf8(to.win.components.back());
  } else if (to.Exists()) {
    if (!(dwFlags & MOVEFILE_REPLACE_EXISTING)) return Fail(ERROR_ALREADY_EXISTS);
    if (to.stat.isDir || from.stat.isDir) return Fail(ERROR_ACCESS_DENIED);
    if (!to.stat.writable) return Fail(ERROR_ACCESS_DENIED);
    if (!DeleteAllowed(to.stat)) return Fail(ERROR_SHARING_VIOLATION);
  }
  if (!DeleteAllowed(from.stat)) return Fail(ERROR_SHARING_VIOLATION);
  bool otherVolume = from.root != to.root;
  if (otherVolume && (from.stat.isDir || !(dwFlags & MOVEFILE_COPY_ALLOWED))) return Fail(ERROR_NOT_SAME_DEVICE);
  if (otherVolume && !Fits(to.drive, from.stat.size)) return Fail(ERROR_DISK_FULL);
  int r = host::Calls().rename(from.host.c_str(), to.host.c_str(), false);
  if (r == -EXDEV) {
    if (DWORD e = CopyHostFile(from.host, to.host)) return Fail(e);
    r = host::Calls().unlink(from.host.c_str());
  }
  if (r < 0) return Fail(FromErrno(r));
  zvplatform::NoteNameRemoved(from.host);
  zvplatform::NoteNameAdded(to.host);
  TrackRename(from.host, to.host);
  SetLastError(0);
  return TRUE;
}

// Windows: 183 when anything of that name exists, 3 when a folder on the way is missing.
BOOL CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES) {
  if (FaultFires("CreateDirectoryW", Str(lpPathName))) return FALSE;
  if (!lpPathName) return Fail(ERROR_PATH_NOT_FOUND);
  ResolvedPath rp;
  if (DWORD e = ResolvePath(lpPathName, &rp)) return Fail(e);
  if (rp.win.kind == zvplatform::WinPath::Kind::Device) return Fail(ERROR_INVALID_NAME);
  if (rp.Exists()) return Fail(ERROR_ALREADY_EXISTS);
  if (!rp.ParentExists()) return Fail(ERROR_PATH_NOT_FOUND);
  if (int r = host::Calls().mkdir(rp.host.c_str(), 0777); r < 0) return Fail(FromErrno(r, true, false));
  zvplatform::NoteNameAdded(rp.host);
  SetLastError(0);
  return TRUE;
}

int SHCreateDirectoryExW(HWND, LPCWSTR pszPath, const SECURITY_ATTRIBUTES*) {
  auto fail = [](DWORD e) {
    SetLastError(e);
    return static_cast<int>(e);
  };
  if (FaultFires("SHCreateDirectoryExW", Str(pszPath))) return static_cast<int>(GetLastError());
  if (!pszPath) return fail(ERROR_BAD_PATHNAME);
  zvplatform::WinPath w;
  std::u16string p = pszPath;
  bool absolute = (p.size() >= 3 && p[1] == u':' && (p[2] == u'\\' || p[2] == u'/')) ||
                  (p.size() >= 2 && (p[0] == u'\\' || p[0] == u'/') && (p[1] == u'\\' || p[1] == u'/'));
  if (!absolute) return fail(ERROR_BAD_PATHNAME);
  ResolvedPath rp;
  if (DWORD e = ResolvePath(p, &rp)) return fail(e);
  if (rp.Exists()) return fail(rp.stat.isDir ? ERROR_ALREADY_EXISTS : ERROR_FILE_EXISTS);
  if (rp.throughFile) return fail(ERROR_PATH_NOT_FOUND);
  // Create each missing folder from the first missing one down.
  std::u16string path = rp.win.Root();
  for (std::size_t i = 0; i < rp.win.components.size(); ++i) {
    if (i) path += u'\\';
    path += rp.win.components[i];
    if (i < rp.missingAt) continue;
    if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
      return static_cast<int>(GetLastError());
  }
  SetLastError(0);
  return ERROR_SUCCESS;
}

// Windows: 145 when not empty, 267 for a file, 2/3 when missing.
BOOL RemoveDirectoryW(LPCWSTR lpPathName) {
  if (FaultFires("RemoveDirectoryW", Str(lpPathName))) return FALSE;
  ResolvedPath rp;
  if (DWORD e = ResolveExisting(lpPathName, &rp)) return Fail(e);
  if (rp.IsRoot()) return Fail(ERROR_ACCESS_DENIED);
  if (!rp.stat.isDir) return Fail(ERROR_DIRECTORY);
  int r = host::Calls().rmdir(rp.host.c_str());
  if (r == -ENOTEMPTY || r == -EEXIST) return Fail(ERROR_DIR_NOT_EMPTY);
  if (r < 0) return Fail(FromErrno(r));
  zvplatform::NoteNameRemoved(rp.host);
  SetLastError(0);
  return TRUE;
}

DWORD GetFileAttributesW(LPCWSTR lpFileName) {
  if (FaultFires("GetFileAttributesW", Str(lpFileName))) return INVALID_FILE_ATTRIBUTES;
  ResolvedPath rp;
  if (DWORD e = ResolveExisting(lpFileName, &rp)) {
    SetLastError(e);
    return INVALID_FILE_ATTRIBUTES;
  }
  SetLastError(0);
  return AttributesOf(rp.host, rp.stat);
}

BOOL GetFileAttributesExW(LPCWSTR lpFileName, GET_FILEEX_INFO_LEVELS fInfoLevelId, LPVOID lpFileInformation) {
  if (FaultFires("GetFileAttributesExW", Str(lpFileName))) return FALSE;
  if (fInfoLevelId != GetFileExInfoStandard || !lpFileInformation) return Fail(ERROR_INVALID_PARAMETER);
  ResolvedPath rp;
  if (DWORD e = ResolveExisting(lpFileName, &rp)) return Fail(e);
  auto* out = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(lpFileInformation);
  out->dwFileAttributes = AttributesOf(rp.host, rp.stat);
  out->ftCreationTime = CreationTime(rp.stat);
  out->ftLastAccessTime = FileTimeFromUnixNs(rp.stat.atimeNs);
  out->ftLastWriteTime = FileTimeFromUnixNs(rp.stat.mtimeNs);
  std::uint64_t size = rp.stat.isDir ? 0 : rp.stat.size;
  out->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  out->nFileSizeLow = static_cast<DWORD>(size);
  SetLastError(0);
  return TRUE;
}

// READONLY is the host write bit of a file (a folder keeps it with the other bits); HIDDEN, SYSTEM,
// ARCHIVE, TEMPORARY, NOT_CONTENT_INDEXED and OFFLINE live in an extended attribute where the host
// file system has them. NORMAL alone clears everything.
BOOL SetFileAttributesW(LPCWSTR lpFileName, DWORD dwFileAttributes) {
  if (FaultFires("SetFileAttributesW", Str(lpFileName))) return FALSE;
  ResolvedPath rp;
  if (DWORD e = ResolveExisting(lpFileName, &rp)) return Fail(e);
  if (rp.stat.isLink) return Fail(ERROR_ACCESS_DENIED);
  DWORD stored = dwFileAttributes & kStoredAttributes;
  if (rp.stat.isDir) {
    stored |= dwFileAttributes & FILE_ATTRIBUTE_READONLY;
  } else {
    unsigned mode = (dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? (rp.stat.mode & ~0222u) : (rp.stat.mode | 0200u);
    if (mode != rp.stat.mode) {
      if (int r = host::Calls().chmod(rp.host.c_str(), mode); r < 0) return Fail(FromErrno(r));
    }
  }
  bool present = false;
  DWORD before = StoredAttributes(rp.host, rp.stat.isDir, &present);
  if (stored != before || (present && stored == 0)) {
    int r = StoreAttributes(rp.host, stored);
    if (r < 0 && r != -ENOTSUP && r != -EOPNOTSUPP) return Fail(FromErrno(r));
  }
  SetLastError(0);
  return TRUE;
}

// ---- copying

namespace {

// Large chunks keep the in-kernel copy near the speed of `cp`; the progress routine and the
// cancel flag are consulted between chunks.
constexpr std::size_t kCopyChunk = 8u << 20;

struct CopyJob {
  std::u16string source, target;  // Windows form, for the fault table
  LPPROGRESS_ROUTINE routine = nullptr;
  LPVOID data = nullptr;
  LPBOOL cancel = nullptr;
  HANDLE hSource = nullptr, hTarget = nullptr;
};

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
    if (n < 0) return FromErrno(static_cast<int>(n));
    if (n == 0) break;  // the source became shorter while we copied
    done += static_cast<std::uint64_t>(n);
    if (!Report(job, total, done, CALLBACK_CHUNK_FINISHED)) return ERROR_REQUEST_ABORTED;
  }
  if (total == 0 && !Report(job, 0, 0, CALLBACK_CHUNK_FINISHED)) return ERROR_REQUEST_ABORTED;
  return Cancelled(job) ? ERROR_REQUEST_ABORTED : 0;
}

// The copy once both ends are open: contents, last-write time, stored attributes and read-only
// bit. On failure the target is removed.
DWORD FinishCopy(const std::shared_ptr<HostFile>& src, const host::Stat& st, const std::shared_ptr<HostFile>& dst,
                 const std::string& to, bool targetExists, CopyJob& job) {
  host::HostCalls& h = host::Calls();
  src->access = GENERIC_READ;
  dst->access = GENERIC_WRITE;
  src->path = job.source;
  dst->path = job.target;
  if (job.routine) {
    job.hSource = zvplatform::InsertHandle(src);
    job.hTarget = zvplatform::InsertHandle(dst);
  }
  DWORD e = CopyStream(src->fd_, dst->fd_, st.size, job);
  if (!e) {
    if (int r = h.setTimes(dst->fd_, host::kTimeOmit, st.mtimeNs); r < 0) e = FromErrno(r);
  }
  if (job.hSource) {
    zvplatform::RemoveHandle(job.hSource);
    zvplatform::RemoveHandle(job.hTarget);
  }
  int fdOut = dst->fd_;
  dst->fd_ = -1;
  if (int r = h.close(fdOut); r < 0 && !e) e = FromErrno(r);
  if (e) {
    h.unlink(to.c_str());
    return e;
  }
  char bits[16];
  std::int64_t n = h.fgetXattr(src->fd_, kAttributeXattr, bits, sizeof bits);
  if (n > 0) StoreAttributes(to, (ParseStored(bits, n, false) & kStoredAttributes) | FILE_ATTRIBUTE_ARCHIVE);
  if (!st.writable) h.chmod(to.c_str(), st.mode & 0777);
  TrackOpen(to, !targetExists, 0);
  return 0;
}

// Copies host file `from` over `to` (created or truncated); on failure `to` is removed.
DWORD CopyFileCore(const std::string& from, const std::string& to, bool targetExists, CopyJob& job,
                   const zm::DriveInfo* targetDrive) {
  host::HostCalls& h = host::Calls();
  auto src = std::make_shared<HostFile>();
  src->fd_ = h.open(from.c_str(), host::kRead, 0);
  if (src->fd_ < 0) {
    DWORD e = FromErrno(src->fd_);
    src->fd_ = -1;
    return e;
  }
  host::Stat st;
  if (int r = h.fstat(src->fd_, &st); r < 0) return FromErrno(r);
  if (st.isDir) return ERROR_ACCESS_DENIED;
  std::uint64_t grow = st.size;
  if (targetExists && targetDrive && targetDrive->capacity) {
    host::Stat old;
    if (h.lstat(to.c_str(), &old) == 0) grow = st.size > old.size ? st.size - old.size : 0;
  }
  if (!Fits(targetDrive, grow)) return ERROR_DISK_FULL;
  auto dst = std::make_shared<HostFile>();
  dst->fd_ = h.open(to.c_str(), host::kWrite | host::kCreate | (targetExists ? host::kTruncate : host::kExclusive), 0666);
  if (dst->fd_ < 0) {
    DWORD e = FromErrno(dst->fd_, true, !targetExists);
    dst->fd_ = -1;
    return e;
  }
  if (!targetExists) zvplatform::NoteNameAdded(to);
  return FinishCopy(src, st, dst, to, targetExists, job);
}

// CopyFileExW's common case in few host calls: both paths written with their real names, no link
// on the way, no target yet, and a target drive without a capacity. False: the general path decides
// (and reports any error); true: the copy ran and *error is its result.
bool FastCopy(const std::u16string& from, const std::u16string& to, CopyJob& job, DWORD* error) {
  ResolvedPath s, d;
  if (zvplatform::LocatePath(from, &s) || zvplatform::LocatePath(to, &d)) return false;
  if (s.win.kind == zvplatform::WinPath::Kind::Device || d.win.kind == zvplatform::WinPath::Kind::Device ||
      s.IsRoot() || d.IsRoot() || (d.drive && d.drive->capacity))
    return false;
  host::HostCalls& h = host::Calls();
  auto src = std::make_shared<HostFile>();
  src->fd_ = h.open(s.host.c_str(), host::kRead | host::kNoLinks | host::kNoFollow, 0);
  if (src->fd_ < 0) {
    src->fd_ = -1;
    return false;
  }
  host::Stat st;
  if (h.fstat(src->fd_, &st) < 0 || !st.isRegular) return false;
  std::size_t slash = d.host.find_last_of('/');
  const std::string folder = d.host.substr(0, slash), name = d.host.substr(slash + 1);
  struct Folder {
    int fd;
    ~Folder() {
      if (fd >= 0) host::Calls().close(fd);
    }
  } dir{h.open(folder.c_str(), host::kPathOnly | host::kDirectory | host::kNoLinks, 0)};
  host::Stat ds;
  if (dir.fd < 0 || h.fstat(dir.fd, &ds) < 0 || zvplatform::NameTaken(folder, d.win.components.back(), ds)) return false;
  auto dst = std::make_shared<HostFile>();
  dst->fd_ = h.openAt(dir.fd, name.c_str(), host::kWrite | host::kCreate | host::kExclusive | host::kNoFollow, 0666);
  if (dst->fd_ < 0) {
    int r = dst->fd_;
    dst->fd_ = -1;
    if (r == -EEXIST) return false;
    *error = FromErrno(r, true, true);
    return true;
  }
  if (h.fstat(dir.fd, &ds) == 0) zvplatform::NoteNameAdded(d.host, ds);
  job.source = s.Full();
  job.target = d.Full();
  *error = FinishCopy(src, st, dst, d.host, false, job);
  return true;
}

DWORD CopyHostFile(const std::string& from, const std::string& to) {
  CopyJob job;
  return CopyFileCore(from, to, false, job, nullptr);
}

}  // namespace

BOOL CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists) {
  return CopyFileExW(lpExistingFileName, lpNewFileName, nullptr, nullptr, nullptr,
                     bFailIfExists ? COPY_FILE_FAIL_IF_EXISTS : 0);
}

// Windows: a missing source 2/3, a folder source 5; an existing target 80 with FAIL_IF_EXISTS,
// 5 when it is a folder, read-only or hidden; the source itself as target 32. During the copy the
// fault table is asked per chunk as "ReadFile" (source) and "WriteFile" (target).
BOOL CopyFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, LPPROGRESS_ROUTINE lpProgressRoutine,
                 LPVOID lpData, LPBOOL pbCancel, DWORD dwCopyFlags) {
  if (FaultFires("CopyFileExW", Str(lpExistingFileName))) return FALSE;
  if (dwCopyFlags & ~(COPY_FILE_FAIL_IF_EXISTS | COPY_FILE_OPEN_SOURCE_FOR_WRITE | COPY_FILE_ALLOW_DECRYPTED_DESTINATION))
    return Fail(ERROR_INVALID_PARAMETER);
  if (!lpExistingFileName || !lpNewFileName) return Fail(ERROR_PATH_NOT_FOUND);
  CopyJob job;
  job.routine = lpProgressRoutine;
  job.data = lpData;
  job.cancel = pbCancel;
  DWORD fast = 0;
  if (FastCopy(lpExistingFileName, lpNewFileName, job, &fast)) return fast ? Fail(fast) : (SetLastError(0), TRUE);
  ResolvedPath from, to;
  if (DWORD e = ResolveExisting(lpExistingFileName, &from)) return Fail(e);
  if (from.stat.isDir) return Fail(ERROR_ACCESS_DENIED);
  if (DWORD e = ResolvePath(lpNewFileName, &to)) return Fail(e);
  if (to.win.kind == zvplatform::WinPath::Kind::Device) return Fail(ERROR_ACCESS_DENIED);
  if (!to.ParentExists()) return Fail(ERROR_PATH_NOT_FOUND);
  if (to.Exists()) {
    if (dwCopyFlags & COPY_FILE_FAIL_IF_EXISTS) return Fail(ERROR_FILE_EXISTS);
    if (to.stat.device == from.stat.device && to.stat.inode == from.stat.inode) return Fail(ERROR_SHARING_VIOLATION);
    if (to.stat.isDir || to.IsRoot() || !to.stat.writable ||
        (StoredAttributes(to.host, false) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)))
      return Fail(ERROR_ACCESS_DENIED);
    if (!DeleteAllowed(to.stat)) return Fail(ERROR_SHARING_VIOLATION);
  }
  job.source = from.Full();
  job.target = to.Full();
  if (DWORD e = CopyFileCore(from.host, to.host, to.Exists(), job, to.drive)) return Fail(e);
  SetLastError(0);
  return TRUE;
}

// ---- finding

namespace {

// Windows name matching of FindFirstFileW and PathMatchSpecW: "*.*" and "*" match every name,
// "*." the names without a dot; otherwise * and ? as usual, ignoring case.
bool NameMatches(std::u16string_view pattern, std::u16string_view name) {
  if (pattern == u"*" || pattern == u"*.*") return true;
  if (name == u"." || name == u"..") return pattern.find_first_not_of(u"*.") == std::u16string_view::npos;
  if (!pattern.empty() && pattern.back() == u'.') {
    // "*." / "abc.": names without an extension.
    if (name.find(u'.') != std::u16string_view::npos) return false;
    while (!pattern.empty() && pattern.back() == u'.') pattern.remove_suffix(1);
  }
  return zvplatform::WildcardMatch(pattern, name);
}

class FindObject : public zvplatform::KernelObject {
 public:
  std::vector<WIN32_FIND_DATAW> entries;
  std::size_t next = 0;
};

bool FillFindData(const std::string& hostPath, const std::u16string& name, const host::Stat& st, DWORD stored,
                  WIN32_FIND_DATAW* out) {
  if (name.size() >= MAX_PATH) return false;
  *out = WIN32_FIND_DATAW{};
  out->dwFileAttributes = AttributesFrom(stored, hostPath, st);
  out->ftCreationTime = CreationTime(st);
  out->ftLastAccessTime = FileTimeFromUnixNs(st.atimeNs);
  out->ftLastWriteTime = FileTimeFromUnixNs(st.mtimeNs);
  std::uint64_t size = st.isDir || st.isLink ? 0 : st.size;
  out->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  out->nFileSizeLow = static_cast<DWORD>(size);
  if (st.isLink) out->dwReserved0 = 0xA000000Cu;  // IO_REPARSE_TAG_SYMLINK
  std::copy(name.begin(), name.end(), out->cFileName);
  return true;
}

bool FillFindData(const std::string& hostPath, const std::u16string& name, WIN32_FIND_DATAW* out) {
  host::Stat st;
  if (host::Calls().lstat(hostPath.c_str(), &st) < 0) return false;
  return FillFindData(hostPath, name, st, StoredAttributes(hostPath, st.isDir), out);
}

// Splits "dir\pattern" at the last separator, keeping the pattern as typed (before any trimming).
void SplitPattern(const std::u16string& in, std::u16string* dir, std::u16string* pattern) {
  std::size_t cut = in.find_last_of(u"\\/");
  if (cut == std::u16string::npos) {
    bool drive = in.size() >= 2 && in[1] == u':';
    *dir = drive ? in.substr(0, 2) : u".";
    *pattern = drive ? in.substr(2) : in;
    return;
  }
  *dir = in.substr(0, cut + 1);
  *pattern = in.substr(cut + 1);
}

}  // namespace

// Windows: a missing folder 3, no match 2, a trailing separator (empty pattern) 2, a root without a
// pattern 2. Folders other than a root list "." and ".." (when the pattern matches them) first.
HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData) {
  if (FaultFires("FindFirstFileW", Str(lpFileName))) return INVALID_HANDLE_VALUE;
  if (!lpFileName || !lpFindFileData) return FailHandle(ERROR_INVALID_PARAMETER);
  std::u16string dir, pattern;
  SplitPattern(lpFileName, &dir, &pattern);
  if (pattern.empty()) return FailHandle(ERROR_FILE_NOT_FOUND);
  bool wild = pattern.find_first_of(u"*?") != std::u16string::npos;
  auto find = std::make_shared<FindObject>();
  if (!wild) {
    ResolvedPath rp;
    if (DWORD e = ResolveExisting(lpFileName, &rp)) return FailHandle(e);
    if (rp.IsRoot()) return FailHandle(ERROR_FILE_NOT_FOUND);
    std::u16string real = zvplatform::Utf8ToUtf16(rp.host.substr(rp.host.find_last_of('/') + 1));
    WIN32_FIND_DATAW fd;
    if (!FillFindData(rp.host, real, &fd)) return FailHandle(ERROR_FILE_NOT_FOUND);
    find->entries.push_back(fd);
  } else {
    if (zvplatform::HasInvalidNameChar(pattern, true)) return FailHandle(ERROR_INVALID_NAME);
    ResolvedPath rp;
    if (DWORD e = ResolvePath(dir, &rp)) return FailHandle(e);
    if (!rp.Exists() || !rp.stat.isDir) return FailHandle(ERROR_PATH_NOT_FOUND);
    std::vector<host::ScanEntry> list;
    if (int r = host::Calls().scanDir(rp.host.c_str(), kAttributeXattr, &list); r < 0)
      return FailHandle(FromErrno(r, false));
    struct Match {
      std::u16string name;
      const host::ScanEntry* entry;
    };
    std::vector<Match> names;
    for (const host::ScanEntry& e : list) {
      std::u16string n = zvplatform::Utf8ToUtf16(e.name);
      if (NameMatches(pattern, n)) names.push_back({std::move(n), &e});
    }
    std::sort(names.begin(), names.end(), [](const Match& a, const Match& b) {
      int c = zvplatform::CompareNoCase(a.name, b.name);
      return c != 0 ? c < 0 : a.name < b.name;
    });
    if (!rp.IsRoot()) {
      for (const char16_t* dot : {u".", u".."}) {
        WIN32_FIND_DATAW fd;
        if (NameMatches(pattern, dot) && FillFindData(rp.host, dot, &fd)) find->entries.push_back(fd);
      }
    }
    find->entries.reserve(find->entries.size() + names.size());
    for (const Match& mt : names) {
      WIN32_FIND_DATAW fd;
      const host::ScanEntry& e = *mt.entry;
      DWORD stored = ParseStored(e.xattr.data(), e.hasXattr ? static_cast<std::int64_t>(e.xattr.size()) : 0,
                                 e.stat.isDir);
      if (FillFindData(rp.host + "/" + e.name, mt.name, e.stat, stored, &fd)) find->entries.push_back(fd);
    }
  }
  if (find->entries.empty()) return FailHandle(ERROR_FILE_NOT_FOUND);
  *lpFindFileData = find->entries[0];
  find->next = 1;
  SetLastError(0);
  return zvplatform::InsertHandle(std::move(find));
}

BOOL FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData) {
  auto find = zvplatform::LookupHandleAs<FindObject>(hFindFile);
  if (!find) return Fail(ERROR_INVALID_HANDLE);
  if (FaultFires("FindNextFileW")) return FALSE;
  if (find->next >= find->entries.size()) return Fail(ERROR_NO_MORE_FILES);
  *lpFindFileData = find->entries[find->next++];
  SetLastError(0);
  return TRUE;
}

BOOL FindClose(HANDLE hFindFile) {
  if (FaultFires("FindClose")) return FALSE;
  if (!zvplatform::LookupHandleAs<FindObject>(hFindFile)) return Fail(ERROR_INVALID_HANDLE);
  zvplatform::RemoveHandle(hFindFile);
  return TRUE;
}

// ---- shell path helpers

BOOL PathFileExistsW(LPCWSTR pszPath) {
  if (FaultFires("PathFileExistsW", Str(pszPath))) return FALSE;
  if (!pszPath) return FALSE;
  ResolvedPath rp;
  DWORD e = ResolveExisting(pszPath, &rp);
  SetLastError(e);
  return e == 0;
}

BOOL PathIsDirectoryW(LPCWSTR pszPath) {
  if (FaultFires("PathIsDirectoryW", Str(pszPath))) return FALSE;
  if (!pszPath) return FALSE;
  ResolvedPath rp;
  if (ResolveExisting(pszPath, &rp) != 0) return FALSE;
  return rp.stat.isDir ? static_cast<BOOL>(FILE_ATTRIBUTE_DIRECTORY) : FALSE;
}

BOOL PathIsDirectoryEmptyW(LPCWSTR pszPath) {
  if (FaultFires("PathIsDirectoryEmptyW", Str(pszPath))) return FALSE;
  if (!pszPath) return FALSE;
  ResolvedPath rp;
  if (ResolveExisting(pszPath, &rp) != 0 || !rp.stat.isDir) return FALSE;
  std::vector<host::DirEntry> list;
  return host::Calls().listDir(rp.host.c_str(), &list) == 0 && list.empty();
}

BOOL PathMatchSpecW(LPCWSTR pszFile, LPCWSTR pszSpec) {
  if (!pszFile || !pszSpec) return FALSE;
  std::u16string_view name = pszFile;
  std::size_t cut = name.find_last_of(u"\\/");
  if (cut != std::u16string_view::npos) name = name.substr(cut + 1);
  std::u16string_view spec = pszSpec;
  while (!spec.empty()) {
    std::size_t semi = spec.find(u';');
    std::u16string_view one = spec.substr(0, semi);
    while (!one.empty() && one.front() == u' ') one.remove_prefix(1);
    if (!one.empty() && NameMatches(one, name)) return TRUE;
    if (semi == std::u16string_view::npos) break;
    spec.remove_prefix(semi + 1);
  }
  return FALSE;
}

// Windows (the path test uses the same cases):
//   C:\dir\file -> C:\dir     C:\file -> C:\     C:\ -> C:\ (FALSE)    file -> "" (TRUE)
//   \file -> \               C:\dir\ -> C:\dir   \\srv\share\f -> \\srv\share
BOOL PathRemoveFileSpecW(LPWSTR pszPath) {
  if (!pszPath || !*pszPath) return FALSE;
  std::size_t len = zvplatform::WideLength(pszPath);
  std::size_t cut = std::u16string_view(pszPath, len).find_last_of(u'\\');
  bool drive = len >= 2 && pszPath[1] == u':';
  if (cut == std::u16string_view::npos) {
    std::size_t keep = drive ? 2 : 0;
    pszPath[keep] = 0;
    return len > keep;
  }
  std::size_t keep = cut;
  if (cut == 0 || (drive && cut == 2)) keep = cut + 1;  // the root keeps its backslash
  else if (cut == 1 && pszPath[0] == u'\\') return FALSE;  // "\\server": nothing to remove
  pszPath[keep] = 0;
  return len > keep;
}

LPWSTR PathAddBackslashW(LPWSTR pszPath) {
  if (!pszPath) return nullptr;
  std::size_t len = zvplatform::WideLength(pszPath);
  if (len == 0 || pszPath[len - 1] == u'\\') return pszPath + len;
  if (len + 2 > MAX_PATH) return nullptr;
  pszPath[len] = u'\\';
  pszPath[len + 1] = 0;
  return pszPath + len + 1;
}

// ---- drives and well-known folders

namespace {

std::shared_ptr<const zm::Machine> MachineOrFail() {
  auto m = zm::Current();
  if (!m) SetLastError(ERROR_BAD_ENVIRONMENT);
  return m;
}

// The drive a root path names ("C:", "C:\", "\\?\Volume{…}\"), or nullptr.
const zm::DriveInfo* DriveOfRoot(const zm::Machine& m, const std::u16string& root) {
  zvplatform::WinPath w;
  if (zvplatform::ParseWindowsPath(root, zvplatform::CurrentDirectory(), &w) != 0 || !w.components.empty())
    return nullptr;
  // Letters defined at run time and partitions without a letter come from the disk layer.
  if (w.kind == zvplatform::WinPath::Kind::Drive) {
    const zm::DriveInfo* d = m.Drive(w.drive);
    return d && d->kind != zm::DriveKind::None ? d : zvplatform::diskio::RuntimeDrive(m, w.drive);
  }
  if (w.kind == zvplatform::WinPath::Kind::Volume) {
    const zm::DriveInfo* d = m.DriveByGuid(w.guid);
    return d ? d : zvplatform::diskio::VolumeDrive(m, w.guid);
  }
  return nullptr;
}

}  // namespace

UINT GetDriveTypeW(LPCWSTR lpRootPathName) {
  if (FaultFires("GetDriveTypeW", Str(lpRootPathName))) return DRIVE_UNKNOWN;
  auto m = MachineOrFail();
  if (!m) return DRIVE_UNKNOWN;
  std::u16string root = lpRootPathName ? std::u16string(lpRootPathName) : zvplatform::CurrentDirectory().substr(0, 3);
  zvplatform::WinPath w;
  if (zvplatform::ParseWindowsPath(root, zvplatform::CurrentDirectory(), &w) == 0 &&
      w.kind == zvplatform::WinPath::Kind::Unc && w.components.empty())
    return m->Share(w.server, w.share) ? DRIVE_REMOTE : DRIVE_NO_ROOT_DIR;
  const zm::DriveInfo* d = DriveOfRoot(*m, root);
  if (!d) return DRIVE_NO_ROOT_DIR;
  switch (d->kind) {
    case zm::DriveKind::Fixed: return DRIVE_FIXED;
    case zm::DriveKind::Removable: return DRIVE_REMOVABLE;
    case zm::DriveKind::CdRom: return DRIVE_CDROM;
    case zm::DriveKind::Remote: return DRIVE_REMOTE;
    case zm::DriveKind::None: return DRIVE_NO_ROOT_DIR;
  }
  return DRIVE_UNKNOWN;
}

DWORD GetLogicalDrives() {
  if (FaultFires("GetLogicalDrives")) return 0;
  auto m = MachineOrFail();
  if (!m) return 0;
  DWORD mask = 0;
  for (const zm::DriveInfo& d : m->Drives())
    if (d.kind != zm::DriveKind::None) mask |= 1u << (d.letter - u'A');
  SetLastError(0);
  return mask;
}

DWORD GetLogicalDriveStringsW(DWORD nBufferLength, LPWSTR lpBuffer) {
  DWORD mask = GetLogicalDrives();
  if (!mask && GetLastError()) return 0;
  std::u16string all;
  for (int i = 0; i < 26; ++i)
    if (mask & (1u << i)) {
      all += static_cast<WCHAR>(u'A' + i);
      all += u":\\";
      all += u'\0';
    }
  if (!lpBuffer || nBufferLength <= all.size()) return static_cast<DWORD>(all.size() + 1);
  std::copy(all.begin(), all.end(), lpBuffer);
  lpBuffer[all.size()] = 0;
  return static_cast<DWORD>(all.size());
}

// From machine.xml when the drive says so: `capacity` makes free = capacity - bytes in use,
// `free` is reported as given; otherwise the host file system's figures.
BOOL GetDiskFreeSpaceExW(LPCWSTR lpDirectoryName, PULARGE_INTEGER lpFreeBytesAvailableToCaller,
                         PULARGE_INTEGER lpTotalNumberOfBytes, PULARGE_INTEGER lpTotalNumberOfFreeBytes) {
  if (FaultFires("GetDiskFreeSpaceExW", Str(lpDirectoryName))) return FALSE;
  ResolvedPath rp;
  std::u16string dir = lpDirectoryName ? std::u16string(lpDirectoryName) : zvplatform::CurrentDirectory();
  if (DWORD e = ResolveExisting(dir.c_str(), &rp)) return Fail(e);
  if (!rp.stat.isDir) return Fail(ERROR_DIRECTORY);
  std::uint64_t total = 0, avail = 0;
  if (int r = host::Calls().statfs(rp.host.c_str(), &total, &avail); r < 0) return Fail(FromErrno(r));
  if (rp.drive && rp.drive->capacity) {
    total = *rp.drive->capacity;
    std::uint64_t used = TreeBytes(rp.drive->folder);
    avail = used < total ? total - used : 0;
  }
  if (rp.drive && rp.drive->free) avail = *rp.drive->free;
  if (rp.drive && rp.drive->kind == zm::DriveKind::CdRom && !rp.drive->capacity && !rp.drive->free) avail = 0;
  if (lpFreeBytesAvailableToCaller) lpFreeBytesAvailableToCaller->QuadPart = avail;
  if (lpTotalNumberOfBytes) lpTotalNumberOfBytes->QuadPart = total;
  if (lpTotalNumberOfFreeBytes) lpTotalNumberOfFreeBytes->QuadPart = avail;
  SetLastError(0);
  return TRUE;
}

// <Windows folder>\Temp\zv<pid>\, made private (0700) to this process.
DWORD GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer) {
  auto m = MachineOrFail();
  if (!m) return 0;
  if (FaultFires("GetTempPathW")) return 0;
  std::u16string path = m->Windows().folder + u"\\Temp\\zv" + zvplatform::Utf8ToUtf16(std::to_string(host::Calls().getpid()));
  ResolvedPath rp;
  if (DWORD e = ResolvePath(path, &rp)) {
    SetLastError(e);
    return 0;
  }
  if (!rp.Exists()) {
    std::size_t slash = rp.host.find_last_of('/');
    if (host::MakeDirs(rp.host.substr(0, slash)) < 0 || host::Calls().mkdir(rp.host.c_str(), 0700) < 0) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return 0;
    }
  }
  host::Calls().chmod(rp.host.c_str(), 0700);
  SetLastError(0);
  return CopyOut(rp.Full() + u"\\", lpBuffer, nBufferLength);
}

UINT GetWindowsDirectoryW(LPWSTR lpBuffer, UINT uSize) {
  if (FaultFires("GetWindowsDirectoryW")) return 0;
  auto m = MachineOrFail();
  if (!m) return 0;
  SetLastError(0);
  return CopyOut(m->Windows().folder, lpBuffer, uSize);
}

UINT GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize) {
  if (FaultFires("GetSystemDirectoryW")) return 0;
  auto m = MachineOrFail();
  if (!m) return 0;
  SetLastError(0);
  return CopyOut(m->Windows().folder + u"\\system32", lpBuffer, uSize);
}

DWORD GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer, LPWSTR* lpFilePart) {
  if (FaultFires("GetFullPathNameW", Str(lpFileName))) return 0;
  if (lpFilePart) *lpFilePart = nullptr;
  if (!lpFileName || !*lpFileName) {
    SetLastError(ERROR_INVALID_NAME);
    return 0;
  }
  zvplatform::WinPath w;
  if (DWORD e = zvplatform::ParseWindowsPath(lpFileName, zvplatform::CurrentDirectory(), &w)) {
    SetLastError(e);
    return 0;
  }
  std::u16string full = w.Full();
  bool keepSeparator = w.trailingSeparator && !w.components.empty();
  if (keepSeparator) full += u'\\';
  DWORD n = CopyOut(full, lpBuffer, nBufferLength);
  if (n == full.size() && lpFilePart && !keepSeparator && !w.components.empty())
    *lpFilePart = lpBuffer + (full.size() - w.components.back().size());
  SetLastError(0);
  return n;
}

DWORD GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer) {
  if (FaultFires("GetCurrentDirectoryW")) return 0;
  auto m = MachineOrFail();
  if (!m) return 0;
  SetLastError(0);
  return CopyOut(zvplatform::CurrentDirectory(), lpBuffer, nBufferLength);
}

BOOL SetCurrentDirectoryW(LPCWSTR lpPathName) {
  if (FaultFires("SetCurrentDirectoryW", Str(lpPathName))) return FALSE;
  ResolvedPath rp;
  if (DWORD e = ResolveExisting(lpPathName, &rp)) return Fail(e);
  if (!rp.stat.isDir) return Fail(ERROR_DIRECTORY);
  zvplatform::SetCurrentDirectoryPath(rp.Full());
  SetLastError(0);
  return TRUE;
}

namespace zvplatform {
namespace {
ModulePathLookup g_modulePathLookup = nullptr;
}
void SetModulePathLookup(ModulePathLookup lookup) { g_modulePathLookup = lookup; }
}  // namespace zvplatform

namespace {
std::mutex g_programPathLock;
std::u16string g_programPath;
}  // namespace

void zvplatform::SetProgramPath(std::u16string windowsPath) {
  std::lock_guard<std::mutex> guard(g_programPathLock);
  g_programPath = std::move(windowsPath);
}

DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
  if (FaultFires("GetModuleFileNameW")) return 0;
  auto m = MachineOrFail();
  if (!m) return 0;
  std::string hostPath;
  std::u16string programPath;
  if (!hModule || hModule == GetModuleHandleW(nullptr)) {  // the program, by NULL or by its handle
    std::lock_guard<std::mutex> guard(g_programPathLock);
    programPath = g_programPath;
  }
  if (!programPath.empty()) {
    // placed by SetProgramPath
  } else if (!hModule) {
    if (int r = host::Calls().executablePath(&hostPath); r < 0) {
      SetLastError(FromErrno(r));
      return 0;
    }
  } else if (!zvplatform::g_modulePathLookup || !zvplatform::g_modulePathLookup(hModule, &hostPath)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  std::u16string win;
  if (!programPath.empty()) {
    win = programPath;
  } else if (auto inside = zvplatform::WindowsPathFromHost(*m, hostPath)) {
    win = *inside;
  } else {
    win = m->Folders().modules + u"\\" + zvplatform::Utf8ToUtf16(hostPath.substr(hostPath.find_last_of('/') + 1));
  }
  if (!lpFilename || nSize == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (win.size() >= nSize) {
    std::copy(win.begin(), win.begin() + (nSize - 1), lpFilename);
    lpFilename[nSize - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nSize;
  }
  std::copy(win.begin(), win.end(), lpFilename);
  lpFilename[win.size()] = 0;
  SetLastError(0);
  return static_cast<DWORD>(win.size());
}
