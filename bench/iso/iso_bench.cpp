// bench_iso: the image builder against `xorriso -as mkisofs -J -iso-level 2 --norock` and
// `genisoimage -J -iso-level 2` on one tree of about 1 GiB (20 000 small files of 0..8 KiB in
// 20 x 10 folders, and 8 files of 118 MiB), printed as ratios of time (theirs / ours: the goals are
// at least 3 against xorriso and 0.8 against genisoimage); with a run count, that many rounds of the
// three in turn, and the range of the ratios.
// All three start alike: the tree in the page cache (an untimed warm-up build), the previous image
// removed and everything synced. Each image is then checked: its Joliet listing (isoinfo -J -l)
// holds every file with its size; the builder's is also extracted (7z) and compared with the tree.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "optical/iso/ZVIso.h"
#include "testing/disk_fixtures.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/machine.h"
#include "win/text.h"

namespace {

using Clock = std::chrono::steady_clock;
using zvtesting::RunTool;

constexpr int kTop = 20, kSub = 10, kFiles = 100;
constexpr int kLarge = 8;
constexpr std::uint64_t kLargeBytes = 118ull << 20;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "bench_iso: %s failed (error %u)\n", what.c_str(), GetLastError());
  std::exit(1);
}

std::u16string W(const std::string& s) { return zvplatform::Utf8ToUtf16(s); }

void WriteFileOf(const std::u16string& path, std::uint64_t size, std::uint32_t seed) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) Die("CreateFileW");
  std::vector<std::uint32_t> buf(std::min<std::uint64_t>(size, 8u << 20) / 4 + 1);
  std::uint64_t done = 0;
  while (done < size) {
    for (auto& v : buf) v = seed = seed * 1664525u + 1013904223u;
    DWORD n = static_cast<DWORD>(std::min<std::uint64_t>(size - done, buf.size() * 4));
    DWORD put = 0;
    if (!WriteFile(h, buf.data(), n, &put, nullptr)) Die("WriteFile");
    done += put;
  }
  CloseHandle(h);
}

struct Tree {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

Tree MakeTree() {
  Tree t;
  std::uint32_t seed = 7;
  CreateDirectoryW(u"C:\\tree", nullptr);
  for (int a = 0; a < kTop; ++a) {
    std::u16string top = u"C:\\tree\\dir" + W(std::to_string(a));
    CreateDirectoryW(top.c_str(), nullptr);
    for (int b = 0; b < kSub; ++b) {
      std::u16string sub = top + u"\\sub" + W(std::to_string(b));
      CreateDirectoryW(sub.c_str(), nullptr);
      for (int c = 0; c < kFiles; ++c) {
        seed = seed * 1664525u + 1013904223u;
        std::uint64_t size = seed >> 19;  // 0 .. 8 KiB
        WriteFileOf(sub + u"\\file" + W(std::to_string(c)) + u".dat", size, seed);
        t.bytes += size;
        ++t.files;
      }
    }
  }
  CreateDirectoryW(u"C:\\tree\\large", nullptr);
  for (int i = 0; i < kLarge; ++i) {
    WriteFileOf(u"C:\\tree\\large\\part" + W(std::to_string(i)) + u".bin", kLargeBytes, 100 + i);
    t.bytes += kLargeBytes;
    ++t.files;
  }
  return t;
}

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void Run(const std::vector<std::string>& argv) {
  auto r = RunTool(argv);
  if (r.status != 0) Die(argv[0] + ":\n" + r.out);
}

// Files and their total size in the image's Joliet hierarchy.
Tree Check(const std::string& image) {
  auto r = RunTool({"isoinfo", "-J", "-l", "-i", image});
  if (r.status != 0) Die("isoinfo " + image);
  static const std::regex file(R"(^-[-rwxsStT]{9}\s+\d+\s+\d+\s+\d+\s+(\d+)\s)");
  Tree t;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, file)) {
      ++t.files;
      t.bytes += std::stoull(m[1]);
    }
  }
  return t;
}

Clock::time_point g_firstEvent;
BOOL Stamp(int, DWORD_PTR done, DWORD, LPVOID) {
  if (done == 0) g_firstEvent = Clock::now();
  return TRUE;
}

double Ours() {
  auto start = Clock::now();
  zviso::IZVIso* b = zviso::CreateIsoBuilder(1, &Stamp, nullptr);
  if (!b || b->AddPath(u"C:\\tree", u"") != S_OK) Die("AddPath");
  if (HRESULT hr = b->BuildIso(u"C:\\image.iso", u""); hr != S_OK) Die("BuildIso " + std::to_string(hr));
  b->Release();
  std::printf("  (listing and layout %.3f s)\n", std::chrono::duration<double>(g_firstEvent - start).count());
  return Seconds(start);
}

double Peer(const std::vector<std::string>& argv) {
  auto start = Clock::now();
  Run(argv);
  return Seconds(start);
}

void Report(const char* peer, double theirs, double ours, double bytes, double goal) {
  std::printf("%-44s %7.3f s  ours %7.3f s  (%5.0f vs %5.0f MiB/s)  ratio %.2f%s\n", peer, theirs, ours,
              bytes / theirs / (1 << 20), bytes / ours / (1 << 20), theirs / ours,
              theirs / ours >= goal ? "" : "  (below the goal)");
}

}  // namespace

int main(int argc, char** argv) {
  // "ours [runs]": the builder alone (a warm-up, then timed runs), for profiling. "[runs]": that
  // many rounds of genisoimage, xorriso and the builder in turn, each round's ratios and their range.
  const bool oursOnly = argc > 1 && std::string(argv[1]) == "ours";
  const int runArg = oursOnly ? 2 : 1;
  const int runs = argc > runArg ? std::max(1, std::atoi(argv[runArg])) : 1;
  std::string folder = zvplatform::NewMachineFolder("zv-bench-iso-");
  if (folder.empty() || !zvplatform::WriteDefaultMachine(folder)) Die("making the machine");
  zvplatform::UseMachine(folder);
  const std::string hostC = folder + "/drives/C";
  const std::string tree = hostC + "/tree", image = hostC + "/image.iso";
  const Tree made = MakeTree();
  std::printf("tree: %llu files, %.0f MiB\n", static_cast<unsigned long long>(made.files),
              static_cast<double>(made.bytes) / (1 << 20));
  std::fflush(stdout);

  const std::vector<std::string> xorriso{"xorriso", "-as", "mkisofs", "-quiet", "-J", "-iso-level", "2", "--norock",
                                         "-o", image, tree};
  const std::vector<std::string> genisoimage{"genisoimage", "-quiet", "-J", "-iso-level", "2", "-o", image, tree};
  auto fresh = [&] {
    std::filesystem::remove(image);
    Run({"sync"});
  };
  auto checked = [&](const char* who) {
    const Tree got = Check(image);
    if (got.files != made.files || got.bytes != made.bytes) {
      std::fprintf(stderr, "bench_iso: %s's image holds %llu files, %llu bytes\n", who,
                   static_cast<unsigned long long>(got.files), static_cast<unsigned long long>(got.bytes));
      std::exit(1);
    }
  };
  // The builder's image also holds the tree's contents: extracted by 7z, compared by diff.
  auto sameContents = [&] {
    const std::string out = hostC + "/extracted";
    std::filesystem::remove_all(out);
    Run({"7z", "x", "-y", "-bd", "-o" + out, image});
    Run({"diff", "-r", "-q", tree, out});
    std::filesystem::remove_all(out);
  };

  if (oursOnly) {
    fresh();
    Ours();
    for (int i = 0; i < runs; ++i) {
      fresh();
      std::printf("the builder: %.3f s\n", Ours());
      std::fflush(stdout);
      checked("the builder");
      sameContents();
    }
    zvplatform::UseMachine("");
    zvplatform::RemoveMachineFolder(folder);
    return 0;
  }
  fresh();
  Peer(genisoimage);  // warm-up: the tree in the page cache
  const double bytes = static_cast<double>(made.bytes);
  double lowX = 1e9, highX = 0, lowG = 1e9, highG = 0;
  for (int i = 0; i < runs; ++i) {
    fresh();
    const double tGen = Peer(genisoimage);
    checked("genisoimage");
    fresh();
    const double tXorriso = Peer(xorriso);
    checked("xorriso");
    fresh();
    const double tOurs = Ours();
    checked("the builder");
    sameContents();
    Report("xorriso -as mkisofs -J -iso-level 2 --norock", tXorriso, tOurs, bytes, 3.0);
    Report("genisoimage -J -iso-level 2", tGen, tOurs, bytes, 0.8);
    std::fflush(stdout);
    lowX = std::min(lowX, tXorriso / tOurs);
    highX = std::max(highX, tXorriso / tOurs);
    lowG = std::min(lowG, tGen / tOurs);
    highG = std::max(highG, tGen / tOurs);
  }
  fresh();
  if (runs > 1) {
    std::printf("%d rounds: against xorriso %.2f to %.2f, against genisoimage %.2f to %.2f\n", runs, lowX, highX, lowG,
                highG);
  }
  zvplatform::UseMachine("");
  zvplatform::RemoveMachineFolder(folder);
  return 0;
}
