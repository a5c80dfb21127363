// The registry's text form on arbitrary bytes, as a store and as a hive file: parsing never
// crashes nor recurses without bound, and what it accepts is written back to text that parses to
// the same tree (a second write gives the same bytes).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "machine/registry_store.h"

namespace {

void RoundTrip(std::string_view text, bool hive) {
  namespace reg = zvplatform::reg;
  reg::Key root;
  if (!(hive ? reg::ParseHive(text, root, nullptr) : reg::ParseStore(text, root, nullptr))) return;
  const std::string once = hive ? reg::SerializeHive(root) : reg::SerializeStore(root);
  reg::Key again;
  if (!(hive ? reg::ParseHive(once, again, nullptr) : reg::ParseStore(once, again, nullptr))) std::abort();
  if ((hive ? reg::SerializeHive(again) : reg::SerializeStore(again)) != once) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  RoundTrip(text, false);
  RoundTrip(text, true);
  return 0;
}
