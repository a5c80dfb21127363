// The machine of the device tests, with real disk images: disk 0 on IDE (C: NTFS primary, E: FAT
// logical in an extended partition), no disk 1, disk 2 a USB stick (F: FAT, then a partition
// without a letter), the share \\nas\backup, a simulated optical drive and our PrimoSDK simulator
// in the module folder (the mock engine's writer is on B:).
#pragma once

#include <string>

#include "platform/testing/disk_fixtures.h"
#include "platform/testing/machine_builder.h"
#include "win/types.h"

namespace zvtesting {

inline constexpr std::uint64_t kDeviceMachineMiB = 1024 * 1024;

// Builds the machine with its optical drive on `opticalLetter`; answers the serial Windows reports
// for the NTFS volume (the low half of its boot sector's 64-bit serial). The FAT volumes are made
// with volume id 1234ABCD.
inline DWORD BuildDeviceMachine(MachineBuilder& m, WCHAR opticalLetter = u'B') {
  constexpr std::uint64_t MiB = kDeviceMachineMiB;
  const std::string ide = AddDisk(m, 0, 64 * MiB, "IDE");
  Sfdisk(ide, "label: dos\n2048,16M,7\n,,5\n,20M,c\n");
  const auto parts = SfdiskDump(ide);
  FormatNtfs(ide, parts[0].start * 512, 16 * MiB, "SYSTEM");
  FormatFat(ide, parts[2].start * 512, 20 * MiB, "DATA");
  const auto serial = ImageFile(ide).Bytes(parts[0].start * 512 + 0x48, 4);
  const std::string usb = AddDisk(m, 2, 32 * MiB, "USBSTOR");
  Sfdisk(usb, "label: dos\n2048,16M,c\n,,7\n");
  FormatFat(usb, 2048 * 512, 16 * MiB, "STICK");

  m.Drive(u'C', DriveKind::Fixed, u"NTFS", u"SYSTEM").DiskRegion(u'C', 0, 1).Capacity(u'C', 16 * MiB)
      .FreeSpace(u'C', 10 * MiB);
  m.Drive(u'E', DriveKind::Fixed, u"FAT", u"DATA").DiskRegion(u'E', 0, 2).Capacity(u'E', 20 * MiB)
      .FreeSpace(u'E', 5 * MiB);
  m.Drive(u'F', DriveKind::Removable, u"FAT", u"STICK").DiskRegion(u'F', 2, 1).Capacity(u'F', 16 * MiB)
      .FreeSpace(u'F', 16 * MiB);
  m.Share(u"nas", u"backup").OpticalDrive(opticalLetter);
  m.Build();
  m.Module(u"primosdk.dll", ZV_PRIMOSDK_MODULE);
  return DWORD(serial[0]) | DWORD(serial[1]) << 8 | DWORD(serial[2]) << 16 | DWORD(serial[3]) << 24;
}

}  // namespace zvtesting
