// The raw FAT reader on a damaged FAT32 image (boot sector, FAT, first directories): the read ends,
// never reads outside a buffer or the volume, and its list has finite paths. The input is a list of byte
// patches (tests/disks/support/damaged_images.h).
#include <cstddef>
#include <cstdint>

#include "tests/disks/support/damaged_images.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zvtesting::ListDamaged(zvtesting::Fat32Base(), data, size);
  return 0;
}
