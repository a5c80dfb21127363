// CZVString: the library's wide text. Sections: assignment, queries, formatting, substrings and
// search, editing, scratch buffer.
#include "foundation/ZVString.h"

#include <algorithm>
#include <memory>
#include <new>

namespace zvlib {

namespace {
// Text of a possibly embedded-NUL string up to its first NUL.
wstring16 UpToNul(const wstring16& s) { return wstring16(s.c_str()); }
}  // namespace

// A pending scratch buffer goes with the string.
CZVString::~CZVString() = default;

// ---- assignment

CZVString& CZVString::operator=(const CZVString& other) {
  if (this != &other) assign(other.c_str());
  return *this;
}

CZVString& CZVString::operator=(CZVString&& other) noexcept {
  wstring16::operator=(std::move(static_cast<wstring16&>(other)));
  resize(std::min(size(), find(u'\0')));  // as a copy: the text up to its first NUL
  return *this;
}

CZVString& CZVString::operator=(const WCHAR* text) {
  if (text)
    assign(text);
  else
    clear();
  return *this;
}

CZVString& CZVString::operator=(const wstring16& text) {
  assign(text);
  return *this;
}

CZVString& CZVString::operator+=(const CZVString& other) {
  append(other);
  return *this;
}

CZVString& CZVString::operator+=(const WCHAR* text) {
  if (text) append(text);
  return *this;
}

bool CZVString::operator!=(const WCHAR* text) const { return !text || compare(text) != 0; }

CZVString operator+(const CZVString& left, const CZVString& right) {
  CZVString result(UpToNul(left));
  result.append(right);
  return result;
}

CZVString operator+(const CZVString& left, const WCHAR* right) {
  CZVString result(left);
  if (right) result.append(right);
  return result;
}

// ---- queries

int CZVString::Compare(const WCHAR* text) const {
  const std::u16string_view other = text ? std::u16string_view(text) : std::u16string_view();
  // char16_t compares as unsigned, which is what the caller expects of the order.
  const int r = std::u16string_view(*this).compare(other);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int CZVString::CompareNoCase(const WCHAR* text) const { return _wcsicmp(c_str(), text ? text : u""); }

CZVString::size_type CZVString::Count(const WCHAR* text) const {
  if (!text || !*text) return 0;
  const size_type len = zvplatform::WideLength(text);
  size_type n = 0;
  for (size_type p = find(text); p != npos; p = find(text, p + len)) ++n;
  return n;
}

// ---- formatting

// One pass of the engine into a scratch text: it fails as a whole (-1) or yields the whole result,
// which is what measuring first and formatting into a buffer of that size would give.
BOOL CZVString::FormatV(const WCHAR* format, zvplatform::FormatArgList args) {
  if (!format) return FALSE;
  try {
    wstring16 result;
    if (zvplatform::FormatInto(result, format, args) < 0) return FALSE;
    result.resize(std::min(result.size(), result.find(u'\0')));  // the text ends at its first NUL
    wstring16::operator=(std::move(result));
  } catch (const std::bad_alloc&) {
    return FALSE;
  }
  return TRUE;
}

// Formats in place after the text; the appended part ends at its first NUL, as FormatV's result does.
BOOL CZVString::AppendFormatV(const WCHAR* format, zvplatform::FormatArgList args) {
  if (!format) return FALSE;
  const size_type start = size();
  try {
    if (zvplatform::FormatInto(*this, format, args) < 0) return FALSE;
  } catch (const std::bad_alloc&) {
    resize(start);
    return FALSE;
  }
  const size_type nul = find(u'\0', start);
  if (nul != npos) resize(nul);
  return TRUE;
}

// ---- substrings and search

CZVString CZVString::Left(size_type n) const { return CZVString(substr(0, n)); }

CZVString CZVString::Right(size_type n) const {
  n = std::min(n, size());
  return CZVString(substr(size() - n));
}

CZVString CZVString::Mid(size_type start, size_type n) const {
  if (start >= size()) return CZVString();
  return CZVString(substr(start, n));
}

CZVString CZVString::Mid(size_type start) const { return Mid(start, npos); }

BOOL CZVString::Find(const WCHAR* text, size_type* outPos, size_type start) const {
  if (!text || !outPos) return FALSE;
  const size_type p = find(text, start);
  if (p == npos) return FALSE;
  *outPos = p;
  return TRUE;
}

BOOL CZVString::ReverseFind(WCHAR ch, size_type* outPos) const {
  if (!outPos) return FALSE;
  const size_type p = rfind(ch);
  if (p == npos) return FALSE;
  *outPos = p;
  return TRUE;
}

namespace {
// One name of a separated list from `pos`: separators before it are skipped, the position ends
// after the separators that follow it. Only separators from `pos` on give one empty token.
bool NextToken(const wstring16& s, WCHAR sep, wstring16::size_type& pos, wstring16& token) {
  if (pos >= s.size()) return false;
  wstring16::size_type begin = s.find_first_not_of(sep, pos);
  if (begin == wstring16::npos) begin = s.size();
  wstring16::size_type end = s.find(sep, begin);
  if (end == wstring16::npos) end = s.size();
  token.assign(s, begin, end - begin);
  pos = s.find_first_not_of(sep, end);
  if (pos == wstring16::npos) pos = s.size();
  return true;
}
}  // namespace

BOOL CZVString::Tokenize(size_type& ioPos, CZVString& outToken) const {
  wstring16 token;
  if (!NextToken(*this, u'/', ioPos, token)) return FALSE;
  outToken = CZVString(std::move(token));
  return TRUE;
}

BOOL CZVString::GetField(CZVString& outField, size_type n) const {
  if (empty()) return FALSE;
  if (n == 0) {
    outField.Empty();
    return TRUE;
  }
  size_type pos = 0;
  wstring16 field;
  for (size_type i = 0; i < n; ++i) {
    if (!NextToken(*this, u'|', pos, field)) return FALSE;
  }
  outField = CZVString(std::move(field));
  return TRUE;
}

// ---- editing

void CZVString::TrimTrailingBackslashes() {
  const size_type last = find_last_not_of(u'\\');
  erase(last == npos ? 0 : last + 1);
}

BOOL CZVString::ReplaceChar(WCHAR oldChar, WCHAR newChar) {
  BOOL replaced = FALSE;
  for (WCHAR& c : *this) {
    if (c == oldChar) {
      c = newChar;
      replaced = TRUE;
    }
  }
  return replaced;
}

// The search resumes at p + len(new) - len(old) + 1, so a match formed by the tail of the inserted
// text and the characters after it is replaced too; a resume position below 0 ends the scan.
BOOL CZVString::Replace(const WCHAR* oldText, const WCHAR* newText) {
  if (!oldText || !newText) return FALSE;
  const auto oldLen = static_cast<long long>(zvplatform::WideLength(oldText));
  const auto newLen = static_cast<long long>(zvplatform::WideLength(newText));
  size_type p = find(oldText, 0);
  while (p != npos) {
    replace(p, static_cast<size_type>(oldLen), newText, static_cast<size_type>(newLen));
    const long long resume = static_cast<long long>(p) + newLen - oldLen + 1;
    if (resume < 0) break;
    p = find(oldText, static_cast<size_type>(resume));
  }
  return TRUE;
}

// ---- scratch buffer

WCHAR* CZVString::GetBuffer() {
  if (m_pBuffer) return m_pBuffer.get();
  const size_type units = std::max(size(), kBufferChars) + 1;
  m_pBuffer.reset(new (std::nothrow) WCHAR[units]());
  if (m_pBuffer) std::copy(begin(), end(), m_pBuffer.get());
  return m_pBuffer.get();
}

BOOL CZVString::ReleaseBuffer() {
  if (!m_pBuffer) return FALSE;
  std::unique_ptr<WCHAR[]> buffer = std::move(m_pBuffer);
  assign(buffer.get());
  return TRUE;
}

}  // namespace zvlib
