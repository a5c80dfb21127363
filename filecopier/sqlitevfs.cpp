// The SQLite OS layer over the platform's Win32 file API. Sections:
//   locks (SQLite's five lock levels as byte-range locks of the file, between processes)
//   file methods (read, write, truncate, sync, size, locks)
//   layer methods (open, delete, access, full path, randomness, sleep, time)
//   busy waits
#include "filecopier/sqlitevfs.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "win/clock.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/system.h"
#include "win/text.h"

namespace zvfilecopier {

namespace {

constexpr const char* kVfsName = "zv-win32";
constexpr int kMaxPathUtf8 = 4096;  // SQLite's buffer for a full path, in bytes
constexpr int kSectorSize = 512;

// ---- locks

// SQLite's Unix layer locks these bytes of the database file (past the data: the page holding
// them is never used), and a sqlite3 shell on the same file honours them: a reader holds the
// shared range shared; the one writer to be holds the reserved byte; a writer about to write holds
// the pending byte, which keeps new readers out, then the shared range exclusively.
constexpr ULONGLONG kPendingByte = 0x40000000;
constexpr ULONGLONG kReservedByte = kPendingByte + 1;
constexpr ULONGLONG kSharedFirst = kPendingByte + 2;
constexpr DWORD kSharedSize = 510;

enum class Hold { kNone, kShared, kExclusive };

struct Range {
  ULONGLONG offset;
  DWORD length;
  bool exclusive;
};

struct PlatformFile {
  sqlite3_file base;  // first: SQLite sees this
  HANDLE handle = INVALID_HANDLE_VALUE;
  bool locked = false;  // a main database: takes part in the locks
  int level = SQLITE_LOCK_NONE;
  Hold shared = Hold::kNone;  // how the shared range is held
  bool reserved = false, pending = false;
  Range contended{};  // the lock the last SQLITE_BUSY could not take: what a busy wait waits for
};

PlatformFile* Of(sqlite3_file* f) { return reinterpret_cast<PlatformFile*>(f); }

OVERLAPPED At(sqlite3_int64 offset) {
  OVERLAPPED ov{};
  ov.Offset = static_cast<DWORD>(static_cast<ULONGLONG>(offset));
  ov.OffsetHigh = static_cast<DWORD>(static_cast<ULONGLONG>(offset) >> 32);
  return ov;
}

// ---- file methods

int Close(sqlite3_file* file) {
  PlatformFile* f = Of(file);
  // Closing the handle drops its locks.
  BOOL closed = f->handle == INVALID_HANDLE_VALUE || CloseHandle(f->handle);
  f->~PlatformFile();
  return closed ? SQLITE_OK : SQLITE_IOERR_CLOSE;
}

int Read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  OVERLAPPED ov = At(offset);
  DWORD done = 0;
  if (!ReadFile(Of(file)->handle, buffer, static_cast<DWORD>(amount), &done, &ov)) return SQLITE_IOERR_READ;
  if (done < static_cast<DWORD>(amount)) {
    // SQLite asks beyond the end of a short file and expects zeros there.
    std::memset(static_cast<char*>(buffer) + done, 0, static_cast<std::size_t>(amount) - done);
    return SQLITE_IOERR_SHORT_READ;
  }
  return SQLITE_OK;
}

int Write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
  const char* p = static_cast<const char*>(buffer);
  DWORD left = static_cast<DWORD>(amount);
  while (left > 0) {
    OVERLAPPED ov = At(offset);
    DWORD done = 0;
    if (!WriteFile(Of(file)->handle, p, left, &done, &ov) || done == 0) {
      const DWORD e = GetLastError();
      return e == ERROR_DISK_FULL || e == ERROR_HANDLE_DISK_FULL ? SQLITE_FULL : SQLITE_IOERR_WRITE;
    }
    p += done;
    offset += done;
    left -= done;
  }
  return SQLITE_OK;
}

int Truncate(sqlite3_file* file, sqlite3_int64 size) {
  LARGE_INTEGER at;
  at.QuadPart = size;
  if (!SetFilePointerEx(Of(file)->handle, at, nullptr, FILE_BEGIN) || !SetEndOfFile(Of(file)->handle))
    return SQLITE_IOERR_TRUNCATE;
  return SQLITE_OK;
}

int Sync(sqlite3_file* file, int) { return FlushFileBuffers(Of(file)->handle) ? SQLITE_OK : SQLITE_IOERR_FSYNC; }

int FileSize(sqlite3_file* file, sqlite3_int64* size) {
  LARGE_INTEGER s;
  if (!GetFileSizeEx(Of(file)->handle, &s)) return SQLITE_IOERR_FSTAT;
  *size = s.QuadPart;
  return SQLITE_OK;
}

bool Take(PlatformFile* f, const Range& r) {
  OVERLAPPED ov = At(static_cast<sqlite3_int64>(r.offset));
  return LockFileEx(f->handle, LOCKFILE_FAIL_IMMEDIATELY | (r.exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0), 0, r.length, 0,
                    &ov) != FALSE;
}

bool Drop(PlatformFile* f, const Range& r) {
  OVERLAPPED ov = At(static_cast<sqlite3_int64>(r.offset));
  return UnlockFileEx(f->handle, 0, r.length, 0, &ov) != FALSE;
}

int Busy(PlatformFile* f, const Range& r) {
  f->contended = r;
  return SQLITE_BUSY;
}

constexpr Range kPendingShared{kPendingByte, 1, false};
constexpr Range kPendingExclusive{kPendingByte, 1, true};
constexpr Range kReserved{kReservedByte, 1, true};
constexpr Range kSharedRange{kSharedFirst, kSharedSize, false};
constexpr Range kSharedRangeExclusive{kSharedFirst, kSharedSize, true};

// SQLite asks for SHARED, RESERVED or EXCLUSIVE and passes through PENDING on the way to EXCLUSIVE.
// The steps are those of SQLite's Unix layer, so that its processes and ours exclude each other.
int Lock(sqlite3_file* file, int level) {
  PlatformFile* f = Of(file);
  if (f->level >= level) return SQLITE_OK;
  if (!f->locked) {
    f->level = level;
    return SQLITE_OK;
  }
  switch (level) {
    case SQLITE_LOCK_SHARED: {
      // Through the pending byte: no new reader while a writer waits to write.
      if (f->level != SQLITE_LOCK_NONE) return SQLITE_MISUSE;
      if (!Take(f, kPendingShared)) return Busy(f, kPendingShared);
      const bool shared = Take(f, kSharedRange);
      Drop(f, kPendingShared);
      if (!shared) return Busy(f, kSharedRange);
      f->shared = Hold::kShared;
      break;
    }
    case SQLITE_LOCK_RESERVED:
      if (f->level != SQLITE_LOCK_SHARED) return SQLITE_MISUSE;
      if (!Take(f, kReserved)) return Busy(f, kReserved);
      f->reserved = true;
      break;
    case SQLITE_LOCK_EXCLUSIVE:
      if (f->level < SQLITE_LOCK_SHARED) return SQLITE_MISUSE;
      if (!f->pending) {
        if (!Take(f, kPendingExclusive)) return Busy(f, kPendingExclusive);
        f->pending = true;
        f->level = SQLITE_LOCK_PENDING;
      }
      // A lock of the platform does not change its kind: the shared one goes, then the exclusive
      // one comes. The pending byte keeps every other writer and every new reader out meanwhile.
      if (!Drop(f, kSharedRange)) return SQLITE_IOERR_LOCK;
      if (!Take(f, kSharedRangeExclusive)) {
        // Readers are still in: back to shared, still pending, so that no new one comes.
        if (!Take(f, kSharedRange)) {
          f->shared = Hold::kNone;
          return SQLITE_IOERR_LOCK;
        }
        return Busy(f, kSharedRangeExclusive);
      }
      f->shared = Hold::kExclusive;
      break;
    default:
      return SQLITE_MISUSE;
  }
  f->level = level;
  return SQLITE_OK;
}

int Unlock(sqlite3_file* file, int level) {
  PlatformFile* f = Of(file);
  if (f->level <= level) return SQLITE_OK;
  if (f->locked) {
    if (level == SQLITE_LOCK_SHARED && f->shared == Hold::kExclusive) {
      // Still pending: no other writer can take the range between the two steps.
      if (!Drop(f, kSharedRangeExclusive)) return SQLITE_IOERR_UNLOCK;
      f->shared = Hold::kNone;
      if (!Take(f, kSharedRange)) return SQLITE_IOERR_RDLOCK;
      f->shared = Hold::kShared;
    }
    if (f->pending && Drop(f, kPendingExclusive)) f->pending = false;
    if (f->reserved && Drop(f, kReserved)) f->reserved = false;
    if (level == SQLITE_LOCK_NONE && f->shared != Hold::kNone &&
        Drop(f, f->shared == Hold::kExclusive ? kSharedRangeExclusive : kSharedRange))
      f->shared = Hold::kNone;
    if (f->pending || f->reserved || (level == SQLITE_LOCK_NONE && f->shared != Hold::kNone))
      return SQLITE_IOERR_UNLOCK;
  }
  f->level = level;
  return SQLITE_OK;
}

// Whether any connection, of this process or another, holds RESERVED or more: a journal is then
// live, never one to roll back.
int CheckReservedLock(sqlite3_file* file, int* out) {
  PlatformFile* f = Of(file);
  *out = 0;
  if (!f->locked) return SQLITE_OK;
  if (f->reserved) {
    *out = 1;
    return SQLITE_OK;
  }
  // A look, not a lock: a lock taken to test would make another's RESERVED fail meanwhile.
  *out = zvplatform::WaitForFileRange(f->handle, kReservedByte, 1, FALSE, 0) ? 0 : 1;
  return SQLITE_OK;
}

int FileControl(sqlite3_file*, int, void*) { return SQLITE_NOTFOUND; }
int SectorSize(sqlite3_file*) { return kSectorSize; }
int DeviceCharacteristics(sqlite3_file*) { return 0; }

const sqlite3_io_methods kFileMethods = {
    1,    Close,  Read,  Write, Truncate, Sync, FileSize, Lock, Unlock, CheckReservedLock, FileControl, SectorSize,
    DeviceCharacteristics,
};

// ---- layer methods

wstring16 Wide(const char* utf8) { return utf8 ? zvplatform::Utf8ToUtf16(utf8) : wstring16(); }

// A fresh name in the process's temporary folder, for SQLite's nameless temporary files.
wstring16 TemporaryName(sqlite3_vfs* vfs) {
  WCHAR folder[MAX_PATH + 1] = {};
  DWORD n = GetTempPathW(MAX_PATH + 1, folder);
  if (n == 0 || n > MAX_PATH) return {};
  unsigned char random[8];
  vfs->xRandomness(vfs, sizeof random, reinterpret_cast<char*>(random));
  wstring16 name(folder, n);
  name += u"zvsqlite_";
  for (unsigned char b : random) {
    name += u"0123456789abcdef"[b >> 4];
    name += u"0123456789abcdef"[b & 15];
  }
  return name;
}

int Open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags) {
  PlatformFile* f = new (file) PlatformFile();
  const wstring16 path = name ? Wide(name) : TemporaryName(vfs);
  if (path.empty()) return SQLITE_CANTOPEN;
  const bool readOnly = (flags & SQLITE_OPEN_READONLY) != 0;
  DWORD disposition = OPEN_EXISTING;
  if ((flags & SQLITE_OPEN_CREATE) && (flags & SQLITE_OPEN_EXCLUSIVE)) disposition = CREATE_NEW;
  else if (flags & SQLITE_OPEN_CREATE) disposition = OPEN_ALWAYS;
  DWORD attributes = FILE_ATTRIBUTE_NORMAL;
  if ((flags & SQLITE_OPEN_DELETEONCLOSE) || !name) attributes |= FILE_FLAG_DELETE_ON_CLOSE;
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  f->handle = CreateFileW(path.c_str(), readOnly ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE, share, nullptr,
                          disposition, attributes, nullptr);
  int opened = flags;
  if (f->handle == INVALID_HANDLE_VALUE && !readOnly && !(flags & SQLITE_OPEN_CREATE) &&
      GetLastError() == ERROR_ACCESS_DENIED) {
    // A read-only file: SQLite then works read-only.
    f->handle = CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, attributes, nullptr);
    opened = (flags & ~SQLITE_OPEN_READWRITE) | SQLITE_OPEN_READONLY;
  }
  if (f->handle == INVALID_HANDLE_VALUE) return SQLITE_CANTOPEN;
  f->locked = (flags & SQLITE_OPEN_MAIN_DB) != 0;
  f->base.pMethods = &kFileMethods;
  if (outFlags) *outFlags = opened;
  return SQLITE_OK;
}

int Delete(sqlite3_vfs*, const char* name, int) {
  if (DeleteFileW(Wide(name).c_str())) return SQLITE_OK;
  const DWORD e = GetLastError();
  return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? SQLITE_IOERR_DELETE_NOENT : SQLITE_IOERR_DELETE;
}

int Access(sqlite3_vfs*, const char* name, int flags, int* out) {
  *out = 0;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(Wide(name).c_str(), GetFileExInfoStandard, &data)) {
    const DWORD e = GetLastError();
    return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? SQLITE_OK : SQLITE_IOERR_ACCESS;
  }
  switch (flags) {
    case SQLITE_ACCESS_EXISTS:
      // An empty file counts as absent: an empty journal is no journal to roll back.
      *out = data.nFileSizeHigh != 0 || data.nFileSizeLow != 0;
      break;
    case SQLITE_ACCESS_READWRITE:
      *out = !(data.dwFileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY));
      break;
    default:
      *out = 1;
  }
  return SQLITE_OK;
}

int FullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
  const wstring16 path = Wide(name);
  WCHAR full[kMaxPathUtf8];
  DWORD n = GetFullPathNameW(path.c_str(), kMaxPathUtf8, full, nullptr);
  const std::string utf8 = n > 0 && n < kMaxPathUtf8 ? zvplatform::Utf16ToUtf8(wstring16(full, n)) : std::string(name);
  if (static_cast<int>(utf8.size()) >= size) return SQLITE_CANTOPEN;
  std::memcpy(out, utf8.c_str(), utf8.size() + 1);
  return SQLITE_OK;
}

void* DlOpen(sqlite3_vfs*, const char*) { return nullptr; }
void DlError(sqlite3_vfs*, int size, char* out) {
  if (size > 0) out[0] = 0;
}
void (*DlSym(sqlite3_vfs*, void*, const char*))(void) { return nullptr; }
void DlClose(sqlite3_vfs*, void*) {}

// Journal nonces and temporary names: distinct per call, not secret.
int Randomness(sqlite3_vfs*, int size, char* out) {
  static std::mutex mu;
  static ULONGLONG state = 0;
  std::lock_guard<std::mutex> lock(mu);
  if (state == 0) state = zvplatform::Clock::Now() ^ (reinterpret_cast<ULONGLONG>(&state) << 16) ^ GetTickCount64();
  for (int i = 0; i < size; ++i) {
    state += 0x9E3779B97F4A7C15ull;
    ULONGLONG z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    out[i] = static_cast<char>(z ^ (z >> 31));
  }
  return size;
}

int SleepMicroseconds(sqlite3_vfs*, int microseconds) {
  Sleep(static_cast<DWORD>((microseconds + 999) / 1000));
  return microseconds;
}

// Julian day in milliseconds; 1601-01-01 (the FILETIME origin) is Julian day 2305813.5.
int CurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* now) {
  constexpr sqlite3_int64 kJulianMsAt1601 = 199222286400000LL;
  *now = kJulianMsAt1601 + static_cast<sqlite3_int64>(zvplatform::Clock::Now() / 10000);
  return SQLITE_OK;
}

int CurrentTime(sqlite3_vfs* vfs, double* now) {
  sqlite3_int64 ms = 0;
  CurrentTimeInt64(vfs, &ms);
  *now = static_cast<double>(ms) / 86400000.0;
  return SQLITE_OK;
}

int LastError(sqlite3_vfs*, int, char*) { return static_cast<int>(GetLastError()); }

sqlite3_vfs& TheVfs() {
  static sqlite3_vfs vfs = {
      2,           static_cast<int>(sizeof(PlatformFile)), kMaxPathUtf8, nullptr, kVfsName, nullptr,
      Open,        Delete, Access, FullPathname, DlOpen, DlError, DlSym, DlClose, Randomness, SleepMicroseconds,
      CurrentTime, LastError, CurrentTimeInt64, nullptr, nullptr, nullptr,
  };
  return vfs;
}

// ---- busy waits

// Waits for the lock the connection's last SQLITE_BUSY could not take; 0 (give up) once it stayed
// held for kBusyWaitMs. A lock held past kBusyQuietMs is told to the notice, with the file, before
// the rest of the wait. SQLite calls this only where a wait cannot deadlock.
int WaitForBusyLock(sqlite3* db, const BusyNotice* notice, int count) {
  // A lock that a wait finds free each time and the connection still cannot take: not a wait.
  constexpr int kMostRetries = 1000000;
  sqlite3_file* file = nullptr;
  if (count >= kMostRetries || sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
      !file || file->pMethods != &kFileMethods)
    return 0;
  const PlatformFile* f = Of(file);
  const Range& r = f->contended;
  if (r.length == 0) return 0;
  if (!notice || !*notice)
    return zvplatform::WaitForFileRange(f->handle, r.offset, r.length, r.exclusive, kBusyWaitMs) ? 1 : 0;
  if (zvplatform::WaitForFileRange(f->handle, r.offset, r.length, r.exclusive, kBusyQuietMs)) return 1;
  if (GetLastError() != ERROR_WAIT_TIMEOUT) return 0;
  const char* name = sqlite3_db_filename(db, "main");
  (*notice)(zvplatform::Utf8ToUtf16(name ? name : ""));
  return zvplatform::WaitForFileRange(f->handle, r.offset, r.length, r.exclusive, kBusyWaitMs - kBusyQuietMs) ? 1 : 0;
}

int WaitQuietly(void* db, int count) { return WaitForBusyLock(static_cast<sqlite3*>(db), nullptr, count); }

int WaitAndTell(void* context, int count) {
  const BusyWait* wait = static_cast<const BusyWait*>(context);
  return WaitForBusyLock(wait->db, &wait->notice, count);
}

}  // namespace

void WaitWhenBusy(sqlite3* db) { sqlite3_busy_handler(db, &WaitQuietly, db); }

void WaitWhenBusy(BusyWait* wait) { sqlite3_busy_handler(wait->db, &WaitAndTell, wait); }

const char* PlatformVfsName() {
  static std::once_flag once;
  std::call_once(once, [] { sqlite3_vfs_register(&TheVfs(), 0); });
  return kVfsName;
}

}  // namespace zvfilecopier
