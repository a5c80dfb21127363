// Test machines with disks: the three-bus set that device enumeration tests use.
#pragma once

#include "platform/testing/machine_builder.h"

namespace zvtesting {

// Instance ids of the three disks, as a real device manager would show them.
inline constexpr const char16_t* kIdeDiskId = u"IDE\\DiskWDC_WD1600JS________________10.02E01\\5&2F0C5B8F&0&0.0.0";
inline constexpr const char16_t* kScsiDiskId = u"SCSI\\Disk&Ven_VMware&Prod_Virtual_disk\\4&5FCAF1D&0&000000";
inline constexpr const char16_t* kUsbDiskId =
    u"USBSTOR\\Disk&Ven_Kingston&Prod_DT_101_G2&Rev_1.00\\001372982D6AEAC0A5B70021&0";

// Adds an IDE disk (number 1, "WDC WD1600JS ATA Device"), a SCSI disk (number 0,
// "VMware Virtual disk SCSI Disk Device") and a USB disk (number 2, no friendly name), listed in
// that order so that nothing can take the listing order for the numbering. Each has a sparse
// 64 MiB image disks/<number>.img; the SCSI disk's holds one NTFS-typed partition at sector 2048.
void AddThreeBusDisks(MachineBuilder& m);

}  // namespace zvtesting
