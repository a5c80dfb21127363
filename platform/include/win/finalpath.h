// The path an open file or folder handle reaches (Windows Vista's GetFinalPathNameByHandleW):
// where two paths that are written otherwise lead to the same place.
#pragma once

#include "win/types.h"

// The path of what the handle names, every link on the way followed, each name as it is written on
// its drive: "\\?\C:\dir\file", or "\\?\UNC\server\share\file" on a share. Only
// FILE_NAME_NORMALIZED | VOLUME_NAME_DOS (0) is served, any other flag 87. Answers the length
// without the terminating zero, or the size needed with it when the buffer is too small; 0 on a
// failure (a device's handle: ERROR_INVALID_FUNCTION).
constexpr DWORD FILE_NAME_NORMALIZED = 0x0;
constexpr DWORD VOLUME_NAME_DOS = 0x0;
DWORD GetFinalPathNameByHandleW(HANDLE hFile, LPWSTR lpszFilePath, DWORD cchFilePath, DWORD dwFlags);
