// The default temporary-folder search over the drives of a machine.
#include "filecopier/TmpFolderFinder.h"

#include <gtest/gtest.h>

#include "platform/testing/machine_builder.h"
#include "win/files.h"

namespace zvfilecopier {
namespace {

using zvtesting::DriveKind;
using zvtesting::MachineBuilder;

constexpr std::uint64_t MiB = 1024 * 1024;

struct Found {
  bool ok;
  wstring16 path;
};

Found Find(ULONGLONG sizeMB, WCHAR targetDrive = 0) {
  TmpFolderFinder finder;
  finder.SetTargetDrive(targetDrive);
  Found f{false, u"junk"};
  f.ok = finder.FindTmpFolder(sizeMB, f.path);
  return f;
}

// The margin is strict: 1000 MB asked need more than 1500 free.
TEST(TmpFolderFinderTest, MarginOf500IsStrict) {
  for (auto [freeMB, expected] : {std::pair{1500ull, u""}, std::pair{1501ull, u"C:\\Temp"}}) {
    SCOPED_TRACE(freeMB);
    MachineBuilder m;
    m.Drive(u'C').FreeSpace(u'C', freeMB * MiB).Build();
    const Found f = Find(1000);
    EXPECT_EQ(f.ok, *expected != 0);
    EXPECT_EQ(f.path, expected);
    EXPECT_EQ(m.Exists(u"C:\\Temp"), *expected != 0) << "made when found";
  }
}

// A request near the top of the range never wraps round to a small one that any drive holds.
TEST(TmpFolderFinderTest, HugeRequestFindsNoFolder) {
  MachineBuilder m;
  m.Drive(u'C').FreeSpace(u'C', 9000 * MiB).Build();
  for (ULONGLONG sizeMB : {~0ull, ~0ull - 499, ~0ull - 500, ~0ull - 9000}) {
    SCOPED_TRACE(sizeMB);
    const Found f = Find(sizeMB);
    EXPECT_FALSE(f.ok);
    EXPECT_EQ(f.path, u"");
  }
  EXPECT_FALSE(m.Exists(u"C:\\Temp"));
  EXPECT_EQ(Find(8499).path, u"C:\\Temp") << "the margin still holds";
}

// Only fixed drives count, the first qualifying letter wins, and the target's drive never does.
TEST(TmpFolderFinderTest, FirstFixedDriveWithRoom) {
  MachineBuilder m;
  m.Drive(u'C').FreeSpace(u'C', 100 * MiB);
  m.Drive(u'D', DriveKind::CdRom, u"CDFS").Medium(u'D', true).FreeSpace(u'D', 9000 * MiB);
  m.Drive(u'E', DriveKind::Removable, u"FAT32").FreeSpace(u'E', 9000 * MiB);
  m.Share(u"server", u"share").Drive(u'F', DriveKind::Remote).FreeSpace(u'F', 9000 * MiB);
  m.Drive(u'G').FreeSpace(u'G', 9000 * MiB);
  m.Drive(u'H').FreeSpace(u'H', 9000 * MiB);
  m.Build();
  EXPECT_EQ(Find(10).path, u"G:\\Temp");
  EXPECT_EQ(Find(10, u'g').path, u"H:\\Temp") << "the target's drive is never answered";
  EXPECT_FALSE(m.Exists(u"E:\\Temp"));
}

// A drive whose "Temp" cannot be a folder (a file is in the way) is passed over.
TEST(TmpFolderFinderTest, FolderThatCannotBeMadeIsNoAnswer) {
  MachineBuilder m;
  m.Drive(u'C').File(u"C:\\Temp", "a file").FreeSpace(u'C', 9000 * MiB);
  m.Drive(u'D').FreeSpace(u'D', 9000 * MiB);
  m.Build();
  EXPECT_EQ(Find(10).path, u"D:\\Temp");
  m.FreeSpace(u'D', 10 * MiB);
  const Found f = Find(10);
  EXPECT_FALSE(f.ok);
  EXPECT_EQ(f.path, u"");
}

TEST(TmpFolderFinderTest, FullDriveGivesNoFolder) {
  MachineBuilder m;
  m.Drive(u'C').FreeSpace(u'C', 0).Build();
  const Found f = Find(0);
  EXPECT_FALSE(f.ok);
  EXPECT_EQ(f.path, u"");
}

}  // namespace
}  // namespace zvfilecopier
