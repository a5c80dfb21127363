// Files of the fuzz targets' machines: the input bytes written through the file API.
#pragma once

#include <cstddef>
#include <cstdint>

#include "win/files.h"

namespace zvfuzz {

inline bool WriteBytes(const WCHAR* path, const std::uint8_t* data, std::size_t size) {
  HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(h, data, static_cast<DWORD>(size), &written, nullptr) && written == size;
  CloseHandle(h);
  return ok;
}

}  // namespace zvfuzz
