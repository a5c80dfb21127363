// A Windows installation folder on a machine drive, as the Windows identification reads it: the
// marker files, SYSTEM32\KERNEL32.DLL of a chosen version and the offline SOFTWARE and SYSTEM hives.
#pragma once

#include <string>
#include <vector>

#include "win/types.h"

namespace zvtesting {

class MachineBuilder;

struct WindowsInstallation {
  std::u16string folder = u"E:\\WINDOWS";  // on a drive added to the builder before
  WORD major = 6, minor = 1;
  bool kernel32Version = true;              // false: KERNEL32.DLL without a version resource
  std::u16string editionId, buildLabEx;     // SOFTWARE\Microsoft\Windows NT\CurrentVersion (empty: absent)
  std::vector<std::u16string> productSuite; // SYSTEM\CurrentControlSet\Control\ProductOptions
  bool hives = true;                        // false: no SYSTEM32\CONFIG hives at all
  bool syswow64 = false;
  bool ehshell = false;                     // EHOME\EHSHELL.EXE (Media Center)
};

void AddWindowsInstallation(MachineBuilder& m, const WindowsInstallation& w);

}  // namespace zvtesting
