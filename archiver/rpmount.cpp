// Partition mounting helpers over the splitter's recovery mounting: the same disk steps, with the
// brand entry telling an edition's own recovery drive apart and one record kept for the process.
#include "archiver/rpmount.h"

#include <cstring>

#include "archiver/rptexts.h"
#include "disks/ZVVolume.h"
#include "splitter/rpmgmt.h"
#include "win/files.h"
#include "win/text.h"
#include "win/volumes.h"

namespace ZrvGenericArchiver {

namespace {

constexpr WCHAR kFirstLetter = u'Y';
constexpr WCHAR kLastLetter = u'C';
constexpr DWORD kMaxCopy = 0x7FFFFFFF;
constexpr DWORD kPersistentAcls = 0x8;  // FILE_PERSISTENT_ACLS: an NTFS volume

wstring16 Root(WCHAR letter) { return wstring16{letter, u':', u'\\'}; }

// Any match of the brand entry at the drive's root, file or folder, counts.
bool BrandEntryExists(WCHAR letter) {
  WIN32_FIND_DATAW d;
  HANDLE find = FindFirstFileW((Root(letter) + rptexts::kBrandEntry).c_str(), &d);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
  return true;
}

// The splitter's mounting working on the process's record: the drive search is the brand-aware
// one, and the letter outlives this object (the record owns it).
class MappingMount : public CRPMgmt {
 public:
  // The record's drive path is copied in with its last unit forced to zero, and letterNotOurs
  // becomes the keep flag.
  explicit MappingMount(RPLetterMapping& mapping) : mapping_(mapping) {
    std::memcpy(m_szMountPoint, mapping.drivePath, sizeof m_szMountPoint);
    m_szMountPoint[MAX_PATH - 1] = 0;
    m_bKeepLetter = mapping.letterNotOurs != 0;
  }
  // Saves the mount point and keep flag into the record first, and only then forces the flag on.
  ~MappingMount() override {
    std::memcpy(mapping_.drivePath, m_szMountPoint, sizeof m_szMountPoint);
    mapping_.letterNotOurs = m_bKeepLetter ? 1 : 0;
    m_bKeepLetter = TRUE;
  }
  BOOL FindRecoveryVolume(LPWSTR lpszRoot, DWORD nSize) override { return FindRecoveryDrive(lpszRoot, nSize); }

 private:
  RPLetterMapping& mapping_;
};

}  // namespace

// Each call builds a fresh object, so Mount and Unmount share state only through the record.
HRESULT MountPartitionLetter(RPLetterMapping& ioMapping) { return MappingMount(ioMapping).Mount(-1); }

// Unmount's outcome is not passed on; this always returns S_OK.
HRESULT UnmountPartitionLetter(RPLetterMapping& ioMapping) {
  MappingMount(ioMapping).Unmount(false);
  return S_OK;
}

BOOL FindRecoveryDrive(LPWSTR outBuffer, DWORD inCapacity) {
  // Drives are tried from Y down to C, so the highest fixed drive whose boot sector passes and
  // that lacks the brand entry wins.
  for (WCHAR letter = kFirstLetter; letter >= kLastLetter; --letter) {
    if (GetDriveTypeW(Root(letter).c_str()) != DRIVE_FIXED || !ReadBootSectorLabel(letter)) continue;
    if (BrandEntryExists(letter)) continue;
    if (outBuffer && inCapacity > 0 && inCapacity <= kMaxCopy) {
      const wstring16 root = Root(letter);
      // As much of the root as fits is copied, with a terminator: capacity 3 gives X:, and 4 or
      // more gives X:\. TRUE is returned on a match even when nothing is written.
      const DWORD n = inCapacity - 1 < root.size() ? inCapacity - 1 : DWORD(root.size());
      std::memcpy(outBuffer, root.c_str(), n * sizeof(WCHAR));
      outBuffer[n] = 0;
    }
    return TRUE;
  }
  return FALSE;
}

WCHAR FindFreeDriveLetter() { return CRPMgmt().GetFreeLetter(); }

BOOL ReadBootSectorLabel(WCHAR inLetter) { return CRPMgmt().IsRecoveryVolume(inLetter); }

wstring16 GetVolumeBootLabel(const wstring16& inDriveRoot) {
  if (inDriveRoot.empty()) return {};
  // Opens the raw volume device \\.\X: named by the root's first character.
  const WCHAR device[] = {u'\\', u'\\', u'.', u'\\', inDriveRoot[0], u':', 0};
  HANDLE volume = CreateFileW(device, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (volume == INVALID_HANDLE_VALUE) return {};
  BYTE sector[zvlib::kBootSectorSize] = {};
  DWORD got = 0;
  ReadFile(volume, sector, sizeof sector, &got, nullptr);
  CloseHandle(volume);
  WCHAR name[MAX_PATH] = {}, fileSystem[MAX_PATH] = {};
  DWORD serial = 0, length = 0, flags = 0;
  const BOOL known = GetVolumeInformationW(inDriveRoot.c_str(), name, MAX_PATH, &serial, &length, &flags, fileSystem,
                                           MAX_PATH);
  // NTFS, or a volume whose information cannot be read, takes the label at kNtfsLabelOffset;
  // others take it at kOemIdOffset.
  const DWORD offset = !known || (flags & kPersistentAcls) ? zvlib::kNtfsLabelOffset : zvlib::kOemIdOffset;
  // The bytes go into a zero-filled buffer one longer than the label, so the ANSI conversion
  // always meets a terminator.
  char bytes[zvlib::kLabelLength + 1] = {};
  std::memcpy(bytes, sector + offset, zvlib::kLabelLength);
  WCHAR label[zvlib::kLabelLength + 1] = {};
  MultiByteToWideChar(CP_ACP, 0, bytes, -1, label, zvlib::kLabelLength + 1);
  return label;
}

}  // namespace ZrvGenericArchiver
