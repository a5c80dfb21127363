// Test helpers: error descriptions, power cuts, hex comparisons, handles.
#include "testing/win32_test.h"
#include "testing/powercut.h"

#include <cstdio>

#include "machine/powercut.h"
#include "win/files.h"
#include "win/text.h"

namespace zvtesting {

std::string DescribeError(DWORD code) {
  std::string msg = zvplatform::Utf16ToUtf8(zvplatform::SystemMessage(code));
  return std::to_string(code) + " (" + (msg.empty() ? "no message" : msg) + ")";
}

unsigned FaultSweep(const std::string& op, DWORD error, const std::u16string& pattern,
                    const std::function<void(unsigned n)>& scenario, unsigned limit) {
  for (unsigned n = 1; n <= limit; ++n) {
    ScopedFault fault(op, error, pattern, n);
    scenario(n);
    if (fault.Hits() == 0) return n - 1;
  }
  ADD_FAILURE() << "FaultSweep: " << op << " still failing after " << limit << " runs";
  return limit;
}

PowerCutScope::PowerCutScope() { zvplatform::EnableFlushTracking(true); }
PowerCutScope::~PowerCutScope() { zvplatform::EnableFlushTracking(false); }
std::size_t PowerCut() { return zvplatform::CutPower(); }

ScopedPowerCut::ScopedPowerCut(const std::string& ops, const std::u16string& pattern, unsigned n) {
  zvplatform::FaultRule rule{ops, pattern, n, false, ERROR_NOT_READY};
  rule.sideEffect = [dead = dead_] {
    PowerCut();
    *dead = zvplatform::AddFault(zvplatform::FaultRule{"*", {}, 1, true, ERROR_NOT_READY});
  };
  at_ = zvplatform::AddFault(std::move(rule));
}

ScopedPowerCut::~ScopedPowerCut() {
  zvplatform::RemoveFault(at_);
  if (*dead_) zvplatform::RemoveFault(*dead_);
}

namespace {
std::string Hex(const std::uint8_t* p, std::size_t n) {
  std::string out;
  char b[4];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02X", p[i]);
    if (i) out += (i % 16 == 0) ? "\n" : " ";
    out += b;
  }
  return out;
}
}  // namespace

::testing::AssertionResult BytesAt(const void* buf, std::size_t offset, const std::vector<std::uint8_t>& expected) {
  const auto* p = static_cast<const std::uint8_t*>(buf) + offset;
  for (std::size_t i = 0; i < expected.size(); ++i)
    if (p[i] != expected[i]) {
      char at[64];
      std::snprintf(at, sizeof at, "first difference at offset %zu (0x%zX)", offset + i, offset + i);
      return ::testing::AssertionFailure() << at << "\n  actual:\n" << Hex(p, expected.size()) << "\n  expected:\n"
                                           << Hex(expected.data(), expected.size());
    }
  return ::testing::AssertionSuccess();
}

UniqueHandle::~UniqueHandle() {
  if (valid()) CloseHandle(h_);
}

}  // namespace zvtesting
