// The platform parts that plug into the file API (device openers…): one line each, called once
// before the first device open, so that no registration depends on a static initialiser.
#include "machine/fileobject.h"
#include "platform/src/diskio.h"
#include "src/ioctl.h"
#include "win/modules.h"
#include "win/system.h"

namespace zvplatform {

void RegisterBuiltInExtensions() {
  // Raw disks, volumes and optical drives register their device openers here.
  RegisterDeviceOpener(u"", &OpenDiskInterface);  // disk interface names; any longer prefix wins over it
  RegisterDeviceOpener(u"PhysicalDrive", &diskio::OpenPhysicalDrive);
  RegisterDeviceOpener(u"Volume{", &diskio::OpenVolume);
  for (char16_t letter = u'A'; letter <= u'Z'; ++letter) RegisterDeviceOpener(std::u16string{letter, u':'}, &OpenVolumeOrOpticalDrive);
}

}  // namespace zvplatform

namespace zvplatform {

void RegisterBuiltInFunctions() {
  // System functions that callers reach through GetProcAddress, as on Windows.
  RegisterBuiltIn(u"kernel32", "IsWow64Process", &IsWow64Process);
  RegisterBuiltIn(u"kernel32", "Wow64DisableWow64FsRedirection", &Wow64DisableWow64FsRedirection);
  RegisterBuiltIn(u"kernel32", "Wow64EnableWow64FsRedirection", &Wow64EnableWow64FsRedirection);
  RegisterBuiltIn(u"kernel32", "Wow64RevertWow64FsRedirection", &Wow64RevertWow64FsRedirection);
}

}  // namespace zvplatform
