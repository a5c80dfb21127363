// Platform-internal helpers shared by the COM sources.
#pragma once

#include <string>

#include "win/types.h"

namespace zvplatform::com {

// The default value (REG_SZ or REG_EXPAND_SZ, unexpanded) of `root`\`subKey`; false when absent.
bool ReadDefaultValue(HKEY root, const std::u16string& subKey, std::u16string* value);
// Whether the calling thread called CoInitialize (and not yet the matching CoUninitialize).
bool ThreadInitialized();

}  // namespace zvplatform::com
