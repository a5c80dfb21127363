// ComputeFileCrc32 over files of a fresh machine.
#include <gtest/gtest.h>

#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/ZVCrypto.h"
#include "platform/testing/machine_builder.h"
#include "win/errors.h"
#include "win/faults.h"
#include "win/files.h"
#include "win/text.h"

using zvlib::ComputeFileCrc32;
using zvlib::FileCrcParts;
using zvlib::FileCrcSplit;

namespace {

class FileCrcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < (3 << 20) + 5; ++i) big_ += static_cast<char>(i * 131 + (i >> 9));
    machine_.Drive(u'C').File(u"C:\\nine.txt", "123456789").File(u"C:\\empty.bin", "").File(u"C:\\big.bin", big_).Build();
  }
  std::string big_;
  zvtesting::MachineBuilder machine_;
};

}  // namespace

TEST_F(FileCrcTest, KnownValues) {
  EXPECT_EQ(ComputeFileCrc32(u"C:\\nine.txt"), 0xCBF43926u);
  EXPECT_EQ(ComputeFileCrc32(u"C:\\empty.bin"), 0u);
  // Several reads: the same as zlib over the bytes at once.
  EXPECT_EQ(ComputeFileCrc32(u"c:\\BIG.bin"),
            crc32(0, reinterpret_cast<const Bytef*>(big_.data()), static_cast<uInt>(big_.size())));
  EXPECT_EQ(ComputeFileCrc32(u"C:\\missing.bin"), 0xFFFFFFFFu);
  EXPECT_EQ(ComputeFileCrc32(nullptr), 0xFFFFFFFFu);
}

// Regression: a read failure was answered with the CRC of what had been read (of no data: 0).
TEST_F(FileCrcTest, ReadFailureIsFailure) {
  for (unsigned nth : {1u, 2u, 4u}) {
    const int id = zvplatform::AddFault({.op = "ReadFile", .pattern = u"C:\\big.bin", .nth = nth, .error = ERROR_CRC});
    EXPECT_EQ(ComputeFileCrc32(u"C:\\big.bin"), 0xFFFFFFFFu) << "failing read " << nth;
    EXPECT_EQ(zvplatform::FaultHits(id), 1u);
    zvplatform::RemoveFault(id);
  }
  const int id = zvplatform::AddFault({.op = "ReadFile", .pattern = u"C:\\empty.bin", .error = ERROR_READ_FAULT});
  EXPECT_EQ(ComputeFileCrc32(u"C:\\empty.bin"), 0xFFFFFFFFu);
  zvplatform::RemoveFault(id);
}

// Read as the C runtime reads a file: a file that another handle has open for writing is read too.
TEST_F(FileCrcTest, FileOpenForWritingElsewhereIsRead) {
  HANDLE writer = CreateFileW(u"C:\\nine.txt", GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(ComputeFileCrc32(u"C:\\nine.txt"), 0xCBF43926u);
  CloseHandle(writer);
  // A handle that shares nothing still keeps it out.
  HANDLE exclusive = CreateFileW(u"C:\\nine.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
  EXPECT_EQ(ComputeFileCrc32(u"C:\\nine.txt"), 0xFFFFFFFFu);
  CloseHandle(exclusive);
}

namespace {

constexpr std::size_t kMiB = 1u << 20;  // the read size: parts are whole reads

DWORD ZlibCrc(std::string_view bytes) {
  return crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
}

// Bytes without a period near a read or part size, so a part summed at the wrong place shows.
std::string Noise(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (char& c : bytes) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    c = static_cast<char>(x >> 24);
  }
  return bytes;
}

// Parts of one read each from the smallest file up, three at most: small files exercise the split.
constexpr FileCrcSplit kSmallParts{.parallelFrom = 0, .leastPart = kMiB, .mostParts = 3};

}  // namespace

TEST(FileCrcSplitTest, PartsFollowSizeAndBounds) {
  const FileCrcSplit byDefault;
  EXPECT_EQ(FileCrcParts(0, byDefault), 1u);
  EXPECT_EQ(FileCrcParts((64ull << 20) - 1, byDefault), 1u);  // a small file pays no thread
  EXPECT_GE(FileCrcParts(1ull << 30, byDefault), 1u);
  EXPECT_LE(FileCrcParts(1ull << 30, byDefault), 4u);
  EXPECT_EQ(FileCrcParts(1ull << 30, FileCrcSplit{.mostParts = 2}), 2u);
  EXPECT_EQ(FileCrcParts(100ull << 20, FileCrcSplit{.parallelFrom = 0, .leastPart = 40ull << 20, .mostParts = 8}), 2u);
  EXPECT_EQ(FileCrcParts(2 * kMiB - 1, kSmallParts), 1u);
  EXPECT_EQ(FileCrcParts(2 * kMiB, kSmallParts), 2u);
  EXPECT_EQ(FileCrcParts(100 * kMiB, kSmallParts), 3u);
}

// The value of a file read in parts is the one-pass value, for sizes on each side of every read and
// part boundary (with three parts, a part of several reads and a last part longer than the others).
TEST(FileCrcSplitTest, PartsGiveTheOnePassValue) {
  const std::string noise = Noise(7 * kMiB + 3);
  const std::vector<std::size_t> sizes = {0,        1,        kMiB - 1,     kMiB,         kMiB + 1,
                                          2 * kMiB - 1, 2 * kMiB, 2 * kMiB + 1, 3 * kMiB - 1, 3 * kMiB,
                                          3 * kMiB + 1, 4 * kMiB + 5, 6 * kMiB,     7 * kMiB + 3};
  zvtesting::MachineBuilder machine;
  machine.Drive(u'C');
  for (std::size_t size : sizes)
    machine.File(u"C:\\f" + zvplatform::Utf8ToUtf16(std::to_string(size)) + u".bin", noise.substr(0, size));
  machine.Build();
  for (std::size_t size : sizes) {
    const std::u16string path = u"C:\\f" + zvplatform::Utf8ToUtf16(std::to_string(size)) + u".bin";
    const DWORD expected = ZlibCrc(std::string_view(noise).substr(0, size));
    EXPECT_EQ(ComputeFileCrc32(path.c_str(), kSmallParts), expected) << size << " bytes, "
                                                                      << FileCrcParts(size, kSmallParts) << " parts";
    EXPECT_EQ(ComputeFileCrc32(path.c_str(), FileCrcSplit{.parallelFrom = 0, .leastPart = kMiB, .mostParts = 2}),
              expected)
        << size << " bytes";
    EXPECT_EQ(ComputeFileCrc32(path.c_str()), expected) << size << " bytes";
  }
}

// A read failure in any part fails the whole, whichever thread meets it, and no part is left running.
TEST(FileCrcSplitTest, ReadFailureInAnyPartIsFailure) {
  zvtesting::MachineBuilder machine;
  machine.Drive(u'C').File(u"C:\\big.bin", Noise(6 * kMiB + 7)).Build();
  for (unsigned nth : {1u, 2u, 3u, 5u, 7u}) {
    const int id = zvplatform::AddFault({.op = "ReadFile", .pattern = u"C:\\big.bin", .nth = nth, .error = ERROR_CRC});
    EXPECT_EQ(ComputeFileCrc32(u"C:\\big.bin", kSmallParts), 0xFFFFFFFFu) << "failing read " << nth;
    EXPECT_EQ(zvplatform::FaultHits(id), 1u);
    zvplatform::RemoveFault(id);
  }
  // A short read that fails is a failure too, not a part that ended early.
  const int id = zvplatform::AddFault(
      {.op = "ReadFile", .pattern = u"C:\\big.bin", .nth = 4, .error = ERROR_CRC, .partialBytes = 100});
  EXPECT_EQ(ComputeFileCrc32(u"C:\\big.bin", kSmallParts), 0xFFFFFFFFu);
  zvplatform::RemoveFault(id);
  EXPECT_EQ(ComputeFileCrc32(u"C:\\big.bin", kSmallParts), ZlibCrc(Noise(6 * kMiB + 7)));
}

// The parts are planned from the size the file had at first. A file that changes before its parts are
// read, while the second handle opens (it fails, so the caller reads that part itself), gives the value
// of what it holds then, as one pass would: a shorter file ends inside some part and nothing after
// that part counts; a longer one is read on by the last part.
TEST(FileCrcSplitTest, FileChangedWhileReadGivesItsValueNow) {
  const std::string noise = Noise(9 * kMiB);
  const std::size_t original = 6 * kMiB + 7;  // three parts of 2 MiB, the last one 2 MiB + 7
  const std::vector<std::size_t> nowSizes = {0,        1,        kMiB,         2 * kMiB - 1, 2 * kMiB,
                                             2 * kMiB + 1, 4 * kMiB, 5 * kMiB + 3, original - 1, original + 1,
                                             9 * kMiB};
  zvtesting::MachineBuilder machine;
  machine.Drive(u'C').File(u"C:\\changing.bin", "").Build();
  const std::string host = machine.HostPath(u"C:\\changing.bin");
  for (std::size_t now : nowSizes) {
    std::ofstream(host, std::ios::binary | std::ios::trunc).write(noise.data(), static_cast<std::streamsize>(original));
    ASSERT_EQ(FileCrcParts(original, kSmallParts), 3u);
    const int id = zvplatform::AddFault({.op = "CreateFileW",
                                         .pattern = u"C:\\changing.bin",
                                         .nth = 2,
                                         .error = ERROR_SHARING_VIOLATION,
                                         .sideEffect = [&] {
                                           std::ofstream(host, std::ios::binary | std::ios::trunc)
                                               .write(noise.data(), static_cast<std::streamsize>(now));
                                         }});
    EXPECT_EQ(ComputeFileCrc32(u"C:\\changing.bin", kSmallParts), ZlibCrc(std::string_view(noise).substr(0, now)))
        << "now " << now << " bytes";
    EXPECT_EQ(zvplatform::FaultHits(id), 1u);
    zvplatform::RemoveFault(id);
  }
}
