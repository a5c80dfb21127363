// Platform-internal helpers shared by the COM sources.
#pragma once

#include <string>

#include "win/types.h"

namespace zvplatform::com {

// The default value (REG_SZ or REG_EXPAND_SZ, unexpanded) of `root`\`subKey`; false when absent.
bool ReadDefaultValue(HKEY root, const std::u16string& subKey, std::u16string* value);
// The same for a named value (nullptr: the default value).
bool ReadTextValue(HKEY root, const std::u16string& subKey, const char16_t* valueName, std::u16string* value);
// Deletes `root`\`subKey` with everything below it; ERROR_SUCCESS also when it did not exist.
LONG DeleteKeyTree(HKEY root, const std::u16string& subKey);
// Whether `root`\`subKey` exists and has sub-keys.
bool HasSubKeys(HKEY root, const std::u16string& subKey);
// Whether the calling thread called CoInitialize (and not yet the matching CoUninitialize).
bool ThreadInitialized();

}  // namespace zvplatform::com
