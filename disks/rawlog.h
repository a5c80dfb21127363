// Warnings of the raw volume readers: what they skip of a damaged volume goes to the process log.
#pragma once

#include <string>

#include "win/text.h"

namespace zvlib {

void RawLogLine(const std::u16string& text);

template <class... A>
void RawLogWarning(const WCHAR* format, const A&... args) {
  RawLogLine(zvplatform::Format(format, args...));
}

}  // namespace zvlib
