// Volume information from the machine description (the file view of a volume).
#include "win/volumes.h"

#include <algorithm>

#include "machine/machine.h"
#include "machine/optical.h"
#include "machine/paths.h"
#include "platform/src/diskio.h"
#include "win/errors.h"
#include "win/faults.h"
#include "win/text.h"

namespace zm = zvplatform::machine;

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

BOOL Fail(DWORD e) {
  SetLastError(e);
  return FALSE;
}

}  // namespace

BOOL GetVolumeInformationW(LPCWSTR lpRootPathName, LPWSTR lpVolumeNameBuffer, DWORD nVolumeNameSize,
                           LPDWORD lpVolumeSerialNumber, LPDWORD lpMaximumComponentLength,
                           LPDWORD lpFileSystemFlags, LPWSTR lpFileSystemNameBuffer, DWORD nFileSystemNameSize) {
  if (zvplatform::FaultFires("GetVolumeInformationW", lpRootPathName ? lpRootPathName : u"")) return FALSE;
  auto m = zm::Current();
  if (!m) return Fail(ERROR_BAD_ENVIRONMENT);
  std::u16string root = lpRootPathName ? std::u16string(lpRootPathName) : zvplatform::CurrentDirectory().substr(0, 3);
  if (root.empty() || (root.back() != u'\\' && root.back() != u'/')) return Fail(ERROR_INVALID_NAME);
  zvplatform::ResolvedPath rp;
  if (DWORD e = zvplatform::ResolvePath(root, &rp)) return Fail(e);
  if (!rp.IsRoot()) return Fail(ERROR_DIR_NOT_ROOT);
  std::u16string label, fs = u"NTFS";
  DWORD serial = 0;
  if (rp.drive) {
    label = rp.drive->label;
    fs = rp.drive->fileSystem;
    serial = rp.drive->serial;
    // A volume on one of the machine's disks: its boot sector says what it is.
    if (rp.drive->disk >= 0 && rp.drive->partition > 0)
      zvplatform::diskio::BootSectorVolumeInfo(*m, rp.drive->disk, DWORD(rp.drive->partition), &fs, &serial);
    // A disc in an optical drive: the volume name of its last session.
    if (zvplatform::optical::Declared(*m, rp.drive->letter)) {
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
