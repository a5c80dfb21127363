// PathMatchSpecW over the one case-folding table.
#include "win/pathmatch.h"

#include <string_view>

#include "win/text.h"

namespace {

bool Same(WCHAR a, WCHAR b) { return a == b || zvplatform::FoldCase(a) == zvplatform::FoldCase(b); }

// Greedy wildcard match with one backtrack point: linear in practice, never exponential.
bool MatchOne(std::u16string_view name, std::u16string_view pattern) {
  if (pattern == u"*.*") return true;
  std::size_t n = 0, p = 0, starP = std::u16string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == u'?' || (pattern[p] != u'*' && Same(pattern[p], name[n])))) {
      ++n;
      ++p;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      starP = p++;
      starN = n;
    } else if (starP != std::u16string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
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
