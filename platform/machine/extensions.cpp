// The platform parts that plug into the file API (device openers…): one line each, called once
// before the first device open, so that no registration depends on a static initialiser.
#include "machine/fileobject.h"
#include "src/ioctl.h"

namespace zvplatform {

void RegisterBuiltInExtensions() {
  // Raw disks, volumes and optical drives register their device openers here.
  RegisterDeviceOpener(u"", &OpenDiskInterface);  // disk interface names; any longer prefix wins over it
}

}  // namespace zvplatform
