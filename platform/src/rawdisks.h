// Raw disks and volume regions of the simulated machine (platform-internal): the disk images, the
// partitions' regions from their real partition tables, the volume GUID names of partitions, and
// the drive letters defined at run time (DefineDosDeviceW), kept in the machine state.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "machine/disks.h"
#include "machine/fileobject.h"
#include "machine/machine.h"
#include "platform/src/disklayout.h"

namespace zvplatform::diskio {

// A disk's image opened for raw access; the codecs' sector store over it.
class DiskImage : public layout::SectorStore {
 public:
  // nullptr and a Win32 code when the machine names no such disk or its image cannot be opened.
  static std::shared_ptr<DiskImage> Open(const machine::Machine& m, int index, bool write, DWORD* error);
  // A plain image file (a volume image of a drive: <drive … image="…"/>), 512-byte sectors.
  static std::shared_ptr<DiskImage> OpenFile(const std::string& hostPath, bool write, DWORD* error);
  ~DiskImage() override;
  bool Read(ULONGLONG offset, void* buffer, DWORD length) override;
  bool Write(ULONGLONG offset, const void* buffer, DWORD length) override;
  DWORD Flush();
  bool Sync() override { return Flush() == 0; }
  const layout::Geometry& Geometry() const { return geometry_; }
  const machine::DiskInfo& Info() const { return info_; }

 private:
  static std::shared_ptr<DiskImage> Open(const machine::DiskInfo& info, bool write, DWORD* error);
  int fd_ = -1;
  machine::DiskInfo info_;
  layout::Geometry geometry_;
};

// One partition of a disk as the system numbers it (1, 2, ... over the MBR slots and the EBR chain,
// containers excepted; GPT: entry order).
struct PartitionPlace {
  int disk = -1;
  DWORD number = 0;
  ULONGLONG offset = 0, length = 0;
  BYTE type = 0;
  bool gpt = false;
};
std::optional<PartitionPlace> FindPartition(const machine::Machine& m, int disk, DWORD number);

// The volume that a drive letter, a run-time letter or a volume GUID name stands for.
struct VolumeTarget {
  int disk = -1;
  DWORD partition = 0;
  std::u16string guid;                    // "{…}" (empty: none)
  const machine::DriveInfo* drive = nullptr;  // the machine's drive entry of that volume, if any
};
// "X:" (machine drive or a letter defined at run time) or "Volume{…}".
std::optional<VolumeTarget> ResolveVolume(const machine::Machine& m, std::u16string_view name);
// The letter defined at run time for `letter` (DefineDosDeviceW), as disk and partition.
std::optional<std::pair<int, DWORD>> DefinedLetter(const machine::Machine& m, WCHAR letter);
// The volume GUID ("{…}") of a partition: its drive's, else one derived from the disk and the
// partition's start offset (stable for the partition).
std::u16string PartitionGuid(const machine::Machine& m, int disk, DWORD partition);

// The host folder that holds the files of a partition mounted at run time (a letter defined by
// DefineDosDeviceW or SetVolumeMountPointW) when the machine describes none: <state>/volumes/<guid>.
// A mount creates it empty; formatting the volume empties it again.
std::string MountFolder(const machine::Machine& m, int disk, DWORD partition);

// What a partition's boot sector says of its volume (NTFS, FAT32, FAT).
struct BootSectorInfo {
  std::u16string fileSystem;
  DWORD serial = 0;
  DWORD sectorBytes = 0;   // bytes per sector
  DWORD clusterBytes = 0;  // bytes per cluster; 0 when the parameter block gives no valid one
};
// False when the sector is neither.
bool ReadBootSector(const machine::Machine& m, int disk, DWORD partition, BootSectorInfo* info);
// File-system name and serial number from a partition's boot sector; false when it is neither.
bool BootSectorVolumeInfo(const machine::Machine& m, int disk, DWORD partition, std::u16string* fileSystem, DWORD* serial);

// Device openers (registered in extensions.cpp).
std::shared_ptr<FileObject> OpenPhysicalDrive(const DeviceOpen& open, DWORD* error);
std::shared_ptr<FileObject> OpenVolume(const DeviceOpen& open, DWORD* error);

}  // namespace zvplatform::diskio
