// The list of split files on arbitrary bytes: joining never crashes, never writes outside the drive
// it recovers to, and takes only entries whose value reads back as three sound fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "splitter/bigfile.h"
#include "testing/machine_builder.h"
#include "win/files.h"
#include "fuzz_files.h"

namespace {

zvtesting::MachineBuilder* g_machine = nullptr;

std::size_t EntriesOf(const std::string& hostFolder) {
  std::size_t n = 0;
  for (auto it = std::filesystem::recursive_directory_iterator(hostFolder); it != std::filesystem::end(it); ++it) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_machine = new zvtesting::MachineBuilder();
  g_machine->Drive(u'C').Drive(u'E').Build();
  g_machine->File(u"E:\\a.bin.01022026030405.Part1", "ab").File(u"E:\\a.bin.01022026030405.Part2", "cd");
  std::atexit([] { delete g_machine; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 14 || !zvfuzz::WriteBytes(u"C:\\list.ini", data, size)) return 0;
  const std::size_t before = EntriesOf(g_machine->HostPath(u"C:\\"));
  zvfilecopier::CZVSplitBigFile::GetInstance()->RecoverFiles(u"C:\\list.ini", u'E');
  if (EntriesOf(g_machine->HostPath(u"C:\\")) != before) std::abort();  // only drive E is written
  // Keep the parts for the next input: a join removes them.
  g_machine->File(u"E:\\a.bin.01022026030405.Part1", "ab").File(u"E:\\a.bin.01022026030405.Part2", "cd");

  // The value reader on the same bytes taken as UTF-16.
  std::u16string value(size / 2, u'\0');
  for (std::size_t i = 0; i + 1 < size; i += 2) value[i / 2] = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  zvfilecopier::SplitListEntry entry;
  if (zvfilecopier::ParseSplitListValue(value, entry) && (entry.parts < 1 || entry.stamp.size() != 14)) std::abort();
  return 0;
}
