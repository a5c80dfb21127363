// What the writers of the editions' products put on a machine folder: files by their Windows path,
// string values in the registry store, and the shell's common application-data folder.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "machine/machine.h"

namespace zvplatform::machine {

// The folder SHGetSpecialFolderPathW gives for CSIDL_COMMON_APPDATA, on the Windows folder's drive.
std::u16string CommonAppDataFolder(const WindowsInfo& windows);

// The registry key of a 32-bit program's HKLM\SOFTWARE\<below>: under Wow6432Node on a WOW64 machine.
std::u16string SoftwareKey(const Machine& m, std::u16string_view below);

// Writes a file (its folders made) at a Windows path on one of the machine's letter drives. 0 or a
// negative errno (-EINVAL for a path on no drive of the machine).
int WriteDriveFile(const Machine& m, std::u16string_view winPath, std::string_view contents);
int MakeDriveFolder(const Machine& m, std::u16string_view winPath);

// Sets REG_SZ values of the key `hklmPath` below HKEY_LOCAL_MACHINE (created as needed) in the
// machine's registry store. 0 or a negative errno (-EINVAL for a store that does not parse).
int SetRegistryStrings(const Machine& m, std::u16string_view hklmPath,
                       const std::vector<std::pair<std::u16string, std::u16string>>& values);

}  // namespace zvplatform::machine
