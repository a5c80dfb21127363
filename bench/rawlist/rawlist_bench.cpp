// bench_rawlist [FILES] [WORKDIR]: lists a FAT32 and an NTFS volume of FILES files (default 200 000, in
// folders of 100) raw with CZVFileArray::ReadVolume through the simulated machine, and compares with
// `mdir -/ -b`, `ntfsls -R` (also with -l, and with -a -s: every entry, as ours) on the same images and
// with walking the same tree through the file API (the mounted view). Checks that each raw listing
// holds as many entries as its peer lists; prints each time (best of three, the raw reads and their first
// peers taken in turn) and the ratios peer / ours (above 1: we are faster) with the goal beside them.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>

#include "disks/filearray.h"
#include "platform/testing/disk_fixtures.h"
#include "platform/testing/machine_builder.h"
#include "tests/disks/support/raw_image.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/text.h"

namespace {

constexpr int kPerFolder = 100;
constexpr std::uint64_t kPartitionOffset = 1024 * 1024;

double Once(const std::function<void()>& run) {
  const auto t = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

double Best(const std::function<void()>& run) { return std::min({Once(run), Once(run), Once(run)}); }

// The best of three runs of each, ours and the peer's taken in turn: a burst of load on a shared machine
// falls on both sides.
std::pair<double, double> BestInTurn(const std::function<void()>& ours, const std::function<void()>& peer) {
  std::pair<double, double> best{1e9, 1e9};
  for (int i = 0; i < 3; ++i) {
    best.first = std::min(best.first, Once(ours));
    best.second = std::min(best.second, Once(peer));
  }
  return best;
}

int Shell(const std::string& command) { return std::system(("export MTOOLS_SKIP_CHECK=1; " + command).c_str()); }

// Entries a peer lists: mdir -/ -b gives one path a line; ntfsls -R -a -s a "/folder:" line before each
// folder's names, "." and "..", and a blank line after.
long long PeerEntries(const std::string& command) {
  std::FILE* out = ::popen(("export MTOOLS_SKIP_CHECK=1; " + command + " 2>/dev/null").c_str(), "r");
  if (out == nullptr) return -1;
  long long n = 0;
  char line[4096];
  while (std::fgets(line, sizeof line, out) != nullptr) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.empty() || text == "." || text == ".." || (text.front() == '/' && text.back() == ':')) continue;
    ++n;
  }
  return ::pclose(out) == 0 ? n : -1;
}

long long Walk(const std::u16string& folder) {
  long long n = 0;
  WIN32_FIND_DATAW fd{};
  HANDLE h = FindFirstFileW((folder + u"\\*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return 0;
  do {
    const std::u16string name(fd.cFileName);
    if (name == u"." || name == u"..") continue;
    ++n;
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) n += Walk(folder + u"\\" + name);
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  return n;
}

long long RawCount(const char16_t* drive, zvlib::IZVRawVolume* volume = nullptr) {
  zvlib::CZVFileArray list;
  if (!(volume != nullptr ? list.ReadVolume(drive, *volume) : list.ReadVolume(drive))) {
    std::fprintf(stderr, "ReadVolume(%s) failed: %u\n", zvplatform::Utf16ToUtf8(drive).c_str(), GetLastError());
    std::exit(1);
  }
  long long n = 0;
  DWORD entry = 0;
  zvlib::ZVFileFind* find = list.FindFirst(nullptr, &entry);
  for (bool more = find != nullptr; more; more = list.FindNext(find, &entry) != FALSE) ++n;
  zvlib::CZVFileArray::FindClose(find);
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 200000;
  const int folders = (files + kPerFolder - 1) / kPerFolder;
  const std::string work = argc > 2 ? argv[2] : "bench-rawlist";
  std::filesystem::create_directories(work);

  zvtesting::MachineBuilder m;
  m.Drive(u'E', zvtesting::DriveKind::Fixed, u"FAT32").DiskRegion(u'E', 0, 1);
  m.Drive(u'F', zvtesting::DriveKind::Fixed, u"NTFS").DiskRegion(u'F', 1, 1);
  const std::uint64_t bytes = 1024ull * 1024 * 1024;
  const std::string fatDisk = zvtesting::AddDisk(m, 0, bytes);
  const std::string ntfsDisk = zvtesting::AddDisk(m, 1, bytes);
  zvtesting::Sfdisk(fatDisk, "label: dos\nstart=2048, type=c\n");
  zvtesting::Sfdisk(ntfsDisk, "label: dos\nstart=2048, type=7\n");
  m.Build();

  // The tree: in the FAT drive's host folder (its mounted view), copied into the FAT image by mcopy and
  // made again in the NTFS image by the fixture tool.
  const std::string host = m.HostPath(u"E:\\");
  std::printf("making %d files in %d folders...\n", folders * kPerFolder, folders);
  for (int d = 0; d < folders; ++d) {
    char name[64];
    std::snprintf(name, sizeof name, "%s/folder%05d", host.c_str(), d);
    std::filesystem::create_directories(name);
    for (int f = 0; f < kPerFolder; ++f) {
      char file[96];
      std::snprintf(file, sizeof file, "%s/file number %05d.txt", name, f);
      std::ofstream{file};
    }
  }
  const std::string fatAt = fatDisk + "@@" + std::to_string(kPartitionOffset);
  const std::string ntfsVolume = work + "/ntfs.img";
  const std::string script = work + "/tree.fixture";
  std::ofstream(script) << "tree\t/\t" << folders << "\t" << kPerFolder << "\n";
  if (Shell("mkfs.fat -F 32 --offset 2048 '" + fatDisk + "' " + std::to_string((bytes - kPartitionOffset) / 1024) +
            " >/dev/null && mcopy -s -i '" + fatAt + "' '" + host + "'/* ::/") != 0 ||
      Shell("rm -f '" + ntfsVolume + "' && truncate -s " + std::to_string(bytes - kPartitionOffset) + " '" + ntfsVolume +
            "' && mkntfs -F -q -Q -p 2048 '" + ntfsVolume + "' >/dev/null 2>&1 && '" ZV_NTFSFIXTURE "' '" + ntfsVolume +
            "' < '" + script + "' && dd if='" + ntfsVolume + "' of='" + ntfsDisk +
            "' bs=1M seek=1 conv=notrunc,sparse status=none") != 0) {
    std::fprintf(stderr, "making the images failed\n");
    return 1;
  }

  long long fatEntries = 0, ntfsEntries = 0, walked = 0;
  const std::string mdirCommand = "mdir -i '" + fatAt + "' -/ -b ::";
  const std::string ntfslsAll = "ntfsls -R -a -s '" + ntfsVolume + "'";
  const auto [fatRaw, mdir] =
      BestInTurn([&] { fatEntries = RawCount(u"E:"); }, [&] { Shell(mdirCommand + " > /dev/null"); });
  const auto [ntfsRaw, ntfsls] = BestInTurn([&] { ntfsEntries = RawCount(u"F:"); },
                                            [&] { Shell("ntfsls -R '" + ntfsVolume + "' > /dev/null 2>&1"); });
  const double ntfslsLong = Best([&] { Shell("ntfsls -R -l '" + ntfsVolume + "' > /dev/null 2>&1"); });
  const double ntfslsEvery = Best([&] { Shell(ntfslsAll + " > /dev/null 2>&1"); });
  const double walk = Best([&] { walked = Walk(u"E:"); });
  // Ours hold the drive's own entry besides what the peers list.
  const long long mdirEntries = PeerEntries(mdirCommand);
  const long long ntfslsEntries = PeerEntries(ntfslsAll);
  std::printf("entries: FAT raw %lld (mdir %lld), NTFS raw %lld (ntfsls -a %lld), folder walk %lld\n", fatEntries - 1,
              mdirEntries, ntfsEntries - 1, ntfslsEntries, walked);
  if (fatEntries - 1 != mdirEntries || ntfsEntries - 1 != ntfslsEntries) {
    std::fprintf(stderr, "bench_rawlist: a raw listing and its peer disagree on the number of entries\n");
    return 1;
  }
  // The readers alone: the images in memory, no system call, every item taken as present when mounted.
  std::vector<BYTE> fatBytes = zvtesting::MemoryVolume::LoadFile(fatDisk);
  fatBytes.erase(fatBytes.begin(), fatBytes.begin() + kPartitionOffset);
  zvtesting::MemoryVolume fatMemory(std::move(fatBytes));
  zvtesting::MemoryVolume ntfsMemory(zvtesting::MemoryVolume::LoadFile(ntfsVolume));
  const double fatParse = Best([&] { RawCount(u"E:", &fatMemory); });
  const double ntfsParse = Best([&] { RawCount(u"F:", &ntfsMemory); });

  std::printf("FAT32 raw read      %8.3f s   mdir -/ -b     %8.3f s   ratio %.2f (goal >= 1.0)\n", fatRaw, mdir,
              mdir / fatRaw);
  std::printf("NTFS raw read       %8.3f s   ntfsls -R      %8.3f s   ratio %.2f (goal >= 1.0)\n", ntfsRaw, ntfsls,
              ntfsls / ntfsRaw);
  std::printf("                                 ntfsls -R -l   %8.3f s   ratio %.2f\n", ntfslsLong, ntfslsLong / ntfsRaw);
  std::printf("                                 ntfsls -R -a -s %7.3f s   ratio %.2f\n", ntfslsEvery,
              ntfslsEvery / ntfsRaw);
  std::printf("folder walk (E:)    %8.3f s   vs FAT32 raw ratio %.2f, vs NTFS raw ratio %.2f\n", walk, walk / fatRaw,
              walk / ntfsRaw);
  std::printf("readers alone (image in memory, no mounted-view check): FAT32 %.3f s (mdir ratio %.2f), "
              "NTFS %.3f s (ntfsls ratio %.2f)\n",
              fatParse, mdir / fatParse, ntfsParse, ntfsls / ntfsParse);
  return 0;
}
