// CZVString: the library's wide text, a UTF-16 standard string with printf-style formatting, search,
// replace, field extraction and a scratch buffer for system calls that fill a caller's buffer.
#pragma once

#include <memory>

#include "win/text.h"
#include "win/types.h"

namespace zvlib {

class CZVString : public wstring16 {
 public:
  using size_type = wstring16::size_type;
  // Size offered to the system when a caller fills the scratch buffer.
  static constexpr size_type kBufferChars = MAX_PATH;

  CZVString() = default;
  CZVString(const CZVString& other) : wstring16(other) {}  // the scratch buffer stays behind
  CZVString(CZVString&& other) noexcept : wstring16(std::move(static_cast<wstring16&>(other))) {}
  CZVString(const wstring16& text) : wstring16(text) {}
  CZVString(wstring16&& text) noexcept : wstring16(std::move(text)) {}
  CZVString(const WCHAR* text) : wstring16(text) {}
  virtual ~CZVString();

  // Copies the other text up to its first NUL.
  CZVString& operator=(const CZVString& other);
  CZVString& operator=(CZVString&& other) noexcept;
  // A null pointer empties the string.
  CZVString& operator=(const WCHAR* text);
  CZVString& operator=(const wstring16& text);

  using wstring16::operator+=;
  CZVString& operator+=(const CZVString& other);
  // A null pointer changes nothing.
  CZVString& operator+=(const WCHAR* text);

  bool operator!=(const WCHAR* text) const;

  const WCHAR* GetString() const { return c_str(); }
  size_type GetLength() const { return size(); }
  BOOL IsEmpty() const { return empty(); }
  WCHAR GetAt(size_type index) const { return index < size() ? (*this)[index] : WCHAR(0); }
  // -1, 0 or 1 over unsigned 16-bit units; null counts as the empty text.
  int Compare(const WCHAR* text) const;
  int CompareNoCase(const WCHAR* text) const;
  // Non-overlapping occurrences; 0 for null or an empty search text.
  size_type Count(const WCHAR* text) const;

  // Formatting replaces (or appends) the whole result, or leaves the text unchanged on failure.
  template <class... A>
  BOOL Format(const WCHAR* format, const A&... args) {
    const zvplatform::FormatArg list[] = {zvplatform::MakeFormatArg(args)..., zvplatform::FormatArg{}};
    return FormatV(format, zvplatform::FormatArgList(list, sizeof...(A)));
  }
  BOOL FormatV(const WCHAR* format, zvplatform::FormatArgList args);
  template <class... A>
  BOOL AppendFormat(const WCHAR* format, const A&... args) {
    const zvplatform::FormatArg list[] = {zvplatform::MakeFormatArg(args)..., zvplatform::FormatArg{}};
    return AppendFormatV(format, zvplatform::FormatArgList(list, sizeof...(A)));
  }
  BOOL AppendFormatV(const WCHAR* format, zvplatform::FormatArgList args);

  CZVString Left(size_type n) const;
  CZVString Right(size_type n) const;
  CZVString Mid(size_type start, size_type n) const;
  CZVString Mid(size_type start) const;
  BOOL Find(const WCHAR* text, size_type* outPos, size_type start = 0) const;
  BOOL ReverseFind(WCHAR ch, size_type* outPos) const;
  // Next name of a '/'-separated path; runs of '/' count as one separator.
  BOOL Tokenize(size_type& ioPos, CZVString& outToken) const;
  // n-th field (from 1) of a '|'-separated list; empty fields do not count; n = 0 gives an empty field.
  BOOL GetField(CZVString& outField, size_type n) const;

  void Empty() { clear(); }
  void TrimTrailingBackslashes();
  BOOL ReplaceChar(WCHAR oldChar, WCHAR newChar);
  // Resumes each search one unit before the end of the inserted text (see the .cpp).
  BOOL Replace(const WCHAR* oldText, const WCHAR* newText);

  // At least kBufferChars + 1 units holding the text; the same block until ReleaseBuffer.
  WCHAR* GetBuffer();
  // The text becomes the buffer's contents up to its first NUL; false when no buffer is pending.
  BOOL ReleaseBuffer();

 private:
  std::unique_ptr<WCHAR[]> m_pBuffer;
};

// The left text up to its first NUL, then the whole right text.
CZVString operator+(const CZVString& left, const CZVString& right);
// A null right side adds nothing.
CZVString operator+(const CZVString& left, const WCHAR* right);

}  // namespace zvlib
