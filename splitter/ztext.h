// The library's wide text type as the splitter's records hold it.
#pragma once

#include <string>

namespace zvfilecopier {
using CZVString = std::u16string;
}  // namespace zvfilecopier
