// The client's default machine and its sample tree.
#include "client/copymachine.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <utility>
#include <vector>

#include "sim/volumes.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/machine.h"
#include "win/text.h"

namespace zvclient {

namespace {

// A small generator with a fixed seed: the tree is the same on every machine.
class Bytes {
 public:
  explicit Bytes(std::uint64_t seed) : state_(seed | 1) {}
  std::uint64_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }
  std::uint64_t Between(std::uint64_t low, std::uint64_t high) { return low + Next() % (high - low + 1); }

 private:
  std::uint64_t state_;
};

std::string Text(DWORD code) { return std::to_string(code) + " (" + zvplatform::Utf16ToUtf8(zvplatform::SystemMessage(code)) + ")"; }

// Text files hold readable lines, the others bytes of the generator.
bool WriteFile(const std::u16string& path, std::uint64_t size, bool text, Bytes& gen, std::string* error) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *error = "cannot create " + zvplatform::Utf16ToUtf8(path) + ": error " + Text(GetLastError());
    return false;
  }
  std::string chunk;
  bool ok = true;
  for (std::uint64_t left = size; left && ok;) {
    chunk.clear();
    while (chunk.size() < 65536 && chunk.size() < left) {
      if (text) {
        chunk += "line " + std::to_string(gen.Next() % 100000) + " of the sample tree of the simulated machine\r\n";
      } else {
        const std::uint64_t v = gen.Next();
        chunk.append(reinterpret_cast<const char*>(&v), sizeof v);
      }
    }
    if (chunk.size() > left) chunk.resize(left);
    DWORD done = 0;
    ok = ::WriteFile(h, chunk.data(), DWORD(chunk.size()), &done, nullptr) && done == chunk.size();
    left -= chunk.size();
  }
  if (!ok) *error = "cannot write " + zvplatform::Utf16ToUtf8(path) + ": error " + Text(GetLastError());
  CloseHandle(h);
  return ok;
}

// Folder, file name pattern, count, size range, text or not.
struct Group {
  const char16_t* folder;
  const char16_t* pattern;  // "%02d" takes the file's number
  int count;
  std::uint64_t low, high;
  bool text;
};

constexpr std::uint64_t KiB = 1024, MiB = 1024 * 1024;

const Group kGroups[] = {
    {u"Documents", u"report-%02d.txt", 24, 4 * KiB, 64 * KiB, true},
    {u"Documents\\Letters", u"letter-%02d.txt", 12, 1 * KiB, 8 * KiB, true},
    {u"Photos\\2024", u"IMG_24%02d.jpg", 8, 300 * KiB, 1600 * KiB, false},
    {u"Photos\\2025", u"IMG_25%02d.jpg", 8, 300 * KiB, 1600 * KiB, false},
    {u"Photos\\2026", u"IMG_26%02d.jpg", 8, 300 * KiB, 1600 * KiB, false},
    {u"Music\\Album A", u"track-%02d.mp3", 4, 1536 * KiB, 5 * MiB / 2, false},
    {u"Music\\Album B", u"track-%02d.mp3", 4, 1536 * KiB, 5 * MiB / 2, false},
    {u"Projects\\zv\\src", u"file-%02d.cpp", 30, 1 * KiB, 12 * KiB, true},
    {u"Projects\\zv\\doc", u"note-%02d.md", 10, 1 * KiB, 6 * KiB, true},
};

// Recordings: a few KiB of the generator at each end of a long stretch of zeros, so that a disc's
// worth of sources costs the host almost no room (the files are sparse) and every file still has
// its own bytes.
bool WriteRecording(const std::u16string& path, std::uint64_t size, Bytes& gen, std::string* error) {
  constexpr std::uint64_t kEnd = 4096;
  if (!WriteFile(path, kEnd, false, gen, error)) return false;
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  bool ok = h != INVALID_HANDLE_VALUE;
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(size - kEnd);
  std::string tail;
  for (std::uint64_t i = 0; i < kEnd; i += 8) {
    const std::uint64_t v = gen.Next();
    tail.append(reinterpret_cast<const char*>(&v), sizeof v);
  }
  DWORD done = 0;
  ok = ok && SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && ::WriteFile(h, tail.data(), DWORD(kEnd), &done, nullptr) &&
       done == kEnd;
  if (!ok) *error = "cannot write " + zvplatform::Utf16ToUtf8(path) + ": error " + Text(GetLastError());
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  return ok;
}

}  // namespace

long long WriteRecordings(const std::u16string& root, std::string* error) {
  Bytes gen(0x5A56F11E2026ull);
  long long total = 0;
  for (int year = 2024; year <= 2026; ++year) {
    const std::u16string folder = root + zvplatform::Format(u"\\%d", year);
    if (!MakeFolders(folder, error)) return -1;
    for (int i = 1; i <= kRecordingsPerYear; ++i) {
      const std::uint64_t size = gen.Between(230 * MiB, 250 * MiB);
      if (!WriteRecording(folder + zvplatform::Format(u"\\recording-%02d.mpg", i), size, gen, error)) return -1;
      total += static_cast<long long>(size);
    }
  }
  return total;
}

bool MakeFolders(const std::u16string& path, std::string* error) {
  for (std::size_t at = path.find(u'\\', 3); ; at = path.find(u'\\', at + 1)) {
    const std::u16string part = path.substr(0, at);
    if (!CreateDirectoryW(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      *error = "cannot create " + zvplatform::Utf16ToUtf8(part) + ": error " + Text(GetLastError());
      return false;
    }
    if (at == std::u16string::npos) return true;
  }
}

long long WriteSampleTree(const std::u16string& root, std::string* error) {
  Bytes gen(0x5A56C0DE2026ull);
  long long total = 0;
  for (const Group& g : kGroups) {
    const std::u16string folder = root + u"\\" + g.folder;
    if (!MakeFolders(folder, error)) return -1;
    for (int i = 1; i <= g.count; ++i) {
      const std::uint64_t size = gen.Between(g.low, g.high);
      if (!WriteFile(folder + u"\\" + zvplatform::Format(g.pattern, i), size, g.text, gen, error)) return -1;
      total += static_cast<long long>(size);
    }
  }
  return total;
}

bool BuildClientMachine(const std::string& named, std::string* error,
                        const std::vector<zvplatform::RealDrive>& realDrives,
                        const std::vector<std::pair<char16_t, std::string>>& sources) {
  // Every step below works on the folder the name leads to now: a link on the way changed during the
  // build would otherwise send the tools' installation, and the USB disk's format, to another folder.
  const std::string folder = zvplatform::RealMachineFolder(named);
  std::vector<std::pair<std::u16string, std::string>> modules = {
      {u"COMZRVArchiver.dll", ZV_COMSERVER_MODULE}, {u"primosdk.dll", ZV_PRIMOSDK_MODULE},
      {u"RecDev.dll", ZV_RECDEV_MODULE}, {u"CBS.dll", ZV_CBS_MODULE}};
#ifdef ZV_BURN_MODULE
  modules.emplace_back(u"ZVODDIM2.DLL", ZV_BURN_MODULE);
#endif
  if (!zvplatform::WriteCopyMachine(folder, modules, kUsbDiskBytes, realDrives, sources)) {
    *error = "cannot build the machine in " + named + ": error " + Text(GetLastError());
    return false;
  }
  // The stand-ins of the system's tools that a bootable USB disk and the boot files need.
  const std::string tools = folder + "/drives/C/WINDOWS/system32/";
  for (const auto& [name, host] : std::vector<std::pair<std::string, std::string>>{
           {"format.com", ZV_FORMAT_TOOL}, {"convert.exe", ZV_CONVERT_TOOL}, {"bcdedit.exe", ZV_BCDEDIT_TOOL}}) {
    std::error_code ec;
    std::filesystem::copy_file(host, tools + name, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) {
      *error = "cannot install " + name + " from " + host + ": " + ec.message();
      return false;
    }
  }
  zvplatform::UseMachine(folder);
  std::string message;
  if (!zvsim::FormatVolume(u'E', u"FAT32", u"USB", &message)) {
    *error = "cannot format the USB disk E:: " + message;
    return false;
  }
  // A host folder on S: is the user's: nothing is written into it.
  if (std::any_of(sources.begin(), sources.end(), [](const auto& s) { return s.first == u'S'; })) return true;
  return WriteSampleTree(kSampleTree, error) >= 0 && WriteRecordings(kRecordingsTree, error) >= 0;
}

}  // namespace zvclient
