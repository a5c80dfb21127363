// bench_splitter MACHINE ROOT METHOD SPLIT_MB...: one include rule for ROOT (a Windows path on the
// machine), then for each medium size the catalog build and the layout, timed apart.
// Prints "walk files seconds cpu_seconds" for a bare listing of the tree through the file API, one
// line per size: "split entries placed media catalog_s layout_s catalog_cpu layout_cpu", then
// "peak_kb N". CPU seconds (user + system) tell a shared machine's noise from the work.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "win/files.h"
#include "win/machine.h"
#include "win/text.h"
#include "splitter/catalog.h"
#include "splitter/mediafactory.h"
#include "splitter/rules.h"

using namespace zvfilecopier;

namespace {
struct Count {
  long long files = 0;
  long long media = 0;
};

LONG Counter(DWORD ev, FileDesc*, DWORD, LPVOID user) {
  auto* c = static_cast<Count*>(user);
  if (ev == SPLITCB_FILE) ++c->files;
  if (ev == SPLITCB_NEW_MEDIA) ++c->media;
  return 0;
}

double Since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

double Cpu() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// The bare listing of the tree through the file API: the floor under any catalog build.
long long Walk(const std::u16string& folder) {
  long long files = 0;
  WIN32_FIND_DATAW fd{};
  HANDLE h = FindFirstFileW((folder + u"\\*.*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return 0;
  do {
    std::u16string name(fd.cFileName);
    if (name == u"." || name == u"..") continue;
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      files += Walk(folder + u"\\" + name);
    else
      ++files;
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  return files;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: bench_splitter MACHINE ROOT METHOD SPLIT_MB...\n");
    return 2;
  }
  zvplatform::UseMachine(argv[1]);
  const std::u16string root = zvplatform::Utf8ToUtf16(argv[2]);
  const DWORD method = static_cast<DWORD>(std::atoi(argv[3]));
  {
    auto t = std::chrono::steady_clock::now();
    const double c = Cpu();
    long long files = Walk(root);
    std::printf("walk %lld %.3f %.3f\n", files, Since(t), Cpu() - c);
  }
  CZVFileDescCatalog* catalog = CZVFileDescCatalog::GetInstance();
  CZVMediaFactory* factory = CZVMediaFactory::GetInstance();
  CZVRulesFactory* rules = CZVRulesFactory::GetInstance();
  for (int a = 4; a < argc; ++a) {
    const DWORD split = static_cast<DWORD>(std::atoi(argv[a]));
    rules->ResetRulesCatalog();
    ZVRuleTexts r;
    r.strAction = u"INCLUDE";
    r.strLocation = u"Any";
    r.strSourcePath = root;
    if (FAILED(rules->AddRuleTexts(r)) || rules->m_mpRules.empty()) {
      std::fprintf(stderr, "no such folder on the machine: %s\n", argv[2]);
      return 1;
    }
    Count count;
    catalog->m_lpCB = nullptr;
    auto t0 = std::chrono::steady_clock::now();
    const double c0 = Cpu();
    if (FAILED(catalog->ValidateSplitSize(split, 0, method))) {
      std::printf("%u refused\n", split);
      catalog->ResetFileCatalog();
      continue;
    }
    const double catalogSeconds = Since(t0), catalogCpu = Cpu() - c0;
    long long entries = 0;
    for (LONG l = ZVLOC_FIRST; l <= ZVLOC_NOTLAST; ++l) entries += static_cast<long long>(catalog->MapOf(l)->size());
    factory->m_lpCB = &Counter;
    factory->m_lpUserParam = &count;
    factory->m_dwOutputMethod = method;
    auto t1 = std::chrono::steady_clock::now();
    const double c1 = Cpu();
    LONG media = factory->CreateMediaFiles(
        u"", u"", 0, split, 0, rules->m_iGroupIDCount, std::move(catalog->m_mpFileDescInAll),
        std::move(catalog->m_mpFileDescInAny), std::move(catalog->m_mpFileDescInFirst),
        std::move(catalog->m_mpFileDescInLast), std::move(catalog->m_mpFileDescNotFirst),
        std::move(catalog->m_mpFileDescNotLast));
    const double layoutSeconds = Since(t1), layoutCpu = Cpu() - c1;
    catalog->ResetFileCatalog();
    std::printf("%u %lld %lld %ld %.3f %.3f %.3f %.3f\n", split, entries, count.files, static_cast<long>(media),
                catalogSeconds, layoutSeconds, catalogCpu, layoutCpu);
    std::fflush(stdout);
  }
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("peak_kb %ld\n", ru.ru_maxrss);
  return 0;
}
