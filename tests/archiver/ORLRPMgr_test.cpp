// The ORL recovery-partition manager: detection of the branded recovery drive from C: up, and the
// ORL listing of a raw drive root and of a folder root.
#include "archiver/editions/ORLRPMgr.h"

#include <gtest/gtest.h>

#include "tests/archiver/support/recovery_disk.h"
#include "tests/optical/burn_fixture.h"

namespace ZrvGenericArchiver {
namespace {

using zvtesting::DriveKind;
using zvtesting::MachineBuilder;

std::vector<std::u16string> Sorted(const rplister::RPPathSet& s) { return {s.begin(), s.end()}; }

// E: and G: show the recovery partition; G: and (as a removable drive) F: hold the brand entry.
TEST(ORLRPMgrTest, DetectionTakesTheFirstBrandedFixedDriveFromC) {
  MachineBuilder m;
  zvtesting::RecoveryDisk d = zvtesting::AddRecoveryDisk(m, u'E');
  m.Drive(u'F', DriveKind::Removable, u"FAT").DiskRegion(u'F', 0, 2).Directory(u"F:\\Orlinde");
  m.Drive(u'G', DriveKind::Fixed, u"FAT").DiskRegion(u'G', 0, 2).Directory(u"G:\\Orlinde");
  m.Drive(u'H', DriveKind::Fixed, u"FAT").DiskRegion(u'H', 0, 1).Directory(u"H:\\Orlinde");
  m.Build();
  zvtesting::WriteRecoveryLabel(d, "recovery");
  zvtesting::LogCapture log(m);
  ORLRPMgr orl;
  wstring16 path;
  EXPECT_EQ(orl.DoDetectRP(path), S_OK);
  EXPECT_EQ(path, u"G:\\");
  WCHAR letter = 0;
  EXPECT_TRUE(orl.GetRPLetter(letter));
  EXPECT_EQ(letter, u'G');
  orl.SetRPPath(u"K:\\RP");
  EXPECT_TRUE(orl.GetRPLetter(letter));
  EXPECT_EQ(letter, u'K') << "a path of its own is answered without a search";
  EXPECT_EQ(orl.MountRP(), S_OK);
  EXPECT_EQ(orl.UnmountRP(), S_OK);
  const auto lines = log.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), u"Info:    outRPPath: G:\\"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), u"Exiting   ZVArchiver::DoDetectRP RETURNED 0"), lines.end());
}

TEST(ORLRPMgrTest, NoBrandedDriveIsNotFound) {
  MachineBuilder m;
  zvtesting::RecoveryDisk d = zvtesting::AddRecoveryDisk(m, u'E');
  m.Build();
  zvtesting::WriteRecoveryLabel(d);
  zvtesting::LogCapture log(m);
  ORLRPMgr orl;
  wstring16 path = u"junk";
  EXPECT_EQ(orl.DoDetectRP(path), E_FAIL);
  EXPECT_EQ(path, u"");
  WCHAR letter = u'x';
  EXPECT_FALSE(orl.GetRPLetter(letter));
  EXPECT_EQ(letter, u'x');
  const auto lines = log.Lines();
  EXPECT_NE(std::find_if(lines.begin(), lines.end(), [](const auto& l) { return l.starts_with(u"Error: DoDetectRP Not Found"); }),
            lines.end());
}

const std::vector<std::pair<std::string, std::string>> kOrlLayout = {
    {"Orlinde\\id.txt", "brand"}, {"top.txt", "t"},         {"preload\\big.wim", "w"}, {"preload\\sub\\b.txt", "b"},
    {"recovery\\r.txt", "r"},     {"recovery\\re\\x", "x"}, {"boot\\bcd", "c"},
};

// A raw drive root: the three folders stand by their contents, files of "preload" each on its own.
TEST(ORLRPMgrTest, DriveRootListing) {
  MachineBuilder m;
  zvtesting::RecoveryDisk d = zvtesting::AddRecoveryDisk(m, u'E');
  zvtesting::PutRecoveryFiles(d, kOrlLayout);
  m.File(u"C:\\excl.xml", zvtesting::ExclusionList({"C:\\preload\\big.wim"}));
  m.Build();
  zvtesting::MirrorRecoveryFiles(d);
  rplister::RPPathSet result;
  EXPECT_EQ(ORLRPMgr().listRecoveryPartition(u"E:\\", result, u"C:\\excl.xml"), S_OK);
  EXPECT_EQ(Sorted(result), (std::vector<std::u16string>{u"E:\\boot\\bcd", u"E:\\Orlinde", u"E:\\preload\\sub\\b.txt",
                                                         u"E:\\recovery\\r.txt", u"E:\\recovery\\re", u"E:\\top.txt"}))
      << "big.wim is excluded: it is on the partition, although C:\\preload\\big.wim is not";
}

// A folder root without a trailing backslash: the folder names are joined with one, so the three
// folders do not stay beside their contents; entries are tested where they point, below the root.
TEST(ORLRPMgrTest, FolderRootListingAndEntries) {
  MachineBuilder m;
  m.Drive(u'C').Drive(u'D');
  for (const auto& [path, contents] : kOrlLayout) m.File(u"D:\\Data\\RPFiles\\" + zvplatform::Utf8ToUtf16(path), contents);
  m.File(u"C:\\preload\\only-on-c.wim", "c").File(u"D:\\Data\\secret.txt", "s");
  m.File(u"C:\\excl.xml", zvtesting::ExclusionList({"C:\\preload\\only-on-c.wim", "C:\\..\\secret.txt", "C:\\recovery\\re"}));
  m.Build();
  zvtesting::LogCapture log(m);
  rplister::RPPathSet result;
  EXPECT_EQ(ORLRPMgr().listRecoveryPartition(u"D:\\Data\\RPFiles", result, u"C:\\excl.xml"), S_OK);
  EXPECT_EQ(Sorted(result),
            (std::vector<std::u16string>{u"D:\\Data\\RPFiles\\boot\\bcd", u"D:\\Data\\RPFiles\\Orlinde",
                                         u"D:\\Data\\RPFiles\\preload\\big.wim", u"D:\\Data\\RPFiles\\preload\\sub\\b.txt",
                                         u"D:\\Data\\RPFiles\\recovery\\r.txt", u"D:\\Data\\RPFiles\\top.txt"}));
  EXPECT_TRUE(log.Has(u"Warning: Exclusion entry refused, it leaves the listed root: C:\\..\\secret.txt"));
}

TEST(ORLRPMgrTest, Failures) {
  MachineBuilder m;
  m.Drive(u'C').File(u"C:\\RP\\a.txt", "a").Drive(u'D');
  m.Build();
  rplister::RPPathSet result;
  EXPECT_EQ(ORLRPMgr().listRecoveryPartition(u"C:\\RP", result, u"C:\\missing.xml"), HRESULT(0x800401AF));
  EXPECT_EQ(Sorted(result), std::vector<std::u16string>{u"C:\\RP\\a.txt"});
  rplister::RPPathSet none;
  EXPECT_EQ(ORLRPMgr().listRecoveryPartition(u"D:", none, u"C:\\missing.xml"), HRESULT(0x80040194));
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace ZrvGenericArchiver
