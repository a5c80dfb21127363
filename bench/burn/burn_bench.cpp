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
//   the whole client: `zvclient copy 'S:\' --to cd --auto --medium MB` (a process, as a person runs
//     it; one disc of the tree's size and some room for its file system) on a
//     machine of its own whose F: is a pseudo-drive on a file (`--drive F:stdio:discs/F.iso`) and
//     whose S: shows a host tree of 1 757 files (`--source`), against the same xorriso burn, media
//     check, extract and `diff -r -q`; best of ZV_BENCH_ROUNDS (3) runs of each, in turn. Our time
//     is split by step from the client's own progress lines, stamped as they come: the plan, the
//     image, the burn, the drive's file view (from the burn's end to the verification's start: the
//     disc's tree extracted at the letter) and the verification; the line beside it leaves out the
//     file view on our side and osirrox's extract on theirs, the same work.
// Every disc file is removed and everything synced before each burn; each disc is checked by
// xorriso's media check, and its tree extracted and compared with the source by `diff -r -q`.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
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

// The lines a process prints, each with the time it came at, and its exit status.
struct Stamped {
  std::vector<std::pair<double, std::string>> lines;
  int status = -1;
  double seconds = 0;
};

Stamped RunStamped(const std::vector<std::string>& argv, const std::string& env) {
  Stamped out;
  int pipeFds[2];
  if (pipe(pipeFds) != 0) Die("pipe");
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeFds[1], 1);
    dup2(pipeFds[1], 2);
    close(pipeFds[0]);
    close(pipeFds[1]);
    putenv(const_cast<char*>(env.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(pipeFds[1]);
  std::string partial;
  char buffer[4096];
  for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
    const double at = Seconds(start);
    partial.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t cut; (cut = partial.find('\n')) != std::string::npos; partial.erase(0, cut + 1))
      out.lines.emplace_back(at, partial.substr(0, cut));
  }
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  out.seconds = Seconds(start);
  out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

// The client's time by step, from the times its progress lines came: each step ends with the line
// that begins the next.
struct Split {
  double plan = 0, image = 0, burn = 0, view = 0, verification = 0, rest = 0;
};

Split SplitOf(const Stamped& run) {
  // When each mark was first (or, for a step's 100 %, last) seen.
  auto first = [&](const std::string& a, const std::string& b = "") {
    for (const auto& [at, line] : run.lines)
      if (line.find(a) != std::string::npos && line.find(b) != std::string::npos) return at;
    return -1.0;
  };
  const double medium = first("medium 1 of ");
  const double imageStart = first("% image");
  const double imageEnd = first("100% image");
  const double burnEnd = first("100% burn");
  const double verifyStart = first("  0% verify");
  const double verified = first("medium 1 written and verified");
  if (medium < 0 || burnEnd < 0 || verifyStart < 0 || verified < 0) Die("the client's progress lines");
  Split s;
  s.plan = medium;
  s.image = imageStart < 0 ? 0 : imageEnd - medium;
  s.burn = burnEnd - (imageStart < 0 ? medium : imageEnd);
  s.view = verifyStart - burnEnd;
  s.verification = verified - verifyStart;
  s.rest = run.seconds - verified;
  return s;
}

// A tree of `files` files as a person's folder holds them: many small ones (0..8 KiB, in folders of
// a hundred) and eight large ones, `bytes` in all; real data.
void MakeUserTree(const std::string& root, int files, std::uint64_t bytes) {
  std::uint32_t seed = 29;
  std::uint64_t small = 0;
  for (int i = 0; i < files - kLarge; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const std::string path = root + "/set" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".dat";
    if (i % 100 == 0) std::filesystem::create_directories(root + "/set" + std::to_string(i / 100));
    if (!zvtesting::WriteSeededFile(path, seed >> 19, seed)) Die("the tree");
    small += seed >> 19;
  }
  std::filesystem::create_directories(root + "/large");
  for (int i = 0; i < kLarge; ++i)
    if (!zvtesting::WriteSeededFile(root + "/large/part" + std::to_string(i) + ".bin", (bytes - small) / kLarge, 200 + i))
      Die("the tree");
}

}  // namespace

int main(int argc, char** argv) {
  zvbench::Name() = "bench_burn";
  const std::uint64_t mib = argc > 1 ? std::max(8, std::atoi(argv[1])) : 1024;
  const std::uint64_t largeBytes = (mib << 20) * 118 / 1024;
  // The room the runs take at once under the temporary folder: the two trees, the image, a disc and
  // its extracted tree or file view beside the client's disc, its image and its view.
  {
    const char* tmp = std::getenv("TMPDIR");
    const std::filesystem::space_info room = std::filesystem::space(tmp && *tmp ? tmp : "/tmp");
    const std::uint64_t needed = 7 * (mib << 20) + (256u << 20);
    if (room.available < needed)
      Die("the room check (" + std::to_string(room.available >> 20) + " MiB free under the temporary folder, " +
          std::to_string(needed >> 20) + " MiB needed for a tree of " + std::to_string(mib) +
          " MiB: give a smaller tree in MiB)");
  }
  zvtesting::MachineBuilder machine;
  // A run that fails leaves nothing behind.
  zvbench::OnDie().push_back([folder = machine.Folder()] { zvtesting::RunTool({"rm", "-rf", folder}); });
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
  std::fflush(stdout);

  // The user's whole path: the client's copy onto a pseudo-drive of its own machine.
  const std::string userTree = machine.Folder() + "/usertree";
  const std::string client = machine.Folder() + "/client";
  const std::string userDisc = client + "/discs/F.iso";
  constexpr int kUserFiles = 1757;
  MakeUserTree(userTree, kUserFiles, mib << 20);
  const std::string env = "ZV_MACHINE=" + client;
  Run({ZV_CLIENT, "machine", client, "--drive", "F:stdio:discs/F.iso", "--source", "S:" + userTree});
  const char* roundsText = std::getenv("ZV_BENCH_ROUNDS");
  const int rounds = std::max(1, roundsText ? std::atoi(roundsText) : 3);
  double bestTheirs = 1e9, bestOurs = 1e9, theirsExtract = 0;
  Split bestSplit;
  const std::string extracted2 = machine.Folder() + "/extracted";
  // Before each run: no disc, no extracted tree, the letter's file view of the last disc gone (as
  // the drive tool shows the empty drive), and everything written out.
  auto freshUser = [&] {
    for (const auto& e : std::filesystem::directory_iterator(client + "/discs")) std::filesystem::remove(e.path());
    std::filesystem::remove_all(extracted2);
    if (RunTool({ZV_ZVDRIVE, "show", "F"}, zvtesting::ToolOptions{"", {env}, false}).status != 0) Die("zvdrive show F");
    Run({"sync"});
  };
  for (int round = 0; round < rounds; ++round) {
    freshUser();
    const double burnt = peer({"xorriso", "-outdev", "stdio:" + userDisc, "-joliet", "on", "-rockridge", "off", "-map",
                               userTree, "/", "-commit"}) +
                         peer({"xorriso", "-abort_on", "NEVER", "-indev", userDisc, "-check_media", "--"});
    const double extract = peer({"xorriso", "-osirrox", "on", "-indev", userDisc, "-extract", "/", extracted2});
    const double theirs = burnt + extract + peer({"diff", "-r", "-q", userTree, extracted2});
    if (theirs < bestTheirs) {
      bestTheirs = theirs;
      theirsExtract = extract;
    }
    freshUser();
    // A disc of the tree's size and some room for its file system: the plan's one disc, which the
    // pseudo-disc's share of its file system's room must hold (a DVD's size asked for 13 GB free).
    const Stamped run = RunStamped(
        {ZV_CLIENT, "copy", "S:\\", "--to", "cd", "--auto", "--medium", std::to_string(mib + mib / 8 + 16)}, env);
    std::string said;
    for (const auto& [at, line] : run.lines) said += line + "\n";
    if (run.status != 0 || said.find("medium 1 written and verified") == std::string::npos)
      Die("zvclient copy:\n" + said);
    // The disc reads back equal to the tree with xorriso's own tools.
    const auto check = RunTool({"xorriso", "-abort_on", "NEVER", "-indev", userDisc, "-check_media", "--"});
    if (check.status != 0 || check.out.find(", - ") != std::string::npos) Die("the client's disc's media check");
    Run({"xorriso", "-osirrox", "on", "-indev", userDisc, "-extract", "/", extracted2});
    Run({"diff", "-r", "-q", userTree, extracted2});
    if (run.seconds < bestOurs) {
      bestOurs = run.seconds;
      bestSplit = SplitOf(run);
    }
  }
  freshUser();
  char what[96];
  std::snprintf(what, sizeof what, "the whole client (%d files): zvclient copy vs the same", kUserFiles);
  Report(what, bestTheirs, bestOurs, static_cast<double>(mib << 20));
  // The drive's file view is the disc's tree extracted at the letter, as osirrox extracts it on the
  // other side: both taken out, the rest of each path.
  Report("  without the file view and osirrox's extract", bestTheirs - theirsExtract, bestOurs - bestSplit.view,
         static_cast<double>(mib << 20));
  std::printf("  the file view: ours %.2f s, osirrox's extract %.2f s: ratio %.2f\n", bestSplit.view, theirsExtract,
              bestSplit.view > 0 ? theirsExtract / bestSplit.view : 0.0);
  std::printf("  ours by step: plan %.2f s, image %.2f s, burn %.2f s, the drive's file view %.2f s, verification %.2f s, "
              "the rest %.2f s\n",
              bestSplit.plan, bestSplit.image, bestSplit.burn, bestSplit.view, bestSplit.verification, bestSplit.rest);
  return 0;
}
