// bench_sourcelist [SMALL] [LARGE]: reads a client source list (root "Factory", one "FILE" per entry
// with its FullPath, TargetPath and Location) of SMALL (default 10 000) and of LARGE (default 300 000)
// entries with ReadClientSourceList on a simulated machine, and prints the time per entry of each
// beside the bare libxml2 parse of the same file (the floor). Reading must stay linear: the goal is a
// ratio large / small per entry of at most 1.5. Each read runs in a process of its own (this program
// with --one N), as a client reads its list, so that both sizes start from a fresh heap; the best of
// three such runs counts. Checks every list read whole.
#include <libxml/parser.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "archiver/SourcePaths.h"
#include "testing/machine_builder.h"
#include "win/errors.h"

namespace {

constexpr double kGoal = 1.5;

double Once(const std::function<void()>& run) {
  const auto t = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

void WriteList(const std::string& host, int entries) {
  std::ofstream out(host, std::ios::binary);
  out << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Factory>\n";
  char line[256];
  for (int i = 0; i < entries; ++i) {
    std::snprintf(line, sizeof line,
                  "  <FILE>\n    <FullPath>S:\\Data\\%03d\\file%06d.bin</FullPath>\n"
                  "    <TargetPath>\\Data\\%03d</TargetPath>\n    <Location>Any</Location>\n  </FILE>\n",
                  i / 1000, i, i / 1000);
    out << line;
  }
  out << "</Factory>\n";
}

struct Figures {
  double perEntry = 0;  // seconds
  double floorPerEntry = 0;
};

bool Measure(int entries, Figures& out) {
  zvtesting::MachineBuilder machine;
  machine.Drive(u'C').Directory(u"C:\\Lists").Build();
  const std::u16string list = u"C:\\Lists\\sources.xml";
  const std::string host = machine.HostPath(list);
  WriteList(host, entries);
  char last[64];
  std::snprintf(last, sizeof last, "S:\\Data\\%03d\\file%06d.bin", (entries - 1) / 1000, entries - 1);
  const std::u16string lastSource(last, last + std::char_traits<char>::length(last));
  bool ok = true;
  const double read = Once([&] {
    std::vector<ZrvGenericArchiver::ClientSourceEntry> got;
    if (FAILED(ZrvGenericArchiver::ReadClientSourceList(list, got)) || got.size() != std::size_t(entries) ||
        got.back().SourcePath != lastSource)
      ok = false;
  });
  const double floor = Once([&] {
    xmlDocPtr doc = xmlReadFile(host.c_str(), nullptr, 0);
    if (!doc) ok = false;
    xmlFreeDoc(doc);
  });
  out.perEntry = read / entries;
  out.floorPerEntry = floor / entries;
  return ok;
}

}  // namespace

// The figures of one read in a fresh process: "<seconds a read> <seconds a parse>".
bool InItsOwnProcess(const char* self, int entries, Figures& out) {
  out = Figures{1e9, 1e9};
  for (int run = 0; run < 3; ++run) {
    const std::string command = std::string(self) + " --one " + std::to_string(entries);
    std::FILE* p = ::popen(command.c_str(), "r");
    if (!p) return false;
    double read = 0, parse = 0;
    const bool got = std::fscanf(p, "%lf %lf", &read, &parse) == 2;
    if (::pclose(p) != 0 || !got) return false;
    out.perEntry = std::min(out.perEntry, read / entries);
    out.floorPerEntry = std::min(out.floorPerEntry, parse / entries);
  }
  return true;
}

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--one") {
    Figures f;
    const int entries = std::atoi(argv[2]);
    if (entries <= 0 || !Measure(entries, f)) return 1;
    std::printf("%.9f %.9f\n", f.perEntry * entries, f.floorPerEntry * entries);
    return 0;
  }
  const int small = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int large = argc > 2 ? std::atoi(argv[2]) : 300000;
  if (small <= 0 || large <= 0) {
    std::fprintf(stderr, "usage: bench_sourcelist [SMALL] [LARGE]\n");
    return 2;
  }
  Figures a, b;
  if (!InItsOwnProcess(argv[0], small, a) || !InItsOwnProcess(argv[0], large, b)) {
    std::fprintf(stderr, "bench_sourcelist: a list was not read whole\n");
    return 1;
  }
  std::printf("%7d entries: %.2f us an entry (libxml2 parse alone %.2f us)\n", small, a.perEntry * 1e6,
              a.floorPerEntry * 1e6);
  std::printf("%7d entries: %.2f us an entry (libxml2 parse alone %.2f us)\n", large, b.perEntry * 1e6,
              b.floorPerEntry * 1e6);
  const double ratio = b.perEntry / a.perEntry;
  std::printf("per entry, %d / %d: %.2f (goal <= %.1f)\n", large, small, ratio, kGoal);
  return 0;
}
