// Media kinds of the device layer: their flags, labels, default capacities and the configuration
// field naming the burning engine of each kind.
#pragma once

#include "filecopier/FCConfig.h"
#include "win/types.h"

namespace zvfilecopier {

constexpr DWORD kMediaRewritable = 0x1;
constexpr DWORD kMediaCD = 0x2;
constexpr DWORD kMediaDVD = 0x10;
constexpr DWORD kMediaDVDDL = 0x100;
constexpr DWORD kMediaBD = 0x2000000;
constexpr DWORD kMediaCustom = 0x8000000;

struct MediaKind {
  DWORD flag;
  const WCHAR* label;      // null for the rewritable row
  LONGLONG capacityMB;     // the custom row takes the configuration's CustomMediaSize
  int FCConfig::*engine;   // the engine for this kind
};

// The kinds in the order they are tested; the rewritable row last.
extern const MediaKind kMediaKinds[6];

// The first kind whose flag is set in `inFlags`; the rewritable row only with `inWithRewritable`
// and none of the others set. Null when none matches.
const MediaKind* FindMediaKind(DWORD inFlags, bool inWithRewritable);

// Capacity (MB), label and single flag of the first known kind in `inFlags`, S_OK; the custom
// kind's capacity is the configuration's CustomMediaSize (CUSTOM_SIZE without a configuration).
// No known kind: capacity 0 and E_FAIL.
HRESULT GetMediaSizeForType(LONGLONG& outSizeMB, wstring16& outLabel, DWORD& outFlag, const FCConfig* inConfig,
                            DWORD inMediaFlags);

}  // namespace zvfilecopier
