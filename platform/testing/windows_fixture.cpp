// Windows installation folders for tests: files through the builder, hives in the registry store's
// hive text.
#include "platform/testing/windows_fixture.h"

#include <filesystem>
#include <fstream>

#include "machine/registry_store.h"
#include "platform/testing/machine_builder.h"
#include "platform/testing/pe_writer.h"
#include "win/registry.h"
#include "win/text.h"

namespace zvtesting {
namespace {

// Writes each UTF-16 code unit low byte first, then a two-byte zero terminator; for u"AB" the
// bytes are 41 00 42 00 00 00.
void AppendSz(std::vector<BYTE>& b, std::u16string_view s) {
  for (char16_t c : s) {
    b.push_back(BYTE(c));
    b.push_back(BYTE(c >> 8));
  }
  b.push_back(0);
  b.push_back(0);
}

// The bytes of a REG_SZ value: the string with its terminator, as AppendSz lays it out.
std::vector<BYTE> Sz(std::u16string_view s) {
  std::vector<BYTE> b;
  AppendSz(b, s);
  return b;
}

// Creating the parent folders first lets a hive be written into a CONFIG folder the builder has
// not made; an existing file is replaced.
void WriteHive(const std::string& hostPath, const zvplatform::reg::Key& root) {
  std::filesystem::create_directories(std::filesystem::path(hostPath).parent_path());
  std::ofstream(hostPath, std::ios::binary) << zvplatform::reg::SerializeHive(root);
}

}  // namespace

void AddWindowsInstallation(MachineBuilder& m, const WindowsInstallation& w) {
  const std::u16string& f = w.folder;
  m.File(f + u"\\EXPLORER.EXE", "MZ").File(f + u"\\WIN.INI", "[windows]\r\n");
  PeVersionSpec pe;
  pe.major = w.major;
  pe.minor = w.minor;
  // The version number starts with the chosen major and minor, so major 6 and minor 1 give
  // "6.1.2600.5512" followed by the fixed tag.
  pe.fileVersion = zvplatform::Format(u"%u.%u.2600.5512 (test.080413-2111)", unsigned(w.major), unsigned(w.minor));
  pe.withVersion = w.kernel32Version;
  WritePeWithVersion(m.HostPath(f + u"\\SYSTEM32\\KERNEL32.DLL"), pe);
  if (w.syswow64) m.Directory(f + u"\\SYSWOW64");
  if (w.ehshell) m.File(f + u"\\EHOME\\EHSHELL.EXE", "MZ");
  // The marker files and KERNEL32.DLL above are written either way; only the hive files are left
  // out.
  if (!w.hives) return;
  zvplatform::reg::Key software;
  auto& cv = software.CreateChild(u"Microsoft").CreateChild(u"Windows NT").CreateChild(u"CurrentVersion");
  // An empty string leaves the value out of the hive, rather than storing it as an empty value.
  if (!w.editionId.empty()) cv.SetValue(u"EditionID", REG_SZ, Sz(w.editionId));
  if (!w.buildLabEx.empty()) cv.SetValue(u"BuildLabEx", REG_SZ, Sz(w.buildLabEx));
  WriteHive(m.HostPath(f + u"\\SYSTEM32\\CONFIG\\SOFTWARE"), software);
  zvplatform::reg::Key system;
  std::vector<BYTE> suite;
  // A REG_MULTI_SZ is each string with its own terminator, then two more zero bytes to end the
  // list: {u"A"} gives 41 00 00 00 00 00, and an empty list gives just 00 00.
  for (const auto& s : w.productSuite) AppendSz(suite, s);
  suite.push_back(0);
  suite.push_back(0);
  system.CreateChild(u"CurrentControlSet").CreateChild(u"Control").CreateChild(u"ProductOptions").SetValue(
      u"ProductSuite", REG_MULTI_SZ, suite);
  WriteHive(m.HostPath(f + u"\\SYSTEM32\\CONFIG\\SYSTEM"), system);
}

}  // namespace zvtesting
