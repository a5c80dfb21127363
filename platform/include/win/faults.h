// Faults on demand: any platform service can be told to fail. A rule names the operation (the
// Win32 function name: "CreateFileW", "WriteFile", "DeviceIoControl"…), optionally a path or device
// pattern (Windows form, case-insensitive, with * and ?), and which matching call fails: the N-th
// next one only (transient) or every one from the N-th on (persistent). Rules count their hits so a
// test can assert that its fault fired.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "win/types.h"

namespace zvplatform {

struct FaultRule {
  std::string op;            // operation name; "*" matches every operation
  std::u16string pattern;    // empty: any path or device
  unsigned nth = 1;          // 1: the next matching call
  bool persistent = false;   // keep failing after the first hit
  DWORD error = 0;           // the Win32 error the call answers
  // Side effect of a failing ReadFile/WriteFile: transfer this many bytes before failing
  // (a partial write, a short read). SIZE_MAX: none.
  std::size_t partialBytes = SIZE_MAX;
  // Any other side effect (the medium removed, the tray opened), run when the rule fires.
  std::function<void()> sideEffect;
  // False: a probe, whose firing runs only the side effect while the call goes on as if no rule
  // were there (a signal at a chosen call).
  bool fails = true;
};

// Adds a rule; answers its id.
int AddFault(FaultRule rule);
void RemoveFault(int id);
void ClearFaults();
// Times the rule fired (also after it was removed, until ClearFaults).
unsigned FaultHits(int id);
// Calls the rule matched, fired or not, while it is in the table: a rule that never fires counts
// how often an operation runs on a path.
unsigned FaultCalls(int id);

// What a fired rule asks of the call.
struct FaultHit {
  DWORD error = 0;
  std::size_t partialBytes = SIZE_MAX;
};

// The one line at the top of every entry point: true when a rule fires for this call; then the
// thread's last error is set to the rule's error and `hit` (when given) says what to do.
bool FaultFires(std::string_view op, std::u16string_view path = {}, FaultHit* hit = nullptr);

}  // namespace zvplatform
