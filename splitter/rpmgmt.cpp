// Recovery-partition mounting: the recovery volume found on the fixed drives by its boot-sector
// label, or its partition mapped on a free drive letter through the system's DOS device names.
#include "splitter/rpmgmt.h"

#include <cstring>

#include "disks/ZVDisk.h"
#include "foundation/ZVSystem.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/text.h"
#include "win/volumes.h"

namespace {

// Both scans below count down from this letter to kLastLetter inclusive, relying on the letters
// being consecutive code units, so 23 letters are tried, and a higher letter is always found
// first.
constexpr WCHAR kFirstLetter = u'Y';  // Z is never used, nor A and B
constexpr WCHAR kLastLetter = u'C';
constexpr DWORD kMaxCopy = 0x7FFFFFFF;
constexpr HRESULT kNoMountPoint = static_cast<HRESULT>(0x8007000F);    // ERROR_INVALID_DRIVE
constexpr HRESULT kNoSystemDisk = static_cast<HRESULT>(0x80070003);    // ERROR_PATH_NOT_FOUND
constexpr HRESULT kNoFreeLetter = static_cast<HRESULT>(0x800710DF);    // every letter from C to Y in use
constexpr const WCHAR* kRecoveryLabel = u"RECOVERY";

// Copies `text` into a caller's buffer of `size` characters, cut and always terminated.
void CopyOut(const WCHAR* text, LPWSTR buffer, DWORD size) {
  // A null buffer, a zero size or a size above kMaxCopy writes nothing at all, not even a
  // terminator.
  if (!buffer || size < 1 || size > kMaxCopy) return;
  DWORD n = 0;
  // One place is kept for the terminator: with size 3 and "Y:\", "Y:" is copied and buffer[2]
  // becomes 0.
  while (n + 1 < size && text[n]) {
    buffer[n] = text[n];
    ++n;
  }
  buffer[n] = 0;
}

// GetDriveTypeW and GetVolumeInformationW take a root with its trailing backslash, so "X:\" is
// built rather than "X:".
std::u16string Root(WCHAR letter) { return std::u16string{letter, u':', u'\\'}; }

}  // namespace

CRPMgmt::CRPMgmt() { m_szMountPoint[0] = 0; }

CRPMgmt::~CRPMgmt() {
  // A letter that was already showing the volume has m_bKeepLetter TRUE and is left alone.
  if (!m_bKeepLetter && m_szMountPoint[0]) RemoveLetter(m_szMountPoint[0]);
}

// After this, neither the destructor nor Unmount removes any letter on this object's behalf.
void CRPMgmt::Forget() {
  m_szMountPoint[0] = 0;
  m_bKeepLetter = TRUE;
}

// With no target, this removes the most recent definition of "X:", whichever process made it.
HRESULT CRPMgmt::RemoveLetter(WCHAR chLetter) {
  const WCHAR device[] = {chLetter, u':', 0};
  if (!DefineDosDeviceW(DDD_REMOVE_DEFINITION | DDD_RAW_TARGET_PATH, device, nullptr))
    return HRESULT_FROM_WIN32(GetLastError());
  return S_OK;
}

HRESULT CRPMgmt::Mount(int iDisk) {
  // A letter this object mapped is still the recovery volume's: mounting again changes nothing.
  if (!m_bKeepLetter && m_szMountPoint[0]) return S_OK;
  WCHAR root[MAX_PATH] = {};
  // A fixed drive that already shows the recovery volume is used as it is and marked kept, so
  // unmounting leaves it.
  if (FindRecoveryVolume(root, MAX_PATH)) {
    CopyOut(root, m_szMountPoint, MAX_PATH);
    m_bKeepLetter = TRUE;
    return S_OK;
  }
  // Drops any earlier mount point before the disk is searched, so a failure below leaves none.
  Forget();
  if (iDisk == -1) {
    WCHAR system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    // system[0] is the drive letter of the system folder, which picks the disk to search.
    iDisk = zvlib::CZVSystem::GetDiskNumberFromLetter(system[0]);
    if (iDisk == -1) return kNoSystemDisk;
  }
  zvlib::CZVDisk disk;
  disk.m_DiskNumber = static_cast<DWORD>(iDisk);
  if (!disk.Open()) return HRESULT_FROM_WIN32(disk.m_Error.m_Code);
  if (!disk.Enumerate()) {
    const DWORD code = disk.m_Error.m_Code;
    disk.Close();
    return HRESULT_FROM_WIN32(code);
  }
  zvlib::CZVPartition recovery = disk.GetRecoveryPartition();
  // A zero length means the disk has no recovery partition.
  if (recovery.m_Length == 0) {
    disk.Close();
    return kNoMountPoint;
  }
  WCHAR shown[MAX_PATH] = {};
  recovery.m_Volume.GetMountPoint(MAX_PATH, shown);
  disk.Close();
  // A mount point the partition already has is used as is; m_bKeepLetter is still TRUE from
  // Forget, so it is never removed here.
  if (shown[0]) {
    CopyOut(shown, m_szMountPoint, MAX_PATH);
    return S_OK;
  }
  zvlib::CZVString target;
  // With disk 0 and partition 4 this gives "\device\harddisk0\partition4", which
  // DDD_RAW_TARGET_PATH makes the system take as a device path.
  target.Format(u"\\device\\harddisk%d\\partition%d", iDisk, recovery.m_PartitionNumber);
  const WCHAR letter = GetFreeLetter();
  // '.' is GetFreeLetter's answer when every letter from Y down to C has a drive.
  if (letter == u'.') return kNoFreeLetter;
  const WCHAR device[] = {letter, u':', 0};
  // DDD_NO_BROADCAST_SYSTEM keeps the new letter from being announced to every window.
  if (!DefineDosDeviceW(DDD_RAW_TARGET_PATH | DDD_NO_BROADCAST_SYSTEM, device, target.c_str()))
    return HRESULT_FROM_WIN32(GetLastError());
  CopyOut(Root(letter).c_str(), m_szMountPoint, MAX_PATH);
  // FALSE marks the letter as this object's, so Unmount and the destructor remove it.
  m_bKeepLetter = FALSE;
  return S_OK;
}

HRESULT CRPMgmt::Unmount(bool bForce) {
  // If removal fails, the mount point is kept, so a later call can try again.
  if (!m_bKeepLetter && m_szMountPoint[0]) {
    const HRESULT hr = RemoveLetter(m_szMountPoint[0]);
    if (FAILED(hr)) return hr;
    Forget();
  }
  if (!bForce) return S_OK;
  std::u16string found;
  // If this object's own letter was just removed, the search no longer finds it; any other letter
  // showing the volume is removed, whoever mapped it.
  if (!FindRecoveryVolume(found)) return S_OK;
  const HRESULT hr = RemoveLetter(found[0]);
  if (SUCCEEDED(hr) && m_szMountPoint[0] == found[0]) Forget();
  return hr;
}

HRESULT CRPMgmt::GetMountPoint(std::u16string& strMountPoint) {
  WCHAR buffer[MAX_PATH] = {};
  const HRESULT hr = GetMountPoint(buffer, MAX_PATH);
  // Copied even on failure, so the string is empty when there is no mount point.
  strMountPoint = buffer;
  return hr;
}

HRESULT CRPMgmt::GetMountPoint(LPWSTR lpszMountPoint, DWORD nSize) {
  if (!lpszMountPoint) return E_INVALIDARG;
  CopyOut(m_szMountPoint, lpszMountPoint, nSize);
  // The result depends on the stored mount point, not on the copy: a copy cut short still returns
  // S_OK.
  return m_szMountPoint[0] ? S_OK : kNoMountPoint;
}

bool CRPMgmt::FindRecoveryVolume(std::u16string& strRoot) {
  WCHAR buffer[MAX_PATH] = {};
  const BOOL found = FindRecoveryVolume(buffer, MAX_PATH);
  strRoot = buffer;
  return found != FALSE;
}

BOOL CRPMgmt::FindRecoveryVolume(LPWSTR lpszRoot, DWORD nSize) {
  for (WCHAR letter = kFirstLetter; letter >= kLastLetter; --letter) {
    // Only fixed drives have their boot sector read; every other kind is skipped without being
    // opened.
    if (GetDriveTypeW(Root(letter).c_str()) != DRIVE_FIXED || !IsRecoveryVolume(letter)) continue;
    CopyOut(Root(letter).c_str(), lpszRoot, nSize);
    return TRUE;
  }
  return FALSE;
}

WCHAR CRPMgmt::GetFreeLetter() {
  for (WCHAR letter = kFirstLetter; letter >= kLastLetter; --letter)
    if (GetDriveTypeW(Root(letter).c_str()) == DRIVE_NO_ROOT_DIR) return letter;
  return u'.';
}

BOOL CRPMgmt::IsRecoveryVolume(WCHAR chLetter) {
  // The label offset depends on the file system; a drive whose file system cannot be read is
  // treated as not NTFS.
  const DWORD offset = IsNTFS(chLetter) ? zvlib::kNtfsLabelOffset : zvlib::kOemIdOffset;
  const WCHAR device[] = {u'\\', u'\\', u'.', u'\\', chLetter, u':', 0};
  HANDLE volume = CreateFileW(device, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (volume == INVALID_HANDLE_VALUE) return FALSE;
  BYTE sector[zvlib::kBootSectorSize] = {};
  DWORD got = 0;
  // A short read counts as a failure, so a volume that gives less than a whole boot sector is not
  // the recovery volume.
  const BOOL read = ReadFile(volume, sector, sizeof sector, &got, nullptr) && got == sizeof sector;
  CloseHandle(volume);
  if (!read) return FALSE;
  // At most 9 characters go into 10 zeroed places; MultiByteToWideChar adds no terminator for an
  // explicit length, so the zero left at the end terminates the label.
  WCHAR label[10] = {};
  MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<const char*>(sector + offset), zvlib::kLabelLength, label, 9);
  return zvplatform::EqualsNoCase(std::u16string_view(label), kRecoveryLabel);
}

BOOL CRPMgmt::IsNTFS(WCHAR chLetter) {
  WCHAR name[MAX_PATH] = {}, fileSystem[MAX_PATH] = {};
  DWORD serial = 0, length = 0, flags = 0;
  if (!GetVolumeInformationW(Root(chLetter).c_str(), name, MAX_PATH, &serial, &length, &flags, fileSystem, MAX_PATH))
    return FALSE;
  return zvplatform::EqualsNoCase(std::u16string_view(fileSystem), u"NTFS");
}
