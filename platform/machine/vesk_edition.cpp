// The Vesk edition on a machine: the Kellarin install folder on C: with its settings folder (the
// settings file with a section per Windows generation, boot files of the Vista and 7 generations,
// exclusion lists, media autorun files), the recovery folders of the system drive, and the registry
// value that names the install folder.
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/hosterror.h"
#include "machine/machine.h"
#include "machine/registry_store.h"
#include "win/errors.h"
#include "win/machine.h"
#include "win/text.h"

namespace zvplatform {

namespace machine {

namespace {

constexpr const char* kInstallFolder = "/Program Files/Vesk/Kellarin";
constexpr const char16_t* kInstallPath = u"C:\\Program Files\\Vesk\\Kellarin\\";  // as the installer writes it
constexpr const char* kSettingsFolder = "/Components/VQMCpn";
constexpr const char16_t* kKeyPath[] = {u"HKEY_LOCAL_MACHINE", u"SOFTWARE", u"Vesk", u"Kellarin"};
constexpr const char16_t* kWow6432Node = u"Wow6432Node";
constexpr DWORD kRegSz = 1;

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

int WriteFile(const std::string& path, const std::string& data) {
  if (int r = host::MakeDirs(path.substr(0, path.rfind('/'))); r < 0) return r;
  return host::WriteFileAtomic(path, data);
}

std::vector<BYTE> SzBytes(std::u16string_view text) {
  std::vector<BYTE> bytes;
  for (char16_t c : text) bytes.insert(bytes.end(), {BYTE(c & 0xFF), BYTE(c >> 8)});
  bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

// "InstallPath" where a 32-bit installer writes it: below Wow6432Node on a WOW64 machine.
int WriteInstallPath(const Machine& m) {
  bool unreadable = false;
  const int r = UpdateState(m, "registry.reg", [&](std::string text) -> std::optional<std::string> {
    reg::Key root;
    if (!text.empty() && !reg::ParseStore(text, root, nullptr)) {
      unreadable = true;  // a store we cannot read is never replaced
      return std::nullopt;
    }
    reg::Key* key = &root;
    for (const char16_t* part : kKeyPath) {
      key = &key->CreateChild(part);
      if (m.Windows().wow64 && std::u16string_view(part) == u"SOFTWARE") key = &key->CreateChild(kWow6432Node);
    }
    key->SetValue(u"InstallPath", kRegSz, SzBytes(kInstallPath));
    return reg::SerializeStore(root);
  });
  return r < 0 ? r : unreadable ? -EINVAL : 0;
}

}  // namespace

int PopulateVeskEdition(const std::string& folder) {
  std::string why;
  const std::shared_ptr<const Machine> m = Machine::Load(folder, &why);
  const DriveInfo* c = m ? m->Drive(u'C') : nullptr;
  if (!c || c->folder.empty()) return -ENOENT;
  const std::string settings = c->folder + kInstallFolder + kSettingsFolder;
  static const char kStandIn[] = "stand-in of the simulated machine\n";
  const std::vector<std::pair<std::string, std::string>> files = {
      {settings + "/VQMCpncfg.xml", SettingsFile()},
      {settings + "/boot.img", BootImage()},
      {settings + "/BOOTDISK_VISTA/BOO.MGR", kStandIn},
      {settings + "/BOOTDISK_VISTA/BOOT/BCD", kStandIn},
      {settings + "/BOOTDISK_VISTA/BOOT/BOOT.SDI", kStandIn},
      {settings + "/BOOTDISK_7/BOO.MGR", kStandIn},
      {settings + "/BOOTDISK_7/BOOT/BCD", kStandIn},
      {settings + "/BOOTDISK_7/BOOT/BOOT.SDI", kStandIn},
      {settings + "/Excluded_Archiver.xml", ExclusionList({"C:\\pagefile.sys", "C:\\hiberfil.sys"})},
      {settings + "/Excluded_Archiver_7.xml",
       ExclusionList({"C:\\pagefile.sys", "C:\\hiberfil.sys", "C:\\System Volume Information"})},
      {settings + "/VQM/AUTORUN.INF", "[autorun]\r\nicon=Media.ico\r\n"},
      {settings + "/VQM/Media.ico", std::string("\0\0\1\0\0\0", 6)},
      {c->folder + "/System Recovery/RecoveryImage.dat", kStandIn},
      {c->folder + "/System Recovery Vista/RecoveryImage.dat", kStandIn},
  };
  for (const auto& [path, data] : files)
    if (int r = WriteFile(path, data); r < 0) return r;
  return WriteInstallPath(*m);
}

}  // namespace machine

bool WriteVeskEdition(const std::string& folder) {
  const int r = machine::PopulateVeskEdition(folder);
  if (r < 0) SetLastError(host::HostError(r, "PopulateVeskEdition", folder, {.lastComponent = false}));
  return r == 0;
}

}  // namespace zvplatform
