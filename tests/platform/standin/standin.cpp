// The process tests' stand-in program, run on the machine named by ZV_MACHINE:
//   zvstandin exit N             ends with exit code N
//   zvstandin record C:\out.txt  writes its arguments (argv[0] first), one per line, to the file
//   zvstandin hang               waits until it is ended
//   zvstandin leaveopen C:\f.txt  ends with the file still open (and an event made before it)
#include <cstdlib>
#include <cstring>
#include <string>

#include "win/clock.h"
#include "win/files.h"
#include "win/sync.h"
#include "win/text.h"

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "exit") == 0) return std::atoi(argv[2]);
  if (argc >= 3 && std::strcmp(argv[1], "record") == 0) {
    std::string text;
    for (int i = 0; i < argc; ++i) text += std::string(argv[i]) + "\n";
    const std::u16string path = zvplatform::Utf8ToUtf16(argv[2]);
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 100;
    DWORD n = 0;
    const BOOL ok = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
    CloseHandle(h);
    return ok ? 0 : 101;
  }
  if (argc >= 3 && std::strcmp(argv[1], "leaveopen") == 0) {
    // The event makes the handle table older than anything the file open sets up, so the exit
    // tears those down first.
    if (!CreateEventW(nullptr, TRUE, FALSE, nullptr)) return 102;
    const std::u16string path = zvplatform::Utf8ToUtf16(argv[2]);
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    return h == INVALID_HANDLE_VALUE ? 100 : 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "hang") == 0) {
    for (;;) Sleep(60000);
  }
  return 2;
}
