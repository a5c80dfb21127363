/*
 * Tests CZVVolume against a simulated machine that MachineBuilder assembles from disk images
 * (partitioned with sfdisk, formatted FAT or NTFS) and drive letters mapped to partitions. The
 * label tests write "RECOVERY" into boot sectors, check exactly which bytes change, then run blkid
 * and ntfslabel to confirm the volumes still parse. The installation tests build offline Windows
 * trees and check IdentifyWindows codes, and that the HKLM\TEST hive is neither left loaded nor
 * modified. A factory-disk test ties CZVDisk roles, letters and volume names together, and a last
 * test compares the host-folder and raw-image views of one FAT volume. Changes to the builder's
 * spec only take effect after the next Build.
 */
#include "disks/ZVVolume.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "disks/ZVDisk.h"
#include "foundation/ZVSystem.h"
#include "machine/registry_store.h"
#include "platform/testing/disk_fixtures.h"
#include "platform/testing/machine_builder.h"
#include "platform/testing/pe_writer.h"
#include "platform/testing/windows_fixture.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/registry.h"
#include "win/text.h"
#include "win/volumes.h"
#include "platform/testing/win32_test.h"

using namespace zvlib;
using zvtesting::ImageFile;

namespace {

constexpr std::uint64_t MiB = 1024 * 1024;

// Encodes the string as little-endian UTF-16 plus a two-byte terminator, the REG_SZ layout
// RegSetValueExW takes; the size passed includes the terminator. Example: u"ab" gives 61 00 62 00
// 00 00, six bytes.
std::vector<BYTE> Sz(std::u16string_view s) {
  std::vector<BYTE> b;
  for (char16_t c : s) {
    b.push_back(BYTE(c));
    b.push_back(BYTE(c >> 8));
  }
  b.push_back(0);
  b.push_back(0);
  return b;
}

// Parent folders are created first because ofstream does not create them; binary mode writes the
// text with no newline translation.
void WriteText(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// --- the recovery label ---

class LabelTest : public ::testing::Test {
 protected:
  // One disk: a FAT volume on E:, an NTFS volume on F:, an unformatted partition on G:.
  void SetUp() override {
    image_ = zvtesting::AddDisk(m_, 0, 64 * MiB);
    // Three partitions at default alignment: 16M type 6, 16M type 7 and 8M type 83, so their
    // starts are read back from the dump rather than assumed.
    zvtesting::Sfdisk(image_, "label: dos\n,16M,6\n,16M,7\n,8M,83\n");
    auto dump = zvtesting::SfdiskDump(image_);
    // Guards the indexing of offsets_ and dump below.
    ASSERT_EQ(dump.size(), 3u);
    // Starts are in 512-byte sectors: a start of 2048 becomes byte offset 1048576.
    for (int i = 0; i < 3; ++i) offsets_[i] = dump[size_t(i)].start * 512;
    zvtesting::FormatFat(image_, offsets_[0], 16 * MiB, "DATAFAT");
    zvtesting::FormatNtfs(image_, offsets_[1], 16 * MiB, "DATANTFS");
    // E:, F: and G: map to partitions 1, 2 and 3; G: is declared RAW and is never formatted.
    m_.Drive(u'E', zvtesting::DriveKind::Fixed, u"FAT").DiskRegion(u'E', 0, 1);
    m_.Drive(u'F', zvtesting::DriveKind::Fixed, u"NTFS").DiskRegion(u'F', 0, 2);
    m_.Drive(u'G', zvtesting::DriveKind::Fixed, u"RAW").DiskRegion(u'G', 0, 3);
    m_.Build();
  }
  // Index i is 0-based, so BootSector(0) is the first sector of partition 1.
  std::vector<BYTE> BootSector(int i) { return ImageFile(image_).Bytes(offsets_[i], 512); }
  // Bytes that differ between two sectors, as [first, last] offsets.
  static std::pair<int, int> Changed(const std::vector<BYTE>& a, const std::vector<BYTE>& b) {
    // Returns {-1, -1} when the sectors match; both vectors must hold at least 512 bytes.
    int first = -1, last = -1;
    for (int i = 0; i < 512; ++i)
      if (a[size_t(i)] != b[size_t(i)]) {
        if (first < 0) first = i;
        last = i;
      }
    return {first, last};
  }

  zvtesting::MachineBuilder m_;
  std::string image_;
  std::uint64_t offsets_[3] = {};
};

TEST_F(LabelTest, RoundTripOnFatAndNtfsChangesOnlyTheLabelBytes) {
  struct {
    DWORD partition;
    WCHAR letter;
    std::pair<int, int> place;
  } cases[] = {{1, u'E', {3, 10}}, {2, u'F', {0x1F0, 0x1F7}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.partition);
    CZVVolume v;
    ASSERT_TRUE(v.Init(0, c.partition));
    EXPECT_EQ(std::u16string(v.m_MountPoint), (std::u16string{c.letter, u':', u'\\'})) << "found by its disk and partition";
    EXPECT_FALSE(v.IsRecovery());
    // Partition numbers are 1-based and BootSector is 0-based, hence the minus one.
    auto before = BootSector(int(c.partition - 1));
    ASSERT_TRUE(v.SetOEMID()) << v.m_Error.m_Code;
    auto after = BootSector(int(c.partition - 1));
    // The first and last changed bytes matching the window proves that nothing outside those 8
    // bytes changed.
    EXPECT_EQ(Changed(before, after), c.place);
    EXPECT_EQ(0, std::memcmp(&after[size_t(c.place.first)], "RECOVERY", 8));
    WCHAR label[20] = {};
    ASSERT_TRUE(v.GetOEMID(label));
    EXPECT_EQ(std::u16string(label), u"RECOVERY");
    EXPECT_TRUE(v.IsRecovery());
  }
  // Independent tools still read both volumes and their own labels.
  auto fat = zvtesting::RunTool({"blkid", "-p", "-O", std::to_string(offsets_[0]), image_});
  // blkid -p probes the superblock at the given byte offset, so this shows the FAT volume is still
  // recognized and its own label survives.
  EXPECT_NE(fat.out.find("TYPE=\"vfat\""), std::string::npos) << fat.out;
  EXPECT_NE(fat.out.find("LABEL=\"DATAFAT\""), std::string::npos) << fat.out;
  // The same probe for the NTFS volume; only its type is checked here, and its label is checked
  // through ntfslabel below.
  auto ntfs = zvtesting::RunTool({"blkid", "-p", "-O", std::to_string(offsets_[1]), image_});
  EXPECT_NE(ntfs.out.find("TYPE=\"ntfs\""), std::string::npos) << ntfs.out;
  // ntfslabel wants the volume alone: a copy of the region.
  std::string region = m_.Folder() + "/ntfs.region";
  {
    // The whole 16 MiB NTFS partition is copied out, so ntfslabel sees a volume starting at byte
    // 0.
    auto bytes = ImageFile(image_).Bytes(offsets_[1], 16 * MiB);
    std::ofstream(region, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  auto label = zvtesting::RunTool({"ntfslabel", "--force", region});
  EXPECT_EQ(label.status, 0) << label.out;
  // The NTFS volume label lives apart from the boot-sector bytes SetOEMID wrote, so it still reads
  // DATANTFS.
  EXPECT_NE(label.out.find("DATANTFS"), std::string::npos) << label.out;
}

TEST_F(LabelTest, SetOEMIDRefusesAVolumeThatIsNeitherNtfsNorFat) {
  CZVVolume v;
  // An empty volume name with only a mount point; the lookup then goes through G:\.
  ASSERT_TRUE(v.InitFromPaths(u"", u"G:\\", 0, 3));
  auto before = BootSector(2);
  EXPECT_FALSE(v.SetOEMID());
  // G: holds an unformatted sector that matches neither layout, so the call fails with this code
  // before any write.
  EXPECT_EQ(v.m_Error.m_Code, DWORD(ERROR_UNRECOGNIZED_VOLUME));
  EXPECT_EQ(BootSector(2), before) << "nothing written";
}

// The place follows the sector, not the name the system gives the file system.
TEST_F(LabelTest, SetOEMIDTakesTheLabelPlaceFromTheBootSector) {
  // drives[1] is F: because drives are kept in the order of the Drive calls; the second Build
  // applies the wrong file-system name.
  m_.Spec().drives[1].fileSystem = u"FAT32";  // F: claims FAT32 but holds NTFS
  m_.Build();
  CZVVolume v;
  ASSERT_TRUE(v.InitFromPaths(u"", u"F:\\", 0, 2));
  auto before = BootSector(1);
  ASSERT_TRUE(v.SetOEMID());
  EXPECT_EQ(Changed(before, BootSector(1)), std::make_pair(0x1F0, 0x1F7)) << "the NTFS OEM id stays intact";
}

// A default-constructed volume has neither a name nor a mount point.
TEST_F(LabelTest, VolumeWithoutNamesFailsWithoutOpeningAnything) {
  CZVVolume v;
  WCHAR label[20];
  EXPECT_FALSE(v.GetOEMID(label));
  EXPECT_EQ(v.m_Error.m_Code, DWORD(ZV_ERROR_DISK_NOT_OPEN));
  EXPECT_FALSE(v.SetOEMID());
  // SetOEMID also reports through the thread's last error, while GetOEMID is checked through
  // m_Error.
  EXPECT_LAST_ERROR(DWORD(ZV_ERROR_DISK_NOT_OPEN));
}

TEST_F(LabelTest, FileSystemNamesAndVolumeIdsComeFromTheBootSector) {
  CZVVolume fat, ntfs;
  ASSERT_TRUE(fat.Init(0, 1));
  ASSERT_TRUE(ntfs.Init(0, 2));
  WCHAR name[MAX_PATH];
  ASSERT_TRUE(fat.GetFileSystemName(name, MAX_PATH));
  EXPECT_EQ(std::u16string(name), u"FAT");
  ASSERT_TRUE(ntfs.GetFileSystemName(name, MAX_PATH));
  EXPECT_EQ(std::u16string(name), u"NTFS");
  CZVString id;
  DWORD serial = 0;
  EXPECT_EQ(CZVVolumeInfo::GetZVVolumeIDFromDriveLetter(id, u"E:\\", &serial), S_OK);
  // The serial is the one written into the FAT boot sector when the image was formatted.
  EXPECT_EQ(serial, 0x1234ABCDu) << "mkfs.fat -i 1234ABCD";
  EXPECT_EQ(id.substr(0, 11), u"\\\\?\\Volume{");
  // A letter without the trailing backslash is rejected rather than completed.
  EXPECT_EQ(CZVVolumeInfo::GetZVVolumeIDFromDriveLetter(id, u"E:", &serial), E_INVALIDARG);
}

TEST_F(LabelTest, MountingAPartitionOnAFreeLetterAndRemovingIt) {
  auto& drives = m_.Spec().drives;
  // Erase-remove drops G:, so the rebuilt machine leaves partition 3 without a letter.
  drives.erase(std::remove_if(drives.begin(), drives.end(), [](auto& d) { return d.letter == u'G'; }), drives.end());
  m_.Build();  // partition 3 without a letter
  WCHAR letter = CZVVolume::MountVolume(0, 3);
  ASSERT_NE(letter, u'.');
  // Only E: and F: remain, and the expected C: is the first letter the search finds free.
  EXPECT_EQ(letter, u'C') << "the first letter without a drive";
  EXPECT_EQ(CZVVolume::FindDriveLetter(0, 3), letter);
  WCHAR name[MAX_PATH] = {};
  ASSERT_TRUE(GetVolumeNameForVolumeMountPointW(u"C:\\", name, MAX_PATH));
  WCHAR paths[8] = {};
  DWORD needed = 0;
  // A 2-character buffer is too small. needed = 3 for "C:\" plus its terminator plus the list's
  // terminator = 5.
  EXPECT_FALSE(GetVolumePathNamesForVolumeNameW(name, paths, 2, &needed));
  EXPECT_LAST_ERROR(DWORD(ERROR_MORE_DATA));
  EXPECT_EQ(needed, 5u) << "\"C:\\\" and the two terminators";
  ASSERT_TRUE(GetVolumePathNamesForVolumeNameW(name, paths, 8, &needed));
  EXPECT_EQ(std::u16string(paths), u"C:\\");
  // Removing the definition frees C:, so a second removal has nothing to remove and fails.
  ASSERT_TRUE(DefineDosDeviceW(DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION, u"C:", nullptr));
  EXPECT_EQ(CZVVolume::GetFreeVolume(), u'C');
  EXPECT_FALSE(DefineDosDeviceW(DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION, u"C:", nullptr));
  EXPECT_FALSE(DefineDosDeviceW(0, u"C:", u"D:\\folder")) << "folder targets are not served";
  EXPECT_LAST_ERROR(DWORD(ERROR_INVALID_PARAMETER));

  // Init of a partition without a letter borrows one for its name and gives it back.
  CZVVolume v;
  // Init on a letterless partition mounts it briefly to learn its volume name and then unmounts
  // it: the mount point stays empty, the name matches the one read above, and C: is free again.
  ASSERT_TRUE(v.Init(0, 3));
  EXPECT_EQ(v.m_MountPoint[0], 0);
  EXPECT_EQ(std::u16string(v.m_VolumeName), std::u16string(name));
  EXPECT_EQ(CZVVolume::GetFreeVolume(), u'C');
}

// --- Windows installations ---

struct Installation {
  const char* name;
  zvtesting::WindowsInstallation w;
  // The code IdentifyWindows must return; -1 for a major version the table has no code for.
  int expected;
};

// Each row is an offline installation built on E:. The LeavesAForeignTestKeyLoaded test reuses
// index 15 (Win7X64). Rows with hives = false expect what the version gives without registry data:
// XpWithoutSystemHive gets 3 and Win7WithoutHive gets 13.
const Installation kInstallations[] = {
    {"Windows95", {.major = 4, .minor = 0}, 1},
    {"WindowsMe", {.major = 4, .minor = 90}, 0},
    {"NoKernelVersion", {.major = 6, .minor = 1, .kernel32Version = false}, 0},
    {"Windows2000", {.major = 5, .minor = 0}, 3},
    {"XpEmptySuite", {.major = 5, .minor = 1}, 5},
    {"XpMediaCenter", {.major = 5, .minor = 1, .ehshell = true}, 6},
    {"XpSuite", {.major = 5, .minor = 1, .productSuite = {u"Personal"}}, 2},
    {"XpServerSuite", {.major = 5, .minor = 1, .productSuite = {u"Small Business", u"Terminal Server"}}, 7},
    {"XpWithoutSystemHive", {.major = 5, .minor = 1, .hives = false}, 3},
    {"Xp64", {.major = 5, .minor = 1, .syswow64 = true}, 8},
    {"Server2003", {.major = 5, .minor = 2}, 7},
    {"VistaX86", {.major = 6, .minor = 0, .editionId = u"Ultimate", .buildLabEx = u"6000.16386.x86fre.vista_rtm.061101-2205"}, 9},
    {"VistaX64", {.major = 6, .minor = 0, .editionId = u"HomePremium", .buildLabEx = u"6002.18005.amd64fre.lh_sp2rtm.090410-1830"}, 10},
    {"Server2008X64",
     {.major = 6, .minor = 0, .editionId = u"ServerStandard", .buildLabEx = u"6001.18000.amd64fre.longhorn_rtm.080118-1840"}, 12},
    {"Win7X86", {.major = 6, .minor = 1, .editionId = u"Professional", .buildLabEx = u"7601.17514.x86fre.win7sp1_rtm.101119-1850"}, 13},
    {"Win7X64", {.major = 6, .minor = 1, .editionId = u"Ultimate", .buildLabEx = u"7601.17514.amd64fre.win7sp1_rtm.101119-1850"}, 14},
    {"Server2008R2",
     {.major = 6, .minor = 1, .editionId = u"ServerEnterprise", .buildLabEx = u"7601.17514.amd64fre.win7sp1_rtm.101119-1850"}, 16},
    {"Win7WithoutHive", {.major = 6, .minor = 1, .hives = false}, 13},
    {"FutureWindows", {.major = 10, .minor = 0}, -1},
};

// Probes whether anything is mounted at HKLM\TEST, the name the tests below expect IdentifyWindows
// to release after it reads an offline hive.
bool TestKeyLoaded() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"TEST", 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

TEST(IdentifyWindowsTest, VersionTypesOfOfflineInstallations) {
  for (const auto& w : kInstallations) {
    SCOPED_TRACE(w.name);
    zvtesting::MachineBuilder m;
    // Every case gets a fresh machine: a running XP on C: and the offline installation on E:.
    m.Windows(5, 1, 2600, 3).Drive(u'C').Drive(u'E');
    zvtesting::AddWindowsInstallation(m, w.w);
    m.Build();
    // The SOFTWARE hive bytes are kept so they can be compared after identification.
    std::string software = m.ReadFile(u"E:\\WINDOWS\\SYSTEM32\\CONFIG\\SOFTWARE");
    CZVVolume v;
    ASSERT_TRUE(v.InitFromPaths(u"", u"E:\\", 0, 1));
    EXPECT_EQ(v.IdentifyWindows(), w.expected);
    EXPECT_FALSE(TestKeyLoaded()) << "no hive stays loaded";
    EXPECT_EQ(m.ReadFile(u"E:\\WINDOWS\\SYSTEM32\\CONFIG\\SOFTWARE"), software) << "the hive is only read";
  }
}

TEST(IdentifyWindowsTest, RunningWindowsIsReadFromTheMachineRegistry) {
  zvtesting::MachineBuilder m;
  // Running Windows 6.1 whose kernel32 carries the default version spec; the amd64 BuildLabEx in
  // the live registry makes it 14, the same code as the offline Win7X64 row.
  m.Windows(6, 1, 7601, 1).WindowsFolder(u"C:\\WINDOWS").Drive(u'C');
  m.File(u"C:\\WINDOWS\\EXPLORER.EXE", "MZ").File(u"C:\\WINDOWS\\WIN.INI", "");
  zvtesting::PeVersionSpec pe;
  zvtesting::WritePeWithVersion(m.HostPath(u"C:\\WINDOWS\\SYSTEM32\\KERNEL32.DLL"), pe);
  m.Build();
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  auto lab = Sz(u"7601.17514.amd64fre.win7sp1_rtm.101119-1850");
  ASSERT_EQ(RegSetValueExW(key, u"BuildLabEx", 0, REG_SZ, lab.data(), DWORD(lab.size())), ERROR_SUCCESS);
  RegCloseKey(key);
  CZVVolume v;
  ASSERT_TRUE(v.InitFromPaths(u"", u"C:\\", 0, 1));
  EXPECT_EQ(v.IdentifyWindows(), 14);
  EXPECT_FALSE(TestKeyLoaded());
}

// A "TEST" key that somebody else loaded is not ours to unload when our own load fails.
TEST(IdentifyWindowsTest, LeavesAForeignTestKeyLoaded) {
  zvtesting::MachineBuilder m;
  m.Windows(5, 1, 2600, 3).Drive(u'C').Drive(u'E');
  // With HKLM\TEST already taken by another hive, the offline hive cannot be loaded there. The
  // result 13 comes without registry data, and the foreign key must stay loaded.
  zvtesting::AddWindowsInstallation(m, kInstallations[15].w);  // Windows 7 x64, offline
  zvplatform::reg::Key other;
  other.CreateChild(u"Mine");
  WriteText(m.HostPath(u"C:\\other.hive"), zvplatform::reg::SerializeHive(other));
  m.Build();
  // RegLoadKeyW needs the restore privilege.
  CZVSystem::EnablePrivilege(TRUE, u"SeRestorePrivilege");
  ASSERT_EQ(RegLoadKeyW(HKEY_LOCAL_MACHINE, u"TEST", u"C:\\other.hive"), ERROR_SUCCESS);
  CZVVolume v;
  ASSERT_TRUE(v.InitFromPaths(u"", u"E:\\", 0, 1));
  EXPECT_EQ(v.IdentifyWindows(), 13) << "its own hive could not be loaded: nothing read";
  EXPECT_TRUE(TestKeyLoaded());
  // The privilege is enabled again right before unloading, so the cleanup does not depend on the
  // state IdentifyWindows left it in.
  CZVSystem::EnablePrivilege(TRUE, u"SeRestorePrivilege");
  EXPECT_EQ(RegUnLoadKeyW(HKEY_LOCAL_MACHINE, u"TEST"), ERROR_SUCCESS);
  CZVSystem::EnablePrivilege(FALSE, u"SeRestorePrivilege");
}

TEST(FileVersionTest, TextFormsOfTheVersion) {
  struct {
    std::u16string text;
    DWORD parts[4];
  } cases[] = {
      {u"6.1.7601.17514 (win7sp1_rtm.101119-1850)", {6, 1, 7601, 17514}},
      {u"5, 1, 2600, 5512", {5, 1, 2600, 5512}},
      {u"4.90", {4, 90, 0, 0}},
  };
  zvtesting::MachineBuilder m;
  m.Drive(u'C');
  m.Build();
  for (const auto& c : cases) {
    zvtesting::PeVersionSpec pe;
    pe.fileVersion = c.text;
    zvtesting::WritePeWithVersion(m.HostPath(u"C:\\k.dll"), pe);
    CZVVolume v;
    // The outputs start at 9, so zeros in the results show the parts were actually written.
    DWORD a = 9, b = 9, d = 9, e = 9;
    // Dotted text with a suffix, comma-separated text and a two-part form must all parse; missing
    // parts come back as 0.
    ASSERT_TRUE(v.GetFileVersion(u"C:\\k.dll", &a, &b, &d, &e));
    EXPECT_EQ((std::vector<DWORD>{a, b, d, e}), (std::vector<DWORD>(c.parts, c.parts + 4)));
  }
  CZVVolume v;
  DWORD a, b, d, e;
  EXPECT_FALSE(v.GetFileVersion(u"C:\\missing.dll", &a, &b, &d, &e));
  EXPECT_EQ(v.m_Error.m_Code, DWORD(ERROR_FILE_NOT_FOUND));
  // The path counts as the first argument, so the null second pointer is reported as argument 3.
  EXPECT_FALSE(v.GetFileVersion(u"C:\\k.dll", &a, nullptr, &d, &e));
  EXPECT_EQ(v.m_Error.m_Code, DWORD(ZV_ERROR_INVALID_ARG3));
}

// --- a factory disk: system reserved, C:, a RECOVERY partition without a letter ---

TEST(FactoryDiskTest, RecoveryAndSystemPartitionsAreFound) {
  zvtesting::MachineBuilder m;
  std::string image = zvtesting::AddDisk(m, 0, 64 * MiB);
  // An 8M bootable partition, a 24M partition and a 16M partition of type 27.
  zvtesting::Sfdisk(image, "label: dos\n,8M,7,*\n,24M,7\n,16M,27\n");
  auto dump = zvtesting::SfdiskDump(image);
  ASSERT_EQ(dump.size(), 3u);
  zvtesting::FormatNtfs(image, dump[0].start * 512, 8 * MiB, "System Reserved");
  zvtesting::FormatNtfs(image, dump[1].start * 512, 24 * MiB, "OS");
  zvtesting::FormatNtfs(image, dump[2].start * 512, 16 * MiB, "RECOVERY");
  // The recovery label at 0x1F0 of the NTFS boot sector.
  ASSERT_TRUE(ImageFile(image).Write(dump[2].start * 512 + 0x1F0, "RECOVERY", 8));
  // Only partition 2 gets a letter (C:); partitions 1 and 3 are the letterless volumes declared
  // below.
  m.Windows(6, 1, 7601, 1).WindowsFolder(u"C:\\Windows").Drive(u'C').DiskRegion(u'C', 0, 2);
  m.File(u"C:\\Windows\\explorer.exe", "MZ").File(u"C:\\Windows\\win.ini", "");
  zvtesting::WritePeWithVersion(m.HostPath(u"C:\\Windows\\System32\\kernel32.dll"), {});
  m.RawXml("<volume disk=\"0\" partition=\"1\" folder=\"volumes/srp\" fs=\"NTFS\" label=\"System Reserved\"/>");
  m.RawXml("<volume disk=\"0\" partition=\"3\" folder=\"volumes/recovery\" fs=\"NTFS\" label=\"RECOVERY\"/>");
  // bootmgr and Boot/BCD on the small partition are what make it count as system reserved.
  WriteText(m.Folder() + "/volumes/srp/bootmgr", "boot manager");
  WriteText(m.Folder() + "/volumes/srp/Boot/BCD", "store");
  WriteText(m.Folder() + "/volumes/recovery/sources/install.wim", "wim");
  m.Build();
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  auto lab = Sz(u"7601.17514.amd64fre.win7sp1_rtm.101119-1850");
  // The return value is not checked here, unlike the same call in the running-Windows test.
  RegSetValueExW(key, u"BuildLabEx", 0, REG_SZ, lab.data(), DWORD(lab.size()));
  RegCloseKey(key);

  CZVDisk disk;
  ASSERT_TRUE(disk.Open());
  ASSERT_TRUE(disk.Enumerate());
  // Found by the RECOVERY label written at 0x1F0 of partition 3's boot sector.
  CZVPartition recovery = disk.GetRecoveryPartition();
  EXPECT_EQ(recovery.m_StartOffset, LONGLONG(dump[2].start * 512));
  EXPECT_EQ(recovery.m_PartitionNumber, 3u);
  EXPECT_EQ(recovery.m_Volume.m_MountPoint[0], 0) << "it keeps having no letter";
  EXPECT_EQ(disk.GetRecoveryPartitionIndex(), 2);

  CZVPartition srp;
  ASSERT_EQ(CZVDisk::GetSystemPartFromFlag(ZV_SYSTEM_PART_SRP, srp), S_OK);
  EXPECT_EQ(srp.m_PartitionNumber, 1u);
  EXPECT_EQ(srp.m_SRP, 1);
  WCHAR name[MAX_PATH];
  srp.m_Volume.GetVolumeName(MAX_PATH, name);
  EXPECT_EQ(std::u16string(name).substr(0, 11), u"\\\\?\\Volume{") << "the system-reserved volume has a GUID name";
  CZVPartition up;
  ASSERT_EQ(CZVDisk::GetSystemPartFromFlag(ZV_SYSTEM_PART_UP, up), S_OK);
  EXPECT_EQ(up.m_PartitionNumber, 2u);
  CZVString mount;
  EXPECT_TRUE(up.GetMountPoint(mount));
  EXPECT_EQ(mount, u"C:\\");
  CZVPartition none;
  // The flag lookup fails with this HRESULT even though GetRecoveryPartition found partition 3
  // above.
  EXPECT_EQ(CZVDisk::GetSystemPartFromFlag(ZV_SYSTEM_PART_RECOVERY, none), HRESULT(0x80070490));
  // C: is taken, so D: being free shows every letter borrowed for the letterless volumes was
  // released.
  EXPECT_EQ(CZVVolume::GetFreeVolume(), u'D') << "every borrowed letter was given back";
}

}  // namespace

namespace {

// Both views of one FAT volume: the host folder the file API shows and the image mtools reads.
TEST(TwoViewsTest, MirroredFatVolumeListsTheSameTreeBothWays) {
  zvtesting::MachineBuilder m;
  std::string image = zvtesting::AddDisk(m, 0, 32 * MiB);
  zvtesting::Sfdisk(image, "label: dos\n,16M,6\n");
  // Start sector times 512 gives the byte offset of the only partition.
  const std::uint64_t offset = zvtesting::SfdiskDump(image)[0].start * 512;
  zvtesting::FormatFat(image, offset, 16 * MiB, "VIEWS");
  m.Drive(u'E', zvtesting::DriveKind::Fixed, u"FAT").DiskRegion(u'E', 0, 1);
  m.File(u"E:\\DIR\\A.TXT", "a").File(u"E:\\TOP.TXT", "top");
  m.Build();
  // Copies the host folder's tree into the image, so mtools sees the files the file API created.
  // FatListing prefixes "::/" and marks folders with a trailing slash.
  zvtesting::MirrorFolderIntoFat(image, offset, m.HostPath(u"E:\\"));
  EXPECT_EQ(zvtesting::FatListing(image, offset), (std::vector<std::string>{"::/DIR/", "::/DIR/A.TXT", "::/TOP.TXT"}));
  // Files created as DIR\A.TXT are found under lowercase names.
  EXPECT_TRUE(PathFileExistsW(u"E:\\dir\\a.txt"));
  // The raw view is the same volume: after the label is written there, mtools still reads the tree.
  CZVVolume v;
  ASSERT_TRUE(v.Init(0, 1));
  // This writes the 8 OEM bytes at offset 3 of the FAT boot sector; the listing must still show
  // all three entries.
  ASSERT_TRUE(v.SetOEMID());
  EXPECT_EQ(zvtesting::FatListing(image, offset).size(), 3u) << "the volume still reads";
}

}  // namespace
