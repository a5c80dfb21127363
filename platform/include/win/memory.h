// Virtual memory: address space reserved at once and committed as a structure grows, so that the
// structure never moves; memory committed reads as zeros until written. And the zeroing of secrets.
#pragma once

#include "win/types.h"

constexpr DWORD MEM_COMMIT = 0x00001000;
constexpr DWORD MEM_RESERVE = 0x00002000;
constexpr DWORD MEM_RELEASE = 0x00008000;
constexpr DWORD PAGE_NOACCESS = 0x01;
constexpr DWORD PAGE_READWRITE = 0x04;

// Served: a new region (lpAddress NULL) reserved, or reserved and committed, and pages committed
// inside a region reserved before (MEM_COMMIT with lpAddress; the answer is its page). Sizes round
// up to whole pages. Read-write only (no access for a reservation alone); anything else is refused
// with error 87; an address outside every region with 487; no memory left: 8.
LPVOID VirtualAlloc(LPVOID lpAddress, SIZE_T dwSize, DWORD flAllocationType, DWORD flProtect);
// Served: MEM_RELEASE of a whole region, by its base and a size of 0 (else error 87).
BOOL VirtualFree(LPVOID lpAddress, SIZE_T dwSize, DWORD dwFreeType);

// ---- file mappings

constexpr DWORD FILE_MAP_WRITE = 0x0002;
constexpr DWORD FILE_MAP_READ = 0x0004;
constexpr DWORD FILE_MAP_ALL_ACCESS = 0x000F001F;
// Views start at multiples of this.
constexpr DWORD kAllocationGranularity = 0x10000;

// Served: an unnamed PAGE_READWRITE mapping of a file on a drive open for reading and writing, of
// the size given (not 0). A size beyond the file's end extends the file first, with zeros whose
// room is reserved on the host, so that a store through a view never meets a full disk later: a
// drive or host without the room answers 112 then. Anything else is refused with 87 (a device, a
// folder, a name, other protections), a handle without both accesses with 5. NULL on failure.
HANDLE CreateFileMappingW(HANDLE hFile, LPSECURITY_ATTRIBUTES lpAttributes, DWORD flProtect,
                          DWORD dwMaximumSizeHigh, DWORD dwMaximumSizeLow, LPCWSTR lpName);
// A view of `dwNumberOfBytesToMap` bytes (0: to the mapping's end) from an offset that is a multiple
// of kAllocationGranularity (else 1132), within the mapping (else 5); FILE_MAP_WRITE or
// FILE_MAP_ALL_ACCESS. A store through the view is the file's contents at once for every reader of
// the file, and stays so when the process dies. The view outlives the mapping's handle.
LPVOID MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess, DWORD dwFileOffsetHigh, DWORD dwFileOffsetLow,
                     SIZE_T dwNumberOfBytesToMap);
// Ends a view by its base address (another address: 487).
BOOL UnmapViewOfFile(LPCVOID lpBaseAddress);

namespace zvplatform {
// Whether the view at `base` lost its file: a store met no file behind it (another process cut the
// file shorter), and since then the view is memory of its own, its stores reaching no file. Where
// Windows raises an in-page error at that store, the process goes on and the owner asks here.
bool ViewLost(LPCVOID base);
}  // namespace zvplatform

// Fills with zeros in a way the compiler may not drop as a dead store (secrets leaving memory).
inline PVOID SecureZeroMemory(PVOID ptr, SIZE_T cnt) {
  volatile BYTE* p = static_cast<volatile BYTE*>(ptr);
  while (cnt--) *p++ = 0;
  return ptr;
}
