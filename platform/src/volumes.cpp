// Volumes and drives from the machine description (the file view of a volume). Sections:
//   volume information
//   drives: types, letters, free space
#include "win/volumes.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "machine/burners.h"
#include "machine/machine.h"
#include "machine/optical.h"
#include "machine/paths.h"
#include "platform/src/rawdisks.h"
#include "platform/src/filecore.h"
#include "sim/volumes.h"
#include "win/errors.h"
#include "win/faults.h"
#include "win/text.h"

using namespace zvplatform::filecore;

namespace {

DWORD FlagsOf(std::u16string_view fs) {
  using zvplatform::EqualsNoCase;
  if (EqualsNoCase(fs, u"NTFS"))
    return FILE_CASE_SENSITIVE_SEARCH | FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK | FILE_PERSISTENT_ACLS |
           FILE_FILE_COMPRESSION | FILE_VOLUME_QUOTAS | FILE_SUPPORTS_SPARSE_FILES | FILE_SUPPORTS_REPARSE_POINTS |
           FILE_SUPPORTS_OBJECT_IDS | FILE_SUPPORTS_ENCRYPTION | FILE_NAMED_STREAMS;
  if (EqualsNoCase(fs, u"CDFS") || EqualsNoCase(fs, u"UDF"))
    return FILE_CASE_SENSITIVE_SEARCH | FILE_UNICODE_ON_DISK | FILE_READ_ONLY_VOLUME;
  return FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK;  // FAT, FAT32, exFAT
}

bool Put(const std::u16string& s, LPWSTR buf, DWORD size) {
  if (!buf) return true;
  if (size <= s.size()) return false;
  std::copy(s.begin(), s.end(), buf);
  buf[s.size()] = 0;
  return true;
}

// A volume root (X:\ or \\server\share\; NULL: that of the current folder) resolved; 0 or the error.
DWORD ResolveRoot(LPCWSTR lpRootPathName, zvplatform::ResolvedPath* rp) {
  const std::u16string root =
      lpRootPathName ? std::u16string(lpRootPathName) : zvplatform::CurrentDirectory().substr(0, 3);
  if (root.empty() || (root.back() != u'\\' && root.back() != u'/')) return ERROR_INVALID_NAME;
  if (DWORD e = zvplatform::ResolvePath(root, rp)) return e;
  return rp->IsRoot() ? 0 : ERROR_DIR_NOT_ROOT;
}

// Labels given at run time: machine state "labels", one "X=label" a line (UTF-8).
constexpr std::string_view kLabelsState = "labels";

bool StoredLabel(const zm::Machine& m, WCHAR letter, std::u16string* label) {
  const std::string text = zm::ReadState(m, kLabelsState);
  const std::string key = zvplatform::Utf16ToUtf8(std::u16string(1, letter)) + "=";
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    if (text.compare(pos, key.size(), key) == 0) {
      *label = zvplatform::Utf8ToUtf16(text.substr(pos + key.size(), end - pos - key.size()));
      return true;
    }
    pos = end + 1;
  }
  return false;
}

}  // namespace

BOOL SetVolumeLabelW(LPCWSTR lpRootPathName, LPCWSTR lpVolumeName) {
  if (zvplatform::FaultFires("SetVolumeLabelW", lpRootPathName ? lpRootPathName : u"")) return FALSE;
  auto m = zm::Current();
  if (!m) return Fail(ERROR_BAD_ENVIRONMENT);
  zvplatform::ResolvedPath rp;
  if (DWORD e = ResolveRoot(lpRootPathName, &rp)) return Fail(e);
  if (!rp.drive) return Fail(ERROR_ACCESS_DENIED);
  if (zvplatform::optical::Declared(*m, rp.drive->letter) || rp.drive->kind == zm::DriveKind::CdRom)
    return Fail(ERROR_WRITE_PROTECT);
  const std::u16string label = lpVolumeName ? std::u16string(lpVolumeName) : std::u16string();
  const bool fat = zvplatform::EqualsNoCase(rp.drive->fileSystem.substr(0, 3), u"FAT");
  if (label.size() > (fat ? 11u : 32u)) return Fail(ERROR_LABEL_TOO_LONG);
  if (label.find_first_of(u"\r\n") != std::u16string::npos) return Fail(ERROR_INVALID_NAME);
  // A volume on one of the machine's disks keeps its label in its file system, where other tools
  // read it; the label store answers for the file view.
  if (zvsim::LabelVolume(rp.drive->letter, label, nullptr) == zvsim::LabelResult::kFailed) return Fail(ERROR_WRITE_FAULT);
  const std::string key = zvplatform::Utf16ToUtf8(std::u16string(1, rp.drive->letter)) + "=";
  const int r = zm::UpdateState(*m, kLabelsState, [&](std::string text) {
    std::string out;
    for (std::size_t pos = 0; pos < text.size();) {
      std::size_t end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      if (text.compare(pos, key.size(), key) != 0) out += text.substr(pos, end - pos) + "\n";
      pos = end + 1;
    }
    return out + key + zvplatform::Utf16ToUtf8(label) + "\n";
  });
  if (r < 0) return Fail(ERROR_GEN_FAILURE);
  SetLastError(0);
  return TRUE;
}

BOOL GetVolumeInformationW(LPCWSTR lpRootPathName, LPWSTR lpVolumeNameBuffer, DWORD nVolumeNameSize,
                           LPDWORD lpVolumeSerialNumber, LPDWORD lpMaximumComponentLength,
                           LPDWORD lpFileSystemFlags, LPWSTR lpFileSystemNameBuffer, DWORD nFileSystemNameSize) {
  if (zvplatform::FaultFires("GetVolumeInformationW", lpRootPathName ? lpRootPathName : u"")) return FALSE;
  auto m = zm::Current();
  if (!m) return Fail(ERROR_BAD_ENVIRONMENT);
  zvplatform::ResolvedPath rp;
  if (DWORD e = ResolveRoot(lpRootPathName, &rp)) return Fail(e);
  std::u16string label, fs = u"NTFS";
  DWORD serial = 0;
  if (rp.drive) {
    label = rp.drive->label;
    StoredLabel(*m, rp.drive->letter, &label);
    fs = rp.drive->fileSystem;
    serial = rp.drive->serial;
    // A volume on one of the machine's disks: its boot sector says what it is.
    if (rp.drive->disk >= 0 && rp.drive->partition > 0)
      zvplatform::diskio::BootSectorVolumeInfo(*m, rp.drive->disk, DWORD(rp.drive->partition), &fs, &serial);
    // A disc in an optical drive: the volume name of its last session.
    if (zvplatform::optical::Declared(*m, rp.drive->letter) || zvplatform::burners::Bound(*m, rp.drive->letter)) {
      if (DWORD e = zvplatform::optical::VolumeInfo(*m, rp.drive->letter, &label, &serial)) return Fail(e);
      fs = u"CDFS";
    }
  } else {
    label = rp.win.share;
  }
  if (!Put(label, lpVolumeNameBuffer, nVolumeNameSize) || !Put(fs, lpFileSystemNameBuffer, nFileSystemNameSize))
    return Fail(ERROR_BAD_LENGTH);
  if (lpVolumeSerialNumber) *lpVolumeSerialNumber = serial;
  if (lpMaximumComponentLength) *lpMaximumComponentLength = 255;
  if (lpFileSystemFlags) *lpFileSystemFlags = FlagsOf(fs);
  SetLastError(0);
  return TRUE;
}

// ---- drives

namespace {

// The drive a root path names ("C:", "C:\", "\\?\Volume{…}\"), or nullptr.
const zm::DriveInfo* DriveOfRoot(const zm::Machine& m, const std::u16string& root) {
  zvplatform::WinPath w;
  if (zvplatform::ParseWindowsPath(root, zvplatform::CurrentDirectory(), &w) != 0 || !w.components.empty())
    return nullptr;
  // Letters defined at run time and partitions without a letter come from the disk layer.
  if (w.kind == zvplatform::WinPath::Kind::Drive) {
    const zm::DriveInfo* d = m.Drive(w.drive);
    return d && d->kind != zm::DriveKind::None ? d : zm::RuntimeDrive(m, w.drive);
  }
  if (w.kind == zvplatform::WinPath::Kind::Volume) {
    const zm::DriveInfo* d = m.DriveByGuid(w.guid);
    return d ? d : zm::VolumeDrive(m, w.guid);
  }
  return nullptr;
}

}  // namespace

UINT GetDriveTypeW(LPCWSTR lpRootPathName) {
  if (zvplatform::FaultFires("GetDriveTypeW", Str(lpRootPathName))) return DRIVE_UNKNOWN;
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
  if (zvplatform::FaultFires("GetLogicalDrives")) return 0;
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

namespace {

struct Space {
  std::uint64_t total = 0, avail = 0;
  DWORD sectorBytes = 512, clusterBytes = 0;
};

// From machine.xml when the drive says so: `capacity` makes free = capacity - what is in use (in
// the volume's clusters), `free` is reported as given; otherwise the host file system's figures.
// The cluster is the volume's own where a disk of the machine holds it, else the host's block.
DWORD SpaceOf(LPCWSTR directory, Space* space) {
  ResolvedPath rp;
  std::u16string dir = directory ? std::u16string(directory) : zvplatform::CurrentDirectory();
  if (DWORD e = ResolveExisting(dir.c_str(), &rp)) return e;
  if (!rp.stat.isDir) return ERROR_DIRECTORY;
  std::uint32_t block = 0;
  if (int r = host::Calls().statfs(rp.host.c_str(), &space->total, &space->avail, &block); r < 0)
    return HostError(r, "statfs", rp.host);
  space->clusterBytes = block;
  if (auto m = zm::Current(); m && rp.drive && rp.drive->disk >= 0 && rp.drive->partition > 0) {
    zvplatform::diskio::BootSectorInfo info;
    if (zvplatform::diskio::ReadBootSector(*m, rp.drive->disk, DWORD(rp.drive->partition), &info) && info.clusterBytes) {
      space->sectorBytes = info.sectorBytes;
      space->clusterBytes = info.clusterBytes;
    }
  }
  if (space->clusterBytes < space->sectorBytes || space->clusterBytes % space->sectorBytes) space->clusterBytes = space->sectorBytes;
  if (rp.drive && rp.drive->capacity) {
    space->total = *rp.drive->capacity;
    std::uint64_t used = TreeBytes(rp.drive->folder, ClusterOf(rp.drive));
    space->avail = used < space->total ? space->total - used : 0;
  }
  if (rp.drive && rp.drive->free) space->avail = *rp.drive->free;
  if (rp.drive && rp.drive->kind == zm::DriveKind::CdRom && !rp.drive->capacity && !rp.drive->free) space->avail = 0;
  return 0;
}

}  // namespace

BOOL GetDiskFreeSpaceExW(LPCWSTR lpDirectoryName, PULARGE_INTEGER lpFreeBytesAvailableToCaller,
                         PULARGE_INTEGER lpTotalNumberOfBytes, PULARGE_INTEGER lpTotalNumberOfFreeBytes) {
  if (zvplatform::FaultFires("GetDiskFreeSpaceExW", Str(lpDirectoryName))) return FALSE;
  Space space;
  if (DWORD e = SpaceOf(lpDirectoryName, &space)) return Fail(e);
  const std::uint64_t avail = space.avail, total = space.total;
  if (lpFreeBytesAvailableToCaller) lpFreeBytesAvailableToCaller->QuadPart = avail;
  if (lpTotalNumberOfBytes) lpTotalNumberOfBytes->QuadPart = total;
  if (lpTotalNumberOfFreeBytes) lpTotalNumberOfFreeBytes->QuadPart = avail;
  SetLastError(0);
  return TRUE;
}

BOOL GetDiskFreeSpaceW(LPCWSTR lpRootPathName, LPDWORD lpSectorsPerCluster, LPDWORD lpBytesPerSector,
                       LPDWORD lpNumberOfFreeClusters, LPDWORD lpTotalNumberOfClusters) {
  if (zvplatform::FaultFires("GetDiskFreeSpaceW", Str(lpRootPathName))) return FALSE;
  Space space;
  if (DWORD e = SpaceOf(lpRootPathName, &space)) return Fail(e);
  // Counts beyond 32 bits are cut to the most a DWORD holds, as Windows does.
  auto clusters = [&](std::uint64_t bytes) {
    return static_cast<DWORD>(std::min<std::uint64_t>(bytes / space.clusterBytes, 0xFFFFFFFFu));
  };
  if (lpSectorsPerCluster) *lpSectorsPerCluster = space.clusterBytes / space.sectorBytes;
  if (lpBytesPerSector) *lpBytesPerSector = space.sectorBytes;
  if (lpNumberOfFreeClusters) *lpNumberOfFreeClusters = clusters(space.avail);
  if (lpTotalNumberOfClusters) *lpTotalNumberOfClusters = clusters(space.total);
  SetLastError(0);
  return TRUE;
}
