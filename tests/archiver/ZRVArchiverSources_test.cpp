// The archiver engine's sources over the ORL edition: the recovery files with their folders and
// placements, client lists, the duplicate filter of the folder walks, and elements the copy
// engine refuses, which are reported and never taken for added.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archiver/editions/Config.h"
#include "tests/archiver/support/engine_machine.h"
#include "win/errors.h"
#include "win/files.h"

namespace ZrvGenericArchiver {
namespace {

constexpr HRESULT kPathTooLong = static_cast<HRESULT>(0x800400F4);
constexpr const char16_t* kRP = u"C:\\Program Files\\Zarvel\\Orlinde One\\RPFiles";

class SourcesTest : public zvtesting::EngineMachineTest {
 protected:
  void SetUp() override {
    BuildMachine(5, 1, 2600, 1, 10);
    ASSERT_TRUE(zvplatform::WriteORLEdition(m_.Folder()));
    m_.File(RP(u"preload\\part.swm"), "p").File(RP(u"preload\\sub\\index.inp"), "i");
    m_.File(CommonAppData() + u"\\Zarvel\\Orlinde One\\Parameters\\Excluded.xml", "<Root/>");
  }
  static std::u16string RP(const std::u16string& below) { return std::u16string(kRP) + u"\\" + below; }
  // The copy engine's elements in a stable order, "source -> destination @placement".
  std::vector<std::string> Elements() {
    std::vector<std::string> out;
    for (const auto& e : engine_->FileCopier().FileContainer().Elements())
      out.push_back(zvplatform::Utf16ToUtf8(e.m_SourcePath) + " -> " + zvplatform::Utf16ToUtf8(e.m_DestinationPath) +
                    " @" + std::to_string(e.m_PlacementFlag));
    std::sort(out.begin(), out.end());
    return out;
  }
  static std::string E(const std::u16string& source, const char* destination, int placement) {
    return zvplatform::Utf16ToUtf8(source) + " -> " + destination + " @" + std::to_string(placement);
  }
  // A name that makes a path too long for the copy engine.
  static std::u16string LongName() { return std::u16string(236, u'n') + u".bin"; }
};

TEST_F(SourcesTest, RecoveryFilesGoToTheirFoldersWithTheEditionsPlacement) {
  Init(ORL_FACTORY, ARCHIVER_DEVICE_HDD);
  ASSERT_EQ(engine_->AddSourcesFromRP(), S_OK);
  EXPECT_EQ(Elements(), (std::vector<std::string>{
                            E(RP(u"preload\\part.swm"), "\\preload", 3),
                            E(RP(u"preload\\sub\\index.inp"), "\\preload\\sub", 4),
                            E(RP(u"recovery\\CD"), "\\recovery\\CD", 1),
                            E(RP(u"recovery\\COMMON"), "\\recovery\\COMMON", 1),
                            E(RP(u"recovery\\USB"), "\\recovery\\USB", 1),
                        }));
}

TEST_F(SourcesTest, RecoveryFileRefusedForItsLengthIsReported) {
  m_.File(RP(u"preload\\" + LongName()), "long");
  Init(ORL_FACTORY, ARCHIVER_DEVICE_HDD);
  EXPECT_EQ(engine_->AddSourcesFromRP(), kPathTooLong);
  EXPECT_EQ(Elements().size(), 5u) << "the other files are added all the same";
  const auto lines = LogLines();
  EXPECT_TRUE(HasStart(lines, u"Error: The copy engine refused " + RP(u"preload\\" + LongName()) + u" (0x800400f4)"));
}

TEST_F(SourcesTest, RecoveryFilesFailures) {
  Init(ORL_FACTORY, ARCHIVER_DEVICE_HDD);
  ASSERT_TRUE(DeleteFileW((CommonAppData() + u"\\Zarvel\\Orlinde One\\Parameters\\Excluded.xml").c_str()));
  EXPECT_EQ(engine_->AddSourcesFromRP(), static_cast<HRESULT>(0x800401AF)) << "the listing's failure";
  std::filesystem::remove_all(m_.HostPath(kRP));
  EXPECT_EQ(engine_->AddSourcesFromRP(), static_cast<HRESULT>(0x80040195)) << "no recovery files";
  EXPECT_TRUE(Elements().empty());
  ZRVArchiver uninitialised;
  EXPECT_EQ(uninitialised.AddSourcesFromRP(), static_cast<HRESULT>(0x800401AC));
}

TEST_F(SourcesTest, ClientListElementsAndRefusals) {
  m_.File(u"C:\\Lists\\long.xml", "<Factory><FILE><FullPath>H:\\" + zvplatform::Utf16ToUtf8(LongName()) +
                                      "</FullPath><TargetPath>\\</TargetPath></FILE>"
                                      "<FILE><FullPath>H:\\one.txt</FullPath><TargetPath>\\kept</TargetPath></FILE></Factory>");
  // A list that would lose a source is refused whole, naming the element.
  m_.File(u"C:\\Lists\\trav.xml", "<Factory><FILE><FullPath>H:\\one.txt</FullPath><TargetPath>\\t</TargetPath></FILE>"
                                      "<FILE><FullPath>H:\\one.txt</FullPath><TargetPath>..\\up</TargetPath></FILE></Factory>");
  m_.File(u"H:\\" + LongName(), "long");
  Init(ORL_FACTORY, ARCHIVER_DEVICE_HDD);
  ASSERT_EQ(engine_->AddSourcesFromXml(kList), S_OK);
  EXPECT_EQ(Elements(), (std::vector<std::string>{"H:\\one.txt -> \\ @1", "H:\\src -> \\data @4"}));
  EXPECT_EQ(engine_->FailureSubject(), u"");
  // Each failure names the entry concerned, with its list.
  EXPECT_EQ(engine_->AddSourcesFromXml(u"C:\\Lists\\long.xml"), kPathTooLong);
  EXPECT_EQ(engine_->FailureSubject(), u"C:\\Lists\\long.xml: the entry H:\\" + LongName());
  EXPECT_EQ(Elements().size(), 3u);
  EXPECT_EQ(engine_->AddSourcesFromXml(u"C:\\Lists\\trav.xml"), static_cast<HRESULT>(0x800401B8));
  EXPECT_EQ(engine_->FailureSubject(), u"C:\\Lists\\trav.xml: the entry H:\\one.txt to \"..\\up\"");
  EXPECT_EQ(Elements().size(), 3u) << "nothing of a refused list is added";
  EXPECT_EQ(engine_->AddSourcesFromXml(u"C:\\Lists\\none.xml"), static_cast<HRESULT>(0x800401A7));
  EXPECT_EQ(engine_->FailureSubject(), u"") << "the list itself is the subject";
  const auto lines = LogLines();
  EXPECT_TRUE(Has(lines, u"Error: FILE 2 of C:\\Lists\\trav.xml: target path ..\\up of H:\\one.txt leaves the media: the "
                         u"list is refused"));
  EXPECT_TRUE(HasStart(lines, u"Error: couldnt load xml file : C:\\Lists\\none.xml"));
}

// A list entry that names no source of this machine (gone, a device, a path that climbs out of
// its drive, a host path) would be left out while the copy said it was complete: the list is
// refused, naming every such entry, and nothing of it is added.
TEST_F(SourcesTest, ClientListNamingWhatIsNotASourceIsRefusedNamingEachEntry) {
  m_.File(u"C:\\Lists\\odd.xml",
          "<Factory><FILE><FullPath>H:\\one.txt</FullPath><TargetPath>\\</TargetPath></FILE>"
          "<FILE><FullPath>H:\\Missing</FullPath></FILE>"
          "<FILE><FullPath>\\\\.\\PhysicalDrive0</FullPath></FILE>"
          "<FILE><FullPath>H:\\..\\..\\src</FullPath></FILE>"
          "<FILE><FullPath>/etc</FullPath></FILE>"
          "<FILE><FullPath>H:\\*.txt</FullPath></FILE>"
          "<FILE><FullPath>Q:\\*.*</FullPath></FILE>"
          "<FILE><FullPath>H:\\src\\*.*</FullPath></FILE></Factory>");
  Init(ORL_FACTORY, ARCHIVER_DEVICE_HDD);
  EXPECT_EQ(engine_->AddSourcesFromXml(u"C:\\Lists\\odd.xml"), static_cast<HRESULT>(0x800401BA));
  EXPECT_EQ(engine_->FailureSubject(), u"C:\\Lists\\odd.xml: the entries H:\\Missing, \\\\.\\PhysicalDrive0, "
                                       u"H:\\..\\..\\src, /etc, H:\\*.txt, Q:\\");
  EXPECT_TRUE(Elements().empty()) << "nothing of a refused list is added";
  EXPECT_TRUE(HasStart(LogLines(), u"Error: FILE 2 of C:\\Lists\\odd.xml: the source H:\\Missing is not on this machine: the "
                              u"list is refused"));
  m_.File(u"C:\\Lists\\one.xml", "<Factory><FILE><FullPath>H:\\gone.txt</FullPath><TargetPath>\\</TargetPath></FILE>"
                                  "<FILE><FullPath>H:</FullPath></FILE></Factory>");
  EXPECT_EQ(engine_->AddSourcesFromXml(u"C:\\Lists\\one.xml"), static_cast<HRESULT>(0x800401BA));
  EXPECT_EQ(engine_->FailureSubject(), u"C:\\Lists\\one.xml: the entry H:\\gone.txt");
}

// The folder walks' filter: an element equal to one taken is not added again; one the copy engine
// refuses (after Check) is not remembered, so that it is added once the engine takes sources again.
TEST_F(SourcesTest, DuplicateFilterRemembersOnlyWhatWasAdded) {
  Init(ORL_FACTORY, ARCHIVER_DEVICE_HDD);
  zvfilecopier::SourceElement one;
  one.m_SourcePath = u"H:\\one.txt";
  one.m_DestinationPath = u"\\a";
  one.m_PlacementFlag = 3;
  ASSERT_EQ(engine_->addToFileListIfNotAlreadyThere(one), S_OK);
  ASSERT_EQ(engine_->addToFileListIfNotAlreadyThere(one), S_OK);
  EXPECT_EQ(Elements().size(), 1u);
  zvfilecopier::SourceElement other = one;
  other.m_DestinationPath = u"\\b";
  ASSERT_EQ(engine_->SelectTargetDeviceFromLetter(u'E'), S_OK);
  ASSERT_EQ(engine_->Check(), S_OK);
  EXPECT_EQ(engine_->addToFileListIfNotAlreadyThere(other), E_ACCESSDENIED);
  EXPECT_EQ(engine_->m_SourceList.size(), 1u);
  ASSERT_EQ(engine_->Reset(true), S_OK);
  EXPECT_EQ(engine_->addToFileListIfNotAlreadyThere(other), S_OK);
  EXPECT_EQ(engine_->m_SourceList.size(), 2u);
  EXPECT_EQ(Elements().size(), 2u);
  ASSERT_EQ(engine_->ClearSources(), S_OK);
  EXPECT_TRUE(Elements().empty());
  EXPECT_TRUE(engine_->m_SourceList.empty());
  EXPECT_EQ(engine_->AddBootFilesFromConfig(), E_FAIL) << "the ORL edition has no boot-file pairs";
}

// A backup's files below its "DISK" folder go to the preload, index files on any medium; a folder
// walk keeps the files' folders below the given one.
TEST_F(SourcesTest, BackupAndFolderWalks) {
  m_.File(u"H:\\Backups\\DISK1\\Set.inp", "i").File(u"H:\\Backups\\DISK1\\Set.001", "1").File(u"H:\\Backups\\DISK1\\BASE.XML", "b");
  m_.File(u"H:\\Backups\\DISK1\\other.txt", "o").File(u"H:\\FSB\\a.inp", "a").File(u"H:\\FSB\\sub\\b.bin", "b");
  Init(ORL_FACTORY, ARCHIVER_DEVICE_HDD);
  EXPECT_EQ(engine_->AddBackupToCopy(u"H:\\Backups\\DISK1"), E_FAIL) << "a folder";
  EXPECT_EQ(engine_->AddBackupToCopy(u"H:\\src\\f0.bin"), E_FAIL) << "no DISK folder";
  ASSERT_EQ(engine_->AddBackupToCopy(u"H:\\Backups\\DISK1\\Set.inp"), S_OK);
  EXPECT_EQ(engine_->SetFSBPath(u"H:\\one.txt"), E_INVALIDARG);
  ASSERT_EQ(engine_->SetFSBPath(u"H:\\FSB\\"), S_OK);
  EXPECT_EQ(Elements(), (std::vector<std::string>{
                            "H:\\Backups\\DISK1\\BASE.XML -> \\preload\\DISK1 @3",
                            "H:\\Backups\\DISK1\\Set.001 -> \\preload\\DISK1 @3",
                            "H:\\Backups\\DISK1\\Set.inp -> \\preload\\DISK1 @4",
                            "H:\\FSB\\a.inp -> \\ @4",
                            "H:\\FSB\\sub\\b.bin -> \\sub @3",
                        }));
}

}  // namespace
}  // namespace ZrvGenericArchiver
