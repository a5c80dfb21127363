// libburn's message queue: every message of severity SORRY and above goes to the log as an error;
// the note of a write thread's end is counted.
#include <libburn/libburn.h>

#include <atomic>

#include "foundation/ZVLog.h"
#include "optical/modules/ZVODDIM2/ZVBurnEngine.h"
#include "win/text.h"

namespace zvlib {

using namespace burn;
namespace {

// libburn's note that a write thread ends: its last touch of the drive and the library follows.
constexpr int kWriteThreadEnded = 0x00020178;
std::atomic<unsigned> g_WriteThreadsEnded{0};
// burn_disc_write's refusals, given before it returns: no write thread was started.
std::atomic<unsigned> g_WritesRefused{0};
// The system's error code that the last message of SORRY and above carried (0 none).
std::atomic<int> g_LastOsError{0};

bool RefusesWrite(int code) {
  switch (code) {
    case 0x00020102:  // a drive operation is still going on
    case 0x0002017c:  // no valid write type
    case 0x00020146:  // a null drive
    case 0x00020181:  // a read-only pseudo-drive
    case 0x00020113:  // capabilities not inquired
    case 0x00020139:  // unsuitable job parameters
    case 0x00020168:  // an unformatted BD-RE
      return true;
    default:
      return false;
  }
}

int SeverityOf(const char* name) {
  int number = 0;
  return burn_text_to_sev(const_cast<char*>(name), &number, 0) > 0 ? number : 0;
}

}  // namespace

unsigned BurnWriteThreadsEnded() { return g_WriteThreadsEnded.load(); }
unsigned BurnWritesRefused() { return g_WritesRefused.load(); }
int TakeBurnOsError() { return g_LastOsError.exchange(0); }

int DrainBurnMessages(CZVString* outLast) {
  static const int kSorry = SeverityOf("SORRY");
  int taken = 0;
  int code = 0, osError = 0;
  char message[BURN_MSGS_MESSAGE_LEN] = {};
  char severity[80] = {};
  char all[] = "ALL";
  while (burn_msgs_obtain(all, &code, message, &osError, severity) > 0) {
    if (code == kWriteThreadEnded) ++g_WriteThreadsEnded;
    if (RefusesWrite(code)) ++g_WritesRefused;
    if (SeverityOf(severity) < kSorry) continue;
    ++taken;
    if (osError) g_LastOsError = osError;
    const CZVString text(zvplatform::Utf8ToUtf16(message));
    CZVLog::GetInstance()->Error(u"libburn %hs 0x%x: %s", severity, static_cast<unsigned>(code), text);
    if (outLast) *outLast = text;
  }
  return taken;
}

}  // namespace zvlib
