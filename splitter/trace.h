// The splitter's log calls: one place that formats the system's lines and hands them to the
// process log, and lets a test read the lines of one split without parsing the log file.
#pragma once

#include <string>
#include <vector>

#include "win/text.h"
#include "win/types.h"

namespace zvfilecopier::splitlog {

enum class Kind { Entering, Exiting, Info, Warning, Error, Variable };

struct Line {
  Kind kind;
  std::u16string text;
};

// Collects every line written while it lives (test use; one at a time).
class ScopedCapture {
 public:
  ScopedCapture();
  ~ScopedCapture();
  ScopedCapture(const ScopedCapture&) = delete;
  ScopedCapture& operator=(const ScopedCapture&) = delete;
  const std::vector<Line>& Lines() const { return m_lines; }
  // Texts of the lines of one kind, in order.
  std::vector<std::u16string> Texts(Kind kind) const;
  bool Has(Kind kind, const std::u16string& text) const;

 private:
  friend void Emit(Kind, std::u16string);
  friend bool Active();
  std::vector<Line> m_lines;
};

bool Active();
void Emit(Kind kind, std::u16string text);

template <class... A>
void Entering(const WCHAR* signature, const A&... a) {
  if (Active()) Emit(Kind::Entering, zvplatform::Format(signature, a...));
}
template <class T>
T Exiting(T value) {
  if (Active()) Emit(Kind::Exiting, zvplatform::Format(u"RETURNED %I64d", static_cast<long long>(value)));
  return value;
}
template <class... A>
void Info(const WCHAR* format, const A&... a) {
  if (Active()) Emit(Kind::Info, zvplatform::Format(format, a...));
}
template <class... A>
void Warning(const WCHAR* format, const A&... a) {
  if (Active()) Emit(Kind::Warning, zvplatform::Format(format, a...));
}
template <class... A>
void Error(const WCHAR* format, const A&... a) {
  if (Active()) Emit(Kind::Error, zvplatform::Format(format, a...));
}
inline void Variable(const WCHAR* name, long long value) {
  if (Active()) Emit(Kind::Variable, zvplatform::Format(u"Variable %s=%I64d", name, value));
}

}  // namespace zvfilecopier::splitlog
