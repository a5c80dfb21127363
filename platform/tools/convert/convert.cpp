// convert.exe: converts the FAT volume on a drive letter of the machine named by ZV_MACHINE to
// NTFS, keeping its files, as the system's converter does when started by the archiver:
//   convert.exe X: /FS:NTFS
// Exit codes: 0 converted, 1 wrong use, 4 the conversion failed or was refused (the reason on
// stderr; a refused volume is left as it was).
#include <cstdio>
#include <string>

#include "sim/volumes.h"
#include "win/text.h"

int main(int argc, char** argv) {
  const std::u16string drive = argc == 3 ? zvplatform::Utf8ToUtf16(argv[1]) : std::u16string();
  if (drive.size() != 2 || drive[1] != u':' || !zvplatform::EqualsNoCase(zvplatform::Utf8ToUtf16(argv[2]), u"/FS:NTFS")) {
    std::fputs("usage: convert.exe X: /FS:NTFS\n", stderr);
    return 1;
  }
  std::string message;
  if (!zvsim::ConvertVolumeToNtfs(drive[0], &message)) {
    std::fprintf(stderr, "convert.exe: %s\n", message.c_str());
    return 4;
  }
  return 0;
}
