// The reader of an image's file records on arbitrary bytes taken for an image: it ends, reads
// nothing outside the image, and finds no more files than the image's directories could hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_files.h"
#include "optical/iso/IsoExtents.h"
#include "testing/machine_builder.h"
#include "win/files.h"

namespace {

zvtesting::MachineBuilder* g_machine = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_machine = new zvtesting::MachineBuilder();
  g_machine->Drive(u'C').Build();
  std::atexit([] { delete g_machine; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 20 || !zvfuzz::WriteBytes(u"C:\\image.iso", data, size)) return 0;
  HANDLE h = CreateFileW(u"C:\\image.iso", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 0;
  zviso::IsoImageExtents extents;
  const BOOL ok = zviso::ReadImageExtents(h, extents);
  CloseHandle(h);
  // A file record takes 34 bytes at least, and every directory is read once.
  if (ok && (extents.primary.size() + extents.joliet.size()) * 34 > 2 * size) std::abort();
  return 0;
}
