// The editions' temporary-folder finders over drives that are real partitions: fixed drives, a USB
// stick, a USB hard disk, an optical drive without medium and the recovery partition.
#include "archiver/editions/TmpFolderFinders.h"

#include <gtest/gtest.h>

#include "archiver/editions/VeskRPMgr.h"
#include "filecopier/FCUtils.h"
#include "platform/testing/disk_fixtures.h"
#include "tests/optical/burn_fixture.h"

namespace ZrvGenericArchiver {
namespace {

using zvtesting::DriveKind;
using zvtesting::MachineBuilder;

constexpr std::uint64_t MiB = 1024 * 1024;

// C: (100 MB free), E: (the recovery partition) and H: on the IDE disk; D: an empty optical drive;
// F: a USB stick and G: a USB hard disk, both removable drives; 9000 MB free on each but C:.
class FinderMachine : public ::testing::Test {
 protected:
  void Build(DWORD major, DWORD minor, DWORD build) { BuildOn(m_, major, minor, build); }
  void BuildOn(MachineBuilder& m_, DWORD major, DWORD minor, DWORD build) {
    m_.Windows(major, minor, build);
    zvtesting::Sfdisk(zvtesting::AddDisk(m_, 0, 64 * MiB), "label: dos\n,16M,7\n,16M,7\n,16M,7\n");
    zvtesting::Sfdisk(zvtesting::AddDisk(m_, 1, 16 * MiB, "USBSTOR"), "label: dos\n,8M,c\n");
    zvtesting::Sfdisk(zvtesting::AddDisk(m_, 2, 16 * MiB, "USBSTOR", false), "label: dos\n,8M,7\n");
    m_.Drive(u'C').DiskRegion(u'C', 0, 1).FreeSpace(u'C', 100 * MiB);
    m_.WindowsFolder(u"C:\\WINDOWS").File(u"C:\\WINDOWS\\explorer.exe", "MZ");
    m_.OpticalDrive(u'D');
    m_.Drive(u'E').DiskRegion(u'E', 0, 2).FreeSpace(u'E', 9000 * MiB);
    m_.Drive(u'F', DriveKind::Removable, u"FAT32").DiskRegion(u'F', 1, 1).FreeSpace(u'F', 9000 * MiB);
    m_.Drive(u'G', DriveKind::Removable, u"NTFS").DiskRegion(u'G', 2, 1).FreeSpace(u'G', 9000 * MiB);
    m_.Drive(u'H').DiskRegion(u'H', 0, 3).FreeSpace(u'H', 9000 * MiB);
    m_.Build();
    ASSERT_TRUE(zvfilecopier::FCUtils::GetOSVersionString());
    rp_.SetRPPath(u"e:\\");
  }
  wstring16 Find(zvfilecopier::TmpFolderFinder& finder, ULONGLONG sizeMB, WCHAR target = 0) {
    finder.SetTargetDrive(target);
    wstring16 path = u"junk";
    const bool found = finder.FindTmpFolder(sizeMB, path);
    EXPECT_EQ(found, !path.empty());
    return path;
  }
  MachineBuilder m_;
  rpmgr::VeskRPMgr rp_;
};

TEST_F(FinderMachine, SearchTable) {
  struct Case {
    const char* name;
    DWORD major, minor, build;
    bool vesk;
    WCHAR target;
    const char16_t* folder;
  };
  const Case cases[] = {
      {"Windows 7 keeps off the recovery partition (letters in any case)", 6, 1, 7601, true, 0, u"G:\\Temp"},
      {"Vista may use it", 6, 0, 6002, true, 0, u"E:\\Temp"},
      {"XP may use it", 5, 1, 2600, true, 0, u"E:\\Temp"},
      {"never the target's drive", 6, 1, 7601, true, u'g', u"H:\\Temp"},
      {"ORL: the default search, fixed drives only", 6, 1, 7601, false, 0, u"E:\\Temp"},
      {"ORL: never the target's drive", 6, 1, 7601, false, u'e', u"H:\\Temp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MachineBuilder m_;
    BuildOn(m_, c.major, c.minor, c.build);
    VeskTmpFolderFinder vesk(&rp_);
    ORLTmpFolderFinder orl(&rp_);
    zvfilecopier::TmpFolderFinder& finder = c.vesk ? static_cast<zvfilecopier::TmpFolderFinder&>(vesk) : orl;
    EXPECT_EQ(Find(finder, 1000, c.target), c.folder);
    EXPECT_TRUE(m_.Exists(c.folder)) << "made when found";
    EXPECT_FALSE(m_.Exists(u"F:\\Temp")) << "a USB stick is never taken";
  }
}

// The folder found is answered again only while its drive has the room asked for now.
TEST_F(FinderMachine, FreeSpaceIsCheckedAtEachRequest) {
  Build(6, 1, 7601);
  zvtesting::LogCapture log(m_);
  VeskTmpFolderFinder finder(&rp_);
  EXPECT_EQ(Find(finder, 10), u"G:\\Temp");
  m_.FreeSpace(u'H', 20000 * MiB);
  EXPECT_EQ(Find(finder, 10), u"G:\\Temp") << "the first folder while it has room";
  EXPECT_EQ(Find(finder, 12000), u"H:\\Temp") << "a larger request than G: can take";
  m_.FreeSpace(u'H', 10 * MiB);
  EXPECT_EQ(Find(finder, 12000), u"");
  EXPECT_EQ(Find(finder, 10), u"G:\\Temp");
  m_.FreeSpace(u'H', 9000 * MiB);
  EXPECT_EQ(Find(finder, 10, u'G'), u"H:\\Temp") << "not the folder of the target's drive";
  const auto lines = log.Lines();
  for (const char16_t* want : {u"Info:    SHCreateDirectoryEx -> G:\\Temp", u"Info:    Found temp path: \"G:\\Temp\"",
                               u"Info:    No media in", u"Info:    media is in",
                               u"Info:    No drive with requested space found!"})
    EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << zvplatform::Utf16ToUtf8(want);
}

// The recovery partition found by detection when the manager holds no path of its own.
TEST_F(FinderMachine, RecoveryPartitionFromDetection) {
  Build(6, 1, 7601);
  rpmgr::TheRPLetterMapping() = RPLetterMapping{};
  std::u16string e = u"E:\\";
  std::copy(e.begin(), e.end(), rpmgr::TheRPLetterMapping().drivePath);
  rpmgr::VeskRPMgr detecting;
  VeskTmpFolderFinder finder(&detecting);
  m_.FreeSpace(u'G', 10 * MiB).FreeSpace(u'H', 10 * MiB);
  EXPECT_EQ(Find(finder, 10), u"");
  rpmgr::TheRPLetterMapping() = RPLetterMapping{};
  EXPECT_EQ(Find(finder, 10), u"E:\\Temp") << "no partition known: every drive counts";
}

}  // namespace
}  // namespace ZrvGenericArchiver
