// A drive's inquiry record as the CL engine reads it, on arbitrary bytes: the model name never holds
// more than the three fields can, never a terminator, and nothing past the record is read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "optical/engines/ZVCLEngine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The record on the heap with nothing after it, so that a read past its end is caught.
  auto record = std::make_unique<CLInquiry>();
  std::memset(record.get(), 0, sizeof(CLInquiry));
  std::memcpy(record.get(), data, size < sizeof(CLInquiry) ? size : sizeof(CLInquiry));
  const zvlib::CZVString name = zvlib::CLInquiryModelName(*record);
  if (name.size() > sizeof(record->vendor) + sizeof(record->product) + sizeof(record->revision)) std::abort();
  for (char16_t c : name)
    if (c == 0) std::abort();
  return 0;
}
