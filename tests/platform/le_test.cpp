// The little-endian field reader and writer every record codec uses: known answers with every high
// bit set (a shift done in a signed int would overflow there), at an odd address, and the writers'
// bytes read back.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "format/le.h"

namespace {

TEST(LittleEndianTest, ReadsKnownAnswersAtAnyAddress) {
  // One byte in front, so every field starts at an odd address.
  const std::array<std::uint8_t, 9> bytes = {0x00, 0xF1, 0x82, 0xF3, 0x84, 0xF5, 0x86, 0xF7, 0x88};
  const std::uint8_t* p = bytes.data() + 1;
  EXPECT_EQ(zvformat::Le16(p), 0x82F1u);
  EXPECT_EQ(zvformat::Le32(p), 0x84F382F1u);
  EXPECT_EQ(zvformat::Le64(p), 0x88F786F584F382F1ull);
  const struct {
    unsigned bytes;
    std::uint64_t expected;
  } widths[] = {{0, 0}, {1, 0xF1}, {3, 0xF382F1}, {5, 0xF584F382F1ull}, {8, 0x88F786F584F382F1ull}};
  for (const auto& w : widths) EXPECT_EQ(zvformat::LeN(p, w.bytes), w.expected) << w.bytes << " bytes";
}

TEST(LittleEndianTest, WritesLeastSignificantByteFirstAndNothingAround) {
  std::array<std::uint8_t, 10> out{};
  out.fill(0xAA);
  zvformat::PutLe64(out.data() + 1, 0x0102030405060708ull);
  EXPECT_EQ(out, (std::array<std::uint8_t, 10>{0xAA, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0xAA}));
  out.fill(0xAA);
  zvformat::PutLe32(out.data() + 1, 0xFEDCBA98u);
  zvformat::PutLe16(out.data() + 5, 0x8001);
  EXPECT_EQ(out, (std::array<std::uint8_t, 10>{0xAA, 0x98, 0xBA, 0xDC, 0xFE, 0x01, 0x80, 0xAA, 0xAA, 0xAA}));
  EXPECT_EQ(zvformat::Le32(out.data() + 1), 0xFEDCBA98u);
  EXPECT_EQ(zvformat::Le16(out.data() + 5), 0x8001u);
  static_assert(zvformat::Le32(std::array<std::uint8_t, 4>{1, 2, 3, 4}.data()) == 0x04030201u, "usable in constants");
}

}  // namespace
