// The copy engine's set-up for `copy` and `resume`: its configuration, and the target the user names.
#pragma once

#include <string>

#include "filecopier/FCConfig.h"

namespace zvclient {

zvfilecopier::FCConfig ConfigFor();
// Whether the target text names the disc writer ("cd", "dvd").
bool NamesOptical(const std::u16string& t);

}  // namespace zvclient
