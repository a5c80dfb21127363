// machine.xml on arbitrary bytes: loading never crashes, and a description that loads keeps every
// host path it names inside the machine folder, with one folder per letter.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "host/host.h"
#include "machine/disks.h"
#include "machine/machine.h"
#include "win/machine.h"

namespace {

std::string g_folder;

bool Inside(const std::string& path) {
  return path.size() > g_folder.size() && path.compare(0, g_folder.size(), g_folder) == 0 && path[g_folder.size()] == '/';
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_folder = zvplatform::NewMachineFolder("zv-fuzz-machine-");
  if (g_folder.empty()) std::abort();
  // A link inside pointing inside, and one pointing out, for descriptions that name them.
  zvplatform::host::MakeDirs(g_folder + "/drives/C");
  zvplatform::host::Calls().symlink("C", (g_folder + "/drives/L").c_str());
  zvplatform::host::Calls().symlink("/", (g_folder + "/drives/R").c_str());
  std::string real;
  if (zvplatform::host::Calls().realpath(g_folder.c_str(), &real) < 0) std::abort();
  g_folder = real;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace zm = zvplatform::machine;
  if (zvplatform::host::WriteFileAtomic(g_folder + "/machine.xml", std::string(reinterpret_cast<const char*>(data), size)))
    std::abort();
  std::string why;
  auto m = zm::Machine::Load(g_folder, &why);
  if (!m) {
    if (why.empty()) std::abort();
    return 0;
  }
  std::set<std::string> folders;
  for (const zm::DriveInfo& d : m->Drives()) {
    if (d.folder.empty()) continue;
    if (!Inside(d.folder) || !folders.insert(d.folder).second) std::abort();
  }
  for (const zm::ShareInfo& s : m->Shares())
    if (!Inside(s.folder)) std::abort();
  if (!Inside(m->Folders().state) || !Inside(m->Folders().registry)) std::abort();
  std::set<std::string> devices;  // only <disk device> names a host path outside
  for (const zm::XmlNode* n : m->Root().Children("disk"))
    if (const std::string* dev = n->Attribute("device")) devices.insert(*dev);
  for (const zm::DiskInfo& disk : zm::Disks(*m))
    if (!devices.count(disk.image) && !Inside(disk.image)) std::abort();
  zm::MachineXml(m->Spec());
  return 0;
}
