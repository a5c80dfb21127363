// Seeding the registry of the active machine in tests, in the store's own text form:
//   zvtesting::SeedRegistry(R"([HKEY_LOCAL_MACHINE\SOFTWARE\Vendor]
//   "InstallPath"=sz:"C:\\Program Files\\Vendor"
//   "Version"=dword:00000007
//   )");
// Key paths are physical (a 32-bit view key is written with its Wow6432Node). Values are added to
// what the store holds. Fails the current test on malformed text or a refused write.
#pragma once

#include <string>
#include <string_view>

#include "win/types.h"

namespace zvtesting {

void SeedRegistry(std::string_view text);

// The keys and values below `rootName`\`subKey` of the active machine, read through the registry
// API, in the same text form (without the store's first line; the keys above `subKey` stand as
// bare key lines), for comparing whole trees. Empty when the key does not exist.
std::string RegistryText(HKEY root, std::u16string_view rootName, std::u16string_view subKey);

}  // namespace zvtesting
