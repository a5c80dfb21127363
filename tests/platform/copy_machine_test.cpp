// The client's default machine: the bare default machine with a CD/DVD writer, a data drive, a USB
// flash disk with its partition table, a share and the given modules, seen through the Win32
// calls, the drive control and sfdisk.
#include <gtest/gtest.h>
#include <strings.h>

#include <algorithm>
#include <string>

#include "host/host.h"
#include "platform/testing/disk_fixtures.h"
#include "platform/testing/win32_test.h"
#include "sim/opticaldrive.h"
#include "win/devices.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/machine.h"
#include "win/registry.h"
#include "win/system.h"
#include "win/text.h"
#include "win/volumes.h"

namespace {

constexpr std::uint64_t kUsbBytes = 64ull << 20;

class CopyMachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = zvplatform::NewMachineFolder("zv-copymachine-");
    ASSERT_FALSE(folder_.empty());
  }
  void TearDown() override {
    zvplatform::UseMachine("");
    zvplatform::RemoveMachineFolder(folder_);
  }
  std::string folder_;
};

TEST_F(CopyMachineTest, HoldsTheDrivesDiskShareAndModulesOfACopy) {
  ASSERT_TRUE(zvplatform::WriteCopyMachine(folder_, {{u"primosdk.dll", ZV_TEST_MODULE}}, kUsbBytes));
  zvplatform::UseMachine(folder_);
  ASSERT_EQ(zvplatform::MachineProblem(), "");

  EXPECT_TRUE(PathIsDirectoryW(u"C:\\WINDOWS\\system32"));
  EXPECT_EQ(GetDriveTypeW(u"D:\\"), DRIVE_CDROM);
  EXPECT_EQ(GetDriveTypeW(u"E:\\"), DRIVE_REMOVABLE);
  EXPECT_EQ(GetDriveTypeW(u"S:\\"), DRIVE_FIXED);
  EXPECT_TRUE(PathIsDirectoryW(u"S:\\"));
  EXPECT_TRUE(PathIsDirectoryW(u"\\\\ZVNAS\\Backup"));

  // The writer has no disc yet; it writes CDs and DVDs.
  zvsim::DriveDescription writer;
  ASSERT_EQ(zvsim::Describe(u'D', &writer), zvsim::Result::Ok);
  EXPECT_TRUE(writer.Writes(zvsim::MediumKind::CdR));
  EXPECT_TRUE(writer.Writes(zvsim::MediumKind::DvdPlusRw));
  zvsim::DriveState state;
  ASSERT_EQ(zvsim::GetState(u'D', &state), zvsim::Result::Ok);
  EXPECT_FALSE(state.medium);

  // The USB disk: one FAT32 (LBA) partition from 1 MiB to the end, which E: shows.
  const std::vector<zvtesting::SfdiskPart> parts = zvtesting::SfdiskDump(folder_ + "/disks/usb.img");
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0], (zvtesting::SfdiskPart{1, 2048, kUsbBytes / 512 - 2048, 0x0C, false}));
  ULARGE_INTEGER available{}, total{}, free{};
  ASSERT_WIN32_OK(GetDiskFreeSpaceExW(u"E:\\", &available, &total, &free));
  EXPECT_EQ(total.QuadPart, kUsbBytes - (1u << 20));

  // The recovery partition R:: a fixed drive on disk 1 whose boot sector says "RECOVERY" where a
  // FAT volume keeps its OEM name, with the ORL brand entry at its root.
  EXPECT_EQ(GetDriveTypeW(u"R:\\"), DRIVE_FIXED);
  HANDLE volume = CreateFileW(u"\\\\.\\R:", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                              nullptr);
  ASSERT_NE(volume, INVALID_HANDLE_VALUE);
  char sector[512] = {};
  DWORD got = 0;
  EXPECT_TRUE(ReadFile(volume, sector, sizeof sector, &got, nullptr));
  CloseHandle(volume);
  EXPECT_EQ(std::string(sector + 3, 8), "RECOVERY");
  EXPECT_TRUE(PathIsDirectoryW(u"R:\\Orlinde"));
  EXPECT_NE(GetFileAttributesW(u"R:\\preload\\factory.swm"), INVALID_FILE_ATTRIBUTES);
  // Its FAT file system holds the same files, for a reader of the raw volume.
  const std::vector<std::string> fat = zvtesting::FatListing(folder_ + "/disks/recovery.img", 1u << 20);
  for (const char* path : {"::/Orlinde/factory.txt", "::/preload/factory.swm", "::/preload/drivers/net.inf",
                           "::/recovery/WinRE.wim"})
    EXPECT_NE(std::find(fat.begin(), fat.end(), path), fat.end()) << path;

  // The module is the host file, under its Windows name.
  std::string installed, original;
  ASSERT_EQ(zvplatform::host::ReadWholeFile(folder_ + "/drives/C/Program Files/ZRV/primosdk.dll", &installed), 0);
  ASSERT_EQ(zvplatform::host::ReadWholeFile(ZV_TEST_MODULE, &original), 0);
  EXPECT_EQ(installed, original);
  EXPECT_NE(GetFileAttributesW(u"C:\\Program Files\\ZRV\\PRIMOSDK.DLL"), INVALID_FILE_ATTRIBUTES);
}

// The ORL edition's product as its configuration finds it: registry values (doubled separators as
// the product writes its key) leading to the install folder and the user settings file.
TEST_F(CopyMachineTest, CarriesTheORLEditionsProduct) {
  ASSERT_TRUE(zvplatform::WriteCopyMachine(folder_, {}, kUsbBytes));
  zvplatform::UseMachine(folder_);
  auto value = [](const char16_t* name) {
    WCHAR text[MAX_PATH] = {};
    DWORD size = sizeof(text);
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\\\Zarvel\\\\Orlinde One", 0, KEY_READ, &key), 0);
    EXPECT_EQ(RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size), 0);
    RegCloseKey(key);
    return std::u16string(text);
  };
  const std::u16string install = value(u"InstallDir");
  EXPECT_EQ(install, u"C:\\Program Files\\Zarvel\\Orlinde One");
  for (const char16_t* boot : {u"\\RPFiles\\recovery\\CD\\boot.img", u"\\RPFiles\\recovery\\CD\\BOO.MGR",
                               u"\\RPFiles\\recovery\\USB\\BOOTMGR", u"\\RPFiles\\recovery\\USB\\NTLDR",
                               u"\\RPFiles\\recovery\\COMMON\\BOOT\\BCD"})
    EXPECT_NE(GetFileAttributesW((install + boot).c_str()), INVALID_FILE_ATTRIBUTES) << zvplatform::Utf16ToUtf8(boot);
  WCHAR appData[MAX_PATH] = {};
  ASSERT_WIN32_OK(SHGetSpecialFolderPathW(nullptr, appData, CSIDL_COMMON_APPDATA, FALSE));
  const std::u16string product = std::u16string(appData) + u"\\Zarvel\\Orlinde One";
  EXPECT_EQ(product, u"C:\\Documents and Settings\\All Users\\Application Data\\Zarvel\\Orlinde One");
  EXPECT_EQ(value(u"Settings"), product + u"\\parameters\\OrlindeOneSettings.xml");
  EXPECT_NE(GetFileAttributesW((product + u"\\parameters\\Archiver_Settings.xml").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(PathIsDirectoryW((product + u"\\Database").c_str()));
}

// The system volume C: lies on the system disk beside the recovery partition: a program finds the
// disk of the Windows folder there, and C: opens as a volume of its own.
TEST_F(CopyMachineTest, TheSystemVolumeSharesTheDiskOfTheRecoveryPartition) {
  ASSERT_TRUE(zvplatform::WriteCopyMachine(folder_, {}, kUsbBytes));
  zvplatform::UseMachine(folder_);
  const std::vector<zvtesting::SfdiskPart> parts = zvtesting::SfdiskDump(folder_ + "/disks/recovery.img");
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0], (zvtesting::SfdiskPart{1, 2048, (64u << 20) / 512 - 2048, 0x0C, false}));
  EXPECT_EQ(parts[1], (zvtesting::SfdiskPart{2, (64u << 20) / 512, (4ull << 30) / 512, 0x07, false}));
  HANDLE volume = CreateFileW(u"\\\\.\\C:", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                              nullptr);
  ASSERT_NE(volume, INVALID_HANDLE_VALUE);
  STORAGE_DEVICE_NUMBER number{};
  DWORD got = 0;
  EXPECT_TRUE(DeviceIoControl(volume, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof number, &got, nullptr));
  char sector[512] = {};
  EXPECT_TRUE(ReadFile(volume, sector, sizeof sector, &got, nullptr));
  CloseHandle(volume);
  EXPECT_EQ(number.DeviceNumber, 1u);
  EXPECT_EQ(number.PartitionNumber, 2u);
  EXPECT_EQ(std::string(sector, sizeof sector), std::string(sizeof sector, '\0')) << "its files live in its file view";
  ULARGE_INTEGER available{}, total{}, free{};
  ASSERT_WIN32_OK(GetDiskFreeSpaceExW(u"C:\\", &available, &total, &free));
  EXPECT_EQ(total.QuadPart, 4ull << 30);
  EXPECT_GT(available.QuadPart, 3ull << 30);
}

// A rename on a volume with both views reaches its raw file system too: a change of case (as the
// editions give their recovery folders), another name, a name over another, and a file that the raw
// view never held.
TEST_F(CopyMachineTest, ARenameReachesTheRawViewOfTheVolume) {
  ASSERT_TRUE(zvplatform::WriteCopyMachine(folder_, {}, kUsbBytes));
  zvplatform::UseMachine(folder_);
  ASSERT_WIN32_OK(MoveFileW(u"R:\\boot", u"R:\\Boot"));
  ASSERT_WIN32_OK(MoveFileW(u"R:\\recovery", u"R:\\Recovery"));
  ASSERT_WIN32_OK(MoveFileW(u"R:\\preload\\TMPDATA", u"R:\\preload\\Scratch.dat"));
  ASSERT_WIN32_OK(MoveFileExW(u"R:\\Orlinde\\factory.txt", u"R:\\Orlinde\\Factory.TXT", 0));
  ASSERT_TRUE(CreateDirectoryW(u"R:\\new", nullptr));
  ASSERT_WIN32_OK(MoveFileW(u"R:\\new", u"R:\\New"));
  // Over a name the raw view holds too, as a save through a file beside it replaces its file.
  ASSERT_WIN32_OK(MoveFileExW(u"R:\\preload\\Scratch.dat", u"R:\\Boot\\boot.sdi", MOVEFILE_REPLACE_EXISTING));
  const std::vector<std::string> fat = zvtesting::FatListing(folder_ + "/disks/recovery.img", 1u << 20);
  std::string all;
  for (const std::string& p : fat) all += p + "\n";
  // One file of that name is left (FAT compares names without case; mtools writes a short name
  // in capitals).
  EXPECT_EQ(std::count_if(fat.begin(), fat.end(),
                          [](const std::string& p) { return strcasecmp(p.c_str(), "::/Boot/boot.sdi") == 0; }),
            1)
      << all;
  for (const char* path : {"::/Boot/", "::/Recovery/", "::/Recovery/WinRE.wim",
                           "::/Orlinde/Factory.TXT"})
    EXPECT_NE(std::find(fat.begin(), fat.end(), path), fat.end()) << path << " in\n" << all;
  for (const char* path : {"::/boot/", "::/recovery/", "::/preload/TMPDATA", "::/preload/Scratch.dat", "::/New/", "::/new/"})
    EXPECT_EQ(std::find(fat.begin(), fat.end(), path), fat.end()) << path << " in\n" << all;
  EXPECT_TRUE(PathIsDirectoryW(u"R:\\New"));
  WIN32_FIND_DATAW d;
  HANDLE find = FindFirstFileW(u"R:\\boot", &d);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  FindClose(find);
  EXPECT_EQ(std::u16string(d.cFileName), u"Boot");
}

TEST_F(CopyMachineTest, RefusesAUsbDiskWithoutRoomOrWholeSectorsAndAMissingModule) {
  for (std::uint64_t bytes : {std::uint64_t(1) << 20, kUsbBytes + 100}) {
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(zvplatform::WriteCopyMachine(folder_ + "/m", {}, bytes)) << bytes;
    EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER);
  }
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(zvplatform::WriteCopyMachine(folder_ + "/m", {{u"primosdk.dll", folder_ + "/none.dll"}}, kUsbBytes));
  EXPECT_LAST_ERROR(ERROR_PATH_NOT_FOUND);  // said of the machine being built
}

}  // namespace
