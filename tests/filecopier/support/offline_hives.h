// The offline SYSTEM and SOFTWARE hives of a Windows installation as the edition identification
// reads them, written into a machine's folder in the registry store's hive text.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "machine/registry_store.h"
#include "platform/testing/machine_builder.h"
#include "win/registry.h"

namespace zvtesting {

struct OfflineHives {
  std::u16string currentVersion;  // SOFTWARE\Microsoft\Windows NT\CurrentVersion; empty: absent
  std::u16string editionId;
  std::u16string buildLabEx;
  std::u16string productSuite;    // SYSTEM\ControlSet001\Control\ProductOptions (a multi-string)
  DWORD mediaCenterType = REG_NONE;  // SYSTEM\WPA\MediaCenter "Installed" = 1 as REG_SZ or REG_DWORD
  bool wow6432Node = false;          // SOFTWARE\Wow6432Node
};

inline std::vector<BYTE> HiveText(std::u16string_view s, bool multi = false) {
  std::vector<BYTE> b;
  for (char16_t c : s) b.insert(b.end(), {BYTE(c), BYTE(c >> 8)});
  b.insert(b.end(), {0, 0});
  if (multi) b.insert(b.end(), {0, 0});
  return b;
}

// Writes <configFolder>\SOFTWARE and <configFolder>\SYSTEM (a Windows path on a drive of `m`).
inline void WriteOfflineHives(MachineBuilder& m, const std::u16string& configFolder, const OfflineHives& h) {
  zvplatform::reg::Key software, system;
  auto& cv = software.CreateChild(u"Microsoft").CreateChild(u"Windows NT").CreateChild(u"CurrentVersion");
  if (!h.currentVersion.empty()) cv.SetValue(u"CurrentVersion", REG_SZ, HiveText(h.currentVersion));
  if (!h.editionId.empty()) cv.SetValue(u"EditionID", REG_SZ, HiveText(h.editionId));
  if (!h.buildLabEx.empty()) cv.SetValue(u"BuildLabEx", REG_SZ, HiveText(h.buildLabEx));
  if (h.wow6432Node) software.CreateChild(u"Wow6432Node").CreateChild(u"Microsoft");
  auto& options = system.CreateChild(u"ControlSet001").CreateChild(u"Control").CreateChild(u"ProductOptions");
  if (!h.productSuite.empty()) options.SetValue(u"ProductSuite", REG_MULTI_SZ, HiveText(h.productSuite, true));
  if (h.mediaCenterType == REG_SZ)
    system.CreateChild(u"WPA").CreateChild(u"MediaCenter").SetValue(u"Installed", REG_SZ, HiveText(u"1"));
  if (h.mediaCenterType == REG_DWORD)
    system.CreateChild(u"WPA").CreateChild(u"MediaCenter").SetValue(u"Installed", REG_DWORD, {1, 0, 0, 0});
  for (auto [name, key] : {std::pair{u"\\SOFTWARE", &software}, std::pair{u"\\SYSTEM", &system}}) {
    const std::string path = m.HostPath(configFolder + name);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << zvplatform::reg::SerializeHive(*key);
  }
}

}  // namespace zvtesting
