// A Win32 code said to a person as a cause: not a Windows call. Beside SystemMessage (errors.h),
// for the texts that name a failure in words with its code after them.
#pragma once

#include "win/types.h"

namespace zvplatform {
// "Access is denied (error 5)": the system's message without its period, then the code; "error
// 1234" alone for a code without a message.
wstring16 SystemReason(DWORD code);
}  // namespace zvplatform
