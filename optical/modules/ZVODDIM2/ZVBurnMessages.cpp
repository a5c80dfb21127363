// libburn's message queue: every message of severity SORRY and above goes to the log as an error.
#include <libburn/libburn.h>

#include "foundation/ZVLog.h"
#include "optical/modules/ZVODDIM2/ZVBurnEngine.h"
#include "win/text.h"

namespace zvlib {

using namespace burn;

int DrainBurnMessages(CZVString* outLast) {
  int taken = 0;
  int code = 0, osError = 0;
  char message[BURN_MSGS_MESSAGE_LEN] = {};
  char severity[80] = {};
  char minimum[] = "SORRY";
  while (burn_msgs_obtain(minimum, &code, message, &osError, severity) > 0) {
    ++taken;
    const CZVString text(zvplatform::Utf8ToUtf16(message));
    CZVLog::GetInstance()->Error(u"libburn %hs 0x%x: %s", severity, static_cast<unsigned>(code), text);
    if (outLast) *outLast = text;
  }
  return taken;
}

}  // namespace zvlib
