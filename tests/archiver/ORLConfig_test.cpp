// The ORL edition's configuration on a machine that carries the edition's product: settings loaded
// from the settings file, locations from the registry and the user settings file, boot files,
// modes and the placement of the recovery files.
#include "archiver/editions/ORLConfig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "archiver/editions/ORLRPMgr.h"
#include "platform/testing/registry_seed.h"
#include "platform/testing/win32_test.h"
#include "tests/optical/burn_fixture.h"
#include "win/machine.h"
#include "win/registry.h"
#include "win/text.h"

namespace ZrvGenericArchiver {
namespace {

using zvfilecopier::FCConfig;
using zvtesting::MachineBuilder;
using zvtesting::ScopedFault;

// Results the tests expect when something the configuration reads is absent: the settings file, a
// node of the user settings file, and a registry value of the product's key.
constexpr HRESULT kSettingsMissing = static_cast<HRESULT>(0x8004019A);
constexpr HRESULT kNodeNotFound = static_cast<HRESULT>(0x80070490);
constexpr HRESULT kFileNotFound = static_cast<HRESULT>(0x80070002);

// The product's data folder; the database, exclusion list and log locations are checked as exact
// strings below it, letter case included.
constexpr char16_t kProduct[] = u"C:\\ProgramData\\Zarvel\\Orlinde One";
constexpr char16_t kSettingsFile[] = u"C:\\ProgramData\\Zarvel\\Orlinde One\\parameters\\Archiver_Settings.xml";
constexpr char16_t kUserSettingsFile[] = u"C:\\ProgramData\\Zarvel\\Orlinde One\\parameters\\OrlindeOneSettings.xml";
// The install folder as the product's registry value holds it, with its trailing backslash; the
// boot file paths expected below are this text with a relative path appended directly.
constexpr char16_t kInstall[] = u"C:\\Program Files\\Zarvel\\Orlinde One\\";

// Wraps the given keys in ArchiverSettings/Copy_Settings, the node path that the refusal texts
// name, for example "ArchiverSettings/Copy_Settings/Secondary".
std::string SettingsXml(const std::string& copySettings) {
  return "<?xml version=\"1.0\"?>\n<ArchiverSettings><Copy_Settings>" + copySettings +
         "</Copy_Settings></ArchiverSettings>\n";
}

// A Windows 7 machine with the edition's product as the machine writer puts it.
class ORLConfigTest : public ::testing::Test {
 protected:
  // Each test starts from a Windows 6.1 build 7601 machine with drive C: and the edition's files
  // and registry values written into the builder's folder. The assertion stops the test when
  // writing fails, since every test reads what it puts there.
  void SetUp() override {
    m_.Windows(6, 1, 7601).Drive(u'C').Build();
    ASSERT_TRUE(zvplatform::WriteORLEdition(m_.Folder()));
  }
  // Removes a value of the product's key.
  void DeleteProductValue(const char16_t* name) {
    // An ASSERT here ends only this helper; the calling test goes on with the failure recorded.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zarvel\\Orlinde One", 0, KEY_ALL_ACCESS, &key), 0);
    EXPECT_EQ(RegDeleteValueW(key, name), 0);
    RegCloseKey(key);
  }
  // The machine every test of the fixture writes files into, removes them from (through HostPath)
  // and reads them back from.
  MachineBuilder m_;
};

// Each case writes a settings file, loads it into a fresh FCConfig and compares the result with
// the defaults as changed by the case. As the cases show, a number in the file maps to an engine
// value: 2 stays 2, 3 becomes 8, 4 stays 4, 5 becomes 32, -1 stays -1, and 6 becomes 0.
// Failover_count is taken as written, as 7 shows.
TEST_F(ORLConfigTest, SettingsFileKeysFillTheCopyEngineConfiguration) {
  // Fields a case does not name keep the values of "only Primary": the loader's defaults.
  struct Case {
    // Text shown by SCOPED_TRACE when a check of this case fails.
    const char* why;
    std::string keys;  // inside Copy_Settings
    // Changes the default expectation to what this case's keys should give.
    void (*expect)(FCConfig&);
  };
  // What each mapped field holds when its key is absent; the first case names only Primary, so the
  // other fields there come from the loader alone.
  auto defaults = [](FCConfig& e) {
    e.Primary = 16;
    e.Secondary = 4;
    e.Failover = 4;
    e.Failover_count = 2;
    e.CD_default = e.DVD_default = e.DVDDL_default = e.BD_default = e.RW_default = 16;
    e.FakeBuild = e.FakeBurn = e.FakeVerify = e.FakeFailBuild = e.FakeFailBurn = e.FakeFailVerify = 0;
    e.CopyModeEnum = 0;
    e.DoFilesCheck = true;
    e.AddAskMediaFiles = true;
  };
  const Case cases[] = {
      {"only Primary 3", "<Primary>3</Primary>", [](FCConfig& e) { e.Primary = 8; }},
      {"Primary -1 keeps the engine in use, an unknown engine is none, any nonzero check counts",
       "<Primary>-1</Primary><CD_default>6</CD_default><DoFilesCheck>2</DoFilesCheck>"
       "<AddAskMediaFiles>0</AddAskMediaFiles>",
       [](FCConfig& e) {
         // DoFilesCheck is not set here: the file's 2 must read as true, which is already the
         // default.
         e.Primary = -1;
         e.CD_default = 0;
         e.AddAskMediaFiles = false;
       }},
      {"every key", "<Primary>2</Primary><Secondary>3</Secondary><Failover>5</Failover><Failover_count>7</Failover_count>"
       "<CD_default>4</CD_default><DVD_default>3</DVD_default><DVDDL_default>2</DVDDL_default><BD_default>5</BD_default>"
       "<RW_default>-1</RW_default><FakeBuild>1</FakeBuild><FakeBurn>2</FakeBurn><FakeVerify>3</FakeVerify>"
       "<FakeFailBuild>4</FakeFailBuild><FakeFailBurn>5</FakeFailBurn><FakeFailVerify>6</FakeFailVerify>"
       "<CopyMode>1</CopyMode><DoFilesCheck>0</DoFilesCheck><VerifMode>0</VerifMode><SplitBigFiles>0</SplitBigFiles>",
       [](FCConfig& e) {
         e.Primary = 2;
         // Secondary 3 becomes 8, Failover 5 becomes 32, DVD_default 3 becomes 8 and BD_default 5
         // becomes 32, the same mapping as Primary.
         e.Secondary = 8;
         e.Failover = 32;
         e.Failover_count = 7;
         e.CD_default = 4;
         e.DVD_default = 8;
         e.DVDDL_default = 2;
         e.BD_default = 32;
         e.RW_default = -1;
         e.FakeBuild = 1;
         e.FakeBurn = 2;
         e.FakeVerify = 3;
         e.FakeFailBuild = 4;
         e.FakeFailBurn = 5;
         e.FakeFailVerify = 6;
         // The file's CopyMode key fills CopyModeEnum; VerifMode and SplitBigFiles in this case
         // have no field to check.
         e.CopyModeEnum = 1;
         e.DoFilesCheck = false;
       }},
      {"an empty key keeps its default, blanks around a number are no fault",
       "<Primary/><Failover_count></Failover_count><Failover> 3 </Failover>", [](FCConfig& e) { e.Failover = 8; }},
  };
  // A fresh ORLConfig per case, so nothing read for an earlier case can answer this one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string file = SettingsXml(c.keys);
    // Replaces the settings file the edition put on the machine.
    m_.File(kSettingsFile, file);
    ORLConfig config;
    FCConfig fc;
    // Fields the loader must leave as the caller gave them.
    fc.Custom_default = 99;
    fc.CustomMediaSize = 123;
    fc.NumberVolumeNames = true;
    fc.OpticalTargetSwitch = false;
    fc.TargetCopyText = u"caller";
    fc.DisableAutoplay = false;
    fc.SpanOnDemand = 1;
    fc.FillingMode = 0;
    fc.CopyIsDestructive = true;
    ASSERT_EQ(config.LoadSettings(fc), S_OK);
    // Starting from the loaded config means fields the test does not compare match by
    // construction; only the compared ones come from defaults and the case.
    FCConfig e = fc;
    defaults(e);
    c.expect(e);
    EXPECT_EQ(fc.Primary, e.Primary);
    EXPECT_EQ(fc.Secondary, e.Secondary);
    EXPECT_EQ(fc.Failover, e.Failover);
    EXPECT_EQ(fc.Failover_count, e.Failover_count);
    // Grouped into vectors so that a failure prints the whole group at once.
    EXPECT_EQ((std::vector<int>{fc.CD_default, fc.DVD_default, fc.DVDDL_default, fc.BD_default, fc.RW_default}),
              (std::vector<int>{e.CD_default, e.DVD_default, e.DVDDL_default, e.BD_default, e.RW_default}));
    EXPECT_EQ((std::vector<int>{fc.FakeBuild, fc.FakeBurn, fc.FakeVerify, fc.FakeFailBuild, fc.FakeFailBurn,
                                fc.FakeFailVerify}),
              (std::vector<int>{e.FakeBuild, e.FakeBurn, e.FakeVerify, e.FakeFailBuild, e.FakeFailBurn,
                                e.FakeFailVerify}));
    EXPECT_EQ(fc.CopyModeEnum, e.CopyModeEnum);
    EXPECT_EQ(fc.DoFilesCheck, e.DoFilesCheck);
    EXPECT_EQ(fc.AddAskMediaFiles, e.AddAskMediaFiles);
    // Written whatever the file says.
    EXPECT_EQ(fc.SpanOnDemand, 0);
    EXPECT_EQ(fc.FillingMode, 1);
    EXPECT_FALSE(fc.CopyIsDestructive);
    // The same path GetDatabaseLocation reports: the product folder plus Database\FCDB.sqlite.
    EXPECT_EQ(fc.DatabaseLocation, u"C:\\ProgramData\\Zarvel\\Orlinde One\\Database\\FCDB.sqlite");
    // Optical and USB targets are allowed, hard drives and network drives are not.
    EXPECT_EQ((std::vector<bool>{fc.AllowODD, fc.AllowHDD, fc.AllowUSB, fc.AllowNetwork}),
              (std::vector<bool>{true, false, true, false}));
    // Left alone.
    EXPECT_EQ(fc.Custom_default, 99);
    EXPECT_EQ(fc.CustomMediaSize, 123u);
    EXPECT_TRUE(fc.NumberVolumeNames);
    EXPECT_FALSE(fc.OpticalTargetSwitch);
    EXPECT_EQ(fc.TargetCopyText, u"caller");
    EXPECT_FALSE(fc.DisableAutoplay);
    // FCConfig's value on construction, which the file's VerifMode key leaves unchanged.
    EXPECT_EQ(fc.VerifMode, 1) << "a VerifMode key has no field";
    // Reading rewrites nothing.
    EXPECT_EQ(m_.ReadFile(kSettingsFile), file);
  }
}

// A file the edition cannot use (no XML, or a value out of its key's range) is refused with the
// configuration untouched and the file as it was; what is wrong is said (Initialize adds the file).
TEST_F(ORLConfigTest, SettingsTheEditionCannotUseAreRefusedAndNamed) {
  // Pairs of file text and the fault text expected for it; the first is cut off after the opening
  // tags, so it does not parse.
  const std::pair<std::string, std::u16string> cases[] = {
      {"<ArchiverSettings><Copy_Settings>", u"it is not an XML document"},
      {SettingsXml("<Secondary>two</Secondary>"),
       u"\"ArchiverSettings/Copy_Settings/Secondary\" = two: the setting takes a whole number"},
      {SettingsXml("<Primary>2</Primary><CopyMode>-1</CopyMode>"),
       u"\"ArchiverSettings/Copy_Settings/CopyMode\" = -1: a copy mode is 0, 1 or 2"},
  };
  for (const auto& [file, fault] : cases) {
    SCOPED_TRACE(file);
    m_.File(kSettingsFile, file);
    ORLConfig config;
    FCConfig fc;
    fc.Primary = 77;
    // One result for both kinds of refusal, a document that does not parse and a value the key
    // cannot take.
    EXPECT_EQ(config.LoadSettings(fc), static_cast<HRESULT>(0x800401A5));
    EXPECT_EQ(config.GetSettingsFault(), fault);
    // Primary still 77 and DatabaseLocation still empty: the checks run before any field is
    // written, including those written whatever the file says.
    EXPECT_EQ(fc.Primary, 77);
    EXPECT_EQ(fc.DatabaseLocation, u"");
    EXPECT_EQ(m_.ReadFile(kSettingsFile), file);
    // A file mended afterwards loads, and the fault is not kept.
    m_.File(kSettingsFile, SettingsXml("<Primary>2</Primary>"));
    EXPECT_EQ(config.LoadSettings(fc), S_OK);
    EXPECT_EQ(config.GetSettingsFault(), u"");
  }
}

// The values the edition's own settings file gives, as WriteORLEdition puts it on the machine.
TEST_F(ORLConfigTest, TheShippedSettingsChooseTheSimulatedEngines) {
  ORLConfig config;
  FCConfig fc;
  ASSERT_EQ(config.LoadSettings(fc), S_OK);
  EXPECT_EQ(fc.Primary, 2);
  EXPECT_EQ(fc.Secondary, 4);
  EXPECT_EQ(fc.CD_default, 2);
  EXPECT_EQ(fc.Failover_count, 2);
  // ApplyToFCConfig is called on the Config class with the edition's configuration; VerifMode is 1
  // afterwards.
  ASSERT_EQ(Config::ApplyToFCConfig(config, fc), S_OK);
  EXPECT_EQ(fc.VerifMode, 1);
}

TEST_F(ORLConfigTest, MissingSettingsFileIsReportedAndNothingIsKept) {
  // Kept so the same file can be put back after the failure has been seen.
  const std::string shipped = m_.ReadFile(kSettingsFile);
  // std::remove returns 0 only when the host file was removed.
  ASSERT_EQ(std::remove(m_.HostPath(kSettingsFile).c_str()), 0);
  ORLConfig config;
  FCConfig fc;
  fc.Primary = 77;
  wstring16 path = u"old";
  // The location getter and the loader both report the missing file with the same result.
  EXPECT_EQ(config.GetConfigLocation(path), kSettingsMissing);
  EXPECT_EQ(config.LoadSettings(fc), kSettingsMissing);
  EXPECT_EQ(fc.Primary, 77) << "configuration untouched";
  // Once the file is there the same object finds it: the failure stored nothing.
  m_.File(kSettingsFile, shipped);
  ASSERT_EQ(config.GetConfigLocation(path), S_OK);
  // The settings text ends with a blank, which the path handling drops when it opens the file.
  EXPECT_EQ(path, std::u16string(kSettingsFile) + u" ");
  EXPECT_EQ(config.LoadSettings(fc), S_OK);
  EXPECT_EQ(fc.Primary, 2);
}

// Once found, locations are answered from the object: later changes to the files or registry do
// not reach them.
TEST_F(ORLConfigTest, LocationsAreKeptOnceFound) {
  ORLConfig config;
  wstring16 settings, database, exclude, log;
  ASSERT_EQ(config.GetConfigLocation(settings), S_OK);
  ASSERT_EQ(config.GetDatabaseLocation(database), S_OK);
  ASSERT_EQ(config.GetRPExcludeFile(exclude), S_OK);
  ASSERT_EQ(config.GetLogLocation(log), S_OK);
  EXPECT_EQ(database, std::u16string(kProduct) + u"\\Database\\FCDB.sqlite");
  EXPECT_EQ(exclude, std::u16string(kProduct) + u"\\Parameters\\Excluded.xml");
  EXPECT_EQ(log, std::u16string(kProduct) + u"\\Logs\\COMArchiverLog.txt");

  // The settings file, the user settings file and the registry value gone: the cached answers stay.
  ASSERT_EQ(std::remove(m_.HostPath(kSettingsFile).c_str()), 0);
  ASSERT_EQ(std::remove(m_.HostPath(kUserSettingsFile).c_str()), 0);
  DeleteProductValue(u"Settings");
  wstring16 again;
  EXPECT_EQ(config.GetConfigLocation(again), S_OK);
  EXPECT_EQ(again, settings);
  EXPECT_EQ(config.GetLogLocation(again), S_OK);
  EXPECT_EQ(again, log);
  // Without the shell folder the database path is still the stored one; the exclusion list is not stored.
  ScopedFault noFolder("SHGetSpecialFolderPathW", ERROR_FILE_NOT_FOUND, u"", 1, true);
  EXPECT_EQ(config.GetDatabaseLocation(again), S_OK);
  EXPECT_EQ(again, database);
  // The exclusion list path is built from the shell folder at each call; on failure the output is
  // cleared to empty.
  EXPECT_EQ(config.GetRPExcludeFile(again), E_FAIL);
  EXPECT_EQ(again, u"");
}

// A fresh object has nothing stored, so each getter has to ask for the shell folder itself.
TEST_F(ORLConfigTest, WithoutTheCommonApplicationDataFolder) {
  ScopedFault noFolder("SHGetSpecialFolderPathW", ERROR_FILE_NOT_FOUND, u"", 1, true);
  ORLConfig config;
  wstring16 path = u"old";
  // Only the result of the settings location is checked here; the other getters also clear their
  // output.
  EXPECT_EQ(config.GetConfigLocation(path), E_FAIL);
  path = u"old";
  EXPECT_EQ(config.GetDatabaseLocation(path), E_FAIL);
  EXPECT_EQ(path, u"");
  path = u"old";
  EXPECT_EQ(config.GetRPExcludeFile(path), E_FAIL);
  EXPECT_EQ(path, u"");
  // The log has no place then, which is no failure: the engine goes without a log.
  path = u"old";
  EXPECT_EQ(config.GetLogLocation(path), S_OK);
  EXPECT_EQ(path, u"");
  // More than three hits show the failures came from the faulted folder lookup rather than from a
  // stored answer.
  EXPECT_GT(noFolder.Hits(), 3u);
}

// The log folder comes from the LogLocation node, with each exact-case "%ProgramData%" replaced by
// C:\ProgramData and "\COMArchiverLog.txt" appended. Worked:
// "%ProgramData%\a%ProgramData%\%programdata%" becomes
// "C:\ProgramData\aC:\ProgramData\%programdata%\COMArchiverLog.txt".
TEST_F(ORLConfigTest, LogLocationFromTheUserSettingsFile) {
  struct Case {
    const char* why;
    const char* file;  // the user settings file; nullptr: none
    HRESULT hr;
    const char16_t* path;
  } cases[] = {
      {"placeholder", "<OrlindeOneSettings><LogLocation>%ProgramData%\\Logs</LogLocation></OrlindeOneSettings>", S_OK,
       u"C:\\ProgramData\\Logs\\COMArchiverLog.txt"},
      {"every placeholder, exact case only",
       "<OrlindeOneSettings><LogLocation>%ProgramData%\\a%ProgramData%\\%programdata%</LogLocation></OrlindeOneSettings>",
       S_OK, u"C:\\ProgramData\\aC:\\ProgramData\\%programdata%\\COMArchiverLog.txt"},
      {"a plain folder", "<OrlindeOneSettings><LogLocation>D:\\Logs</LogLocation></OrlindeOneSettings>", S_OK,
       u"D:\\Logs\\COMArchiverLog.txt"},
      {"node missing", "<OrlindeOneSettings><Other/></OrlindeOneSettings>", kNodeNotFound, u""},
      {"node without text", "<OrlindeOneSettings><LogLocation/></OrlindeOneSettings>", E_INVALIDARG, u""},
      {"document that does not parse", "<OrlindeOneSettings>", E_INVALIDARG, u""},
      {"no user settings file", nullptr, E_FAIL, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    if (c.file)
      m_.File(kUserSettingsFile, c.file);
    else
      std::remove(m_.HostPath(kUserSettingsFile).c_str());
    // A new object per case, since a log location once found would be answered from the earlier
    // case.
    ORLConfig config;
    wstring16 path = u"old";
    EXPECT_EQ(config.GetLogLocation(path), c.hr);
    // Every failing case expects the output cleared to empty, not left as "old".
    EXPECT_EQ(path, c.path);
    if (c.file) {
      EXPECT_EQ(m_.ReadFile(kUserSettingsFile), c.file) << "read only";
    }
  }
}

// Without the Settings value the user settings file cannot be located, so the log location fails
// instead of being empty with S_OK as it is when the shell folder is missing.
TEST_F(ORLConfigTest, MissingSettingsRegistryValueFailsTheLogLocation) {
  DeleteProductValue(u"Settings");
  ORLConfig config;
  wstring16 path = u"old";
  EXPECT_EQ(config.GetUserSettingsFilePath(path), E_FAIL);
  EXPECT_EQ(path, u"");
  EXPECT_EQ(config.GetLogLocation(path), E_FAIL);
  EXPECT_EQ(path, u"");
}

// Captureless lambdas convert to the plain function pointer in Case. The boot manager depends on
// the device: optical gives CD\BOO.MGR, USB and network give USB\BOOTMGR; NTLDR for optical, SDI
// and the master log are S_OK with an empty path.
TEST_F(ORLConfigTest, BootFilesLieBelowTheInstallFolder) {
  const std::u16string install = kInstall;
  struct Case {
    const char* what;
    HRESULT (*call)(ORLConfig&, wstring16&);
    std::u16string path;
  } cases[] = {
      {"install folder", [](ORLConfig& c, wstring16& p) { return c.GetInstallDir(p); }, install},
      {"boot image", [](ORLConfig& c, wstring16& p) { return c.GetBootImg(p); }, install + u"RPFiles\\recovery\\CD\\boot.img"},
      {"boot manager, optical", [](ORLConfig& c, wstring16& p) { return c.GetBootMGR(DEVICE_TYPE_OPTICAL_DEVICE, p); },
       install + u"RPFiles\\recovery\\CD\\BOO.MGR"},
      {"boot manager, USB", [](ORLConfig& c, wstring16& p) { return c.GetBootMGR(DEVICE_REMOVABLE_USB_DEVICE, p); },
       install + u"RPFiles\\recovery\\USB\\BOOTMGR"},
      {"boot manager, network", [](ORLConfig& c, wstring16& p) { return c.GetBootMGR(DEVICE_TYPE_NETWORK_HARD_DRIVE, p); },
       install + u"RPFiles\\recovery\\USB\\BOOTMGR"},
      {"NTLDR, optical", [](ORLConfig& c, wstring16& p) { return c.GetNTLDR(DEVICE_TYPE_OPTICAL_DEVICE, p); }, u""},
      {"NTLDR, USB", [](ORLConfig& c, wstring16& p) { return c.GetNTLDR(DEVICE_REMOVABLE_USB_DEVICE, p); },
       install + u"RPFiles\\recovery\\USB\\NTLDR"},
      {"BCD", [](ORLConfig& c, wstring16& p) { return c.GetBCD(p); }, install + u"RPFiles\\recovery\\COMMON\\BOOT\\BCD"},
      {"SDI", [](ORLConfig& c, wstring16& p) { return c.GetSDI(p); }, u""},
      {"master log", [](ORLConfig& c, wstring16& p) { return c.GetMasterLogPath(p); }, u""},
  };
  // One object for all cases; nothing one getter reads changes what another answers.
  ORLConfig config;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    wstring16 path = u"old";
    EXPECT_EQ(c.call(config, path), S_OK);
    EXPECT_EQ(path, c.path);
    // Existence is checked only for files; an empty answer names none, and the install folder is
    // not a file.
    if (!path.empty() && path != install) {
      EXPECT_NE(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES) << "the machine carries the file";
    }
  }
  // A value that already ends with a backslash gets no second one.
  zvtesting::SeedRegistry(R"([HKEY_LOCAL_MACHINE\SOFTWARE\Zarvel\Orlinde One]
"InstallDir"=sz:"D:\\Orlinde\\"
)");
  wstring16 path;
  // The seeded value replaces the one read above, and the same object reports it.
  ASSERT_EQ(config.GetInstallDir(path), S_OK);
  EXPECT_EQ(path, u"D:\\Orlinde\\") << "read again at each call";
}

// With InstallDir gone, each path built below the install folder fails with the same result,
// whatever device type is passed.
TEST_F(ORLConfigTest, MissingInstallFolderValueFailsEveryPathBelowIt) {
  DeleteProductValue(u"InstallDir");
  // Captures the log lines written while the object is used.
  zvtesting::LogCapture log(m_);
  ORLConfig config;
  wstring16 path;
  EXPECT_EQ(config.GetInstallDir(path), kFileNotFound);
  EXPECT_EQ(config.GetBootImg(path), kFileNotFound);
  EXPECT_EQ(config.GetBootMGR(0, path), kFileNotFound);
  EXPECT_EQ(config.GetNTLDR(0, path), kFileNotFound);
  EXPECT_EQ(config.GetBCD(path), kFileNotFound);
  bool isRP = true;
  EXPECT_EQ(config.GetRPFilesLocation(path, isRP), kFileNotFound);
  const auto lines = log.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), u"Entering  ZVArchiver::GetOrlindeDirectory : "), lines.end());
  // ErrCode 2 in the log matches the code carried in kFileNotFound.
  EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                         [](const auto& l) { return l.starts_with(u"Error: GetOrlindeDirectory: HRESULT_FROM_WIN32(err). - ErrCode: 2"); }),
            lines.end());
}

// Under WOW64 the redirection is switched on again after the read, which clears the thread's last
// error: the failure must still be answered as the read's.
TEST(ORLConfigWow64Test, InstallFolderIsReadFromThe32BitViewAndItsFailureKept) {
  // A machine of its own, with x64 as its architecture, built outside the fixture.
  MachineBuilder m;
  m.Windows(6, 1, 7601).Architecture(u"x64", true).Drive(u'C').Build();
  ASSERT_TRUE(zvplatform::WriteORLEdition(m.Folder()));
  ORLConfig config;
  wstring16 path;
  ASSERT_EQ(config.GetInstallDir(path), S_OK);
  EXPECT_EQ(path, kInstall);
  HKEY key = nullptr;
  // The value is removed only from the 32-bit view; the next read failing shows that the value
  // came from that view.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Wow6432Node\\Zarvel\\Orlinde One", 0, KEY_ALL_ACCESS, &key), 0);
  ASSERT_EQ(RegDeleteValueW(key, u"InstallDir"), 0);
  RegCloseKey(key);
  path = u"old";
  EXPECT_EQ(config.GetInstallDir(path), kFileNotFound);
  // Unlike the other getters, a failed install folder read leaves the output as the caller gave
  // it.
  EXPECT_EQ(path, u"old");
}

// Each mode sets session type, OTC and whether the recovery files come from the partition; only
// ORL_FACTORY_STATE takes the stored partition path. VESK_ADR is accepted too and answers like an
// unset mode.
TEST_F(ORLConfigTest, ModesDecideSessionTypeOTCAndTheRecoveryFiles) {
  struct Case {
    int mode;
    int session;
    bool otc;
    bool fromPartition;
  } cases[] = {
      {ARCHIVER_MODE_UNSET, 0, false, false}, {ORL_OTC, 2, true, false}, {ORL_EHC, 3, false, false},
      {ORL_FACTORY_STATE, 1, false, true},    {VESK_ADR, 0, false, false},
  };
  // Declared outside the loop, so it outlives each configuration that holds its address.
  ORLRPMgr manager;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ORLConfig config;
    config.SetRPMgr(&manager);
    // Returned only in the factory state mode; the other modes answer with the install folder's
    // RPFiles.
    config.SetRPPath(u"R:\\");
    ASSERT_EQ(config.SetMode(c.mode), S_OK);
    EXPECT_EQ(config.GetSessionType(), c.session);
    EXPECT_EQ(config.IsOTCNeeded(), c.otc);
    wstring16 path;
    // Starts as the opposite of the expected value, so the check shows the call wrote it.
    bool isRP = !c.fromPartition;
    ASSERT_EQ(config.GetRPFilesLocation(path, isRP), S_OK);
    EXPECT_EQ(isRP, c.fromPartition);
    EXPECT_EQ(path, c.fromPartition ? u"R:\\" : u"C:\\Program Files\\Zarvel\\Orlinde One\\RPFiles");
    // The same in every mode.
    EXPECT_TRUE(config.NeedsVQMFolderRename() && config.IsMasterLogNeeded() && config.IsAskMediaFilesNeeded() &&
                config.GetBootOption5() && config.IsBootable() && config.IsSetOEMID() && config.IsBackupTableNeeded());
    EXPECT_FALSE(config.IsBCDExportNeeded() || config.IsRPMounted());
  }
}

TEST_F(ORLConfigTest, FactoryStateRecoveryFilesWithoutAStoredPath) {
  // Neither a manager nor a stored path is given.
  ORLConfig config;
  config.SetMode(ORL_FACTORY_STATE);
  wstring16 path = u"old";
  bool isRP = false;
  ASSERT_EQ(config.GetRPFilesLocation(path, isRP), S_OK) << "no manager: no path";
  EXPECT_EQ(path, u"");
  EXPECT_TRUE(isRP);
  // A manager that has no path searches; this machine has no branded recovery drive.
  ORLRPMgr manager;
  config.SetRPMgr(&manager);
  EXPECT_EQ(config.GetRPFilesLocation(path, isRP), E_FAIL);
}

// As the cases show, a path holding "preload" or "PRELOAD" gets 3, or 4 when it ends in ".inp" or
// ".INP"; "Preload", a ".Inp" ending or a path without the word gives 1, unless the word appears
// elsewhere.
TEST(ORLPlacementTest, PreloadFilesGoOnEveryMediumOrAnyOther) {
  struct Case {
    const char16_t* path;
    LONGLONG placement;
  } cases[] = {
      {u"E:\\preload\\a.inp", 4},  {u"E:\\preload\\a.INP", 4},     {u"E:\\preload\\a.wim", 3},
      {u"E:\\PRELOAD\\readme", 3}, {u"E:\\preload\\a.Inp", 3},     {u"E:\\preload.d\\inp", 3},
      {u"E:\\Preload\\a.inp", 1},  {u"E:\\boot\\bcd", 1},          {u"E:\\x.preloaded\\y.inp", 4},
  };
  ORLConfig config;
  for (const Case& c : cases) {
    // -1 is no placement any case expects, so a call that writes nothing shows.
    LONGLONG placement = -1;
    EXPECT_EQ(config.GetRPFilePlacement(c.path, placement), S_OK);
    // The path is printed as UTF-8 so a failing case can be told apart.
    EXPECT_EQ(placement, c.placement) << zvplatform::Utf16ToUtf8(c.path);
  }
  LONGLONG placement = -1;
  // An empty path fails and leaves the placement as it was.
  EXPECT_EQ(config.GetRPFilePlacement(u"", placement), E_FAIL);
  EXPECT_EQ(placement, -1);
}

}  // namespace
}  // namespace ZrvGenericArchiver
