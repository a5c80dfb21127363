// The PrimoSDK engine's manager against our simulator: which units become writers (letters, models,
// media masks), the library's start-up answers, tracing and the release of the handle.
#include <gtest/gtest.h>

#include "optical/engines/ZVSonicManager.h"
#include "tests/optical/sonic_fixture.h"

namespace zvtesting {
namespace {

using namespace zvlib;

class SonicManagerTest : public SonicTestBase {
 protected:
  // A drive declared at an address of our choice.
  void DriveAt(WCHAR letter, int host, int target, const std::string& writes) {
    machine_.Drive(letter, DriveKind::CdRom, u"CDFS").Medium(letter, true);
    const std::string l(1, static_cast<char>(letter));
    machine_.RawXml("<optical letter=\"" + l + "\" vendor=\"ZVSIM\" product=\"" + l + "-DRIVE\" revision=\"2.0\" host=\"" +
                    std::to_string(host) + "\" target=\"" + std::to_string(target) + "\" writes=\"" + writes + "\"/>");
  }
};

struct Found {
  WCHAR letter;
  std::u16string model;
  DWORD media;
  bool operator==(const Found&) const = default;
};

std::vector<Found> Writers(CZVODDManager& manager) {
  std::vector<Found> found;
  for (unsigned i = 0; i < manager.GetWriterCount(); ++i) {
    CZVWriter* w = manager.GetWriter(i);
    found.push_back({w->GetDriveLetter(), w->GetModelName(), w->GetSupportedMedia()});
  }
  return found;
}

TEST_F(SonicManagerTest, DetectionTableOfUnitsToWriters) {
  DriveAt(u'F', 0, 0, "CD-R");                    // first address asked
  DriveAt(u'G', 255, 63, "CD-RW,DVD-R,DVD-RW");   // last address asked
  DriveAt(u'H', 2, 5, "");                        // writes nothing: a reader (type 0x205)
  DriveAt(u'I', 2, 6, "DVD+R");                   // a writer the library reports as type 517
  DriveAt(u'J', 3, 0, "BD-R,BD-RE");
  InstallLibrary();
  sim_->SetUnitType(u'I', 517);
  sim_->AddUnit(1, 0, u'A', 517, "ZVSIM READER");      // not a writer
  sim_->AddUnit(1, 1, u'K', 0x20B, "ZVSIM SCANNER");   // unknown type
  CZVODDManager* manager = CreateODDManager(ODD_ENGINE_PRIMOSDK);
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(manager->GetEngineType(), ODD_ENGINE_PRIMOSDK);
  // In the order of the addresses: host first, then target id.
  const std::vector<Found> expected = {
      {u'F', u"ZVSIM F-DRIVE 2.0", 0x6},
      {u'E', u"ZVSIM DVD-RW SIM 1.00", 0x6001777},  // every kind the table knows
      {u'J', u"ZVSIM J-DRIVE 2.0", 0x6000000},
      {u'G', u"ZVSIM G-DRIVE 2.0", 0x3 | 0x30 | 0x31},
  };
  EXPECT_EQ(Writers(*manager), expected);
  unsigned index = 0;
  EXPECT_EQ(manager->GetWriterFromLetter(u'G', &index), manager->GetWriter(3));
  ReleaseODDManager(&manager);
}

// The media codes a drive reports, read within the caller's array even without the end mark.
TEST_F(SonicManagerTest, SupportedMediaFromTheReportedCodes) {
  struct Case {
    std::vector<DWORD> codes;
    DWORD media;
  };
  const Case cases[] = {
      {{513, PRIMOSDK_MEDIA_CODES_END}, 0x2},
      {{533, PRIMOSDK_MEDIA_CODES_END}, 0x300},  // two equal rows add the same flags
      {{PRIMOSDK_MEDIA_CODES_END, 514}, 0},      // nothing after the end mark
      {{0x2FF, 517, PRIMOSDK_MEDIA_CODES_END}, 0x10},
      {std::vector<DWORD>(PRIMOSDK_MEDIA_CODES_MAX, 514), 0x6},  // a full array without the mark
  };
  InstallLibrary();
  for (const Case& c : cases) {
    sim_->SetMediaCodes(u'E', c.codes);
    CZVODDManager* manager = CreateODDManager(ODD_ENGINE_PRIMOSDK);
    ASSERT_NE(manager, nullptr);
    ASSERT_EQ(manager->GetWriterCount(), 1u);
    EXPECT_EQ(manager->GetWriter(0)->GetSupportedMedia(), c.media) << c.codes.size() << " codes";
    ReleaseODDManager(&manager);
  }
}

// A description that fills the library's buffer is read within it and cut to 64 characters.
TEST_F(SonicManagerTest, LongDescriptionIsReadWithinItsBuffer) {
  InstallLibrary();
  const std::string text(80, 'M');
  sim_->SetDescription(u'E', text.c_str());
  CZVODDManager* manager = CreateODDManager(ODD_ENGINE_PRIMOSDK);
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(std::u16string(manager->GetWriter(0)->GetModelName()), std::u16string(64, u'M'));
  ReleaseODDManager(&manager);
  EXPECT_EQ(PrimoSDKDescriptionText("ab\xE9", 3), u"ab\u00E9");  // the ANSI code page
  EXPECT_EQ(PrimoSDKDescriptionText("abc\0zz", 6), u"abc");
}

TEST_F(SonicManagerTest, StartUpAnswersOfTheLibrary) {
  struct Case {
    DWORD init;
    DWORD handle;  // scripted answer of PrimoSDK_GetHandle; 0: the library's own
    bool engine;
    unsigned writers;
  };
  const Case cases[] = {
      {PRIMOSDK_RELEASE_1025, 0, true, 1}, {PRIMOSDK_RELEASE_1028, 0, true, 1}, {2, 0, false, 0},
      {3, 0, false, 0},                    {PRIMOSDK_RELEASE_1, 3, false, 0},   {7, 0, true, 0},
  };
  InstallLibrary();
  for (const Case& c : cases) {
    sim_->SetAnswer("PrimoSDK_Init", c.init);
    // A scripted handle answer leaves the handle unset: no unit answers it.
    if (c.handle) sim_->SetAnswer("PrimoSDK_GetHandle", c.handle);
    CZVODDManager* manager = CreateODDManager(ODD_ENGINE_PRIMOSDK);
    EXPECT_EQ(manager != nullptr, c.engine) << c.init;
    if (manager) {
      EXPECT_EQ(manager->GetWriterCount(), c.writers) << c.init;
    }
    ReleaseODDManager(&manager);
  }
}

TEST_F(SonicManagerTest, TraceBeforeInitAndHandleReleasedAtTheEnd) {
  InstallLibrary();
  TestSonicManager manager;
  manager.SetTrace(true);
  ASSERT_EQ(manager.Create(), S_OK);
  EXPECT_EQ(manager.Release(), S_OK);
  std::vector<std::string> calls;
  for (const std::string& c : sim_->Calls())
    if (c.rfind("PrimoSDK_UnitInfo ", 0) != 0 && c.rfind("PrimoSDK_UnitInfo2", 0) != 0) calls.push_back(c);
  const std::vector<std::string> expected = {"PrimoSDK_Trace 1 -> 0", "PrimoSDK_Init -> 1", "PrimoSDK_GetHandle -> 0",
                                             "PrimoSDK_ReleaseHandle -> 0", "PrimoSDK_End -> 0"};
  EXPECT_EQ(calls, expected);
}

}  // namespace
}  // namespace zvtesting
