// The profile writer on arbitrary INI bytes: setting a key never crashes and always succeeds, the
// file keeps its encoding, holds the key's line afterwards, keeps what it held ahead of a section it
// did not have, and a second write of the same value changes no byte (a UTF-16 file of whole units).
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "testing/machine_builder.h"
#include "win/files.h"
#include "win/profile.h"
#include "fuzz_files.h"

namespace {

zvtesting::MachineBuilder* g_machine = nullptr;

using zvfuzz::ReadBytes;

using zvfuzz::Check;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_machine = new zvtesting::MachineBuilder();
  g_machine->Drive(u'C').Build();
  std::atexit([] { delete g_machine; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 16 || !zvfuzz::WriteBytes(u"C:\\MASTER.LOG", data, size)) return 0;
  const bool unicode = size >= 2 && data[0] == 0xFF && data[1] == 0xFE;
  const std::string input(reinterpret_cast<const char*>(data), size);
  Check(WritePrivateProfileStringW(u"Master", u"CDs", u"zv7319", u"C:\\MASTER.LOG") != FALSE);
  const std::string first = ReadBytes(u"C:\\MASTER.LOG");
  Check(unicode == (first.size() >= 2 && first[0] == '\xFF' && first[1] == '\xFE'));
  if (!unicode) {
    Check(first.find("=zv7319\r\n") != std::string::npos || first.find("=zv7319\n") != std::string::npos);
    // Without a section of that name, what the file held stays ahead of the new one, byte for byte.
    std::string folded = input;
    for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (folded.find("master") == std::string::npos) Check(first.compare(0, input.size(), input) == 0);
  }
  // A UTF-16 file with a stray last byte has no whole line to read the key back from.
  if (unicode && size % 2) return 0;
  Check(WritePrivateProfileStringW(u"Master", u"CDs", u"zv7319", u"C:\\MASTER.LOG") != FALSE);
  Check(ReadBytes(u"C:\\MASTER.LOG") == first);
  return 0;
}
