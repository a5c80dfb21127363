// MachineBuilder: writes a machine folder from a spec and keeps it active while the test runs.
#include "testing/machine_builder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "host/host.h"
#include "machine/paths.h"
#include "win/clock.h"
#include "win/errors.h"
#include "win/machine.h"
#include "win/text.h"

namespace zvtesting {

namespace zm = zvplatform::machine;
namespace host = zvplatform::host;

namespace {
[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "MachineBuilder: %s\n", what.c_str());
  std::abort();
}

// Dies with the host's text of the negative errno `r` that a host call answered.
[[noreturn]] void DieOf(const std::string& what, int r) { Die(what + ": " + std::strerror(-r)); }
}  // namespace

MachineBuilder::MachineBuilder() {
  folder_ = zvplatform::NewMachineFolder("zv-machine-");
  if (folder_.empty()) {
    const DWORD code = GetLastError();
    Die("cannot make a machine folder under the temporary folder: error " + std::to_string(code) + " (" +
        zvplatform::Utf16ToUtf8(zvplatform::SystemMessage(code)) + ")");
  }
  spec_.drives.clear();
}

MachineBuilder::~MachineBuilder() {
  if (built_) {
    zm::ClearMachineFolder();
    zvplatform::Clock::SetLocalOffsetMinutes(0);
  }
  host::RemoveTree(folder_);
}

MachineBuilder& MachineBuilder::Default() {
  if (int r = zm::PopulateDefaultMachine(folder_); r < 0) DieOf("cannot write the default machine", r);
  spec_ = zm::DefaultMachineSpec();
  Changed();
  return *this;
}

MachineBuilder& MachineBuilder::Windows(DWORD major, DWORD minor, DWORD build, WORD servicePack) {
  spec_.windows.major = major;
  spec_.windows.minor = minor;
  spec_.windows.build = build;
  spec_.windows.servicePackMajor = servicePack;
  Changed();
  return *this;
}

MachineBuilder& MachineBuilder::Edition(std::u16string edition) {
  spec_.windows.edition = std::move(edition);
  Changed();
  return *this;
}

MachineBuilder& MachineBuilder::Architecture(std::u16string arch, bool wow64) {
  spec_.windows.architecture = std::move(arch);
  spec_.windows.wow64 = wow64;
  Changed();
  return *this;
}

MachineBuilder& MachineBuilder::OemCodePage(UINT codePage) {
  spec_.windows.oemCodePage = codePage;
  Changed();
  return *this;
}

MachineBuilder& MachineBuilder::WindowsPE(bool on) {
  spec_.windows.windowsPE = on;
  Changed();
  return *this;
}

MachineBuilder& MachineBuilder::WindowsFolder(std::u16string folder) {
  spec_.windows.folder = std::move(folder);
  Changed();
  return *this;
}

MachineBuilder& MachineBuilder::UtcOffset(LONG minutes) {
  spec_.windows.utcOffsetMinutes = minutes;
  Changed();
  return *this;
}

MachineBuilder& MachineBuilder::Drive(WCHAR letter, DriveKind kind, std::u16string fileSystem, std::u16string label) {
  letter = zvplatform::ToUpper(letter);
  for (const zm::DriveInfo& d : spec_.drives)
    if (d.letter == letter) Die("drive added twice");
  zm::DriveInfo d;
  d.letter = letter;
  d.kind = kind;
  d.fileSystem = kind == DriveKind::CdRom && fileSystem == u"NTFS" ? u"CDFS" : std::move(fileSystem);
  d.label = std::move(label);
  d.serial = 0x5A560000u + letter;
  char guid[64];
  std::snprintf(guid, sizeof guid, "{5a56c0de-0000-4000-8000-0000000000%02x}", static_cast<unsigned>(letter));
  d.guid = zvplatform::Utf8ToUtf16(guid);
  if (kind != DriveKind::CdRom && kind != DriveKind::None) {
    d.folder = "drives/" + std::string(1, static_cast<char>(letter));
    if (int r = host::MakeDirs(folder_ + "/" + d.folder); r < 0) DieOf("cannot make the drive folder", r);
  }
  spec_.drives.push_back(d);
  Changed();
  return *this;
}

zm::DriveInfo& MachineBuilder::DriveOf(WCHAR letter) {
  letter = zvplatform::ToUpper(letter);
  for (zm::DriveInfo& d : spec_.drives)
    if (d.letter == letter) return d;
  Die("no drive " + zvplatform::Utf16ToUtf8(std::u16string(1, letter)) + ": add it with Drive() first");
}

MachineBuilder& MachineBuilder::Medium(WCHAR letter, bool present) {
  zm::DriveInfo& d = DriveOf(letter);
  if (present) {
    d.folder = "drives/" + std::string(1, static_cast<char>(d.letter));
    if (int r = host::MakeDirs(folder_ + "/" + d.folder); r < 0) DieOf("cannot make the drive folder", r);
  } else {
    d.folder.clear();
  }
  Changed();
  return *this;
}

MachineBuilder& MachineBuilder::Serial(WCHAR letter, DWORD serial) {
  DriveOf(letter).serial = serial;
  Changed();
  return *this;
}

MachineBuilder& MachineBuilder::VolumeGuid(WCHAR letter, std::u16string guid) {
  DriveOf(letter).guid = std::move(guid);
  Changed();
  return *this;
}

MachineBuilder& MachineBuilder::DiskRegion(WCHAR letter, int disk, int partition) {
  zm::DriveInfo& d = DriveOf(letter);
  d.disk = disk;
  d.partition = partition;
  Changed();
  return *this;
}

MachineBuilder& MachineBuilder::Capacity(WCHAR letter, std::uint64_t bytes) {
  DriveOf(letter).capacity = bytes;
  Changed();
  return *this;
}

MachineBuilder& MachineBuilder::FreeSpace(WCHAR letter, std::uint64_t bytes) {
  DriveOf(letter).free = bytes;
  Changed();
  return *this;
}

MachineBuilder& MachineBuilder::Share(std::u16string server, std::u16string name, std::u16string user,
                                      std::u16string password) {
  zm::ShareInfo s;
  s.folder = "shares/" + zvplatform::Utf16ToUtf8(server) + "/" + zvplatform::Utf16ToUtf8(name);
  if (int r = host::MakeDirs(folder_ + "/" + s.folder); r < 0) DieOf("cannot make the share folder", r);
  s.server = std::move(server);
  s.name = std::move(name);
  s.user = std::move(user);
  s.password = std::move(password);
  spec_.shares.push_back(std::move(s));
  Changed();
  return *this;
}

std::string MachineBuilder::HostPath(std::u16string_view winPath) const {
  zvplatform::WinPath w;
  if (zvplatform::ParseWindowsPath(winPath, u"C:\\", &w) != 0) Die("not a Windows path");
  std::string root;
  if (w.kind == zvplatform::WinPath::Kind::Drive) {
    for (const zm::DriveInfo& d : spec_.drives)
      if (d.letter == w.drive && !d.folder.empty()) root = d.folder;
  } else if (w.kind == zvplatform::WinPath::Kind::Unc) {
    for (const zm::ShareInfo& s : spec_.shares)
      if (zvplatform::EqualsNoCase(s.server, w.server) && zvplatform::EqualsNoCase(s.name, w.share)) root = s.folder;
  }
  if (root.empty()) Die("no drive or share with a folder for " + zvplatform::Utf16ToUtf8(winPath));
  std::string out = root[0] == '/' ? root : folder_ + "/" + root;
  for (const std::u16string& c : w.components) out += "/" + zvplatform::Utf16ToUtf8(c);
  return out;
}

MachineBuilder& MachineBuilder::File(std::u16string_view winPath, std::string_view contents) {
  std::string path = HostPath(winPath);
  int r = host::MakeDirs(path.substr(0, path.find_last_of('/')));
  if (r == 0) r = host::WriteFileAtomic(path, std::string(contents));
  if (r < 0) DieOf("cannot write " + path, r);
  return *this;
}

MachineBuilder& MachineBuilder::Directory(std::u16string_view winPath) {
  if (int r = host::MakeDirs(HostPath(winPath)); r < 0) DieOf("cannot make " + HostPath(winPath), r);
  return *this;
}

MachineBuilder& MachineBuilder::Symlink(std::u16string_view winPath, const std::string& target) {
  if (int r = host::Calls().symlink(target.c_str(), HostPath(winPath).c_str()); r < 0)
    DieOf("cannot link " + HostPath(winPath), r);
  return *this;
}

MachineBuilder& MachineBuilder::RawXml(std::string element) {
  spec_.extra.push_back(std::move(element));
  Changed();
  return *this;
}

std::string MachineBuilder::ReadFile(std::u16string_view winPath) const {
  std::string out;
  if (host::ReadWholeFile(HostPath(winPath), &out) < 0) out.clear();
  return out;
}

bool MachineBuilder::Exists(std::u16string_view winPath) const {
  host::Stat st;
  return host::Calls().lstat(HostPath(winPath).c_str(), &st) == 0;
}

MachineBuilder& MachineBuilder::Build() {
  built_ = true;
  Changed();
  return *this;
}

void MachineBuilder::Changed() {
  if (!built_) return;
  if (int r = zm::WriteMachineXml(folder_, spec_); r < 0) DieOf("cannot write machine.xml", r);
  zm::SetMachineFolder(folder_);
  zm::ReloadMachine();
  zm::Current();  // loaded now, so that settings such as the time zone apply at once
}

}  // namespace zvtesting
