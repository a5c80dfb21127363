// What the fuzz targets share: the check of a property, and the files of their machines (the input
// bytes written through the file API).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "win/files.h"

namespace zvfuzz {

// A property of the target: a failure is a finding.
inline void Check(bool ok) {
  if (!ok) std::abort();
}

inline bool WriteBytes(const WCHAR* path, const std::uint8_t* data, std::size_t size) {
  HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(h, data, static_cast<DWORD>(size), &written, nullptr) && written == size;
  CloseHandle(h);
  return ok;
}

// The bytes of a file of the machine; empty when it cannot be read.
inline std::string ReadBytes(const WCHAR* path) {
  HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  std::string bytes;
  char chunk[4096];
  DWORD got = 0;
  while (h != INVALID_HANDLE_VALUE && ReadFile(h, chunk, sizeof chunk, &got, nullptr) && got > 0) bytes.append(chunk, got);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  return bytes;
}

}  // namespace zvfuzz
