// The splitter's log calls: the system's lines go to the process log, and a test can read the
// lines of one split without parsing the log file.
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
  std::vector<Line> m_lines;
};

void Emit(Kind kind, std::u16string text);
// One line to the process log (and to a capture): `format` is one of the splitter's own texts.
void Write(Kind kind, const WCHAR* format, zvplatform::FormatArgList args);
int WriteExit(int value);
long long WriteExit(long long value);  // a 64-bit value, whole

#define ZV_SPLITLOG_FORM(Name, K)                                                                    \
  template <class... A>                                                                             \
  void Name(const WCHAR* format, const A&... a) {                                                   \
    const zvplatform::FormatArg list[] = {zvplatform::MakeFormatArg(a)..., zvplatform::FormatArg{}}; \
    Write(K, format, zvplatform::FormatArgList(list, sizeof...(A)));                                \
  }
ZV_SPLITLOG_FORM(Entering, Kind::Entering)
ZV_SPLITLOG_FORM(Info, Kind::Info)
ZV_SPLITLOG_FORM(Warning, Kind::Warning)
ZV_SPLITLOG_FORM(Error, Kind::Error)
#undef ZV_SPLITLOG_FORM

// The exit line of the innermost Entering; returns the value unchanged. A 64-bit value is written
// whole, never cut to 32 bits.
template <class T>
T Exiting(T value) {
  if constexpr (sizeof(T) > sizeof(int))
    WriteExit(static_cast<long long>(value));
  else
    WriteExit(static_cast<int>(value));
  return value;
}
// The code form of the exit line (" ... RETURNED %d(0x%08x)"); returns the value unchanged.
LONG ExitingCode(LONG value);
void Variable(const WCHAR* name, long long value);

}  // namespace zvfilecopier::splitlog
