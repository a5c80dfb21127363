// PathMatchSpecW over the one case-folding table.
#include "win/pathmatch.h"

#include <string_view>

#include "win/text.h"

namespace {

bool MatchOne(std::u16string_view name, std::u16string_view pattern) {
  return pattern == u"*.*" || zvplatform::WildcardMatch(pattern, name);
}

}  // namespace

BOOL PathMatchSpecW(LPCWSTR file, LPCWSTR spec) {
  if (file == nullptr || spec == nullptr) return FALSE;
  const std::u16string_view name(file);
  std::u16string_view rest(spec);
  while (!rest.empty()) {
    const std::size_t semi = rest.find(u';');
    std::u16string_view one = rest.substr(0, semi);
    rest = semi == std::u16string_view::npos ? std::u16string_view() : rest.substr(semi + 1);
    while (!one.empty() && one.front() == u' ') one.remove_prefix(1);
    if (!one.empty() && MatchOne(name, one)) return TRUE;
  }
  return FALSE;
}
