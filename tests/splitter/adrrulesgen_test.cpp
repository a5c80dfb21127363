// The applications-and-drivers rules builder on a machine: an archive tree with its XML files, the
// Access database, and the archive-limit file on a recovery partition without a drive letter.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "testing/disk_fixtures.h"
#include "testing/machine_builder.h"
#include "win/files.h"
#include "win/modules.h"
#include "win/registry.h"
#include "win/volumes.h"
#include "splitter/adrrules/adrrulesgen.h"
#include "splitter/trace.h"
#include "odbc_sandbox.h"
#include "splitfixture.h"

namespace zvfilecopier::testing {
namespace {

using zvadr::ADRRulesGen;
using zvadr::RuleVector;

// The 64 MiB disk image holds two 16 MiB partitions, and byte offsets are partition start sectors
// times 512.
constexpr std::uint64_t MiB = 1024 * 1024;

// A description holding only the item type. In XML mode a folder typed APP, DRV, Util or
// lower-case app becomes an item, while GAME does not.
std::string Desc(const char* type) { return std::string("<AppDrv><Type>") + type + "</Type></AppDrv>"; }

// Rule as "id|source|target|location".
std::vector<std::string> Texts(const RuleVector& rules) {
  std::vector<std::string> out;
  for (const ZVModuleRule& r : rules) {
    std::u16string s(r.SourcePath), t(r.TargetPath);
    // A rule whose Action is not 1 or whose AllTogether is not 0 gets " bad flags" appended, so a
    // wrong flag fails the text comparison visibly.
    out.push_back(std::to_string(r.RuleID) + "|" + Narrow(s) + "|" + Narrow(t) + "|" + std::to_string(r.Location) +
                  (r.Action == 1 && r.AllTogether == 0 ? "" : " bad flags"));
  }
  return out;
}

// Creates the key under HKEY_LOCAL_MACHINE, or opens it if it exists, and writes InstallPath with
// raw bytes and a chosen type. A failed ASSERT only returns from this helper, so the calling test
// goes on.
void SetInstallPath(const char16_t* key, const BYTE* data, DWORD size, DWORD type = REG_SZ) {
  HKEY h = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(h, u"InstallPath", 0, type, data, size), ERROR_SUCCESS);
  RegCloseKey(h);
}

void SetInstallPath(const char16_t* key, std::u16string_view text) {
  // The size counts the terminator: u"E:\\Z" has 4 units and is written as 10 bytes.
  SetInstallPath(key, reinterpret_cast<const BYTE*>(text.data()), DWORD((text.size() + 1) * 2));
}

// The folder "x' OR RelID='Tool" would have matched the row of "Tool" in a statement.
void ExpectNeverQueried(const splitlog::ScopedCapture& log) {
  // Every traced call entry is searched, so the folder name must never have reached a statement in
  // any form.
  for (const auto& text : log.Texts(splitlog::Kind::Entering))
    EXPECT_EQ(text.find(u"OR RelID"), std::u16string::npos) << Narrow(text);
  // The generator must say it passed over the name, not skip it silently.
  EXPECT_TRUE(log.Has(splitlog::Kind::Warning, u"ADRRulesGen::GetDescription(...) x' OR RelID='Tool not looked up: "
                                               u"the name cannot stand in a statement"));
}

class AdrRulesTest : public ::testing::Test {
 protected:
  // The data source sandbox comes first, before any database is opened, and the disk is
  // partitioned and formatted before the builder maps drives onto it.
  AdrRulesTest() {
    OdbcSandbox();
    // Disk 0: C: (the system folder) and a recovery partition without a letter holding ADRInfos.xml.
    const std::string image = zvtesting::AddDisk(machine, 0, 64 * MiB);
    // Two 16 MiB primary partitions, and dump[0] and dump[1] give their start sectors.
    zvtesting::Sfdisk(image, "label: dos\n,16M,6\n,16M,7\n");
    const auto dump = zvtesting::SfdiskDump(image);
    zvtesting::FormatFat(image, dump[0].start * 512, 16 * MiB, "SYSTEM");
    zvtesting::FormatNtfs(image, dump[1].start * 512, 16 * MiB, "RP");
    EXPECT_TRUE(zvtesting::ImageFile(image).Write(dump[1].start * 512 + 0x1F0, "RECOVERY", 8));
    // C: is the first partition of disk 0. The second partition gets a volume folder but no drive
    // letter, so the generator must mount it itself (it shows up as Y: in XmlModeRules).
    machine.Drive(u'C', zvtesting::DriveKind::Fixed, u"FAT").DiskRegion(u'C', 0, 1).WindowsFolder(u"C:\\WINDOWS");
    machine.RawXml("<volume disk=\"0\" partition=\"2\" folder=\"volumes/rp\" fs=\"NTFS\"/>");
    std::filesystem::create_directories(machine.Folder() + "/volumes/rp");
    // Limited's count 3 equals its limit 3, so it is skipped even though its path here is in lower
    // case. Editor's 2 of 3 is below the limit, and Video's limit of 0 puts no limit on its 9.
    std::ofstream(machine.Folder() + "/volumes/rp/ADRInfos.xml")
        << "<AppDrivers>"
           "<AppDrv><Path>c:\\archive\\apps\\limited\\desc.xml</Path><ArchiveCount>3</ArchiveCount><ArchiveLimit>3</ArchiveLimit></AppDrv>"
           "<AppDrv><Path>C:\\Archive\\Apps\\Editor\\Desc.xml</Path><ArchiveCount>2</ArchiveCount><ArchiveLimit>3</ArchiveLimit></AppDrv>"
           "<AppDrv><Path>C:\\Archive\\Drivers\\Video\\Desc.xml</Path><ArchiveCount>9</ArchiveCount><ArchiveLimit>0</ArchiveLimit></AppDrv>"
           "</AppDrivers>";

    const std::u16string adr = u"C:\\Suite\\Components\\AppDrv\\";
    // AdrConfig.xml is present for both modes, and the XML mode also gets ZVAppDrv.xml from
    // WriteAppDrvXml.
    machine.File(adr + u"AdrConfig.xml",
                 "<CONFIG><GLOBAL DBPATH=\"\\Suite\\Components\\AppDrv\\apps.mdb\" DRIVERSPATH=\"\\Archive\\Drivers\" "
                 "APPLICATIONSPATH=\"\\Archive\\Apps\"/></CONFIG>");
    machine.File(adr + u"apps.mdb", FixtureBytes("apps.mdb"));
    // File sizes set the item sizes: editor.exe 100, tool.exe 300, dup.sys 200 and video.sys 5000
    // bytes. Tool and Net\Dup have no Desc.xml, and they are the two items the database mode also
    // yields.
    machine.File(u"C:\\Archive\\Apps\\Editor\\Desc.xml", Desc("APP"))
        .File(u"C:\\Archive\\Apps\\Editor\\editor.exe", std::string(100, 'e'))
        .File(u"C:\\Archive\\Apps\\Editor\\plugins\\Desc.xml", Desc("DRV"))  // inside an item: never an item
        .File(u"C:\\Archive\\Apps\\Limited\\Desc.xml", Desc("APP"))
        .File(u"C:\\Archive\\Apps\\Suite2\\Player\\Desc.xml", Desc("app"))
        .File(u"C:\\Archive\\Apps\\Tool\\tool.exe", std::string(300, 't'))
        .File(u"C:\\Archive\\Apps\\x' OR RelID='Tool\\readme.txt", "r")
        .File(u"C:\\Archive\\Apps\\Odd\\Desc.xml", Desc("GAME"))
        .File(u"C:\\Archive\\Drivers\\Net\\Dup\\dup.sys", std::string(200, 'd'))
        .File(u"C:\\Archive\\Drivers\\Video\\Desc.xml", Desc("DRV"))
        .File(u"C:\\Archive\\Drivers\\Video\\video.sys", std::string(5000, 'v'))
        .File(u"C:\\Archive\\Utils\\Zip\\Desc.xml", Desc("Util"));
    // The link points Utils\loop back at Utils itself, so a walk that followed it would never end.
    // The generator warns and skips it.
    machine.Symlink(u"C:\\Archive\\Utils\\loop", machine.HostPath(u"C:\\Archive\\Utils"));
    machine.Build();
    zvplatform::SetProgramPath(u"C:\\Suite\\client.exe");
  }
  // Resets the program path and removes the data source the run created, so no test inherits
  // process state from another.
  ~AdrRulesTest() override {
    zvplatform::SetProgramPath(u"");
    zvodbc::RemoveUserDataSource(u"TEMPODSN0");
  }
  // Lists four roots, one of which does not exist and yields no rule. Rule IDs restart at 0 for
  // each root: Apps 0–2, Utils 0, Drivers 0–1.
  void WriteAppDrvXml() {
    machine.File(u"C:\\Suite\\Components\\AppDrv\\ZVAppDrv.xml",
                 "<ZVAppDrv><Paths><DBPath>\\Suite\\Components\\AppDrv\\apps.mdb</DBPath>"
                 "<Path>\\Archive\\Apps</Path><Path>\\Archive\\Missing</Path><Path>\\Archive\\Drivers</Path>"
                 "<Path>\\Archive\\Utils</Path></Paths></ZVAppDrv>");
  }

  zvtesting::MachineBuilder machine;
};

TEST_F(AdrRulesTest, XmlModeRules) {
  WriteAppDrvXml();
  ADRRulesGen gen;
  ASSERT_EQ(gen.SetADRPath(u"C:\\Suite\\Components\\AppDrv"), S_OK);
  RuleVector rules(1);  // emptied first
  splitlog::ScopedCapture log;
  // 5033 is the largest item: video.sys is 5000 bytes and its Desc("DRV") is 33 (14 + 3 + 16). The
  // next largest is Tool at 300.
  EXPECT_EQ(gen.GetADRRules(rules), 5033) << "Video: its driver and its description";
  // The database itself is rule 9999 at location 3, and item folders are at location 4. Limited
  // (limit reached), Odd (GAME), Editor\plugins and the quoted folder get no rule.
  EXPECT_EQ(Texts(rules), (std::vector<std::string>{
                              "0|C:\\Archive\\Apps\\Editor\\|\\Archive\\Apps\\Editor\\|4",
                              "1|C:\\Archive\\Apps\\Suite2\\Player\\|\\Archive\\Apps\\Suite2\\Player\\|4",
                              "2|C:\\Archive\\Apps\\Tool\\|\\Archive\\Apps\\Tool\\|4",
                              "0|C:\\Archive\\Utils\\Zip\\|\\Archive\\Utils\\Zip\\|4",
                              "0|C:\\Archive\\Drivers\\Net\\Dup\\|\\Archive\\Drivers\\Net\\Dup\\|4",
                              "1|C:\\Archive\\Drivers\\Video\\|\\Archive\\Drivers\\Video\\|4",
                              "9999|C:\\Suite\\Components\\AppDrv\\apps.mdb|\\Suite\\Components\\AppDrv\\|3",
                          }));
  EXPECT_TRUE(log.Has(splitlog::Kind::Info, u"Skip burning C:\\Archive\\Apps\\Limited\\Desc.xml ArchiveLimit reach"));
  EXPECT_TRUE(log.Has(splitlog::Kind::Info, u"ADRInfos Path = Y:\\ADRInfos.xml"));
  EXPECT_TRUE(log.Has(splitlog::Kind::Warning, u"ADRRulesGen::ParseLocation(...) C:\\Archive\\Utils\\loop skipped: it "
                                               u"leads back into a folder being walked"));
  EXPECT_EQ(GetDriveTypeW(u"Y:\\"), DRIVE_NO_ROOT_DIR) << "the recovery partition's letter is given back";
  ExpectNeverQueried(log);
  EXPECT_FALSE(gen.m_DBManager.m_bOpen) << "the XML mode closes the database";
  // The item folders in rule order.
  EXPECT_EQ(std::u16string(gen.FindFirstPath()), u"C:\\Archive\\Apps\\Editor");
  // Six item rules: FindFirstPath returns the first, and five FindNextPath calls use up the rest.
  // The two later calls show the end keeps returning empty and does not wrap round.
  for (int i = 0; i < 5; ++i) gen.FindNextPath();
  EXPECT_EQ(std::u16string(gen.FindNextPath()), u"");
  EXPECT_EQ(std::u16string(gen.FindNextPath()), u"");
}

TEST_F(AdrRulesTest, DatabaseModeRules) {
  std::u16string install = u"C:\\Suite";
  ADRRulesGen gen;
  gen.SetQmoInstallPath(install);
  RuleVector rules;
  splitlog::ScopedCapture log;
  // 300 is tool.exe, the larger of the two database items, Tool (300) and Net\Dup (200).
  EXPECT_EQ(gen.GetADRRules(rules), 300);
  EXPECT_TRUE(log.Has(splitlog::Kind::Info, u"ADRPath = C:\\Suite\\Components\\AppDrv"));
  EXPECT_EQ(Texts(rules), (std::vector<std::string>{
                              "0|C:\\Archive\\Apps\\Tool\\|\\Archive\\Apps\\Tool\\|4",
                              "0|C:\\Archive\\Drivers\\Net\\Dup\\|\\Archive\\Drivers\\Net\\Dup\\|4",
                              "9999|C:\\Suite\\Components\\AppDrv\\apps.mdb|\\Suite\\Components\\AppDrv\\|3",
                          }));
  EXPECT_TRUE(gen.m_DBManager.m_bOpen) << "the database mode leaves it open";
  ExpectNeverQueried(log);
}

// The install folder: the path set by the caller, else the first readable key in a fixed order;
// the value is read with read access only and taken as text within its size, whatever its type.
TEST_F(AdrRulesTest, InstallFolderFallbackOrder) {
  // Read as text within its size, the three bytes give one UTF-16 unit 'Q' and drop the stray
  // byte, so the path becomes Q\Components\AppDrv.
  const BYTE odd[] = {'Q', 0, ':'};  // three bytes of no type, no terminator
  struct {
    std::vector<std::pair<const char16_t*, std::u16string>> keys;
    bool oddValue;
    const char16_t* adrPath;
  } cases[] = {
      {{}, false, nullptr},
      {{{u"SOFTWARE\\Wow6432Node\\Zarvel\\Recovery", u"E:\\Z64"}}, false, u"E:\\Z64\\Components\\AppDrv"},
      {{{u"SOFTWARE\\Wow6432Node\\Zarvel\\Recovery", u"E:\\Z64"}, {u"SOFTWARE\\Zarvel\\Recovery", u"E:\\Z"}}, false,
       u"E:\\Z\\Components\\AppDrv"},
      {{{u"SOFTWARE\\Zarvel\\Recovery", u"E:\\Z"}, {u"SOFTWARE\\Wow6432Node\\Vesk\\Kellarin", u"E:\\V64"}}, false,
       u"E:\\V64\\Components\\AppDrv"},
      {{{u"SOFTWARE\\Wow6432Node\\Vesk\\Kellarin", u"E:\\V64"}, {u"SOFTWARE\\Vesk\\Kellarin", u"E:\\Program Files\\Suite"}},
       false, u"E:\\Program Files\\Suite\\Components\\AppDrv"},
      {{}, true, u"Q\\Components\\AppDrv"},
  };
  // Across the cases, the priority from highest is the order of the delete list below. Each pair
  // shows the higher key winning whichever other key is also set.
  for (const auto& c : cases) {
    for (const auto& [key, value] : c.keys) SetInstallPath(key, value);
    if (c.oddValue) SetInstallPath(u"SOFTWARE\\Vesk\\Kellarin", odd, sizeof odd, REG_BINARY);
    ADRRulesGen gen;
    RuleVector rules;
    splitlog::ScopedCapture log;
    // The chosen folders lie on drives this machine does not have, so no item is found. Only the
    // path the generator picked is checked.
    EXPECT_EQ(gen.GetADRRules(rules), 0);
    if (!c.adrPath) {
      EXPECT_TRUE(log.Has(splitlog::Kind::Error,
                          u"ADR Path is Empty, Cannot retrieve path from windows registry, use SetADRPath"));
    } else {
      EXPECT_EQ(std::u16string(gen.m_strADRPath), c.adrPath);
    }
    // Keys are deleted after each case so one case's value never decides the next. Deleting a key
    // that is absent fails harmlessly.
    for (const char16_t* key : {u"SOFTWARE\\Vesk\\Kellarin", u"SOFTWARE\\Wow6432Node\\Vesk\\Kellarin",
                                u"SOFTWARE\\Zarvel\\Recovery", u"SOFTWARE\\Wow6432Node\\Zarvel\\Recovery"})
      RegDeleteKeyW(HKEY_LOCAL_MACHINE, key);
  }
  // A folder that does not exist empties the archive root: the next run falls back again.
  ADRRulesGen gen;
  EXPECT_EQ(gen.SetADRPath(u"C:\\Suite\\Components\\AppDrv"), S_OK);
  // A folder that does not exist is refused and also clears the earlier good path.
  EXPECT_EQ(gen.SetADRPath(u"C:\\Nowhere"), E_FAIL);
  EXPECT_EQ(std::u16string(gen.m_strADRPath), u"");
}

// The biggest item and whatever goes on every medium must stay below the medium size.
TEST_F(AdrRulesTest, SplitPossibleBelowTheMediumSizeOnly) {
  // C:\Data holds 1000 + 24 = 1024 bytes when its subfolder is counted.
  machine.File(u"C:\\Data\\common.bin", std::string(1000, 'c')).File(u"C:\\Data\\sub\\more.bin", std::string(24, 'm'));
  auto rule = [](const char16_t* source, LONG location) {
    ZVModuleRule r{};
    std::u16string s(source);
    std::copy(s.begin(), s.end(), r.SourcePath);
    r.Location = location;
    return r;
  };
  struct {
    RuleVector rules;
    LONGLONG bigger;
    BOOL possible;
  } cases[] = {
      {{}, 650 * 1048576LL, FALSE},
      {{}, 650 * 1048576LL - 1, TRUE},
      {{rule(u"C:\\Data\\*.*", 3)}, 650 * 1048576LL - 1024, FALSE},  // the whole folder counts
      {{rule(u"C:\\Data\\*.*", 3)}, 650 * 1048576LL - 1025, TRUE},
      {{rule(u"C:\\Data\\common.bin", 3), rule(u"C:\\Data\\sub\\more.bin", 4)}, 650 * 1048576LL - 1000, FALSE},
      {{rule(u"C:\\Data\\common.bin", 3), rule(u"C:\\Data\\missing.bin", 3)}, 650 * 1048576LL - 1001, TRUE},
  };
  // The medium is 650 × 1048576 bytes, and the biggest item plus the location-3 files must stay
  // strictly below it. For example, 650 MiB − 1024 plus the 1024-byte folder reaches the size
  // exactly, giving FALSE. The location-4 file and the missing file count nothing.
  for (auto& c : cases) {
    ADRRulesGen gen;
    gen.m_iBiggerItem = c.bigger;
    EXPECT_EQ(gen.IsSplitPossibleWith(c.rules, 650), c.possible) << c.bigger;
  }
}

// A rule's path field holds 259 characters: a longer item or database path is left out, never cut.
TEST_F(AdrRulesTest, OverLongPathsAreSkipped) {
  ADRRulesGen gen;
  const std::u16string folder = u"C:\\" + std::u16string(250, u'a');
  splitlog::ScopedCapture log;
  gen.AddAppByDB(folder.c_str(), u"four");   // 259 with its backslash: fits
  gen.AddAppByDB(folder.c_str(), u"fives");  // 260: left out
  EXPECT_EQ(gen.m_vtApps.size(), 1u);
  EXPECT_EQ(gen.m_nDBItems, 1);
  // 253 units plus the 7 of \xx.mdb makes 260, one more than the field holds.
  gen.m_strDBPath = folder + u"\\xx.mdb";  // 260
  RuleVector rules;
  gen.AddRuleDB(rules);
  EXPECT_TRUE(rules.empty());
  // One warning for the refused item and one for the refused database path.
  EXPECT_EQ(log.Texts(splitlog::Kind::Warning).size(), 2u);
}


// Archive counts and limits are read as the runtime's base-10 conversion reads them: blanks around
// the number (as an editor leaves them) do not make a reached limit count as 0.
TEST_F(AdrRulesTest, ArchiveLimitNumbersReadAsBase10Conversion) {
  struct Case {
    const char* count;
    const char* limit;
    bool reached;
  } const cases[] = {
      {"3", "3", true},
      {" 3 ", " 3 ", true},
      {"\t3\n", "\n 3", true},
      {"+4", "3", true},
      {"4abc", "3", true},
      {"99999999999", "4294967295", true},  // saturates at the 32-bit maximum
      {"2", " 3", false},
      {"abc", "3", false},                  // no digits: 0
      {" 9 ", " 0 ", false},                // a limit of 0 means none
      {"", "", false},
  };
  std::string xml = "<AppDrivers>";
  // Each path carries its own count and limit, so every case has a distinct path and the reached
  // ones can be matched in case order.
  for (const Case& c : cases)
    xml += std::string("<AppDrv><Path>C:\\Item\\") + c.count + "|" + c.limit + "</Path><ArchiveCount>" + c.count +
           "</ArchiveCount><ArchiveLimit>" + c.limit + "</ArchiveLimit></AppDrv>";
  machine.File(u"C:\\Limits\\ADRInfos.xml", xml + "</AppDrivers>");
  ADRRulesGen gen;
  gen.ReadArchiveLimits(u"C:\\Limits\\ADRInfos.xml");
  std::vector<std::string> reached;
  for (const auto& p : gen.m_vtArchiveLimitPaths) reached.push_back(Narrow(std::u16string(p)));
  std::vector<std::string> expected;
  for (const Case& c : cases)
    if (c.reached) expected.push_back(std::string("C:\\Item\\") + c.count + "|" + c.limit);
  // A limit counts as reached when it is non-zero and the count is at or above it. For example,
  // "+4" reads as 4 ≥ 3, and 99999999999 saturates to 4294967295, which equals its limit.
  EXPECT_EQ(reached, expected);
}

}  // namespace
}  // namespace zvfilecopier::testing
