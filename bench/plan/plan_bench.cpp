// bench_plan MACHINE SOURCE SPLIT_MB: plans SOURCE (a Windows path on the machine: a folder, a
// drive's root; or @LIST, a host file of one Windows path a line, added as one source list) over
// media of SPLIT_MB as the copy engine's Prepare does: the source container, the planner with its
// splitter, and every medium and file recorded in a session database on C:\db. One run; prints
// "plan SECONDS MEDIA FILE_ROWS MEDIA_ROWS".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "filecopier/FCSpanner.h"
#include "win/files.h"
#include "win/machine.h"
#include "win/text.h"

using namespace zvfilecopier;

namespace {
[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "bench_plan: %s\n", what);
  std::exit(1);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: bench_plan MACHINE SOURCE SPLIT_MB\n");
    return 2;
  }
  zvplatform::UseMachine(argv[1]);
  const std::u16string source = zvplatform::Utf8ToUtf16(argv[2]);
  const LONGLONG split = std::atoll(argv[3]);
  CreateDirectoryW(u"C:\\db", nullptr);
  DeleteFileW(u"C:\\db\\plan.db");

  const auto start = std::chrono::steady_clock::now();
  ZVSessionDBManager db;
  if (FAILED(db.Create(u"C:\\db\\plan.db"))) Die("the session database cannot be made");
  if (FAILED(db.BeginSession(u"Session_bench", 1700000000, static_cast<ULONG>(split), 0, 0))) Die("no session");
  ZVFileContainer sources;
  if (!source.empty() && source[0] == u'@') {
    std::ifstream list(argv[2] + 1);
    if (!list) Die("the list cannot be read");
    sources.BeginList();
    for (std::string line; std::getline(list, line);)
      if (!line.empty() && FAILED(sources.AddSource(zvplatform::Utf8ToUtf16(line), u"\\data", 4, false)))
        Die(("the source " + line + " cannot be added").c_str());
    sources.EndList();
  } else if (FAILED(sources.AddSource(source, u"\\data", 4, false))) {
    Die("the source cannot be added");
  }
  FCSpanner spanner;
  spanner.SetContainer(&sources);
  spanner.SetDatabase(&db);
  int media = 0;
  const HRESULT hr = spanner.span(split, 0, media, split, true);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (FAILED(hr)) Die(zvplatform::Utf16ToUtf8(zvplatform::Format(u"the plan failed: 0x%08x", unsigned(hr))).c_str());

  // The rows as the copy reads them back, and the media they name.
  long long files = 0;
  std::set<int> named;
  if (SUCCEEDED(db.FindFirstSessionFile())) {
    FileRecord r;
    while (SUCCEEDED(db.FindNextSessionFile(r))) {
      ++files;
      named.insert(r.MediaIndex);
    }
  }
  const long long mediaRows = static_cast<long long>(named.size());
  std::printf("plan %.3f %d %lld %lld\n", seconds, media, files, mediaRows);
  return 0;
}
