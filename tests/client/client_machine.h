// The machine of the client's copy and resume tests: a CD writer driven by the PrimoSDK simulator,
// a data drive S: holding the source tree, a USB disk E: and a share.
#pragma once

#include <cstdint>
#include <string>

#include "platform/testing/disk_fixtures.h"
#include "platform/testing/machine_builder.h"
#include "tests/client/source_tree.h"

namespace zvclienttest {

constexpr std::uint64_t kUsbBytes = 64ull << 20;

// Declares the machine in `m`, which the caller builds.
inline void DeclareClientMachine(zvtesting::MachineBuilder& m) {
  using zvtesting::DriveKind;
  m.Drive(u'C').Directory(u"C:\\WINDOWS\\system32").Directory(u"C:\\WINDOWS\\Temp").Directory(u"C:\\Temp");
  m.OpticalDrive(u'D', "CD-R,CD-RW,DVD+R");
  m.Drive(u'S', DriveKind::Fixed, u"NTFS", u"DATA");
  for (const auto& [path, size] : kTree) m.File(path, Contents(path, size));
  m.Drive(u'E', DriveKind::Removable, u"FAT32", u"USB").DiskRegion(u'E', 0, 1).Capacity(u'E', kUsbBytes - (1 << 20));
  m.Share(u"ZVNAS", u"Backup");
  m.Module(u"primosdk.dll", ZV_PRIMOSDK_MODULE).Module(u"RecDev.dll", ZV_RECDEV_MODULE).Module(u"CBS.dll", ZV_CBS_MODULE);
  const std::string usb = zvtesting::AddDisk(m, 0, kUsbBytes, "USBSTOR");
  zvtesting::Sfdisk(usb, "label: dos\n2048,,c\n");
}

}  // namespace zvclienttest
