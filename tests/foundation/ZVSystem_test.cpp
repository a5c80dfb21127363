/*
 * Tests the registry, WOW64-redirection, WinPE and disk helpers against a simulated machine.
 * MachineBuilder must build the machine before any code under test runs. Tests then seed registry
 * values, delete files or arm ScopedFault, whose Hits count how often the faulted call ran. Many
 * checks read both m_Error.m_Code and the thread's last error. The last error is first set to
 * 12345, so a success must visibly reset it to 0.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/ZVSystem.h"
#include "platform/testing/disk_fixtures.h"
#include "platform/testing/disk_machines.h"
#include "platform/testing/machine_builder.h"
#include "platform/testing/registry_seed.h"
#include "platform/testing/win32_test.h"
#include "win/devices.h"
#include "win/files.h"
#include "win/modules.h"
#include "win/registry.h"
#include "win/system.h"

namespace {

using zvlib::CZVPE;
using zvlib::CZVRegistry;
using zvlib::CZVString;
using zvlib::CZVSystem;
using zvlib::CZVWin64OS;
using zvtesting::MachineBuilder;
using zvtesting::ScopedFault;

constexpr const char16_t* kIdeId = zvtesting::kIdeDiskId;
constexpr const char16_t* kScsiId = zvtesting::kScsiDiskId;
constexpr const char16_t* kUsbId = zvtesting::kUsbDiskId;

// The view lets a caller pick KEY_WOW64_32KEY or KEY_WOW64_64KEY. A failed ASSERT in this void
// helper returns only from the helper, not from the test.
void SetValue(HKEY root, const WCHAR* subKey, const WCHAR* name, DWORD type, std::vector<BYTE> data,
              REGSAM view = 0) {
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExW(root, subKey, 0, nullptr, 0, KEY_WRITE | view, nullptr, &k, nullptr), 0);
  ASSERT_EQ(RegSetValueExW(k, name, 0, type, data.data(), static_cast<DWORD>(data.size())), 0);
  RegCloseKey(k);
}

// Copies UTF-16 units as raw bytes, two per unit. For example, the 4-unit "x86\0" gives 8 bytes,
// terminator included.
std::vector<BYTE> Bytes(std::u16string_view s) {
  std::vector<BYTE> out(s.size() * 2);
  std::memcpy(out.data(), s.data(), out.size());
  return out;
}

// IDE, SCSI and USB disks, listed in an order other than their numbers; F: the first partition of
// the SCSI disk (0), E: a volume spanning a partition of disk 1 and one of disk 2, raw-opened
// through its first piece.
void ThreeDiskMachine(MachineBuilder& m) {
  zvtesting::AddThreeBusDisks(m);
  // Puts on images 1 and 2 a DOS label with one 16M partition starting at sector 2048. With
  // 512-byte sectors that is byte 1048576 and 16777216 bytes, matching the two extents below.
  for (int disk : {1, 2}) zvtesting::Sfdisk(m.Folder() + "/disks/" + std::to_string(disk) + ".img", "label: dos\n2048,16M,42\n");
  m.Drive(u'F').DiskRegion(u'F', 0, 1);
  m.Drive(u'E').DiskRegion(u'E', 1, 1);
  // These two extent records make E: span two disks. The spanned-volume test sees this as
  // NumberOfDiskExtents 2.
  m.RawXml("<extent letter=\"E\" disk=\"1\" offset=\"1048576\" length=\"16777216\"/>");
  m.RawXml("<extent letter=\"E\" disk=\"2\" offset=\"1048576\" length=\"16777216\"/>");
  // Build comes last, after every drive and extent has been declared.
  m.Build();
}

}  // namespace

// ---- CZVRegistry ----

TEST(CZVRegistryTest, GetStringValueTakesTheBytesAsTextWhateverTheirType) {
  MachineBuilder m;
  m.Build();
  // The values are read as little-endian bytes. dword 00420041 is 41 00 42 00, giving "AB".
  // 00000041 gives 'A' and then a NUL unit. The three bytes of "Odd" hold one whole unit, 'A'. A
  // multi value stops at its first NUL, giving "one".
  zvtesting::SeedRegistry(R"([HKEY_LOCAL_MACHINE\SOFTWARE\Vendor]
"Path"=sz:"C:\\Vendor"
"NoTerm"=hex(1):41,00,42,00,43,00
"Empty"=hex(1):
"Word"=dword:00420041
"Small"=dword:00000041
"Odd"=hex:41,00,42
"Multi"=multi:"one","two"
)");
  struct Case {
    const char* why;
    const WCHAR* subKey;
    const WCHAR* name;
    BOOL ok;
    DWORD code;
    const char16_t* text;
  };
  const Case cases[] = {
      {"text", u"SOFTWARE\\Vendor", u"Path", TRUE, 0, u"C:\\Vendor"},
      {"no terminator: ends with the last stored character", u"SOFTWARE\\Vendor", u"NoTerm", TRUE, 0, u"ABC"},
      {"empty value", u"SOFTWARE\\Vendor", u"Empty", TRUE, 0, u""},
      {"dword read as text", u"SOFTWARE\\Vendor", u"Word", TRUE, 0, u"AB"},
      {"dword stops at its first NUL unit", u"SOFTWARE\\Vendor", u"Small", TRUE, 0, u"A"},
      {"odd byte dropped", u"SOFTWARE\\Vendor", u"Odd", TRUE, 0, u"A"},
      {"multi: first string", u"SOFTWARE\\Vendor", u"Multi", TRUE, 0, u"one"},
      {"missing key", u"SOFTWARE\\Nobody", u"Path", FALSE, ERROR_FILE_NOT_FOUND, u"unchanged"},
      {"missing value", u"SOFTWARE\\Vendor", u"Nothing", FALSE, ERROR_FILE_NOT_FOUND, u"unchanged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // A fresh object is used for each case, so no error code carries over between cases. A failed
    // read leaves out at "unchanged".
    CZVRegistry registry;
    CZVString out(u"unchanged");
    SetLastError(12345);
    EXPECT_EQ(registry.GetStringValue(c.subKey, c.name, out), c.ok);
    EXPECT_EQ(registry.m_Error.m_Code, c.code);
    EXPECT_LAST_ERROR(c.code);
    EXPECT_EQ(std::u16string(out), c.text);
  }
}

TEST(CZVRegistryTest, A32BitProcessUnderWow64ReadsThe32BitView) {
  MachineBuilder m;
  // With the second argument true, the process runs under WOW64. The same value name then gets
  // different text in each view, and the read must return the 32-bit one.
  m.Architecture(u"x64", true).Build();
  SetValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vendor", u"InstallPath", REG_SZ, Bytes(std::u16string(u"x86\0", 4)),
           KEY_WOW64_32KEY);
  SetValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vendor", u"InstallPath", REG_SZ, Bytes(std::u16string(u"x64\0", 4)),
           KEY_WOW64_64KEY);
  CZVRegistry registry;
  CZVString out;
  ASSERT_TRUE(registry.GetStringValue(u"SOFTWARE\\Vendor", u"InstallPath", out));
  EXPECT_EQ(std::u16string(out), u"x86");
}

// ---- CZVWin64OS ----

// The redirection functions must not even be called without WOW64: a persistent fault on them
// would count a call.
TEST(CZVWin64OSTest, RedirectionSwitchesFollowTheMachinesWow64) {
  for (bool wow64 : {false, true}) {
    SCOPED_TRACE(wow64 ? "WOW64" : "32-bit Windows");
    MachineBuilder m;
    m.Architecture(wow64 ? u"x64" : u"x86", wow64).Build();
    // The function pointer is passed in explicitly. A null pointer makes IsWow64 answer FALSE.
    auto isWow64Process = reinterpret_cast<CZVWin64OS::IsWow64ProcessFn>(
        GetProcAddress(GetModuleHandleW(u"kernel32"), "IsWow64Process"));
    ASSERT_NE(isWow64Process, nullptr);
    EXPECT_EQ(CZVWin64OS::IsWow64(isWow64Process), wow64 ? TRUE : FALSE);
    EXPECT_EQ(CZVWin64OS::IsWow64(nullptr), FALSE);

    CZVWin64OS os;
    if (!wow64) {
      // These faults are persistent, so any call at all would be counted. Zero hits proves that
      // neither function was called. Disable still reports FALSE and Enable reports TRUE.
      ScopedFault disable({.op = "Wow64DisableWow64FsRedirection", .persistent = true, .error = ERROR_ACCESS_DENIED});
      ScopedFault enable({.op = "Wow64EnableWow64FsRedirection", .persistent = true, .error = ERROR_ACCESS_DENIED});
      EXPECT_FALSE(os.DisableFsRedirection());
      EXPECT_TRUE(os.EnableFsRedirection());
      EXPECT_EQ(disable.Hits() + enable.Hits(), 0u);
      continue;
    }
    ASSERT_TRUE(os.DisableFsRedirection());
    EXPECT_TRUE(zvplatform::FsRedirectionDisabled());
    ASSERT_TRUE(os.EnableFsRedirection());
    EXPECT_FALSE(zvplatform::FsRedirectionDisabled());
    {
      ScopedFault fault("Wow64EnableWow64FsRedirection", ERROR_ACCESS_DENIED);
      ASSERT_TRUE(os.DisableFsRedirection());
      EXPECT_FALSE(os.EnableFsRedirection());
      EXPECT_EQ(fault.Hits(), 1u);
    }
    {
      // With the WOW64 test failing, neither method switches anything. At least two hits shows
      // that each call asks again rather than reusing an earlier answer.
      ScopedFault fault("IsWow64Process", ERROR_ACCESS_DENIED, u"", 1, true);
      EXPECT_FALSE(os.DisableFsRedirection()) << "no WOW64 test, no switch";
      EXPECT_TRUE(os.EnableFsRedirection());
      EXPECT_GE(fault.Hits(), 2u);
    }
    EXPECT_TRUE(zvplatform::FsRedirectionDisabled()) << "the failed enable left it off";
    EXPECT_TRUE(os.EnableFsRedirection());
    EXPECT_FALSE(zvplatform::FsRedirectionDisabled());
  }
}

// ---- CZVPE ----

TEST(CZVPETest, WindowsPEIsAWindowsFolderWithoutExplorer) {
  MachineBuilder m;
  m.Default().Build();
  {
    // The answer is fixed at construction. IsWinPE(TRUE) re-tests it and stores the new result,
    // which is why the later IsWinPE(FALSE) is TRUE. IsExplorerMissing checks the disk each time.
    CZVPE pe;
    EXPECT_FALSE(pe.IsWinPE(FALSE));
    EXPECT_FALSE(CZVSystem::IsExplorerMissing());
    ASSERT_TRUE(DeleteFileW(u"C:\\WINDOWS\\explorer.exe"));
    EXPECT_FALSE(pe.IsWinPE(FALSE)) << "the answer of construction";
    EXPECT_TRUE(pe.IsWinPE(TRUE));
    EXPECT_TRUE(pe.IsWinPE(FALSE));
    EXPECT_TRUE(CZVSystem::IsExplorerMissing());
  }
  // destruction tries to unload ZVHIVE#0
  EXPECT_LAST_ERROR(ERROR_PRIVILEGE_NOT_HELD);
  // With SeRestorePrivilege enabled, the unload on destruction gets past the privilege check and
  // fails with ERROR_FILE_NOT_FOUND. An explicit UnloadHive of a number never loaded fails the
  // same way.
  ASSERT_TRUE(CZVSystem::EnablePrivilege(TRUE, u"SeRestorePrivilege"));
  { CZVPE pe; }
  EXPECT_LAST_ERROR(ERROR_FILE_NOT_FOUND);
  CZVPE pe;
  EXPECT_FALSE(pe.UnloadHive(4));
  EXPECT_EQ(pe.m_Error.m_Code, ERROR_FILE_NOT_FOUND);
}

// ---- CZVSystem ----

TEST(CZVSystemTest, EnumerateDisksGivesTheMachinesDisksTwiceTheSame) {
  MachineBuilder m;
  ThreeDiskMachine(m);
  CZVSystem system;
  // Calling twice on one object must give three entries, not six. Entries follow the enumeration
  // order IDE, SCSI, USB, so the device numbers read 1, 0, 2.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    SetLastError(12345);
    ASSERT_TRUE(system.EnumerateDisks());
    EXPECT_LAST_ERROR(0);
    ASSERT_EQ(system.m_Disks.size(), 3u);
    const struct {
      DWORD number;
      const char16_t* instance;
      const char16_t* path;
    } expected[] = {
        {1, kIdeId,
         u"\\\\?\\ide#diskwdc_wd1600js________________10.02e01#5&2f0c5b8f&0&0.0.0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}"},
        {0, kScsiId, u"\\\\?\\scsi#disk&ven_vmware&prod_virtual_disk#4&5fcaf1d&0&000000#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}"},
        {2, kUsbId,
         u"\\\\?\\usbstor#disk&ven_kingston&prod_dt_101_g2&rev_1.00#001372982d6aeac0a5b70021&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}"},
    };
    for (std::size_t i = 0; i < 3; ++i) {
      const auto& r = system.m_Disks[i];
      EXPECT_EQ(r.DeviceNumber, expected[i].number);
      EXPECT_EQ(r.PartitionNumber, 0u);
      EXPECT_EQ(std::u16string(r.InstanceId), expected[i].instance);
      EXPECT_EQ(std::u16string(r.DevicePath), expected[i].path);
      EXPECT_EQ(r.InterfaceClassGuid, GUID_DEVINTERFACE_DISK);
      EXPECT_EQ(r.Flags, SPINT_ACTIVE);
    }
  }
  WCHAR id[512];
  // The lookup is by device number, so 2 finds the USB disk. An unknown number sets
  // ERROR_PATH_NOT_FOUND in both m_Error and the last error.
  ASSERT_TRUE(system.GetDeviceInstanceId(2, id));
  EXPECT_EQ(std::u16string(id), kUsbId);
  EXPECT_FALSE(system.GetDeviceInstanceId(7, id));
  EXPECT_EQ(system.m_Error.m_Code, ERROR_PATH_NOT_FOUND);
  EXPECT_LAST_ERROR(ERROR_PATH_NOT_FOUND);
}

TEST(CZVSystemTest, EnumerateDisksSkipsADeviceWhoseNumberCannotBeRead) {
  MachineBuilder m;
  ThreeDiskMachine(m);
  CZVSystem system;
  {
    // The fault matches only SCSI device paths. That disk is dropped, the call still succeeds, and
    // the other two keep their order.
    ScopedFault fault("DeviceIoControl", ERROR_GEN_FAILURE, u"\\\\.\\scsi#*");
    EXPECT_TRUE(system.EnumerateDisks());
    EXPECT_EQ(fault.Hits(), 1u);
  }
  ASSERT_EQ(system.m_Disks.size(), 2u);
  EXPECT_EQ(system.m_Disks[0].DeviceNumber, 1u);
  EXPECT_EQ(system.m_Disks[1].DeviceNumber, 2u);

  // The enumeration fails partway through. The call returns FALSE with the error recorded, and the
  // one disk read before the failure stays in m_Disks.
  ScopedFault broken("SetupDiEnumDeviceInfo", ERROR_GEN_FAILURE, u"", 2);
  EXPECT_FALSE(system.EnumerateDisks()) << "an enumeration cut short is no success";
  EXPECT_EQ(system.m_Error.m_Code, ERROR_GEN_FAILURE);
  EXPECT_EQ(system.m_Disks.size(), 1u);
}

TEST(CZVSystemTest, GetDeviceNumberChecksItsArgumentsInOrder) {
  MachineBuilder m;
  ThreeDiskMachine(m);
  CZVSystem system;
  DWORD device = 0, partition = 0;
  // Each argument has its own code, checked in order: path 0x10000002, device 0x10000003,
  // partition 0x10000004. With all three null, the first wins. An unknown interface path fails
  // with ERROR_FILE_NOT_FOUND.
  EXPECT_FALSE(system.GetDeviceNumber(nullptr, nullptr, nullptr));
  EXPECT_EQ(system.m_Error.m_Code, 0x10000002u);
  EXPECT_FALSE(system.GetDeviceNumber(u"\\\\.\\PhysicalDrive0", nullptr, &partition));
  EXPECT_EQ(system.m_Error.m_Code, 0x10000003u);
  EXPECT_FALSE(system.GetDeviceNumber(u"\\\\.\\PhysicalDrive0", &device, nullptr));
  EXPECT_EQ(system.m_Error.m_Code, 0x10000004u);
  EXPECT_LAST_ERROR(0x10000004u);
  EXPECT_FALSE(system.GetDeviceNumber(u"\\\\?\\ide#nothing#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}", &device, &partition));
  EXPECT_EQ(system.m_Error.m_Code, ERROR_FILE_NOT_FOUND);
}

TEST(CZVSystemTest, GetDeviceRegistryPropertyAlwaysTerminatesAndReportsAShortBufferAs122) {
  MachineBuilder m;
  ThreeDiskMachine(m);
  // "WDC WD1600JS ATA Device" is 23 units, 48 bytes with its terminator.
  struct Case {
    const char* why;
    const WCHAR* instance;
    DWORD property;
    DWORD size;
    BOOL ok;
    DWORD error;
    const char16_t* text;  // nullptr: buffer not looked at
  };
  const Case cases[] = {
      {"fits", kIdeId, SPDRP_FRIENDLYNAME, 48, TRUE, 0, u"WDC WD1600JS ATA Device"},
      {"room to spare", kIdeId, SPDRP_DEVICEDESC, 200, TRUE, 0, u"Disk drive"},
      {"one byte short: cut and terminated", kIdeId, SPDRP_FRIENDLYNAME, 47, FALSE, ERROR_INSUFFICIENT_BUFFER,
       u"WDC WD1600JS ATA Devic"},
      {"room for the text but not its terminator", kIdeId, SPDRP_FRIENDLYNAME, 46, FALSE, ERROR_INSUFFICIENT_BUFFER,
       u"WDC WD1600JS ATA Devic"},
      {"room for the terminator only", kIdeId, SPDRP_FRIENDLYNAME, 2, FALSE, ERROR_INSUFFICIENT_BUFFER, u""},
      {"no room at all", kIdeId, SPDRP_FRIENDLYNAME, 0, FALSE, ERROR_INSUFFICIENT_BUFFER, nullptr},
      {"unknown instance", u"IDE\\Nothing\\0", SPDRP_FRIENDLYNAME, 64, FALSE, ERROR_NO_SUCH_DEVINST, nullptr},
      {"property the device lacks", kUsbId, SPDRP_FRIENDLYNAME, 64, FALSE, ERROR_NOT_ENOUGH_MEMORY, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Sizes are in bytes. The unit at index (size+1)/2 must stay '#'. For example, size 47 allows
    // 23 whole units, so the text is cut to 22 units plus a NUL, and index 24 is untouched. Size
    // 46 gives the same cut. Size 2 holds only the terminator, and size 0 writes nothing.
    WCHAR buffer[100];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    SetLastError(12345);
    EXPECT_EQ(CZVSystem::GetDeviceRegistryProperty(c.instance, buffer, c.property, c.size), c.ok);
    EXPECT_LAST_ERROR(c.error);
    if (c.text) {
      EXPECT_EQ(std::u16string(buffer), c.text);
    }
    if ((c.size + 1) / 2 < std::size(buffer)) {
      EXPECT_EQ(buffer[(c.size + 1) / 2], u'#') << "nothing written beyond the given size";
    }
  }
  WCHAR buffer[8];
  // A null instance reports 0x10000002 and a null buffer reports 0x10000004. Neither call needs
  // the machine's devices.
  EXPECT_FALSE(CZVSystem::GetDeviceRegistryProperty(nullptr, buffer, SPDRP_FRIENDLYNAME, sizeof(buffer)));
  EXPECT_LAST_ERROR(0x10000002u);
  EXPECT_FALSE(CZVSystem::GetDeviceRegistryProperty(kIdeId, nullptr, SPDRP_FRIENDLYNAME, sizeof(buffer)));
  EXPECT_LAST_ERROR(0x10000004u);
}

TEST(CZVSystemTest, DriveLettersToDiskAndPartitionNumbers) {
  MachineBuilder m;
  ThreeDiskMachine(m);
  // F: is the first partition of disk 0, the SCSI disk.
  EXPECT_EQ(CZVSystem::GetDiskNumberFromLetter(u'F'), 0);
  EXPECT_EQ(CZVSystem::GetPartitionNumberFromLetter(u'F'), 1);
  // The spanned volume opens; only its second extent makes the one-extent query fail.
  zvtesting::UniqueHandle spanned(CreateFileW(u"\\\\.\\E:", GENERIC_READ | GENERIC_WRITE,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(spanned.valid()) << zvtesting::DescribeError(GetLastError());
  // This structure has room for one extent only. ERROR_MORE_DATA with a count of 2 is how the
  // spanning is seen, and the letter lookups then return -1.
  VOLUME_DISK_EXTENTS extents{};
  DWORD returned = 0;
  EXPECT_FALSE(DeviceIoControl(spanned, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, &extents, sizeof(extents),
                               &returned, nullptr));
  EXPECT_LAST_ERROR(ERROR_MORE_DATA);
  EXPECT_EQ(extents.NumberOfDiskExtents, 2u);
  EXPECT_EQ(CZVSystem::GetDiskNumberFromLetter(u'E'), -1) << "a volume spanning two disks";
  EXPECT_EQ(CZVSystem::GetDiskNumberFromLetter(u'Q'), -1) << "no volume";
  EXPECT_EQ(CZVSystem::GetPartitionNumberFromLetter(u'Q'), -1);
}

TEST(CZVSystemTest, EnablePrivilegeAsTheTokenHoldsIt) {
  MachineBuilder m;
  // The token holds only the backup and restore privileges.
  m.RawXml("<privileges>SeBackupPrivilege SeRestorePrivilege</privileges>").Build();
  {
    // A persistent fault would count any token open. Zero hits shows that a null name is rejected
    // before the token is touched.
    ScopedFault fault({.op = "OpenProcessToken", .persistent = true, .error = ERROR_ACCESS_DENIED});
    EXPECT_FALSE(CZVSystem::EnablePrivilege(TRUE, nullptr));
    EXPECT_EQ(fault.Hits(), 0u) << "a null name never opens the token";
  }
  // Enabling a held privilege clears the last error, and disabling it also succeeds. A privilege
  // not held fails with ERROR_NOT_ALL_ASSIGNED. An unknown name fails with
  // ERROR_NO_SUCH_PRIVILEGE.
  EXPECT_TRUE(CZVSystem::EnablePrivilege(TRUE, u"SeBackupPrivilege"));
  EXPECT_LAST_ERROR(0);
  EXPECT_TRUE(CZVSystem::EnablePrivilege(FALSE, u"SeBackupPrivilege"));
  EXPECT_FALSE(CZVSystem::EnablePrivilege(TRUE, u"SeSecurityPrivilege"));
  EXPECT_LAST_ERROR(ERROR_NOT_ALL_ASSIGNED);
  EXPECT_FALSE(CZVSystem::EnablePrivilege(TRUE, u"SeMadeUpPrivilege"));
  EXPECT_LAST_ERROR(ERROR_NO_SUCH_PRIVILEGE);
}
