// COS_Identify: editions of offline installations read from their hives, and the running system
// by its version numbers.
#include "filecopier/COS_Identify.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>

#include "platform/testing/machine_builder.h"
#include "tests/filecopier/support/offline_hives.h"
#include "win/registry.h"
#include "win/security.h"

namespace ostools {
namespace {

using zvtesting::OfflineHives;

// The twelve tests in flag order (Is2000 … IsSeven64) as 0/1.
std::array<DWORD, 12> Flags(COS_Identify& os) {
  return {os.Is2000(),  os.IsXPHome(),  os.IsXPPro(),    os.IsXPMediaCenter(), os.Is2003(),  os.IsVista(),
          os.IsXP64(),  os.IsVista64(), os.Is2008(),     os.Is2008_64(),       os.IsSeven(), os.IsSeven64()};
}

// Turns a 1-based flag number into the expected array: Only(12) sets element 11 (IsSeven64), while
// 0 or any negative number leaves all twelve at zero.
std::array<DWORD, 12> Only(int flag) {
  std::array<DWORD, 12> a{};
  if (flag > 0) a[flag - 1] = 1;
  return a;
}

// Reports whether a subkey of HKEY_LOCAL_MACHINE can be opened for reading, closing the handle at
// once so the probe itself leaves nothing open.
bool KeyLoaded(const char16_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, name, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// The two build-lab strings differ only in the x86fre and amd64fre part; pairing them with 6.0 or
// 6.1 decides between the 32-bit and the 64-bit flag, as VistaX86 (6) and VistaX64 (8) show.
constexpr const char16_t* kX86Lab = u"7601.17514.x86fre.win7sp1_rtm.101119-1850";
constexpr const char16_t* kX64Lab = u"7601.17514.amd64fre.win7sp1_rtm.101119-1850";

TEST(COSIdentifyTest, OfflineEditionsFromTheirHives) {
  struct Case {
    const char* name;
    OfflineHives hives;
    // flag is the 1-based position in Flags order.
    int flag;  // 0: none
  } cases[] = {
      {"Windows2000", {.currentVersion = u"5.0"}, 1},
      {"XpHome", {.currentVersion = u"5.1", .productSuite = u"Personal"}, 2},
      {"XpPro", {.currentVersion = u"5.1", .productSuite = u"Terminal Server"}, 3},
      {"XpMediaCenterText", {.currentVersion = u"5.1", .mediaCenterType = REG_SZ}, 4},
      {"XpMediaCenterNumber", {.currentVersion = u"5.1", .mediaCenterType = REG_DWORD}, 4},
      {"Server2003", {.currentVersion = u"5.2"}, 5},
      {"Xp64", {.currentVersion = u"5.2", .wow6432Node = true}, 7},
      {"VistaX86", {.currentVersion = u"6.0", .editionId = u"Ultimate", .buildLabEx = kX86Lab}, 6},
      {"VistaX64", {.currentVersion = u"6.0", .editionId = u"HomePremium", .buildLabEx = kX64Lab}, 8},
      {"Server2008X86", {.currentVersion = u"6.0", .editionId = u"ServerStandard", .buildLabEx = kX86Lab}, 9},
      {"Server2008X64", {.currentVersion = u"6.0", .editionId = u"ServerEnterprise", .buildLabEx = kX64Lab}, 10},
      {"VistaWithoutEdition", {.currentVersion = u"6.0", .buildLabEx = kX86Lab}, 0},
      {"Win7X86", {.currentVersion = u"6.1", .buildLabEx = kX86Lab}, 11},
      {"Win7X64", {.currentVersion = u"6.1", .buildLabEx = kX64Lab}, 12},
      {"Win7WithoutBuildLab", {.currentVersion = u"6.1"}, 0},
      {"Windows8", {.currentVersion = u"6.2", .buildLabEx = kX86Lab}, 0},
      {"NoCurrentVersion", {.buildLabEx = kX86Lab}, 0},
  };
  // Each case builds a fresh machine and hive set, so no state from the previous case can satisfy
  // the next one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zvtesting::MachineBuilder m;
    m.Drive(u'C').Drive(u'E');
    zvtesting::WriteOfflineHives(m, u"E:\\WINDOWS\\system32\\config", c.hives);
    m.Build();
    COS_Identify os;
    os.IdentifyFrom(u"E:\\WINDOWS\\system32\\config");
    EXPECT_EQ(Flags(os), Only(c.flag));
    // Whatever the outcome, neither mount name may remain loaded under HKEY_LOCAL_MACHINE after
    // IdentifyFrom returns.
    EXPECT_FALSE(KeyLoaded(u"ZV_SYS"));
    EXPECT_FALSE(KeyLoaded(u"ZV_ZRV"));
  }
}

// A folder without hives, or with only one of them, identifies nothing and leaves nothing loaded;
// the restore privilege is disabled again afterwards (a later load by anyone else fails).
TEST(COSIdentifyTest, MissingHiveGivesNoFlagAndUnloadsTheOther) {
  zvtesting::MachineBuilder m;
  m.Drive(u'C').Drive(u'E');
  zvtesting::WriteOfflineHives(m, u"E:\\WINDOWS\\system32\\config", {.currentVersion = u"6.1", .buildLabEx = kX64Lab});
  m.Build();
  // Deleting the SOFTWARE hive file on the host leaves SYSTEM as the only hive; std::remove
  // returns 0 on success, so the test stops if the file was not there.
  ASSERT_EQ(std::remove(m.HostPath(u"E:\\WINDOWS\\system32\\config\\SOFTWARE").c_str()), 0);
  COS_Identify os;
  // The trailing backslash is deliberate: the folder is accepted with or without one, as the first
  // test passes it without.
  os.IdentifyFrom(u"E:\\WINDOWS\\system32\\config\\");
  EXPECT_EQ(Flags(os), Only(0));
  EXPECT_FALSE(KeyLoaded(u"ZV_SYS")) << "the SYSTEM hive that did load is unloaded";
  // A load attempted directly by the test must fail for lack of privilege.
  EXPECT_EQ(RegLoadKeyW(HKEY_LOCAL_MACHINE, u"OTHER", u"E:\\WINDOWS\\system32\\config\\SYSTEM"),
            LONG(ERROR_PRIVILEGE_NOT_HELD));

  // A folder that does not exist must also leave every flag clear.
  os.IdentifyFrom(u"E:\\nowhere");
  EXPECT_EQ(Flags(os), Only(0));
}

// A second identification starts from no flag.
TEST(COSIdentifyTest, FlagsAreClearedAtEachIdentification) {
  zvtesting::MachineBuilder m;
  m.Drive(u'C').Drive(u'E').Drive(u'F');
  zvtesting::WriteOfflineHives(m, u"E:\\cfg", {.currentVersion = u"6.1", .buildLabEx = kX64Lab});
  // F holds a 5.0 hive, so after E's 6.1 x64 result the second call must show only flag 1, with
  // flag 12 cleared.
  zvtesting::WriteOfflineHives(m, u"F:\\cfg", {.currentVersion = u"5.0"});
  m.Build();
  COS_Identify os;
  os.IdentifyFrom(u"E:\\cfg");
  ASSERT_EQ(Flags(os), Only(12));
  os.IdentifyFrom(u"F:\\cfg");
  EXPECT_EQ(Flags(os), Only(1));
}

// The running system: every variant of its generation is flagged.
TEST(COSIdentifyTest, RunningSystemByVersionNumbers) {
  // From version numbers alone the whole generation is expected: 5.1 sets the Home, Pro, Media
  // Center and XP64 flags, 6.0 sets the Vista and 2008 flags in both widths, 6.2 sets the same
  // pair as 6.1, and 4.0 and 10.0 set none.
  struct Case {
    DWORD major, minor;
    std::array<DWORD, 12> flags;
  } cases[] = {
      {5, 0, Only(1)},
      {5, 1, {0, 1, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0}},
      {5, 2, Only(5)},
      {6, 0, {0, 0, 0, 0, 0, 1, 0, 1, 1, 1, 0, 0}},
      {6, 1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1}},
      {6, 2, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1}},
      {4, 0, Only(0)},
      {10, 0, Only(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.major << "." << c.minor);
    zvtesting::MachineBuilder m;
    // The build number is 1000 in every case, so only major and minor vary here.
    m.Windows(c.major, c.minor, 1000).Drive(u'C').Build();
    COS_Identify os;
    os.IdentifyFromCurrentVersion();
    EXPECT_EQ(Flags(os), c.flags);
  }
}

}  // namespace
}  // namespace ostools
