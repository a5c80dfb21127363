// ComputeFileCrc32 over files of a fresh machine.
#include <gtest/gtest.h>

#include <zlib.h>

#include <string>

#include "foundation/ZVCrypto.h"
#include "platform/testing/machine_builder.h"
#include "win/errors.h"
#include "win/faults.h"
#include "win/files.h"

using zvlib::ComputeFileCrc32;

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
