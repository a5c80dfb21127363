// The lines of a log file written by CZVLog (UTF-16LE with BOM, CRLF), each without its time stamp
// and indentation, for tests that look for the lines an operation must write.
#pragma once

#include <cstddef>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zvtesting {

inline std::vector<std::u16string> LogLines(const std::string& hostFile) {
  constexpr std::size_t kStampUnits = 22;  // "[yyyy-mm-dd hh:mm:ss] "
  std::ifstream in(hostFile, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::u16string text;
  for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
    text += char16_t(static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8);
  std::vector<std::u16string> lines;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t end = text.find(u"\r\n", pos);
    if (end == std::u16string::npos) end = text.size();
    std::u16string line = text.substr(pos, end - pos);
    if (line.size() > kStampUnits && line[0] == u'[') line = line.substr(kStampUnits);
    const std::size_t first = line.find_first_not_of(u' ');
    lines.push_back(first == std::u16string::npos ? u"" : line.substr(first));
    pos = end + 2;
  }
  return lines;
}

}  // namespace zvtesting
