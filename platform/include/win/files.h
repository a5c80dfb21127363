// Files, folders, paths and drives: the Win32 file API over the simulated machine. Paths are
// Windows form (C:\dir\file, \\server\share\…, \\?\Volume{…}\…, \\.\device); "/" also separates.
#pragma once

#include <cstdint>
#include <string>

#include "win/types.h"

// ---- access, sharing, disposition, flags
constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD GENERIC_EXECUTE = 0x20000000u;
constexpr DWORD GENERIC_ALL = 0x10000000u;
constexpr DWORD FILE_READ_DATA = 0x0001;
constexpr DWORD FILE_LIST_DIRECTORY = 0x0001;
constexpr DWORD FILE_WRITE_DATA = 0x0002;
constexpr DWORD FILE_APPEND_DATA = 0x0004;
constexpr DWORD FILE_READ_EA = 0x0008;
constexpr DWORD FILE_WRITE_EA = 0x0010;
constexpr DWORD FILE_EXECUTE = 0x0020;
constexpr DWORD FILE_READ_ATTRIBUTES = 0x0080;
constexpr DWORD FILE_WRITE_ATTRIBUTES = 0x0100;
constexpr DWORD DELETE = 0x00010000;
constexpr DWORD READ_CONTROL = 0x00020000;
constexpr DWORD SYNCHRONIZE = 0x00100000;

constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD FILE_SHARE_DELETE = 0x4;

constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x00000001;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x00000002;
constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x00000004;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x00000010;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x00000020;
constexpr DWORD FILE_ATTRIBUTE_DEVICE = 0x00000040;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;
constexpr DWORD FILE_ATTRIBUTE_TEMPORARY = 0x00000100;
constexpr DWORD FILE_ATTRIBUTE_SPARSE_FILE = 0x00000200;
constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x00000400;
constexpr DWORD FILE_ATTRIBUTE_COMPRESSED = 0x00000800;
constexpr DWORD FILE_ATTRIBUTE_OFFLINE = 0x00001000;
constexpr DWORD FILE_ATTRIBUTE_NOT_CONTENT_INDEXED = 0x00002000;
constexpr DWORD FILE_ATTRIBUTE_ENCRYPTED = 0x00004000;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

// Reparse tags (WIN32_FIND_DATAW's dwReserved0 for a reparse point): a symbolic link, and the files
// of a host tree that Windows has no kind for, as Windows names them.
constexpr DWORD IO_REPARSE_TAG_SYMLINK = 0xA000000Cu;
constexpr DWORD IO_REPARSE_TAG_AF_UNIX = 0x80000023u;
constexpr DWORD IO_REPARSE_TAG_LX_FIFO = 0x80000024u;
constexpr DWORD IO_REPARSE_TAG_LX_CHR = 0x80000025u;
constexpr DWORD IO_REPARSE_TAG_LX_BLK = 0x80000026u;

constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000u;
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000u;
constexpr DWORD FILE_FLAG_NO_BUFFERING = 0x20000000u;
constexpr DWORD FILE_FLAG_RANDOM_ACCESS = 0x10000000u;
constexpr DWORD FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000u;
constexpr DWORD FILE_FLAG_DELETE_ON_CLOSE = 0x04000000u;
constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000u;
constexpr DWORD FILE_FLAG_POSIX_SEMANTICS = 0x01000000u;
constexpr DWORD FILE_FLAG_OPEN_REPARSE_POINT = 0x00200000u;
constexpr DWORD FILE_FLAG_OPEN_NO_RECALL = 0x00100000u;

constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;
constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;

// ---- records
struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];
};
using LPWIN32_FIND_DATAW = WIN32_FIND_DATAW*;
static_assert(sizeof(WIN32_FIND_DATAW) == 592);

enum GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard = 0, GetFileExMaxInfoLevel = 1 };
struct WIN32_FILE_ATTRIBUTE_DATA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
};
static_assert(sizeof(WIN32_FILE_ATTRIBUTE_DATA) == 36);

struct BY_HANDLE_FILE_INFORMATION {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD dwVolumeSerialNumber;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD nNumberOfLinks;
  DWORD nFileIndexHigh;
  DWORD nFileIndexLow;
};
using LPBY_HANDLE_FILE_INFORMATION = BY_HANDLE_FILE_INFORMATION*;
static_assert(sizeof(BY_HANDLE_FILE_INFORMATION) == 52);

// ---- handles and file contents
// dwFlagsAndAttributes: the FILE_ATTRIBUTE_* of a new file and the FILE_FLAG_* above. Served:
// WRITE_THROUGH, NO_BUFFERING (512-byte aligned offsets and lengths, else 87), RANDOM_ACCESS,
// SEQUENTIAL_SCAN, DELETE_ON_CLOSE, BACKUP_SEMANTICS (needed to open a folder), OPEN_REPARSE_POINT.
// OVERLAPPED, POSIX_SEMANTICS, OPEN_NO_RECALL and a template file are refused with 87.
HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped);
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped);
DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod);
BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                      DWORD dwMoveMethod);
DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh);
BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize);
BOOL SetEndOfFile(HANDLE hFile);
BOOL FlushFileBuffers(HANDLE hFile);
// Closes a handle of any kind (file, device, find, event, process).
BOOL CloseHandle(HANDLE hObject);
BOOL GetFileInformationByHandle(HANDLE hFile, LPBY_HANDLE_FILE_INFORMATION lpFileInformation);
BOOL GetFileTime(HANDLE hFile, LPFILETIME lpCreationTime, LPFILETIME lpLastAccessTime, LPFILETIME lpLastWriteTime);
BOOL SetFileTime(HANDLE hFile, const FILETIME* lpCreationTime, const FILETIME* lpLastAccessTime,
                 const FILETIME* lpLastWriteTime);
// Byte-range locks (advisory here; see files.cpp for what is served). A lock waits only through
// zvplatform::WaitForFileRange: LockFileEx needs LOCKFILE_FAIL_IMMEDIATELY.
constexpr DWORD LOCKFILE_FAIL_IMMEDIATELY = 0x1;
constexpr DWORD LOCKFILE_EXCLUSIVE_LOCK = 0x2;
BOOL LockFileEx(HANDLE hFile, DWORD dwFlags, DWORD dwReserved, DWORD nNumberOfBytesToLockLow,
                DWORD nNumberOfBytesToLockHigh, LPOVERLAPPED lpOverlapped);
BOOL UnlockFileEx(HANDLE hFile, DWORD dwReserved, DWORD nNumberOfBytesToUnlockLow, DWORD nNumberOfBytesToUnlockHigh,
                  LPOVERLAPPED lpOverlapped);

// ---- names
constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x2;
constexpr DWORD MOVEFILE_DELAY_UNTIL_REBOOT = 0x4;
constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x8;

BOOL DeleteFileW(LPCWSTR lpFileName);
BOOL MoveFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName);
// REPLACE_EXISTING, COPY_ALLOWED (a move across drives copies and deletes) and WRITE_THROUGH;
// DELAY_UNTIL_REBOOT is refused with 87.
BOOL MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags);
// A rename through a handle opened with DELETE access; only FileRenameInfo is served. Unlike
// MoveFileExW here, the rename is not written through: the folder's (or the volume's) next flush
// puts it on disk.
enum FILE_INFO_BY_HANDLE_CLASS : int { FileRenameInfo = 3 };
struct FILE_RENAME_INFO {
  union {
    BOOLEAN ReplaceIfExists;
    DWORD Flags;
  };
  HANDLE RootDirectory;  // null: FileName is a full path
  DWORD FileNameLength;  // in bytes, without a terminating null
  WCHAR FileName[1];
};
BOOL SetFileInformationByHandle(HANDLE hFile, FILE_INFO_BY_HANDLE_CLASS FileInformationClass, LPVOID lpFileInformation,
                                DWORD dwBufferSize);
// A second name of an existing file on the same drive. Windows: a missing file 2 (3 for a missing
// folder on the way), a folder 5, an existing new name 183, another drive 17; security attributes
// are not taken (87). A symbolic link is refused (5).
BOOL CreateHardLinkW(LPCWSTR lpFileName, LPCWSTR lpExistingFileName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
BOOL CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
// Creates every missing folder; ERROR_SUCCESS, ERROR_ALREADY_EXISTS, ERROR_FILE_EXISTS (a file is in
// the way), ERROR_BAD_PATHNAME (relative path) or the error of the failing step.
int SHCreateDirectoryExW(HWND hwnd, LPCWSTR pszPath, const SECURITY_ATTRIBUTES* psa);
BOOL RemoveDirectoryW(LPCWSTR lpPathName);
DWORD GetFileAttributesW(LPCWSTR lpFileName);
// READONLY (the write bit), HIDDEN, SYSTEM, ARCHIVE, TEMPORARY, NOT_CONTENT_INDEXED, NORMAL.
BOOL SetFileAttributesW(LPCWSTR lpFileName, DWORD dwFileAttributes);
BOOL GetFileAttributesExW(LPCWSTR lpFileName, GET_FILEEX_INFO_LEVELS fInfoLevelId, LPVOID lpFileInformation);

// ---- copying
constexpr DWORD COPY_FILE_FAIL_IF_EXISTS = 0x1;
constexpr DWORD COPY_FILE_RESTARTABLE = 0x2;
constexpr DWORD COPY_FILE_OPEN_SOURCE_FOR_WRITE = 0x4;
constexpr DWORD COPY_FILE_ALLOW_DECRYPTED_DESTINATION = 0x8;
constexpr DWORD PROGRESS_CONTINUE = 0;
constexpr DWORD PROGRESS_CANCEL = 1;
constexpr DWORD PROGRESS_STOP = 2;
constexpr DWORD PROGRESS_QUIET = 3;
constexpr DWORD CALLBACK_CHUNK_FINISHED = 0;
constexpr DWORD CALLBACK_STREAM_SWITCH = 1;
using LPPROGRESS_ROUTINE = DWORD (*)(LARGE_INTEGER TotalFileSize, LARGE_INTEGER TotalBytesTransferred,
                                     LARGE_INTEGER StreamSize, LARGE_INTEGER StreamBytesTransferred,
                                     DWORD dwStreamNumber, DWORD dwCallbackReason, HANDLE hSourceFile,
                                     HANDLE hDestinationFile, LPVOID lpData);

BOOL CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists);
// Copies contents, attributes and the last-write time. The routine is called once with
// CALLBACK_STREAM_SWITCH, then after every chunk with CALLBACK_CHUNK_FINISHED. PROGRESS_CANCEL,
// PROGRESS_STOP or *pbCancel set end the copy with ERROR_REQUEST_ABORTED and no target left.
// Flags: FAIL_IF_EXISTS, OPEN_SOURCE_FOR_WRITE, ALLOW_DECRYPTED_DESTINATION; RESTARTABLE is refused with 87.
BOOL CopyFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, LPPROGRESS_ROUTINE lpProgressRoutine,
                 LPVOID lpData, LPBOOL pbCancel, DWORD dwCopyFlags);

// ---- finding
// Windows' file-name wildcards (zvplatform::FileNameMatch in win/text.h): "*" and "*.*" every name,
// "*." names without a dot, "a?" also "a".
// Folders other than a root list "." and ".." first; then names in case-insensitive order.
HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData);
BOOL FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData);
enum FINDEX_INFO_LEVELS { FindExInfoStandard = 0, FindExInfoBasic = 1 };
enum FINDEX_SEARCH_OPS { FindExSearchNameMatch = 0, FindExSearchLimitToDirectories = 1, FindExSearchLimitToDevices = 2 };
constexpr DWORD FIND_FIRST_EX_CASE_SENSITIVE = 0x1;
constexpr DWORD FIND_FIRST_EX_LARGE_FETCH = 0x2;
// FindFirstFileW with FindExSearchLimitToDirectories: only the folders among the matches (links
// that show as folders among them), the other entries not read. No search filter, no other flag
// than FIND_FIRST_EX_LARGE_FETCH, no device search: 87.
HANDLE FindFirstFileExW(LPCWSTR lpFileName, FINDEX_INFO_LEVELS fInfoLevelId, LPVOID lpFindFileData,
                        FINDEX_SEARCH_OPS fSearchOp, LPVOID lpSearchFilter, DWORD dwAdditionalFlags);
BOOL FindClose(HANDLE hFindFile);

// ---- shell path helpers
BOOL PathFileExistsW(LPCWSTR pszPath);
BOOL PathIsDirectoryW(LPCWSTR pszPath);
BOOL PathIsDirectoryEmptyW(LPCWSTR pszPath);
// `pszSpec` may hold several patterns separated by ';' (blanks before each are ignored), matched
// against the last name of `pszFile` as FindFirstFileW matches; an empty spec matches nothing.
BOOL PathMatchSpecW(LPCWSTR pszFile, LPCWSTR pszSpec);
// Removes the last name and its backslash in place, keeping a root ("C:\", "\\"); TRUE when
// something was removed.
BOOL PathRemoveFileSpecW(LPWSTR pszPath);
// Appends a backslash unless the path ends with one or is empty; answers the terminator's address,
// or nullptr when the result would not fit in MAX_PATH units.
LPWSTR PathAddBackslashW(LPWSTR pszPath);

// ---- full paths and the current folder
// Buffer-filling calls answer the length written without the terminator, or, when the buffer is
// short, the size needed including the terminator.
DWORD GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer, LPWSTR* lpFilePart);
DWORD GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer);
BOOL SetCurrentDirectoryW(LPCWSTR lpPathName);

namespace zvplatform {
// FILETIME <-> its count of 100 ns steps since 1601-01-01 UTC (years 1601 to 30828; a FILETIME
// with its top bit set counts as negative).
FILETIME FileTimeFromTicks(std::int64_t ticks);
std::int64_t TicksOf(const FILETIME& ft);
// FILETIME <-> nanoseconds since 1970-01-01 UTC, which hold only the years 1678 to 2262.
FILETIME FileTimeFromUnixNs(std::int64_t ns);
std::int64_t UnixNsFromFileTime(const FILETIME& ft);
// Whole seconds since 1970-01-01 UTC, for any FILETIME.
std::int64_t UnixSecondsFromFileTime(const FILETIME& ft);
// Waits until a lock of this kind (exclusive or shared) on [offset, offset + length) of `file`
// would meet no lock of another handle or process, at most `milliseconds`: TRUE then (the range is
// not taken; LockFileEx takes it), FALSE with ERROR_WAIT_TIMEOUT. The wait is in real time whatever
// the clock, since the holder's time is real: a busy database waits for the process that holds it.
BOOL WaitForFileRange(HANDLE file, ULONGLONG offset, ULONGLONG length, BOOL exclusive, DWORD milliseconds);
}  // namespace zvplatform
