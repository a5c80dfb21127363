// INI files on arbitrary bytes: loading never crashes, and what Save writes loads back to the same
// table (saving the reloaded table gives the same bytes).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/ZVIni.h"
#include "testing/machine_builder.h"
#include "win/files.h"
#include "fuzz_files.h"

namespace {

zvtesting::MachineBuilder* g_machine = nullptr;

using zvfuzz::ReadBytes;

using zvfuzz::Check;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_machine = new zvtesting::MachineBuilder();
  g_machine->Drive(u'C').Build();
  // Removed at exit before the machine layer's own statics, which were built before this runs.
  std::atexit([] { delete g_machine; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 16 || !zvfuzz::WriteBytes(u"C:\\input.ini", data, size)) return 0;
  zvlib::CZVIni ini;
  if (!ini.Load(u"C:\\input.ini")) return 0;
  Check(ini.Save(u"C:\\first.ini"));
  zvlib::CZVIni again;
  Check(again.Load(u"C:\\first.ini"));
  Check(again.Save(u"C:\\second.ini"));
  Check(ReadBytes(u"C:\\first.ini") == ReadBytes(u"C:\\second.ini"));
  return 0;
}
