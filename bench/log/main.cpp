// bench_log: what one Entering/Exiting pair costs against writing the same bytes with a buffered
// fwrite, the floor of any log, and with one pwrite() per line, the floor of a log that writes every
// line to the file before the call returns (the log copies its lines into a shared view of the file
// instead, which keeps that promise). Checks the lines written; prints the ratios; run by hand.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/ZVLog.h"
#include "testing/machine_builder.h"
#include "win/files.h"
#include "win/modules.h"
#include "win/text.h"

namespace {

constexpr int kPairs = 200000;
constexpr double kGoalNs = 1000;  // one entry/exit pair

class BenchLog : public zvlib::CZVLog {
 public:
  BenchLog() = default;
};

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

const std::u16string kProgramFolder = u"C:\\App";

std::string ReadAll(const std::u16string& path) {
  // The log is open for writing while its header is read.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  std::string bytes;
  char chunk[1 << 16];
  DWORD got = 0;
  while (ReadFile(h, chunk, sizeof chunk, &got, nullptr) && got > 0) bytes.append(chunk, got);
  CloseHandle(h);
  return bytes;
}

// The log holds exactly the pairs logged: each Entering line with its arguments, then its Exiting line.
bool CheckLines(const std::string& bytes) {
  const std::u16string expectedEntry =
      u"Entering  HRESULT CZVVolume::Init : LPCTSTR pstrVolumeID=\\\\?\\Volume{1234}\\,DWORD dwDisk=0";
  const std::u16string expectedExit = u"Exiting   HRESULT CZVVolume::Init RETURNED 0";
  std::u16string text(bytes.size() / 2, u'\0');
  std::memcpy(text.data(), bytes.data(), text.size() * 2);
  int entries = 0, exits = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find(u"\r\n", at);
    if (end == std::u16string::npos) break;
    // "[yyyy-mm-dd hh:mm:ss] " before the text.
    const std::u16string line = text.substr(at, end - at);
    const std::u16string body = line.size() > 22 ? line.substr(22) : std::u16string();
    if (body == (entries == exits ? expectedEntry : expectedExit)) (entries == exits ? entries : exits)++;
    else break;
    at = end + 2;
  }
  if (text.find(u'\0') != std::u16string::npos) {
    std::fprintf(stderr, "bench_log: the closed log holds zeros\n");
    return false;
  }
  if (entries != kPairs || exits != kPairs) {
    std::fprintf(stderr, "bench_log: the log holds %d entry and %d exit lines of the %d pairs logged; it begins: %s\n",
                 entries, exits, kPairs, zvplatform::Utf16ToUtf8(text.substr(0, 200)).c_str());
    return false;
  }
  return true;
}

}  // namespace

int main() {
  zvtesting::MachineBuilder machine;
  machine.Drive(u'C').Directory(u"C:\\Logs").Directory(kProgramFolder).Build();
  zvplatform::SetProgramPath(kProgramFolder + u"\\bench.exe");
  const std::string ini = std::string("[log]\r\nloglevel=4\r\n");
  HANDLE h = CreateFileW((kProgramFolder + u"\\ZV_LOG.INI").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(h, ini.data(), static_cast<DWORD>(ini.size()), &written, nullptr);
  CloseHandle(h);

  BenchLog log;
  log.SetLogFile(zvlib::CZVString(u"C:\\Logs\\bench"));
  if (!log.Open(TRUE, FALSE) || !log.IsOpen()) {
    std::fprintf(stderr, "bench_log: the log did not open\n");
    return 1;
  }
  const std::u16string file = log.GetCurrentFile();
  // While open the file ends in the zeros of the room reserved after its last line.
  std::string header = ReadAll(file);
  while (header.size() >= 2 && header[header.size() - 1] == 0 && header[header.size() - 2] == 0) header.resize(header.size() - 2);

  const auto logStart = std::chrono::steady_clock::now();
  for (int i = 0; i < kPairs; ++i) {
    log.Entering(u"HRESULT CZVVolume::Init(LPCTSTR pstrVolumeID=%s,DWORD dwDisk=%u)", u"\\\\?\\Volume{1234}\\", 0u);
    log.Exiting(0);
  }
  const auto logTime = std::chrono::steady_clock::now() - logStart;
  log.Close(TRUE);

  // The peer writes the same lines, in the same four pieces per pair (text, line end, text, line end).
  const std::string whole = ReadAll(file);
  if (whole.compare(0, header.size(), header) != 0) {
    std::fprintf(stderr, "bench_log: the header changed\n");
    return 1;
  }
  const std::string bytes = whole.substr(header.size());
  if (!CheckLines(bytes)) return 1;
  std::vector<std::string> pieces;
  for (std::size_t at = 0; at < bytes.size() && pieces.size() < 4;) {
    const std::size_t end = bytes.find(std::string("\r\0\n\0", 4), at);
    pieces.push_back(bytes.substr(at, end - at));
    pieces.push_back(std::string("\r\0\n\0", 4));
    at = end + 4;
  }
  const std::string peerPath = machine.Folder() + "/fwrite.bin";
  std::FILE* out = std::fopen(peerPath.c_str(), "wb");
  const auto peerStart = std::chrono::steady_clock::now();
  for (int i = 0; i < kPairs; ++i)
    for (const std::string& piece : pieces) std::fwrite(piece.data(), 1, piece.size(), out);
  std::fclose(out);
  const auto peerTime = std::chrono::steady_clock::now() - peerStart;

  // The same two lines of a pair, each with one pwrite() at the end of the file.
  const std::string entryLine = pieces[0] + pieces[1];
  const std::string exitLine = pieces[2] + pieces[3];
  const std::string floorPath = machine.Folder() + "/pwrite.bin";
  const int fd = ::open(floorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  off_t at = 0;
  const auto floorStart = std::chrono::steady_clock::now();
  for (int i = 0; i < kPairs; ++i) {
    at += ::pwrite(fd, entryLine.data(), entryLine.size(), at);
    at += ::pwrite(fd, exitLine.data(), exitLine.size(), at);
  }
  const auto floorTime = std::chrono::steady_clock::now() - floorStart;
  ::close(fd);

  // The same two lines copied into a shared mapping of a fresh file, 2 MiB at a time (room reserved,
  // the piece mapped at a 2 MiB address as large pages, made writable in one call): the floor of any
  // log that has each line in the file when its call returns without a system call per line. Where
  // the first store to each new page entry is dear (a virtual machine's shadow paging) large pages
  // are what keeps that floor low.
  const std::string mappedPath = machine.Folder() + "/mapped.bin";
  const int mfd = ::open(mappedPath.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  constexpr std::size_t kMapStep = 2u << 20;
  std::size_t mapped = 0, used = 0, viewAt = 0;
  char* view = nullptr;
  const auto mapStart = std::chrono::steady_clock::now();
  for (int i = 0; i < kPairs; ++i) {
    for (const std::string* line : {&entryLine, &exitLine}) {
      for (std::size_t done = 0; done < line->size();) {
        if (used == mapped) {
          if (view) ::munmap(view, kMapStep);
          viewAt = mapped;
          if (::posix_fallocate(mfd, static_cast<off_t>(viewAt), kMapStep) != 0)
            return std::fprintf(stderr, "bench_log: fallocate failed\n"), 1;
          char* room = static_cast<char*>(::mmap(nullptr, 2 * kMapStep, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
          if (room == MAP_FAILED) return std::fprintf(stderr, "bench_log: mmap failed\n"), 1;
          char* aligned = room + (kMapStep - reinterpret_cast<std::uintptr_t>(room) % kMapStep) % kMapStep;
          view = static_cast<char*>(::mmap(aligned, kMapStep, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, mfd,
                                           static_cast<off_t>(viewAt)));
          if (view == MAP_FAILED) return std::fprintf(stderr, "bench_log: mmap failed\n"), 1;
          if (aligned > room) ::munmap(room, static_cast<std::size_t>(aligned - room));
          ::munmap(aligned + kMapStep, static_cast<std::size_t>(room + 2 * kMapStep - (aligned + kMapStep)));
          (void)::madvise(view, kMapStep, MADV_HUGEPAGE);
          (void)::madvise(view, kMapStep, MADV_POPULATE_WRITE);
          mapped = viewAt + kMapStep;
        }
        const std::size_t n = std::min(line->size() - done, mapped - used);
        std::memcpy(view + (used - viewAt), line->data() + done, n);
        used += n;
        done += n;
      }
    }
  }
  const auto mapTime = std::chrono::steady_clock::now() - mapStart;
  ::munmap(view, kMapStep);
  if (::ftruncate(mfd, static_cast<off_t>(used)) != 0) return std::fprintf(stderr, "bench_log: ftruncate failed\n"), 1;
  ::close(mfd);
  {
    // The copy holds every pair of lines, byte for byte.
    std::ifstream in(mappedPath, std::ios::binary);
    const std::string copied((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string pair = entryLine + exitLine;
    bool same = copied.size() == pair.size() * kPairs;
    for (std::size_t at = 0; same && at < copied.size(); at += pair.size()) same = copied.compare(at, pair.size(), pair) == 0;
    if (!same) return std::fprintf(stderr, "bench_log: the mapped copy is not the lines copied\n"), 1;
  }

  const double logNs = Seconds(logTime) / kPairs * 1e9;
  std::printf("log entry/exit pair          %6.0f ns   goal <= %.0f ns\n", logNs, kGoalNs);
  std::printf("pwrite() per line (floor)    %6.0f ns   log/floor %.2f\n", Seconds(floorTime) / kPairs * 1e9,
              Seconds(logTime) / Seconds(floorTime));
  std::printf("copy into a mapping (floor)   %6.0f ns   log/floor %.2f\n", Seconds(mapTime) / kPairs * 1e9,
              Seconds(logTime) / Seconds(mapTime));
  std::printf("buffered fwrite of the bytes %6.0f ns   log/fwrite %.1f\n", Seconds(peerTime) / kPairs * 1e9,
              Seconds(logTime) / Seconds(peerTime));
  return 0;
}
