// The raw NTFS reader on a damaged NTFS image (boot sector, MFT records): the read ends, never reads
// outside a buffer or the volume, and its list has finite paths. The input is a list of byte patches
// (tests/disks/support/damaged_images.h).
#include <cstddef>
#include <cstdint>

#include "tests/disks/support/damaged_images.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zvtesting::ListDamaged(zvtesting::NtfsBase(), data, size);
  return 0;
}
