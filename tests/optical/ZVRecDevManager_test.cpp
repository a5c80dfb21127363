// The RecDev engine's manager against our simulator: which devices of the search become writers
// (letters, models, media masks), and the grabbers it leaves behind.
#include <gtest/gtest.h>

#include "optical/engines/ZVRecDevManager.h"
#include "tests/optical/recdev_fixture.h"

namespace zvtesting {
namespace {

using namespace zvlib;

// Fixture for the manager tests, adding a helper that declares optical drives on the simulated
// machine.
class RecDevManagerTest : public RecDevTestBase {
 protected:
  // Declares an optical drive at the letter, with a comma-separated list of the kinds it writes
  // and a product name of the letter followed by "-DRIVE"; the model names expected below show it
  // as, for F, "ZVSIMF-DRIVE1.00".
  void Writer(WCHAR letter, const std::string& writes) {
    machine_.OpticalDrive(letter, writes, std::string(1, static_cast<char>(letter)) + "-DRIVE");
  }
};

// One writer as the manager reports it; the defaulted equality lets a whole list be compared in
// one expectation.
struct Found {
  WCHAR letter;
  std::u16string model;
  DWORD media;
  bool operator==(const Found&) const = default;
};

TEST_F(RecDevManagerTest, DetectionTableOfDevicesToWriters) {
  Writer(u'F', "CD-R");
  Writer(u'G', "DVD-R,DVD+R,DVD-RAM");          // no CD-R: no writer
  Writer(u'H', "CD-R,DVD+R,DVD+R DL,DVD-R DL");
  Writer(u'I', "CD-R");                         // its name has no letter
  Writer(u'J', "CD-R");                         // a lower-case letter
  InstallLibrary();
  // The device names are set after the library is installed; I's name holds no letter, and J's
  // gives its letter in lower case.
  sim_->SetDeviceName(u'I', "IO");
  sim_->SetDeviceName(u'J', "\\\\.\\j:");
  // The search goes in letter order: the grabber of E: cannot be made.
  sim_->SetAnswer("RecDev_CdvdBurnerGrabber_Create", EN_NOT_FOUND, 1);
  // The log is captured before the manager exists, so the messages of the search are kept.
  LogCapture log(machine_);
  ProgramInModuleFolder();
  CZVODDManager* manager = CreateODDManager(ODD_ENGINE_RECDEV);
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(manager->GetEngineType(), ODD_ENGINE_RECDEV);
  std::vector<Found> found;
  for (unsigned i = 0; i < manager->GetWriterCount(); ++i) {
    CZVWriter* w = manager->GetWriter(i);
    found.push_back({w->GetDriveLetter(), w->GetModelName(), w->GetSupportedMedia()});
  }
  const std::vector<Found> expected = {
      {u'F', u"ZVSIMF-DRIVE1.00", 0x6},
      {u'H', u"ZVSIMH-DRIVE1.00", 0x6 | 0x50 | 0x500 | 0x300},
      {u'J', u"ZVSIMJ-DRIVE1.00", 0x6},
  };
  EXPECT_EQ(found, expected);
  // The failed grabber of E: is the first thing logged.
  EXPECT_TRUE(LogStarts(log, u"Error: Invalid drive !!!"));
  EXPECT_TRUE(log.Has(u"Info:    DriveLetter : IO"));
  // ReleaseODDManager must then free all three, as the next check shows.
  EXPECT_EQ(sim_->Grabbers(), 3u) << "one grabber per writer, none left from the search";
  ReleaseODDManager(&manager);
  EXPECT_EQ(sim_->Grabbers(), 0u);
}

// Each case sets E:'s format, extended and double-layer flag words and the mask expected; a mask
// of 0 means no writer at all.
TEST_F(RecDevManagerTest, EveryFormatFlagThatCounts) {
  struct Case {
    DWORD formats, ex, dl, media;
  };
  // For example, bit 6 alone gives 0x6; adding bit 7 changes nothing, while bit 8 raises it to
  // 0x36; 0x7 in the extended word adds nothing, but bit 3 adds 0x50; 0x3BF has every low flag set
  // except bit 6 (0x40), so even with all other words full there is no writer.
  const Case cases[] = {
      {1u << 6, 0, 0, 0x6},  {1u << 6 | 1u << 7, 0, 0, 0x6}, {1u << 6 | 1u << 8, 0, 0, 0x36},
      {1u << 6 | 1u << 9, 0, 0, 0x1006}, {1u << 6, 1u << 3, 0, 0x56}, {1u << 6, 0x7, 0, 0x6},
      {1u << 6, 0, 1u << 2, 0x506},      {1u << 6, 0, 1u << 3, 0x306}, {0x3BF, 0xF, 0xF, 0},
  };
  InstallLibrary();
  for (const Case& c : cases) {
    sim_->SetFormats(u'E', c.formats, c.ex, c.dl);
    // A new manager for each case, since writers are detected when the manager is created.
    CZVODDManager* manager = CreateODDManager(ODD_ENGINE_RECDEV);
    ASSERT_NE(manager, nullptr);
    if (c.media == 0) {
      EXPECT_EQ(manager->GetWriterCount(), 0u) << "the 7th flag clear: no writer";
    } else {
      ASSERT_EQ(manager->GetWriterCount(), 1u);
      EXPECT_EQ(manager->GetWriter(0)->GetSupportedMedia(), c.media) << c.formats << " " << c.ex << " " << c.dl;
    }
    ReleaseODDManager(&manager);
  }
}

TEST_F(RecDevManagerTest, ASearchThatDidNotRunLeavesAnEmptyEngine) {
  InstallLibrary();
  sim_->SetAnswer("RecDev_FindDevice", 0);
  // The manager is used directly so that creation and detection run as separate steps.
  TestRecDevManager manager;
  ASSERT_EQ(manager.CreateManager(), S_OK);
  // With RecDev_FindDevice scripted to answer 0, detection reports S_FALSE and leaves the writer
  // list empty.
  EXPECT_EQ(manager.DetectWriters(), S_FALSE);
  EXPECT_EQ(manager.GetWriterCount(), 0u);
}

}  // namespace
}  // namespace zvtesting
