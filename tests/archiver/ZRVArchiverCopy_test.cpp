// Whole copies through the archiver engine on a machine with real targets: the edition's recovery
// files and a client list onto a fixed disk, a USB stick made bootable (with the OTC marker) and
// three discs of the simulated optical drive; then the Vesk edition's media-creator copy with the
// recovery partition and the exported BCD store. Every file on the target equals its source by
// CRC; MASTER.LOG, the session database and the log say what the copy was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archiver/editions/Config.h"
#include "filecopier/FCUtils.h"
#include "platform/testing/disk_fixtures.h"
#include "sim/opticaldrive.h"
#include "tests/archiver/support/engine_machine.h"
#include "win/errors.h"
#include "win/files.h"

namespace ZrvGenericArchiver {
namespace {


constexpr const char16_t* kOrlInstall = u"C:\\Program Files\\Zarvel\\Orlinde One";

// The ORL edition on the device machine (Windows XP): its recovery files below the install folder
// hold a preload with a part file and an index file; its exclusion list leaves one file out.
class OrlCopyTest : public zvtesting::EngineMachineTest {
 protected:
  void SetUp() override {
    BuildMachine(5, 1, 2600, 5, 500);
    ASSERT_TRUE(zvplatform::WriteORLEdition(m_.Folder()));
    m_.File(Rp(u"preload\\part.swm"), std::string(150 * 1024, 'p'));
    // A backup's index file and its table, which the copy rewrites on Windows XP.
    m_.File(Rp(u"preload\\index.inp"), "index").File(Rp(u"preload\\BASE.DAT"), "index.inp\r\n");
    m_.File(Rp(u"preload\\skip.tmp"), "left out");
    // The boot files below "recovery" reach the media through Prepare, the rest of the recovery files
    // through the listing: the list leaves the first out, and one more file.
    m_.File(CommonAppData() + u"\\Zarvel\\Orlinde One\\Parameters\\Excluded.xml",
            "<Root><FILE><FullPath>C:\\preload\\skip.tmp</FullPath></FILE><FILE><FullPath>C:\\recovery</FullPath></FILE>"
            "<FILE><FullPath>C:\\recovery\\CD</FullPath></FILE><FILE><FullPath>C:\\recovery\\USB</FullPath></FILE>"
            "<FILE><FullPath>C:\\recovery\\COMMON</FullPath></FILE></Root>");
    database_ = CommonAppData() + u"\\Zarvel\\Orlinde One\\Database\\FCDB.sqlite";
  }
  static std::u16string Rp(const std::u16string& below) {
    return std::u16string(kOrlInstall) + u"\\RPFiles\\" + below;
  }
  void AddSources() {
    ASSERT_EQ(engine_->AddSourcesFromRP(), S_OK);
    ASSERT_EQ(engine_->AddSourcesFromXml(kList), S_OK);
  }
  // The copy planned onto blank CDs of the optical drive R: taken as discs of 2 MB.
  void PlanDiscsOfTwoMB() {
    ASSERT_EQ(zvsim::LoadMedium(u'R', zvsim::MediumKind::CdR), zvsim::Result::Ok);
    Init(ORL_FACTORY, ARCHIVER_DEVICE_ODD | ARCHIVER_DEVICE_USB);
    ASSERT_EQ(engine_->SetMode(ORL_EHC), S_OK);
    ASSERT_EQ(engine_->SelectTargetDeviceFromLetter(u'R'), S_OK);
    engine_->GetConfig()->SetCustomMediaSize(2);
    AddSources();
    ASSERT_EQ(engine_->Check(), S_OK);
    ASSERT_EQ(engine_->Prepare(), S_OK);
  }
  // What every copy holds, below the target's root.
  void ExpectSourcesOn(const std::u16string& root) {
    EXPECT_FALSE(Exists(root + u"\\recovery")) << "excluded";
    ExpectCopy(Rp(u"preload\\part.swm"), root + u"\\preload\\part.swm");
    ExpectCopy(Rp(u"preload\\index.inp"), root + u"\\preload\\index.inp");
    EXPECT_FALSE(Exists(root + u"\\preload\\skip.tmp")) << "excluded";
    ExpectCopy(u"H:\\src\\f0.bin", root + u"\\data\\f0.bin");
    ExpectCopy(u"H:\\src\\deep\\f1.bin", root + u"\\data\\deep\\f1.bin");
    ExpectCopy(u"H:\\one.txt", root + u"\\one.txt");
    ExpectCopy(Rp(u"recovery\\COMMON\\BOOT\\BCD"), root + u"\\Boot\\BCD");
  }

  std::u16string database_;
};

TEST_F(OrlCopyTest, RecoveryFilesAndClientListOntoAFixedDisk) {
  Init(ORL_FACTORY, ARCHIVER_DEVICE_ODD | ARCHIVER_DEVICE_HDD | ARCHIVER_DEVICE_USB);
  ASSERT_EQ(engine_->SetMode(ORL_EHC), S_OK);
  ASSERT_EQ(engine_->SelectTargetDeviceFromLetter(u'E'), S_OK);
  AddSources();
  ASSERT_EQ(engine_->Check(), S_OK);
  ASSERT_EQ(engine_->Prepare(), S_OK);
  UINT64 totalMB = 0;
  ASSERT_EQ(engine_->GetSourceTotalSize(totalMB), S_OK);
  EXPECT_EQ(Sql(database_, "SELECT Name, Type, Status FROM Session;").substr(0, 3), "ORL");
  EXPECT_EQ(Sql(database_, "SELECT Type FROM Session;"), "3") << "the session type of the ORL mode";
  EXPECT_EQ(Sql(database_, "SELECT DestinationPath FROM File WHERE SourcePath LIKE '%MASTER.LOG';"), "\\");
  ASSERT_EQ(engine_->Start(), S_OK);

  ExpectSourcesOn(u"E:");
  ExpectCopy(Rp(u"recovery\\USB\\BOOTMGR"), u"E:\\BOOTMGR");  // a disk gets the USB boot manager
  const std::string size = std::to_string(totalMB);
  EXPECT_EQ(Read(u"E:\\MASTER.LOG"), "[Master]\r\nCDs=1\r\nBootImg=1\r\nSize=" + size + "\r\nSize_CD0=" + size + "\r\n")
      << "ANSI, as the profile writer writes an empty file";
  EXPECT_FALSE(m_.Exists(u"E:\\Orlinde.otc")) << "not the OTC mode";
  EXPECT_EQ(Sql(database_, "SELECT Status FROM Session; SELECT count(*) FROM File; SELECT count(*) FROM Media;"),
            "2\n0\n0");
  EXPECT_EQ(observer_.rec.Count("CopyHasFinished"), 1u);

  const auto lines = LogLines();
  for (const std::u16string& want :
       {u"Info:    RPFilesLocation: " + Rp(u"").substr(0, Rp(u"").size() - 1), std::u16string(u"Info:    GetName:FullPath"),
        std::u16string(u"Info:    GetText:H:\\src\\*.*"), std::u16string(u"Info:    FullPath"),
        u"Info:    totalSize= " + zvplatform::Utf8ToUtf16(size), std::u16string(u"Info:    numMedia= 1"),
        std::u16string(u"Info:    SetTargetVolName ORL")})
    EXPECT_TRUE(Has(lines, want)) << zvplatform::Utf16ToUtf8(want);
  for (const char16_t* entered : {u"AddSourcesFromRP", u"AddSourcesFromXml", u"UpdateAndAddMasterLog", u"Prepare", u"Start"})
    EXPECT_TRUE(HasStart(lines, u"Entering  " + std::u16string(entered))) << zvplatform::Utf16ToUtf8(entered);
}

// The recovery files' own boot\BCD and the edition's BCD meet at \Boot\BCD: the edition's takes the
// place, with a log line; no question, and the copy verifies. The boot manager that the recovery
// files also list in their USB folder reaches both the root and that folder.
TEST_F(OrlCopyTest, TheEditionsBootFilesTakeTheirPlacesOnTheMedium) {
  m_.File(Rp(u"boot\\BCD"), "the recovery files' own store").File(Rp(u"boot\\Fonts\\a.ttf"), "font");
  m_.File(CommonAppData() + u"\\Zarvel\\Orlinde One\\Parameters\\Excluded.xml",
          "<Root><FILE><FullPath>C:\\preload\\skip.tmp</FullPath></FILE></Root>");
  Init(ORL_FACTORY, ARCHIVER_DEVICE_HDD | ARCHIVER_DEVICE_USB);
  ASSERT_EQ(engine_->SetMode(ORL_EHC), S_OK);
  ASSERT_EQ(engine_->SelectTargetDeviceFromLetter(u'E'), S_OK);
  AddSources();
  ASSERT_EQ(engine_->Check(), S_OK);
  ASSERT_EQ(engine_->Prepare(), S_OK);
  ASSERT_EQ(engine_->Start(), S_OK);
  EXPECT_EQ(observer_.rec.Count("FileAlreadyExists"), 0u);
  EXPECT_EQ(observer_.rec.Count("VerifFailed"), 0u);
  ExpectCopy(Rp(u"recovery\\COMMON\\BOOT\\BCD"), u"E:\\Boot\\BCD");
  ExpectCopy(Rp(u"boot\\Fonts\\a.ttf"), u"E:\\boot\\Fonts\\a.ttf");
  ExpectCopy(Rp(u"recovery\\USB\\BOOTMGR"), u"E:\\BOOTMGR");
  ExpectCopy(Rp(u"recovery\\USB\\BOOTMGR"), u"E:\\recovery\\USB\\BOOTMGR");
  ExpectCopy(Rp(u"recovery\\COMMON\\BOOT\\BCD"), u"E:\\recovery\\COMMON\\BOOT\\BCD");
  EXPECT_TRUE(Has(LogLines(), u"Info:    Boot file " + Rp(u"recovery\\COMMON\\BOOT\\BCD") + u" takes the place of " +
                                  Rp(u"Boot\\BCD") + u" at \\Boot\\BCD"))
      << "the mode gave the folder the edition's case";
}

// Discs of 2 MB (the first keeps 1 MB free for the backup table): files placed on every medium (MASTER.LOG, the preload's part file) are on
// each disc, the others on the disc the plan gave them.
TEST_F(OrlCopyTest, ThreeDiscsOfTheOpticalDrive) {
  ASSERT_NO_FATAL_FAILURE(PlanDiscsOfTwoMB());
  const int discs = engine_->FileCopier().GetCurrentMediaCount();
  ASSERT_GE(discs, 3);
  EXPECT_EQ(Sql(database_, "SELECT count(*) FROM File WHERE SourcePath LIKE '%MASTER.LOG';"), std::to_string(discs));
  UINT64 totalMB = 0;
  ASSERT_EQ(engine_->GetSourceTotalSize(totalMB), S_OK);
  const std::string size = std::to_string(totalMB);

  // Each disc is read back when it is made; then a blank one goes in.
  std::vector<std::vector<std::u16string>> onDisc;
  observer_.rec.OnCall("OpticalMediaCreated", [&] {
    std::vector<std::u16string> files;
    ASSERT_EQ(zvsim::ListFiles(u'R', &files), zvsim::Result::Ok);
    onDisc.push_back(files);
    ExpectCopy(Rp(u"preload\\part.swm"), u"R:\\preload\\part.swm");
    EXPECT_EQ(Read(u"R:\\MASTER.LOG"), "[Master]\r\nCDs=" + std::to_string(discs) + "\r\nBootImg=1\r\nSize=" + size +
                                           "\r\nSize_CD0=" + std::to_string(totalMB / static_cast<UINT64>(discs)) +
                                           "\r\n");
    if (onDisc.size() == 1) {
      ExpectCopy(Rp(u"recovery\\COMMON\\BOOT\\BCD"), u"R:\\Boot\\BCD");
      ExpectCopy(Rp(u"recovery\\CD\\BOO.MGR"), u"R:\\BOO.MGR");  // the optical boot manager
      ExpectCopy(u"H:\\one.txt", u"R:\\one.txt");
    }
  });
  observer_.rec.OnCall("CopyMediaSucceeded", [] {
    ASSERT_EQ(zvsim::Eject(u'R'), zvsim::Result::Ok);
    ASSERT_EQ(zvsim::LoadMedium(u'R', zvsim::MediumKind::CdR), zvsim::Result::Ok);
  });
  ASSERT_EQ(engine_->Start(), S_OK);
  ASSERT_EQ(static_cast<int>(onDisc.size()), discs);
  // Every source file is on some disc.
  auto onSomeDisc = [&](const std::u16string& path) {
    for (const auto& files : onDisc)
      for (const auto& f : files)
        if (zvplatform::EqualsNoCase(f, path)) return true;
    return false;
  };
  for (const char16_t* path : {u"data\\f0.bin", u"data\\deep\\f1.bin", u"data\\f2.bin", u"data\\deep\\f3.bin", u"data\\f4.bin"})
    EXPECT_TRUE(onSomeDisc(path)) << zvplatform::Utf16ToUtf8(path);
  EXPECT_EQ(Sql(database_, "SELECT Status FROM Session; SELECT count(*) FROM File;"), "2\n0");
}

// A source deleted or rewritten once the first disc is made stops the copy before the next one:
// Start fails naming the file as the failure's subject (it once kept none after the copy).
struct ChangedSourceCase {
  const char* name;
  void (*change)(const std::u16string& file);
};

class OrlChangedSourceTest : public OrlCopyTest, public ::testing::WithParamInterface<ChangedSourceCase> {};

TEST_P(OrlChangedSourceTest, StartNamesTheSourceThatChangedBeforeTheNextDisc) {
  const std::u16string file = u"H:\\one.txt";  // on the first disc: every row of the plan is checked
  ASSERT_NO_FATAL_FAILURE(PlanDiscsOfTwoMB());
  ASSERT_GE(engine_->FileCopier().GetCurrentMediaCount(), 2);
  observer_.rec.OnCall("CopyMediaSucceeded", [&] {
    GetParam().change(file);
    ASSERT_EQ(zvsim::Eject(u'R'), zvsim::Result::Ok);
    ASSERT_EQ(zvsim::LoadMedium(u'R', zvsim::MediumKind::CdR), zvsim::Result::Ok);
  }, 1);
  EXPECT_EQ(engine_->Start(), static_cast<HRESULT>(0x800400F8));
  EXPECT_EQ(observer_.rec.Count("CopyMediaSucceeded"), 1u);
  EXPECT_EQ(zvplatform::Utf16ToUtf8(engine_->FailureSubject()), zvplatform::Utf16ToUtf8(file));
}

INSTANTIATE_TEST_SUITE_P(
    Changes, OrlChangedSourceTest,
    ::testing::Values(ChangedSourceCase{"Deleted", [](const std::u16string& f) { ASSERT_TRUE(DeleteFileW(f.c_str())); }},
                      // A date the plan cannot have given it.
                      ChangedSourceCase{"Rewritten",
                                        [](const std::u16string& f) {
                                          HANDLE h = CreateFileW(f.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                                                 FILE_ATTRIBUTE_NORMAL, nullptr);
                                          ASSERT_NE(h, INVALID_HANDLE_VALUE);
                                          DWORD done = 0;
                                          const FILETIME later{0, 0x01F00000};
                                          const bool ok = WriteFile(h, "new", 3, &done, nullptr) &&
                                                          SetFileTime(h, nullptr, nullptr, &later);
                                          CloseHandle(h);
                                          ASSERT_TRUE(ok);
                                        }}),
    [](const auto& info) { return std::string(info.param.name); });

// The OTC mode onto the USB stick: the stick is made bootable, takes the copy and is marked.
TEST_F(OrlCopyTest, OtcModeOntoAUsbStickMarksIt) {
  Init(ORL_FACTORY, ARCHIVER_DEVICE_USB);
  ASSERT_EQ(engine_->SetMode(ORL_OTC), S_OK);
  ASSERT_EQ(engine_->GetORLModeKind(), 2);
  ASSERT_EQ(engine_->SelectTargetDeviceFromLetter(u'F'), S_OK);
  observer_.rec.AnswerAlways("TargetWillBeFormatedInNTFS", {true});
  observer_.rec.AnswerAlways("TargetWillBeConvertedToNTFS", {true});
  AddSources();
  ASSERT_EQ(engine_->Check(), S_OK);
  ASSERT_EQ(engine_->Prepare(), S_OK);
  EXPECT_EQ(Sql(database_, "SELECT Type FROM Session;"), "2");
  zvfilecopier::ZVDeviceInfo target;
  ASSERT_EQ(engine_->GetTargetInfo(target), S_OK);
  ASSERT_EQ(engine_->Start(), S_OK);
  const std::u16string root(1, target.m_DeviceLetter ? target.m_DeviceLetter : u'F');
  ExpectSourcesOn(root + u":");
  EXPECT_TRUE(Exists(root + u":\\Orlinde.otc"));
  EXPECT_EQ(Read(root + u":\\Orlinde.otc"), "");
}

// The Vesk edition's media-creator copy on Windows 7 (mode VESK_VQM): the recovery partition E:
// (found and mounted by the "RECOVERY" of its boot sector) and a client list onto the USB stick, with the
// edition's boot files and autorun, the running system's exported BCD store and the recovery
// partition's master log carrying the copy's counts.
class VeskCopyTest : public zvtesting::EngineMachineTest {
 protected:
  void SetUp() override {
    BuildMachine(6, 1, 7601, 3, 100);
    ASSERT_TRUE(zvplatform::WriteVeskEdition(m_.Folder()));
    const std::string image = m_.Folder() + "/disks/0.img";
    const auto parts = zvtesting::SfdiskDump(image);
    ASSERT_TRUE(zvtesting::ImageFile(image).Write(parts.at(2).start * 512 + 3, "RECOVERY", 8));
    m_.File(u"E:\\preload\\part1.wim", std::string(120 * 1024, 'w')).File(u"E:\\preload\\readme.txt", "read me");
    m_.File(u"E:\\Recovery\\WindowsRE\\Winre.wim", "winre").File(u"E:\\Sources\\install.wim", "install");
    // Its data folder is the one the client's list sends H:\src into, written alike: names that
    // only case tells apart are refused.
    m_.File(u"E:\\data\\d.txt", "d").File(u"E:\\bootmgr", "the recovery partition's boot manager");
    m_.File(u"E:\\MASTER.LOG", "[Master]\r\nModel=Kellarin 7\r\n");
    // As Windows 7 leaves its boot folder on the partition: an SDI file of the edition's name.
    m_.File(u"E:\\boot\\boot.sdi", "the recovery partition's SDI").File(u"E:\\boot\\fonts\\wgl4.ttf", "font");
    // The edition's temporary folder wants a fixed disk with 500 MB to spare.
    m_.FreeSpace(u'C', 1024ull << 20);
    ASSERT_TRUE(zvfilecopier::FCUtils::GetOSVersionString());
  }
  static constexpr const char16_t* kSettings = u"C:\\Program Files\\Vesk\\Kellarin\\Components\\VQMCpn";
};

TEST_F(VeskCopyTest, MediaCreatorCopyOntoAUsbStick) {
  Init(VESK_FACTORY, ARCHIVER_DEVICE_USB | ARCHIVER_DEVICE_ODD);
  ASSERT_EQ(engine_->SetMode(VESK_VQM), S_OK);
  ASSERT_EQ(engine_->SelectTargetDeviceFromLetter(u'F'), S_OK);
  observer_.rec.AnswerAlways("TargetWillBeFormatedInNTFS", {true});
  observer_.rec.AnswerAlways("TargetWillBeConvertedToNTFS", {true});
  ASSERT_EQ(engine_->AddSourcesFromRP(), S_OK);
  ASSERT_EQ(engine_->AddSourcesFromXml(kList), S_OK);
  ASSERT_EQ(engine_->Check(), S_OK);
  ASSERT_EQ(engine_->Prepare(), S_OK);
  UINT64 totalMB = 0;
  ASSERT_EQ(engine_->GetSourceTotalSize(totalMB), S_OK);
  zvfilecopier::ZVDeviceInfo target;
  ASSERT_EQ(engine_->GetTargetInfo(target), S_OK);
  ASSERT_EQ(engine_->Start(), S_OK);

  const std::u16string root = std::u16string(1, target.m_DeviceLetter) + u":";
  for (const char16_t* f : {u"\\preload\\part1.wim", u"\\preload\\readme.txt", u"\\Recovery\\WindowsRE\\Winre.wim",
                            u"\\Sources\\install.wim", u"\\data\\d.txt"})
    ExpectCopy(u"E:" + std::u16string(f), root + f);
  ExpectCopy(u"H:\\src\\deep\\f1.bin", root + u"\\data\\deep\\f1.bin");
  ExpectCopy(u"H:\\one.txt", root + u"\\one.txt");
  EXPECT_EQ(Read(root + u"\\Recovery\\WinRE\\BCD"), "the system's BCD store");
  ExpectCopy(u"E:\\bootmgr", root + u"\\Recovery\\WinRE\\BOOTMGR");
  ExpectCopy(kSettings + std::u16string(u"\\BOOTDISK_7\\BOOT\\BCD"), root + u"\\Boot\\BCD");
  ExpectCopy(kSettings + std::u16string(u"\\BOOTDISK_7\\BOOT\\BOOT.SDI"), root + u"\\Boot\\BOOT.SDI");
  // The edition's boot files take the place of the partition's own of the same names: its boot
  // manager for a USB medium (made from BOO.MGR), listed with the partition's root, and the SDI
  // file of its boot folder; the rest of that folder stays.
  ExpectCopy(kSettings + std::u16string(u"\\BOOTDISK_7\\BOOTMGR"), root + u"\\BOOTMGR");
  ExpectCopy(u"E:\\boot\\fonts\\wgl4.ttf", root + u"\\boot\\fonts\\wgl4.ttf");
  EXPECT_EQ(observer_.rec.Count("FileAlreadyExists"), 0u);
  ExpectCopy(kSettings + std::u16string(u"\\VQM\\AUTORUN.INF"), root + u"\\AUTORUN.INF");
  ExpectCopy(kSettings + std::u16string(u"\\VQM\\Media.ico"), root + u"\\Media.ico");
  EXPECT_EQ(Read(root + u"\\MASTER.LOG"),
            "[Master]\r\nModel=Kellarin 7\r\nCDs=1\r\nBootImg=1\r\nSize=" + std::to_string(totalMB) + "\r\n");
  EXPECT_EQ(Read(u"E:\\MASTER.LOG"), "[Master]\r\nModel=Kellarin 7\r\n") << "the partition's own stays as it was";
  EXPECT_FALSE(Exists(root + u"\\Orlinde.otc"));
  EXPECT_EQ(Sql(kSettings + std::u16string(u"\\ARCHDB.sqlite"), "SELECT Type, Status FROM Session;"), "0|2");
  const auto lines = LogLines();
  EXPECT_TRUE(HasStart(lines, u"Entering  ExportBCD"));
  for (const std::u16string& want :
       {std::u16string(u"Info:    put BOOTMGR in Recovery/Winre and root of media"),
        std::u16string(u"Info:    SetTargetVolName Kellarin"),
        u"Info:    Boot file " + std::u16string(kSettings) + u"\\BOOTDISK_7\\BOOTMGR takes the place of E:\\bootmgr at \\BOOTMGR",
        u"Info:    Boot file " + std::u16string(kSettings) +
            u"\\BOOTDISK_7\\BOOT\\BOOT.SDI takes the place of E:\\Boot\\boot.sdi at \\Boot\\BOOT.SDI"})
    EXPECT_TRUE(Has(lines, want)) << zvplatform::Utf16ToUtf8(want);
}

// The same copy, with two more large files, onto discs of 2 MB: the boot files and the exported store on the first, the
// autorun files and MASTER.LOG on each.
TEST_F(VeskCopyTest, MediaCreatorCopyOntoDiscs) {
  ASSERT_EQ(zvsim::LoadMedium(u'R', zvsim::MediumKind::CdR), zvsim::Result::Ok);
  Init(VESK_FACTORY, ARCHIVER_DEVICE_USB | ARCHIVER_DEVICE_ODD);
  ASSERT_EQ(engine_->SetMode(VESK_VQM), S_OK);
  ASSERT_EQ(engine_->SelectTargetDeviceFromLetter(u'R'), S_OK);
  engine_->GetConfig()->SetCustomMediaSize(2);
  m_.File(u"H:\\b1.bin", std::string(900 * 1024, '1')).File(u"H:\\b2.bin", std::string(900 * 1024, '2'));
  m_.File(u"C:\\Lists\\big.xml", "<Factory><FILE><FullPath>H:\\b1.bin</FullPath><TargetPath>\\big</TargetPath></FILE>"
                                    "<FILE><FullPath>H:\\b2.bin</FullPath></FILE></Factory>");
  ASSERT_EQ(engine_->AddSourcesFromRP(), S_OK);
  ASSERT_EQ(engine_->AddSourcesFromXml(kList), S_OK);
  ASSERT_EQ(engine_->AddSourcesFromXml(u"C:\\Lists\\big.xml"), S_OK);
  ASSERT_EQ(engine_->Check(), S_OK);
  ASSERT_EQ(engine_->Prepare(), S_OK);
  const int discs = engine_->FileCopier().GetCurrentMediaCount();
  ASSERT_GE(discs, 2);
  int made = 0;
  observer_.rec.OnCall("OpticalMediaCreated", [&] {
    ++made;
    ExpectCopy(kSettings + std::u16string(u"\\VQM\\AUTORUN.INF"), u"R:\\AUTORUN.INF");
    EXPECT_NE(Read(u"R:\\MASTER.LOG").find("\r\nCDs=" + std::to_string(discs) + "\r\n"), std::string::npos);
    if (made == 1) {
      EXPECT_EQ(Read(u"R:\\Recovery\\WinRE\\BCD"), "the system's BCD store");
      ExpectCopy(kSettings + std::u16string(u"\\BOOTDISK_7\\BOOT\\BCD"), u"R:\\Boot\\BCD");
      ExpectCopy(kSettings + std::u16string(u"\\BOOTDISK_7\\BOO.MGR"), u"R:\\BOO.MGR");
    } else {
      EXPECT_FALSE(Exists(u"R:\\Boot\\BCD")) << "boot files on the first disc only";
    }
  });
  observer_.rec.OnCall("CopyMediaSucceeded", [] {
    ASSERT_EQ(zvsim::Eject(u'R'), zvsim::Result::Ok);
    ASSERT_EQ(zvsim::LoadMedium(u'R', zvsim::MediumKind::CdR), zvsim::Result::Ok);
  });
  ASSERT_EQ(engine_->Start(), S_OK);
  EXPECT_EQ(made, discs);
}

}  // namespace
}  // namespace ZrvGenericArchiver
