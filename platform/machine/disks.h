// The machine's physical disks and the disk extents of its volumes, as machine.xml describes them:
//   <disk index="0" image="disks/0.img" bus="IDE" instance="IDE\DISK…\5&2F0C5B8F&0&0.0.0"
//         friendly="WDC WD1600 ATA Device" description="Disk drive"
//         bytesPerSector="512" sectorsPerTrack="63" heads="255" size="…"/>
//   <disk index="1" device="/dev/sdb" …/>  a raw host device instead of an image: only this
//                                           attribute ever names one; `image` lies in the machine folder
//   <extent letter="E" disk="1" offset="32256" length="…"/>  one per disk region of a volume
// `index` is the N of \\.\PhysicalDriveN and the disk's device number; disks are enumerated in
// document order. A drive without <extent> elements lies on its own disk and partition (if any).
#pragma once

#include <string>
#include <vector>

#include "machine/machine.h"
#include "win/types.h"

namespace zvplatform::machine {

struct DiskInfo {
  int index = 0;
  std::string image;  // host path of the image file (absolute once loaded)
  std::u16string bus = u"IDE";
  std::u16string instanceId;  // device instance id, "<bus>\…"
  std::u16string friendlyName;
  std::u16string description = u"Disk drive";
  DWORD bytesPerSector = 512;
  DWORD sectorsPerTrack = 63;
  DWORD heads = 255;
  ULONGLONG size = 0;  // bytes; 0: the image file's size
};

struct DiskExtent {
  int disk = -1;
  ULONGLONG offset = 0;
  ULONGLONG length = 0;
};

// The disks of a machine in document order (malformed elements are skipped).
std::vector<DiskInfo> Disks(const Machine& m);
// The disk with that index, or false.
bool FindDisk(const Machine& m, int index, DiskInfo& out);
// The explicit extents of a drive (empty when the machine lists none).
std::vector<DiskExtent> DriveExtents(const Machine& m, WCHAR letter);

// The byte region of a partition (Windows numbering) on a disk, from the disk's partition table.
// Defined with the disk layout code (platform/src/diskio.cpp).
bool PartitionRegion(const Machine& m, int disk, int partition, ULONGLONG& offset, ULONGLONG& length);

// The <disk> element of a description, for machine builders (image path relative or absolute).
std::string DiskXml(const DiskInfo& disk);
// Device interface path of a disk as the device setup API hands it out:
// "\\?\" + the instance id with '\' as '#', in lower case, + "#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}".
std::u16string DiskInterfacePath(const DiskInfo& disk);

}  // namespace zvplatform::machine
