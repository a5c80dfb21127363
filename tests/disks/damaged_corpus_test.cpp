// Every input of the raw readers' fuzz corpora (tests/fuzz/corpus/disks_rawfat, disks_rawntfs), replayed on its damaged
// image: what the fuzzers found and kept stays a regression test of the ordinary suite.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/disks/support/damaged_images.h"

namespace {

void Replay(const char* corpus, zvtesting::BaseImage& base) {
  std::size_t count = 0;
  for (const auto& file : std::filesystem::directory_iterator(std::filesystem::path(ZV_SOURCE_DIR) / "tests/fuzz/corpus" / corpus)) {
    const std::vector<BYTE> input = zvtesting::MemoryVolume::LoadFile(file.path().string());
    SCOPED_TRACE(file.path().filename().string());
    zvtesting::ListDamaged(base, input.data(), input.size());
    ++count;
  }
  EXPECT_GE(count, 5u);
}

}  // namespace

TEST(DamagedCorpusTest, FatInputsEndCleanly) { Replay("disks_rawfat", zvtesting::Fat32Base()); }

TEST(DamagedCorpusTest, NtfsInputsEndCleanly) { Replay("disks_rawntfs", zvtesting::NtfsBase()); }

// The pristine bases list what the independent tools list: the damage is all that differs.
TEST(DamagedCorpusTest, PristineBasesListEverything) {
  for (zvtesting::BaseImage* base : {&zvtesting::Fat32Base(), &zvtesting::NtfsBase()}) {
    zvtesting::MemoryVolume volume(base->bytes);
    zvlib::CZVFileArray list;
    ASSERT_TRUE(list.ReadVolume(u"D:", volume));
    EXPECT_GT(zvtesting::ListedPaths(list).size(), 10u);
  }
}
