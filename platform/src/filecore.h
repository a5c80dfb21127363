// What the file areas share (files.cpp, names.cpp, copy.cpp, find.cpp, capacity.cpp and the drive
// and folder calls): attributes kept beside a host file, share modes, flush tracking, the host file
// behind a handle and path helpers. Platform-internal.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/hosterror.h"
#include "machine/fileobject.h"
#include "machine/machine.h"
#include "machine/paths.h"
#include "platform/src/lasterror.h"
#include "win/faults.h"
#include "win/files.h"

namespace zvplatform::filecore {

// What every file area names unqualified; each brings them in with `using namespace filecore`.
namespace host = zvplatform::host;
namespace zm = zvplatform::machine;
using zvplatform::Fail;
using zvplatform::FaultFires;
using zvplatform::FileTimeFromTicks;
using zvplatform::FileTimeFromUnixNs;
using zvplatform::ResolvedPath;
using zvplatform::ResolvePath;
using zvplatform::TicksOf;
using zvplatform::UnixNsFromFileTime;
using zvplatform::host::HostError;

inline std::u16string Str(LPCWSTR s) { return s ? std::u16string(s) : std::u16string(); }

// Copies `s` with its terminator when it fits; answers the length written, or the size needed
// (terminator included) when it does not.
DWORD CopyOut(const std::u16string& s, LPWSTR buf, DWORD size);

// The machine, or nullptr with ERROR_BAD_ENVIRONMENT as the last error.
std::shared_ptr<const zm::Machine> MachineOrFail();

// Resolves a path that must name a file or folder on a drive or share (not a device).
DWORD ResolveExisting(LPCWSTR path, ResolvedPath* rp);

// ERROR_WRITE_PROTECT for a path on a disc volume (CD, DVD, BD) or on a host folder a user named as
// a source, whose files no call may change, whatever the disc holds and however the host folder
// behind it is set; else 0.
inline DWORD VolumeRefusesChange(const ResolvedPath& rp) {
  return rp.drive && (rp.drive->kind == zm::DriveKind::CdRom || rp.drive->hostSource) ? ERROR_WRITE_PROTECT : 0;
}

// The Win32 code of a failed OpenResolved: a link on the way is ERROR_ACCESS_DENIED.
DWORD OpenError(int result, const std::string& hostPath, host::ErrnoUse use = {});

// Removes `name` from the folder open as `dirFd` when it is still the file open as `fd` (one this
// call made): never by a path, which may lead elsewhere since the file was made.
void RemoveIfStill(int dirFd, const std::string& name, int fd);
// The same for the file `rp` names, its folder opened below the drive's root.
void RemoveIfStill(const ResolvedPath& rp, int fd);

// ---- attributes

// Attribute bits kept in the extended attribute; READONLY and DIRECTORY come from the host.
constexpr DWORD kStoredAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED |
                                    FILE_ATTRIBUTE_OFFLINE;
constexpr const char* kAttributeXattr = "user.zv.attributes";

// The stored bits from the attribute's text; absent: a file is ARCHIVE (as a fresh file on
// Windows), a folder nothing.
DWORD ParseStored(const char* text, std::int64_t n, bool isDir);
int StoreAttributes(const std::string& hostPath, DWORD bits);
// The same through the descriptor of the file, once it is open.
DWORD StoredAttributes(int fd, bool isDir, bool* present = nullptr);
int StoreAttributes(int fd, DWORD bits);
// What a call that names a file reads of it: its stat (into `rp->stat`) and its stored bits, both
// through one descriptor opened below the drive's root with no link on the way, so that both are of
// one file of the drive whatever was swapped since the look-up. 0 or the Win32 error (a link met on
// the way: ERROR_ACCESS_DENIED).
DWORD ReadNamed(ResolvedPath* rp, DWORD* stored);
// Regular files a folder scan found without stored attributes, so that copying one need not ask
// the host again. A note holds while the file keeps its identity and change time (setting the
// attribute changes that time); a scan notes only files whose change time lies further before the
// scan's start (`scanStartNs`, host wall clock) than the coarsest step of file times, so that a
// later change cannot leave the time as it was.
void NoteWithoutStoredAttributes(const host::Stat& st, std::int64_t scanStartNs);
bool KnownWithoutStoredAttributes(const host::Stat& st);
// What a listing shows of `rp`: a link to a file inside its drive has the size and times of that
// file, which a copy reads through it (its own size, the length of its text, is no file's); another
// link has no size; anything else is as it is. `toFolder`: whether `rp` is a link to a folder of its
// drive, or a link out of it (never looked through: shown as a folder that cannot be listed).
host::Stat ShownStat(const ResolvedPath& rp, bool* toFolder = nullptr);
bool LinkLeadsToFolder(const ResolvedPath& rp);
// A link, and a file of the host that Windows has no kind for (a FIFO, a socket, a device node), is a
// reparse point with the tag Windows gives it; 0 for any other file.
DWORD ReparseTagOf(const host::Stat& st);
DWORD AttributesFrom(DWORD stored, const host::Stat& st, bool linkToFolder = false);
// Creation time: the host keeps none we can set, so the earlier of change and modification.
FILETIME CreationTime(const host::Stat& st);

// ---- capacity

// What the tree at `path` (a drive's folder, or a folder below it) occupies: its files' bytes, or
// with a `cluster` whole clusters for each file and for each folder's entries (a FAT short entry
// with its long-name parts for each name). Walked below the folder the machine holds for the
// drive, through descriptors: 0 for a path of no drive.
std::uint64_t TreeBytes(const std::string& path, DWORD cluster = 0);
// Bytes of one cluster of the drive's volume, from the boot sector of the partition that holds
// it; 0 for a drive on no disk of the machine (its use counted in bytes).
DWORD ClusterOf(const zm::DriveInfo* drive);
// Whether a file of `from` bytes may grow to `to` on the drive, in the drive's clusters;
// `newFile`: the host path of a file not there yet, whose entries its folder takes too. Only
// drives with a capacity in machine.xml can be full.
bool Fits(const zm::DriveInfo* drive, std::uint64_t from, std::uint64_t to, const std::string* newFile = nullptr);

// ---- open files

bool WantsRead(DWORD access);
bool WantsWrite(DWORD access);
bool WantsDelete(DWORD access);

// Share modes hold between the handles of every process of the machine through record locks on
// the bytes from kShareModes on (files.cpp); LockFileEx ranges end before them.
constexpr std::uint64_t kShareModes = 1ull << 62;

// Takes the place of an open (`access`, `share` as CreateFileW has them) of the file open as `fd`
// among the file's opens; false: a sharing violation. Held until `fd` closes.
bool ClaimShareMode(int fd, DWORD access, DWORD share);

// Whether a file or folder anywhere below the folder open as `folderFd` (an O_PATH one serves) is
// open (with data access) by any handle of the machine: Windows renames no folder while something
// in it is open. The walk stays below that descriptor, whatever the folder's path leads to by now.
bool AnythingOpenBelow(int folderFd);

// Deleting or renaming needs every open to share delete: a claim of delete access, held from the
// check through the act so that no open that denies delete comes in between.
class DeleteClaim {
 public:
  DeleteClaim() = default;
  ~DeleteClaim();
  DeleteClaim(const DeleteClaim&) = delete;
  DeleteClaim& operator=(const DeleteClaim&) = delete;
  // 0, or ERROR_SHARING_VIOLATION while another open of the file does not share delete.
  DWORD Take(const ResolvedPath& rp);

 private:
  int fd_ = -1;
};

// Flush tracking for power-cut tests (machine/powercut.h).
void TrackOpen(const std::string& hostPath, bool created, std::uint64_t length);
void TrackRename(const std::string& from, const std::string& to);
void TrackFlush(const std::string& hostPath, std::uint64_t length);
void TrackDelete(const std::string& hostPath);
// A volume's FlushFileBuffers on its file view: every file and rename below the host folder
// `folder` reaches the medium (the host file system's sync), and counts as flushed.
DWORD FlushFileView(const std::string& folder);

struct FileKey {
  std::uint64_t device, inode;
  bool operator<(const FileKey& o) const { return device != o.device ? device < o.device : inode < o.inode; }
};

struct DirectoryQuery;  // find.cpp

// A host file or folder behind a handle.
class HostFile : public FileObject {
 public:
  ~HostFile() override;
  DWORD Read(void* buf, DWORD n, std::uint64_t offset, DWORD* done) override;
  DWORD Write(const void* buf, DWORD n, std::uint64_t offset, DWORD* done) override;
  DWORD Size(std::uint64_t* size) override;
  DWORD SetEnd(std::uint64_t length) override;
  DWORD Flush() override;
  DWORD Information(BY_HANDLE_FILE_INFORMATION* out) override;
  DWORD Times(FILETIME* creation, FILETIME* accessTime, FILETIME* write) override;
  DWORD SetTimes(const FILETIME* creation, const FILETIME* accessTime, const FILETIME* write) override;
  bool IsDirectory() const override { return isDir_; }
  DWORD LockRange(std::uint64_t offset, std::uint64_t length, bool exclusive) override;
  DWORD UnlockRange(std::uint64_t offset, std::uint64_t length) override;
  bool RangeHeldByOther(std::uint64_t offset, std::uint64_t length, bool exclusive) override;

  int fd_ = -1;
  // A file opened for reading only: its size when it was opened. A read that comes short at or past
  // it is at the file's end, with no read more to learn it (one that comes short before it is read
  // on, as the file may have been cut meanwhile).
  std::uint64_t openedSize_ = ~std::uint64_t{0};
  bool isDir_ = false;
  bool isRoot_ = false;  // the root folder of its drive or share
  // NtQueryDirectoryFile's listing of this folder, from its first query on.
  std::shared_ptr<DirectoryQuery> query_;
  bool deleteOnClose_ = false;
  // With deleteOnClose_: the folder the file was opened in, held from the open on, from which it is
  // removed at the close (never by a path, which may lead elsewhere by then).
  int folderFd_ = -1;
  std::string hostPath_;
  const zm::DriveInfo* drive_ = nullptr;
  std::shared_ptr<const zm::Machine> machine_;  // keeps drive_ alive

 private:
  DWORD Failed(std::int64_t result, const char* call) const { return host::HostError(result, call, hostPath_); }
  void TrackFlushNow();
  void DeleteOwnFile();
  // The handle's own byte-range locks, as LockFileEx took them: Windows rules on overlaps between
  // them and counts every one, where the host keeps one lock per byte.
  struct HeldRange {
    std::uint64_t offset, length;
    bool exclusive;
  };
  std::mutex locksMu_;
  std::vector<HeldRange> locks_;
};

// Copies one resolved file (contents, mode, stored attributes, times) to a new name and flushes
// it, following no link. Used by moves across file systems.
DWORD CopyHostFile(const ResolvedPath& from, const ResolvedPath& to);

}  // namespace zvplatform::filecore
