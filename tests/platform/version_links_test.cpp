// GetFileVersionInfoSizeW and GetFileVersionInfoW find the file and read it in one walk below its
// drive's root: a folder on the way that is a link out, or is swapped for one while the calls run,
// leads them to no outside file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/testing/machine_builder.h"
#include "platform/testing/pe_writer.h"
#include "platform/testing/tools.h"
#include "tests/platform/outside_folder.h"
#include "win/errors.h"
#include "win/version.h"

namespace {

// The major part of the file version of `path`; 0 when it cannot be read.
WORD MajorVersion(const char16_t* path) {
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(path, &handle);
  if (size == 0) return 0;
  std::vector<BYTE> block(size);
  if (!GetFileVersionInfoW(path, 0, size, block.data())) return 0;
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), u"\\", reinterpret_cast<LPVOID*>(&info), &length) || !info) return 0;
  return HIWORD(info->dwFileVersionMS);
}

class VersionReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_.Drive(u'C').Directory(u"C:\\app").Build();
    zvtesting::PeVersionSpec inside;
    inside.major = 6;
    zvtesting::WritePeWithVersion(machine_.HostPath(u"C:\\app\\tool.dll"), inside);
    zvtesting::PeVersionSpec outside = inside;
    outside.major = 99;
    zvtesting::WritePeWithVersion(outside_ / "tool.dll", outside);
  }
  zvtesting::MachineBuilder machine_;
  zvtesting::ScratchFolder outside_;
};

TEST_F(VersionReadTest, FolderLinkedOutIsNotRead) {
  EXPECT_EQ(MajorVersion(u"C:\\app\\tool.dll"), 6);
  zvtesting::LinkedOut linked(machine_.HostPath(u"C:\\app"), outside_.Path().string());
  DWORD handle = 0;
  EXPECT_EQ(GetFileVersionInfoSizeW(u"C:\\app\\tool.dll", &handle), 0u);
  EXPECT_NE(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(MajorVersion(u"C:\\app\\tool.dll"), 0);
}

// Raced, an outside file was opened and read 50 times in 3 000.
TEST_F(VersionReadTest, FolderSwappedForALinkOutIsNeverRead) {
  zvtesting::OutsideWatch watch;
  watch.Add(outside_.Path().string());
  int inside = 0, outside = 0;
  {
    zvtesting::FolderSwapper swapper({{machine_.HostPath(u"C:\\app"), outside_.Path().string()}});
    for (int i = 0; i < 300; ++i) {
      const WORD major = MajorVersion(u"C:\\app\\tool.dll");
      inside += major == 6;
      outside += major == 99;
    }
    EXPECT_GT(swapper.Stop(), 0u);
  }
  EXPECT_EQ(outside, 0) << "the outside file's version was read";
  EXPECT_GT(inside, 0) << "the folder's own file was caught too";
  EXPECT_EQ(watch.Events(), "") << "the outside folder saw a file opened";
}

}  // namespace
