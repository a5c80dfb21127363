// MachineBuilder: optical drives, and the modules and stand-in programs installed into a machine.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/host.h"
#include "testing/machine_builder.h"
#include "win/text.h"

namespace zvtesting {

namespace zm = zvplatform::machine;
namespace host = zvplatform::host;

MachineBuilder& MachineBuilder::OpticalDrive(WCHAR letter, std::string writes, std::string product) {
  letter = zvplatform::ToUpper(letter);
  Drive(letter, DriveKind::CdRom, u"CDFS");
  Medium(letter, true);  // the folder that shows the disc's files once a session is written
  const std::string l = zvplatform::Utf16ToUtf8(std::u16string(1, letter));
  std::string x = "<optical letter=\"" + l + "\" model=\"ZV simulated writer\" vendor=\"ZVSIM\" product=\"" +
                  zm::XmlEscape(product) + "\" revision=\"1.00\" host=\"1\" target=\"" +
                  std::to_string(letter - u'A') + "\"";
  if (!writes.empty()) x += " writes=\"" + zm::XmlEscape(writes) + "\"";
  return RawXml(x + "/>");
}

namespace {

void Install(MachineBuilder& b, const std::u16string& folder, std::u16string_view name, const std::string& hostFile) {
  std::string data;
  if (host::ReadWholeFile(hostFile, &data) < 0) {
    std::fprintf(stderr, "MachineBuilder: cannot read %s\n", hostFile.c_str());
    std::abort();
  }
  b.File(folder + u"\\" + std::u16string(name), data);
  host::Calls().chmod(b.HostPath(folder + u"\\" + std::u16string(name)).c_str(), 0755);
}

}  // namespace

MachineBuilder& MachineBuilder::Module(std::u16string_view name, const std::string& hostFile) {
  Install(*this, spec_.folders.modules, name, hostFile);
  return *this;
}

MachineBuilder& MachineBuilder::Tool(std::u16string_view name, const std::string& hostFile) {
  Install(*this, spec_.folders.tools, name, hostFile);
  return *this;
}

}  // namespace zvtesting
