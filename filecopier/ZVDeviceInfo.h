// ZVDeviceInfo: the description of one possible target (kind, name, drive letter, sizes, media it
// writes and holds, volume facts). Callers always hold copies; the device manager and the targets
// fill the fields directly.
#pragma once

#include "filecopier/typelib_enums.h"
#include "win/types.h"

namespace zvfilecopier {

class ZVDeviceInfo {
 public:
  ZVDeviceInfo() = default;
  ZVDeviceInfo(const ZVDeviceInfo&) = default;
  ZVDeviceInfo& operator=(const ZVDeviceInfo&) = default;
  virtual ~ZVDeviceInfo() = default;

  // The network path for a network share, else the name.
  wstring16 GetName() const;
  void SetName(const wstring16& inName) { m_Name = inName; }
  void SetType(DeviceInfoTypeEnum inType) { m_Type = inType; }
  LONGLONG GetAvailableSpace() const { return m_AvailableSpace; }
  void SetAvailableSpace(LONGLONG inMB) { m_AvailableSpace = inMB; }
  LONGLONG GetCapacity() const { return m_Capacity; }
  void SetCapacity(LONGLONG inMB) { m_Capacity = inMB; }
  WCHAR GetDeviceLetter() const { return m_DeviceLetter; }
  void SetDeviceLetter(WCHAR inLetter) { m_DeviceLetter = inLetter; }
  DWORD GetSupportedMediaType() const { return m_SupportedMedia; }
  // True when every flag of the mask is supported.
  bool SupportsMedia(DWORD inMask) const { return (m_SupportedMedia & inMask) == inMask; }
  // True when every flag of the loaded medium is supported (also when none is loaded).
  bool SupportLoadedMedia() const { return SupportsMedia(m_LoadedMediaType); }
  DWORD GetLoadedMediaType() const { return m_LoadedMediaType; }
  // Only the optical target's refresh sets the loaded kind; the COM setter has no effect.
  void SetLoadedMediaType(DWORD) {}
  const wstring16& GetLoadedMediaText() const { return m_LoadedMediaText; }
  void SetLoadedMediaText(const wstring16& inText) { m_LoadedMediaText = inText; }
  const wstring16& GetFileSystem() const { return m_FileSystem; }
  bool IsFlash() const { return m_bFlash; }

  DWORD m_Index = 0;
  DeviceInfoTypeEnum m_Type = DEVICE_TYPE_UNKNOWN;
  bool m_bFlash = false;  // the disk does not report fixed media
  wstring16 m_Name;
  LONGLONG m_AvailableSpace = 0;  // MB; -1 for the network entry and a medium not ready
  LONGLONG m_AvailableBytes = -1; // the same to the byte, for a disk volume; -1 when not known
  LONGLONG m_Capacity = 0;        // MB; -1 for the network entry
  WCHAR m_DeviceLetter = 0;
  wstring16 m_NetworkPath;
  wstring16 m_NetworkUserName;
  wstring16 m_NetworkPassword;
  DWORD m_MediaStatus = 0;      // as the writer reports it; 0 no medium
  DWORD m_SupportedMedia = 0;   // media flags (mediakinds.h)
  DWORD m_LoadedMediaType = 0;
  wstring16 m_LoadedMediaText;
  bool m_IsValid = false;       // media status 1 or 2
  DWORD m_VolumeSerialNumber = 0;
  wstring16 m_VolumeLabel;
  wstring16 m_FileSystem;       // at most 32 characters
  DWORD m_DiskNumber = 0;
  DWORD m_PartitionNumber = 0;
};

}  // namespace zvfilecopier
