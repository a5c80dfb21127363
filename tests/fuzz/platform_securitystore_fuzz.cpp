// The machine's security store on arbitrary bytes: parsing never crashes, and what it accepts is
// written back to text that parses to the same store (a second write gives the same bytes).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "machine/security_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace ss = zvplatform::secstore;
  ss::Store store;
  if (!ss::Parse(std::string_view(reinterpret_cast<const char*>(data), size), &store)) return 0;
  const std::string once = ss::Serialize(store);
  ss::Store again;
  if (!ss::Parse(once, &again) || !(again == store) || ss::Serialize(again) != once) std::abort();
  return 0;
}
