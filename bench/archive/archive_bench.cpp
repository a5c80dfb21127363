// bench_archive: a whole archive copy through the copy engine's public operations (plan, copy,
// verification by CRC, commit) of a 2 GiB tree (20 000 small files of 0..8 KiB and large files of
// up to 256 MiB) onto a folder-backed disk target, against `cp -r` of the same tree plus
// `diff -r -q` of the result (which compares every pair byte by byte, as cmp does): the floor. Then
// the same tree onto simulated CDs (four discs, each burnt from an image through the PrimoSDK
// engine's simulator and read back), against the same floor. One run each after an untimed warm-up
// copy, printed as ratios of time (floor / ours; the goal is at least 0.9 for the disk target).
// With `small`: a tree of 20 000 small files only (0..8 KiB, in folders of 100) onto the disk target
// alone, against `cp -a` + `sync -f` + `diff -r -q` (the same work made durable and checked), the
// best of ZV_BENCH_ROUNDS (3) runs of each in turn, each side's time split by step.
//   bench_archive [MiB [disk|discs]]   the tree's size (2048 by default; a smaller one for a quick
//                                      check), and one target only
//   bench_archive small                the small files alone onto the disk target
//   bench_archive small ours [n]       ours alone, n rounds (3), for a profiler
//   bench_archive repeat               a repeated backup of the small files onto the disk target
//   bench_archive repeat ours [n]      ours alone, n rounds (3) after the first backup, for a profiler
// With `repeat`: the 20 000 small files backed up onto the disk target, then every one rewritten
// (other bytes, a little longer or shorter) and backed up again, against `rsync -a` of the same
// change onto a copy of the first backup in a folder of the same file system (rsync writes each
// changed file under a temporary name and renames it), then against rsync -a + sync -f + diff -r -q
// (the same change made durable and checked, as ours is). Each round changes the tree anew; the
// best of ZV_BENCH_ROUNDS (3) of each side, taken in turn. Both copies are checked equal to the tree.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "filecopier/FCObserver.h"
#include "filecopier/ZVFileCopier.h"
#include "filecopier/targets/ZVHDDDevice.h"
#include "filecopier/targets/ZVODDDevice.h"
#include "optical/ZVODDManager.h"
#include "platform/testing/machine_builder.h"
#include "platform/testing/tools.h"
#include "sim/opticaldrive.h"
#include "tests/filecopier/support/fake_targets.h"
#include "win/clock.h"
#include "win/errors.h"

namespace {

using namespace zvfilecopier;
using zvbench::Clock;
using zvbench::Die;
using zvbench::Run;
using zvbench::Seconds;
constexpr std::uint64_t kMiB = 1 << 20;
constexpr int kSmallFiles = 20000;
constexpr std::uint64_t kLargeFileBytes = 256 * kMiB;
constexpr double kGoal = 0.9;
constexpr int kDiscs = 4;

double TimeRun(const std::vector<std::vector<std::string>>& commands) {
  Run({"sync"});
  const auto start = Clock::now();
  for (const auto& c : commands) Run(c);
  return Seconds(start);
}

// Pseudo-random bytes from one engine per file, written in blocks of up to 4 MiB.
void MakeFile(const std::filesystem::path& path, std::uint64_t size, std::mt19937_64& random) {
  std::ofstream out(path, std::ios::binary);
  std::vector<std::uint64_t> block(std::min<std::uint64_t>(size, 4 * kMiB) / 8 + 1);
  for (std::uint64_t done = 0; done < size;) {
    for (auto& word : block) word = random();
    const std::uint64_t n = std::min<std::uint64_t>(size - done, block.size() * 8);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    done += n;
  }
  if (!out) Die("writing " + path.string());
}

// The tree: small files in folders of 100 (their count scaled with the size; all 20 000 and nothing
// else for a size of 0), then large files up to the size asked. Answers its bytes.
std::uint64_t MakeTree(const std::filesystem::path& root, std::uint64_t bytes) {
  std::mt19937_64 random(2026);
  const int small = bytes == 0 ? kSmallFiles : std::max<int>(100, static_cast<int>(kSmallFiles * bytes / (2048 * kMiB)));
  std::uint64_t total = 0;
  for (int i = 0; i < small; ++i) {
    const std::filesystem::path folder = root / ("set" + std::to_string(i / 1000)) / ("dir" + std::to_string(i / 100 % 10));
    if (i % 100 == 0) std::filesystem::create_directories(folder);
    const std::uint64_t size = random() % (8 * 1024 + 1);
    MakeFile(folder / ("file" + std::to_string(i) + ".dat"), size, random);
    total += size;
  }
  std::filesystem::create_directories(root / "large");
  // A large file never exceeds a disc's share of the tree.
  const std::uint64_t largest = std::min(kLargeFileBytes, bytes / (2 * kDiscs));
  for (int i = 0; total < bytes; ++i) {
    const std::uint64_t size = std::min(largest, bytes - total);
    MakeFile(root / "large" / ("part" + std::to_string(i) + ".bin"), size, random);
    total += size;
  }
  return total;
}

// Timed steps of a copy that ran from the plan to its commit.
struct Steps {
  double plan = 0, copy = 0, verify = 0, total = 0;
  double Rest() const { return total - plan - copy - verify; }
};

// Says yes to every question that goes on; swaps the disc at each prompt.
class BenchObserver : public FCObserver {
 public:
  // Times of the copies' and the verifications' starts and ends, for the breakdown.
  void NotifyUser(FCEventEnum inEvent, ProgressSubtypeEnum inStatus) override {
    if (inEvent == FC_EVENT_COPY && inStatus == FC_SUBTYPE_START) copyStart = Clock::now();
    if (inEvent == FC_EVENT_VERIFYING && inStatus == FC_SUBTYPE_START) {
      copying += Seconds(copyStart);
      verifyStart = Clock::now();
    }
    if (inEvent == FC_EVENT_VERIFYING && inStatus == FC_SUBTYPE_END) verifying += Seconds(verifyStart);
  }
  void FileAlreadyExists(const wstring16&, bool& overwrite) override { overwrite = true; }
  void OpticalMediaCreated(const wstring16&, const wstring16&, UINT64&) override { ++discs; }
  void CopyMediaSucceeded(bool& goOn) override {
    goOn = zvsim::Eject(u'B') == zvsim::Result::Ok && zvsim::LoadMedium(u'B', zvsim::MediumKind::CdR) == zvsim::Result::Ok;
  }
  int discs = 0;
  Clock::time_point copyStart, verifyStart;
  double copying = 0, verifying = 0;
};

// The engine over one target, from the plan to the committed session; answers its time.
Steps Archive(std::unique_ptr<ZVDevice> target, FCConfig config, BenchObserver& observer) {
  auto devices = std::make_unique<zvtesting::FakeDeviceManager>();
  devices->Add(std::move(target));
  ZVFileCopier engine(std::move(devices));
  config.DatabaseLocation = u"C:\\db\\session.db";
  if (engine.Initialize(config) != S_OK || engine.SetObserver(&observer) != S_OK || engine.SelectTargetDevice(0) != S_OK)
    Die("setting up the engine");
  Run({"sync"});
  const auto start = Clock::now();
  if (engine.AddElement(u"C:\\tree", u"\\tree", 4) != S_OK) Die("AddElement");
  if (engine.CheckCopyIntegrity() != S_OK) Die("CheckCopyIntegrity");
  if (engine.Prepare() != S_OK) Die("Prepare");
  const double planned = Seconds(start);
  int media = 0;
  engine.GetMediaCount(media);
  if (engine.StartCopy() != S_OK) Die("StartCopy");
  const Steps steps{planned, observer.copying, observer.verifying, Seconds(start)};
  std::printf("  %d media planned in %.2f s; written in %.2f s, verified in %.2f s, the rest %.2f s\n", media,
              steps.plan, steps.copy, steps.verify, steps.Rest());
  return steps;
}

// The disk target of `size` MB on E:, verifying by CRC.
std::unique_ptr<ZVDevice> DiskTarget(std::uint64_t sizeMB) {
  auto target = std::make_unique<ZVHDDDevice>(DEVICE_TYPE_LOCAL_HARD_DRIVE);
  target->m_Info.m_DeviceLetter = u'E';
  target->m_Info.m_Capacity = target->m_Info.m_AvailableSpace = static_cast<LONGLONG>(sizeMB);
  return target;
}

void Report(const char* what, const char* peer, double floor, double ours, double goal) {
  std::printf("%-34s %-24s %7.2f s  ours %7.2f s  ratio %.2f", what, peer, floor, ours, floor / ours);
  if (goal > 0 && floor / ours < goal) std::printf("  (goal %.1f)", goal);
  std::printf("\n");
}

// The machine with E: and the tree of 20 000 small files on C:.
struct SmallTree {
  SmallTree() {
    machine.Default().Drive(u'E').Directory(u"C:\\db").Directory(u"C:\\Temp").Build();
    tree = machine.HostPath(u"C:\\tree");
    disk = machine.HostPath(u"E:\\");
    bytes = MakeTree(tree, 0);
    std::printf("tree: %d small files, %.1f MiB\n", kSmallFiles, static_cast<double>(bytes) / kMiB);
  }
  // A copy of the tree onto a disk target of room to spare, verified by CRC.
  Steps Copy() const {
    BenchObserver observer;
    FCConfig config;
    config.VerifMode = 1;
    return Archive(DiskTarget(4 * bytes / kMiB + 64), config, observer);
  }
  zvtesting::MachineBuilder machine;
  std::string tree, disk;
  std::uint64_t bytes = 0;
};

int Rounds() {
  const char* rounds = std::getenv("ZV_BENCH_ROUNDS");
  return rounds && std::atoi(rounds) > 0 ? std::atoi(rounds) : 3;
}

}  // namespace

// 20 000 small files onto the disk target against cp -a, sync -f and diff -r -q, the best of each
// side's rounds (taken in turn), each step of the best round shown.
int SmallFiles(bool oursOnly) {
  SmallTree small;
  const std::string &tree = small.tree, &disk = small.disk;
  zvplatform::ScopedVirtualTime virtualTime(SYSTEMTIME{2026, 12, 13, 0, 9, 0, 0, 0});
  const int count = Rounds();
  Run({"cp", "-a", tree, disk + "/warm"});  // the first copy of fresh files is slow whoever makes it
  Run({"rm", "-r", disk + "/warm"});
  double bestFloor = 1e9, cp = 0, sync = 0, diff = 0;
  Steps best{0, 0, 0, 1e9};
  for (int round = 0; round < count; ++round) {
    if (oursOnly) {
      small.Copy();
      Run({"rm", "-r", disk + "/tree", small.machine.HostPath(u"C:\\db\\session.db")});
      continue;
    }
    const std::string copy = disk + "/floor" + std::to_string(round);
    Run({"sync"});
    const auto start = Clock::now();
    Run({"cp", "-a", tree, copy});
    const double copied = Seconds(start);
    Run({"sync", "-f", copy});
    const double synced = Seconds(start);
    Run({"diff", "-r", "-q", tree, copy});
    const double floor = Seconds(start);
    if (floor < bestFloor) bestFloor = floor, cp = copied, sync = synced - copied, diff = floor - synced;

    const Steps ours = small.Copy();
    if (zvtesting::RunTool({"diff", "-r", "-q", tree, disk + "/tree"}).status != 0) Die("the disk copy differs");
    if (ours.total < best.total) best = ours;
    // Each side's copy goes before the next round: removing 20 000 files leaves the file system
    // work that the next copy would pay for.
    Run({"rm", "-r", copy, disk + "/tree", small.machine.HostPath(u"C:\\db\\session.db")});
  }
  if (oursOnly) return 0;
  std::printf("  best of %d: cp -a %.2f s, sync -f %.2f s, diff -r -q %.2f s; ours plan %.2f s, copy %.2f s, "
              "verification %.2f s, the rest %.2f s\n",
              count, cp, sync, diff, best.plan, best.copy, best.verify, best.Rest());
  Report("20 000 small files onto a disk", "cp -a + sync -f + diff -r", bestFloor, best.total, kGoal);
  return 0;
}

// Every file of the tree written anew from `seed`: other bytes, a size a little off the old one
// (the change a repeated backup finds in every file).
void ChangeTree(const std::filesystem::path& root, unsigned seed) {
  std::mt19937_64 random(seed);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const std::uint64_t size = entry.file_size();
    MakeFile(entry.path(), size + random() % 64 - std::min<std::uint64_t>(size, 32), random);
  }
}

// A repeated backup of the 20 000 small files onto the disk target against rsync -a of the same
// change, the best of each side's rounds.
int RepeatedBackup(bool oursOnly) {
  SmallTree small;
  const std::string &tree = small.tree, &disk = small.disk;
  zvplatform::ScopedVirtualTime virtualTime(SYSTEMTIME{2026, 12, 13, 0, 9, 0, 0, 0});
  const int count = Rounds();
  const std::string peer = disk + "/peer";
  std::printf("  the first backup:\n");
  small.Copy();
  if (oursOnly) {
    for (int round = 0; round < count; ++round) {
      ChangeTree(tree, 7 + static_cast<unsigned>(round));
      small.Copy();
    }
    return 0;
  }
  Run({"cp", "-a", tree, peer});
  double bestRsync = 1e9, bestDurable = 1e9, rsyncOfBest = 0, syncOfBest = 0, diffOfBest = 0;
  Steps best{0, 0, 0, 1e9};
  for (int round = 0; round < count; ++round) {
    ChangeTree(tree, 7 + static_cast<unsigned>(round));
    Run({"sync"});
    const auto start = Clock::now();
    Run({"rsync", "-a", tree + "/", peer + "/"});
    const double rsynced = Seconds(start);
    Run({"sync", "-f", peer});
    const double synced = Seconds(start);
    Run({"diff", "-r", "-q", tree, peer});
    const double checked = Seconds(start);
    bestRsync = std::min(bestRsync, rsynced);
    if (checked < bestDurable) bestDurable = checked, rsyncOfBest = rsynced, syncOfBest = synced - rsynced, diffOfBest = checked - synced;

    const Steps ours = small.Copy();
    if (zvtesting::RunTool({"diff", "-r", "-q", tree, disk + "/tree"}).status != 0) Die("the disk copy differs");
    if (ours.total < best.total) best = ours;
  }
  std::printf("  best of %d: rsync -a %.2f s; with sync -f and diff -r -q %.2f s (rsync %.2f s, sync -f %.2f s, "
              "diff %.2f s); ours plan %.2f s, copy %.2f s, verification %.2f s, the rest %.2f s\n",
              count, bestRsync, bestDurable, rsyncOfBest, syncOfBest, diffOfBest, best.plan, best.copy, best.verify,
              best.Rest());
  Report("repeated backup of 20 000 files", "rsync -a", bestRsync, best.total, kGoal);
  Report("repeated backup of 20 000 files", "rsync -a + sync -f + diff -r", bestDurable, best.total, kGoal);
  return 0;
}

int main(int argc, char** argv) {
  zvbench::Name() = "bench_archive";
  if (argc > 1 && std::string(argv[1]) == "small") {
    if (argc > 2 && std::string(argv[2]) == "ours" && argc > 3) setenv("ZV_BENCH_ROUNDS", argv[3], 1);
    return SmallFiles(argc > 2 && std::string(argv[2]) == "ours");
  }
  if (argc > 1 && std::string(argv[1]) == "repeat") {
    if (argc > 2 && std::string(argv[2]) == "ours" && argc > 3) setenv("ZV_BENCH_ROUNDS", argv[3], 1);
    return RepeatedBackup(argc > 2 && std::string(argv[2]) == "ours");
  }
  const std::uint64_t size = (argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2048) * kMiB;
  if (size < 10 * kMiB) Die("a size of at least 10 MiB");
  const std::string only = argc > 2 ? argv[2] : "";
  zvtesting::MachineBuilder machine;
  machine.Default().Drive(u'E').OpticalDrive(u'B').Directory(u"C:\\db").Directory(u"C:\\Temp");
  machine.Module(u"primosdk.dll", ZV_PRIMOSDK_MODULE).Build();
  const std::string tree = machine.HostPath(u"C:\\tree");
  const std::string disk = machine.HostPath(u"E:\\");
  const std::uint64_t bytes = MakeTree(tree, size);
  std::printf("tree: %.0f MiB\n", static_cast<double>(bytes) / kMiB);
  zvplatform::ScopedVirtualTime virtualTime(SYSTEMTIME{2026, 12, 13, 0, 9, 0, 0, 0});

  // Warm-up: the first copy of freshly written data is slow whoever makes it.
  Run({"cp", "-r", tree, disk + "/warm"});
  Run({"rm", "-r", disk + "/warm"});
  const double copyFloor = TimeRun({{"cp", "-r", tree, disk + "/floor"}});
  const double diffFloor = TimeRun({{"diff", "-r", "-q", tree, disk + "/floor"}});
  Run({"rm", "-r", disk + "/floor"});
  // The same copy made durable as ours is (a disk medium is flushed before its rows say written):
  // what is left of the gap is the flush's cost.
  const double durableCopy = TimeRun({{"cp", "-r", tree, disk + "/durable"}, {"sync", "-f", disk + "/durable"}});
  Run({"rm", "-r", disk + "/durable"});
  const double floor = copyFloor + diffFloor;
  std::printf("  cp -r %.2f s (then sync -f: %.2f s), diff -r -q %.2f s\n", copyFloor, durableCopy, diffFloor);

  if (only != "discs") {
    BenchObserver onDisk;
    FCConfig config;
    config.VerifMode = 1;
    const double ours = Archive(DiskTarget(4 * size / kMiB), config, onDisk).total;
    if (zvtesting::RunTool({"diff", "-r", "-q", tree, disk + "/tree"}).status != 0) Die("the disk copy differs");
    Report("disk target", "cp -r + diff -r", floor, ours, kGoal);
    Report("disk target", "cp -r + sync -f + diff -r", durableCopy + diffFloor, ours, kGoal);
    Run({"rm", "-r", disk + "/tree", machine.HostPath(u"C:\\db\\session.db")});
  }
  if (only == "disk") return 0;

  // Four discs: media of a quarter of the tree and a little more, each a CD-R of its own.
  if (zvsim::LoadMedium(u'B', zvsim::MediumKind::CdR) != zvsim::Result::Ok) Die("LoadMedium");
  zvlib::CZVODDManager* odd = zvlib::CreateODDManager(zvlib::ODD_ENGINE_PRIMOSDK);
  if (!odd) Die("CreateODDManager");
  FCConfig discConfig;
  discConfig.VerifMode = 1;
  discConfig.CopyModeEnum = 1;
  discConfig.TargetCopyText = u"C:\\Temp";
  discConfig.CustomMediaSize = static_cast<UINT>(bytes / kMiB / kDiscs + bytes / kMiB / 50 + 2);
  auto drive = std::make_unique<ZVODDDevice>(&discConfig);
  drive->m_ppODDManager = &odd;
  drive->m_Info.m_DeviceLetter = u'B';
  drive->m_pFakeSwitches = &discConfig;
  if (drive->RefreshInfo() != S_OK) Die("RefreshInfo");
  BenchObserver onDiscs;
  const double discs = Archive(std::move(drive), discConfig, onDiscs).total;
  char what[64];
  std::snprintf(what, sizeof what, "simulated CDs (%d discs)", onDiscs.discs);
  Report(what, "cp -r + diff -r", floor, discs, 0);
  zvlib::ReleaseODDManager(&odd);
  return 0;
}
