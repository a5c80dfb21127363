// The source tree of the client's copy tests: three folders of 600 KB, so that with media of 1 MB
// each folder fills one disc; each file's bytes follow from its path.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace zvclienttest {

constexpr std::uint64_t kKiB = 1024;

inline const std::map<std::u16string, std::size_t> kTree = {
    {u"S:\\Tree\\one\\a.bin", 300 * kKiB}, {u"S:\\Tree\\one\\b.txt", 300 * kKiB},
    {u"S:\\Tree\\two\\c.bin", 300 * kKiB}, {u"S:\\Tree\\two\\d.bin", 300 * kKiB},
    {u"S:\\Tree\\three\\e.bin", 300 * kKiB}, {u"S:\\Tree\\three\\f.bin", 300 * kKiB},
};

inline std::string Contents(const std::u16string& path, std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t x = 2166136261u;
  for (char16_t c : path) x = (x ^ c) * 16777619u;
  for (char& b : bytes) b = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  return bytes;
}

}  // namespace zvclienttest
