// The library's wide text type as the splitter's records hold it.
#pragma once

#include "foundation/ZVString.h"

namespace zvfilecopier {
using zvlib::CZVString;
}  // namespace zvfilecopier
