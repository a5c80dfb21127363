// bench_crc [MiB]: ComputeFileCrc32 over a file of the simulated machine (1 GiB by default, cached)
// against its limits: the bare read() loop of the same host file in the same 1 MiB blocks (the I/O
// floor, goal >= 0.80) and the fastest CRC-32 in memory (libdeflate; zlib's printed beside it). The
// file is read in parts on a few threads; two parts (a two-core machine) and the one pass on the
// caller's thread are printed beside it. Every side's CRC is checked against the others.
#include <fcntl.h>
#include <libdeflate.h>
#include <unistd.h>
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

// The floor: read() of the whole file in the blocks ComputeFileCrc32 reads, touching every byte once.
bool BareRead(const std::string& host, std::vector<unsigned char>& block, unsigned long& touched) {
  const int fd = ::open(host.c_str(), O_RDONLY);
  if (fd < 0) return false;
  touched = 0;
  for (;;) {
    const ssize_t got = ::read(fd, block.data(), block.size());
    if (got < 0) return ::close(fd), false;
    if (got == 0) break;
    touched += block[static_cast<std::size_t>(got) - 1];
  }
  ::close(fd);
  return true;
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
  const std::string host = machine.HostPath(path);
  std::vector<unsigned char> block(1u << 20);

  // Best of five for each side, interleaved; the first runs also fill the host's page cache.
  DWORD fromFile = 0, twoParts = 0, onePass = 0;
  std::uint32_t fast = 0;
  uLong slow = 0;
  unsigned long touched = 0;
  double fileSeconds = 1e9, twoSeconds = 1e9, oneSeconds = 1e9, readSeconds = 1e9, fastSeconds = 1e9, zlibSeconds = 1e9;
  for (int run = 0; run < 5; ++run) {
    auto start = std::chrono::steady_clock::now();
    if (!BareRead(host, block, touched)) return std::fprintf(stderr, "bench_crc: read() failed\n"), 1;
    readSeconds = std::min(readSeconds, Seconds(start));
    start = std::chrono::steady_clock::now();
    fromFile = zvlib::ComputeFileCrc32(path);
    fileSeconds = std::min(fileSeconds, Seconds(start));
    start = std::chrono::steady_clock::now();
    twoParts = zvlib::ComputeFileCrc32(path, zvlib::FileCrcSplit{.mostParts = 2});
    twoSeconds = std::min(twoSeconds, Seconds(start));
    start = std::chrono::steady_clock::now();
    onePass = zvlib::ComputeFileCrc32(path, zvlib::FileCrcSplit{.parallelFrom = ~0ull});
    oneSeconds = std::min(oneSeconds, Seconds(start));
    start = std::chrono::steady_clock::now();
    fast = libdeflate_crc32(0, bytes.data(), size);
    fastSeconds = std::min(fastSeconds, Seconds(start));
    start = std::chrono::steady_clock::now();
    slow = crc32(crc32(0, nullptr, 0), bytes.data(), static_cast<uInt>(size));
    zlibSeconds = std::min(zlibSeconds, Seconds(start));
  }

  if (fromFile != fast || fast != slow || twoParts != fast || onePass != fast)
    return std::fprintf(stderr, "bench_crc: CRC mismatch %08x / %08x / %08x / %08x / %08lx\n", fromFile, twoParts,
                        onePass, fast, slow),
           1;
  const double mb = static_cast<double>(size) / (1 << 20);
  std::printf("bench_crc: %zu MiB, CRC %08x\n", mib, fromFile);
  std::printf("  ComputeFileCrc32        %7.0f MiB/s   %u parts\n", mb / fileSeconds,
              zvlib::FileCrcParts(size, zvlib::FileCrcSplit{}));
  std::printf("  read() in 1 MiB blocks  %7.0f MiB/s   ratio %.2f (goal >= 0.80)\n", mb / readSeconds,
              readSeconds / fileSeconds);
  std::printf("    two parts             %7.0f MiB/s   ratio %.2f of read()\n", mb / twoSeconds, readSeconds / twoSeconds);
  std::printf("    one pass              %7.0f MiB/s   ratio %.2f of read()\n", mb / oneSeconds, readSeconds / oneSeconds);
  std::printf("  libdeflate in memory    %7.0f MiB/s   ratio %.2f\n", mb / fastSeconds, fastSeconds / fileSeconds);
  std::printf("  zlib crc32 in memory    %7.0f MiB/s   ratio %.2f\n", mb / zlibSeconds, zlibSeconds / fileSeconds);
  return touched == 0xFFFFFFFFul ? 2 : 0;
}
