// Volumes. Sections: construction and Init; drive letters; file system and space; the boot-sector
// label; Windows installations (folder, file version, identification); CZVVolumeInfo.
#include "disks/ZVVolume.h"

#include <cstring>
#include <vector>

#include "foundation/ZVHandles.h"
#include "foundation/ZVLog.h"
#include "foundation/ZVSystem.h"
#include "format/fat.h"
#include "format/le.h"
#include "format/ntfs.h"
#include "win/files.h"
#include "win/registry.h"
#include "win/system.h"
#include "win/text.h"
#include "win/version.h"
#include "win/volumes.h"

namespace zvlib {
namespace {

CZVLog& Log() { return *CZVLog::GetInstance(); }

// Copies at most 259 characters and always terminates.
void CopyField(WCHAR* field, const WCHAR* text) {
  size_t i = 0;
  // A null text gives an empty field; the destination needs room for MAX_PATH characters.
  for (; text && text[i] && i < MAX_PATH - 1; ++i) field[i] = text[i];
  field[i] = 0;
}

// Letter D gives "D:\", the root form that GetDriveTypeW and GetVolumeNameForVolumeMountPointW
// take.
CZVString RootOfLetter(WCHAR letter) {
  CZVString root;
  root.Format(u"%c:\\", letter);
  return root;
}

// Letter D gives "D:", the device name that DefineDosDeviceW defines or removes.
CZVString DeviceOfLetter(WCHAR letter) {
  CZVString name;
  name.Format(u"%c:", letter);
  return name;
}

bool ContainsNoCase(const wstring16& text, std::u16string_view part) {
  return zvplatform::ToLower(text).find(zvplatform::ToLower(part)) != wstring16::npos;
}

// Switches the two privileges an offline hive needs on or off; results are not looked at.
void HivePrivileges(BOOL enable) {
  // RegLoadKeyW and RegUnLoadKeyW need both privileges, so they are switched on before a hive is
  // loaded and off after it is unloaded.
  CZVSystem::EnablePrivilege(enable, u"SeBackupPrivilege");
  CZVSystem::EnablePrivilege(enable, u"SeRestorePrivilege");
}

// Offline hives are loaded under this name below HKEY_LOCAL_MACHINE; the "TEST\..." key paths in
// IdentifyWindows must start with the same name.
constexpr const WCHAR* kHiveKey = u"TEST";

}  // namespace

CZVVolume::CZVVolume() {
  m_MountPoint[0] = 0;
  m_VolumeName[0] = 0;
}

CZVVolume::~CZVVolume() = default;

// The exit line of a traced operation; the thread's last error is the volume's code afterwards.
BOOL CZVVolume::Exit(BOOL result) {
  // The result is handed back unchanged, so a caller can end with return Exit(...).
  Log().Exiting(int(result));
  SetLastError(m_Error.m_Code);
  return result;
}

void CZVVolume::SetVdsPartition(IZVVdsPartition* partition) {
  // The last owner to drop the interface calls its Release instead of deleting it; a null pointer
  // is stored as well, and the deleter skips it.
  m_VdsPartition.reset(partition, [](IZVVdsPartition* p) {
    if (p) p->Release();
  });
}

// With no drive letter, the partition is mounted under a free letter only long enough to learn its
// volume name, then the letter is removed and the mount point left empty. With a letter, the root
// becomes the mount point and ListPathNames may replace it. A name that cannot be found is no
// error: the call still answers TRUE with ERROR_SUCCESS.
BOOL CZVVolume::Init(DWORD dwDisk, DWORD dwPart) {
  Log().Entering(u"BOOL CZVVolume::Init(DWORD dwDisk=%u,DWORD dwPart=%u)", dwDisk, dwPart);
  m_PartitionNumber = dwPart;
  m_DiskNumber = dwDisk;
  m_MountPoint[0] = 0;
  m_VolumeName[0] = 0;
  WCHAR letter = FindDriveLetter(dwDisk, dwPart);
  // '.' is the no-letter marker of FindDriveLetter, GetFreeVolume and MountVolume.
  if (letter == u'.') {
    letter = MountVolume(dwDisk, dwPart);
    // No free letter, or the definition failed: the volume stays without name and mount point, and
    // this still counts as success.
    if (letter == u'.') {
      m_Error.Set(ERROR_SUCCESS);
      return Exit(TRUE);
    }
    CZVString root = RootOfLetter(letter);
    CopyField(m_MountPoint, root.c_str());
    if (!GetVolumeNameForVolumeMountPointW(m_MountPoint, m_VolumeName, MAX_PATH)) {
      DWORD code = GetLastError();
      Log().Error(u"Cannot retrieve Volume Name for %s - %u (%8.8X)", root, code, code);
      m_VolumeName[0] = 0;
    }
    // The letter was only borrowed to learn the name.
    DefineDosDeviceW(DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION, DeviceOfLetter(letter).c_str(), nullptr);
    // Emptied so that Root() and DevicePath() fall back on the volume name, since the borrowed
    // letter no longer exists.
    m_MountPoint[0] = 0;
    m_Error.Set(ERROR_SUCCESS);
    return Exit(TRUE);
  }
  CopyField(m_MountPoint, RootOfLetter(letter).c_str());
  if (!GetVolumeNameForVolumeMountPointW(m_MountPoint, m_VolumeName, MAX_PATH)) {
    DWORD code = GetLastError();
    Log().Error(u"Cannot retrieve Volume Name - %u (%8.8X)", code, code);
    m_VolumeName[0] = 0;
    m_Error.Set(ERROR_SUCCESS);
    return Exit(TRUE);
  }
  Log().Info(u"Volume Name: %s", m_VolumeName);
  BOOL ok = ListPathNames(m_VolumeName, false, letter);
  return Exit(ok);
}

BOOL CZVVolume::Init(LPCWSTR pstrVolumeID, DWORD dwDisk, DWORD dwPartitionNumber) {
  // Unlike Init(disk, partition), the volume name comes from the caller and a partition without a
  // letter is never mounted; a null id is the only failure.
  Log().Entering(u"BOOL CZVVolume::Init(LPCTSTR pstrVolumeID=%s,DWORD dwDisk=%u,DWORD dwPartitionNumber=%u)",
                 pstrVolumeID ? pstrVolumeID : u"", dwDisk, dwPartitionNumber);
  if (!pstrVolumeID) return Exit(m_Error.Set(ZV_ERROR_INVALID_ARG1));
  m_PartitionNumber = dwPartitionNumber;
  m_DiskNumber = dwDisk;
  m_MountPoint[0] = 0;
  m_VolumeName[0] = 0;
  // An empty id gives a volume with neither name nor mount point.
  if (!pstrVolumeID[0]) {
    m_Error.Set(ERROR_SUCCESS);
    return Exit(TRUE);
  }
  CopyField(m_VolumeName, pstrVolumeID);
  WCHAR letter = FindDriveLetter(dwDisk, dwPartitionNumber);
  if (letter == u'.') {
    m_Error.Set(ERROR_SUCCESS);
    return Exit(TRUE);
  }
  CopyField(m_MountPoint, RootOfLetter(letter).c_str());
  // The looked-up name goes to a scratch buffer, so m_VolumeName keeps the caller's id whatever
  // the lookup returns.
  WCHAR scratch[MAX_PATH] = {};
  if (!GetVolumeNameForVolumeMountPointW(m_MountPoint, scratch, MAX_PATH)) {
    DWORD code = GetLastError();
    Log().Error(u"Cannot retreive Volume Name - %u (%8.8X)", code, code);
    m_Error.Set(ERROR_SUCCESS);
    return Exit(TRUE);
  }
  BOOL ok = ListPathNames(scratch, true, letter);
  return Exit(ok);
}

// The volume's path names: when the first one is not the letter's root it becomes the mount point
// (and, for Init by id, the letter's device name is removed).
BOOL CZVVolume::ListPathNames(const CZVString& volumeName, bool removeLetterWhenMoved, WCHAR letter) {
  // The buffer starts at MAX_PATH characters; on ERROR_MORE_DATA, `needed` holds the length
  // required and the call is made once more with that size.
  std::vector<WCHAR> names(MAX_PATH, 0);
  DWORD needed = 0;
  if (!GetVolumePathNamesForVolumeNameW(volumeName.c_str(), names.data(), DWORD(names.size()), &needed)) {
    DWORD code = GetLastError();
    // Any other failure is not reported: the mount point stays as it is and the call answers
    // success.
    if (code != ERROR_MORE_DATA) {
      if (removeLetterWhenMoved) Log().Error(u"Cannot Find Volume Mount Point from %s", volumeName);
      m_Error.Set(ERROR_SUCCESS);
      return TRUE;
    }
    try {
      names.assign(needed, 0);
    } catch (const std::bad_alloc&) {
      // Running out of memory is the only failure this method returns.
      return m_Error.Set(ERROR_NOT_ENOUGH_MEMORY);
    }
    if (!GetVolumePathNamesForVolumeNameW(volumeName.c_str(), names.data(), DWORD(names.size()), &needed)) {
      Log().Error(u"Cannot Find Volume Mount Point from %s", volumeName);
      m_Error.Set(ERROR_SUCCESS);
      return TRUE;
    }
  }
  // The result is a list of zero-terminated names; data() points at the first, compared without
  // case. For example, with mount point "D:\" and first name "C:\Mount\Data\", the folder becomes
  // the mount point, and for Init by id the letter D: is removed.
  if (_wcsicmp(names.data(), m_MountPoint) != 0) {
    if (removeLetterWhenMoved)
      DefineDosDeviceW(DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION, DeviceOfLetter(letter).c_str(), nullptr);
    CopyField(m_MountPoint, names.data());
  }
  Log().Info(u"Real Volume Mount Point: %s", m_MountPoint);
  m_Error.Set(ERROR_SUCCESS);
  return TRUE;
}

BOOL CZVVolume::InitFromPaths(LPCWSTR volumeName, LPCWSTR mountPoint, DWORD disk, DWORD partition) {
  // Nothing is checked against the system: both texts are copied as given, cut at 259 characters.
  if (!volumeName) return m_Error.Set(ZV_ERROR_INVALID_ARG1);
  if (!mountPoint) return m_Error.Set(ZV_ERROR_INVALID_ARG2);
  CopyField(m_VolumeName, volumeName);
  CopyField(m_MountPoint, mountPoint);
  m_DiskNumber = disk;
  m_PartitionNumber = partition;
  return m_Error.Set(ERROR_SUCCESS);
}

// --- drive letters ---

WCHAR CZVVolume::FindDriveLetter(DWORD disk, DWORD partition) {
  // Only C through Z are scanned, and only fixed and removable drives; the first letter whose disk
  // and partition numbers both match wins, else '.'.
  for (WCHAR letter = u'C'; letter <= u'Z'; ++letter) {
    UINT type = GetDriveTypeW(RootOfLetter(letter).c_str());
    if (type != DRIVE_FIXED && type != DRIVE_REMOVABLE) continue;
    if (CZVSystem::GetDiskNumberFromLetter(letter) == LONG(disk) &&
        CZVSystem::GetPartitionNumberFromLetter(letter) == LONG(partition))
      return letter;
  }
  return u'.';
}

WCHAR CZVVolume::GetFreeVolume() {
  Log().Entering(u"TCHAR CZVVolume::GetFreeVolume()");
  for (WCHAR letter = u'C'; letter <= u'Z'; ++letter)
    if (GetDriveTypeW(RootOfLetter(letter).c_str()) == DRIVE_NO_ROOT_DIR) return Log().Exiting(letter);
  return Log().Exiting(WCHAR(u'.'));
}

WCHAR CZVVolume::MountVolume(DWORD dwDisk, DWORD dwPartitionNumber) {
  Log().Entering(u"TCHAR CZVVolume::MountVolume(DWORD dwDisk=%u, DWORD dwPartitionNumber=%u", dwDisk, dwPartitionNumber);
  CZVString target;
  // Disk 1, partition 2 gives "\device\harddisk1\partition2"; with DDD_RAW_TARGET_PATH it is taken
  // as a device path, not a DOS path.
  target.Format(u"\\device\\harddisk%d\\partition%d", int(dwDisk), int(dwPartitionNumber));
  WCHAR letter = GetFreeVolume();
  if (letter == u'.') return Log().Exiting(letter);
  // The letter stays defined after return; the caller has to remove it, as Init does once it has
  // the volume name.
  if (!DefineDosDeviceW(DDD_RAW_TARGET_PATH | DDD_NO_BROADCAST_SYSTEM, DeviceOfLetter(letter).c_str(), target.c_str()))
    return Log().Exiting(WCHAR(u'.'));
  return Log().Exiting(letter);
}

void CZVVolume::GetMountPoint(DWORD size, LPWSTR out) const {
  // Copies at most size - 1 characters and always terminates; a null or zero-sized buffer is left
  // untouched.
  if (!out || size == 0) return;
  size_t i = 0;
  for (; m_MountPoint[i] && i + 1 < size; ++i) out[i] = m_MountPoint[i];
  out[i] = 0;
}

void CZVVolume::GetVolumeName(DWORD size, LPWSTR out) const {
  // Same copying rules as GetMountPoint, for the volume name.
  if (!out || size == 0) return;
  size_t i = 0;
  for (; m_VolumeName[i] && i + 1 < size; ++i) out[i] = m_VolumeName[i];
  out[i] = 0;
}

// --- file system and space ---

CZVString CZVVolume::Root() const {
  // The mount point is preferred; when neither field is set the result is empty, which callers
  // report as ZV_ERROR_DISK_NOT_OPEN.
  if (m_MountPoint[0]) return CZVString(m_MountPoint);
  return CZVString(m_VolumeName);
}

BOOL CZVVolume::GetFileSystemName(LPWSTR out, DWORD size) {
  if (!out || size == 0) return m_Error.Set(ZV_ERROR_INVALID_ARG1);
  out[0] = 0;
  CZVString root = Root();
  if (root.empty()) return m_Error.Set(ZV_ERROR_DISK_NOT_OPEN);
  // GetVolumeInformationW wants a root ending in a backslash; the one is added only when just the
  // volume name is known and a VDS partition is set.
  if (!m_MountPoint[0] && m_VdsPartition && root.back() != u'\\') root += u"\\";
  WCHAR label[MAX_PATH] = {};
  DWORD serial = 0, maxComponent = 0, flags = 0;
  // Only the file system name (such as "NTFS") is kept; label, serial and flags are discarded.
  if (!GetVolumeInformationW(root.c_str(), label, MAX_PATH, &serial, &maxComponent, &flags, out, size)) {
    DWORD code = GetLastError();
    out[0] = 0;
    return m_Error.Set(code);
  }
  Log().Info(u"File System for %s: %s", root, out);
  return m_Error.Set(ERROR_SUCCESS);
}

// Used bytes are total minus free of the whole volume; the caller's quota (avail) plays no part.
// Zero is returned on failure as well, so m_Error tells the cases apart.
ULONGLONG CZVVolume::GetUsedSpace() {
  CZVString root = Root();
  if (root.empty()) {
    m_Error.Set(ZV_ERROR_DISK_NOT_OPEN);
    return 0;
  }
  ULARGE_INTEGER avail{}, total{}, free{};
  if (!GetDiskFreeSpaceExW(root.c_str(), &avail, &total, &free)) {
    m_Error.Set(GetLastError());
    return 0;
  }
  m_Error.Set(ERROR_SUCCESS);
  return total.QuadPart - free.QuadPart;
}

// --- the boot-sector label ---

CZVString CZVVolume::DevicePath() const {
  // "D:\" gives the volume device "\\.\D:"; a longer mount point is used as it is; otherwise the
  // volume name loses its trailing backslash, since with it CreateFileW would open the root folder
  // rather than the volume. Empty when neither is known.
  size_t mount = wcslen16(m_MountPoint);
  CZVString path;
  if (mount == 3) {
    path.Format(u"\\\\.\\%c:", m_MountPoint[0]);
  } else if (mount > 3) {
    path = m_MountPoint;
  } else if (m_VolumeName[0]) {
    path = m_VolumeName;
    while (!path.empty() && path.back() == u'\\') path.pop_back();
  }
  return path;
}

// Returns where the label lies: the NTFS offset when the OEM text matches, kOemIdOffset for a
// sector that passes the FAT checks, and 0 for neither.
DWORD CZVVolume::LabelOffset(const BYTE* sector) {
  namespace fat = zvformat::fat::boot;
  namespace ntfs = zvformat::ntfs::boot;
  if (std::memcmp(sector + ntfs::kOem, ntfs::kOemText, sizeof ntfs::kOemText) == 0) return kNtfsLabelOffset;
  // FAT: a jump at the start and a sane parameter block (sector size, cluster size, FAT count).
  WORD bytesPerSector = zvformat::Le16(sector + fat::kBytesPerSector);
  BYTE perCluster = sector[fat::kSectorsPerCluster];
  WORD reserved = zvformat::Le16(sector + fat::kReservedSectors);
  BYTE fats = sector[fat::kFatCount];
  bool jump = sector[fat::kJump] == fat::kJumpShort || sector[fat::kJump] == fat::kJumpNear;
  // Example: 512 bytes per sector and 8 sectors per cluster pass (8 & 7 == 0); 6 sectors per
  // cluster fail (6 & 5 == 4).
  bool sizes = (bytesPerSector == 512 || bytesPerSector == 1024 || bytesPerSector == 2048 || bytesPerSector == 4096) &&
               perCluster != 0 && (perCluster & (perCluster - 1)) == 0;
  if (jump && sizes && reserved >= 1 && (fats == 1 || fats == 2)) return kOemIdOffset;
  return 0;
}

BOOL CZVVolume::GetOEMID(LPWSTR out) {
  if (!out) return m_Error.Set(ZV_ERROR_INVALID_ARG1);
  out[0] = 0;
  CZVString device = DevicePath();
  if (device.empty()) return m_Error.Set(ZV_ERROR_DISK_NOT_OPEN);
  // The file system's name places the label on NTFS; without it the boot sector tells.
  WCHAR fileSystem[MAX_PATH] = {};
  // If the file system name cannot be read, ntfs stays false and LabelOffset decides from the
  // sector; the error this leaves in m_Error is overwritten below.
  const bool ntfs = GetFileSystemName(fileSystem, MAX_PATH) && _wcsicmp(fileSystem, u"NTFS") == 0;
  CZVHandle h(CreateFileW(device.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                          nullptr));
  if (!h.IsValid()) return m_Error.Set(GetLastError());
  BYTE sector[kBootSectorSize];
  DWORD got = 0;
  BOOL ok = ReadFile(h.Get(), sector, kBootSectorSize, &got, nullptr) && got == kBootSectorSize;
  // The code is taken before the handle is closed so closing cannot replace it; a short read
  // without an error code becomes ERROR_READ_FAULT.
  DWORD code = ok ? 0 : (GetLastError() ? GetLastError() : ERROR_READ_FAULT);
  h.Reset();
  if (!ok) return m_Error.Set(code);
  DWORD at = ntfs ? kNtfsLabelOffset : LabelOffset(sector);
  char label[kLabelLength + 1] = {};
  // A sector LabelOffset does not recognize is still read at kOemIdOffset; the extra byte of the
  // buffer keeps the label terminated.
  std::memcpy(label, sector + (at ? at : kOemIdOffset), kLabelLength);
  WCHAR wide[10] = {};
  // Converted with the ANSI code page; wide[9] is forced to zero, so at most 9 characters reach
  // the caller.
  MultiByteToWideChar(CP_ACP, 0, label, -1, wide, 10);
  wide[9] = 0;
  // Copies up to and including the terminator, so out needs room for 10 characters.
  for (size_t i = 0; i < 20 && (out[i] = wide[i]) != 0; ++i) {
  }
  Log().Info(u"OEMID: %s", out);
  return m_Error.Set(ERROR_SUCCESS);
}

// Reads the first sector of the volume, writes the recovery label where LabelOffset places it and
// writes the sector back. Unlike GetOEMID it does not ask for the file system name.
BOOL CZVVolume::SetOEMID() {
  CZVString device = DevicePath();
  if (device.empty()) return m_Error.Set(ZV_ERROR_DISK_NOT_OPEN);
  CZVHandle owned(CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr));
  if (!owned.IsValid()) return m_Error.Set(GetLastError());
  const HANDLE h = owned.Get();
  BYTE sector[kBootSectorSize];
  DWORD done = 0;
  DWORD code = ERROR_SUCCESS;
  if (!ReadFile(h, sector, kBootSectorSize, &done, nullptr) || done != kBootSectorSize) {
    code = GetLastError() ? GetLastError() : ERROR_READ_FAULT;
  } else if (DWORD at = LabelOffset(sector); at == 0) {
    // Neither NTFS nor FAT: a label written at either place could break the volume.
    code = ERROR_UNRECOGNIZED_VOLUME;
  } else {
    char ansi[kLabelLength + 1] = {};
    // Characters the code page lacks become "_"; the buffer is zeroed first, so a label shorter
    // than kLabelLength is padded with zeros.
    WideCharToMultiByte(CP_ACP, 0, kRecoveryLabel, -1, ansi, sizeof ansi, "_", nullptr);
    std::memcpy(sector + at, ansi, kLabelLength);
    // The read moved the file pointer past the sector, so it is set back to 0 before writing.
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) || !WriteFile(h, sector, kBootSectorSize, &done, nullptr) ||
        done != kBootSectorSize)
      code = GetLastError() ? GetLastError() : ERROR_WRITE_FAULT;
  }
  owned.Reset();
  return m_Error.Set(code);
}

bool CZVVolume::IsRecovery() {
  // Compared without case; a boot sector that cannot be read also answers false.
  WCHAR label[20] = {};
  return GetOEMID(label) && _wcsicmp(label, kRecoveryLabel) == 0;
}

// --- Windows installations ---

BOOL CZVVolume::FindWindowsFolder(LPWSTR out) {
  // Searches only the folders directly below the root for one holding both EXPLORER.EXE and
  // WIN.INI, stopping at the first; out gets its full path, such as "D:\Windows". A null out is
  // reported as ERROR_NOT_ENOUGH_MEMORY.
  if (!out) return m_Error.Set(ERROR_NOT_ENOUGH_MEMORY);
  out[0] = 0;
  CZVString root = Root();
  if (root.empty()) return m_Error.Set(ZV_ERROR_DISK_NOT_OPEN);
  if (root.back() != u'\\') root += u"\\";
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileW((root + u"*.*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return m_Error.Set(ERROR_FILE_NOT_FOUND);
  BOOL found = FALSE;
  do {
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
    if (!wcscmp16(data.cFileName, u".") || !wcscmp16(data.cFileName, u"..")) continue;
    CZVString folder = root + data.cFileName;
    if (PathFileExistsW((folder + u"\\EXPLORER.EXE").c_str()) && PathFileExistsW((folder + u"\\WIN.INI").c_str())) {
      CopyField(out, folder.c_str());
      found = TRUE;
    }
  } while (!found && FindNextFileW(find, &data));
  FindClose(find);
  Log().Info(u"Windows Folder: %s", out);
  return found ? (m_Error.Set(ERROR_SUCCESS)) : m_Error.Set(ERROR_FILE_NOT_FOUND);
}

BOOL CZVVolume::GetFileVersion(LPCWSTR path, DWORD* major, DWORD* minor, DWORD* build, DWORD* revision) {
  // The version comes from the FileVersion text of the first translation, not from the binary
  // version block; all four outputs are zeroed first, so any later failure leaves zeros.
  if (!path) return m_Error.Set(ZV_ERROR_INVALID_ARG1);
  if (!major) return m_Error.Set(ZV_ERROR_INVALID_ARG2);
  if (!minor) return m_Error.Set(ZV_ERROR_INVALID_ARG3);
  if (!build) return m_Error.Set(ZV_ERROR_INVALID_ARG4);
  if (!revision) return m_Error.Set(ZV_ERROR_INVALID_ARG5);
  *major = *minor = *build = *revision = 0;
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeW(path, &handle);
  if (size == 0) return m_Error.Set(GetLastError() ? GetLastError() : ERROR_RESOURCE_TYPE_NOT_FOUND);
  std::vector<BYTE> block;
  try {
    block.resize(size);
  } catch (const std::bad_alloc&) {
    return m_Error.Set(ERROR_NOT_ENOUGH_MEMORY);
  }
  if (!GetFileVersionInfoW(path, handle, size, block.data())) return m_Error.Set(GetLastError());
  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &value, &length) || length < 4)
    return m_Error.Set(GetLastError() ? GetLastError() : ERROR_RESOURCE_TYPE_NOT_FOUND);
  const BYTE* t = static_cast<const BYTE*>(value);
  CZVString query;
  // Translation words 0x0409 and 0x04B0 would give "\StringFileInfo\040904b0\FileVersion".
  query.Format(u"\\StringFileInfo\\%04x%04x\\FileVersion", unsigned(zvformat::Le16(t)),
               unsigned(zvformat::Le16(t + 2)));
  if (!VerQueryValueW(block.data(), query.c_str(), &value, &length) || !value)
    return m_Error.Set(GetLastError() ? GetLastError() : ERROR_RESOURCE_TYPE_NOT_FOUND);
  // "6.1.7601.17514 (win7sp1_rtm...)" or "5, 1, 2600, 5512": split at '.' when there is one.
  wstring16 text(static_cast<const WCHAR*>(value));
  WCHAR separator = text.find(u'.') != wstring16::npos ? u'.' : u',';
  DWORD* outputs[4] = {major, minor, build, revision};
  size_t pos = 0;
  // "6.1.7601.17514 (win7sp1...)" gives 6, 1, 7601, 17514, digits stopping at the space; "5, 1,
  // 2600, 5512" splits at commas, leading spaces skipped, and gives 5, 1, 2600, 5512. Parts that
  // are missing stay 0.
  for (DWORD* out : outputs) {
    if (pos > text.size()) break;
    size_t end = text.find(separator, pos);
    wstring16 part = text.substr(pos, end == wstring16::npos ? wstring16::npos : end - pos);
    size_t i = 0;
    while (i < part.size() && part[i] == u' ') ++i;
    DWORD v = 0;
    for (; i < part.size() && part[i] >= u'0' && part[i] <= u'9'; ++i) v = v * 10 + DWORD(part[i] - u'0');
    *out = v;
    if (end == wstring16::npos) break;
    pos = end + 1;
  }
  return m_Error.Set(ERROR_SUCCESS);
}

namespace {

// A text value of at most 512 bytes; empty when it cannot be read.
wstring16 ReadText(HKEY key, const WCHAR* name) {
  WCHAR buffer[256] = {};
  // One WCHAR is kept out of the size, so even a value that fills the rest ends on the zeroed last
  // element.
  DWORD size = sizeof(buffer) - sizeof(WCHAR), type = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS) return {};
  return wstring16(buffer);
}

}  // namespace

int CZVVolume::IdentifyWindows() {
  // -1 when no Windows folder is found or the major version is not 4, 5 or 6; 0 when the kernel
  // version cannot be read; otherwise a number built from version and edition as traced below.
  WCHAR windows[MAX_PATH] = {};
  if (!FindWindowsFolder(windows)) return -1;
  const CZVString folder(windows);
  WCHAR system[MAX_PATH] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  // "C:\Windows\System32" gives "C:\", the drive of the running system.
  const wstring16 systemDrive = wstring16(system).substr(0, 3);
  const bool wow64Folder = PathFileExistsW((folder + u"\\SYSWOW64").c_str());

  DWORD major = 0, minor = 0, build = 0, revision = 0;
  if (!GetFileVersion((folder + u"\\SYSTEM32\\KERNEL32.DLL").c_str(), &major, &minor, &build, &revision)) return 0;
  Log().Info(u"Version %u.%u.%u.%u", major, minor, build, revision);

  if (major == 6) {
    const bool hasDrive = folder.find(u":\\") != wstring16::npos;
    const wstring16 head = hasDrive ? folder.substr(0, 3) : wstring16(folder);
    // Compared without case: "C:\Windows" with a system drive of "C:\" counts as running, and the
    // live registry is read instead of loading that installation's hive file.
    const bool running = hasDrive && zvplatform::EqualsNoCase(head, systemDrive);
    if (running)
      Log().Info(u"Windows on %s is running", head);
    else
      Log().Info(u"Windows on %s is not running", head);
    bool loaded = false;
    HKEY key = nullptr;
    LONG opened;
    if (running) {
      opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0, KEY_READ, &key);
    } else {
      CZVString hive = folder + u"\\SYSTEM32\\CONFIG\\SOFTWARE";
      Log().Info(u"Hive: %s", hive);
      HivePrivileges(TRUE);
      loaded = RegLoadKeyW(HKEY_LOCAL_MACHINE, kHiveKey, hive.c_str()) == ERROR_SUCCESS;
      // Another installation's hive is only read: it must leave this identification unchanged.
      opened = loaded ? RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"TEST\\Microsoft\\Windows NT\\CurrentVersion", 0, KEY_READ, &key)
                      : LONG(ERROR_FILE_NOT_FOUND);
    }
    bool server = false, x64 = false;
    if (opened == ERROR_SUCCESS) {
      Log().Info(u"Microsoft\\Windows NT\\CurrentVersion found");
      // A value that cannot be read shows as empty and counts as neither server nor x64.
      const wstring16 edition = ReadText(key, u"EditionID");
      Log().Info(u"EditionID: %s", edition);
      server = ContainsNoCase(edition, u"server");
      const wstring16 lab = ReadText(key, u"BuildLabEx");
      Log().Info(u"BuildLabEx: %s", lab);
      x64 = !lab.empty() && !ContainsNoCase(lab, u"x86");
      RegCloseKey(key);
    }
    if (!running) {
      // Only our own load is undone: a "TEST" key that somebody else loaded stays.
      if (loaded) RegUnLoadKeyW(HKEY_LOCAL_MACHINE, kHiveKey);
      HivePrivileges(FALSE);
    }
    // Minor 1 with a BuildLabEx lacking "x86" and no "server" in EditionID gives 13 + 1 = 14; any
    // other minor with "server" and "x86" gives 9 + 2 = 11.
    return (minor == 1 ? 13 : 9) + (x64 ? 1 : 0) + (server ? 2 : 0);
  }
  if (major == 5) {
    // Minor 2 gives 7 and minors other than 1 give 3; for minor 1 a SYSWOW64 folder gives 8, else
    // the SYSTEM hive's ProductSuite decides.
    if (minor == 2) return 7;
    if (minor != 1) return 3;
    if (wow64Folder) return 8;
    const bool mediaCenter = PathFileExistsW((folder + u"\\EHOME\\EHSHELL.EXE").c_str());
    HivePrivileges(TRUE);
    CZVString hive = folder + u"\\SYSTEM32\\CONFIG\\SYSTEM";
    // A hive that cannot be loaded gives 3, with the privileges switched back off first.
    if (RegLoadKeyW(HKEY_LOCAL_MACHINE, kHiveKey, hive.c_str()) != ERROR_SUCCESS) {
      HivePrivileges(FALSE);
      return 3;
    }
    wstring16 suite;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"TEST\\CurrentControlSet\\Control\\ProductOptions", 0, KEY_READ, &key) ==
        ERROR_SUCCESS) {
      WCHAR buffer[256] = {};
      // Two WCHARs are kept out of the size, so the list always ends in a double terminator even
      // when the value fills the buffer.
      DWORD size = sizeof(buffer) - 2 * sizeof(WCHAR), type = 0;
      if (RegQueryValueExW(key, u"ProductSuite", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) == ERROR_SUCCESS) {
        // Each string of the list is added after a space: "A" and "B" give " A B".
        for (const WCHAR* s = buffer; *s && s < buffer + 256; s += wcslen16(s) + 1) {
          suite += u" ";
          suite += s;
        }
      }
      RegCloseKey(key);
    }
    suite = zvplatform::ToLower(suite);
    int result = 5;
    // Empty suite with EHOME\EHSHELL.EXE present gives 6; "server" anywhere gives 7; any other
    // non-empty suite gives 2; an empty suite without it stays 5.
    if (suite.empty() && mediaCenter)
      result = 6;
    else if (suite.find(u"server") != wstring16::npos)
      result = 7;
    else if (!suite.empty())
      result = 2;
    // Unloaded without a check, since this path is reached only after the load succeeded.
    RegUnLoadKeyW(HKEY_LOCAL_MACHINE, kHiveKey);
    HivePrivileges(FALSE);
    return result;
  }
  // Minor 90 gives 0, any other minor 1.
  if (major == 4) return minor == 90 ? 0 : 1;
  return -1;
}

// --- CZVVolumeInfo ---

HRESULT CZVVolumeInfo::GetZVVolumeIDFromDriveLetter(CZVString& outId, LPCWSTR drive, DWORD* outSerial) {
  Log().Entering(u"CZVVolumeInfo::GetZVVolumeIDFromDriveLetter(%s)", drive ? drive : u"");
  // The drive must be exactly three characters, such as "D:\".
  if (!drive || wcslen16(drive) != 3) return Log().Exiting(int(E_INVALIDARG));
  DWORD serial = 0, maxComponent = 0, flags = 0;
  if (!GetVolumeInformationW(drive, nullptr, 0, &serial, &maxComponent, &flags, nullptr, 0)) return Log().Exiting(int(E_FAIL));
  // The serial is written before the name lookup, so it can be set even when E_FAIL follows; outId
  // changes only on success.
  if (outSerial) *outSerial = serial;
  WCHAR name[MAX_PATH] = {};
  if (!GetVolumeNameForVolumeMountPointW(drive, name, MAX_PATH)) return Log().Exiting(int(E_FAIL));
  outId = name;
  return Log().Exiting(int(S_OK));
}

}  // namespace zvlib
