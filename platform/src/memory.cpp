// The Win32 virtual memory calls over the host's address space: VirtualAlloc and VirtualFree, with
// the table of regions reserved (a commit must fall inside one; a release names one by its base).
#include "win/memory.h"

#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>

#include "host/host.h"
#include "platform/src/lasterror.h"
#include "win/errors.h"
#include "win/faults.h"

using zvplatform::Fail;

namespace {

// Every size is rounded to this, and every commit range is widened to whole pages of this size.
constexpr std::size_t kPage = 4096;

// One entry per reserved region, keyed by its base and holding its rounded size, which is the size
// VirtualFree later releases.
struct Regions {
  std::mutex mu;
  std::map<std::uintptr_t, std::size_t> sizes;  // base -> bytes
};

Regions& TheRegions() {
  static Regions* const regions = new Regions();  // lives as long as any memory it handed out
  return *regions;
}

// Rounds up to whole pages: 5000 gives 8192, 4096 stays 4096, 0 stays 0.
std::size_t RoundUp(std::size_t bytes) { return (bytes + kPage - 1) / kPage * kPage; }

// Only a host -ENOMEM becomes ERROR_NOT_ENOUGH_MEMORY; any other host failure is reported as a bad
// parameter.
DWORD MemoryError(int hostError) { return hostError == -ENOMEM ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_PARAMETER; }

}  // namespace

LPVOID VirtualAlloc(LPVOID lpAddress, SIZE_T dwSize, DWORD flAllocationType, DWORD flProtect) {
  if (zvplatform::FaultFires("VirtualAlloc")) return nullptr;
  const DWORD kinds = flAllocationType & (MEM_COMMIT | MEM_RESERVE);
  const bool reserveOnly = kinds == MEM_RESERVE;
  // PAGE_NOACCESS is allowed only for a pure reservation, an address only for a pure commit, and
  // the size bound keeps RoundUp from overflowing.
  if (dwSize == 0 || kinds == 0 || (flAllocationType & ~(MEM_COMMIT | MEM_RESERVE)) != 0 ||
      !(flProtect == PAGE_READWRITE || (reserveOnly && flProtect == PAGE_NOACCESS)) ||
      (lpAddress != nullptr && kinds != MEM_COMMIT) || dwSize > SIZE_MAX - kPage)
    return Fail(ERROR_INVALID_PARAMETER, static_cast<LPVOID>(nullptr));
  const zvplatform::host::HostCalls& host = zvplatform::host::Calls();
  Regions& regions = TheRegions();
  if (lpAddress == nullptr) {
    if (kinds == MEM_COMMIT) return Fail(ERROR_INVALID_ADDRESS, static_cast<LPVOID>(nullptr));  // nothing reserved
    const std::size_t bytes = RoundUp(dwSize);
    int error = 0;
    void* base = host.reserve(bytes, &error);
    if (base == nullptr) return Fail(MemoryError(error), static_cast<LPVOID>(nullptr));
    if (!reserveOnly) {
      if (const int r = host.commit(base, bytes); r < 0) {
        // A failed commit gives back the fresh reservation, since it was never recorded and could
        // not be freed later.
        host.release(base, bytes);
        return Fail(MemoryError(r), static_cast<LPVOID>(nullptr));
      }
    }
    std::lock_guard lock(regions.mu);
    // The region is recorded only after reserve and commit both succeed.
    regions.sizes[reinterpret_cast<std::uintptr_t>(base)] = bytes;
    SetLastError(0);
    return base;
  }
  // Pages of a region reserved before: from the page holding the address to the one holding its end.
  const auto at = reinterpret_cast<std::uintptr_t>(lpAddress);
  // Example: address 0x10010 with size 0x2000 gives first 0x10000 and end RoundUp(0x12010) =
  // 0x13000, so three pages are committed.
  const std::uintptr_t first = at / kPage * kPage;
  const std::uintptr_t end = RoundUp(at + dwSize);
  {
    std::lock_guard lock(regions.mu);
    // upper_bound finds the first base above `first`; the entry before it is the region with the
    // largest base at or below `first`.
    auto it = regions.sizes.upper_bound(first);
    if (it == regions.sizes.begin()) return Fail(ERROR_INVALID_ADDRESS, static_cast<LPVOID>(nullptr));
    --it;
    // `end < first` catches address wraparound; the range must also end inside that region.
    if (end < first || end > it->first + it->second) return Fail(ERROR_INVALID_ADDRESS, static_cast<LPVOID>(nullptr));
  }
  if (const int r = host.commit(reinterpret_cast<void*>(first), end - first); r < 0)
    return Fail(MemoryError(r), static_cast<LPVOID>(nullptr));
  SetLastError(0);
  // The page-aligned start is returned, which can lie below the address passed in.
  return reinterpret_cast<LPVOID>(first);
}

BOOL VirtualFree(LPVOID lpAddress, SIZE_T dwSize, DWORD dwFreeType) {
  if (zvplatform::FaultFires("VirtualFree")) return FALSE;
  if (dwFreeType != MEM_RELEASE || dwSize != 0) return Fail(ERROR_INVALID_PARAMETER);
  Regions& regions = TheRegions();
  std::size_t bytes = 0;
  {
    std::lock_guard lock(regions.mu);
    // Only an exact region base is accepted; an address inside a region is an invalid address.
    const auto it = regions.sizes.find(reinterpret_cast<std::uintptr_t>(lpAddress));
    if (it == regions.sizes.end()) return Fail(ERROR_INVALID_ADDRESS);
    bytes = it->second;
    // The entry is removed under the lock before the host release, so two frees of one base cannot
    // both release it.
    regions.sizes.erase(it);
  }
  zvplatform::host::Calls().release(lpAddress, bytes);
  SetLastError(0);
  return TRUE;
}
