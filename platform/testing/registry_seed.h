// Seeding the registry of the active machine in tests, in the store's own text form:
//   zvtesting::SeedRegistry(R"([HKEY_LOCAL_MACHINE\SOFTWARE\Vendor]
//   "InstallPath"=sz:"C:\\Program Files\\Vendor"
//   "Version"=dword:00000007
//   )");
// Key paths are physical (a 32-bit view key is written with its Wow6432Node). Values are added to
// what the store holds. Fails the current test on malformed text or a refused write.
#pragma once

#include <string_view>

namespace zvtesting {

void SeedRegistry(std::string_view text);

}  // namespace zvtesting
