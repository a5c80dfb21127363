// Time stamps of the log: seconds since 1970 (UTC) and their local-time text in strftime conventions.
#pragma once

#include "foundation/ZVString.h"

namespace zvlib {

// The current time as 64-bit seconds since 1970-01-01 UTC.
LONGLONG Now();
// The local time of `time` formatted with the wide strftime conversions, in a buffer of 4096 units;
// empty for a negative time or a result that does not fit.
CZVString FormatTime(const WCHAR* format, LONGLONG time);

}  // namespace zvlib
