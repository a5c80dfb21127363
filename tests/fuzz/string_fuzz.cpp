// CZVString's scans on arbitrary text: Replace always ends, Tokenize and GetField give exactly the
// names between their separators, Count never overlaps.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/ZVString.h"
#include "fuzz_files.h"

namespace {

using zvfuzz::Check;

// The non-empty runs between separators, the model of Tokenize and GetField.
std::vector<std::u16string> Names(const std::u16string& text, char16_t sep) {
  std::vector<std::u16string> names;
  std::u16string current;
  for (char16_t c : text) {
    if (c == sep) {
      if (!current.empty()) names.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) names.push_back(current);
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  // Three texts, separated by 0xFFFF units: text, old, new.
  std::u16string parts[3];
  int part = 0;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    const char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (c == 0xFFFF && part < 2) {
      ++part;
    } else if (c != 0) {
      parts[part] += c;
    }
  }
  const zvlib::CZVString text(parts[0]);

  zvlib::CZVString replaced(text);
  Check(replaced.Replace(parts[1].c_str(), parts[2].c_str()));
  if (!parts[1].empty() && parts[2].find(parts[1]) == std::u16string::npos && text.find(parts[1]) == std::u16string::npos)
    Check(replaced == text);

  std::vector<std::u16string> tokens;
  zvlib::CZVString::size_type pos = 0;
  zvlib::CZVString token;
  while (text.Tokenize(pos, token)) {
    Check(token.find(u'/') == std::u16string::npos);
    if (!token.empty()) tokens.push_back(token);
    Check(tokens.size() <= text.size());
  }
  Check(tokens == Names(text, u'/'));

  const std::vector<std::u16string> fields = Names(text, u'|');
  for (std::size_t n = 1; n <= fields.size() + 1; ++n) {
    zvlib::CZVString field(u"unchanged");
    const BOOL found = text.GetField(field, n);
    if (n <= fields.size()) {
      Check(found && field == fields[n - 1]);
    } else {
      // Past the last field: only a text ending in separators yields one more (empty) field.
      Check(!found ? field == u"unchanged" : field.empty());
    }
  }

  if (!parts[1].empty()) {
    const auto count = text.Count(parts[1].c_str());
    Check(count * parts[1].size() <= text.size());
  }
  return 0;
}
