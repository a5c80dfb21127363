// The $VOLUME_NAME edit of an NTFS file record on arbitrary bytes: the first byte gives the label's
// length, the rest is the record (cut or padded to 1024 bytes). It never reads or writes outside the
// record, and a record it edited is one it can edit again, to the same bytes but the sequence number.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "src/ntfsrecord.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  constexpr std::size_t kRecord = 1024;
  const std::u16string label(data[0] % 40, u'L');
  std::vector<BYTE> record(kRecord, 0);
  std::memcpy(record.data(), data + 1, std::min(size - 1, kRecord));
  if (!zvsim::SetNtfsVolumeName(record.data(), record.size(), label)) return 0;
  std::vector<BYTE> again = record;
  if (!zvsim::SetNtfsVolumeName(again.data(), again.size(), label)) std::abort();
  // Only the update sequence number (and the copies of it at each 512-byte end) may differ.
  const std::size_t usa = std::size_t(record[4] | record[5] << 8);
  for (std::size_t i = 0; i < kRecord; ++i) {
    const bool sequence = i == usa || i == usa + 1 || i % 512 == 510 || i % 512 == 511;
    if (!sequence && again[i] != record[i]) std::abort();
  }
  return 0;
}
