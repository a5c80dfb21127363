// Registration scripts on arbitrary bytes: the registrar never crashes nor recurses without bound,
// a script it registers it also unregisters, and a script it refuses leaves the registry as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "machine/registry_store.h"
#include "testing/machine_builder.h"
#include "testing/registry_seed.h"
#include "win/comserver.h"
#include "win/registry.h"
#include "win/text.h"

namespace {

zvtesting::MachineBuilder* g_machine = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_machine = new zvtesting::MachineBuilder();
  g_machine->Drive(u'C').Build();
  std::atexit([] { delete g_machine; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 14) return 0;
  const std::u16string script = zvplatform::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::vector<zvplatform::com::Replacement> names{{u"MODULE", u"C:\\m.dll"}, {u"APPID", u"{0}"}};
  const std::string before = zvtesting::RegistryText(HKEY_CLASSES_ROOT, u"HKEY_CLASSES_ROOT", u"");
  const HRESULT hr = zvplatform::com::RunRegistrarScript(script, names, true);
  if (hr == DISP_E_EXCEPTION && zvtesting::RegistryText(HKEY_CLASSES_ROOT, u"HKEY_CLASSES_ROOT", u"") != before)
    std::abort();
  if (SUCCEEDED(hr) && FAILED(zvplatform::com::RunRegistrarScript(script, names, false))) std::abort();
  return 0;
}
