// bench_crc [MiB]: ComputeFileCrc32 over a file of the simulated machine (1 GiB by default) against
// zlib's crc32 over the same bytes already in memory, which is the limit. Prints the ratio of the
// two throughputs; the goal is 0.8 or more.
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "foundation/ZVCrypto.h"
#include "platform/testing/machine_builder.h"
#include "win/files.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
  const std::size_t size = mib << 20;
  std::vector<unsigned char> bytes(size);
  std::mt19937_64 random(42);
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const auto v = random();
    for (int b = 0; b < 8; ++b) bytes[i + b] = static_cast<unsigned char>(v >> (8 * b));
  }

  zvtesting::MachineBuilder machine;
  machine.Drive(u'C').Build();
  const WCHAR* path = u"C:\\big.bin";
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::fprintf(stderr, "bench_crc: cannot create the file\n"), 1;
  for (std::size_t off = 0; off < size; off += 64u << 20) {
    DWORD written = 0;
    const DWORD n = static_cast<DWORD>(std::min<std::size_t>(64u << 20, size - off));
    if (!WriteFile(file, bytes.data() + off, n, &written, nullptr) || written != n)
      return std::fprintf(stderr, "bench_crc: write failed\n"), 1;
  }
  CloseHandle(file);

  // Best of three for each side; the first file run also fills the host's page cache.
  DWORD fromFile = 0;
  uLong inMemory = 0;
  double fileSeconds = 1e9, memSeconds = 1e9;
  for (int run = 0; run < 3; ++run) {
    auto start = std::chrono::steady_clock::now();
    fromFile = zvlib::ComputeFileCrc32(path);
    fileSeconds = std::min(fileSeconds, Seconds(start));
    start = std::chrono::steady_clock::now();
    inMemory = crc32(crc32(0, nullptr, 0), bytes.data(), static_cast<uInt>(size));
    memSeconds = std::min(memSeconds, Seconds(start));
  }

  if (fromFile != inMemory)
    return std::fprintf(stderr, "bench_crc: CRC mismatch %08x vs %08lx\n", fromFile, inMemory), 1;
  const double mb = static_cast<double>(size) / (1 << 20);
  std::printf("bench_crc: %zu MiB  ComputeFileCrc32 %.0f MiB/s  zlib crc32 in memory %.0f MiB/s  ratio %.2f (goal >= 0.80)\n",
              mib, mb / fileSeconds, mb / memSeconds, memSeconds / fileSeconds);
  return 0;
}
