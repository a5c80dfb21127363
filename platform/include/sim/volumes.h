// The volumes of the machine's disks as hardware: what the stand-in tools "format.com" and
// "convert.exe" do to the partition region a drive letter is bound to, with the host's own file
// system tools (mkntfs on a scratch volume spliced into the image, mkfs.fat --offset, mtools,
// ntfscp), so that independent tools read the result. Nothing outside the region is written.
#pragma once

#include <string>
#include <string_view>

namespace zvsim {

// Formats the partition region that `letter` is bound to (a letter defined at run time, a mount
// point set on a drive root, or a machine drive on a disk partition) with `fileSystem` ("NTFS",
// "FAT32" or "FAT", any case) and `label`, and empties the letter's file view. False with a
// message, nothing written, when the letter is bound to no partition region or the file system is
// unknown; false with a message when a host tool fails.
bool FormatVolume(char16_t letter, std::u16string_view fileSystem, std::u16string_view label, std::string* message);

// Converts the FAT volume on `letter` to NTFS, keeping its label and its files: they are copied
// out, the region is formatted with NTFS and they are copied back. A volume that is not FAT, or
// whose files lie in folders (which the host's tools cannot put back), is refused with a message
// before anything is written.
bool ConvertVolumeToNtfs(char16_t letter, std::string* message);

// Writes `label` into the file system of the partition region that `letter` is bound to, where
// the system keeps it: a FAT volume's boot sector and root folder (mlabel), an NTFS volume's
// $Volume record and its mirror. kNotOnADisk: the letter is bound to no partition region, or the
// region holds neither file system; nothing written.
enum class LabelResult { kWritten, kNotOnADisk, kFailed };
LabelResult LabelVolume(char16_t letter, std::u16string_view label, std::string* message);
// Renames `from` to `to` (paths below the root of `letter`, components joined with "\\") in the
// raw FAT file system of the partition region the letter is bound to, so that the raw view keeps
// the names of the file view; a change of case only goes through a passing name. True when done
// or when there is nothing to rename there: the letter is bound to no region, its volume is not
// FAT, or its raw file system does not hold `from` (a file written through the file view only).
// False with a message when a host tool fails half-way and the old name could not be restored.
bool RenameInRawView(char16_t letter, std::u16string_view from, std::u16string_view to, std::string* message);

}  // namespace zvsim
