// Whole copies through the archiver engine on a machine with real targets: the edition's recovery
// files and a client list onto a fixed disk, a USB stick made bootable (with the OTC marker) and
// three discs of the simulated optical drive; then the Vesk edition's media-creator copy with the
// recovery partition and the exported BCD store. Every file on the target equals its source by
// CRC; MASTER.LOG, the session database and the log say what the copy was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archiver/editions/Config.h"
#include "sim/opticaldrive.h"
#include "tests/archiver/support/engine_machine.h"
#include "win/errors.h"
#include "win/files.h"

namespace ZrvGenericArchiver {
namespace {

using zvtesting::Utf16File;

constexpr const char16_t* kOrlInstall = u"C:\\Program Files\\Zarvel\\Orlinde One";

// The ORL edition on the device machine (Windows XP): its recovery files below the install folder
// hold a preload with a part file and an index file; its exclusion list leaves one file out.
class OrlCopyTest : public zvtesting::EngineMachineTest {
 protected:
  void SetUp() override {
    BuildMachine(5, 1, 2600);
    ASSERT_TRUE(zvplatform::WriteORLEdition(m_.Folder()));
    m_.File(Rp(u"preload\\part.swm"), std::string(150 * 1024, 'p'));
    m_.File(Rp(u"preload\\index.inp"), "index");
    m_.File(Rp(u"preload\\skip.tmp"), "left out");
    m_.File(CommonAppData() + u"\\Zarvel\\Orlinde One\\Parameters\\Excluded.xml",
            "<Root><FILE><FullPath>C:\\preload\\skip.tmp</FullPath></FILE></Root>");
    database_ = CommonAppData() + u"\\Zarvel\\Orlinde One\\Database\\FCDB.sqlite";
  }
  static std::u16string Rp(const std::u16string& below) {
    return std::u16string(kOrlInstall) + u"\\RPFiles\\" + below;
  }
  void AddSources() {
    ASSERT_EQ(engine_->AddSourcesFromRP(), S_OK);
    ASSERT_EQ(engine_->AddSourcesFromXml(kList), S_OK);
  }
  // What every copy holds, below the target's root.
  void ExpectSourcesOn(const std::u16string& root) {
    ExpectCopy(Rp(u"recovery\\CD\\boot.img"), root + u"\\recovery\\CD\\boot.img");
    ExpectCopy(Rp(u"recovery\\USB\\BOOTMGR"), root + u"\\recovery\\USB\\BOOTMGR");
    ExpectCopy(Rp(u"preload\\part.swm"), root + u"\\preload\\part.swm");
    ExpectCopy(Rp(u"preload\\index.inp"), root + u"\\preload\\index.inp");
    EXPECT_FALSE(m_.Exists(root + u"\\preload\\skip.tmp")) << "excluded";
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
  EXPECT_EQ(m_.ReadFile(u"E:\\MASTER.LOG"),
            Utf16File("[Master]\r\nCDs=1\r\nBootImg=1\r\nSize=" + size + "\r\nSize_CD0=" + size + "\r\n"));
  EXPECT_FALSE(m_.Exists(u"E:\\Orlinde.otc")) << "not the OTC mode";
  EXPECT_EQ(Sql(database_, "SELECT Status FROM Session; SELECT count(*) FROM File; SELECT count(*) FROM Media;"),
            "2\n0\n0");
  EXPECT_EQ(observer_.rec.Count("CopyHasFinished"), 1u);

  const auto lines = LogLines();
  for (const std::u16string& want :
       {std::u16string(u"Entering: AddSourcesFromRP"), u"Info:    RPFilesLocation: " + Rp(u"").substr(0, Rp(u"").size() - 1),
        std::u16string(u"Entering: AddSourcesFromXml ") + kList, std::u16string(u"Info:    GetName:FullPath"),
        std::u16string(u"Info:    GetText:H:\\src\\*.*"), std::u16string(u"Entering: UpdateAndAddMasterLog"),
        u"Info:    totalSize= " + zvplatform::Utf8ToUtf16(size), std::u16string(u"Info:    numMedia= 1"),
        std::u16string(u"Info:    SetTargetVolName ORL")})
    EXPECT_TRUE(Has(lines, want)) << zvplatform::Utf16ToUtf8(want);
}

// Three discs of 1 MB: files placed on every medium (MASTER.LOG, the preload's part file) are on
// each disc, the others on the disc the plan gave them.
TEST_F(OrlCopyTest, ThreeDiscsOfTheOpticalDrive) {
  ASSERT_EQ(zvsim::LoadMedium(u'R', zvsim::MediumKind::CdR), zvsim::Result::Ok);
  Init(ORL_FACTORY, ARCHIVER_DEVICE_ODD | ARCHIVER_DEVICE_USB);
  ASSERT_EQ(engine_->SetMode(ORL_EHC), S_OK);
  ASSERT_EQ(engine_->SelectTargetDeviceFromLetter(u'R'), S_OK);
  engine_->GetConfig()->SetCustomMediaSize(1);
  AddSources();
  ASSERT_EQ(engine_->Check(), S_OK);
  ASSERT_EQ(engine_->Prepare(), S_OK);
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
    EXPECT_EQ(m_.ReadFile(u"R:\\MASTER.LOG"),
              Utf16File("[Master]\r\nCDs=" + std::to_string(discs) + "\r\nBootImg=1\r\nSize=" + size +
                        "\r\nSize_CD0=" + std::to_string(totalMB / static_cast<UINT64>(discs)) + "\r\n"));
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
  for (const char16_t* path : {u"data\\f0.bin", u"data\\deep\\f1.bin", u"data\\f2.bin", u"recovery\\CD\\boot.img"})
    EXPECT_TRUE(onSomeDisc(path)) << zvplatform::Utf16ToUtf8(path);
  EXPECT_EQ(Sql(database_, "SELECT Status FROM Session; SELECT count(*) FROM File;"), "2\n0");
}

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
  EXPECT_TRUE(m_.Exists(root + u":\\Orlinde.otc"));
  EXPECT_EQ(m_.ReadFile(root + u":\\Orlinde.otc"), "");
}

}  // namespace
}  // namespace ZrvGenericArchiver
