// Sizes of a split: bytes as signed 64-bit values, media in whole MB. One "fits" rule serves the
// validation, the catalog's folder test and the layout, so that what the validation lets through
// can always be laid out and no medium ever holds more than its size.
#pragma once

#include "win/types.h"

namespace zvfilecopier {

constexpr LONGLONG kBytesPerMB = 1048576;

constexpr LONGLONG SplitBytes(DWORD dwSplitSizeMB) { return static_cast<LONGLONG>(dwSplitSizeMB) * kBytesPerMB; }

// Whole MB with the fraction dropped, as every size in the log is shown.
constexpr LONGLONG ToMB(LONGLONG llBytes) { return llBytes / kBytesPerMB; }

// True when `llBytes` fit on a medium of `dwSplitSizeMB`. Strict, in bytes: a medium always keeps
// some room, a file of the medium's size or more is a big file, and no sum of sizes rounded down
// to whole MB can push a medium past its size.
constexpr bool FitsOnMedium(LONGLONG llBytes, DWORD dwSplitSizeMB) { return llBytes < SplitBytes(dwSplitSizeMB); }

// Greatest size that still fits in `llRoom` free bytes (the fit queries take a bound, inclusive).
constexpr LONGLONG FitLimit(LONGLONG llRoom) { return llRoom - 1; }

}  // namespace zvfilecopier
