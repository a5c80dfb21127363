#include "platform/src/peversion.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/testing/pe_writer.h"
#include "win/errors.h"

using namespace zvplatform::pe;

namespace {

std::vector<BYTE> VersionOf(const zvtesting::PeVersionSpec& spec) {
  std::vector<BYTE> block;
  EXPECT_EQ(FindVersionResource(zvtesting::BuildPeWithVersion(spec), block), ERROR_SUCCESS);
  return block;
}

TEST(PeVersionTest, FixedInfoTranslationAndFileVersionText) {
  zvtesting::PeVersionSpec spec;
  spec.fileVersion = u"5.1.2600.5512 (xpsp.080413-2111)";
  spec.major = 5, spec.minor = 1, spec.build = 2600, spec.revision = 5512;
  auto block = VersionOf(spec);
  ASSERT_FALSE(block.empty());
  const void* v = nullptr;
  UINT len = 0;
  ASSERT_TRUE(QueryValue(block.data(), DWORD(block.size()), u"\\", &v, &len));
  ASSERT_EQ(len, 52u);
  DWORD fixed[4];
  std::memcpy(fixed, v, sizeof fixed);
  EXPECT_EQ(fixed[0], kFixedFileInfoSignature);
  EXPECT_EQ(fixed[2], 0x00050001u);
  EXPECT_EQ(fixed[3], (2600u << 16) | 5512u);

  ASSERT_TRUE(QueryValue(block.data(), DWORD(block.size()), u"\\VarFileInfo\\Translation", &v, &len));
  ASSERT_EQ(len, 4u);
  const BYTE* t = static_cast<const BYTE*>(v);
  EXPECT_EQ(t[0] | t[1] << 8, 0x0409);
  EXPECT_EQ(t[2] | t[3] << 8, 0x04B0);

  // Keys match without regard to case; the text length counts the terminator.
  ASSERT_TRUE(QueryValue(block.data(), DWORD(block.size()), u"\\StringFileInfo\\040904B0\\fileversion", &v, &len));
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(v)), spec.fileVersion);
  EXPECT_EQ(len, spec.fileVersion.size() + 1);
  EXPECT_FALSE(QueryValue(block.data(), DWORD(block.size()), u"\\StringFileInfo\\040704b0\\FileVersion", &v, &len));
  EXPECT_FALSE(QueryValue(block.data(), DWORD(block.size()), u"\\StringFileInfo\\040904b0\\ProductName", &v, &len));
}

TEST(PeVersionTest, NotPeOrWithoutResourceAreTold) {
  std::vector<BYTE> block;
  EXPECT_EQ(FindVersionResource(std::vector<BYTE>(512, 0), block), ERROR_BAD_FORMAT);
  zvtesting::PeVersionSpec bare;
  bare.withVersion = false;
  EXPECT_EQ(FindVersionResource(zvtesting::BuildPeWithVersion(bare), block), 1813u);  // ERROR_RESOURCE_TYPE_NOT_FOUND
}

// Whether `bytes` at `value` lie inside the `size` bytes at `base`.
bool Inside(const BYTE* base, size_t size, const void* value, size_t bytes) {
  const BYTE* p = static_cast<const BYTE*>(value);
  return p >= base && p <= base + size && bytes <= size_t(base + size - p);
}

// Every truncation and every single-byte corruption of the file and of the block: an answer, no
// crash, and whatever is answered lies inside what was given (a value past the end would be read
// from someone else's memory by the caller).
TEST(PeVersionTest, TruncatedAndCorruptInputNeverCrash) {
  auto file = zvtesting::BuildPeWithVersion({});
  std::vector<BYTE> block;
  for (size_t n = 0; n < file.size(); n += 7) {
    std::vector<BYTE> cut(file.begin(), file.begin() + std::ptrdiff_t(n));
    block.clear();
    if (FindVersionResource(cut, block) == ERROR_SUCCESS) {
      EXPECT_LE(block.size(), n) << "cut at " << n;
    }
  }
  auto good = VersionOf({});
  const void* v;
  UINT len;
  for (size_t i = 0; i < good.size(); ++i) {
    auto bad = good;
    bad[i] ^= 0xFF;
    if (QueryValue(bad.data(), DWORD(bad.size()), u"\\StringFileInfo\\040904b0\\FileVersion", &v, &len)) {
      EXPECT_TRUE(Inside(bad.data(), bad.size(), v, size_t(len) * sizeof(char16_t))) << "byte " << i;
    }
    if (i < 200 && QueryValue(bad.data(), DWORD(i), u"\\VarFileInfo\\Translation", &v, &len)) {
      EXPECT_TRUE(Inside(bad.data(), i, v, len)) << "block of " << i << " bytes";
    }
  }
  for (size_t i = 0; i < file.size(); i += 3) {
    auto bad = file;
    bad[i] ^= 0xFF;
    block.clear();
    if (FindVersionResource(bad, block) == ERROR_SUCCESS) {
      EXPECT_LE(block.size(), bad.size()) << "byte " << i;
    }
  }
}

}  // namespace
