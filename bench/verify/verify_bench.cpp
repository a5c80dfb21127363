// bench_verify: verification of a disc of about 1 GiB (8 files of 118 MiB and 2 000 small files)
// burnt onto a simulated drive, against `diff -r` of the same two trees (which compares every file
// pair byte by byte, as cmp does) and against the bare read() of both trees, the I/O floor. One run
// each after an untimed warm-up read, printed as ratios of time (theirs / ours; the goal is at least
// 0.8 of the floor).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "optical/engines/ZVMockEngine.h"
#include "optical/ZVWriterStates.h"
#include "platform/testing/machine_builder.h"
#include "platform/testing/optical_fixtures.h"
#include "sim/opticaldrive.h"
#include "testing/disk_fixtures.h"
#include "win/clock.h"

namespace {

using zvbench::Clock;
using zvbench::Die;
using zvbench::Seconds;
constexpr int kSmall = 2000;
constexpr int kLarge = 8;
constexpr std::uint64_t kLargeBytes = 118ull << 20;

void WriteHostFile(const std::string& path, std::uint64_t size, std::uint32_t seed) {
  if (!zvtesting::WriteSeededFile(path, size, seed)) Die("writing " + path);
}

// Reads every file under `folder` with read() in 1 MiB blocks: the floor of any comparison.
std::uint64_t ReadAll(const std::string& folder) {
  std::uint64_t total = 0;
  std::vector<char> buf(1 << 20);
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) total += in.gcount();
  }
  return total;
}

class BenchWriter : public zvlib::CZVMockWriter {
 public:
  void Burnt() { ForceOperationState(OPERATION_STATE_BURNT); }
};

void Report(const char* peer, double theirs, double ours, double goal) {
  std::printf("%-36s %7.3f s  ours %7.3f s  ratio %.2f%s\n", peer, theirs, ours, theirs / ours,
              theirs / ours >= goal ? "" : "  (below the goal)");
}

}  // namespace

int main(int argc, char** argv) {
  zvbench::Name() = "bench_verify";
  // "ours [n]": the verification alone, n times (5) after the warm-up read, for profiling.
  const bool oursOnly = argc > 1 && std::string(argv[1]) == "ours";
  zvtesting::MachineBuilder machine;
  machine.Default().OpticalDrive(u'B').Directory(u"C:\\tree").Directory(u"C:\\Temp").Build();
  const std::string tree = machine.HostPath(u"C:\\tree");
  std::filesystem::create_directories(tree + "/small");
  std::filesystem::create_directories(tree + "/large");
  std::uint32_t seed = 11;
  for (int i = 0; i < kSmall; ++i) {
    seed = seed * 1664525u + 1013904223u;
    WriteHostFile(tree + "/small/f" + std::to_string(i) + ".dat", seed >> 19, seed);
  }
  for (int i = 0; i < kLarge; ++i) WriteHostFile(tree + "/large/part" + std::to_string(i) + ".bin", kLargeBytes, 100 + i);

  const std::string image = machine.HostPath(u"C:\\Temp\\disc.iso");
  zvtesting::MakeIsoImage(tree, image, "DISC");
  if (zvsim::LoadMedium(u'B', zvsim::MediumKind::BdR) != zvsim::Result::Ok) Die("LoadMedium");
  if (zvsim::WriteImageFile(u'B', u"C:\\Temp\\disc.iso") != zvsim::Result::Ok) Die("WriteImageFile");
  if (zvsim::CloseSession(u'B') != zvsim::Result::Ok) Die("CloseSession");
  std::filesystem::remove(image);
  const std::string disc = machine.HostPath(u"B:\\");
  if (!std::filesystem::exists(disc + "/large/part0.bin")) Die("finding the disc's files at " + disc);

  ReadAll(tree);  // warm-up: both trees in the page cache
  ReadAll(disc);
  if (oursOnly) {
    zvplatform::ScopedVirtualTime virtualTime(SYSTEMTIME{2026, 12, 6, 12, 9, 0, 0, 0});
    BenchWriter writer;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    for (int i = 0; i < runs; ++i) {
      writer.Burnt();
      const auto start = Clock::now();
      if (writer.VerifyMedia({u"C:\\tree"}, {u"\\"}) != S_OK) Die("VerifyMedia");
      std::printf("the verification: %.3f s\n", Seconds(start));
    }
    return 0;
  }
  auto start = Clock::now();
  const std::uint64_t bytes = ReadAll(tree) + ReadAll(disc);
  const double tFloor = Seconds(start);

  start = Clock::now();
  const auto diff = zvtesting::RunTool({"diff", "-r", "-q", tree, disc});
  const double tDiff = Seconds(start);
  if (diff.status != 0) Die("diff -r: the trees differ:\n" + diff.out);

  // The writer's wait for the drive pauses in virtual time, so only the comparison is timed.
  zvplatform::ScopedVirtualTime virtualTime(SYSTEMTIME{2026, 12, 6, 12, 9, 0, 0, 0});
  BenchWriter writer;
  writer.Burnt();
  start = Clock::now();
  const HRESULT hr = writer.VerifyMedia({u"C:\\tree"}, {u"\\"});
  const double tOurs = Seconds(start);
  if (hr != S_OK) Die("VerifyMedia " + std::to_string(hr));

  std::printf("verified %.0f MiB (both sides)\n", static_cast<double>(bytes) / (1 << 20));
  Report("read() of both trees (the floor)", tFloor, tOurs, 0.8);
  Report("diff -r (cmp of each pair)", tDiff, tOurs, 0.0);
  return 0;
}
