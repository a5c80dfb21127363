// The media of libburn as the copy sees them: MMC profiles and drive roles as the device layer's
// media flags, and the status a writer reports.
#pragma once

#include <cstddef>

#include "win/types.h"

namespace zvlib {

// The writer's media status: blank, holding data that an erase removes (the copy asks first), or
// closed or written once (never written again).
constexpr LONG kBurnStatusBlank = 1;
constexpr LONG kBurnStatusErasable = 2;
constexpr LONG kBurnStatusClosed = 3;

// The device layer's media flags.
constexpr DWORD kBurnMediaRewritable = 0x1;
constexpr DWORD kBurnMediaCD = 0x2;
constexpr DWORD kBurnMediaDVD = 0x10;
constexpr DWORD kBurnMediaDVDDL = 0x100;
constexpr DWORD kBurnMediaBD = 0x2000000;
constexpr DWORD kBurnMediaCustom = 0x8000000;

// libburn's drive roles: a real drive, a pseudo-drive on a file it reads and writes, one on a pipe
// it only writes sequentially.
constexpr int kBurnRoleDrive = 1;
constexpr int kBurnRoleRandomAccess = 2;
constexpr int kBurnRoleSequential = 3;

// The media flags of an MMC profile; a pseudo-drive's medium (profile 0xffff) is a custom one.
// 0 for a profile no copy writes (read-only media, none).
inline DWORD BurnMediaFlags(int profile, int role) {
  if (role != kBurnRoleDrive) return kBurnMediaCustom;
  switch (profile) {
    case 0x09: return kBurnMediaCD;                                    // CD-R
    case 0x0a: return kBurnMediaCD | kBurnMediaRewritable;             // CD-RW
    case 0x11: return kBurnMediaDVD;                                   // DVD-R sequential
    case 0x12: return kBurnMediaDVD | kBurnMediaRewritable;            // DVD-RAM
    case 0x13:                                                         // DVD-RW restricted overwrite
    case 0x14: return kBurnMediaDVD | kBurnMediaRewritable;            // DVD-RW sequential
    case 0x15:                                                         // DVD-R DL sequential
    case 0x16: return kBurnMediaDVDDL;                                 // DVD-R DL layer jump
    case 0x1a: return kBurnMediaDVD | kBurnMediaRewritable;            // DVD+RW
    case 0x1b: return kBurnMediaDVD;                                   // DVD+R
    case 0x2a: return kBurnMediaDVDDL | kBurnMediaRewritable;          // DVD+RW DL
    case 0x2b: return kBurnMediaDVDDL;                                 // DVD+R DL
    case 0x41:                                                         // BD-R sequential
    case 0x42: return kBurnMediaBD;                                    // BD-R random
    case 0x43: return kBurnMediaBD | kBurnMediaRewritable;             // BD-RE
    default: return 0;
  }
}

// Media written over in place: libburn calls them blank whatever they hold.
inline bool BurnOverwritable(int profile, int role) {
  if (role == kBurnRoleRandomAccess) return true;
  if (role != kBurnRoleDrive) return false;
  return profile == 0x12 || profile == 0x13 || profile == 0x1a || profile == 0x2a || profile == 0x43;
}

// Whether the first sectors of an overwritable medium hold data: a formatted medium never written
// reads as zeros.
inline bool BurnHoldsData(const char* head, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i)
    if (head[i] != 0) return true;
  return false;
}

}  // namespace zvlib
