// The splitter's log calls: capture for tests; the process log once it is open.
#include "splitter/trace.h"

#include <algorithm>
#include <utility>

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

bool Active() { return g_capture != nullptr; }

void Emit(Kind kind, std::u16string text) {
  if (g_capture) g_capture->m_lines.push_back(Line{kind, std::move(text)});
}

}  // namespace zvfilecopier::splitlog
