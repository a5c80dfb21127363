// The disk layer's log lines, read back from the process log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "disks/ZVDisk.h"
#include "disks/ZVVolume.h"
#include "foundation/ZVLog.h"
#include "platform/testing/disk_fixtures.h"
#include "platform/testing/machine_builder.h"
#include "platform/testing/pe_writer.h"
#include "tests/foundation/log_lines.h"
#include "win/clock.h"
#include "win/files.h"
#include "win/modules.h"
#include "win/registry.h"
#include "win/text.h"

using namespace zvlib;

namespace {

constexpr std::uint64_t MiB = 1024 * 1024;

using zvtesting::LogLines;

// The process log at every level, in C:\Logs, while the object lives; Lines() once it is closed.
class ScopedDiskLog {
 public:
  explicit ScopedDiskLog(zvtesting::MachineBuilder& m) : m_(m) {
    m.Drive(u'C').Directory(u"C:\\App").Directory(u"C:\\Logs");
    std::string ini = "\xFF\xFE";  // UTF-16LE settings: every level
    for (char c : std::string("[log]\r\nloglevel=63\r\n")) ini += {c, '\0'};
    m.File(u"C:\\App\\ZV_LOG.INI", ini);
  }
  // After the machine is built.
  bool Open() {
    zvplatform::SetProgramPath(u"C:\\App\\client.exe");
    log_.SetLogFile(CZVString(u"C:\\Logs\\disk"));
    if (!log_.Open(TRUE, FALSE) || !log_.IsOpen()) return false;
    file_ = log_.GetCurrentFile();
    return true;
  }
  ~ScopedDiskLog() { Close(); }
  std::vector<std::u16string> Lines() {
    Close();
    return LogLines(m_.HostPath(file_));
  }

 private:
  void Close() {
    log_.Close(FALSE);
    zvplatform::SetProgramPath(u"");
  }
  zvtesting::MachineBuilder& m_;
  CZVLog& log_ = *CZVLog::GetInstance();
  CZVString file_;
};

// Each expected line must come, in this order, as the whole line after its time stamp.
void ExpectInOrder(const std::vector<std::u16string>& lines, std::initializer_list<std::u16string> expected) {
  size_t at = 0;
  for (const auto& want : expected) {
    while (at < lines.size() && lines[at] != want) ++at;
    if (at >= lines.size()) {  // the whole log, to see what came instead
      std::string all;
      for (auto& l : lines) all += zvplatform::Utf16ToUtf8(l) + "\n";
      FAIL() << "missing or out of order: " << zvplatform::Utf16ToUtf8(want) << "\n" << all;
    }
  }
}

TEST(DiskLogTest, OpenEnumerateAndCreateWriteTheirLines) {
  zvtesting::MachineBuilder m;
  std::string image = zvtesting::AddDisk(m, 0, 64 * MiB);
  zvtesting::Sfdisk(image, "label: dos\nstart=63, size=16002, type=7, bootable\n");
  ScopedDiskLog log(m);
  m.Build();
  ASSERT_TRUE(log.Open());
  {
    CZVDisk disk;
    ASSERT_TRUE(disk.Open());
    ASSERT_TRUE(disk.Enumerate());
    ULONGLONG start = 0;
    ASSERT_TRUE(disk.CreatePartition(&start, -1, 2 * 16065 * 512, 0x0C));
  }
  ExpectInOrder(log.Lines(), {
      u"Info:    Disk: 0",
      u"Info:    Not use VDS",
      u"Info:    DiskSize: 67108864 - MinPart: 8225280 - StartPart: 32256",
      u"Exiting   BOOL CZVDisk::Open RETURNED 1",
      u"Info:    Partition 1 (0) - Start: 32256 - Size: 8193024 - Type: 07 - Active: 1",
      u"Info:    Primary unallocated space 1 (0) - Start: 8225280 - Size: 58883584",
      u"Exiting   BOOL CZVDisk::Enumerate RETURNED 1",
      u"Info:    Create partition at 8225280 - Size: 16450560 - Disk Size: 67108864",
  });
}

// A GPT damaged in both copies is refused by Open with a line that says so; an EBR chain that
// loops is listed up to the repeat, with a warning.
TEST(DiskLogTest, DamagedTablesAreRefusedOrCutWithALine) {
  zvtesting::MachineBuilder m;
  std::string gpt = zvtesting::AddDisk(m, 0, 16 * MiB);
  zvtesting::Sgdisk(gpt, {"-n", "1:2048:+4M"});
  zvtesting::ImageFile gptFile(gpt);
  const BYTE broken = 'X';
  ASSERT_TRUE(gptFile.Write(512, &broken, 1));                // primary signature
  ASSERT_TRUE(gptFile.Write(16 * MiB - 512, &broken, 1));     // backup signature
  std::string looping = zvtesting::AddDisk(m, 1, 64 * MiB);
  zvtesting::Sfdisk(looping, "label: dos\n,,5\n,8M,83\n,8M,83\n");
  zvtesting::ImageFile loopFile(looping);
  const std::uint64_t second = zvtesting::SfdiskDump(looping).at(2).start * 512 - MiB;  // its record, 1 MiB before
  auto record = loopFile.Bytes(second, 512);
  record[0x1BE + 16 + 4] = 0x05;  // a link back to the container's first record (relative start 0)
  std::memset(&record[0x1BE + 16 + 8], 0, 4);
  record[0x1BE + 16 + 12] = 1;
  ASSERT_TRUE(loopFile.Write(second, record.data(), 512));
  ScopedDiskLog log(m);
  m.Build();
  ASSERT_TRUE(log.Open());
  {
    CZVDisk damaged;
    EXPECT_FALSE(damaged.Open());
    EXPECT_EQ(damaged.m_Error.m_Code, DWORD(ERROR_INVALID_DATA));
    CZVDisk loop;
    loop.m_DiskNumber = 1;
    ASSERT_TRUE(loop.Open());
    ASSERT_TRUE(loop.Enumerate());
    DWORD logicals = 0;
    for (DWORD i = 0; i < loop.GetPartitionCount(); ++i) {
      const CZVPartition p = loop.GetPartition(i);
      if (!p.m_Unallocated && !p.m_Primary && p.m_Type == 0x83) ++logicals;
    }
    EXPECT_EQ(logicals, 2u) << "each logical partition once";
  }
  const auto lines = log.Lines();
  const std::u16string refused = u"Error: Partition table of disk 0 is damaged - 13 (0000000D)";
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const auto& l) { return l.rfind(refused, 0) == 0; }));
  ExpectInOrder(lines, {u"Warning: Extended boot record chain of disk 1 cut after 2 records: a record links back or to no record"});
}

// The label read names the file system first; the identification of Windows shows both values it
// reads, also when one is missing.
TEST(DiskLogTest, LabelAndWindowsIdentificationWriteTheirLines) {
  zvtesting::MachineBuilder m;
  std::string image = zvtesting::AddDisk(m, 0, 64 * MiB);
  zvtesting::Sfdisk(image, "label: dos\n,16M,6\n");
  zvtesting::FormatFat(image, zvtesting::SfdiskDump(image).at(0).start * 512, 16 * MiB, "DATAFAT");
  ScopedDiskLog log(m);
  m.Windows(6, 1, 7601, 1).WindowsFolder(u"C:\\WINDOWS");
  m.Drive(u'E', zvtesting::DriveKind::Fixed, u"FAT").DiskRegion(u'E', 0, 1);
  m.File(u"C:\\WINDOWS\\EXPLORER.EXE", "MZ").File(u"C:\\WINDOWS\\WIN.INI", "");
  zvtesting::WritePeWithVersion(m.HostPath(u"C:\\WINDOWS\\SYSTEM32\\KERNEL32.DLL"), {});
  m.Build();
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::u16string lab = u"7601.17514.amd64fre.win7sp1_rtm.101119-1850";
  ASSERT_EQ(RegSetValueExW(key, u"BuildLabEx", 0, REG_SZ, reinterpret_cast<const BYTE*>(lab.c_str()),
                           DWORD((lab.size() + 1) * 2)),
            ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_TRUE(log.Open());
  {
    CZVVolume e;
    ASSERT_TRUE(e.InitFromPaths(u"", u"E:\\", 0, 1));
    WCHAR label[20] = {};
    ASSERT_TRUE(e.GetOEMID(label));
    CZVVolume c;
    ASSERT_TRUE(c.InitFromPaths(u"", u"C:\\", 0, 1));
    EXPECT_EQ(c.IdentifyWindows(), 14);
  }
  ExpectInOrder(log.Lines(), {
      u"Info:    File System for E:\\: FAT",
      u"Info:    OEMID: mkfs.fat",
      u"Info:    EditionID: ",
      u"Info:    BuildLabEx: 7601.17514.amd64fre.win7sp1_rtm.101119-1850",
  });
}

}  // namespace
