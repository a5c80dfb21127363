// Version resources of PE files: finding the RT_VERSION resource in a PE image, and walking a
// version block (VS_VERSIONINFO) by a query path as VerQueryValueW does.
#pragma once

#include <string_view>
#include <vector>

#include "win/types.h"

namespace zvplatform::pe {

constexpr WORD kRtVersion = 16;
constexpr DWORD kFixedFileInfoSignature = 0xFEEF04BD;

// The bytes of the first version resource of a PE32 or PE32+ file; ERROR_RESOURCE_TYPE_NOT_FOUND
// (1813) when the file has none, ERROR_BAD_FORMAT (11) when it is not a PE file.
DWORD FindVersionResource(const std::vector<BYTE>& file, std::vector<BYTE>& out);

// Walks `block` (a VS_VERSIONINFO) along `subBlock`: "\" gives the fixed file info, otherwise the
// backslash-separated keys are matched case-insensitively from the root's children. `value`
// points into `block`; `length` is in bytes for binary values and in characters (with the
// terminator) for text values, as VerQueryValueW reports them.
bool QueryValue(const BYTE* block, DWORD blockSize, std::u16string_view subBlock, const void** value, UINT* length);

}  // namespace zvplatform::pe
