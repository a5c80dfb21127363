// The SQLite OS layer over the platform's Win32 file API. Sections:
//   lock table (SQLite's five lock levels between the connections of this process)
//   file methods (read, write, truncate, sync, size, locks)
//   layer methods (open, delete, access, full path, randomness, sleep, time)
#include "filecopier/sqlitevfs.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <tuple>

#include "win/clock.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/text.h"

namespace zvfilecopier {

namespace {

constexpr const char* kVfsName = "zv-win32";
constexpr int kMaxPathUtf8 = 4096;  // SQLite's buffer for a full path, in bytes
constexpr int kSectorSize = 512;

// ---- lock table

// One database file, named by its volume and file index so that two spellings of a path share it.
using FileKey = std::tuple<DWORD, DWORD, DWORD>;

struct LockState {
  int readers = 0;         // connections holding SHARED or more
  bool reserved = false;   // a connection holds RESERVED (the one writer to be)
  bool pending = false;    // a writer waits for the readers to leave; no new reader
  bool exclusive = false;  // the writer writes
  int opens = 0;
};

struct LockTable {
  std::mutex mu;
  std::map<FileKey, LockState> files;
};

LockTable& Locks() {
  static LockTable t;
  return t;
}

struct PlatformFile {
  sqlite3_file base;  // first: SQLite sees this
  HANDLE handle = INVALID_HANDLE_VALUE;
  bool locked = false;  // a main database: takes part in the lock table
  FileKey key{};
  int level = SQLITE_LOCK_NONE;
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
  if (f->locked) {
    LockTable& t = Locks();
    std::lock_guard<std::mutex> lock(t.mu);
    auto it = t.files.find(f->key);
    if (it != t.files.end() && --it->second.opens == 0) t.files.erase(it);
  }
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

// SQLite asks for SHARED, RESERVED or EXCLUSIVE and passes through PENDING on the way to EXCLUSIVE.
int Lock(sqlite3_file* file, int level) {
  PlatformFile* f = Of(file);
  if (f->level >= level) return SQLITE_OK;
  if (!f->locked) {
    f->level = level;
    return SQLITE_OK;
  }
  LockTable& t = Locks();
  std::lock_guard<std::mutex> lock(t.mu);
  LockState& s = t.files[f->key];
  switch (level) {
    case SQLITE_LOCK_SHARED:
      if (s.pending || s.exclusive) return SQLITE_BUSY;
      ++s.readers;
      break;
    case SQLITE_LOCK_RESERVED:
      if (f->level != SQLITE_LOCK_SHARED) return SQLITE_MISUSE;
      if (s.reserved || s.pending || s.exclusive) return SQLITE_BUSY;
      s.reserved = true;
      break;
    case SQLITE_LOCK_EXCLUSIVE:
      if (f->level < SQLITE_LOCK_SHARED) return SQLITE_MISUSE;
      if (f->level < SQLITE_LOCK_PENDING) {
        // Another writer got here first (it holds RESERVED or PENDING without us holding RESERVED).
        if ((s.reserved && f->level < SQLITE_LOCK_RESERVED) || s.pending || s.exclusive) return SQLITE_BUSY;
        s.pending = true;
        s.reserved = true;
        f->level = SQLITE_LOCK_PENDING;
      }
      if (s.readers > 1) return SQLITE_BUSY;  // keeps PENDING: no new reader comes in meanwhile
      s.exclusive = true;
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
    LockTable& t = Locks();
    std::lock_guard<std::mutex> lock(t.mu);
    LockState& s = t.files[f->key];
    if (f->level >= SQLITE_LOCK_RESERVED) {
      s.reserved = false;
      s.pending = false;
      s.exclusive = false;
    }
    if (level == SQLITE_LOCK_NONE && f->level >= SQLITE_LOCK_SHARED) --s.readers;
  }
  f->level = level;
  return SQLITE_OK;
}

int CheckReservedLock(sqlite3_file* file, int* out) {
  PlatformFile* f = Of(file);
  *out = 0;
  if (!f->locked) return SQLITE_OK;
  LockTable& t = Locks();
  std::lock_guard<std::mutex> lock(t.mu);
  const LockState& s = t.files[f->key];
  *out = s.reserved || s.pending || s.exclusive;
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
  if (flags & SQLITE_OPEN_MAIN_DB) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(f->handle, &info)) {
      CloseHandle(f->handle);
      f->handle = INVALID_HANDLE_VALUE;
      return SQLITE_CANTOPEN;
    }
    f->key = FileKey{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    f->locked = true;
    LockTable& t = Locks();
    std::lock_guard<std::mutex> lock(t.mu);
    ++t.files[f->key].opens;
  }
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

}  // namespace

const char* PlatformVfsName() {
  static std::once_flag once;
  std::call_once(once, [] { sqlite3_vfs_register(&TheVfs(), 0); });
  return kVfsName;
}

}  // namespace zvfilecopier
