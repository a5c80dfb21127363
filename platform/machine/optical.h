// Platform-internal face of the simulated optical drives (platform/include/sim/opticaldrive.h is
// the public one): what the file view, the volume information and the storage controls of
// \\.\X: ask of a drive.
#pragma once

#include <cstdint>
#include <string>

#include "machine/machine.h"
#include "win/types.h"

namespace zvplatform::optical {

// Whether machine.xml declares an optical drive on the letter.
bool Declared(const machine::Machine& m, WCHAR letter);
// 0 when the drive's files can be read (a written session in the closed tray, spun up), else
// ERROR_NOT_READY. A letter without an optical drive answers 0.
DWORD FileViewError(const machine::Machine& m, WCHAR letter);
// Volume name and serial number of the disc; ERROR_NOT_READY as FileViewError.
DWORD VolumeInfo(const machine::Machine& m, WCHAR letter, std::u16string* label, DWORD* serial);

// The storage controls. A handle that holds the volume lock is named by `holder` (unique in the
// machine: process id and object number).
DWORD CheckVerify(const machine::Machine& m, WCHAR letter);
DWORD MediaRemoval(const machine::Machine& m, WCHAR letter, bool prevent);
DWORD LockVolume(const machine::Machine& m, WCHAR letter, const std::string& holder);
DWORD UnlockVolume(const machine::Machine& m, WCHAR letter, const std::string& holder);
// Whether a handle other than `holder` holds the volume lock (a holder whose process ended holds nothing).
bool LockedByOther(const machine::Machine& m, WCHAR letter, const std::string& holder);
// Appends a line to the drive's call log.
void Log(const machine::Machine& m, WCHAR letter, const std::string& line);

// Volume name (Joliet when present, else primary) and a serial number from the volume descriptors
// of an ISO 9660 image: `data` holds the image from sector 16 on. False when there is no primary
// volume descriptor.
bool ReadVolumeDescriptors(const std::uint8_t* data, std::size_t size, std::u16string* label, DWORD* serial);

// A letter's file view `folder` (a host folder inside the machine folder) removed with everything
// in it and made again, empty, through the descriptor of the folder that holds it, opened below the
// machine folder with no link on the way: a link put in the place of a folder on the way fails it,
// and what it leads to is never removed. The new folder opened for its name only (the caller closes
// it), or a negative errno.
int RenewView(const machine::Machine& m, const std::string& folder);

// Extracts the files of the ISO 9660 image open as `image` (a file or a device; Joliet names
// preferred) into the folder open as `folder`, every name made relative to its folder's descriptor
// and none followed when it is a link. -EINVAL when the image is not ISO 9660; a negative
// descriptor is answered as it is.
int ExtractImage(int image, int folder);

}  // namespace zvplatform::optical
