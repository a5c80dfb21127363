// The archiver engine's copy steps over the ORL edition where they fail or decide: missing settings,
// no target, the BCD export through the stand-in "bcdedit.exe" (exported, failing, hanging), the
// OTC location and marker, and the renaming of the recovery folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "archiver/editions/Config.h"
#include "filecopier/FCState.h"
#include "filecopier/FCUtils.h"
#include "platform/testing/disk_fixtures.h"
#include "tests/archiver/support/engine_machine.h"
#include "tests/archiver/support/recovery_disk.h"
#include "win/errors.h"
#include "win/files.h"

namespace ZrvGenericArchiver {
namespace {

constexpr HRESULT kSettingsMissing = static_cast<HRESULT>(0x8004019A);
constexpr HRESULT kTargetNull = static_cast<HRESULT>(0x800400D4);
constexpr HRESULT kStoreMissing = static_cast<HRESULT>(0x800401B1);
constexpr HRESULT kNoSpace = static_cast<HRESULT>(0x800401A2);
constexpr HRESULT kNotOTCTarget = static_cast<HRESULT>(0x80040197);
constexpr const char16_t* kOrlRPFiles = u"C:\\Program Files\\Zarvel\\Orlinde One\\RPFiles";

class OrlPrepareTest : public zvtesting::EngineMachineTest {
 protected:
  void Build(DWORD major, DWORD minor, DWORD build) {
    BuildMachine(major, minor, build, 1, 10);
    ASSERT_TRUE(zvplatform::WriteORLEdition(m_.Folder()));
    m_.File(std::u16string(kOrlRPFiles) + u"\\BOOTMGR", "the recovery files' boot manager");
    ASSERT_TRUE(zvfilecopier::FCUtils::GetOSVersionString());
  }
  // The copy engine's elements, "source -> destination @placement".
  std::vector<std::string> Elements() {
    std::vector<std::string> out;
    for (const auto& e : engine_->FileCopier().FileContainer().Elements())
      out.push_back(zvplatform::Utf16ToUtf8(e.m_SourcePath) + " -> " + zvplatform::Utf16ToUtf8(e.m_DestinationPath) +
                    " @" + std::to_string(e.m_PlacementFlag));
    return out;
  }
};

TEST_F(OrlPrepareTest, MissingSettingsFileStopsInitialize) {
  Build(5, 1, 2600);
  ASSERT_TRUE(DeleteFileW((CommonAppData() + u"\\Zarvel\\Orlinde One\\parameters\\Archiver_Settings.xml").c_str()));
  factory_.SetType(ORL_FACTORY);
  engine_ = std::make_unique<zvtesting::OpenArchiver>();
  ASSERT_EQ(engine_->SetFactory(&factory_), S_OK);
  EXPECT_EQ(engine_->Initialize(ARCHIVER_DEVICE_ODD), kSettingsMissing);
  EXPECT_FALSE(engine_->FileCopier().IsInitialized());
}

// Without a target: Check is refused by the copy engine's state, Prepare stops at the target
// query before it names a session or writes anything.
TEST_F(OrlPrepareTest, NoTargetRefusesCheckAndPrepare) {
  Build(5, 1, 2600);
  Init(ORL_FACTORY, ARCHIVER_DEVICE_HDD);
  ASSERT_EQ(engine_->AddSourcesFromXml(kList), S_OK);
  EXPECT_EQ(engine_->Check(), E_ACCESSDENIED);
  EXPECT_EQ(engine_->Prepare(), kTargetNull);
  EXPECT_EQ(engine_->FileCopier().m_VolumeName, u"");
  EXPECT_EQ(engine_->FileCopier().FileContainer().Elements().size(), 2u) << "no master log, no boot file";
  EXPECT_EQ(engine_->Start(), E_ACCESSDENIED);
}

// On Windows 7 the running system's store is exported into the engine's own folder and goes with
// the recovery files' BOOTMGR to \Recovery\WinRE of the first medium.
TEST_F(OrlPrepareTest, ExportBCDThroughTheSystemsTool) {
  Build(6, 1, 7601);
  Init(ORL_FACTORY, ARCHIVER_DEVICE_HDD);
  ASSERT_EQ(engine_->ExportBCD(), S_OK);
  std::vector<std::string> elements = Elements();
  std::sort(elements.begin(), elements.end());
  ASSERT_EQ(elements.size(), 2u);
  EXPECT_EQ(elements[0], zvplatform::Utf16ToUtf8(kOrlRPFiles) + "\\BOOTMGR -> \\Recovery\\WinRE @1");
  const std::string store = elements[1].substr(0, elements[1].find(" -> "));
  EXPECT_EQ(elements[1], store + " -> \\Recovery\\WinRE @1");
  EXPECT_EQ(store.substr(store.size() - 4), "\\BCD");
  EXPECT_EQ(m_.ReadFile(zvplatform::Utf8ToUtf16(store)), "the system's BCD store");
  // The store is in a folder of the engine's own below the process's temporary folder.
  WCHAR temp[MAX_PATH] = {};
  ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
  EXPECT_EQ(store.rfind(zvplatform::Utf16ToUtf8(temp) + "ZRVArchiver", 0), 0u) << store;
  // Exported again: the old store is replaced, not taken for the new one.
  ASSERT_TRUE(m_.Exists(zvplatform::Utf8ToUtf16(store)));
  m_.File(u"S:\\Boot\\BCD", "a newer store");
  ASSERT_EQ(engine_->ExportBCD(), S_OK);
  EXPECT_EQ(m_.ReadFile(zvplatform::Utf8ToUtf16(store)), "a newer store");
  // The engine's folder goes with the engine.
  engine_.reset();
  EXPECT_FALSE(m_.Exists(zvplatform::Utf8ToUtf16(store)));
}

// A tool that fails, or one that never ends (ended after the bound, in virtual time), leaves no
// store after two runs: 0x800401B1 and nothing added.
class ExportFailureTest : public OrlPrepareTest {
 protected:
  void ExpectExportFails(const char* tool, ULONGLONG minimumMs) {
    m_.Tool(u"bcdedit.exe", tool);
    Init(ORL_FACTORY, ARCHIVER_DEVICE_HDD);
    const ULONGLONG before = GetTickCount64();
    EXPECT_EQ(engine_->ExportBCD(), kStoreMissing);
    EXPECT_GE(GetTickCount64() - before, minimumMs) << "two runs and the pauses around them";
    EXPECT_TRUE(Elements().empty());
  }
};

TEST_F(ExportFailureTest, NoSystemStore) {
  Build(6, 1, 7601);
  ASSERT_TRUE(DeleteFileW(u"S:\\Boot\\BCD"));
  ExpectExportFails(ZV_BCDEDIT_TOOL, 4000);
}

TEST_F(ExportFailureTest, ToolThatFails) {
  Build(6, 1, 7601);
  ExpectExportFails(ZV_TEST_STANDIN, 4000);
}

TEST_F(ExportFailureTest, ToolThatNeverEndsIsEndedAfterItsBound) {
  Build(6, 1, 7601);
  ExpectExportFails(ZV_HANG_TOOL, 2 * 120000);
}

TEST_F(OrlPrepareTest, ExportBCDBeforeWindows7AddsNothing) {
  Build(6, 0, 6002);
  Init(ORL_FACTORY, ARCHIVER_DEVICE_HDD);
  EXPECT_EQ(engine_->ExportBCD(), S_OK);
  EXPECT_TRUE(Elements().empty());
}

// The OTC location: a USB target holds the preload itself when it has room; an optical target's
// goes to the temporary folder; other targets have none.
TEST_F(OrlPrepareTest, OTCLocationByTarget) {
  Build(5, 1, 2600);
  Init(ORL_FACTORY, ARCHIVER_DEVICE_ODD | ARCHIVER_DEVICE_HDD | ARCHIVER_DEVICE_USB);
  wstring16 location = u"kept";
  ASSERT_EQ(engine_->SelectTargetDeviceFromLetter(u'F'), S_OK);  // 16 MB free
  EXPECT_EQ(engine_->FindOTCLocation(20, location), kNoSpace);
  EXPECT_EQ(engine_->GetOTCLocation(), u"");
  EXPECT_EQ(engine_->FindOTCLocation(10, location), S_OK);
  EXPECT_EQ(location, u"F:\\");
  EXPECT_TRUE(engine_->GetFakeDirectOTCOnTarget());

  ASSERT_EQ(engine_->SelectTargetDeviceFromLetter(u'R'), S_OK);
  ASSERT_EQ(engine_->FindOTCLocation(5, location), S_OK);
  WCHAR temp[MAX_PATH] = {};
  ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
  EXPECT_EQ(location, std::u16string(temp) + u"TmpOTC");
  EXPECT_EQ(engine_->GetOTCLocation(), location);
  EXPECT_FALSE(engine_->GetFakeDirectOTCOnTarget());
  EXPECT_TRUE(m_.Exists(location + u"\\preload")) << "the preload is joined to the location with a separator";
  // No room in the temporary folder's drive: another fixed drive, the location itself unchanged.
  EXPECT_EQ(engine_->FindOTCLocation(500, location), S_OK);
  EXPECT_EQ(location, u"H:\\tmpOTC");
  EXPECT_EQ(engine_->GetOTCLocation(), std::u16string(temp) + u"TmpOTC");

  ASSERT_EQ(engine_->SelectTargetDeviceFromLetter(u'E'), S_OK);
  EXPECT_EQ(engine_->FindOTCLocation(1, location), kNotOTCTarget);
}

// The marker: made once, empty, at the drive root; a volume is an OTC location when its boot
// sector says "RECOVERY" (any case) and it holds the marker.
TEST(OTCMarkerTest, MarkerAndOTCLocation) {
  zvtesting::MachineBuilder m;
  const zvtesting::RecoveryDisk disk = zvtesting::AddRecoveryDisk(m, u'Q');
  m.File(u"C:\\WINDOWS\\explorer.exe", "MZ").Build();
  zvtesting::WriteRecoveryLabel(disk, "recovery");
  ZRVArchiver engine;
  bool otc = true;
  EXPECT_EQ(engine.isOTCLocation(u'Q', otc), S_OK);
  EXPECT_FALSE(otc) << "no marker yet";
  EXPECT_FALSE(engine.IsDiskOrlindeOTC(u""));
  for (int i = 0; i < 2; ++i) ASSERT_EQ(engine.CreateOTCFlagOnDisk(u'Q'), S_OK);
  EXPECT_EQ(m.ReadFile(u"Q:\\Orlinde.otc"), "");
  EXPECT_TRUE(engine.IsDiskOrlindeOTC(u"Q:\\"));
  EXPECT_TRUE(engine.IsDiskOrlindeOTC(u"Q:"));
  EXPECT_EQ(engine.isOTCLocation(u'Q', otc), S_OK);
  EXPECT_TRUE(otc);
  ASSERT_EQ(engine.CreateOTCFlagOnDisk(u'C'), S_OK);
  EXPECT_EQ(engine.isOTCLocation(u'C', otc), S_OK);
  EXPECT_FALSE(otc) << "C: is no recovery volume";
}

// The ORL edition renames the recovery files' upper-case folders whenever its mode is set.
TEST_F(OrlPrepareTest, SetModeRenamesTheRecoveryFolders) {
  Build(5, 1, 2600);
  for (const char16_t* f : {u"\\BOOT\\a", u"\\SOURCES\\b"}) m_.File(kOrlRPFiles + std::u16string(f), "x");
  Init(ORL_FACTORY, ARCHIVER_DEVICE_HDD);
  ASSERT_EQ(engine_->SetMode(ORL_EHC), S_OK);
  const std::string rp = m_.HostPath(kOrlRPFiles);
  for (const char* name : {"Boot/a", "Sources/b"}) EXPECT_TRUE(std::filesystem::exists(rp + "/" + name)) << name;
  for (const char* name : {"BOOT", "SOURCES"}) EXPECT_FALSE(std::filesystem::exists(rp + "/" + name)) << name;
}

}  // namespace
}  // namespace ZrvGenericArchiver
