// A power cut at a chosen platform call, for sweeps over the writes of a whole operation.
#pragma once

#include <memory>
#include <string>

#include "testing/win32_test.h"

namespace zvtesting {

// A power cut at the n-th call of `ops` (names separated by '|': a fault rule's op takes such a
// list) on a path matching `pattern`, inside a PowerCutScope: that call fails, the files go back
// to what was flushed (PowerCut), and every later platform call fails with ERROR_NOT_READY until
// the scope ends, as a machine without power does nothing more.
class ScopedPowerCut {
 public:
  ScopedPowerCut(const std::string& ops, const std::u16string& pattern, unsigned n);
  ~ScopedPowerCut();
  ScopedPowerCut(const ScopedPowerCut&) = delete;
  ScopedPowerCut& operator=(const ScopedPowerCut&) = delete;
  bool Cut() const { return *dead_ != 0; }

 private:
  int at_;
  std::shared_ptr<int> dead_ = std::make_shared<int>(0);  // the rule failing every call after the cut
};

}  // namespace zvtesting
