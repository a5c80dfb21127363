// CZVLogStream: the wide text stream that the stream forms of the log read from and append to.
// A small builder of UTF-16 text (the standard wide streams have no char16_t facets).
#pragma once

#include <concepts>
#include <string>

#include "win/types.h"

namespace zvlib {

class CZVLogStream {
 public:
  CZVLogStream& operator<<(const WCHAR* text) {
    if (text) m_Text += text;
    return *this;
  }
  CZVLogStream& operator<<(const wstring16& text) {
    m_Text += text;
    return *this;
  }
  CZVLogStream& operator<<(WCHAR c) {
    m_Text += c;
    return *this;
  }
  CZVLogStream& operator<<(bool value) { return *this << (value ? u"1" : u"0"); }
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, WCHAR> && !std::same_as<T, char>)
  CZVLogStream& operator<<(T value) {
    const std::string digits = std::to_string(value);
    m_Text.append(digits.begin(), digits.end());
    return *this;
  }

  const wstring16& str() const { return m_Text; }
  void str(const wstring16& text) { m_Text = text; }

 private:
  wstring16 m_Text;
};

}  // namespace zvlib
