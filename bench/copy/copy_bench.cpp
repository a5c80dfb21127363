// bench_copy: CopyFileExW against cp on the same data, printed as ratios of throughput (cp's time /
// ours: 1.0 is as fast as cp).
//   1. one 1 GiB file against `cp` (goal 1.0);
//   2. a tree of 20 000 small files (20 x 10 folders of 100 files, 0..8 KiB), copied by a
//      FindFirstFileW walk with CreateDirectoryW and CopyFileExW per file. CopyFileExW also keeps
//      each file's last-write time, so the goal (1.0) is against `cp -r --preserve=timestamps`, the
//      same work; plain `cp -r` is shown beside it.
// The data is on a fresh default machine under $TMPDIR. Every timed copy starts alike: after one
// untimed warm-up copy (the first copy of freshly written data is slow whoever makes it), with the
// source in the page cache and everything synced; each tree copy goes to a folder of its own, all
// removed at the end (see RemoveCopies). Each copy of ours is compared with its source (`cmp`,
// `diff -r`) outside the timed part. With a run count, the tree is copied that many times by each
// side, the side that starts changing from round to round, and the best time of each side counts
// (on a busy machine the best run is the one least disturbed). `ours [n]` times our tree copy
// alone, with its user and system CPU time.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "win/errors.h"
#include "win/files.h"
#include "win/machine.h"
#include "win/text.h"

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "bench_copy: %s failed (error %u)\n", what, GetLastError());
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

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void Shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) Die(command.c_str());
}

double TimeShell(const std::string& command) {
  Shell("sync");
  auto start = Clock::now();
  Shell(command);
  return Seconds(start);
}

// Copies folder `from` into a new folder `to`; both are buffers the walk extends by each name and
// cuts back after it, as a copier keeps its paths.
std::uint64_t CopyTree(std::u16string& from, std::u16string& to) {
  if (!CreateDirectoryW(to.c_str(), nullptr)) Die("CreateDirectoryW");
  std::uint64_t files = 0;
  const std::size_t fromLength = from.size(), toLength = to.size();
  from += u"\\*";
  WIN32_FIND_DATAW fd;
  HANDLE f = FindFirstFileW(from.c_str(), &fd);
  if (f == INVALID_HANDLE_VALUE) Die("FindFirstFileW");
  do {
    const std::u16string_view name = fd.cFileName;
    if (name == u"." || name == u"..") continue;
    from.resize(fromLength + 1);
    from += name;
    to.resize(toLength);
    to += u'\\';
    to += name;
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      files += CopyTree(from, to);
    } else {
      if (!CopyFileExW(from.c_str(), to.c_str(), nullptr, nullptr, nullptr, 0)) Die("CopyFileExW");
      ++files;
    }
  } while (FindNextFileW(f, &fd));
  FindClose(f);
  from.resize(fromLength);
  to.resize(toLength);
  return files;
}

void Report(const char* what, const char* peer, double cp, double ours, double bytes, double goal) {
  const double ratio = cp / ours;
  std::printf("%-28s %-28s %7.3f s  CopyFileExW %7.3f s  (%5.0f vs %5.0f MiB/s)  ratio %.2f  (goal %.1f%s)\n", what, peer,
              cp, ours, bytes / cp / (1 << 20), bytes / ours / (1 << 20), ratio, goal, ratio >= goal ? "" : ", below");
}

void BenchFile(const std::string& hostC) {
  const std::uint64_t kBig = 1ull << 30;
  WriteFileOf(u"C:\\big.bin", kBig, 1);
  Shell("sync && cp " + hostC + "/big.bin " + hostC + "/big.cp && rm " + hostC + "/big.cp && sync");
  double cp = TimeShell("cp " + hostC + "/big.bin " + hostC + "/big.cp");
  Shell("rm " + hostC + "/big.cp && sync");
  auto start = Clock::now();
  if (!CopyFileExW(u"C:\\big.bin", u"C:\\big.zv", nullptr, nullptr, nullptr, 0)) Die("CopyFileExW");
  double ours = Seconds(start);
  Shell("cmp " + hostC + "/big.bin " + hostC + "/big.zv");
  Report("1 GiB file", "cp", cp, ours, static_cast<double>(kBig), 1.0);
  DeleteFileW(u"C:\\big.bin");
  DeleteFileW(u"C:\\big.zv");
}

std::uint64_t MakeTree() {
  std::uint64_t bytes = 0;
  std::uint32_t seed = 7;
  CreateDirectoryW(u"C:\\tree", nullptr);
  for (int a = 0; a < 20; ++a) {
    std::u16string top = u"C:\\tree\\dir" + W(std::to_string(a));
    CreateDirectoryW(top.c_str(), nullptr);
    for (int b = 0; b < 10; ++b) {
      std::u16string sub = top + u"\\sub" + W(std::to_string(b));
      CreateDirectoryW(sub.c_str(), nullptr);
      for (int c = 0; c < 100; ++c) {
        seed = seed * 1664525u + 1013904223u;
        std::uint64_t size = seed >> 19;  // 0 .. 8 KiB
        WriteFileOf(sub + u"\\file" + W(std::to_string(c)) + u".dat", size, seed);
        bytes += size;
      }
    }
  }
  return bytes;
}

double CpuSeconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; }

// One copy of ours into `name` beside the tree, checked; answers its time (and its user and system
// CPU time when asked).
double OursOnce(const std::string& hostC, const std::string& name, double* user = nullptr, double* system = nullptr) {
  Shell("sync");
  rusage before, after;
  getrusage(RUSAGE_SELF, &before);
  auto start = Clock::now();
  std::u16string from = u"C:\\tree", to = u"C:\\" + W(name);
  std::uint64_t files = CopyTree(from, to);
  double took = Seconds(start);
  getrusage(RUSAGE_SELF, &after);
  if (user) *user = CpuSeconds(after.ru_utime) - CpuSeconds(before.ru_utime);
  if (system) *system = CpuSeconds(after.ru_stime) - CpuSeconds(before.ru_stime);
  if (files != 20000) Die("counting the copied files");
  Shell("diff -r -q " + hostC + "/tree " + hostC + "/" + name);  // every file there, with its source's bytes
  return took;
}

// The copies stay until the end: on ext4 without a journal a new inode is never one freed in the last
// minute, and the allocator steps over each such one, so a copy made just after a removal of 20 000
// files costs more, by how many were removed how recently, whoever makes it.
void RemoveCopies(const std::string& hostC) { Shell("rm -rf " + hostC + "/tree.* && sync"); }

// Our tree copy alone, `runs` times (for profiling: no peer runs between).
void BenchOurs(const std::string& hostC, int runs) {
  MakeTree();
  Shell("sync && cp -r " + hostC + "/tree " + hostC + "/tree.warm");
  for (int run = 0; run < runs; ++run) {
    double user = 0, system = 0;
    const double took = OursOnce(hostC, "tree.zv" + std::to_string(run), &user, &system);
    std::printf("tree of 20 000 small files  CopyFileExW %7.3f s  (user %.3f s, system %.3f s)\n", took, user, system);
  }
  RemoveCopies(hostC);
}

void BenchTree(const std::string& hostC, int runs) {
  const std::uint64_t bytes = MakeTree();
  const std::string tree = hostC + "/tree";
  Shell("sync && cp -r " + tree + " " + hostC + "/tree.warm");
  double cp = 1e300, cpTimes = 1e300, best = 1e300;
  for (int run = 0; run < runs; ++run) {
    const std::string n = std::to_string(run);
    // Each side in turn first: what one leaves behind (dirty pages, inodes) falls on the others alike.
    auto peers = [&] {
      cp = std::min(cp, TimeShell("cp -r " + tree + " " + hostC + "/tree.cp" + n));
      cpTimes = std::min(cpTimes, TimeShell("cp -r --preserve=timestamps " + tree + " " + hostC + "/tree.cpt" + n));
    };
    if (run % 2) best = std::min(best, OursOnce(hostC, "tree.zv" + n));
    peers();
    if (run % 2 == 0) best = std::min(best, OursOnce(hostC, "tree.zv" + n));
  }
  RemoveCopies(hostC);
  Report("tree of 20 000 small files", "cp -r --preserve=timestamps", cpTimes, best, static_cast<double>(bytes), 1.0);
  Report("", "cp -r", cp, best, static_cast<double>(bytes), 1.0);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";  // "file" or "tree": one part only; "ours": our tree copy alone
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;  // of the tree copies
  std::string folder = zvplatform::NewMachineFolder("zv-bench-copy-");
  if (folder.empty() || !zvplatform::WriteDefaultMachine(folder)) Die("making the machine");
  zvplatform::UseMachine(folder);
  const std::string hostC = folder + "/drives/C";
  if (only == "ours") {
    BenchOurs(hostC, runs);
  } else {
    if (only != "tree") BenchFile(hostC);
    if (only != "file") BenchTree(hostC, runs);
  }
  zvplatform::UseMachine("");
  zvplatform::RemoveMachineFolder(folder);
  return 0;
}
