// BootableUSBCreator: makes a USB disk a bootable medium before the copy engine writes onto it
// (wipe, one partition, a drive letter, NTFS through "format.com", the active flag), and the
// services other code uses alone: the fixed-disk test, formatting and converting a drive.
#pragma once

#include <memory>

#include "win/types.h"

namespace zvfilecopier {

class FCObserver;

// A drive letter defined for a partition at run time (DefineDosDeviceW with the partition's device
// path); the definition goes when the last owner lets the letter go. A preparation's letter is kept
// as long as its target is in use and never longer, so that preparations do not use up the letters
// of the machine (a definition lasts until the system starts again).
class TemporaryLetter {
 public:
  TemporaryLetter(WCHAR inLetter, wstring16 inDevice) : m_Letter(inLetter), m_Device(std::move(inDevice)) {}
  ~TemporaryLetter();
  TemporaryLetter(const TemporaryLetter&) = delete;
  TemporaryLetter& operator=(const TemporaryLetter&) = delete;
  WCHAR Letter() const { return m_Letter; }

 private:
  WCHAR m_Letter;
  wstring16 m_Device;
};

class BootableUSBCreator {
 public:
  // Sector images of the master boot record: our boot code (440 bytes) with the disk signature
  // 7F 76 8C 00 and two zero bytes (446 bytes), and the empty record: the same code, a zero
  // signature, no partition entries and 55 AA at its end (512 bytes).
  static constexpr DWORD kBootCodeImageSize = 446;
  static constexpr DWORD kBootCodeSize = 440;
  static constexpr DWORD kSectorImageSize = 512;
  static const BYTE* BootCodeImage();
  static const BYTE* EmptyMasterBootRecord();

  explicit BootableUSBCreator(FCObserver* inObserver = nullptr) : m_Observer(inObserver) {}
  virtual ~BootableUSBCreator() = default;

  // Wipes the USB disk, creates one partition over almost all of it, mounts, formats with NTFS and
  // makes it active; ioLetter becomes the new volume's letter. The client is asked first.
  // A free letter is needed before anything is written. The letter defined for the new partition
  // goes with this object, unless the caller takes it (TakeTemporaryLetter) after a success.
  HRESULT CreateBootablePartition(WCHAR& ioLetter, DWORD inDisk, DWORD inPartition, bool inTryConversion,
                                  bool inSetOEMID);
  std::shared_ptr<TemporaryLetter> TakeTemporaryLetter() { return std::move(m_TemporaryLetter); }
  // Makes the partition's volume NTFS (converting FAT, formatting anything else, with consent),
  // optionally labels its boot sector "RECOVERY", writes our boot code into the disk's first sector
  // and points an NTLDR boot sector at BOOTMGR.
  HRESULT ConvertPartitionToNTFS(WCHAR& outLetter, DWORD inDisk, DWORD inPartition, bool inSetOEMID);
  // Writes the empty master boot record and clears a former GPT (its header and table at the start
  // and the backup at the end). Only a USB disk that does not hold the system volume is wiped.
  HRESULT WipeDisk(DWORD inDisk);
  // One partition one track into the disk, 4 MiB shorter than the disk, as the disk layer lays it out.
  HRESULT CreatePartitionOnDisk(DWORD inDisk, BYTE inType, ULONGLONG& outOffset);
  bool MountPartition(DWORD inDisk, DWORD inPartition, WCHAR inLetter, bool inTemporary);
  HRESULT MountExistingPartition(WCHAR& outLetter, DWORD inDisk, DWORD inPartition, bool& outMounted);
  // The first letter from C to Z without a root, or 0.
  WCHAR GetAFreeLetter();
  // True when the disk's first sector starts as a file system's boot sector (EB xx 90).
  bool IsFileSystemBootSector(BYTE& outFirst, BYTE& outSecond, DWORD inDisk);
  // Whether the disk's medium is fixed (its geometry's media type); E_FAIL when it cannot be read.
  HRESULT IsFixedDisk(bool& outFixed, DWORD inDisk);
  bool FormatUsingFormatCOM(const WCHAR* inFileSystem, WCHAR inLetter);
  bool ConvertUsingConvert(const WCHAR* inFileSystem, WCHAR inLetter);

  FCObserver* m_Observer;

 private:
  // Why a disk may not be wiped (0: it may): not on the USB bus, or holding the system volume.
  HRESULT WipeRefusal(DWORD inDisk);
  // True when `inLetter` names exactly the partition of `inDisk` that starts at `inOffset`.
  bool LetterIsBoundTo(WCHAR inLetter, DWORD inDisk, ULONGLONG inOffset);

  std::shared_ptr<TemporaryLetter> m_TemporaryLetter;
};

}  // namespace zvfilecopier
