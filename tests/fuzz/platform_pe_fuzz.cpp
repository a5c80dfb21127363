// Version resources of PE files on arbitrary bytes: finding the resource and walking it as
// VerQueryValueW does never reads outside the bytes given, and every value found lies inside the
// block.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "src/peversion.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace pe = zvplatform::pe;
  const std::vector<BYTE> file(data, data + size);
  std::vector<BYTE> block;
  if (pe::FindVersionResource(file, block) != 0) {
    // The input may be a version block itself.
    block = file;
  }
  for (const char16_t* query : {u"\\", u"\\VarFileInfo\\Translation", u"\\StringFileInfo\\040904b0\\FileVersion",
                                u"\\StringFileInfo\\040904B0\\ProductVersion", u"\\StringFileInfo"}) {
    const void* value = nullptr;
    UINT length = 0;
    if (!pe::QueryValue(block.data(), static_cast<DWORD>(block.size()), query, &value, &length)) continue;
    const auto* at = static_cast<const BYTE*>(value);
    if (at < block.data() || at > block.data() + block.size()) std::abort();
  }
  return 0;
}
