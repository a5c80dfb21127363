// The Vesk edition on a machine: the Kellarin install folder on C: with its settings folder (the
// settings file with a section per Windows generation, boot files of the Vista and 7 generations,
// exclusion lists, media autorun files), the recovery folders of the system drive, and the registry
// value that names the install folder.
#include <string>
#include <utility>
#include <vector>

#include "host/hosterror.h"
#include "machine/edition_files.h"
#include "machine/machine.h"
#include "win/errors.h"
#include "win/machine.h"

namespace zvplatform {

namespace machine {

namespace {

constexpr char16_t kInstallFolder[] = u"C:\\Program Files\\Vesk\\Kellarin";
constexpr char16_t kInstallPath[] = u"C:\\Program Files\\Vesk\\Kellarin\\";  // as the installer writes it
constexpr char16_t kSettingsFolder[] = u"\\Components\\VQMCpn";

// Engines as configuration values: 2 PrimoSDK, 4 RecDev, 3 CL, the burning-engine simulators of a
// copy machine; the simulation switches are read from the Vista section only.
std::string Section(const char* generation, bool withSwitches) {
  std::string s = std::string("  <") + generation + ">\n    <Burning_Settings>\n";
  for (const char* entry : {"<Primary>2</Primary>", "<Secondary>4</Secondary>", "<Failover>3</Failover>",
                            "<Failover_count>2</Failover_count>", "<CD_default>2</CD_default>",
                            "<DVD_default>2</DVD_default>", "<DVDDL_default>2</DVDDL_default>",
                            "<BD_default>2</BD_default>", "<RW_default>2</RW_default>",
                            "<DisableAutoplay>1</DisableAutoplay>"})
    s += std::string("      ") + entry + "\n";
  if (withSwitches)
    for (const char* key : {"FakeBuild", "FakeBurn", "FakeVerify", "FakeFailBuild", "FakeFailBurn", "FakeFailVerify"})
      s += std::string("      <") + key + ">0</" + key + ">\n";
  return s + "    </Burning_Settings>\n  </" + generation + ">\n";
}

std::string SettingsFile() {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<VQMCfg>\n" + Section("Win7", false) +
         Section("WinVista", true) + Section("WinXP", false) + "</VQMCfg>\n";
}

std::string ExclusionList(const std::vector<const char*>& entries) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Root>\n";
  for (const char* e : entries) xml += std::string("  <FILE><FullPath>") + e + "</FullPath></FILE>\n";
  return xml + "</Root>\n";
}

// A no-emulation boot image is whole 2048-byte sectors; the boot signature ends its first 512.
std::string BootImage() {
  std::string image(2048, '\0');
  image[510] = '\x55';
  image[511] = '\xAA';
  return image;
}

}  // namespace

int PopulateVeskEdition(const std::string& folder) {
  std::string why;
  const auto m = Machine::Load(folder, &why);
  if (!m) return -2;  // ENOENT
  const std::u16string settings = std::u16string(kInstallFolder) + kSettingsFolder;
  static const char kStandIn[] = "stand-in of the simulated machine\n";
  const std::vector<std::pair<std::u16string, std::string>> files = {
      {settings + u"\\VQMCpncfg.xml", SettingsFile()},
      {settings + u"\\boot.img", BootImage()},
      {settings + u"\\BOOTDISK_VISTA\\BOO.MGR", kStandIn},
      {settings + u"\\BOOTDISK_VISTA\\BOOT\\BCD", kStandIn},
      {settings + u"\\BOOTDISK_VISTA\\BOOT\\BOOT.SDI", kStandIn},
      {settings + u"\\BOOTDISK_7\\BOO.MGR", kStandIn},
      {settings + u"\\BOOTDISK_7\\BOOT\\BCD", kStandIn},
      {settings + u"\\BOOTDISK_7\\BOOT\\BOOT.SDI", kStandIn},
      {settings + u"\\Excluded_Archiver.xml", ExclusionList({":\\pagefile.sys", ":\\hiberfil.sys"})},
      {settings + u"\\Excluded_Archiver_7.xml",
       ExclusionList({":\\pagefile.sys", ":\\hiberfil.sys", ":\\System Volume Information"})},
      {settings + u"\\VQM\\AUTORUN.INF", "[autorun]\r\nicon=Media.ico\r\n"},
      {settings + u"\\VQM\\Media.ico", std::string("\0\0\1\0\0\0", 6)},
      {u"C:\\System Recovery\\RecoveryImage.dat", kStandIn},
      {u"C:\\System Recovery Vista\\RecoveryImage.dat", kStandIn},
  };
  for (const auto& [path, data] : files)
    if (int r = WriteDriveFile(*m, path, data); r < 0) return r;
  return SetRegistryStrings(*m, SoftwareKey(*m, u"Vesk\\Kellarin"), {{u"InstallPath", kInstallPath}});
}

}  // namespace machine

bool WriteVeskEdition(const std::string& folder) {
  const int r = machine::PopulateVeskEdition(folder);
  if (r < 0) SetLastError(host::HostError(r, "PopulateVeskEdition", folder, {.lastComponent = false}));
  return r == 0;
}

}  // namespace zvplatform
