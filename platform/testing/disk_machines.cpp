// Test machines with disks (see disk_machines.h).
#include "platform/testing/disk_machines.h"

#include <string>

#include "host/host.h"
#include "machine/disks.h"
#include "platform/testing/disk_fixtures.h"

namespace zvtesting {

namespace {

zvplatform::machine::DiskInfo Disk(int index, const char16_t* bus, const char16_t* instance, const char16_t* friendly) {
  zvplatform::machine::DiskInfo d;
  d.index = index;
  d.image = "disks/" + std::to_string(index) + ".img";
  d.bus = bus;
  d.instanceId = instance;
  d.friendlyName = friendly;
  d.size = 64ull << 20;
  return d;
}

}  // namespace

void AddThreeBusDisks(MachineBuilder& m) {
  zvplatform::host::MakeDirs(m.Folder() + "/disks");
  for (int i = 0; i < 3; ++i) MakeSparseImage(m.Folder() + "/disks/" + std::to_string(i) + ".img", 64ull << 20);
  Sfdisk(m.Folder() + "/disks/0.img", "label: dos\n2048,32M,7\n");
  m.RawXml(zvplatform::machine::DiskXml(Disk(1, u"IDE", kIdeDiskId, u"WDC WD1600JS ATA Device")));
  m.RawXml(zvplatform::machine::DiskXml(Disk(0, u"SCSI", kScsiDiskId, u"VMware Virtual disk SCSI Disk Device")));
  m.RawXml(zvplatform::machine::DiskXml(Disk(2, u"USBSTOR", kUsbDiskId, u"")));
}

}  // namespace zvtesting
