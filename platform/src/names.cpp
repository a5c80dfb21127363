// The Win32 file API, names: deleting, moving, folders, attributes, the shell's path helpers, full
// paths and the current folder. Sections:
//   names: DeleteFileW … SetFileAttributesW
//   shell path helpers
//   full paths and the current folder
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "machine/handles.h"
#include "platform/src/filecore.h"
#include "sim/volumes.h"
#include "win/errors.h"
#include "win/faults.h"
#include "win/files.h"
#include "win/text.h"

using namespace zvplatform::filecore;

// ---- names

namespace {

using zvplatform::HostFd;

std::string FolderOfHost(const std::string& hostPath) { return hostPath.substr(0, hostPath.find_last_of('/')); }

// The folder of a resolved path's last component, opened below the drive's root handle.
DWORD OpenParent(const ResolvedPath& rp, std::unique_ptr<HostFd>* dir, std::string* name) {
  *dir = std::make_unique<HostFd>(zvplatform::OpenResolvedParent(rp, name));
  return (*dir)->fd < 0 ? OpenError((*dir)->fd, FolderOfHost(rp.host), {.lastComponent = false}) : 0;
}

// The path below the drive's root as the file view names it (the real names of the components).
std::u16string BelowRoot(const ResolvedPath& rp) {
  std::u16string rest = zvplatform::WindowsNameOfHost(rp.host.substr(std::min(rp.root.size(), rp.host.size())));
  while (!rest.empty() && rest[0] == u'/') rest.erase(0, 1);
  for (char16_t& c : rest)
    if (c == u'/') c = u'\\';
  return rest;
}

std::u16string JoinComponents(const std::vector<std::u16string>& components) {
  std::u16string out;
  for (const std::u16string& c : components) out += (out.empty() ? u"" : u"\\") + c;
  return out;
}

}  // namespace

// Windows: a missing file 2 (3 for a missing folder on the way), a folder 5, a read-only file 5,
// a file open without FILE_SHARE_DELETE 32.
BOOL DeleteFileW(LPCWSTR lpFileName) {
  if (FaultFires("DeleteFileW", Str(lpFileName))) return FALSE;
  ResolvedPath rp;
  if (DWORD e = ResolveExisting(lpFileName, &rp)) return Fail(e);
  if (DWORD e = VolumeRefusesChange(rp)) return Fail(e);
  if (rp.stat.isDir || rp.IsRoot()) return Fail(ERROR_ACCESS_DENIED);
  if (!rp.stat.isLink && !rp.stat.writable) return Fail(ERROR_ACCESS_DENIED);
  DeleteClaim claim;
  if (DWORD e = claim.Take(rp)) return Fail(e);
  std::unique_ptr<HostFd> dir;
  std::string name;
  if (DWORD e = OpenParent(rp, &dir, &name)) return Fail(e);
  if (int r = host::Calls().unlinkAt(dir->fd, name.c_str(), false); r < 0) return Fail(HostError(r, "unlink", rp.host));
  zvplatform::NoteNameRemoved(rp.host);
  TrackDelete(rp.host);
  SetLastError(0);
  return TRUE;
}

BOOL MoveFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName) {
  return MoveFileExW(lpExistingFileName, lpNewFileName, MOVEFILE_COPY_ALLOWED);
}

namespace {

// Whether `handle` is open with delete access on the regular file `rp` names.
bool IsFileOf(const HostFile* handle, const ResolvedPath& rp) {
  if (!handle || handle->fd_ < 0 || !WantsDelete(handle->access) || !rp.stat.isRegular) return false;
  host::Stat st;
  return host::Calls().fstat(handle->fd_, &st) == 0 && st.device == rp.stat.device && st.inode == rp.stat.inode;
}

// Windows: a missing source 2/3; an existing target 183 unless REPLACE_EXISTING (a folder target is
// then 5); a folder cannot move to another drive (17); a file can with COPY_ALLOWED. A name that
// differs only in case from the source renames the source itself. A folder open without
// FILE_SHARE_DELETE is 32, one with anything open below it 5.
// A move of `lpExistingFileName` to `lpNewFileName`: 0 or the Win32 error. `durable`: the folders
// are flushed after the rename, so that the move is on disk when it returns; without, the rename
// reaches the disk with the folders' next flush (a copy to another file system is flushed anyway).
// `handle`: the file's own handle, with delete access, when the move is made through it.
DWORD Move(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags, bool durable,
           const HostFile* handle = nullptr) {
  ResolvedPath from, to;
  if (DWORD e = ResolveExisting(lpExistingFileName, &from)) return e;
  if (!lpNewFileName) return ERROR_INVALID_PARAMETER;
  if (DWORD e = ResolvePath(lpNewFileName, &to)) return e;
  if (DWORD e = VolumeRefusesChange(from)) return e;
  if (DWORD e = VolumeRefusesChange(to)) return e;
  if (to.win.kind == zvplatform::WinPath::Kind::Device || from.IsRoot() || to.IsRoot())
    return ERROR_ACCESS_DENIED;
  if (!to.ParentExists()) return ERROR_PATH_NOT_FOUND;
  bool same = to.Exists() && to.stat.device == from.stat.device && to.stat.inode == from.stat.inode;
  if (same) {
    // Only the case of the name changes: rename to the name as given.
    std::size_t slash = to.host.find_last_of('/');
    to.host = to.host.substr(0, slash + 1) + zvplatform::HostNameOfWindows(to.win.components.back());
  } else if (to.Exists()) {
    if (!(dwFlags & MOVEFILE_REPLACE_EXISTING)) return ERROR_ALREADY_EXISTS;
    if (to.stat.isDir || from.stat.isDir) return ERROR_ACCESS_DENIED;
    if (!to.stat.writable) return ERROR_ACCESS_DENIED;
  }
  // Both are held from the check through the rename, the replaced file first as Windows meets it.
  // The file moved through its own handle is held by that handle: its delete access met every open
  // of the file then, and refuses any later one that does not share delete.
  DeleteClaim replaced, moved;
  if (to.Exists() && !same)
    if (DWORD e = replaced.Take(to)) return e;
  if (!IsFileOf(handle, from))
    if (DWORD e = moved.Take(from)) return e;
  if (from.stat.isDir) {
    const HostFd folder(OpenResolved(from, host::kPathOnly | host::kDirectory | host::kNoFollow, 0));
    if (folder.fd >= 0 && AnythingOpenBelow(folder.fd)) return ERROR_ACCESS_DENIED;
  }
  bool otherVolume = from.root != to.root;
  if (otherVolume && (from.stat.isDir || !(dwFlags & MOVEFILE_COPY_ALLOWED))) return ERROR_NOT_SAME_DEVICE;
  if (otherVolume && !Fits(to.drive, to.Exists() ? to.stat.size : 0, from.stat.size, to.Exists() ? nullptr : &to.host))
    return ERROR_DISK_FULL;
  // A durable move is on disk when it returns: the folders are flushed after the rename; a copy to
  // another file system is flushed before its source goes.
  host::HostCalls& h = host::Calls();
  std::unique_ptr<HostFd> fromDir, toDir;
  std::string fromName, toName;
  if (DWORD e = OpenParent(from, &fromDir, &fromName)) return e;
  // A rename within one folder holds that folder once.
  const bool oneFolder = !otherVolume && FolderOfHost(from.host) == FolderOfHost(to.host);
  if (oneFolder)
    toName = to.host.substr(to.host.find_last_of('/') + 1);
  else if (DWORD e = OpenParent(to, &toDir, &toName))
    return e;
  const HostFd& toFolder = oneFolder ? *fromDir : *toDir;
  const char* call = "rename";
  int r = h.renameAt(fromDir->fd, fromName.c_str(), toFolder.fd, toName.c_str());
  const bool copied = r == -EXDEV;
  if (copied) {
    if (DWORD e = CopyHostFile(from, to)) return e;
    r = h.fsync(toFolder.fd);
    if (r < 0) {
      h.unlinkAt(toFolder.fd, toName.c_str(), false);
      return HostError(r, "fsync", to.host);
    }
    call = "unlink";
    r = h.unlinkAt(fromDir->fd, fromName.c_str(), false);
  }
  if (r < 0) return HostError(r, call, from.host);
  // The volume's raw file system is the same volume: its names follow the file view's.
  if (!copied && from.drive && from.win.kind == zvplatform::WinPath::Kind::Drive &&
      !zvsim::RenameInRawView(from.win.drive, BelowRoot(from), JoinComponents(to.win.components), nullptr)) {
    h.renameAt(toFolder.fd, toName.c_str(), fromDir->fd, fromName.c_str());
    return ERROR_WRITE_FAULT;
  }
  zvplatform::NoteNameRemoved(from.host);
  zvplatform::NoteNameAdded(to.host);
  if (!copied) TrackRename(from.host, to.host);
  if (!durable && !copied) return 0;
  r = h.fsync(copied ? fromDir->fd : toFolder.fd);
  if (r == 0 && !copied && FolderOfHost(from.host) != FolderOfHost(to.host)) r = h.fsync(fromDir->fd);
  if (r < 0) return HostError(r, "fsync", from.host);
  return 0;
}

}  // namespace

BOOL MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags) {
  if (FaultFires("MoveFileExW", Str(lpExistingFileName))) return FALSE;
  if (dwFlags & ~(MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH))
    return Fail(ERROR_INVALID_PARAMETER);
  if (DWORD e = Move(lpExistingFileName, lpNewFileName, dwFlags, true)) return Fail(e);
  SetLastError(0);
  return TRUE;
}

// Windows: a handle without DELETE access 5; an existing new name 183 unless ReplaceIfExists (a
// folder or a read-only file there: 5); another drive 17; a relative name (RootDirectory) is not
// served (87). Only FileRenameInfo is. The rename is not written through: it reaches the disk with
// the folder's next flush (FlushFileBuffers on the folder or on the volume).
BOOL SetFileInformationByHandle(HANDLE hFile, FILE_INFO_BY_HANDLE_CLASS FileInformationClass, LPVOID lpFileInformation,
                                DWORD dwBufferSize) {
  auto f = zvplatform::LookupHandleAs<zvplatform::FileObject>(hFile);
  if (!f) return Fail(ERROR_INVALID_HANDLE);
  if (FaultFires("SetFileInformationByHandle", f->path)) return FALSE;
  const auto* info = static_cast<const FILE_RENAME_INFO*>(lpFileInformation);
  if (FileInformationClass != FileRenameInfo || !info || dwBufferSize < sizeof(FILE_RENAME_INFO) ||
      info->RootDirectory || info->FileNameLength % sizeof(WCHAR) ||
      dwBufferSize < offsetof(FILE_RENAME_INFO, FileName) + info->FileNameLength)
    return Fail(ERROR_INVALID_PARAMETER);
  auto* file = dynamic_cast<HostFile*>(f.get());
  if (!file || !file->machine_ || file->fd_ < 0) return Fail(ERROR_INVALID_HANDLE);
  if (!WantsDelete(file->access)) return Fail(ERROR_ACCESS_DENIED);
  // The file where it is now, as its descriptor knows it.
  std::string real;
  if (const int r = host::Calls().fdPath(file->fd_, &real); r < 0) return Fail(HostError(r, "fdPath", file->hostPath_));
  const std::optional<std::u16string> now = zvplatform::WindowsPathFromHost(*file->machine_, real);
  if (!now) return Fail(ERROR_PATH_NOT_FOUND);
  const std::u16string name(info->FileName, info->FileNameLength / sizeof(WCHAR));
  if (DWORD e = Move(now->c_str(), name.c_str(), info->ReplaceIfExists ? MOVEFILE_REPLACE_EXISTING : 0, false, file))
    return Fail(e);
  SetLastError(0);
  return TRUE;
}

BOOL CreateHardLinkW(LPCWSTR lpFileName, LPCWSTR lpExistingFileName, LPSECURITY_ATTRIBUTES lpSecurityAttributes) {
  if (FaultFires("CreateHardLinkW", Str(lpFileName))) return FALSE;
  if (lpSecurityAttributes || !lpFileName) return Fail(ERROR_INVALID_PARAMETER);
  ResolvedPath from, to;
  if (DWORD e = ResolveExisting(lpExistingFileName, &from)) return Fail(e);
  if (DWORD e = ResolvePath(lpFileName, &to)) return Fail(e);
  if (DWORD e = VolumeRefusesChange(to)) return Fail(e);
  // A symbolic link gets no second name: one could lead off the drive.
  if (to.win.kind == zvplatform::WinPath::Kind::Device || from.stat.isDir || from.stat.isLink || from.IsRoot())
    return Fail(ERROR_ACCESS_DENIED);
  if (to.Exists()) return Fail(ERROR_ALREADY_EXISTS);
  if (!to.ParentExists()) return Fail(ERROR_PATH_NOT_FOUND);
  if (from.root != to.root) return Fail(ERROR_NOT_SAME_DEVICE);
  std::unique_ptr<HostFd> fromDir, toDir;
  std::string fromName, toName;
  if (DWORD e = OpenParent(from, &fromDir, &fromName)) return Fail(e);
  if (DWORD e = OpenParent(to, &toDir, &toName)) return Fail(e);
  if (int r = host::Calls().linkAt(fromDir->fd, fromName.c_str(), toDir->fd, toName.c_str()); r < 0)
    return Fail(HostError(r, "link", to.host));
  zvplatform::NoteNameAdded(to.host);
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
  if (DWORD e = VolumeRefusesChange(rp)) return Fail(e);
  if (rp.Exists()) return Fail(ERROR_ALREADY_EXISTS);
  if (!rp.ParentExists()) return Fail(ERROR_PATH_NOT_FOUND);
  std::unique_ptr<HostFd> dir;
  std::string name;
  if (DWORD e = OpenParent(rp, &dir, &name)) return Fail(e);
  if (int r = host::Calls().mkdirAt(dir->fd, name.c_str(), 0777); r < 0) return Fail(HostError(r, "mkdir", rp.host));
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

// Windows: 145 when not empty, 267 for a file, 2/3 when missing, 32 while the folder is open
// without FILE_SHARE_DELETE.
BOOL RemoveDirectoryW(LPCWSTR lpPathName) {
  if (FaultFires("RemoveDirectoryW", Str(lpPathName))) return FALSE;
  ResolvedPath rp;
  if (DWORD e = ResolveExisting(lpPathName, &rp)) return Fail(e);
  if (DWORD e = VolumeRefusesChange(rp)) return Fail(e);
  if (rp.IsRoot()) return Fail(ERROR_ACCESS_DENIED);
  // A link to a folder is removed itself, as Windows removes a folder's symbolic link or junction;
  // its target stays. A link to a file is no folder.
  const bool folderLink = rp.stat.isLink && LinkLeadsToFolder(rp);
  if (!rp.stat.isDir && !folderLink) return Fail(ERROR_DIRECTORY);
  DeleteClaim claim;
  if (DWORD e = claim.Take(rp)) return Fail(e);
  std::unique_ptr<HostFd> dir;
  std::string name;
  if (DWORD e = OpenParent(rp, &dir, &name)) return Fail(e);
  int r = host::Calls().unlinkAt(dir->fd, name.c_str(), !folderLink);
  if (r == -ENOTEMPTY || r == -EEXIST) return Fail(ERROR_DIR_NOT_EMPTY);
  if (r < 0) return Fail(HostError(r, "rmdir", rp.host));
  zvplatform::NoteNameRemoved(rp.host);
  SetLastError(0);
  return TRUE;
}

namespace {

// The attributes of an existing file or folder and what a listing shows of it, read below the
// drive's root (ReadNamed): a folder swapped for a link after the look-up shows nothing.
DWORD AttributesNamed(LPCWSTR path, ResolvedPath* rp, DWORD* attributes, host::Stat* shown) {
  if (DWORD e = ResolveExisting(path, rp)) return e;
  DWORD stored = 0;
  if (DWORD e = ReadNamed(rp, &stored)) return e;
  bool toFolder = false;
  *shown = ShownStat(*rp, &toFolder);
  *attributes = AttributesFrom(stored, rp->stat, toFolder);
  return 0;
}

}  // namespace

DWORD GetFileAttributesW(LPCWSTR lpFileName) {
  if (FaultFires("GetFileAttributesW", Str(lpFileName))) return INVALID_FILE_ATTRIBUTES;
  ResolvedPath rp;
  DWORD attributes = 0;
  host::Stat shown;
  if (DWORD e = AttributesNamed(lpFileName, &rp, &attributes, &shown)) {
    SetLastError(e);
    return INVALID_FILE_ATTRIBUTES;
  }
  SetLastError(0);
  return attributes;
}

BOOL GetFileAttributesExW(LPCWSTR lpFileName, GET_FILEEX_INFO_LEVELS fInfoLevelId, LPVOID lpFileInformation) {
  if (FaultFires("GetFileAttributesExW", Str(lpFileName))) return FALSE;
  if (fInfoLevelId != GetFileExInfoStandard || !lpFileInformation) return Fail(ERROR_INVALID_PARAMETER);
  ResolvedPath rp;
  DWORD attributes = 0;
  host::Stat st;
  if (DWORD e = AttributesNamed(lpFileName, &rp, &attributes, &st)) return Fail(e);
  auto* out = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(lpFileInformation);
  out->dwFileAttributes = attributes;
  out->ftCreationTime = CreationTime(st);
  out->ftLastAccessTime = FileTimeFromTicks(st.atimeTicks);
  out->ftLastWriteTime = FileTimeFromTicks(st.mtimeTicks);
  std::uint64_t size = st.isDir ? 0 : st.size;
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
  if (DWORD e = VolumeRefusesChange(rp)) return Fail(e);
  if (rp.stat.isLink) return Fail(ERROR_ACCESS_DENIED);
  // The file is changed through a handle on its name, taken below the drive's root: a link swapped
  // in meanwhile is refused, and one swapped in after changes nothing.
  host::HostCalls& h = host::Calls();
  const HostFd file(zvplatform::OpenResolved(rp, host::kPathOnly | host::kNoFollow, 0));
  if (file.fd < 0) return Fail(OpenError(file.fd, rp.host));
  host::Stat st;
  if (int r = h.fstat(file.fd, &st); r < 0) return Fail(HostError(r, "fstat", rp.host));
  if (st.isLink) return Fail(ERROR_ACCESS_DENIED);
  DWORD stored = dwFileAttributes & kStoredAttributes;
  if (st.isDir) {
    stored |= dwFileAttributes & FILE_ATTRIBUTE_READONLY;
  } else {
    unsigned mode = (dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? (st.mode & ~0222u) : (st.mode | 0200u);
    if (mode != st.mode) {
      if (int r = h.fchmod(file.fd, mode); r < 0) return Fail(HostError(r, "chmod", rp.host));
    }
  }
  bool present = false;
  DWORD before = StoredAttributes(file.fd, st.isDir, &present);
  if (stored != before || (present && stored == 0)) {
    int r = StoreAttributes(file.fd, stored);
    if (r < 0 && r != -ENOTSUP && r != -EOPNOTSUPP) return Fail(HostError(r, "setXattr", rp.host));
  }
  SetLastError(0);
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
  const HostFd dir(zvplatform::OpenResolved(rp, host::kPathOnly | host::kDirectory, 0));
  return dir.fd >= 0 && host::Calls().listDirAt(dir.fd, &list) == 0 && list.empty();
}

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

// ---- full paths and the current folder

DWORD GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer, LPWSTR* lpFilePart) {
  if (FaultFires("GetFullPathNameW", Str(lpFileName))) return 0;
  if (lpFilePart) *lpFilePart = nullptr;
  if (!lpFileName || !*lpFileName) {
    SetLastError(ERROR_INVALID_NAME);
    return 0;
  }
  // Windows hands a \\?\ path back as it is: no separator, dot or ".." is interpreted.
  if (const std::u16string_view given(lpFileName); given.substr(0, 4) == u"\\\\?\\") {
    DWORD n = CopyOut(std::u16string(given), lpBuffer, nBufferLength);
    const std::size_t cut = given.find_last_of(u'\\') + 1;
    if (n == given.size() && lpFilePart && cut < given.size()) *lpFilePart = lpBuffer + cut;
    SetLastError(0);
    return n;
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
