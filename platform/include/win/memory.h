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

// Fills with zeros in a way the compiler may not drop as a dead store (secrets leaving memory).
inline PVOID SecureZeroMemory(PVOID ptr, SIZE_T cnt) {
  volatile BYTE* p = static_cast<volatile BYTE*>(ptr);
  while (cnt--) *p++ = 0;
  return ptr;
}
