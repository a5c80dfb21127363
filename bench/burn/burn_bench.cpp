// bench_burn: burning a tree of about 1 GiB (2 000 small files of 0..8 KiB and 8 large ones) onto
// libburn's pseudo-drive on a file through our module "ZVODDIM2.DLL", against xorriso writing the
// same onto the same kind of target, printed as ratios of time (theirs / ours; the goal is at least
// 0.9 for each):
//   on the fly: the writer's burn without an image (libisofs's image straight into libburn) against
//     `xorriso -outdev stdio:DISC -joliet on -rockridge off -map TREE /tree -commit`;
//   an image: the writer's burn of an image built beforehand (untimed) against
//     `xorriso -as cdrecord dev=stdio:DISC IMAGE`.
//   verified: the writer's burn on the fly and its verification of the disc (every file read back
//     through the drive letter and compared by CRC, as a copy does) against the same xorriso burn,
//     then `xorriso -indev DISC -check_media`, the tree extracted with osirrox and `diff -r -q`.
// Every disc file is removed and everything synced before each burn; each disc is checked by
// xorriso's media check, and its tree extracted and compared with the source by `diff -r -q`.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "optical/ZVODDManager.h"
#include "optical/iso/ZVIso.h"
#include "platform/testing/machine_builder.h"
#include "platform/testing/tools.h"
#include "testing/disk_fixtures.h"
#include "win/clock.h"
#include "win/modules.h"

namespace {

using zvbench::Clock;
using zvbench::Die;
using zvbench::Run;
using zvbench::Seconds;
using zvtesting::RunTool;
constexpr int kSmall = 2000;
constexpr int kLarge = 8;

void Report(const char* peer, double theirs, double ours, double bytes) {
  std::printf("%-58s %7.3f s  ours %7.3f s  (%4.0f vs %4.0f MiB/s)  ratio %.2f%s\n", peer, theirs, ours,
              bytes / theirs / (1 << 20), bytes / ours / (1 << 20), theirs / ours,
              theirs / ours >= 0.9 ? "" : "  (below the goal)");
}

}  // namespace

int main(int argc, char** argv) {
  zvbench::Name() = "bench_burn";
  const std::uint64_t mib = argc > 1 ? std::max(8, std::atoi(argv[1])) : 1024;
  const std::uint64_t largeBytes = (mib << 20) * 118 / 1024;
  zvtesting::MachineBuilder machine;
  machine.Default().Directory(u"C:\\App").Directory(u"C:\\Temp").Directory(u"C:\\tree\\small");
  machine.Directory(u"C:\\tree\\large");
  machine.Drive(u'G', zvtesting::DriveKind::CdRom, u"CDFS").Medium(u'G', true);
  machine.RawXml("<burner letter=\"G\" address=\"stdio:discs/g.iso\"/>");
  machine.Module(u"ZVODDIM2.DLL", ZV_BURN_MODULE);
  machine.Build();
  zvplatform::SetProgramPath(u"C:\\App\\bench.exe");
  // As in zvclient: the waits of the writer's flows (the verification's wait for the drive) cost no
  // real time; libburn's own polls run in real time whatever the clock says.
  zvplatform::Clock::UseVirtualTime(zvplatform::Clock::Now(), GetTickCount64());
  const std::string tree = machine.HostPath(u"C:\\tree");
  const std::string disc = machine.Folder() + "/discs/g.iso";
  std::filesystem::create_directories(machine.Folder() + "/discs");
  std::uint32_t seed = 11;
  std::uint64_t bytes = 0;
  for (int i = 0; i < kSmall; ++i) {
    seed = seed * 1664525u + 1013904223u;
    if (!zvtesting::WriteSeededFile(tree + "/small/f" + std::to_string(i) + ".dat", seed >> 19, seed)) Die("the tree");
    bytes += seed >> 19;
  }
  for (int i = 0; i < kLarge; ++i) {
    if (!zvtesting::WriteSeededFile(tree + "/large/part" + std::to_string(i) + ".bin", largeBytes, 100 + i))
      Die("the tree");
    bytes += largeBytes;
  }
  std::printf("tree: %d files, %.0f MiB\n", kSmall + kLarge, static_cast<double>(bytes) / (1 << 20));

  // The image the image burns write, built once.
  const std::u16string imagePath = u"C:\\Temp\\bench.iso";
  zviso::IZVIso* builder = zviso::CreateIsoBuilder(1, nullptr, nullptr);
  if (!builder || builder->AddPath(u"C:\\tree", u"\\tree") != S_OK || builder->SetVolumeName(u"BENCH") != S_OK ||
      builder->BuildIso(imagePath, u"") != S_OK)
    Die("building the image");
  builder->Release();
  const std::string image = machine.HostPath(imagePath);

  zvlib::CZVODDManager* manager = zvlib::CreateODDManager(zvlib::ODD_ENGINE_IM2);
  if (!manager || manager->GetWriterCount() != 1) Die("loading the module");
  zvlib::CZVWriter* writer = manager->GetWriter(0);
  writer->SetTempFolder(u"C:\\Temp");

  auto fresh = [&] {
    std::filesystem::remove(disc);
    Run({"sync"});
  };
  auto checked = [&](const char* who) {
    const auto check = RunTool({"xorriso", "-abort_on", "NEVER", "-indev", disc, "-check_media", "--"});
    if (check.status != 0 || check.out.find(", - ") != std::string::npos) Die(std::string(who) + "'s media check");
    const std::string out = machine.Folder() + "/extracted";
    std::filesystem::remove_all(out);
    Run({"xorriso", "-osirrox", "on", "-indev", disc, "-extract", "/tree", out});
    Run({"diff", "-r", "-q", tree, out});
    std::filesystem::remove_all(out);
  };
  auto ours = [&](zvlib::ZVODDBurnMode mode) {
    writer->ForceOperationState(zvlib::CZVWriter::OPERATION_STATE_IDLE);
    zvlib::ZVODDMediaInfo info;
    if (writer->WaitMedia(&info) != S_OK || writer->SetBurnMode(mode) != S_OK) Die("the writer's set-up");
    const auto start = Clock::now();
    const HRESULT hr = mode == zvlib::BURN_MODE_ON_THE_FLY
                           ? writer->BurnFiles({u"C:\\tree"}, {u"\\tree"}, u"", u"BENCH")
                           : writer->BurnISOImage(imagePath.c_str(), 1);
    const double t = Seconds(start);
    if (hr != S_OK) Die("our burn");
    return t;
  };
  auto peer = [&](const std::vector<std::string>& argv) {
    const auto start = Clock::now();
    Run(argv);
    return Seconds(start);
  };
  const std::vector<std::string> xorrisoFly{"xorriso", "-outdev", "stdio:" + disc, "-joliet", "on", "-rockridge",
                                            "off", "-map", tree, "/tree", "-commit"};
  const std::vector<std::string> xorrisoImage{"xorriso", "-as", "cdrecord", "dev=stdio:" + disc, image};

  fresh();
  peer(xorrisoFly);  // warm-up: the tree in the page cache
  fresh();
  const double tTheirsFly = peer(xorrisoFly);
  checked("xorriso");
  fresh();
  const double tOursFly = ours(zvlib::BURN_MODE_ON_THE_FLY);
  checked("the module on the fly");
  fresh();
  const double tTheirsImage = peer(xorrisoImage);
  checked("xorriso -as cdrecord");
  fresh();
  const double tOursImage = ours(zvlib::BURN_MODE_BUILD_AND_BURN_ISO);
  checked("the module's image burn");
  // Verified on both sides: the burn, then the disc read back and compared with the tree.
  const std::string extracted = machine.Folder() + "/extracted";
  fresh();
  std::filesystem::remove_all(extracted);
  const double tTheirsVerified =
      peer(xorrisoFly) + peer({"xorriso", "-abort_on", "NEVER", "-indev", disc, "-check_media", "--"}) +
      peer({"xorriso", "-osirrox", "on", "-indev", disc, "-extract", "/tree", extracted}) +
      peer({"diff", "-r", "-q", tree, extracted});
  std::filesystem::remove_all(extracted);
  fresh();
  double tOursVerified = ours(zvlib::BURN_MODE_ON_THE_FLY);
  {
    const auto start = Clock::now();
    const HRESULT hr = writer->VerifyMedia({u"C:\\tree"}, {u"\\tree"});
    tOursVerified += Seconds(start);
    if (hr != S_OK) Die("our verification");
  }
  checked("the module's verified burn");
  fresh();
  Report("on the fly: xorriso -outdev stdio: -map -commit", tTheirsFly, tOursFly, static_cast<double>(bytes));
  Report("an image: xorriso -as cdrecord dev=stdio:", tTheirsImage, tOursImage, static_cast<double>(bytes));
  Report("verified: the same, -check_media, osirrox -extract, diff -r", tTheirsVerified, tOursVerified,
         static_cast<double>(bytes));
  zvlib::ReleaseODDManager(&manager);
  return 0;
}
