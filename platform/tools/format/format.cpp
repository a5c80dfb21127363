// format.com: formats the partition region a drive letter of the machine named by ZV_MACHINE is
// bound to, as the system's formatter does when started by the archiver:
//   format.com X: /FS:NTFS|FAT32|FAT [/V:label] [/Q] [/Y] [/X]
// /Q, /Y and /X (quick, no confirmation, dismount first) are how it always works here.
// Exit codes: 0 formatted, 1 wrong use, 4 the format failed (the reason on stderr).
#include <cstdio>
#include <string>

#include "sim/volumes.h"
#include "win/text.h"

namespace {

bool HasPrefix(const std::u16string& text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && zvplatform::EqualsNoCase(std::u16string_view(text).substr(0, prefix.size()), prefix);
}

int Usage() {
  std::fputs("usage: format.com X: /FS:NTFS|FAT32|FAT [/V:label] [/Q] [/Y] [/X]\n", stderr);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::u16string drive = zvplatform::Utf8ToUtf16(argv[1]);
  if (drive.size() != 2 || drive[1] != u':') return Usage();
  std::u16string fs, label;
  for (int i = 2; i < argc; ++i) {
    const std::u16string a = zvplatform::Utf8ToUtf16(argv[i]);
    if (HasPrefix(a, u"/FS:"))
      fs = a.substr(4);
    else if (HasPrefix(a, u"/V:"))
      label = a.substr(3);
    else if (!zvplatform::EqualsNoCase(a, u"/Q") && !zvplatform::EqualsNoCase(a, u"/Y") && !zvplatform::EqualsNoCase(a, u"/X"))
      return Usage();
  }
  if (fs.empty()) return Usage();
  std::string message;
  if (!zvsim::FormatVolume(drive[0], fs, label, &message)) {
    std::fprintf(stderr, "format.com: %s\n", message.c_str());
    return 4;
  }
  return 0;
}
