// Platform-internal face of the real drives (platform/include/sim/burner.h is the public one): the
// file view of a letter bound to one.
#pragma once

#include "machine/machine.h"
#include "win/types.h"

namespace zvplatform::burners {

// Whether machine.xml binds the letter to a real drive.
bool Bound(const machine::Machine& m, WCHAR letter);
// 0 when the medium holds an ISO 9660 tree, which is then the letter's file view (extracted
// again whenever the medium changed); else ERROR_NOT_READY.
DWORD FileViewError(const machine::Machine& m, WCHAR letter);
// Volume name and serial number of the medium's ISO 9660 tree; ERROR_NOT_READY as FileViewError.
DWORD VolumeInfo(const machine::Machine& m, WCHAR letter, std::u16string* label, DWORD* serial);

}  // namespace zvplatform::burners
