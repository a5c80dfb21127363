// CZVVolume: the volume of one partition: mount point, volume GUID name, drive-letter mapping,
// file system and used space, the "RECOVERY" boot-sector label, and the Windows installation it
// holds. CZVVolumeInfo: volume GUID name and serial number of a drive.
#pragma once

#include <memory>

#include "disks/ZVVds.h"
#include "foundation/ZVError.h"
#include "foundation/ZVString.h"

namespace zvlib {

// This library's disk-layer codes.
enum ZVDiskErrorCodes : DWORD {
  ZV_ERROR_DISK_BAD_OFFSET = ZV_ERROR_BASE + 2,     // offset outside the disk
  ZV_ERROR_DISK_BAD_BUFFER = ZV_ERROR_BASE + 4,     // buffer unusable for one sector
  ZV_ERROR_DISK_NOT_OPEN = ZV_ERROR_BASE + 0x101,   // no disk handle (or tools handle on GPT)
  ZV_ERROR_DISK_NOT_ENUMERATED = ZV_ERROR_BASE + 0x102,
  ZV_ERROR_DISK_SECOND_EXTENDED = ZV_ERROR_BASE + 0x103,
  ZV_ERROR_DISK_NO_ROOM = ZV_ERROR_BASE + 0x104,    // no fitting extent, or no free layout entry
  ZV_ERROR_DISK_NO_EXTENDED = ZV_ERROR_BASE + 0x105,
  ZV_ERROR_DISK_EXTENDED_TYPE = ZV_ERROR_BASE + 0x106,
};

// Recovery label: 8 ANSI bytes of the volume's first sector.
constexpr const WCHAR* kRecoveryLabel = u"RECOVERY";
constexpr DWORD kBootSectorSize = 512;
constexpr DWORD kOemIdOffset = 3;         // FAT (and any non-NTFS): the OEM name field
constexpr DWORD kNtfsLabelOffset = 0x1F0;  // NTFS: beside the end-of-sector code
constexpr DWORD kLabelLength = 8;

class CZVVolume {
 public:
  CZVVolume();
  CZVVolume(const CZVVolume& other) = default;
  CZVVolume& operator=(const CZVVolume& other) = default;
  virtual ~CZVVolume();

  BOOL Init(DWORD dwDisk, DWORD dwPart);
  BOOL Init(LPCWSTR pstrVolumeID, DWORD dwDisk, DWORD dwPartitionNumber);
  BOOL InitFromPaths(LPCWSTR volumeName, LPCWSTR mountPoint, DWORD disk, DWORD partition);
  void SetVdsPartition(IZVVdsPartition* partition);

  static WCHAR FindDriveLetter(DWORD disk, DWORD partition);
  static WCHAR MountVolume(DWORD dwDisk, DWORD dwPartitionNumber);
  static WCHAR GetFreeVolume();

  void GetMountPoint(DWORD size, LPWSTR out) const;
  void GetVolumeName(DWORD size, LPWSTR out) const;
  BOOL GetFileSystemName(LPWSTR out, DWORD size);
  ULONGLONG GetUsedSpace();
  BOOL GetOEMID(LPWSTR out);
  // Writes the label "RECOVERY" where the boot sector itself says it belongs.
  BOOL SetOEMID();
  bool IsRecovery();
  BOOL FindWindowsFolder(LPWSTR out);
  BOOL GetFileVersion(LPCWSTR path, DWORD* major, DWORD* minor, DWORD* build, DWORD* revision);
  int IdentifyWindows();

  DWORD GetPartitionNumber() const { return m_PartitionNumber; }
  DWORD GetDiskNumber() const { return m_DiskNumber; }

  WCHAR m_MountPoint[MAX_PATH];
  WCHAR m_VolumeName[MAX_PATH];
  DWORD m_PartitionNumber = 0;
  DWORD m_DiskNumber = 0;
  std::shared_ptr<IZVVdsPartition> m_VdsPartition;
  CZVError m_Error;

 private:
  BOOL Exit(BOOL result);
  // The root for file queries: the mount point, else the volume name; empty when neither.
  CZVString Root() const;
  // The raw device of the volume: "\\.\X:", a folder mount point, or the GUID name without its backslash.
  CZVString DevicePath() const;
  // Where the label lies in `sector`: 0x1F0 on NTFS, 3 on FAT; 0 when the sector is neither.
  static DWORD LabelOffset(const BYTE* sector);
  BOOL ListPathNames(const CZVString& volumeName, bool removeLetterWhenMoved, WCHAR letter);
};

class CZVVolumeInfo {
 public:
  static HRESULT GetZVVolumeIDFromDriveLetter(CZVString& outId, LPCWSTR drive, DWORD* outSerial);
};

}  // namespace zvlib
