// BootableUSBCreator. Sections: sector images; guards (which disks may be wiped, which letter may be
// formatted); the preparation; wipe and partition; mounting; conversion; small tests; the tools.
#include "filecopier/targets/BootableUSBCreator.h"

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "disks/ZVDisk.h"
#include "filecopier/FCObserver.h"
#include "filecopier/FCUtils.h"
#include "filecopier/fcresults.h"
#include "filecopier/fctexts.h"
#include "foundation/ZVLog.h"
#include "foundation/ZVSystem.h"
#include "win/clock.h"
#include "win/devices.h"
#include "win/files.h"
#include "win/system.h"
#include "win/text.h"
#include "win/volumes.h"

namespace zvfilecopier {

namespace {

#include "filecopier/targets/bootcode.inc"  // kBootCodeBytes: bootcode.asm assembled
// Holds the included table to the declared size, so the copies in Images take exactly
// kBootCodeSize bytes and the disk signature lands straight after the code.
static_assert(sizeof(kBootCodeBytes) == BootableUSBCreator::kBootCodeSize);

// Shorthand for the process-wide log that every step below writes to.
zvlib::CZVLog& Log() { return *zvlib::CZVLog::GetInstance(); }

// The disk signature that follows our boot code in the boot-code image.
constexpr BYTE kDiskSignature[4] = {0x7F, 0x76, 0x8C, 0x00};
// Offset of the two-byte boot signature 55 AA in a sector; it is written at 510 and 511, so
// kSectorImageSize must be at least 512.
constexpr DWORD kSignatureOffset = 510;  // 55 AA
// 4194304 = 4 × 1024 × 1024; CreatePartitionOnDisk also requires the disk to be larger than this
// plus one track.
constexpr ULONGLONG kTailReserve = 4194304;  // the new partition leaves 4 MiB of the disk unused
// WipeDisk zeroes sectors 1 to 33 and the last 33 sectors; sector 0 gets the empty record instead.
constexpr DWORD kGptSectors = 33;            // a GPT header and its table at each end of the disk

// Pauses that give the system time to see a new table or a new volume.
constexpr DWORD kAfterWipeMs = 1000;
// Waited after the wiped disk is opened again, before its second refresh.
constexpr DWORD kAfterReopenMs = 400;
// Waited between closing the disk after CreatePartition and opening it again.
constexpr DWORD kAfterCreateMs = 400;
// Waited after reading the new table, before the new partition is looked up by its offset.
constexpr DWORD kBeforeLookupMs = 3000;
// In a preinstallation environment nothing is mounted by hand; this wait replaces the mount.
constexpr DWORD kPEAutoMountMs = 5000;
// The total polling budget of MountPartition: with 100 ms steps the root is tried at most 10
// times.
constexpr DWORD kMountPollMs = 1000;
constexpr DWORD kMountPollStepMs = 100;

// Partition types of the new partition: 0x07 on XP, else 0x17.
constexpr BYTE kTypeNtfs = 0x07;
// Chosen by CreateBootablePartition through FCUtils::IsXP.
constexpr BYTE kTypeHiddenNtfs = 0x17;

// Both sector images, built once. The boot-code image is the code followed by the four signature
// bytes, and the rest stays zero. The empty record is the code, zeros, and 55 AA at 510.
struct Images {
  std::array<BYTE, BootableUSBCreator::kBootCodeImageSize> bootCode{};
  std::array<BYTE, BootableUSBCreator::kSectorImageSize> emptyRecord{};
  // kBootCodeImageSize must leave room for the four signature bytes after the code, or the second
  // copy runs past the array.
  Images() {
    std::memcpy(bootCode.data(), kBootCodeBytes, sizeof kBootCodeBytes);
    std::memcpy(bootCode.data() + sizeof kBootCodeBytes, kDiskSignature, sizeof kDiskSignature);
    std::memcpy(emptyRecord.data(), kBootCodeBytes, sizeof kBootCodeBytes);
    emptyRecord[kSignatureOffset] = 0x55;
    emptyRecord[kSignatureOffset + 1] = 0xAA;
  }
};

// A function-local static, built on first use (C++11 makes that initialisation thread-safe); the
// pointers handed out stay valid until the program ends.
const Images& TheImages() {
  static const Images images;
  return images;
}

// Switches WOW64 file-system redirection off for a scope and always back on.
class RedirectionOff {
 public:
  // Bound to scope, so every return inside a block that holds one, such as a failed format, still
  // turns redirection back on.
  RedirectionOff() { m_Win64.DisableFsRedirection(); }
  ~RedirectionOff() { m_Win64.EnableFsRedirection(); }
  RedirectionOff(const RedirectionOff&) = delete;
  RedirectionOff& operator=(const RedirectionOff&) = delete;

 private:
  zvlib::CZVWin64OS m_Win64;
};

// Owns one Win32 handle and closes it once; only INVALID_HANDLE_VALUE, which is what CreateFileW
// answers on failure, counts as no handle.
class Handle {
 public:
  explicit Handle(HANDLE h) : m_h(h) {}
  ~Handle() {
    if (valid()) CloseHandle(m_h);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return m_h != INVALID_HANDLE_VALUE; }
  operator HANDLE() const { return m_h; }

 private:
  HANDLE m_h;
};

// Opens a physical drive or volume for read and write; the share flags let it open while other
// handles to the device are open, and OPEN_EXISTING never creates anything.
HANDLE OpenDevice(const wstring16& path) {
  return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, 0, nullptr);
}

// Builds the volume device path of a letter, such as \\.\E: for 'E'.
wstring16 VolumeDevice(WCHAR letter) { return zvplatform::Format(u"\\\\.\\%c:", letter); }

// The first character of a partition's mount point, 0 when it has none.
WCHAR LetterOf(const zvlib::CZVPartition& p) {
  zvlib::CZVString mount;
  return p.GetMountPoint(mount) ? mount[0] : WCHAR(0);
}

// The partition (not a free extent) that starts at `offset`; length 0 when there is none.
zvlib::CZVPartition PartitionAt(const zvlib::CZVDisk& disk, ULONGLONG offset) {
  // Free extents are skipped by their zero length or unallocated flag; the first partition whose
  // start matches exactly is returned.
  for (const zvlib::CZVPartition& p : disk.m_Partitions)
    if (p.m_Length && !p.m_Unallocated && ULONGLONG(p.m_StartOffset) == offset) return p;
  return zvlib::CZVPartition();
}

// Opens disk `number` and reads its partitions; a failure is logged ("Open failed", or the text
// given for the enumeration) and answered with its code.
HRESULT OpenEnumerated(zvlib::CZVDisk& disk, DWORD number, const wstring16& enumerateError) {
  // The disk number has to be set before Open, which opens that disk.
  disk.m_DiskNumber = number;
  if (!disk.Open()) {
    Log().Error(fctexts::kUsbOpenFailed);
    return ERROR_USB_OPEN_DISK;
  }
  if (!disk.Enumerate()) {
    Log().Error(u"%s", enumerateError.c_str());
    return ERROR_USB_ENUMERATE_DISK;
  }
  return S_OK;
}

}  // namespace

// ---- temporary letters

TemporaryLetter::~TemporaryLetter() {
  const wstring16 drive{m_Letter, u':'};
  // Only our own definition goes: one made since for another device stays.
  if (!DefineDosDeviceW(DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, drive.c_str(),
                        m_Device.c_str()))
    Log().Warning(fctexts::kUsbLetterNotReleased, m_Letter, m_Device.c_str());
  else
    Log().Info(fctexts::kUsbLetterReleased, m_Letter, m_Device.c_str());
}

// ---- sector images

const BYTE* BootableUSBCreator::BootCodeImage() { return TheImages().bootCode.data(); }
const BYTE* BootableUSBCreator::EmptyMasterBootRecord() { return TheImages().emptyRecord.data(); }

// ---- guards

HRESULT BootableUSBCreator::WipeRefusal(DWORD inDisk) {
  // A disk may be wiped only when it answers as a USB device and holds no extent of the Windows
  // volume; a failure to open or query it counts as a refusal too.
  Handle disk(OpenDevice(zvplatform::Format(fctexts::kPhysicalDrive, int(inDisk))));
  STORAGE_PROPERTY_QUERY query{StorageDeviceProperty, PropertyStandardQuery, {0}};
  STORAGE_DEVICE_DESCRIPTOR descriptor{};
  DWORD returned = 0;
  // The answer must reach RawPropertiesLength, so the fields before it, BusType among them, were
  // filled in; a shorter answer is treated as not USB.
  if (!disk.valid() || !DeviceIoControl(disk, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &descriptor,
                                        sizeof descriptor, &returned, nullptr) ||
      returned < offsetof(STORAGE_DEVICE_DESCRIPTOR, RawPropertiesLength) || descriptor.BusType != BusTypeUsb) {
    Log().Error(fctexts::kUsbNotOnUsb, int(inDisk));
    return E_ACCESSDENIED;
  }
  // The volume of the Windows folder, on whichever disks it lies.
  WCHAR windows[MAX_PATH] = {};
  // The check needs a letter path such as C:\Windows. When there is none, or the volume cannot be
  // opened or queried, no system-disk refusal is made.
  if (GetWindowsDirectoryW(windows, MAX_PATH) >= 2 && windows[1] == u':') {
    Handle volume(OpenDevice(VolumeDevice(windows[0])));
    // Room for the header's own DISK_EXTENT plus seven more, that is eight extents; the loop below
    // stops at 8 for that reason.
    BYTE buffer[sizeof(VOLUME_DISK_EXTENTS) + 7 * sizeof(DISK_EXTENT)] = {};
    if (volume.valid() &&
        DeviceIoControl(volume, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, buffer, sizeof buffer, &returned, nullptr)) {
      DWORD count = 0;
      // NumberOfDiskExtents is the buffer's first field; each extent is then copied out of the raw
      // buffer at its offset.
      std::memcpy(&count, buffer, sizeof count);
      for (DWORD i = 0; i < count && i < 8; ++i) {
        DISK_EXTENT e{};
        std::memcpy(&e, buffer + offsetof(VOLUME_DISK_EXTENTS, Extents) + i * sizeof(DISK_EXTENT), sizeof e);
        if (e.DiskNumber == inDisk) {
          Log().Error(fctexts::kUsbSystemDisk, int(inDisk));
          return E_ACCESSDENIED;
        }
      }
    }
  }
  return S_OK;
}

// True only when the letter opens as a volume whose device number is `inDisk` and whose partition
// starts at `inOffset`. A letter of another disk fails the number test; any failed query also
// counts as not bound and is logged.
bool BootableUSBCreator::LetterIsBoundTo(WCHAR inLetter, DWORD inDisk, ULONGLONG inOffset) {
  Handle volume(OpenDevice(VolumeDevice(inLetter)));
  STORAGE_DEVICE_NUMBER number{};
  PARTITION_INFORMATION_EX info{};
  DWORD returned = 0;
  const bool bound =
      volume.valid() &&
      DeviceIoControl(volume, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof number, &returned, nullptr) &&
      DeviceIoControl(volume, IOCTL_DISK_GET_PARTITION_INFO_EX, nullptr, 0, &info, sizeof info, &returned, nullptr) &&
      number.DeviceNumber == inDisk && ULONGLONG(info.StartingOffset.QuadPart) == inOffset;
  if (!bound) Log().Error(fctexts::kUsbLetterNotBound, inLetter, int(inDisk), inOffset);
  return bound;
}

// ---- the preparation

HRESULT BootableUSBCreator::CreateBootablePartition(WCHAR& ioLetter, DWORD inDisk, DWORD inPartition,
                                                    bool /*inTryConversion*/, bool /*inSetOEMID*/) {
  // In a preinstallation environment the system mounts the new partition where the old one was.
  const bool pe = FCUtils::IsPE();
  // The letter the old partition had in PE; 0 outside PE or when it had none.
  WCHAR peLetter = 0;
  if (pe) {
    zvlib::CZVSystem system;
    system.EnumerateDisks();
    std::vector<zvlib::CZVPartition> all;
    // Every partition of every disk is read, to find partition `inPartition` of `inDisk` with a
    // mount point.
    zvlib::CZVDisk::GetAllPartitions(all, DWORD(system.m_Disks.size()));
    for (const zvlib::CZVPartition& p : all)
      if (p.m_DiskNumber == inDisk && p.m_PartitionNumber == inPartition && LetterOf(p)) {
        peLetter = LetterOf(p);
        break;
      }
  }

  // Nothing is asked, nor touched, on a disk that may not be wiped, or when the new partition could
  // get no letter: a wiped disk that cannot be formatted is a lost one.
  if (FAILED(WipeRefusal(inDisk))) return ERROR_USB_WIPE;
  // In PE with an old letter no free letter is needed, since the system reuses the old one.
  if (!(pe && peLetter) && !GetAFreeLetter()) {
    Log().Error(fctexts::kUsbNoLetterForTheNewPartition);
    return ERROR_USB_MOUNT;
  }
  bool proceed = false;
  // Without an observer nobody can agree to the wipe, so it ends as canceled before the disk is
  // touched.
  if (!m_Observer) return CANCELED_BY_USER;
  // The observer sets `proceed`; it stays false unless the observer agrees.
  m_Observer->TargetWillBeFormatedInNTFS(proceed);
  if (!proceed) return CANCELED_BY_USER;
  if (FAILED(WipeDisk(inDisk))) return ERROR_USB_WIPE;
  const BYTE type = FCUtils::IsXP() ? kTypeNtfs : kTypeHiddenNtfs;
  // Filled in by CreatePartitionOnDisk with the start offset the new partition got; it identifies
  // the partition from here on.
  ULONGLONG offset = 0;
  if (FAILED(CreatePartitionOnDisk(inDisk, type, offset))) {
    Log().Error(fctexts::kUsbOpenFailed);
    return ERROR_USB_CREATE_PARTITION;
  }

  DWORD number = 0;
  {
    zvlib::CZVDisk disk;
    if (HRESULT hr = OpenEnumerated(disk, inDisk, fctexts::kUsbEnumerateFailed); FAILED(hr)) return hr;
    Sleep(kBeforeLookupMs);
    // The partition number is known only from the table read back, so the new partition is found
    // by its start offset.
    const zvlib::CZVPartition created = PartitionAt(disk, offset);
    if (!created.m_Length) {
      Log().Error(fctexts::kUsbPartitionAtOffsetFailed);
      return ERROR_USB_PARTITION_NOT_FOUND;
    }
    number = created.m_PartitionNumber;
  }

  // The free letter is asked again and may differ from the one found at the earlier check; 0 here
  // ends the run as a mount failure below.
  const WCHAR letter = pe && peLetter ? peLetter : GetAFreeLetter();
  // '0' stands in the log when there is no letter.
  Log().Info(fctexts::kUsbWillMount, letter ? letter : u'0');
  Log().Info(fctexts::kUsbMountAs, int(inDisk), int(number), letter ? letter : u'0');
  if (pe) {
    Sleep(kPEAutoMountMs);
  } else if (!letter || !MountPartition(inDisk, number, letter, true)) {
    Log().Info(fctexts::kUsbMountHasFailed);
    return ERROR_USB_MOUNT;
  } else {
    // The definition is kept alive here; ~TemporaryLetter removes exactly this letter-to-device
    // mapping when the last owner lets it go.
    m_TemporaryLetter = std::make_shared<TemporaryLetter>(
        letter, zvplatform::Format(fctexts::kHardDiskPartitionDevice, int(inDisk), int(number)));
  }
  // Only the partition just made is formatted, whatever the letter was bound to before.
  if (!letter || !LetterIsBoundTo(letter, inDisk, offset)) {
    Log().Info(fctexts::kUsbMountHasFailed);
    return ERROR_USB_MOUNT;
  }

  {
    RedirectionOff redirection;
    // On XP the volume is first formatted FAT32 and then converted; elsewhere it is formatted as
    // NTFS straight away.
    if (FCUtils::IsXP()) {
      if (!FormatUsingFormatCOM(fctexts::kFileSystemFAT32, letter)) return ERROR_FORMAT_VOLUME;
      if (!ConvertUsingConvert(fctexts::kFileSystemNTFS, letter)) return ERROR_CONVERT_TO_NTFS;
    } else if (!FormatUsingFormatCOM(fctexts::kFileSystemNTFS, letter)) {
      return ERROR_FORMAT_VOLUME;
    }
  }

  zvlib::CZVDisk disk;
  disk.m_DiskNumber = inDisk;
  disk.Open();
  disk.Enumerate();
  const zvlib::CZVPartition formatted = PartitionAt(disk, offset);
  // The mount point is read back from the table, and that letter, not `letter`, is returned in
  // ioLetter.
  const WCHAR mounted = LetterOf(formatted);
  if (!mounted) {
    Log().Error(fctexts::kUsbNoMountPoint);
    return ERROR_USB_MOUNT;
  }
  // The partition is made active only after formatting, and only when it is not already active.
  if (!formatted.m_Active && !disk.SetActivePartition(formatted.m_PartitionNumber)) {
    Log().Error(fctexts::kUsbSetActiveFailed);
    return ERROR_USB_SET_ACTIVE;
  }
  ioLetter = mounted;
  return S_OK;
}

// ---- wipe and partition

HRESULT BootableUSBCreator::WipeDisk(DWORD inDisk) {
  Log().Info(fctexts::kUsbWipeDisk);
  // The refusal is tested again here, so this path on its own never writes a refused disk.
  if (HRESULT refused = WipeRefusal(inDisk); FAILED(refused)) return refused;
  zvlib::CZVDisk disk;
  disk.m_DiskNumber = inDisk;
  if (!disk.Open()) {
    Log().Error(fctexts::kUsbWipeOpenFailed);
    return ERROR_USB_OPEN_DISK;
  }
  // A size of 0 leaves no sector count for the GPT ranges below, so nothing is written.
  if (disk.m_DiskSize == 0) {
    Log().Error(fctexts::kUsbDiskSizeNull);
    return ERROR_USB_WRITE_SECTOR;
  }
  // Sector 0 becomes the empty record: the boot code and 55 AA, with no partition entries.
  if (!disk.WriteSector(0, EmptyMasterBootRecord())) {
    Log().Info(fctexts::kUsbWipeWriteFailed);
    return ERROR_USB_WRITE_SECTOR;
  }
  // A former GPT would still be found by its header: its primary copy (sectors 1 to 33) and its
  // backup (the last 33 sectors) go too.
  const ULONGLONG bps = disk.m_BytesPerSector ? disk.m_BytesPerSector : kSectorImageSize;
  const std::vector<BYTE> zero(size_t(bps), 0);
  // For example, 8,000,000,000 bytes at 512 per sector gives 15,625,000 sectors; the last 33 are
  // then 15,624,967 to 15,624,999.
  const ULONGLONG sectors = disk.m_DiskSize / bps;
  // The `s < sectors` test keeps a tiny disk from being written past its end.
  for (ULONGLONG s = 1; s <= kGptSectors && s < sectors; ++s)
    if (!disk.WriteSector(LONGLONG(s * bps), zero.data())) {
      Log().Info(fctexts::kUsbWipeWriteFailed);
      return ERROR_USB_WRITE_SECTOR;
    }
  // Begins 33 sectors before the end, or at 1 when the disk has no more than 33 sectors.
  for (ULONGLONG s = sectors > kGptSectors ? sectors - kGptSectors : 1; s < sectors; ++s)
    if (s > kGptSectors && !disk.WriteSector(LONGLONG(s * bps), zero.data())) {
      Log().Info(fctexts::kUsbWipeWriteFailed);
      return ERROR_USB_WRITE_SECTOR;
    }
  // Closing, pausing, reopening and refreshing gives the system time to take the emptied table
  // before a partition is created.
  disk.Refresh();
  disk.Close();
  Sleep(kAfterWipeMs);
  if (!disk.Open()) {
    Log().Error(fctexts::kUsbOpenDiskFailed, int(inDisk));
    return ERROR_USB_OPEN_DISK;
  }
  Sleep(kAfterReopenMs);
  disk.Refresh();
  disk.Close();
  return S_OK;
}

HRESULT BootableUSBCreator::CreatePartitionOnDisk(DWORD inDisk, BYTE inType, ULONGLONG& outOffset) {
  Log().Info(fctexts::kUsbCreatePartitionOnDisk);
  if (HRESULT refused = WipeRefusal(inDisk); FAILED(refused)) return refused;
  zvlib::CZVDisk disk;
  if (HRESULT hr = OpenEnumerated(disk, inDisk, zvplatform::Format(fctexts::kUsbDiskEnumerateFailed, int(inDisk)));
      FAILED(hr))
    return hr;
  // One track in bytes, where the partition starts; for example 63 × 512 = 32,256.
  const ULONGLONG track = disk.m_SectorsPerTrack * disk.m_BytesPerSector;
  // The disk has to exceed 4 MiB plus a track, for example 4,194,304 + 32,256 = 4,226,560 bytes.
  if (disk.m_DiskSize <= kTailReserve + track) {
    Log().Error(fctexts::kUsbCreatePartitionFailed);
    return ERROR_USB_CREATE_PARTITION;
  }
  ULONGLONG start = 0;
  // `start` receives the offset CreatePartition reports, and that value, not `track`, is handed
  // back.
  if (!disk.CreatePartition(&start, LONGLONG(track), LONGLONG(disk.m_DiskSize - kTailReserve), inType)) {
    Log().Error(fctexts::kUsbCreatePartitionFailed);
    return ERROR_USB_CREATE_PARTITION;
  }
  disk.Close();
  Sleep(kAfterCreateMs);
  if (!disk.Open()) {
    Log().Error(fctexts::kUsbOpenFailed);
    return ERROR_USB_OPEN_DISK;
  }
  disk.Refresh();
  disk.Close();
  Log().Info(fctexts::kUsbCreatePartitionDone);
  // Written only on success; on every failure outOffset keeps the caller's value.
  outOffset = start;
  return S_OK;
}

// ---- mounting

bool BootableUSBCreator::MountPartition(DWORD inDisk, DWORD inPartition, WCHAR inLetter, bool inTemporary) {
  // The device path of partition `inPartition` on disk `inDisk`, the target for every definition
  // below.
  const wstring16 device = zvplatform::Format(fctexts::kHardDiskPartitionDevice, int(inDisk), int(inPartition));
  const wstring16 drive = zvplatform::Format(u"%c:", inLetter);
  const wstring16 root = drive + u"\\";
  // A temporary mount is a raw DOS device definition only, made without the system broadcast;
  // ~TemporaryLetter removes it later.
  if (inTemporary) {
    Log().Info(fctexts::kUsbMountDefine, drive.c_str(), device.c_str());
    if (!DefineDosDeviceW(DDD_RAW_TARGET_PATH | DDD_NO_BROADCAST_SYSTEM, drive.c_str(), device.c_str())) return false;
  } else {
    Log().Info(fctexts::kUsbDriveLetterAndSlash, root.c_str());
    // Its result is ignored, as the root may have had no mount point.
    DeleteVolumeMountPointW(root.c_str());
    Log().Info(fctexts::kUsbVolumeMountPoint, root.c_str(), device.c_str());
    DefineDosDeviceW(DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, drive.c_str(), device.c_str());
    Log().Info(fctexts::kUsbMountSetVolumeMountPoint, root.c_str(), device.c_str());
    // The letter is defined to the raw device just long enough to ask the volume's unique name
    // through it.
    if (!DefineDosDeviceW(DDD_RAW_TARGET_PATH, drive.c_str(), device.c_str())) return false;
    WCHAR unique[MAX_PATH] = {};
    if (!GetVolumeNameForVolumeMountPointW(root.c_str(), unique, MAX_PATH)) {
      Log().Error(fctexts::kUsbVolumeNameFailed);
      unique[0] = 0;
    }
    Log().Info(fctexts::kUsbUniqueVolumeName, unique);
    // The raw definition is taken away before the letter is given to the volume's unique name, so
    // the letter is free for SetVolumeMountPointW.
    if (!DefineDosDeviceW(DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, drive.c_str(),
                          device.c_str()))
      Log().Error(fctexts::kUsbDefineDosDeviceFailed);
    const BOOL set = SetVolumeMountPointW(root.c_str(), unique);
    Log().Error(fctexts::kUsbUniqueVolumeNameLine, unique);
    if (!set) {
      Log().Error(fctexts::kUsbCouldNotAdd, root.c_str());
      return false;
    }
  }
  // The new root answers a listing once the system has the volume.
  const wstring16 pattern = root + u"*";
  // Up to ten tries 100 ms apart. A listing or ERROR_FILE_NOT_FOUND ends the wait, and any other
  // error waits another step. True is answered either way once the mount was set.
  for (DWORD waited = 0; waited < kMountPollMs; waited += kMountPollStepMs) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(pattern.c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
      FindClose(find);
      break;
    }
    if (GetLastError() == ERROR_FILE_NOT_FOUND) break;  // an empty root
    Sleep(kMountPollStepMs);
  }
  return true;
}

HRESULT BootableUSBCreator::MountExistingPartition(WCHAR& outLetter, DWORD inDisk, DWORD inPartition, bool& outMounted) {
  zvlib::CZVDisk disk;
  if (HRESULT hr = OpenEnumerated(disk, inDisk, fctexts::kUsbEnumerateFailed); FAILED(hr)) return hr;
  // Only the first allocated partition with this number is looked at: its letter is reused, and if
  // it has none a free letter is mounted permanently.
  for (const zvlib::CZVPartition& p : disk.m_Partitions) {
    if (!p.m_Length || p.m_Unallocated || p.m_PartitionNumber != inPartition) continue;
    if (WCHAR letter = LetterOf(p)) {
      outMounted = true;
      outLetter = letter;
      return S_OK;
    }
    break;
  }
  const WCHAR letter = GetAFreeLetter();
  if (letter && MountPartition(inDisk, inPartition, letter, false)) {
    outMounted = true;
    outLetter = letter;
    return S_OK;
  }
  outMounted = false;
  // '0' marks no letter to the caller.
  outLetter = u'0';
  return E_FAIL;
}

// ---- conversion

HRESULT BootableUSBCreator::ConvertPartitionToNTFS(WCHAR& outLetter, DWORD inDisk, DWORD inPartition, bool inSetOEMID) {
  if (FCUtils::IsXP()) return ERROR_USB_CONVERSION_ON_XP;
  // Overwritten only when the mount succeeds; on failure the function returns first.
  WCHAR letter = u'C';
  bool mounted = false;
  if (FAILED(MountExistingPartition(letter, inDisk, inPartition, mounted))) return ERROR_USB_MOUNT;

  Log().Info(fctexts::kUsbTryConvert);
  zvlib::CZVDisk disk;
  // The disk is read again after mounting, so the partition's volume reflects the mount.
  if (HRESULT hr = OpenEnumerated(disk, inDisk, fctexts::kUsbDiskEnumerationFailed); FAILED(hr)) return hr;
  zvlib::CZVPartition partition;
  for (const zvlib::CZVPartition& p : disk.m_Partitions)
    if (p.m_Length && !p.m_Unallocated && p.m_PartitionNumber == inPartition) partition = p;
  WCHAR fileSystem[1024] = {};
  if (!partition.m_Length || !partition.m_Volume.GetFileSystemName(fileSystem, 1024)) {
    Log().Error(fctexts::kUsbCannotDetectFileSystem);
    return ERROR_FORMAT_VOLUME;
  }
  const wstring16 fs = fileSystem;
  if (fs != fctexts::kFileSystemNTFS) {
    // Only the letter of this very partition is converted or formatted.
    if (!LetterIsBoundTo(letter, inDisk, ULONGLONG(partition.m_StartOffset))) return ERROR_USB_MOUNT;
    bool proceed = false;
    // FAT and FAT32 are converted in place; any other file system can reach NTFS only through a
    // format.
    if (fs == fctexts::kFileSystemFAT || fs == fctexts::kFileSystemFAT32) {
      // Without an observer `proceed` stays false, and the run ends as declined below.
      if (m_Observer) m_Observer->TargetWillBeConvertedToNTFS(proceed);
      if (proceed) {
        RedirectionOff redirection;
        if (!ConvertUsingConvert(fctexts::kFileSystemNTFS, letter)) return ERROR_CONVERT_TO_NTFS;
      }
    } else {
      RedirectionOff redirection;
      if (m_Observer) m_Observer->TargetWillBeFormatedInNTFS(proceed);
      if (proceed) {
        if (!FormatUsingFormatCOM(fctexts::kFileSystemNTFS, letter)) return ERROR_FORMAT_VOLUME;
        // After a format the partition is made active if it is not already.
        if (!partition.m_Active && !disk.SetActivePartition(partition.m_PartitionNumber))
          return ERROR_USB_SET_ACTIVE_AFTER_CONVERSION;
      }
    }
    if (!proceed) {
      Log().Info(fctexts::kUsbUserDeclined);
      return ERROR_USB_CONVERSION_DECLINED;
    }
  }

  // The OEM ID is written only when asked, and only after the file system is NTFS.
  if (inSetOEMID && !partition.m_Volume.SetOEMID()) return ERROR_USB_RECOVERY_LABEL;

  // The whole of sector 0 is read and written back, so only its first kBootCodeImageSize bytes
  // change to the boot code and disk signature. The rest, such as the partition table, stays as
  // read, which requires kBootCodeImageSize ≤ bps.
  const DWORD bps = disk.m_BytesPerSector ? DWORD(disk.m_BytesPerSector) : kSectorImageSize;
  std::unique_ptr<BYTE[]> sector(new (std::nothrow) BYTE[bps]);
  if (!sector) return ERROR_USB_NO_SECTOR_BUFFER;
  if (!disk.ReadSector(0, sector.get())) return ERROR_USB_READ_SECTOR;
  std::memcpy(sector.get(), BootCodeImage(), kBootCodeImageSize);
  if (!disk.WriteSector(0, sector.get())) return ERROR_USB_WRITE_SECTOR;
  disk.Close();

  // A boot sector that loads NTLDR is pointed at BOOTMGR (16-bit characters from offset 2 of its
  // second sector).
  Handle volume(OpenDevice(VolumeDevice(letter)));
  if (volume.valid()) {
    BYTE second[kSectorImageSize] = {};
    DWORD done = 0;
    LARGE_INTEGER at{};
    at.QuadPart = kSectorImageSize;
    if (SetFilePointerEx(volume, at, nullptr, FILE_BEGIN) && ReadFile(volume, second, sizeof second, &done, nullptr) &&
        done == sizeof second) {
      static constexpr char kOld[] = "NTLDR";
      static constexpr char kNew[] = "BOOTMGR";
      bool ntldr = true;
      // Only the even bytes are compared, the low bytes of the 16-bit characters: 'N' at 2, 'T' at
      // 4, up to 'R' at 10.
      for (int i = 0; i < 5; ++i) ntldr = ntldr && second[2 + 2 * i] == BYTE(kOld[i]);
      if (ntldr) {
        // Seven low bytes are written at 2 to 14, and the odd bytes stay as read. The result of
        // the write is not checked, and the call answers S_OK either way.
        for (int i = 0; i < 7; ++i) second[2 + 2 * i] = BYTE(kNew[i]);
        if (SetFilePointerEx(volume, at, nullptr, FILE_BEGIN)) WriteFile(volume, second, sizeof second, &done, nullptr);
      }
    }
  }
  outLetter = letter;
  return S_OK;
}

// ---- small tests

WCHAR BootableUSBCreator::GetAFreeLetter() {
  Log().Info(fctexts::kUsbGetAFreeLetter);
  // Only C to Z are tried, and the first whose root reports DRIVE_NO_ROOT_DIR is taken; 0 means
  // none, and callers test for it.
  for (WCHAR letter = u'C'; letter <= u'Z'; ++letter) {
    const WCHAR root[] = {letter, u':', u'\\', 0};
    if (GetDriveTypeW(root) == DRIVE_NO_ROOT_DIR) {
      Log().Info(fctexts::kUsbFreeLetter, letter);
      return letter;
    }
  }
  Log().Info(fctexts::kUsbNoFreeLetter);
  return 0;
}

bool BootableUSBCreator::IsFileSystemBootSector(BYTE& outFirst, BYTE& outSecond, DWORD inDisk) {
  Log().Info(fctexts::kUsbIsFileSystemBootSector);
  zvlib::CZVDisk disk;
  disk.m_DiskNumber = inDisk;
  if (!disk.Open()) {
    Log().Error(fctexts::kUsbOpenFailedLower);
    return false;
  }
  // At least kSectorImageSize bytes, more when the disk's sectors are larger, so a whole sector
  // always fits.
  std::vector<BYTE> sector(disk.m_BytesPerSector > kSectorImageSize ? size_t(disk.m_BytesPerSector) : kSectorImageSize);
  if (!disk.ReadSector(0, sector.data())) {
    Log().Error(fctexts::kUsbReadSectorFailed);
    return false;
  }
  outFirst = sector[0];
  outSecond = sector[1];
  Log().Info(fctexts::kUsbFirstSecond, unsigned(outFirst), unsigned(outSecond));
  // True for a sector that begins with a short jump and a NOP (EB xx 90), as file-system boot
  // sectors do. Only bytes 0 and 2 decide; the out values are set either way.
  return sector[0] == 0xEB && sector[2] == 0x90;
}

HRESULT BootableUSBCreator::IsFixedDisk(bool& outFixed, DWORD inDisk) {
  Handle disk(OpenDevice(zvplatform::Format(fctexts::kPhysicalDrive, int(inDisk))));
  // outFixed is left untouched when the drive cannot be opened.
  if (!disk.valid()) return E_FAIL;
  BYTE buffer[sizeof(DISK_GEOMETRY_EX)] = {};
  DWORD returned = 0;
  if (!DeviceIoControl(disk, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, buffer, sizeof buffer, &returned, nullptr)) {
    outFixed = false;
    return E_FAIL;
  }
  DISK_GEOMETRY geometry{};
  // DISK_GEOMETRY is the leading member of DISK_GEOMETRY_EX, so its bytes are copied from the
  // start of the buffer.
  std::memcpy(&geometry, buffer, sizeof geometry);
  outFixed = geometry.MediaType == FixedMedia;
  return S_OK;
}

// ---- the tools

namespace {

// Runs a tool of the system with an argument vector; succeeded when it started and ended with 0.
bool RunTool(const WCHAR* tool, const wstring16& logged, const std::vector<wstring16>& arguments) {
  Log().Info(fctexts::kUsbExecute, logged.c_str());
  DWORD exitCode = 0;
  const INT_PTR instance = FCUtils::RunProgram(tool, arguments, exitCode);
  Log().Info(fctexts::kUsbInstance, int(instance));
  // Only an instance above 32 together with an exit code of 0 counts; instance 42 with exit code 1
  // is a failure.
  return instance > 32 && exitCode == 0;
}

}  // namespace

bool BootableUSBCreator::FormatUsingFormatCOM(const WCHAR* inFileSystem, WCHAR inLetter) {
  Log().Info(fctexts::kUsbFormatEntry, inLetter, inFileSystem);
  // format X: /FS:<fs> /Q /Y /X /v:<label>: quick, with no confirmation, after forcing a dismount,
  // under the fixed label.
  return RunTool(fctexts::kFormatTool, zvplatform::Format(fctexts::kUsbFormatParameters, inLetter, inFileSystem),
                 {zvplatform::Format(u"%c:", inLetter), wstring16(u"/FS:") + inFileSystem, u"/Q", u"/Y", u"/X",
                  wstring16(u"/v:") + fctexts::kUsbVolumeLabel});
}

bool BootableUSBCreator::ConvertUsingConvert(const WCHAR* inFileSystem, WCHAR inLetter) {
  Log().Info(fctexts::kUsbConvertEntry, inLetter, inFileSystem);
  // convert X: /FS:<fs>, which keeps the files of the volume.
  return RunTool(fctexts::kConvertTool, zvplatform::Format(fctexts::kUsbConvertParameters, inLetter, inFileSystem),
                 {zvplatform::Format(u"%c:", inLetter), wstring16(u"/FS:") + inFileSystem});
}

}  // namespace zvfilecopier
