// The ORL edition's settings files: arbitrary bytes as the settings file read by LoadSettings and
// as the user settings file that names the log folder. Reading never rewrites either file, and a
// file the edition cannot use is refused naming what of it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "archiver/editions/ORLConfig.h"
#include "platform/testing/machine_builder.h"
#include "tests/fuzz/fuzz_files.h"
#include "win/machine.h"

namespace {

zvtesting::MachineBuilder* g_machine = nullptr;
constexpr char16_t kSettings[] = u"C:\\ProgramData\\Zarvel\\Orlinde One\\parameters\\Archiver_Settings.xml";
constexpr char16_t kUserSettings[] = u"C:\\ProgramData\\Zarvel\\Orlinde One\\parameters\\OrlindeOneSettings.xml";

void CheckUnchanged(const char16_t* path, const std::uint8_t* data, std::size_t size) {
  if (g_machine->ReadFile(path) != std::string(reinterpret_cast<const char*>(data), size)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_machine = new zvtesting::MachineBuilder;
  g_machine->Windows(6, 1, 7601).Drive(u'C').Build();
  if (!zvplatform::WriteORLEdition(g_machine->Folder())) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!zvfuzz::WriteBytes(kSettings, data, size) || !zvfuzz::WriteBytes(kUserSettings, data, size)) return 0;
  ZrvGenericArchiver::ORLConfig config;
  zvfilecopier::FCConfig fc;
  // The file exists: it loads, or it is refused as one the edition cannot use, naming what.
  const HRESULT loaded = config.LoadSettings(fc);
  if (FAILED(loaded) && (loaded != ZrvGenericArchiver::kSettingsUnusable || config.GetSettingsFault().empty()))
    std::abort();
  CheckUnchanged(kSettings, data, size);
  wstring16 log;
  config.GetLogLocation(log);
  CheckUnchanged(kUserSettings, data, size);
  return 0;
}
