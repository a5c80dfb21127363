// The ORL edition's product on a machine: its settings file, user settings file and database
// folder below the common application-data folder, its install folder with the boot files, and
// the registry values that lead to them.
#include "host/hosterror.h"
#include "machine/edition_files.h"
#include "win/errors.h"
#include "win/machine.h"
#include "win/text.h"

namespace zvplatform {

namespace machine {

namespace {

// Starts with a backslash so that appending it to the common application-data folder forms the
// product folder; the settings, Database and Logs paths all hang below it.
constexpr char16_t kProduct[] = u"\\Zarvel\\Orlinde One";
// An absolute path on C:, not derived from the machine's Windows drive; the boot files go below it
// and the InstallDir registry value names it.
constexpr char16_t kInstallDir[] = u"C:\\Program Files\\Zarvel\\Orlinde One";
// Relative to the product folder; the full path is stored as the Settings registry value.
constexpr char16_t kUserSettings[] = u"\\parameters\\OrlindeOneSettings.xml";

// The engines are the configuration's numbers: 2 PrimoSDK, 4 RecDev.
constexpr char kArchiverSettings[] =
    "<?xml version=\"1.0\"?>\n"
    "<ArchiverSettings>\n"
    "  <Copy_Settings>\n"
    "    <Primary>2</Primary>\n"
    "    <Secondary>4</Secondary>\n"
    "    <Failover>4</Failover>\n"
    "    <Failover_count>2</Failover_count>\n"
    "    <CD_default>2</CD_default>\n"
    "    <DVD_default>2</DVD_default>\n"
    "    <DVDDL_default>2</DVDDL_default>\n"
    "    <BD_default>2</BD_default>\n"
    "    <RW_default>2</RW_default>\n"
    "    <FakeBuild>0</FakeBuild>\n"
    "    <FakeBurn>0</FakeBurn>\n"
    "    <FakeVerify>0</FakeVerify>\n"
    "    <FakeFailBuild>0</FakeFailBuild>\n"
    "    <FakeFailBurn>0</FakeFailBurn>\n"
    "    <FakeFailVerify>0</FakeFailVerify>\n"
    "    <CopyMode>0</CopyMode>\n"
    "    <DoFilesCheck>1</DoFilesCheck>\n"
    "    <AddAskMediaFiles>1</AddAskMediaFiles>\n"
    "    <SplitBigFiles>1</SplitBigFiles>\n"
    "    <VerifMode>1</VerifMode>\n"
    "  </Copy_Settings>\n"
    "</ArchiverSettings>\n";

// %ProgramData% is written literally into the file, not expanded here.
constexpr char kUserSettingsXml[] =
    "<?xml version=\"1.0\"?>\n"
    "<OrlindeOneSettings>\n"
    "  <LogLocation>%ProgramData%\\Zarvel\\Orlinde One\\Logs</LogLocation>\n"
    "</OrlindeOneSettings>\n";

// Stand-ins: the archiver copies the boot files, it never interprets them.
constexpr const char16_t* kBootFiles[] = {u"\\RPFiles\\recovery\\CD\\boot.img", u"\\RPFiles\\recovery\\CD\\BOO.MGR",
                                          u"\\RPFiles\\recovery\\USB\\BOOTMGR", u"\\RPFiles\\recovery\\USB\\NTLDR",
                                          u"\\RPFiles\\recovery\\COMMON\\BOOT\\BCD"};

}  // namespace

// Steps run in order and stop at the first negative result, so later files and the registry are
// left unwritten; 0 on success.
int PopulateORLEdition(const std::string& folder) {
  std::string why;
  auto m = Machine::Load(folder, &why);
  // Any load failure becomes -2, and the reason in `why` is dropped.
  if (!m) return -2;  // ENOENT
  const std::u16string product = CommonAppDataFolder(m->Windows()) + kProduct;
  const std::u16string userSettings = product + kUserSettings;
  if (int r = WriteDriveFile(*m, product + u"\\parameters\\Archiver_Settings.xml", kArchiverSettings); r < 0) return r;
  if (int r = WriteDriveFile(*m, userSettings, kUserSettingsXml); r < 0) return r;
  for (const char16_t* dir : {u"\\Database", u"\\Logs"})
    if (int r = MakeDriveFolder(*m, product + dir); r < 0) return r;
  for (const char16_t* file : kBootFiles) {
    const std::string name = Utf16ToUtf8(file);
    if (int r = WriteDriveFile(*m, kInstallDir + std::u16string(file), "ORL stand-in " + name.substr(name.rfind('\\') + 1) + "\n");
        r < 0)
      return r;
  }
  // Written last, so both values name files already in place; its result is the function's result.
  return SetRegistryStrings(*m, SoftwareKey(*m, u"Zarvel\\Orlinde One"),
                            {{u"InstallDir", kInstallDir}, {u"Settings", userSettings}});
}

}  // namespace machine

bool WriteORLEdition(const std::string& folder) {
  const int r = machine::PopulateORLEdition(folder);
  // Turns the negative code into the thread's last error, then reports success only for 0.
  if (r < 0) SetLastError(host::HostError(r, "PopulateORLEdition", folder, {.lastComponent = false}));
  return r == 0;
}

}  // namespace zvplatform
