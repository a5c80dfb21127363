// The Vesk and XPD recovery-partition managers: the process's drive-path record through mounting and
// unmounting, and the XPD lister chosen by the Windows generation.
#include "archiver/editions/VeskRPMgr.h"

#include <gtest/gtest.h>

#include "filecopier/FCUtils.h"
#include "tests/archiver/support/recovery_disk.h"
#include "tests/optical/burn_fixture.h"
#include "win/faults.h"
#include "win/volumes.h"

namespace ZrvGenericArchiver::rpmgr {
namespace {

using zvtesting::MachineBuilder;

class VeskRPMgrTest : public ::testing::Test {
 protected:
  void SetUp() override { TheRPLetterMapping() = RPLetterMapping{}; }
  void TearDown() override { TheRPLetterMapping() = RPLetterMapping{}; }
};

// Detection answers what a mount found, for every Vesk or XPD manager, until the letter this
// process defined is removed again.
TEST_F(VeskRPMgrTest, MountDetectUnmount) {
  MachineBuilder m;
  zvtesting::RecoveryDisk d = zvtesting::AddRecoveryDisk(m, 0);
  m.Build();
  zvtesting::WriteRecoveryLabel(d);
  VeskRPMgr vesk;
  XPDRPMgr xpd;
  wstring16 path = u"junk";
  EXPECT_EQ(vesk.DoDetectRP(path), HRESULT(0x8007000F));
  EXPECT_EQ(path, u"");
  ASSERT_EQ(vesk.MountRP(), S_OK);
  EXPECT_EQ(xpd.DoDetectRP(path), S_OK);
  EXPECT_EQ(path, u"Y:\\");
  WCHAR letter = 0;
  EXPECT_TRUE(xpd.GetRPLetter(letter));
  EXPECT_EQ(letter, u'Y');
  EXPECT_EQ(xpd.UnmountRP(), S_OK);
  EXPECT_EQ(GetDriveTypeW(u"Y:\\"), DRIVE_NO_ROOT_DIR);
  EXPECT_EQ(vesk.DoDetectRP(path), HRESULT(0x8007000F)) << "the removed letter is not answered";
  EXPECT_FALSE(vesk.GetRPLetter(letter));
  EXPECT_EQ(letter, u' ');
  vesk.SetRPPath(u"E:\\");
  EXPECT_EQ(vesk.GetRPPath(), u"E:\\");
  EXPECT_EQ(xpd.GetRPPath(), u"") << "each manager has its own path";
}

// A drive that holds the brand entry is the ORL edition's: the Vesk letter search passes it by.
TEST_F(VeskRPMgrTest, BrandedDriveIsNoVeskLetter) {
  MachineBuilder m;
  zvtesting::RecoveryDisk d = zvtesting::AddRecoveryDisk(m, u'E');
  m.Directory(u"E:\\Orlinde");
  m.Build();
  zvtesting::WriteRecoveryLabel(d);
  VeskRPMgr vesk;
  WCHAR letter = u'x';
  EXPECT_FALSE(vesk.GetRPLetter(letter));
  EXPECT_EQ(letter, u' ');
  // Once mounting took it as the system disk's recovery partition, it is the process's: its letter.
  std::u16string(u"E:\\").copy(TheRPLetterMapping().drivePath, 3);
  EXPECT_TRUE(vesk.GetRPLetter(letter));
  EXPECT_EQ(letter, u'E');
}

// The XPD lister by Windows generation, over a folder root that holds the folders of both layouts.
class XPDListTest : public VeskRPMgrTest {
 protected:
  void Build(DWORD major, DWORD minor, DWORD build) {
    m_.Windows(major, minor, build).WindowsFolder(u"C:\\WINDOWS").Drive(u'C');
    m_.File(u"C:\\WINDOWS\\explorer.exe", "MZ");
    for (const char16_t* f : {u"RP\\Recovery\\WindowsRE\\WinRE.WIM", u"RP\\Recovery\\reagent.xml",
                              u"RP\\Sources\\install.wim", u"RP\\i386\\ntldr", u"RP\\i386\\Apps\\app.exe",
                              u"RP\\MiniNT\\setup.exe", u"RP\\Master.LOG", u"RP\\Orlinde\\id.txt"})
      m_.File(std::u16string(u"C:\\") + f, "x");
    m_.File(u"C:\\excl.xml", zvtesting::ExclusionList({}));
    m_.Build();
    ASSERT_TRUE(zvfilecopier::FCUtils::GetOSVersionString());
  }
  std::vector<std::u16string> List(HRESULT expected = S_OK) {
    rplister::RPPathSet result;
    EXPECT_EQ(XPDRPMgr().listRecoveryPartition(u"C:\\RP\\", result, u"C:\\excl.xml"), expected);
    return {result.begin(), result.end()};
  }
  MachineBuilder m_;
};

const std::vector<std::u16string> kSevenListing = {
    u"C:\\RP\\i386", u"C:\\RP\\MiniNT", u"C:\\RP\\Recovery\\reagent.xml", u"C:\\RP\\Recovery\\WindowsRE\\WinRE.WIM",
    u"C:\\RP\\Sources\\install.wim"};

TEST_F(XPDListTest, SevenOutsideAPreinstallationEnvironment) {
  Build(6, 1, 7601);
  EXPECT_EQ(List(), kSevenListing);
  EXPECT_FALSE(m_.Exists(u"C:\\RP\\Sources\\Boot.WIM"));
}

TEST_F(XPDListTest, SevenInAPreinstallationEnvironmentLinksWinREAndLeavesRecoveryOut) {
  Build(6, 1, 7601);
  DeleteFileW(u"C:\\WINDOWS\\explorer.exe");
  EXPECT_EQ(List(), (std::vector<std::u16string>{u"C:\\RP\\i386", u"C:\\RP\\MiniNT", u"C:\\RP\\Sources\\Boot.WIM",
                                                 u"C:\\RP\\Sources\\install.wim"}));
  EXPECT_EQ(m_.ReadFile(u"C:\\RP\\Sources\\Boot.WIM"), "x");
  // The link is the same file: what changes through one name shows through the other.
  HANDLE h = CreateFileW(u"C:\\RP\\Recovery\\WindowsRE\\WinRE.WIM", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(h, "y", 1, &written, nullptr));
  CloseHandle(h);
  EXPECT_EQ(m_.ReadFile(u"C:\\RP\\Sources\\Boot.WIM"), "y");
}

TEST_F(XPDListTest, FailedLinkIsLoggedAndTheListingGoesOn) {
  Build(6, 1, 7601);
  DeleteFileW(u"C:\\WINDOWS\\explorer.exe");
  zvtesting::LogCapture log(m_);
  const int fault = zvplatform::AddFault({.op = "CreateHardLinkW", .error = ERROR_ACCESS_DENIED});
  EXPECT_EQ(List(), (std::vector<std::u16string>{u"C:\\RP\\i386", u"C:\\RP\\MiniNT", u"C:\\RP\\Sources\\install.wim"}));
  EXPECT_EQ(zvplatform::FaultHits(fault), 1u);
  zvplatform::ClearFaults();
  const auto lines = log.Lines();
  EXPECT_NE(std::find_if(lines.begin(), lines.end(), [](const auto& l) { return l.starts_with(u"Error: HL failed."); }),
            lines.end());
}

TEST_F(XPDListTest, VistaHasNoLink) {
  Build(6, 0, 6002);
  DeleteFileW(u"C:\\WINDOWS\\explorer.exe");
  EXPECT_EQ(List(), kSevenListing);
}

TEST_F(XPDListTest, XPListsItsOwnFolders) {
  Build(5, 1, 2600);
  EXPECT_EQ(List(), (std::vector<std::u16string>{u"C:\\RP\\i386\\Apps\\app.exe", u"C:\\RP\\i386\\ntldr",
                                                 u"C:\\RP\\MiniNT\\setup.exe", u"C:\\RP\\Orlinde", u"C:\\RP\\Recovery",
                                                 u"C:\\RP\\Sources"}));
}

// Without a known Windows generation there is no lister: an error, nothing listed.
TEST_F(XPDListTest, UnknownGenerationListsNothing) {
  Build(6, 1, 7601);
  const int fault = zvplatform::AddFault({.op = "GetVersionExW", .persistent = true, .error = ERROR_INVALID_FUNCTION});
  ASSERT_FALSE(zvfilecopier::FCUtils::GetOSVersionString());
  EXPECT_EQ(List(E_FAIL), std::vector<std::u16string>{});
  EXPECT_GE(zvplatform::FaultHits(fault), 2u);
  zvplatform::ClearFaults();
}

}  // namespace
}  // namespace ZrvGenericArchiver::rpmgr
