// The Vesk edition's settings on machines that carry the edition: the install folder from the
// registry, the settings file by Windows generation, the locations below the settings folder, boot
// files, modes with their steps and placements, the recovery files and master log, the recovery
// folders' protection and the applications-and-drivers mode.
#include "archiver/editions/VeskConfig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "archiver/editions/VeskRPMgr.h"
#include "filecopier/FCUtils.h"
#include "platform/testing/machine_builder.h"
#include "platform/testing/registry_seed.h"
#include "tests/archiver/support/recovery_disk.h"
#include "tests/optical/burn_fixture.h"
#include "win/faults.h"
#include "win/files.h"
#include "win/machine.h"
#include "win/security.h"
#include "win/text.h"

// The rules builder is made with a non-throwing new: a test makes the next one of its size fail.
namespace {
// Armed allocation size for the replaced nothrow operator new below; zero means nothing is armed.
// The next nothrow allocation of exactly this size fails, and the same compare-exchange that
// detects it resets this back to zero, so each arming fails one allocation only.
std::atomic<std::size_t> g_failNothrowNewOfSize{0};
// Counts the failures actually produced, so a test can check that its armed failure was reached
// once rather than assuming it.
std::atomic<unsigned> g_nothrowNewFailures{0};
}  // namespace

// Replaces the global nothrow operator new for the whole test binary. For example, with
// sizeof(zvadr::ADRRulesGen) armed, the first nothrow new of that size sees the compare succeed,
// stores 0 and returns nullptr, and a second one of the same size is allocated normally.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  // compare_exchange_strong needs a modifiable expected value and overwrites it on mismatch, so
  // the size is copied here rather than passed directly.
  std::size_t armed = size;
  // The size != 0 test stops a zero-size request from matching the disarmed value 0 and being
  // failed by accident.
  if (size != 0 && g_failNothrowNewOfSize.compare_exchange_strong(armed, 0)) {
    ++g_nothrowNewFailures;
    return nullptr;
  }
  // Goes through the throwing form and turns bad_alloc into nullptr, which is what callers of the
  // nothrow form check for.
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}

namespace ZrvGenericArchiver {
namespace {

using zvfilecopier::FCConfig;
using zvfilecopier::FCUtils;
using zvtesting::MachineBuilder;

// HRESULTs the configuration answers, named after the failure each test below provokes; the tests
// compare against them exactly.
constexpr HRESULT kSettingsFileMissing = static_cast<HRESULT>(0x8004019A);
constexpr HRESULT kSettingsNotLoaded = static_cast<HRESULT>(0x800401A5);
constexpr HRESULT kUnknownWindows = static_cast<HRESULT>(0x800401A6);
constexpr HRESULT kNoInstallPath = static_cast<HRESULT>(0x800401AB);
constexpr HRESULT kNoRPMgr = static_cast<HRESULT>(0x800401AC);
constexpr HRESULT kNoExclusionList = static_cast<HRESULT>(0x800401AE);

// The install folder an edition machine reports (the "edition machine" case reads it back); every
// expected settings, boot and archive path below is built under kSettings.
const std::u16string kInstall = u"C:\\Program Files\\Vesk\\Kellarin";
const std::u16string kSettings = kInstall + u"\\Components\\VQMCpn";

enum class Gen { XP, Vista, Seven };

// Labels SCOPED_TRACE output so a failing table row names its generation.
std::string Name(Gen g) { return g == Gen::XP ? "XP" : g == Gen::Vista ? "Vista" : "7"; }

std::string U8(const std::u16string& s) { return zvplatform::Utf16ToUtf8(s); }

class VeskConfigTest : public ::testing::Test {
 protected:
  // The recovery-partition letter mapping is process-wide, and mounting or detection can fill it;
  // clearing it on both setup and teardown keeps one test's letter out of the next.
  void SetUp() override { rpmgr::TheRPLetterMapping() = RPLetterMapping{}; }
  void TearDown() override {
    rpmgr::TheRPLetterMapping() = RPLetterMapping{};
    // Faults may be persistent, so they are cleared here as well as inside the loops that add
    // them.
    zvplatform::ClearFaults();
  }
  // A machine of that generation (the default machine's drives), with the edition unless told.
  static void Build(MachineBuilder& b, Gen gen, bool edition = true, bool wow64 = false) {
    // Default() lays down the standard drives first; the version and architecture calls then
    // override parts of it before Build() makes the machine real.
    b.Default();
    if (gen == Gen::XP) b.Windows(5, 1, 2600, 3);
    if (gen == Gen::Vista) b.Windows(6, 0, 6002, 2);
    if (gen == Gen::Seven) b.Windows(6, 1, 7601, 1);
    if (wow64) b.Architecture(u"x64", true);
    b.Build();
    // The edition is written after Build() because it goes into the built machine's folder; a case
    // with edition false keeps a machine with no install folder at all.
    if (edition) {
      ASSERT_TRUE(zvplatform::WriteVeskEdition(b.Folder()));
    }
    // Run last so the Windows version it reads is the one just configured; the settings, exclusion
    // and boot lookups depend on that generation.
    ASSERT_TRUE(FCUtils::GetOSVersionString());
  }
  // Same as the static form, on the fixture's own machine m.
  void Build(Gen gen, bool edition = true, bool wow64 = false) { Build(m, gen, edition, wow64); }
  MachineBuilder m;
};

// ---- the install folder

TEST_F(VeskConfigTest, InstallFolderFromTheRegistry) {
  // Keys are seeded with single separators: our registry reads the product's doubled ones as one.
  struct Case {
    const char* name;
    bool edition, wow64;
    // Registry text in the seeding format; empty means seed nothing. Separators appear doubled
    // here only because of C++ escaping.
    const char* seed;
    HRESULT hr;
    // Expected folder; empty when no key yields one. The "junk" start shows that failure clears
    // the output too.
    std::u16string folder;
  };
  // The rows fix the search order and trimming: "D:\\Kellarin" followed by two separators comes
  // back without them, and when both the first and third keys exist the first wins.
  const Case cases[] = {
      {"edition machine", true, false, "", S_OK, kInstall},
      {"edition on WOW64: the 32-bit view", true, true, "", S_OK, kInstall},
      {"first key, trailing separators trimmed", false, false,
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vesk\\kellarin]\n\"InstallPath\"=sz:\"D:\\\\Kellarin\\\\\\\\\"\n", S_OK,
       u"D:\\Kellarin"},
      {"second key", false, false, "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Vesk\\Kellarin]\n\"InstallPath\"=sz:\"E:\\\\K2\"\n",
       S_OK, u"E:\\K2"},
      {"third key", false, false, "[HKEY_LOCAL_MACHINE\\Software\\Zarvel\\Recovery]\n\"InstallPath\"=sz:\"F:\\\\K3\\\\\"\n",
       S_OK, u"F:\\K3"},
      {"first key before the third", false, false,
       "[HKEY_LOCAL_MACHINE\\Software\\Zarvel\\Recovery]\n\"InstallPath\"=sz:\"F:\\\\K3\"\n"
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vesk\\Kellarin]\n\"InstallPath\"=sz:\"D:\\\\K1\"\n",
       S_OK, u"D:\\K1"},
      {"another value name only", false, false, "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vesk\\Kellarin]\n\"Path\"=sz:\"D:\\\\K1\"\n",
       kNoInstallPath, u""},
      {"no key", false, false, "", kNoInstallPath, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh machine per case, so a key seeded for one case cannot satisfy the next.
    MachineBuilder mc;  // each case on its own machine
    Build(mc, Gen::Seven, c.edition, c.wow64);
    // Seeded after Build() so it lands in this case's registry.
    if (*c.seed) zvtesting::SeedRegistry(c.seed);
    VeskConfig config;
    wstring16 folder = u"junk";
    EXPECT_EQ(config.GetInstallDir(folder), c.hr);
    EXPECT_EQ(U8(folder), U8(c.folder));
  }
}

// A failed search is retried on the next call, while a successful one is kept for the life of the
// config object.
TEST_F(VeskConfigTest, InstallFolderIsSearchedUntilFoundThenKept) {
  Build(Gen::Seven, false);
  VeskConfig config;
  wstring16 folder;
  EXPECT_EQ(config.GetInstallDir(folder), kNoInstallPath);
  wstring16 path;
  // Locations are derived from the install folder, so its absence comes back as the same
  // kNoInstallPath with an empty path.
  EXPECT_EQ(config.GetLogLocation(path), kNoInstallPath) << "every location is built on the install folder";
  EXPECT_EQ(path, u"");
  zvtesting::SeedRegistry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vesk\\Kellarin]\n\"InstallPath\"=sz:\"C:\\\\K\"\n");
  EXPECT_EQ(config.GetInstallDir(folder), S_OK) << "a search that found nothing is not kept";
  EXPECT_EQ(folder, u"C:\\K");
  // Changing the registry after a success must not change the answer: the config keeps C:\K.
  zvtesting::SeedRegistry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vesk\\Kellarin]\n\"InstallPath\"=sz:\"C:\\\\Other\"\n");
  EXPECT_EQ(config.GetInstallDir(folder), S_OK);
  EXPECT_EQ(folder, u"C:\\K") << "the first folder found holds";
}

// ---- the settings file

std::string Show(const FCConfig& c) {
  // 256 bytes is ample for the fixed format: sixteen small integers plus labels.
  char text[256];
  // The six fake digits run FakeBuild, FakeBurn, FakeVerify, FakeFailBuild, FakeFailBurn,
  // FakeFailVerify, so "100001" means FakeBuild and FakeFailVerify are set.
  std::snprintf(text, sizeof text, "P=%d S=%d F=%d FC=%d CD=%d DVD=%d DL=%d BD=%d RW=%d AP=%d fake=%d%d%d%d%d%d",
                c.Primary, c.Secondary, c.Failover, c.Failover_count, c.CD_default, c.DVD_default, c.DVDDL_default,
                c.BD_default, c.RW_default, c.DisableAutoplay ? 1 : 0, c.FakeBuild, c.FakeBurn, c.FakeVerify,
                c.FakeFailBuild, c.FakeFailBurn, c.FakeFailVerify);
  return text;
}

// Each section holds other values; the simulation switches count only from the Vista section.
const char kSettingsFixture[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<VQMCfg>\n"
    "<Win7><Burning_Settings><Primary>3</Primary><CD_default>6</CD_default><DisableAutoplay>0</DisableAutoplay>"
    "<FakeBurn>1</FakeBurn></Burning_Settings></Win7>\n"
    "<WinVista><Burning_Settings><Primary>-1</Primary><Secondary>5</Secondary><Failover>2</Failover>"
    "<Failover_count>7</Failover_count><DisableAutoplay>2</DisableAutoplay><FakeBuild>1</FakeBuild>"
    "<FakeFailVerify>1</FakeFailVerify></Burning_Settings></WinVista>\n"
    "<WinXP><Burning_Settings><Primary>2</Primary><DVD_default>4</DVD_default><BD_default/>"
    "<RW_default>x</RW_default><Secondary>5 MB</Secondary></Burning_Settings></WinXP>\n"
    "</VQMCfg>\n";

// The expected values are after the loader's own conversion: Primary 3 in the Win7 section reads
// as 8, the same value ApplyToFCConfig gives engine choice 3 below, and DisableAutoplay 0 clears
// AP while Vista's 2 and XP's missing value leave it at 1.
TEST_F(VeskConfigTest, SettingsOfTheRunningGeneration) {
  struct Case {
    Gen gen;
    const char* expected;
  };
  const Case cases[] = {
      {Gen::Seven, "P=8 S=4 F=4 FC=2 CD=0 DVD=16 DL=16 BD=16 RW=16 AP=0 fake=100001"},
      {Gen::Vista, "P=-1 S=32 F=2 FC=7 CD=16 DVD=16 DL=16 BD=16 RW=16 AP=1 fake=100001"},
      {Gen::XP, "P=2 S=32 F=4 FC=2 CD=16 DVD=4 DL=16 BD=16 RW=0 AP=1 fake=100001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Name(c.gen));
    MachineBuilder mc;
    Build(mc, c.gen);
    // Written over whatever settings file the edition installed, so only the fixture's sections
    // count.
    mc.File(kSettings + u"\\VQMCpncfg.xml", kSettingsFixture);
    VeskConfig config;
    FCConfig fc;
    ASSERT_EQ(config.LoadSettings(fc), S_OK);
    EXPECT_EQ(Show(fc), c.expected);
  }
}

// Every caller-owned field is first set to an unusual value, so the checks can tell the fields the
// loader overwrites from those it leaves alone.
TEST_F(VeskConfigTest, LoaderWritesItsFixedFieldsAndLeavesTheCallersOwn) {
  Build(Gen::Seven);
  zvtesting::LogCapture log(m);
  VeskConfig config;
  FCConfig fc;
  fc.SpanOnDemand = 5;
  fc.FillingMode = 5;
  fc.CopyModeEnum = 5;
  fc.DoFilesCheck = fc.AddAskMediaFiles = true;
  fc.CopyIsDestructive = false;
  fc.AllowHDD = fc.AllowNetwork = true;
  fc.AllowODD = fc.AllowUSB = false;
  fc.VerifMode = 7;
  fc.Custom_default = 9;
  fc.CustomMediaSize = 123;
  fc.NumberVolumeNames = true;
  fc.OpticalTargetSwitch = false;
  fc.TargetCopyText = u"keep";
  ASSERT_EQ(config.LoadSettings(fc), S_OK);
  // No fixture file is written here, so these values come from the settings file the edition
  // installs.
  EXPECT_EQ(Show(fc), "P=2 S=4 F=8 FC=2 CD=2 DVD=2 DL=2 BD=2 RW=2 AP=1 fake=000000") << "the edition's own file";
  EXPECT_EQ(fc.SpanOnDemand, 0);
  EXPECT_EQ(fc.FillingMode, 1);
  EXPECT_EQ(fc.CopyModeEnum, 0);
  EXPECT_FALSE(fc.DoFilesCheck);
  EXPECT_FALSE(fc.AddAskMediaFiles);
  EXPECT_TRUE(fc.CopyIsDestructive);
  // The database path is derived from the settings folder, not read from the file.
  EXPECT_EQ(U8(fc.DatabaseLocation), U8(kSettings + u"\\ARCHDB.sqlite"));
  // The loader forces optical and USB targets on and hard disk and network off, whatever the
  // caller had set.
  EXPECT_EQ(std::vector<bool>({fc.AllowODD, fc.AllowHDD, fc.AllowUSB, fc.AllowNetwork}),
            std::vector<bool>({true, false, true, false}));
  // From here on, fields the loader does not own keep the caller's sentinel values.
  EXPECT_EQ(fc.VerifMode, 7);
  EXPECT_EQ(fc.Custom_default, 9);
  EXPECT_EQ(fc.CustomMediaSize, 123u);
  EXPECT_TRUE(fc.NumberVolumeNames);
  EXPECT_FALSE(fc.OpticalTargetSwitch);
  EXPECT_EQ(fc.TargetCopyText, u"keep");
  EXPECT_TRUE(log.Has(u"Info:    FakeBuild:0 FakeBurn:0 FakeVerify:0 "));
  EXPECT_TRUE(log.Has(u"Info:    FakeFailBuild:0 FakeFailBurn:0 FakeFailVerify:0 "));
}

// Each failure must return before any field of the configuration is written, including the
// database location.
TEST_F(VeskConfigTest, SettingsThatCannotBeLoadedLeaveTheConfigurationUntouched) {
  struct Case {
    const char* name;
    // Runs on the built machine to break one precondition before loading.
    std::function<void(MachineBuilder&)> spoil;
    HRESULT hr;
  };
  const Case cases[] = {
      {"no install folder", [](MachineBuilder&) {}, kNoInstallPath},
      {"settings file missing", [](MachineBuilder&) { DeleteFileW((kSettings + u"\\VQMCpncfg.xml").c_str()); },
       kSettingsFileMissing},
      {"settings file not XML", [](MachineBuilder& b) { b.File(kSettings + u"\\VQMCpncfg.xml", "not <xml"); },
       kSettingsNotLoaded},
      {"primary engine of the running generation unusable",
       [](MachineBuilder& b) {
         b.File(kSettings + u"\\VQMCpncfg.xml",
                "<VQMCfg><WinVista><Burning_Settings><Primary>abc</Primary></Burning_Settings></WinVista></VQMCfg>");
       },
       kSettingsNotLoaded},
      {"Windows generation unknown",
       [](MachineBuilder&) {
         // A persistent GetVersionExW fault, then GetOSVersionString is re-run so the generation
         // it reports is unknown to the loader.
         zvplatform::AddFault({.op = "GetVersionExW", .persistent = true, .error = ERROR_NOT_SUPPORTED});
         FCUtils::GetOSVersionString();
       },
       kUnknownWindows},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MachineBuilder mc;
    // The edition is left out only for the case named "no install folder"; the comparison is by
    // name string.
    Build(mc, Gen::Vista, std::string(c.name) != "no install folder");
    c.spoil(mc);
    VeskConfig config;
    FCConfig fc;
    // Snapshot of the untouched defaults, compared after the failing load.
    const std::string before = Show(fc);
    EXPECT_EQ(config.LoadSettings(fc), c.hr);
    EXPECT_EQ(Show(fc), before);
    EXPECT_EQ(fc.DatabaseLocation, u"");
    // Cleared per case because the version fault is persistent and would break the next case's
    // Build().
    zvplatform::ClearFaults();
  }
  // GetConfigLocation checks that the file exists: once it is deleted the call fails with
  // kSettingsFileMissing and leaves the caller's "junk" in place.
  Build(Gen::Vista);
  wstring16 path = u"junk";
  EXPECT_EQ(VeskConfig().GetConfigLocation(path), S_OK);
  DeleteFileW((kSettings + u"\\VQMCpncfg.xml").c_str());
  path = u"junk";
  EXPECT_EQ(VeskConfig().GetConfigLocation(path), kSettingsFileMissing);
  EXPECT_EQ(path, u"junk");
}

// On XP the loaded Primary is 2; applying the configuration without an engine choice must keep
// that.
TEST_F(VeskConfigTest, ApplyToFCConfigLaysTheConfigurationOverTheLoader) {
  Build(Gen::XP);
  VeskConfig config;
  FCConfig fc;
  ASSERT_EQ(config.LoadSettings(fc), S_OK);
  // ApplyToFCConfig is called through Config, taking the configuration as its first argument.
  ASSERT_EQ(Config::ApplyToFCConfig(config, fc), S_OK);
  EXPECT_EQ(fc.Primary, 2) << "no engine choice keeps the loader's";
  EXPECT_EQ(fc.VerifMode, 1);
  EXPECT_FALSE(fc.NumberVolumeNames) << "the Vesk media are not numbered";
  EXPECT_TRUE(fc.OpticalTargetSwitch);
  EXPECT_EQ(fc.TargetCopyText, u"");
  // Engine choice 3 becomes Primary 8, and the check parameter becomes the target copy text.
  config.SetEngineChoice(3);
  config.SetCheckParameter(u"Kellarin media");
  config.SetCustomMediaSize(700);
  ASSERT_EQ(Config::ApplyToFCConfig(config, fc), S_OK);
  EXPECT_EQ(fc.Primary, 8);
  EXPECT_EQ(fc.CustomMediaSize, 700u);
  EXPECT_EQ(fc.TargetCopyText, u"Kellarin media");
}

// ---- locations

TEST_F(VeskConfigTest, LocationsBelowTheSettingsFolder) {
  Build(Gen::Vista);
  VeskConfig config;
  using Op = HRESULT (VeskConfig::*)(wstring16&);
  const std::pair<Op, std::u16string> cases[] = {
      {&VeskConfig::GetConfigLocation, kSettings + u"\\VQMCpncfg.xml"},
      {&VeskConfig::GetLogLocation, kSettings + u"\\Archiver.log"},
      {&VeskConfig::GetDatabaseLocation, kSettings + u"\\ARCHDB.sqlite"},
      {&VeskConfig::GetBootImg, kSettings + u"\\boot.img"},
      {&VeskConfig::GetRPExcludeFile, kSettings + u"\\Excluded_Archiver.xml"},
  };
  for (const auto& [op, expected] : cases) {
    wstring16 path;
    EXPECT_EQ((config.*op)(path), S_OK) << U8(expected);
    EXPECT_EQ(U8(path), U8(expected));
  }
  // The first answers hold; locations not yet asked follow the settings folder.
  config.SetConfigFolder(u"Other");
  wstring16 path;
  config.GetLogLocation(path);
  EXPECT_EQ(U8(path), U8(kSettings + u"\\Archiver.log"));
  config.GetBootImg(path);
  EXPECT_EQ(U8(path), U8(kInstall + u"\\Other\\boot.img"));
  wstring16 ntldr = u"junk";
  // For a USB target on Vista there is no NTLDR: the call succeeds and clears the path.
  EXPECT_EQ(config.GetNTLDR(DEVICE_REMOVABLE_USB_DEVICE, ntldr), S_OK);
  EXPECT_EQ(ntldr, u"");
}

// Seven uses the "_7" list; XP, like Vista above, uses the plain name. If Seven's own list is
// missing it fails with kNoExclusionList and leaves the path as it was.
TEST_F(VeskConfigTest, ExclusionListByGeneration) {
  struct Case {
    Gen gen;
    bool remove;
    HRESULT hr;
    std::u16string path;
  };
  const Case cases[] = {
      {Gen::Seven, false, S_OK, kSettings + u"\\Excluded_Archiver_7.xml"},
      {Gen::XP, false, S_OK, kSettings + u"\\Excluded_Archiver.xml"},
      {Gen::Seven, true, kNoExclusionList, u"junk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Name(c.gen));
    MachineBuilder mc;
    Build(mc, c.gen);
    if (c.remove) DeleteFileW((kSettings + u"\\Excluded_Archiver_7.xml").c_str());
    wstring16 path = u"junk";
    EXPECT_EQ(VeskConfig().GetRPExcludeFile(path), c.hr);
    EXPECT_EQ(U8(path), U8(c.path));
  }
}

// ---- modes

// Sets a mode through SetMode; the media-creator mode with a manager that knows its path.
struct ModeSetter {
  rpmgr::VeskRPMgr manager;
  void Set(VeskConfig& config, int mode) {
    config.SetRPMgr(&manager);
    // A stored path is set before the mode so the media-creator mode takes it instead of mounting
    // a partition (see ModeFailures).
    config.SetRPPath(u"E:\\");
    config.SetMode(mode);
    // An ASSERT in this void helper ends only Set; the calling test continues with the next
    // statement.
    ASSERT_EQ(config.GetMode(), mode);
  }
};

TEST_F(VeskConfigTest, ModesDecideTheCopysSteps) {
  Build(Gen::Seven);
  // Each mode test registers the split module on the machine before setting a mode.
  m.Module(u"ZVSplit.dll", ZV_ZVSPLIT_MODULE);
  // rename, master log, ask-media files, BCD export, OEM id, bootable, RP mounted
  struct Case {
    int mode;
    const char* steps;
  };
  // Digits follow the order in the comment above: VESK_OSMEDIA only makes the media bootable, and
  // XPD_VQM does every step but mounting the recovery partition.
  const Case cases[] = {
      {ARCHIVER_MODE_UNSET, "0000000"}, {VESK_ADR, "0000000"},     {VESK_FFB, "0000000"},
      {VESK_ARCHIVING, "0000000"},      {VESK_VQM, "1111111"},     {VESK_OSMEDIA, "0000010"},
      {XPD_VQM, "1111110"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    VeskConfig config;
    ModeSetter setter;
    setter.Set(config, c.mode);
    std::string steps;
    for (bool b : {config.NeedsVQMFolderRename(), config.IsMasterLogNeeded(), config.IsAskMediaFilesNeeded(),
                   config.IsBCDExportNeeded(), config.IsSetOEMID(), config.IsBootable(), config.IsRPMounted()})
      steps += b ? '1' : '0';
    EXPECT_EQ(steps, c.steps);
    // These answers are the same for every mode in the table.
    EXPECT_FALSE(config.IsOTCNeeded());
    EXPECT_FALSE(config.GetBootOption5());
    EXPECT_FALSE(config.IsBackupTableNeeded());
    EXPECT_EQ(config.GetSessionType(), 0);
  }
}

TEST_F(VeskConfigTest, BootStoreAndSdiByGenerationAndMode) {
  // Both folders end in a separator so "BCD" and "BOOT.SDI" can be appended directly.
  const std::u16string vista = kSettings + u"\\BOOTDISK_VISTA\\BOOT\\", seven = kSettings + u"\\BOOTDISK_7\\BOOT\\";
  struct Case {
    Gen gen;
    bool pe;
    int mode;
    std::u16string folder;  // of BCD and BOOT.SDI; empty: none
  };
  // A Seven machine running as a preinstallation environment gets the Vista folder for XPD_VQM but
  // keeps the Seven folder for VESK_VQM; OSMEDIA and ADR modes have neither file.
  const Case cases[] = {
      {Gen::XP, false, VESK_VQM, vista},     {Gen::Vista, false, ARCHIVER_MODE_UNSET, vista},
      {Gen::Seven, false, VESK_VQM, seven},  {Gen::Seven, false, XPD_VQM, seven},
      {Gen::Seven, true, XPD_VQM, vista},    {Gen::Seven, true, VESK_VQM, seven},
      {Gen::Seven, false, VESK_OSMEDIA, u""}, {Gen::XP, false, VESK_ADR, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Name(c.gen) + (c.pe ? " PE" : "") + " mode " + std::to_string(c.mode));
    MachineBuilder mc;
    Build(mc, c.gen);
    mc.Module(u"ZVSplit.dll", ZV_ZVSPLIT_MODULE);
    VeskConfig config;
    ModeSetter setter;
    setter.Set(config, c.mode);
    // A preinstallation environment: the Windows folder holds no shell; the generation stays the
    // installed Windows'.
    if (c.pe) {
      // The shell is removed only after the mode is set, so the mode is chosen on the installed
      // machine and only the boot-store lookup sees the environment.
      ASSERT_TRUE(DeleteFileW(u"C:\\WINDOWS\\explorer.exe"));
    }
    wstring16 bcd = u"junk", sdi = u"junk";
    EXPECT_EQ(config.GetBCD(bcd), S_OK);
    EXPECT_EQ(config.GetSDI(sdi), S_OK);
    // An empty expected folder means both calls still succeed, with empty paths.
    EXPECT_EQ(U8(bcd), c.folder.empty() ? "" : U8(c.folder + u"BCD"));
    EXPECT_EQ(U8(sdi), c.folder.empty() ? "" : U8(c.folder + u"BOOT.SDI"));
  }
}

// In the unset mode GetBCD needs the install folder and fails, clearing the output; in
// VESK_OSMEDIA both lookups succeed empty without the install folder.
TEST_F(VeskConfigTest, BootStoreOfTheModesWithoutOneAsksNoRegistry) {
  Build(Gen::Seven, false);
  VeskConfig config;
  wstring16 bcd = u"junk";
  EXPECT_EQ(config.GetBCD(bcd), kNoInstallPath);
  EXPECT_EQ(bcd, u"");
  config.SetMode(VESK_OSMEDIA);
  EXPECT_EQ(config.GetBCD(bcd), S_OK);
  // The same string is reused for the SDI, so the empty result proves GetSDI cleared it.
  EXPECT_EQ(config.GetSDI(bcd), S_OK);
  EXPECT_EQ(bcd, u"");
}

// The configured mode and the mode argument both count: an ADR configuration asked about VESK_VQM,
// and an XPD_VQM one asked about OSMEDIA for USB, answer empty.
TEST_F(VeskConfigTest, BootManagerByModeAndTarget) {
  const std::u16string seven = kSettings + u"\\BOOTDISK_7", vista = kSettings + u"\\BOOTDISK_VISTA";
  struct Case {
    Gen gen;
    int configMode, modeArgument, device;
    std::u16string path;
  };
  const Case cases[] = {
      {Gen::Seven, VESK_VQM, VESK_VQM, DEVICE_REMOVABLE_USB_DEVICE, seven + u"\\BOOTMGR"},
      {Gen::Seven, VESK_VQM, VESK_VQM, DEVICE_TYPE_OPTICAL_DEVICE, seven + u"\\BOO.MGR"},
      {Gen::XP, VESK_VQM, VESK_VQM, DEVICE_TYPE_LOCAL_HARD_DRIVE, vista + u"\\BOOTMGR"},
      {Gen::Vista, VESK_OSMEDIA, VESK_OSMEDIA, DEVICE_TYPE_OPTICAL_DEVICE, vista + u"\\BOO.MGR"},
      {Gen::Vista, VESK_OSMEDIA, VESK_OSMEDIA, DEVICE_REMOVABLE_USB_DEVICE, u""},
      {Gen::Vista, XPD_VQM, VESK_OSMEDIA, DEVICE_REMOVABLE_USB_DEVICE, u""},
      {Gen::Seven, VESK_ADR, VESK_VQM, DEVICE_TYPE_OPTICAL_DEVICE, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Name(c.gen) + " mode " + std::to_string(c.configMode) + "/" + std::to_string(c.modeArgument) +
                 " device " + std::to_string(c.device));
    MachineBuilder mc;
    Build(mc, c.gen);
    mc.Module(u"ZVSplit.dll", ZV_ZVSPLIT_MODULE);
    VeskConfig config;
    ModeSetter setter;
    setter.Set(config, c.configMode);
    wstring16 path = u"junk";
    EXPECT_EQ(config.GetBootMGRForMode(c.modeArgument, c.device, path), S_OK);
    EXPECT_EQ(U8(path), U8(c.path));
    // A disk target's BOOTMGR is made from BOO.MGR, and only then.
    const bool made = c.path.ends_with(u"BOOTMGR");
    for (const auto& folder : {seven, vista})
      EXPECT_EQ(PathFileExistsW((folder + u"\\BOOTMGR").c_str()) != FALSE, made && c.path.starts_with(folder));
    if (made) {
      // Dropping the seven characters of "BOOTMGR" gives the folder; the created file must match
      // BOO.MGR byte for byte.
      EXPECT_EQ(mc.ReadFile(path), mc.ReadFile(path.substr(0, path.size() - 7) + u"BOO.MGR"));
    }
  }
}

// An existing BOOTMGR is answered as it is and not recreated from BOO.MGR.
TEST_F(VeskConfigTest, BootManagerThatExistsIsKept) {
  Build(Gen::Seven);
  const std::u16string bootmgr = kSettings + u"\\BOOTDISK_7\\BOOTMGR";
  m.File(bootmgr, "own boot manager");
  VeskConfig config;
  wstring16 path;
  EXPECT_EQ(config.GetBootMGR(DEVICE_REMOVABLE_USB_DEVICE, path), S_OK);
  EXPECT_EQ(U8(path), U8(bootmgr));
  EXPECT_EQ(m.ReadFile(bootmgr), "own boot manager");
}

// VESK_OSMEDIA clears both outputs, while VESK_ADR clears only the second and leaves the caller's
// first value untouched.
TEST_F(VeskConfigTest, AutorunFilesByMode) {
  Build(Gen::XP);
  m.Module(u"ZVSplit.dll", ZV_ZVSPLIT_MODULE);
  struct Case {
    int mode;
    std::u16string first, second;
  };
  const Case cases[] = {
      {VESK_VQM, kSettings + u"\\VQM\\AUTORUN.INF", kSettings + u"\\VQM\\Media.ico"},
      {ARCHIVER_MODE_UNSET, kSettings + u"\\VQM\\AUTORUN.INF", kSettings + u"\\VQM\\Media.ico"},
      {VESK_OSMEDIA, u"", u""},
      {VESK_ADR, u"caller's", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    VeskConfig config;
    ModeSetter setter;
    setter.Set(config, c.mode);
    wstring16 first = u"caller's", second = u"caller's";
    EXPECT_EQ(config.GetAutorunFiles(first, second), S_OK);
    EXPECT_EQ(U8(first), U8(c.first));
    EXPECT_EQ(U8(second), U8(c.second));
  }
}

// ---- placements

TEST_F(VeskConfigTest, PlacementsOfRecoveryFilesByGeneration) {
  struct Case {
    const char16_t* path;
    // Expected placement on an XP machine and on a Seven machine.
    LONGLONG xp, seven;
  };
  // Matching ignores case ("recovery\\windowsre", "Boot.IMG"); i386 paths differ by generation,
  // and "PRELOAD\\i386.txt" is 4 on XP but 3 on Seven.
  const Case cases[] = {
      {u"E:\\i386\\apps\\DTA\\x.exe", 3, 4},
      {u"E:\\I386\\setup.exe", 4, 4},
      {u"E:\\i386\\Boot.IMG", 1, 4},
      {u"E:\\MININT\\system32\\a.dll", 1, 4},
      {u"E:\\cmdcons\\boot.ini", 1, 4},
      {u"E:\\Tools\\Info.exe", 3, 4},
      {u"E:\\Sources\\Boot.WIM", 1, 1},
      {u"E:\\Recovery\\WindowsRE\\Winre.wim", 1, 1},
      {u"E:\\recovery\\windowsre\\reagent.xml", 1, 1},
      {u"E:\\Boot\\BCD", 1, 1},
      {u"E:\\preload\\part1.wim", 4, 4},
      {u"E:\\Preload\\image.INP", 4, 4},
      {u"E:\\preload\\readme.txt", 3, 3},
      {u"E:\\PRELOAD\\i386.txt", 4, 3},
      {u"E:\\other\\file.txt", 4, 4},
  };
  for (Gen gen : {Gen::XP, Gen::Seven}) {
    MachineBuilder mc;
    Build(mc, gen, false);
    // Built after its machine, so the table follows that machine's generation.
    VeskConfig config;  // the table follows the generation of its construction
    for (const Case& c : cases) {
      LONGLONG placement = -9;
      EXPECT_EQ(config.GetRPFilePlacement(c.path, placement), S_OK);
      EXPECT_EQ(placement, gen == Gen::XP ? c.xp : c.seven) << Name(gen) << " " << U8(c.path);
    }
    LONGLONG placement = -9;
    // An empty path fails with E_FAIL and leaves the caller's -9.
    EXPECT_EQ(config.GetRPFilePlacement(u"", placement), E_FAIL);
    EXPECT_EQ(placement, -9);
  }
}

// ---- the recovery files and the master log

TEST_F(VeskConfigTest, RecoveryFilesAndMasterLog) {
  Build(Gen::Seven);
  // E: holds a master log and F: only a Recovery folder, so the two stored-path cases differ in
  // the log alone.
  m.Drive(u'E').File(u"E:\\MASTER.LOG", "log").Drive(u'F').Directory(u"F:\\Recovery");
  // A master log at the root of the current drive must never be taken for the recovery files'.
  m.File(u"C:\\MASTER.LOG", "not this one");
  struct Case {
    const char* name;
    bool manager;
    std::u16string stored;
    HRESULT locationHr;
    std::u16string location, masterLog;
  };
  // The stored path is answered as given, doubled separator included. With a manager but nothing
  // stored, the location fails with E_FAIL while the master log still succeeds, empty.
  const Case cases[] = {
      {"no manager", false, u"", S_OK, u"", u""},
      {"stored path with a master log", true, u"E:\\", S_OK, u"E:\\", u"E:\\MASTER.LOG"},
      {"stored path without one", true, u"F:\\\\", S_OK, u"F:\\\\", u""},
      {"nothing detected", true, u"", E_FAIL, u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VeskConfig config;
    rpmgr::VeskRPMgr manager;
    if (c.manager) config.SetRPMgr(&manager);
    config.SetRPPath(c.stored);
    wstring16 location = u"junk";
    bool isRecoveryPartition = false;
    EXPECT_EQ(config.GetRPFilesLocation(location, isRecoveryPartition), c.locationHr);
    EXPECT_EQ(U8(location), U8(c.location));
    // Every case, the failing one included, reports the files as being on a recovery partition.
    EXPECT_TRUE(isRecoveryPartition);
    wstring16 masterLog = u"junk";
    EXPECT_EQ(config.GetMasterLogPath(masterLog), S_OK);
    EXPECT_EQ(U8(masterLog), U8(c.masterLog));
  }
}

// The media-creator mode on a machine whose recovery partition has no letter yet.
class MediaCreatorTest : public VeskConfigTest {
 protected:
  // Adds a disk carrying a recovery partition with no letter. Without the label no partition is
  // recognised, which ModeFailures relies on.
  void BuildWithRecoveryPartition(bool label = true) {
    disk = zvtesting::AddRecoveryDisk(m, 0);
    m.Windows(6, 1, 7601, 1).File(u"C:\\WINDOWS\\explorer.exe", "MZ");
    m.Build();
    if (label) zvtesting::WriteRecoveryLabel(disk);
    ASSERT_TRUE(zvplatform::WriteVeskEdition(m.Folder()));
    ASSERT_TRUE(FCUtils::GetOSVersionString());
  }
  zvtesting::RecoveryDisk disk;
};

TEST_F(MediaCreatorTest, ModeMountsTheRecoveryPartitionAndFindsItsMasterLog) {
  BuildWithRecoveryPartition();
  // Written through the host folder backing the partition, since the partition has no letter yet.
  std::ofstream(disk.hostFolder + "/MASTER.LOG") << "log";
  zvtesting::LogCapture log(m);
  VeskConfig config;
  rpmgr::VeskRPMgr manager;
  config.SetRPMgr(&manager);
  // No stored path, so setting the mode mounts the partition; Y: is the letter reported in the
  // log.
  EXPECT_EQ(config.SetMode(VESK_VQM), S_OK);
  EXPECT_EQ(config.GetMode(), VESK_VQM);
  EXPECT_TRUE(config.IsRPMounted());
  wstring16 location, masterLog;
  bool isRecoveryPartition = false;
  EXPECT_EQ(config.GetRPFilesLocation(location, isRecoveryPartition), S_OK);
  EXPECT_EQ(location, u"Y:\\");
  EXPECT_EQ(config.GetMasterLogPath(masterLog), S_OK);
  EXPECT_EQ(masterLog, u"Y:\\MASTER.LOG");
  const auto lines = log.Lines();
  // Finds where SetMode starts logging; the mount lines are then searched only after that point.
  auto entry = std::find_if(lines.begin(), lines.end(), [](const auto& l) { return l.starts_with(u"Entering  VeskConfig::SetMode"); });
  ASSERT_NE(entry, lines.end());
  // The entry line ends with the mode argument SetMode received.
  EXPECT_TRUE(entry->ends_with(u"VeskConfig::SetMode 4")) << U8(*entry);
  for (const char16_t* line : {u"Step:    Mounting RP", u"Info:    hr=0 letter = Y"})
    EXPECT_NE(std::find(entry, lines.end(), line), lines.end()) << U8(line);
}

TEST_F(MediaCreatorTest, ModeFailures) {
  BuildWithRecoveryPartition(false);
  VeskConfig config;
  // The media-creator mode needs a manager: without one SetMode fails with kNoRPMgr and the mode
  // stays unset.
  EXPECT_EQ(config.SetMode(VESK_VQM), kNoRPMgr);
  EXPECT_EQ(config.GetMode(), ARCHIVER_MODE_UNSET);

  zvtesting::LogCapture log(m);
  rpmgr::VeskRPMgr manager;
  config.SetRPMgr(&manager);
  // With a manager but an unlabelled disk, mounting fails and the mode again stays unset.
  const HRESULT mount = config.SetMode(VESK_VQM);
  EXPECT_TRUE(FAILED(mount)) << "no partition carries the label";
  EXPECT_EQ(config.GetMode(), ARCHIVER_MODE_UNSET);
  const auto lines = log.Lines();
  EXPECT_NE(std::find_if(lines.begin(), lines.end(), [](const auto& l) { return l.starts_with(u"Error: Mount RP Failed"); }),
            lines.end());

  // A manager that knows its path mounts nothing and takes its letter.
  config.SetRPPath(u"E:\\");
  // Once a path is stored nothing is mounted, so the process-wide letter mapping stays empty.
  EXPECT_EQ(config.SetMode(VESK_VQM), S_OK);
  EXPECT_EQ(config.GetMode(), VESK_VQM);
  EXPECT_EQ(U8(rpmgr::TheRPLetterMapping().drivePath), "");
  // Switching to another mode afterwards succeeds and replaces the stored mode.
  EXPECT_EQ(config.SetMode(VESK_FFB), S_OK);
  EXPECT_EQ(config.GetMode(), VESK_FFB);
}

// ---- the applications-and-drivers mode

// The archive below the settings folder: two items listed by "ZVAppDrv.xml", and "appdriv.xml".
void BuildArchive(MachineBuilder& m) {
  // ZVAppDrv.xml names \Archive\Apps on C:, whose two subfolders each hold a Desc.xml, and
  // appdriv.xml adds one file entry placed Last.
  const std::u16string adr = kSettings + u"\\ADR";
  const std::string desc = "<AppDrv><Type>APP</Type></AppDrv>";
  m.File(adr + u"\\ZVAppDrv.xml", "<ZVAppDrv><Paths><Path>\\Archive\\Apps</Path></Paths></ZVAppDrv>")
      .File(u"C:\\Archive\\Apps\\Editor\\Desc.xml", desc)
      .File(u"C:\\Archive\\Apps\\Editor\\editor.exe", std::string(100, 'e'))
      .File(u"C:\\Archive\\Apps\\Tool\\Desc.xml", desc)
      .File(u"C:\\Archive\\Apps\\Tool\\tool.exe", std::string(300, 't'))
      .File(adr + u"\\appdriv.xml",
            "<Root><FILE><FullPath>C:\\Extra\\a.inf</FullPath><TargetPath>\\Drivers\\</TargetPath>"
            "<Location>Last</Location></FILE></Root>")
      .Module(u"ZVSplit.dll", ZV_ZVSPLIT_MODULE);
}

std::string Show(const ADRSourceEntries& entries) {
  std::string out;
  for (const auto& e : entries) out += U8(e.SourcePath) + "|" + U8(e.TargetPath) + "|" + std::to_string(e.Location) + "\n";
  return out;
}

TEST_F(VeskConfigTest, ApplicationsAndDriversModeHandsBackTheArchiveAsSources) {
  Build(Gen::Seven);
  BuildArchive(m);
  VeskConfig config;
  EXPECT_EQ(config.SetMode(VESK_ADR), S_OK);
  EXPECT_EQ(config.GetMode(), VESK_ADR);
  // Folders keep their trailing separators and get 4; the appdriv entry's Last gives 2 and keeps
  // its trailing separator, unlike ReadClientSourceList, which trims it.
  const std::string expected =
      "C:\\Archive\\Apps\\Editor\\|\\Archive\\Apps\\Editor\\|4\n"
      "C:\\Archive\\Apps\\Tool\\|\\Archive\\Apps\\Tool\\|4\n"
      "C:\\Extra\\a.inf|\\Drivers\\|2\n";
  // Pre-filled so the result shows that GetBootFilePairs replaces the vector instead of appending
  // to it.
  ADRSourceEntries entries{{u"caller's", u"", 1}};
  config.GetBootFilePairs(entries);
  EXPECT_EQ(Show(entries), expected);
  // Running the check again must not duplicate the entries.
  EXPECT_EQ(config.RunADRSplitCheck(), S_OK);
  config.GetBootFilePairs(entries);
  EXPECT_EQ(Show(entries), expected) << "each check replaces the entries of the last";
}

TEST_F(VeskConfigTest, ApplicationsAndDriversModeAnswersItsFailure) {
  Build(Gen::Seven);
  BuildArchive(m);
  VeskConfig config;
  ASSERT_EQ(config.SetMode(VESK_ADR), S_OK);
  // No rules builder can be made: the check fails, and so does the mode.
  const unsigned before = g_nothrowNewFailures;
  // The check's rules builder is the next nothrow allocation of this size, so that allocation
  // returns null.
  g_failNothrowNewOfSize = sizeof(zvadr::ADRRulesGen);
  // SetMode returns the check's E_FAIL for the failed builder.
  EXPECT_EQ(config.SetMode(VESK_ADR), E_FAIL);
  // Disarmed at once in case the armed allocation was never reached.
  g_failNothrowNewOfSize = 0;
  EXPECT_EQ(g_nothrowNewFailures - before, 1u) << "the builder's allocation failed";
  // The mode is stored even though the check failed.
  EXPECT_EQ(config.GetMode(), VESK_ADR) << "the mode is stored as with any answer of the check";
  ADRSourceEntries entries{{u"caller's", u"", 1}};
  config.GetBootFilePairs(entries);
  EXPECT_EQ(Show(entries), "") << "no entries of an earlier check are left";

  // Without an install folder the check does not run.
  MachineBuilder bare_machine;
  Build(bare_machine, Gen::Seven, false);
  VeskConfig bare;
  EXPECT_EQ(bare.SetMode(VESK_ADR), kNoInstallPath);
}

// ---- protection of the recovery folders

std::string Sids(const std::u16string& path) {
  // Renders a path's owner followed by the SID of each access entry, in list order, as one string
  // to compare.
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  // GetNamedSecurityInfoW returns a nonzero error code on failure, turned into "error" so the
  // comparison fails readably.
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                            &owner, nullptr, &dacl, nullptr, &sd))
    return "error";
  auto text = [](PSID sid) {
    LPWSTR s = nullptr;
    if (!ConvertSidToStringSidW(sid, &s)) return std::string("?");
    const std::string out = zvplatform::Utf16ToUtf8(s);
    LocalFree(s);
    return out;
  };
  std::string out = "O:" + text(owner);
  // A null DACL means the object has no access list, so only the owner is printed.
  for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    LPVOID ace = nullptr;
    GetAce(dacl, i, &ace);
    out += " " + text(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart);
  }
  // owner and dacl point inside the descriptor, so freeing it releases all three.
  LocalFree(sd);
  return out;
}

TEST_F(VeskConfigTest, RecoveryFoldersAreProtectedAndOpenedThroughFolderProtection) {
  Build(Gen::Vista);
  const std::u16string files[] = {u"C:\\System Recovery\\RecoveryImage.dat",
                                  u"C:\\System Recovery Vista\\RecoveryImage.dat"};
  // Expected form when locked: the owner and exactly one access entry.
  const std::string locked = "O:S-1-5-32-544 S-1-5-18";
  VeskConfig config;
  zvtesting::LogCapture log(m);
  // Protect, unprotect, then protect again; the log below must show each call touching both
  // folders, first then second.
  EXPECT_EQ(config.ProtectRPFolders(), S_OK);
  for (const auto& f : files) EXPECT_EQ(Sids(f), locked) << U8(f);
  EXPECT_EQ(config.UnprotectRPFolders(), S_OK);
  for (const auto& f : files) EXPECT_NE(Sids(f), locked) << U8(f);
  EXPECT_EQ(config.ProtectRPFolders(), S_OK);
  for (const auto& f : files) EXPECT_EQ(Sids(f), locked) << U8(f);
  std::vector<std::u16string> calls;
  for (const auto& line : log.Lines())
    if (line.starts_with(u"Entering  void Protect ")) calls.push_back(line);
  // Logged folders come with a lower-case drive letter and a trailing separator.
  const std::u16string entry = u"Entering  void Protect : LPCWSTR pstrDir = ";
  EXPECT_EQ(calls, (std::vector<std::u16string>{entry + u"c:\\System Recovery\\, BOOL bEnable = 1",
                                                entry + u"c:\\System Recovery Vista\\, BOOL bEnable = 1",
                                                entry + u"c:\\System Recovery\\, BOOL bEnable = 0",
                                                entry + u"c:\\System Recovery Vista\\, BOOL bEnable = 0",
                                                entry + u"c:\\System Recovery\\, BOOL bEnable = 1",
                                                entry + u"c:\\System Recovery Vista\\, BOOL bEnable = 1"}));
}

// The edition's recovery folders as installed have no access list (everyone may enter); an engine's
// opening and closing leaves them locked, folders and files alike.
TEST_F(VeskConfigTest, RecoveryFoldersThatStartOpenAreLockedWhenTheEngineEnds) {
  // Both folders and their files start with an owner and no access list.
  Build(Gen::Vista);
  const std::u16string entries[] = {u"C:\\System Recovery", u"C:\\System Recovery\\RecoveryImage.dat",
                                    u"C:\\System Recovery Vista", u"C:\\System Recovery Vista\\RecoveryImage.dat"};
  for (const auto& e : entries) ASSERT_EQ(Sids(e), "O:S-1-5-32-544") << U8(e) << ": open before";
  VeskConfig config;
  EXPECT_EQ(config.UnprotectRPFolders(), S_OK);
  EXPECT_EQ(config.ProtectRPFolders(), S_OK);
  // After one unprotect-and-protect round each folder carries two entries and each file one.
  EXPECT_EQ(Sids(entries[0]), "O:S-1-5-32-544 S-1-5-18 S-1-5-18");
  EXPECT_EQ(Sids(entries[1]), "O:S-1-5-32-544 S-1-5-18");
  EXPECT_EQ(Sids(entries[2]), "O:S-1-5-32-544 S-1-5-18 S-1-5-18");
  EXPECT_EQ(Sids(entries[3]), "O:S-1-5-32-544 S-1-5-18");
}

TEST_F(VeskConfigTest, WithoutTheFirstRecoveryFolderNeitherIsTouched) {
  Build(Gen::Vista);
  const std::u16string kept = u"C:\\System Recovery Vista\\RecoveryImage.dat";
  // The first folder is removed entirely; the second's protection must then stay exactly as it was
  // through both calls.
  ASSERT_TRUE(DeleteFileW(u"C:\\System Recovery\\RecoveryImage.dat"));
  ASSERT_TRUE(RemoveDirectoryW(u"C:\\System Recovery"));
  const std::string before = Sids(kept);
  VeskConfig config;
  EXPECT_EQ(config.ProtectRPFolders(), S_OK);
  EXPECT_EQ(Sids(kept), before);
  EXPECT_EQ(config.UnprotectRPFolders(), S_OK);
  EXPECT_EQ(Sids(kept), before);
}

// ---- the edition on a copy machine

TEST_F(VeskConfigTest, CopyMachineCarriesTheEdition) {
  // A separate machine folder, so the test neither uses nor disturbs the fixture's machine.
  const std::string folder = zvplatform::NewMachineFolder("zv-vesk-");
  ASSERT_FALSE(folder.empty());
  // A copy machine written with 64 MiB; loading must then find the edition's default settings and
  // its boot image.
  ASSERT_TRUE(zvplatform::WriteCopyMachine(folder, {}, 64ull << 20));
  zvplatform::UseMachine(folder);
  ASSERT_TRUE(FCUtils::GetOSVersionString());
  VeskConfig config;
  FCConfig fc;
  EXPECT_EQ(config.LoadSettings(fc), S_OK);
  EXPECT_EQ(Show(fc), "P=2 S=4 F=8 FC=2 CD=2 DVD=2 DL=2 BD=2 RW=2 AP=1 fake=000000");
  wstring16 path;
  EXPECT_EQ(config.GetBootImg(path), S_OK);
  EXPECT_TRUE(PathFileExistsW(path.c_str()));
  // Switch back to no machine before removing its folder, so nothing refers to the removed folder.
  zvplatform::UseMachine("");
  zvplatform::RemoveMachineFolder(folder);
}

}  // namespace
}  // namespace ZrvGenericArchiver
