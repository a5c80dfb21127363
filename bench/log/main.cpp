// bench_log: what one Entering/Exiting pair costs against writing the same bytes with a buffered
// fwrite, the floor of any log. Prints the ratio; run by hand, not by ctest.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/ZVLog.h"
#include "testing/machine_builder.h"
#include "win/files.h"
#include "win/modules.h"

namespace {

constexpr int kPairs = 200000;

class BenchLog : public zvlib::CZVLog {
 public:
  BenchLog() = default;
};

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

const std::u16string kProgramFolder = u"C:\\App";

std::string ReadAll(const std::u16string& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  std::string bytes;
  char chunk[1 << 16];
  DWORD got = 0;
  while (ReadFile(h, chunk, sizeof chunk, &got, nullptr) && got > 0) bytes.append(chunk, got);
  CloseHandle(h);
  return bytes;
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
  const std::string header = ReadAll(file);

  const auto logStart = std::chrono::steady_clock::now();
  for (int i = 0; i < kPairs; ++i) {
    log.Entering(u"HRESULT CZVVolume::Init(LPCTSTR pstrVolumeID=%s,DWORD dwDisk=%u)", u"\\\\?\\Volume{1234}\\", 0u);
    log.Exiting(0);
  }
  const auto logTime = std::chrono::steady_clock::now() - logStart;
  log.Close(TRUE);

  // The peer writes the same lines, in the same four pieces per pair (text, line end, text, line end).
  const std::string bytes = ReadAll(file).substr(header.size());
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

  std::printf("log entry/exit pair: %.0f ns; buffered fwrite of the same bytes: %.0f ns; ratio %.1f\n",
              Seconds(logTime) / kPairs * 1e9, Seconds(peerTime) / kPairs * 1e9, Seconds(logTime) / Seconds(peerTime));
  return 0;
}
