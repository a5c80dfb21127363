// The copy engine's configuration XML: arbitrary text through FCConfig::LoadFromXml, then the
// same text as a parameter value for every index.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "filecopier/FCConfig.h"
#include "win/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const wstring16 text = zvplatform::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(data), size));
  zvfilecopier::FCConfig config;
  try {
    config.LoadFromXml(text.c_str());
  } catch (const std::invalid_argument&) {
    // A "DisableAutoplay" that is not a whole number; the engine logs it at its boundary.
  }
  zvfilecopier::GenericParam p;
  p.SetString(text.c_str());
  for (ULONG index = 0; index < 28; ++index) config.SetParameter(index, p);
  return 0;
}
