// The volume descriptors of a written disc on arbitrary bytes: reading them never crashes, never
// reads past what it was given, and a label it answers holds no control character.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "machine/optical.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::u16string label;
  DWORD serial = 0;
  if (zvplatform::optical::ReadVolumeDescriptors(data, size, &label, &serial)) {
    for (char16_t c : label)
      if (c < 0x20) std::abort();
  }
  return 0;
}
