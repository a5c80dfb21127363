// GetFileVersionInfoSizeW and GetFileVersionInfoW find the file and read it in one walk below its
// drive's root: a folder on the way that is a link out, or is swapped for one while the calls run,
// leads them to no outside file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/host.h"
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
    outside.fileVersion += u" (outside)";  // a block of another size
    zvtesting::WritePeWithVersion(outside_ / "tool.dll", outside);
  }
  zvtesting::MachineBuilder machine_;
  zvtesting::ScratchFolder outside_;
};

// The folder swapped for a link out at the very moment the file is opened, after it was found: the
// outside file was read. It is opened below the folder found, never by its path again.
namespace swapped {
std::string g_folder, g_outside;
bool g_swapped = false;
void SwapOnce(std::string_view name) {
  if (g_swapped || !name.ends_with("tool.dll")) return;
  g_swapped = true;
  std::filesystem::rename(g_folder, g_folder + ".saved");
  std::filesystem::create_directory_symlink(g_outside, g_folder);
}
int Open(const char* path, unsigned flags, unsigned mode) {
  SwapOnce(path);
  return zvplatform::host::RealCalls().open(path, flags, mode);
}
int OpenAt(int dir, const char* name, unsigned flags, unsigned mode) {
  SwapOnce(name);
  return zvplatform::host::RealCalls().openAt(dir, name, flags, mode);
}
}  // namespace swapped

TEST_F(VersionReadTest, FolderSwappedAsTheFileIsOpenedIsNotRead) {
  namespace sw = swapped;
  EXPECT_EQ(MajorVersion(u"C:\\app\\tool.dll"), 6);
  sw::g_folder = machine_.HostPath(u"C:\\app");
  sw::g_outside = outside_.Path().string();
  sw::g_swapped = false;
  DWORD handle = 0;
  const DWORD insideSize = GetFileVersionInfoSizeW(u"C:\\app\\tool.dll", &handle);
  DWORD size = 0;
  {
    zvplatform::host::ScopedHostCall open(&zvplatform::host::HostCalls::open, &sw::Open);
    zvplatform::host::ScopedHostCall openAt(&zvplatform::host::HostCalls::openAt, &sw::OpenAt);
    size = GetFileVersionInfoSizeW(u"C:\\app\\tool.dll", &handle);
  }
  ASSERT_TRUE(sw::g_swapped) << "the file's open was not met";
  std::filesystem::remove(sw::g_folder);
  std::filesystem::rename(sw::g_folder + ".saved", sw::g_folder);
  // The file found is the one read: never the outside one, whose block is of another size.
  EXPECT_EQ(size, insideSize);
  zvtesting::LinkedOut linked(machine_.HostPath(u"C:\\app"), outside_.Path().string());
  EXPECT_EQ(MajorVersion(u"C:\\app\\tool.dll"), 0) << "a folder linked out is not read";
}

// Raced, an outside file was opened and read 50 times in 3 000.
TEST_F(VersionReadTest, FolderSwappedForALinkOutIsNeverRead) {
  zvtesting::OutsideWatch watch;
  watch.Add(outside_.Path().string());
  int inside = 0, outside = 0;
  {
    zvtesting::FolderSwapper swapper({{machine_.HostPath(u"C:\\app"), outside_.Path().string()}});
    // 300 reads at least, and on until the swaps have gone round often enough, whatever the load.
    for (int i = 0; i < 3000 && (i < 300 || swapper.Rounds() < 50); ++i) {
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
