// The splitter's log calls: capture for tests; the process log once it is open.
#include "splitter/trace.h"

#include <algorithm>
#include <utility>

#include "foundation/ZVLog.h"
#include "win/errors.h"

namespace zvfilecopier::splitlog {
namespace {
ScopedCapture* g_capture = nullptr;
}

ScopedCapture::ScopedCapture() { g_capture = this; }
ScopedCapture::~ScopedCapture() { g_capture = nullptr; }

std::vector<std::u16string> ScopedCapture::Texts(Kind kind) const {
  std::vector<std::u16string> out;
  for (const Line& l : m_lines)
    if (l.kind == kind) out.push_back(l.text);
  return out;
}

bool ScopedCapture::Has(Kind kind, const std::u16string& text) const {
  return std::any_of(m_lines.begin(), m_lines.end(), [&](const Line& l) { return l.kind == kind && l.text == text; });
}


void Emit(Kind kind, std::u16string text) {
  if (g_capture) g_capture->m_lines.push_back(Line{kind, std::move(text)});
}

void Write(Kind kind, const WCHAR* format, zvplatform::FormatArgList args) {
  const DWORD code = GetLastError();
  if (g_capture) Emit(kind, zvplatform::FormatString(format, args));
  zvlib::CZVLog* log = zvlib::CZVLog::GetInstance();
  switch (kind) {
    case Kind::Entering: log->EnteringV(format, args); break;
    case Kind::Info: log->InfoV(format, args); break;
    case Kind::Warning: log->WarningV(format, args); break;
    case Kind::Error: log->ErrorV(code, format, args); break;
    default: break;
  }
}

int WriteExit(int value) {
  if (g_capture) Emit(Kind::Exiting, zvplatform::Format(u"RETURNED %d", value));
  return zvlib::CZVLog::GetInstance()->Exiting(value);
}

LONG ExitingCode(LONG value) {
  const DWORD code = static_cast<DWORD>(value);
  if (g_capture) Emit(Kind::Exiting, zvplatform::Format(u"... RETURNED %d(0x%08x)", static_cast<int>(value), code));
  zvlib::CZVLog::GetInstance()->Exiting(code);
  return value;
}

long long WriteExit(long long value) {
  if (g_capture) Emit(Kind::Exiting, zvplatform::Format(u"RETURNED %I64d", value));
  return zvlib::CZVLog::GetInstance()->Exiting(value);
}

void Variable(const WCHAR* name, long long value) {
  if (g_capture) Emit(Kind::Variable, zvplatform::Format(u"Variable %s=%I64d", name, value));
  zvlib::CZVLog::GetInstance()->Variable(name, static_cast<LONGLONG>(value));
}

}  // namespace zvfilecopier::splitlog
