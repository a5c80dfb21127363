// Test helpers for Win32-style calls: assertions that print the error code with its message,
// fault scopes, power cuts and byte comparisons with a hex dump.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "win/errors.h"
#include "win/faults.h"
#include "win/types.h"

namespace zvtesting {

// "2 (The system cannot find the file specified.)"
std::string DescribeError(DWORD code);

inline bool Win32Ok(BOOL ok) { return ok != FALSE; }
inline bool Win32Ok(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

// The rule lives as long as the scope; Hits() says how often it fired.
class ScopedFault {
 public:
  explicit ScopedFault(zvplatform::FaultRule rule) : id_(zvplatform::AddFault(std::move(rule))) {}
  ScopedFault(std::string op, DWORD error, std::u16string pattern = u"", unsigned nth = 1, bool persistent = false)
      : ScopedFault(zvplatform::FaultRule{std::move(op), std::move(pattern), nth, persistent, error, SIZE_MAX, {}}) {}
  ~ScopedFault() { zvplatform::RemoveFault(id_); }
  ScopedFault(const ScopedFault&) = delete;
  ScopedFault& operator=(const ScopedFault&) = delete;
  unsigned Hits() const { return zvplatform::FaultHits(id_); }
  unsigned Calls() const { return zvplatform::FaultCalls(id_); }

 private:
  int id_;
};

// The fault sweep: runs `scenario(n)` with call n of `op` failing with `error` (n = 1, 2, 3 …) until
// a run in which the fault no longer fires, i.e. the scenario makes fewer than n such calls. The
// scenario checks its own outcome each time (the failure reported, no success claimed, nothing
// lost after a resume). Answers the number of runs in which the fault fired.
unsigned FaultSweep(const std::string& op, DWORD error, const std::u16string& pattern,
                    const std::function<void(unsigned n)>& scenario, unsigned limit = 100000);

// Flush tracking for the scope; PowerCut() then drops what was never flushed.
class PowerCutScope {
 public:
  PowerCutScope();
  ~PowerCutScope();
  PowerCutScope(const PowerCutScope&) = delete;
  PowerCutScope& operator=(const PowerCutScope&) = delete;
};
// Cuts every tracked file back to its length at its last FlushFileBuffers and deletes the files
// created and never flushed; answers how many files changed.
std::size_t PowerCut();

// Compares `expected` with buf[offset…]; on a mismatch the failure shows both as hex with `why`.
::testing::AssertionResult BytesAt(const void* buf, std::size_t offset, const std::vector<std::uint8_t>& expected);
inline void ExpectBytes(const void* buf, std::size_t offset, const std::vector<std::uint8_t>& expected,
                        const std::string& why) {
  EXPECT_TRUE(BytesAt(buf, offset, expected)) << why;
}

// A handle closed at the end of the scope.
class UniqueHandle {
 public:
  explicit UniqueHandle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  ~UniqueHandle();
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  HANDLE get() const { return h_; }
  bool valid() const { return Win32Ok(h_); }
  operator HANDLE() const { return h_; }

 private:
  HANDLE h_;
};

}  // namespace zvtesting

// The call must succeed (non-zero BOOL, valid HANDLE); on failure the last error is printed.
#define ZV_WIN32_CHECK_(expr, check)                                                              \
  do {                                                                                           \
    auto zv_result_ = (expr);                                                                    \
    DWORD zv_error_ = GetLastError();                                                            \
    check(::zvtesting::Win32Ok(zv_result_)) << #expr << " failed: " << ::zvtesting::DescribeError(zv_error_); \
  } while (0)
#define ASSERT_WIN32_OK(expr) ZV_WIN32_CHECK_(expr, ASSERT_TRUE)
#define EXPECT_WIN32_OK(expr) ZV_WIN32_CHECK_(expr, EXPECT_TRUE)
#define EXPECT_LAST_ERROR(code)                                                                  \
  do {                                                                                           \
    DWORD zv_error_ = GetLastError();                                                            \
    EXPECT_EQ(zv_error_, static_cast<DWORD>(code))                                               \
        << "last error " << ::zvtesting::DescribeError(zv_error_) << ", expected "              \
        << ::zvtesting::DescribeError(static_cast<DWORD>(code));                                \
  } while (0)
