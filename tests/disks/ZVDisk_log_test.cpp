// The disk layer's log lines, read back from the process log.
#include <gtest/gtest.h>

#include "disks/ZVDisk.h"
#include "foundation/ZVLog.h"
#include "platform/testing/disk_fixtures.h"
#include "platform/testing/machine_builder.h"
#include "tests/foundation/log_lines.h"
#include "win/clock.h"
#include "win/files.h"
#include "win/modules.h"
#include "win/text.h"

using namespace zvlib;

namespace {

constexpr std::uint64_t MiB = 1024 * 1024;

using zvtesting::LogLines;

TEST(DiskLogTest, OpenEnumerateAndCreateWriteTheirLines) {
  zvtesting::MachineBuilder m;
  std::string image = zvtesting::AddDisk(m, 0, 64 * MiB);
  zvtesting::Sfdisk(image, "label: dos\nstart=63, size=16002, type=7, bootable\n");
  m.Drive(u'C').Directory(u"C:\\App").Directory(u"C:\\Logs");
  std::string ini = "\xFF\xFE";  // UTF-16LE settings: every level
  for (char c : std::string("[log]\r\nloglevel=63\r\n")) ini += {c, '\0'};
  m.File(u"C:\\App\\ZV_LOG.INI", ini);
  m.Build();
  zvplatform::SetProgramPath(u"C:\\App\\client.exe");
  CZVLog& log = *CZVLog::GetInstance();
  log.SetLogFile(CZVString(u"C:\\Logs\\disk"));
  ASSERT_TRUE(log.Open(TRUE, FALSE));
  ASSERT_TRUE(log.IsOpen());
  const CZVString file = log.GetCurrentFile();
  {
    CZVDisk disk;
    ASSERT_TRUE(disk.Open());
    ASSERT_TRUE(disk.Enumerate());
    ULONGLONG start = 0;
    ASSERT_TRUE(disk.CreatePartition(&start, -1, 2 * 16065 * 512, 0x0C));
  }
  log.Close(FALSE);
  zvplatform::SetProgramPath(u"");
  auto lines = LogLines(m.HostPath(file));
  // The lines in the order they must come, each the whole line after its time stamp.
  const std::u16string expected[] = {
      u"Info:    Disk: 0",
      u"Info:    Not use VDS",
      u"Info:    DiskSize: 67108864 - MinPart: 8225280 - StartPart: 32256",
      u"Exiting   BOOL CZVDisk::Open RETURNED 1",
      u"Info:    Partition 1 (0) - Start: 32256 - Size: 8193024 - Type: 07 - Active: 1",
      u"Info:    Primary unallocated space 1 (0) - Start: 8225280 - Size: 58883584",
      u"Exiting   BOOL CZVDisk::Enumerate RETURNED 1",
      u"Info:    Create partition at 8225280 - Size: 16450560 - Disk Size: 67108864",
  };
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

}  // namespace
