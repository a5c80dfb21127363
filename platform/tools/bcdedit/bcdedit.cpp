// bcdedit.exe: exports the boot configuration store of the machine named by ZV_MACHINE, as the
// system's tool does when the archiver starts it:
//   bcdedit.exe /export <file>
// The store is "\Boot\BCD" on the system partition, the volume labelled "System Reserved"; the
// file is written (replaced when it exists) with the store's bytes. Any other use is refused.
// Exit codes: 0 exported, 1 wrong use, 2 no store found, 3 the file could not be written.
#include <cstdio>
#include <string>

#include "win/errors.h"
#include "win/files.h"
#include "win/text.h"
#include "win/volumes.h"

namespace {

constexpr std::u16string_view kSystemPartitionLabel = u"System Reserved";
constexpr const char16_t* kStoreBelowRoot = u"Boot\\BCD";

int Usage() {
  std::fputs("usage: bcdedit.exe /export <file>\n", stderr);
  return 1;
}

// "\\?\Volume{…}\Boot\BCD" of the system partition, or empty.
std::u16string SystemStore() {
  WCHAR volume[MAX_PATH] = {};
  HANDLE find = FindFirstVolumeW(volume, MAX_PATH);
  if (find == INVALID_HANDLE_VALUE) return {};
  std::u16string store;
  do {
    WCHAR label[MAX_PATH + 1] = {};
    if (!GetVolumeInformationW(volume, label, MAX_PATH + 1, nullptr, nullptr, nullptr, nullptr, 0)) continue;
    if (!zvplatform::EqualsNoCase(std::u16string_view(label), kSystemPartitionLabel)) continue;
    const std::u16string candidate = std::u16string(volume) + kStoreBelowRoot;
    const DWORD attributes = GetFileAttributesW(candidate.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      store = candidate;
      break;
    }
  } while (FindNextVolumeW(find, volume, MAX_PATH));
  FindVolumeClose(find);
  return store;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || !zvplatform::EqualsNoCase(zvplatform::Utf8ToUtf16(argv[1]), u"/export")) return Usage();
  const std::u16string target = zvplatform::Utf8ToUtf16(argv[2]);
  if (target.empty()) return Usage();
  const std::u16string store = SystemStore();
  if (store.empty()) {
    std::fputs("bcdedit.exe: the boot configuration data store could not be found\n", stderr);
    return 2;
  }
  if (!CopyFileW(store.c_str(), target.c_str(), FALSE)) {
    std::fprintf(stderr, "bcdedit.exe: the store could not be written to %s (error %u)\n", argv[2],
                 static_cast<unsigned>(GetLastError()));
    return 3;
  }
  std::puts("The operation completed successfully.");
  return 0;
}
