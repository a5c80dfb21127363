// The texts the vendor burning libraries hand back (a unit's description, a device's inquiry
// texts and name) read within their buffers: any bytes, terminated or not, give a bounded text
// and at most one drive letter.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "optical/engines/ZVRecDevWriter.h"
#include "optical/engines/ZVSonicWriter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly `size` bytes: a read past it is a finding.
  std::vector<char> buffer(data, data + size);
  const char* text = buffer.empty() ? nullptr : buffer.data();
  const zvlib::CZVString model = zvlib::PrimoSDKDescriptionText(text, buffer.size());
  if (model.size() > 64) __builtin_trap();
  const zvlib::CZVString name = zvlib::RecDevText(text, buffer.size());
  if (name.size() > buffer.size()) __builtin_trap();
  const WCHAR letter = zvlib::RecDevDriveLetter(name);
  if (letter != 0 && (letter < u'A' || letter > u'Z')) __builtin_trap();
  return 0;
}
