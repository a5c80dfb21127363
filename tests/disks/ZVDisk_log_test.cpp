// The disk layer's log lines, read back from the process log.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "disks/ZVDisk.h"
#include "foundation/ZVLog.h"
#include "platform/testing/disk_fixtures.h"
#include "platform/testing/machine_builder.h"
#include "win/clock.h"
#include "win/files.h"
#include "win/text.h"

using namespace zvlib;

namespace {

constexpr std::uint64_t MiB = 1024 * 1024;

// The log as text lines with the time stamp and the indentation removed.
std::vector<std::u16string> LogLines(const std::string& hostFile) {
  std::ifstream in(hostFile, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::u16string text;
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) text += char16_t(BYTE(bytes[i]) | BYTE(bytes[i + 1]) << 8);
  std::vector<std::u16string> lines;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find(u"\r\n", pos);
    if (end == std::u16string::npos) end = text.size();
    std::u16string line = text.substr(pos, end - pos);
    if (line.size() > 22 && line[0] == u'[') line = line.substr(22);
    size_t first = line.find_first_not_of(u' ');
    lines.push_back(first == std::u16string::npos ? u"" : line.substr(first));
    pos = end + 2;
  }
  return lines;
}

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
