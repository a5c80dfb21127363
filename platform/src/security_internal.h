// Privilege state of the process for other platform parts (registry hives need SeRestorePrivilege).
#pragma once

#include <string_view>

namespace zvplatform {

// True when the process token holds the privilege and it is enabled.
bool PrivilegeEnabled(std::u16string_view name);

}  // namespace zvplatform
