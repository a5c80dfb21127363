// ComputeFileCrc32: the CRC-32 of a whole file, used to compare a copied file with its source.
// The hash engine's CRC-32 (ISA-L: the values of zlib's crc32 and Boost's crc_32_type, several times
// faster) over large reads keeps verification near the speed of the medium; the chunk size does not
// change the result.
#include <isa-l/crc.h>

#include <cstdint>
#include <memory>
#include <new>

#include "foundation/ZVCrypto.h"
#include "foundation/ZVHandles.h"
#include "foundation/ZVLog.h"
#include "win/files.h"

namespace zvlib {

namespace {
constexpr DWORD kCrcFailure = 0xFFFFFFFFu;
constexpr DWORD kChunk = 1u << 20;
}  // namespace

DWORD ComputeFileCrc32(LPCWSTR pszPath) {
  if (!pszPath) return kCrcFailure;
  // Shares reading and writing, as the C runtime opens a file for reading.
  CZVHandle file(CreateFileW(pszPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file.IsValid()) return kCrcFailure;
  std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[kChunk]);
  std::uint32_t crc = 0;
  bool ok = buffer != nullptr;
  if (!ok) CZVLog::GetInstance()->Error(u"Found an exception with %s.", u"out of memory");
  while (ok) {
    DWORD got = 0;
    if (!ReadFile(file.Get(), buffer.get(), kChunk, &got, nullptr)) {
      // A read failure is a failure, never the CRC of what was read so far.
      CZVLog::GetInstance()->Error(u"Failed to open file %s", pszPath);
      ok = false;
    } else if (got == 0) {
      break;
    } else {
      crc = crc32_gzip_refl(crc, buffer.get(), got);
    }
  }
  if (!file.Close()) CZVLog::GetInstance()->Error(u"file %s was not closed.", pszPath);
  return ok ? static_cast<DWORD>(crc) : kCrcFailure;
}

}  // namespace zvlib
