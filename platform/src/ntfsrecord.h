// Editing an NTFS file record in memory, for the label of a volume on one of the machine's disks
// (sim/volumes.h); apart so that the fuzz target reaches it.
#pragma once

#include <cstddef>
#include <string>

#include "win/types.h"

namespace zvsim {

// Sets the value of the resident $VOLUME_NAME attribute (type 0x60) of the file record `rec` of
// `size` bytes (a multiple of 512) to `label`, moving the attributes after it and giving the record
// a new update sequence number. False when the record is not a whole "FILE" record, has no such
// attribute or no room for the new value; the buffer is then not to be written back.
bool SetNtfsVolumeName(BYTE* rec, std::size_t size, const std::u16string& label);

}  // namespace zvsim
