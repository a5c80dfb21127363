// zvclient stopped on demand at a chosen call, for the tests that stop a copy at each step:
//   ZV_KILL_AT_SYNC=N         kills the process (SIGKILL, no clean-up at all) at its N-th
//                             FlushFileBuffers, a write of the session database or of its record;
//   ZV_INTERRUPT_AT=OP|PATH|N Ctrl-C (SIGINT) at the N-th call of OP on a path matching PATH (a
//                             Windows pattern), which then goes on: a stop at an exact moment.
// Linked only into zvclient_killable.
#include <csignal>
#include <cstdlib>
#include <string>
#include <utility>

#include "win/faults.h"
#include "win/text.h"

namespace {

int KillAtSync() {
  const char* at = std::getenv("ZV_KILL_AT_SYNC");
  if (!at || std::atol(at) <= 0) return 0;
  zvplatform::FaultRule rule;
  rule.op = "FlushFileBuffers";
  rule.nth = static_cast<unsigned>(std::atol(at));
  rule.sideEffect = [] { std::raise(SIGKILL); };
  return zvplatform::AddFault(std::move(rule));
}

int InterruptAt() {
  const char* at = std::getenv("ZV_INTERRUPT_AT");
  if (!at) return 0;
  const std::string text = at;
  const std::size_t first = text.find('|'), second = text.rfind('|');
  if (first == std::string::npos || second == first) return 0;
  zvplatform::FaultRule rule;
  rule.op = text.substr(0, first);
  rule.pattern = zvplatform::Utf8ToUtf16(text.substr(first + 1, second - first - 1));
  rule.nth = static_cast<unsigned>(std::atol(text.c_str() + second + 1));
  rule.fails = false;
  rule.sideEffect = [] { std::raise(SIGINT); };
  return zvplatform::AddFault(std::move(rule));
}

const int kRules = KillAtSync() + InterruptAt();

}  // namespace
