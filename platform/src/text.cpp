// Wide text services.
//   1. Conversions: UTF-8 <-> UTF-16, Windows-1252 (own table)
//   2. Case: one table of simple BMP mappings (casefold.inc, made by tools/gen_casefold.py)
//   3. The wide-printf engine and its argument capture
//   4. MultiByteToWideChar / WideCharToMultiByte
//   5. C-runtime helpers: lengths, compares, number parsing
#include "win/text.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "machine/paths.h"
#include "win/errors.h"

namespace zvplatform {
namespace {

// ---- 1. Conversions -------------------------------------------------------------------------

constexpr char32_t kReplacement = 0xFFFD;

// One UTF-8 sequence at s[0..n): returns the bytes consumed (>= 1). An invalid sequence gives
// U+FFFD for its maximal valid prefix (the usual practice, so one bad byte costs one character).
std::size_t DecodeUtf8(const unsigned char* s, std::size_t n, char32_t& cp, bool& invalid) {
  // The first byte decides the length: below 0x80 is ASCII, 0xC2..0xDF, 0xE0..0xEF and 0xF0..0xF4
  // start sequences of two, three and four bytes, and any other byte (a stray continuation, 0xC0,
  // 0xC1, 0xF5 and up) is invalid alone. Example: C3 A9 gives cp = 0x03, then (0x03 << 6) | 0x29 =
  // 0xE9.
  const unsigned b0 = s[0];
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t need;
  // `lo` and `hi` bound only the second byte and then reset to 0x80..0xBF, so the narrowed bounds
  // for E0, ED, F0 and F4 reject their cases at the first continuation byte.
  unsigned lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;       // overlong
    else if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;       // overlong
    else if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    cp = kReplacement;
    invalid = true;
    return 1;
  }
  // A missing or out-of-range byte at position k ends the sequence with k bytes consumed, so that
  // byte starts the next sequence. Example: E2 82 41 gives U+FFFD after two bytes, then 'A';
  // truncated input E2 82 also takes both bytes for one U+FFFD.
  for (std::size_t k = 1; k <= need; ++k) {
    const unsigned b = k < n ? s[k] : 0;
    if (k >= n || b < lo || b > hi) {
      cp = kReplacement;
      invalid = true;
      return k;
    }
    cp = (cp << 6) | (b & 0x3F);
    lo = 0x80;
    hi = 0xBF;
  }
  return need + 1;
}

// Code points at or above 0x10000 become a pair holding the high and low ten bits of cp - 0x10000.
// Example U+1F600: 0xF600 gives 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

// `invalid` is only ever set, never cleared, so callers start it false and one flag covers the
// whole string. No byte yields more than one unit, so the reservation is enough.
std::u16string DecodeUtf8String(std::string_view s, bool& invalid) {
  std::u16string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    i += DecodeUtf8(p + i, s.size() - i, cp, invalid);
    AppendUtf16(out, cp);
  }
  return out;
}

// A high surrogate followed by a low one becomes one code point and both units are consumed. Any
// other surrogate becomes U+FFFD (bytes EF BF BD) and sets `invalid`. The reservation is only a
// lower bound, since one unit can need three bytes.
std::string EncodeUtf8String(std::u16string_view s, bool& invalid) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;  // a lone surrogate
      invalid = true;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

// Windows-1252 bytes 0x80..0x9F; every other byte is its own code point. The five bytes that
// Windows-1252 leaves undefined map to the C1 control of the same value, as Windows does.
constexpr char16_t k1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Only bytes 0x80..0x9F go through the table. Every other byte keeps its value as the unit.
char16_t AnsiToUnit(unsigned char b) { return b >= 0x80 && b < 0xA0 ? k1252High[b - 0x80] : b; }

// The Windows-1252 byte of `u`, or -1 when it has none.
int UnitToAnsi(char16_t u) {
  // The reverse of AnsiToUnit: units that are their own byte return at once, and the rest are
  // searched in the 32-entry table, so a unit maps back only if AnsiToUnit can produce it.
  if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) return u;
  for (int i = 0; i < 32; ++i)
    if (k1252High[i] == u) return 0x80 + i;
  return -1;
}

// The OEM code pages a machine may name (machine.xml <windows oemCodePage="…">): bytes 0x80..0xFF
// of code page 437 (United States), then of 850 (Western Europe); bytes below 0x80 are ASCII.
constexpr char16_t kOemHigh[2][128] = {{
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
}, {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0,
    0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,
    0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE,
    0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4,
    0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,
}};

// Only pages 437 and 850 have tables, and nullptr tells MultiByteToWideChar the page is
// unsupported.
const char16_t* OemHigh(UINT codePage) { return codePage == 437 ? kOemHigh[0] : codePage == 850 ? kOemHigh[1] : nullptr; }

// `high` must be a table from OemHigh. Each byte yields exactly one unit.
std::u16string OemToUtf16(std::string_view s, const char16_t* high) {
  std::u16string out;
  out.reserve(s.size());
  for (unsigned char b : s) out.push_back(b < 0x80 ? char16_t(b) : high[b - 0x80]);
  return out;
}

// Each unit yields exactly one byte, with `defaultChar` for a unit that has no byte. `usedDefault`
// is only ever set to true, so callers start it false.
std::string EncodeAnsi(std::u16string_view s, char defaultChar, bool& usedDefault) {
  std::string out;
  out.reserve(s.size());
  for (char16_t u : s) {
    const int b = UnitToAnsi(u);
    if (b < 0) usedDefault = true;
    out.push_back(b < 0 ? defaultChar : static_cast<char>(b));
  }
  return out;
}

// ---- 2. Case ----------------------------------------------------------------------------------

#include "casefold.inc"

}  // namespace

// Ill-formed input becomes U+FFFD and the flag is dropped; MultiByteToWideChar calls
// DecodeUtf8String itself to see it.
std::u16string Utf8ToUtf16(std::string_view s) {
  bool invalid = false;
  return DecodeUtf8String(s, invalid);
}

std::string Utf16ToUtf8(std::u16string_view s) {
  bool invalid = false;
  return EncodeUtf8String(s, invalid);
}

// Host names that are not valid UTF-8 keep every byte: each byte of an invalid sequence becomes
// kEscapedByte plus that byte, which HostNameOfWindows turns back into the same byte. `invalid` is
// declared inside the loop because DecodeUtf8 only sets it, so each sequence is judged on its own.
std::u16string WindowsNameOfHost(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    bool invalid = false;
    const std::size_t n = DecodeUtf8(p + i, s.size() - i, cp, invalid);
    if (!invalid) {
      AppendUtf16(out, cp);
    } else {
      for (std::size_t k = 0; k < n; ++k) out.push_back(static_cast<char16_t>(kEscapedByte + p[i + k]));
    }
    i += n;
  }
  return out;
}

// With no escaped unit, the string is plain UTF-16. Otherwise each run between escaped units is
// encoded as UTF-8, and each escaped unit is written as the single byte it carries, giving back
// the bytes WindowsNameOfHost read.
std::string HostNameOfWindows(std::u16string_view s) {
  if (std::none_of(s.begin(), s.end(), IsEscapedByte)) return Utf16ToUtf8(s);
  std::string out;
  std::size_t from = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A unit that pairs with the high surrogate before it is that pair's, not a byte.
    if (!IsEscapedByte(s[i]) || (i > 0 && s[i - 1] >= 0xD800 && s[i - 1] <= 0xDBFF)) continue;
    out += Utf16ToUtf8(s.substr(from, i - from));
    out.push_back(static_cast<char>(s[i] - kEscapedByte));
    from = i + 1;
  }
  return out + Utf16ToUtf8(s.substr(from));
}

// One unit per byte through AnsiToUnit; the Windows-1252 table serves as the ANSI page.
std::u16string AnsiToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (char c : s) out.push_back(AnsiToUnit(static_cast<unsigned char>(c)));
  return out;
}

// Unmappable units become '?'. `usedDefault` may be null.
std::string Utf16ToAnsi(std::u16string_view s, bool* usedDefault) {
  bool used = false;
  std::string out = EncodeAnsi(s, '?', used);
  if (usedDefault) *usedDefault = used;
  return out;
}

namespace {
// Inlined where a whole name is folded: the exported functions are called through the symbol table.
inline WCHAR UpperOf(WCHAR c) { return static_cast<WCHAR>(c + kUpperPages[kUpperIndex[c >> 8]][c & 0xFF]); }
}  // namespace

// The unit's high byte picks a page through the index table and its low byte picks the amount
// added to the unit. The sum is cast back to 16 bits.
WCHAR ToUpper(WCHAR c) { return UpperOf(c); }
WCHAR ToLower(WCHAR c) { return static_cast<WCHAR>(c + kLowerPages[kLowerIndex[c >> 8]][c & 0xFF]); }
// Folding is uppercasing, so every case-insensitive comparison here ranks by uppercased units.
WCHAR FoldCase(WCHAR c) { return ToUpper(c); }

// ASCII, most names, without the table: only 'a' to 'z' change there.
void FoldCaseInto(std::u16string_view in, WCHAR* out) {
  // Writes exactly in.size() units to `out`, and the caller provides the room.
  for (const WCHAR c : in)
    *out++ = c < 0x80 ? static_cast<WCHAR>(c - (c >= u'a' && c <= u'z' ? 0x20 : 0)) : UpperOf(c);
}

// Maps unit by unit, so the length never changes and no mapping spans two units.
std::u16string ToLower(std::u16string_view s) {
  std::u16string out(s);
  for (auto& c : out) c = ToLower(c);
  return out;
}

std::u16string ToUpper(std::u16string_view s) {
  std::u16string out(s);
  for (auto& c : out) c = ToUpper(c);
  return out;
}

// Units equal as they stand are equal folded: only the others are looked up (paths compared in a
// sorted set share long prefixes).
int CompareNoCase(std::u16string_view a, std::u16string_view b) {
  // Order follows the numeric value of the uppercased units. When one string is a prefix of the
  // other, the shorter sorts first: "ab" against "AB_" gives -1.
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;
    const WCHAR x = UpperOf(a[i]), y = UpperOf(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Folding never changes length, so a length difference decides at once.
bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && UpperOf(a[i]) != UpperOf(b[i])) return false;
  return true;
}

// Each pattern unit becomes one step. Under file-name rules a `*` before '.' may not take the
// name's last dot, `?` matches no dot, and a '.' before `*`, `?` or the end may also match the end
// of the name. Under plain rules `*` and `?` match any units. Literal units are stored folded, to
// be compared with the folded name unit.
WildcardPattern::WildcardPattern(std::u16string_view pattern, Rules rules) {
  steps_.reserve(pattern.size());
  const bool names = rules == Rules::kFileName;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const WCHAR c = pattern[i];
    const WCHAR next = i + 1 < pattern.size() ? pattern[i + 1] : 0;
    Token t = Token::kUnit;
    if (c == u'*') t = names && next == u'.' ? Token::kAnyToLastDot : Token::kAny;
    else if (c == u'?') t = names ? Token::kOneUpToDot : Token::kOne;
    else if (c == u'.' && names && (next == u'*' || next == u'?' || next == 0)) t = Token::kDotOrEnd;
    steps_.push_back(Step{t, t == Token::kUnit ? FoldCase(c) : WCHAR(0)});
  }
}

// A set of pattern positions, advanced one name unit at a time: linear in the name for every
// pattern, never the exponential backtracking of a recursive match.
bool WildcardPattern::Matches(std::u16string_view name) const {
  // now[i] set means steps 0..i-1 have matched the name so far, and now[n] means the whole pattern
  // has. With no dot in the name, `lastDot` is npos and kAnyToLastDot acts as kAny.
  const std::size_t n = steps_.size();
  const std::size_t lastDot = name.rfind(u'.');
  std::vector<unsigned char> now(n + 1), next(n + 1);
  // Steps that may match nothing here: `at` is the name position, before its unit (or the end).
  auto close = [&](std::vector<unsigned char>& set, std::size_t at) {
    const bool end = at == name.size();
    const bool dot = !end && name[at] == u'.';
    // Steps are scanned in increasing order and each sets i + 1, so a run of steps that can match
    // nothing is crossed in one pass. Example, `*.*` on "abc" at the end: step 0 enables 1, step 1
    // (the dot, at the end) enables 2, and step 2 enables 3 = n, a match.
    for (std::size_t i = 0; i < n; ++i) {
      if (!set[i]) continue;
      const Token t = steps_[i].token;
      if (t == Token::kAny || t == Token::kAnyToLastDot || (t == Token::kOneUpToDot && (end || dot)) ||
          (t == Token::kDotOrEnd && end))
        set[i + 1] = 1;
    }
  };
  // Steps that match nothing are passed before any unit is read, so with pattern "*" the empty
  // name matches.
  now[0] = 1;
  close(now, 0);
  for (std::size_t at = 0; at < name.size(); ++at) {
    const WCHAR c = name[at];
    const WCHAR folded = FoldCase(c);
    std::fill(next.begin(), next.end(), 0);
    bool any = false;
    // kAny and kAnyToLastDot take the unit and stay at i, because close does the skip past them.
    // Other steps move to i + 1.
    for (std::size_t i = 0; i < n; ++i) {
      if (!now[i]) continue;
      const Step& s = steps_[i];
      std::size_t to = SIZE_MAX;
      switch (s.token) {
        case Token::kUnit: if (s.unit == folded) to = i + 1; break;
        case Token::kOne: to = i + 1; break;
        case Token::kAny: to = i; break;
        // At the last dot the star cannot take the unit, so the step after it must: "*.txt"
        // against "a.b.txt" lets the star take only "a.b".
        case Token::kAnyToLastDot: if (at != lastDot) to = i; break;
        case Token::kOneUpToDot: if (c != u'.') to = i + 1; break;
        case Token::kDotOrEnd: if (c == u'.') to = i + 1; break;
      }
      if (to != SIZE_MAX) next[to] = any = true;
    }
    // With no live position left, no later unit can bring one back, so the match stops early.
    if (!any) return false;
    now.swap(next);
    close(now, at + 1);
  }
  return now[n] != 0;
}

bool WildcardMatch(std::u16string_view pattern, std::u16string_view name) {
  return WildcardPattern(pattern, WildcardPattern::Rules::kPlain).Matches(name);
}

bool FileNameMatch(std::u16string_view pattern, std::u16string_view name) {
  return WildcardPattern(pattern, WildcardPattern::Rules::kFileName).Matches(name);
}

// Counts units up to the terminator; `s` must not be null.
std::size_t WideLength(const WCHAR* s) {
  std::size_t n = 0;
  while (s[n]) ++n;
  return n;
}

// ---- 3. The wide-printf engine ---------------------------------------------------------------

FormatArg MakeFormatArg(int v) { return FormatArg{FormatArg::Kind::Int32, {.i = v}}; }
FormatArg MakeFormatArg(unsigned v) { return FormatArg{FormatArg::Kind::UInt32, {.u = v}}; }
// A long that fits 32 bits is kept as Int32, so %d accepts it. Only a value outside that range
// needs a 64-bit conversion such as %lld.
FormatArg MakeFormatArg(long v) {
  const bool fits = v >= INT32_MIN && v <= INT32_MAX;
  return FormatArg{fits ? FormatArg::Kind::Int32 : FormatArg::Kind::Int64, {.i = v}};
}
// Same rule for unsigned long: values up to UINT32_MAX stay 32-bit.
FormatArg MakeFormatArg(unsigned long v) {
  return FormatArg{v <= UINT32_MAX ? FormatArg::Kind::UInt32 : FormatArg::Kind::UInt64, {.u = v}};
}
FormatArg MakeFormatArg(long long v) { return FormatArg{FormatArg::Kind::Int64, {.i = v}}; }
FormatArg MakeFormatArg(unsigned long long v) { return FormatArg{FormatArg::Kind::UInt64, {.u = v}}; }
// Small integer types and bool are widened to int, as C varargs do.
FormatArg MakeFormatArg(short v) { return MakeFormatArg(static_cast<int>(v)); }
FormatArg MakeFormatArg(unsigned short v) { return MakeFormatArg(static_cast<int>(v)); }
FormatArg MakeFormatArg(signed char v) { return MakeFormatArg(static_cast<int>(v)); }
FormatArg MakeFormatArg(unsigned char v) { return MakeFormatArg(static_cast<int>(v)); }
FormatArg MakeFormatArg(bool v) { return MakeFormatArg(static_cast<int>(v)); }
FormatArg MakeFormatArg(double v) { return FormatArg{FormatArg::Kind::Double, {.d = v}}; }
FormatArg MakeFormatArg(float v) { return MakeFormatArg(static_cast<double>(v)); }
// char16_t is kept as a wide character and char as a narrow one, zero-extended, and EmitChar
// treats the two differently.
FormatArg MakeFormatArg(char16_t v) { return FormatArg{FormatArg::Kind::WideChar, {.u = v}}; }
FormatArg MakeFormatArg(char v) {
  return FormatArg{FormatArg::Kind::NarrowChar, {.u = static_cast<unsigned char>(v)}};
}
FormatArg MakeFormatArg(const WCHAR* v) { return FormatArg{FormatArg::Kind::WideStr, {.ws = v}}; }
FormatArg MakeFormatArg(WCHAR* v) { return MakeFormatArg(static_cast<const WCHAR*>(v)); }
FormatArg MakeFormatArg(const char* v) { return FormatArg{FormatArg::Kind::NarrowStr, {.ns = v}}; }
FormatArg MakeFormatArg(char* v) { return MakeFormatArg(static_cast<const char*>(v)); }
FormatArg MakeFormatArg(const std::u16string& v) { return MakeFormatArg(std::u16string_view(v)); }
// The view forms carry their length, so EmitString stops there even without a terminator.
FormatArg MakeFormatArg(std::u16string_view v) {
  return FormatArg{FormatArg::Kind::WideStr, {.ws = v.data()}, v.size()};
}
FormatArg MakeFormatArg(const std::string& v) { return MakeFormatArg(std::string_view(v)); }
FormatArg MakeFormatArg(std::string_view v) {
  return FormatArg{FormatArg::Kind::NarrowStr, {.ns = v.data()}, v.size()};
}
FormatArg MakeFormatArg(const void* v) { return FormatArg{FormatArg::Kind::Pointer, {.p = v}}; }
FormatArg MakeFormatArg(std::nullptr_t) { return MakeFormatArg(static_cast<const void*>(nullptr)); }

namespace {

using Kind = FormatArg::Kind;

// Size prefix of one conversion.
enum class Size { None, Char, Short, Long32, Int64, Wide, LongDouble };

// One conversion as Parse reads it: flags, width, precision, size prefix and the conversion unit.
struct Spec {
  bool left = false, plus = false, space = false, alt = false, zero = false;
  int width = 0;
  int precision = -1;  // -1: none
  Size size = Size::None;
  WCHAR conv = 0;
};

// One Engine serves one format call. Run walks the format, Parse reads each conversion into a
// Spec, and Emit takes arguments in order through Next. Any failure stops the run, and FormatInto
// then drops the output.
class Engine {
 public:
  Engine(FormatArgList args) : args_(args) {}

  // Literal units are copied and "%%" gives one '%'. A lone '%' at the end reaches Parse with no
  // conversion unit and fails.
  bool Run(const WCHAR* f, std::u16string& out) {
    while (*f) {
      if (*f != u'%') {
        out.push_back(*f++);
        continue;
      }
      ++f;
      if (*f == u'%') {
        out.push_back(*f++);
        continue;
      }
      Spec s;
      if (!Parse(f, s) || !Emit(s, out)) return false;
    }
    return true;
  }

 private:
  // Arguments are taken strictly left to right, each once. Running out gives nullptr, which every
  // emitter treats as failure; extra arguments are ignored.
  const FormatArg* Next() { return next_ < args_.size() ? &args_[next_++] : nullptr; }

  static bool IsInt(Kind k) { return k == Kind::Int32 || k == Kind::UInt32 || k == Kind::Int64 || k == Kind::UInt64; }
  static bool Is32(Kind k) { return k == Kind::Int32 || k == Kind::UInt32; }

  // A width or precision from `*`: a 32-bit int.
  bool StarValue(int& v) {
    // A UInt32 is read as signed: 0xFFFFFFFF becomes -1, so a `*` width of that value
    // left-justifies in width 1.
    const FormatArg* a = Next();
    if (!a || !Is32(a->kind)) return false;
    const auto x = a->kind == Kind::Int32 ? a->i : static_cast<std::int64_t>(static_cast<std::int32_t>(a->u));
    v = static_cast<int>(x);
    return true;
  }

  // With no digits, `v` becomes 0 and the call succeeds, so "%.d" has precision 0. A value past
  // INT_MAX fails the whole format.
  static bool Digits(const WCHAR*& f, int& v) {
    std::int64_t n = 0;
    while (*f >= u'0' && *f <= u'9') {
      n = n * 10 + (*f++ - u'0');
      if (n > INT_MAX) return false;
    }
    v = static_cast<int>(n);
    return true;
  }

  bool Parse(const WCHAR*& f, Spec& s) {
    // Flags may repeat and come in any order.
    for (;; ++f) {
      if (*f == u'-') s.left = true;
      else if (*f == u'+') s.plus = true;
      else if (*f == u' ') s.space = true;
      else if (*f == u'#') s.alt = true;
      else if (*f == u'0') s.zero = true;
      else break;
    }
    if (*f == u'*') {
      ++f;
      if (!StarValue(s.width)) return false;
      if (s.width < 0) {
        // INT_MIN is refused because its negation does not fit in an int.
        if (s.width == INT_MIN) return false;
        s.left = true;
        s.width = -s.width;
      }
    } else if (!Digits(f, s.width)) {
      return false;
    }
    if (*f == u'.') {
      ++f;
      if (*f == u'*') {
        ++f;
        if (!StarValue(s.precision)) return false;
        if (s.precision < 0) s.precision = -1;  // as if omitted
      } else if (!Digits(f, s.precision)) {
        return false;
      }
    }
    // h and l may be doubled to hh and ll. Any other unit is left for the conversion.
    switch (*f) {
      case u'h':
        ++f;
        s.size = Size::Short;
        if (*f == u'h') ++f, s.size = Size::Char;
        break;
      case u'l':
        ++f;
        s.size = Size::Long32;
        if (*f == u'l') ++f, s.size = Size::Int64;
        break;
      case u'w':
        ++f;
        s.size = Size::Wide;
        break;
      case u'L':
        ++f;
        s.size = Size::LongDouble;  // long double is double on Windows
        break;
      case u'z':
      case u'j':
      case u't':
        ++f;
        s.size = Size::Int64;  // size_t, intmax_t, ptrdiff_t: 64 bits here
        break;
      case u'I':
        ++f;
        if (f[0] == u'6' && f[1] == u'4') f += 2, s.size = Size::Int64;
        else if (f[0] == u'3' && f[1] == u'2') f += 2, s.size = Size::Long32;
        else s.size = Size::Int64;  // pointer-sized
        break;
      default:
        break;
    }
    // A format that ends inside a conversion fails rather than reading past the terminator.
    if (!*f) return false;
    s.conv = *f++;
    return true;
  }

  // Pads to the width, on the right under '-' and otherwise on the left, with '0' on the left only
  // where zeroAllowed. The body is never cut to fit.
  static void Pad(std::u16string& out, std::u16string_view body, const Spec& s, bool zeroAllowed) {
    const std::size_t w = static_cast<std::size_t>(s.width);
    const std::size_t pad = body.size() < w ? w - body.size() : 0;
    if (s.left) {
      out.append(body);
      out.append(pad, u' ');
    } else {
      out.append(pad, zeroAllowed && s.zero ? u'0' : u' ');
      out.append(body);
    }
  }

  // Floating point goes through the C library in the "C" locale, whose conversions agree with the
  // Windows ones for these flags.
  static bool PrintDouble(std::u16string& out, const Spec& s, char conv, double value) {
    // The longest format built is "%-+ #0*.*f" plus NUL, well within 32 bytes. Width and precision
    // go in as arguments, and precision -1 is a negative `*` precision, which C treats as omitted
    // (six digits for %f).
    char fmt[32];
    char* p = fmt;
    *p++ = '%';
    if (s.left) *p++ = '-';
    if (s.plus) *p++ = '+';
    if (s.space) *p++ = ' ';
    if (s.alt) *p++ = '#';
    if (s.zero) *p++ = '0';
    *p++ = '*';
    *p++ = '.';
    *p++ = '*';
    *p++ = conv;
    *p = 0;
    char small[128];
    // snprintf returns the full length. 128 or more means the text was cut, so it is formatted
    // again into a buffer of exactly that size; the ASCII bytes are then widened one unit each.
    const int n = std::snprintf(small, sizeof small, fmt, s.width, s.precision, value);
    if (n < 0) return false;
    const char* text = small;
    std::string large;
    if (static_cast<std::size_t>(n) >= sizeof small) {  // a wide field or a long %f
      large.resize(static_cast<std::size_t>(n) + 1);
      std::snprintf(large.data(), large.size(), fmt, s.width, s.precision, value);
      text = large.data();
    }
    out.append(text, text + n);
    return true;
  }

  // The C rules for %d %u %x %X %o: precision is the minimum of digits (0 of value 0 prints none),
  // '#' adds 0x/0X to a non-zero hex value and a leading 0 to octal, '0' pads after the sign unless
  // '-' or a precision is given.
  static void AppendInteger(std::u16string& out, const Spec& s, bool negative, unsigned long long v) {
    // Digits come out least significant first and are emitted in reverse. Value 0 yields no
    // digits, so the default precision 1 supplies the single '0'. Example %+05d of 42: prefix "+",
    // two digits and a pad of 2 zeros after the sign give "+0042".
    const unsigned base = s.conv == u'x' || s.conv == u'X' ? 16 : (s.conv == u'o' ? 8 : 10);
    const char* digitChars = s.conv == u'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    char digits[24];
    int n = 0;
    for (unsigned long long x = v; x; x /= base) digits[n++] = digitChars[x % base];
    const int precision = s.precision < 0 ? 1 : s.precision;
    int zeros = precision > n ? precision - n : 0;
    // Under '#', an octal value gets one leading zero only when precision has not given it one:
    // %#o of 8 is "010", and %#.0o of 0 is "0".
    if (base == 8 && s.alt && zeros == 0 && (n == 0 || digits[n - 1] != '0')) zeros = 1;
    const bool isSigned = s.conv == u'd' || s.conv == u'i';
    const char16_t* prefix = negative                    ? u"-"
                             : isSigned && s.plus        ? u"+"
                             : isSigned && s.space       ? u" "
                             : base == 16 && s.alt && v  ? (s.conv == u'X' ? u"0X" : u"0x")
                                                         : u"";
    const std::size_t prefixLen = std::char_traits<char16_t>::length(prefix);
    const std::size_t body = prefixLen + static_cast<std::size_t>(zeros + n);
    const std::size_t pad = static_cast<std::size_t>(s.width) > body ? static_cast<std::size_t>(s.width) - body : 0;
    const bool zeroPad = s.zero && !s.left && s.precision < 0;
    if (!s.left && !zeroPad) out.append(pad, u' ');
    out.append(prefix, prefixLen);
    if (zeroPad) out.append(pad, u'0');
    out.append(static_cast<std::size_t>(zeros), u'0');
    while (n > 0) out.push_back(static_cast<char16_t>(digits[--n]));
    if (s.left) out.append(pad, u' ');
  }

  // A 64-bit argument needs a 64-bit size (ll, I64, z, j, t or bare I). A 32-bit argument serves
  // any size: it is widened by its own signedness, then cut to the size. So %hhd of 200 gives -56,
  // and %u of -1 gives 4294967295.
  bool EmitInteger(const Spec& s, std::u16string& out) {
    const FormatArg* a = Next();
    if (!a || !IsInt(a->kind)) return false;
    const bool wide = s.size == Size::Int64;
    if (!wide && !Is32(a->kind)) return false;  // would be truncated on Windows
    if (s.size == Size::Wide || s.size == Size::LongDouble) return false;
    // The value as 64 bits, extended by the argument's own signedness.
    const std::uint64_t bits = a->kind == Kind::Int32 || a->kind == Kind::Int64 ? static_cast<std::uint64_t>(a->i) : a->u;
    const bool isSigned = s.conv == u'd' || s.conv == u'i';
    long long sv;
    unsigned long long uv;
    switch (s.size) {
      case Size::Char:
        sv = static_cast<std::int8_t>(bits);
        uv = static_cast<std::uint8_t>(bits);
        break;
      case Size::Short:
        sv = static_cast<std::int16_t>(bits);
        uv = static_cast<std::uint16_t>(bits);
        break;
      case Size::Int64:
        sv = static_cast<std::int64_t>(bits);
        uv = bits;
        break;
      default:
        sv = static_cast<std::int32_t>(bits);
        uv = static_cast<std::uint32_t>(bits);
        break;
    }
    // The negation is done in unsigned arithmetic, so the most negative 64-bit value gives its own
    // bit pattern as the magnitude.
    const bool negative = isSigned && sv < 0;
    const unsigned long long magnitude =
        isSigned ? (negative ? 0ull - static_cast<unsigned long long>(sv) : static_cast<unsigned long long>(sv)) : uv;
    AppendInteger(out, s, negative, magnitude);
    return true;
  }

  bool EmitDouble(const Spec& s, std::u16string& out) {
    const FormatArg* a = Next();
    // %lf is %f, as in every C runtime since C99.
    if (!a || a->kind != Kind::Double || (s.size != Size::None && s.size != Size::Long32 && s.size != Size::LongDouble))
      return false;
    // The C library is given 'f' for both %f and %F.
    const char conv = static_cast<char>(s.conv == u'F' ? u'f' : s.conv);
    return PrintDouble(out, s, conv, a->d);
  }

  // Precision caps the units taken from the string. A null string prints "(null)", which precision
  // also cuts: "%.3s" gives "(nu". Narrow strings are widened through Windows-1252.
  bool EmitString(const Spec& s, bool narrow, std::u16string& out) {
    const FormatArg* a = Next();
    if (!a) return false;
    std::u16string text;
    const std::size_t maxLen = s.precision < 0 ? SIZE_MAX : static_cast<std::size_t>(s.precision);
    if (narrow) {
      if (a->kind != Kind::NarrowStr) return false;
      if (!a->ns) {
        text = u"(null)";
      } else {
        std::size_t n = 0;
        while (n < maxLen && n < a->len && a->ns[n] != 0) ++n;
        text = AnsiToUtf16(std::string_view(a->ns, n));
      }
    } else {
      if (a->kind != Kind::WideStr) return false;
      if (!a->ws) {
        text = u"(null)";
      } else {
        std::size_t n = 0;
        while (n < maxLen && n < a->len && a->ws[n] != 0) ++n;
        text.assign(a->ws, n);
      }
    }
    if (text.size() > maxLen) text.resize(maxLen);
    Pad(out, text, s, true);
    return true;
  }

  // An int argument also serves as a character: a narrow conversion sends its low byte through
  // Windows-1252, and a wide one uses its low 16 bits as the unit.
  bool EmitChar(const Spec& s, bool narrow, std::u16string& out) {
    const FormatArg* a = Next();
    if (!a) return false;
    WCHAR c;
    if (a->kind == Kind::WideChar) c = static_cast<WCHAR>(a->u);
    else if (a->kind == Kind::NarrowChar) c = AnsiToUnit(static_cast<unsigned char>(a->u));
    else if (Is32(a->kind)) c = narrow ? AnsiToUnit(static_cast<unsigned char>(a->u)) : static_cast<WCHAR>(a->u);
    else return false;
    Pad(out, std::u16string_view(&c, 1), s, true);
    return true;
  }

  // Always 16 uppercase hex digits. Width pads with spaces only, and a captured string prints as
  // its address.
  bool EmitPointer(const Spec& s, std::u16string& out) {
    const FormatArg* a = Next();
    if (!a || (a->kind != Kind::Pointer && a->kind != Kind::WideStr && a->kind != Kind::NarrowStr)) return false;
    char digits[24];
    std::snprintf(digits, sizeof digits, "%016llX", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(a->p)));
    std::u16string body(digits, digits + 16);
    Pad(out, body, s, false);
    return true;
  }

  // For %s and %c, h or an uppercase conversion without a size picks narrow text; l, w or a
  // lowercase one without a size picks wide. Other sizes are refused.
  bool Emit(const Spec& s, std::u16string& out) {
    switch (s.conv) {
      case u'd':
      case u'i':
      case u'u':
      case u'x':
      case u'X':
      case u'o':
        return EmitInteger(s, out);
      case u'f':
      case u'F':
      case u'e':
      case u'E':
      case u'g':
      case u'G':
      case u'a':
      case u'A':
        return EmitDouble(s, out);
      case u's':
      case u'S':
        if (s.size != Size::None && s.size != Size::Short && s.size != Size::Long32 && s.size != Size::Wide) return false;
        return EmitString(s, s.size == Size::Short || (s.conv == u'S' && s.size == Size::None), out);
      case u'c':
      case u'C':
        if (s.size != Size::None && s.size != Size::Short && s.size != Size::Long32 && s.size != Size::Wide) return false;
        return EmitChar(s, s.size == Size::Short || (s.conv == u'C' && s.size == Size::None), out);
      case u'p':
        return s.size == Size::None && EmitPointer(s, out);
      default:
        return false;  // %n, %Z and unknown conversions
    }
  }

  FormatArgList args_;
  std::size_t next_ = 0;
};

}  // namespace

// Appends to `out` and returns the number of units added. On failure, or past INT_MAX units, `out`
// is cut back to its size before the call and -1 is returned, so earlier contents survive. A null
// format gives -1.
int FormatInto(std::u16string& out, const WCHAR* format, FormatArgList args) {
  if (!format) return -1;
  const std::size_t start = out.size();
  Engine engine(args);
  if (!engine.Run(format, out) || out.size() - start > static_cast<std::size_t>(INT_MAX)) {
    out.resize(start);  // all or nothing
    return -1;
  }
  return static_cast<int>(out.size() - start);
}

// On failure the string returned is empty.
std::u16string FormatString(const WCHAR* format, FormatArgList args, bool* ok) {
  std::u16string out;
  const bool good = FormatInto(out, format, args) >= 0;
  if (ok) *ok = good;
  return out;
}

}  // namespace zvplatform

using zvplatform::FormatArgList;

// Formats only to measure. The result is the unit count without a terminator, or -1.
int _vscwprintf(const WCHAR* format, FormatArgList args) {
  std::u16string out;
  return zvplatform::FormatInto(out, format, args);
}

// A null buffer with count 0 measures. Otherwise up to `count` units are copied, and a terminator
// is added only when room is left. Example, count 5: "hello" returns 5 with no terminator, and
// "hello!" leaves "hello" unterminated and returns -1.
int _vsnwprintf(WCHAR* buffer, std::size_t count, const WCHAR* format, FormatArgList args) {
  std::u16string out;
  const int n = zvplatform::FormatInto(out, format, args);
  if (n < 0) return -1;
  if (!buffer) return count == 0 ? n : -1;  // measuring: the length the text needs
  const std::size_t copy = out.size() < count ? out.size() : count;
  std::memcpy(buffer, out.data(), copy * sizeof(WCHAR));
  if (out.size() < count) buffer[out.size()] = 0;
  return out.size() <= count ? n : -1;
}

// The terminator must fit as well: text of `count` units or more fails. On any failure after the
// checks, buffer[0] is set to NUL.
int vswprintf_s(WCHAR* buffer, std::size_t count, const WCHAR* format, FormatArgList args) {
  if (!buffer || count == 0) return -1;
  std::u16string out;
  const int n = zvplatform::FormatInto(out, format, args);
  if (n < 0 || out.size() >= count) {
    buffer[0] = 0;
    return -1;
  }
  std::memcpy(buffer, out.data(), out.size() * sizeof(WCHAR));
  buffer[out.size()] = 0;
  return n;
}

// ---- 4. MultiByteToWideChar / WideCharToMultiByte -------------------------------------------

namespace {

// Copies a converted result into the caller's buffer, or measures it (size 0).
template <class Unit, class String>
int Deliver(const String& result, Unit* dst, int size) {
  // Size 0 measures and leaves `dst` unused. A buffer that is too small gets nothing copied.
  // Output is unterminated unless the input held the NUL.
  if (result.size() > static_cast<std::size_t>(INT_MAX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (size == 0) return static_cast<int>(result.size());
  if (result.size() > static_cast<std::size_t>(size)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(dst, result.data(), result.size() * sizeof(Unit));
  return static_cast<int>(result.size());
}

}  // namespace

// Only a `dst` that starts exactly at `src` is caught as overlap. A zero or below -1 byte count
// and a negative unit count are refused.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int cbMultiByte, LPWSTR dst, int cchWideChar) {
  if (!src || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 || (cchWideChar > 0 && !dst) ||
      (dst && static_cast<const void*>(dst) == static_cast<const void*>(src))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // -1: NUL-terminated, and the terminator is converted too.
  const std::string_view in(src, cbMultiByte == -1 ? std::strlen(src) + 1 : static_cast<std::size_t>(cbMultiByte));
  std::u16string out;
  // With cbMultiByte -1 the NUL is part of the input, so the count returned includes it: "ab"
  // gives 3.
  if (codePage == CP_UTF8) {
    if (flags & ~MB_ERR_INVALID_CHARS) {
      SetLastError(ERROR_INVALID_FLAGS);
      return 0;
    }
    bool invalid = false;
    out = zvplatform::DecodeUtf8String(in, invalid);
    // The whole string is decoded before the flag is checked. Without the flag, bad sequences
    // arrive as U+FFFD.
    if (invalid && (flags & MB_ERR_INVALID_CHARS)) {
      SetLastError(ERROR_NO_UNICODE_TRANSLATION);
      return 0;
    }
  } else if (codePage == CP_ACP || codePage == 1252) {
    // Every Windows-1252 byte has a mapping, so MB_ERR_INVALID_CHARS never fires.
    if (flags & ~MB_ERR_INVALID_CHARS) {
      SetLastError(ERROR_INVALID_FLAGS);
      return 0;
    }
    // CP_ACP uses the same Windows-1252 table as page 1252 itself.
    out = zvplatform::AnsiToUtf16(in);
  } else if (const char16_t* high = zvplatform::OemHigh(codePage == CP_OEMCP ? GetOEMCP() : codePage)) {
    // Every byte of these pages has a mapping, so MB_ERR_INVALID_CHARS never fires.
    if (flags & ~MB_ERR_INVALID_CHARS) {
      SetLastError(ERROR_INVALID_FLAGS);
      return 0;
    }
    // CP_OEMCP resolves through GetOEMCP to the machine's OEM page, or 437 without a machine. A
    // page with no table falls through to the error below.
    out = zvplatform::OemToUtf16(in, high);
  } else {
    SetLastError(ERROR_INVALID_PARAMETER);  // the machine's ANSI and OEM pages and UTF-8 exist
    return 0;
  }
  return Deliver(out, dst, cchWideChar);
}

// Only UTF-8, CP_ACP and 1252 can be targets here, so OEM pages are refused. The argument checks
// match MultiByteToWideChar's.
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int cchWideChar, LPSTR dst, int cbMultiByte,
                        LPCSTR defaultChar, LPBOOL usedDefaultChar) {
  if (!src || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 || (cbMultiByte > 0 && !dst) ||
      (dst && static_cast<const void*>(dst) == static_cast<const void*>(src))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::u16string_view in(
      src, cchWideChar == -1 ? zvplatform::WideLength(src) + 1 : static_cast<std::size_t>(cchWideChar));
  std::string out;
  if (codePage == CP_UTF8) {
    // Windows refuses a default character for UTF-8: nothing is ever unmappable.
    if (defaultChar || usedDefaultChar) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    if (flags & ~WC_ERR_INVALID_CHARS) {
      SetLastError(ERROR_INVALID_FLAGS);
      return 0;
    }
    bool invalid = false;
    out = zvplatform::EncodeUtf8String(in, invalid);
    if (invalid && (flags & WC_ERR_INVALID_CHARS)) {
      SetLastError(ERROR_NO_UNICODE_TRANSLATION);
      return 0;
    }
  } else if (codePage == CP_ACP || codePage == 1252) {
    // WC_NO_BEST_FIT_CHARS is accepted but changes nothing, because EncodeAnsi maps only exact
    // units. Only the first byte of `defaultChar` is used.
    if (flags & ~WC_NO_BEST_FIT_CHARS) {
      SetLastError(ERROR_INVALID_FLAGS);
      return 0;
    }
    bool used = false;
    out = zvplatform::EncodeAnsi(in, defaultChar ? *defaultChar : '?', used);
    if (usedDefaultChar) *usedDefaultChar = used ? TRUE : FALSE;
  } else {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return Deliver(out, dst, cbMultiByte);
}

// ---- 5. C-runtime helpers --------------------------------------------------------------------

std::size_t wcslen16(const WCHAR* s) { return zvplatform::WideLength(s); }

// Unit values are compared directly. The loop stops at the first difference or at a terminator
// both strings share.
int wcscmp16(const WCHAR* a, const WCHAR* b) {
  for (;; ++a, ++b) {
    if (*a != *b) return *a < *b ? -1 : 1;
    if (!*a) return 0;
  }
}

namespace {

// The C runtime compares case-insensitively in lower case, so '_' sorts before letters; equality
// is that of the one fold.
int CompareFolded(WCHAR a, WCHAR b) {
  // Equality uses the uppercase fold, and order uses the lowercase of it: '_' (0x5F) against 'a'
  // compares '_' with 'a' (0x61) and sorts first, where uppercase 'A' (0x41) would have put it
  // after.
  const WCHAR fa = zvplatform::FoldCase(a), fb = zvplatform::FoldCase(b);
  if (fa == fb) return 0;
  const WCHAR la = zvplatform::ToLower(fa), lb = zvplatform::ToLower(fb);
  if (la != lb) return la < lb ? -1 : 1;
  return fa < fb ? -1 : 1;
}

}  // namespace

// SIZE_MAX means no bound, and the loop ends at the terminator.
int _wcsicmp(const WCHAR* a, const WCHAR* b) { return _wcsnicmp(a, b, SIZE_MAX); }

// n = 0 gives 0. A terminator in one string is still ranked against the other's unit, so "ab"
// sorts before "abc".
int _wcsnicmp(const WCHAR* a, const WCHAR* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (const int c = CompareFolded(a[i], b[i])) return c;
    if (!a[i]) return 0;
  }
  return 0;
}

namespace {

// Space and the units from tab through carriage return.
bool IsSpace(WCHAR c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// 99 is beyond every allowed base (at most 36), so any non-digit ends the digit loop.
int DigitValue(WCHAR c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'z') return c - u'a' + 10;
  if (c >= u'A' && c <= u'Z') return c - u'A' + 10;
  return 99;
}

struct ParsedInteger {
  bool negative = false;
  bool overflow = false;  // beyond 64 bits
  std::uint64_t magnitude = 0;
};

// The common part of the wcsto* family: white space, sign, base prefix, digits. `end` receives
// the first unused unit, or `s` itself when no digit was read.
ParsedInteger ParseInteger(const WCHAR* s, WCHAR** end, int base) {
  ParsedInteger r;
  const WCHAR* p = s;
  // The base must be 0 or 2..36. Otherwise errno is EINVAL, nothing is read and `end` is `s`.
  if (base < 0 || base == 1 || base > 36) {
    errno = EINVAL;
    if (end) *end = const_cast<WCHAR*>(s);
    return r;
  }
  while (IsSpace(*p)) ++p;
  if (*p == u'+' || *p == u'-') r.negative = *p++ == u'-';
  // "0x" is a prefix only when a hex digit follows. For "0xz" in base 0, base becomes 8 and only
  // the "0" is read, leaving `end` at 'x'.
  if ((base == 0 || base == 16) && p[0] == u'0' && (p[1] == u'x' || p[1] == u'X') && DigitValue(p[2]) < 16) {
    p += 2;
    base = 16;
  } else if (base == 0) {
    base = p[0] == u'0' ? 8 : 10;
  }
  const WCHAR* digits = p;
  for (int d; (d = DigitValue(*p)) < base; ++p) {
    // This is magnitude * base + d > UINT64_MAX, rearranged so it cannot overflow. After overflow,
    // digits are still consumed so `end` lands past the whole number.
    if (r.magnitude > (UINT64_MAX - static_cast<unsigned>(d)) / static_cast<unsigned>(base)) r.overflow = true;
    else r.magnitude = r.magnitude * static_cast<unsigned>(base) + static_cast<unsigned>(d);
  }
  // With no digits, `end` is `s` itself even after white space or a sign, and the sign is dropped.
  if (end) *end = const_cast<WCHAR*>(p == digits ? s : p);
  if (p == digits) r.negative = false;
  return r;
}

template <class T>
T SignedFrom(const ParsedInteger& r) {
  using U = std::make_unsigned_t<T>;
  // A negative value may reach maxPos + 1, so for a 32-bit T the magnitude 2147483648 gives
  // exactly INT32_MIN. Beyond either limit, errno is ERANGE and the limit is returned. The
  // negation is done in unsigned arithmetic to avoid signed overflow.
  const auto maxPos = static_cast<std::uint64_t>(std::numeric_limits<T>::max());
  if (r.negative) {
    if (r.overflow || r.magnitude > maxPos + 1) {
      errno = ERANGE;
      return std::numeric_limits<T>::min();
    }
    return static_cast<T>(static_cast<U>(0) - static_cast<U>(r.magnitude));
  }
  if (r.overflow || r.magnitude > maxPos) {
    errno = ERANGE;
    return std::numeric_limits<T>::max();
  }
  return static_cast<T>(r.magnitude);
}

template <class U>
U UnsignedFrom(const ParsedInteger& r) {
  // A negative input is negated modulo the type, as strtoul does, so "-1" gives the maximum value
  // with no ERANGE.
  if (r.overflow || r.magnitude > std::numeric_limits<U>::max()) {
    errno = ERANGE;
    return std::numeric_limits<U>::max();
  }
  const U v = static_cast<U>(r.magnitude);
  return r.negative ? static_cast<U>(0 - v) : v;
}

}  // namespace

LONG wcstol16(const WCHAR* s, WCHAR** end, int base) { return SignedFrom<LONG>(ParseInteger(s, end, base)); }
ULONG wcstoul16(const WCHAR* s, WCHAR** end, int base) { return UnsignedFrom<ULONG>(ParseInteger(s, end, base)); }
LONGLONG _wcstoi64(const WCHAR* s, WCHAR** end, int base) { return SignedFrom<LONGLONG>(ParseInteger(s, end, base)); }
ULONGLONG _wcstoui64(const WCHAR* s, WCHAR** end, int base) {
  return UnsignedFrom<ULONGLONG>(ParseInteger(s, end, base));
}
// A base-10 wcstol16 whose result is narrowed to int, with no end pointer.
int _wtoi(const WCHAR* s) { return wcstol16(s, nullptr, 10); }
LONGLONG _wtoi64(const WCHAR* s) { return _wcstoi64(s, nullptr, 10); }

double wcstod16(const WCHAR* s, WCHAR** end) {
  // The number's units are ASCII; hand them to the C library (in the "C" locale) as bytes.
  const WCHAR* p = s;
  while (IsSpace(*p)) ++p;
  std::string narrow;
  // Only the ASCII run after the white space is copied, so the byte offset strtod reports equals
  // the unit offset from `p`. Nothing parsed leaves `end` at `s`.
  for (const WCHAR* q = p; *q > 0 && *q < 0x80; ++q) narrow.push_back(static_cast<char>(*q));
  char* stop = nullptr;
  const double v = std::strtod(narrow.c_str(), &stop);
  const std::size_t used = static_cast<std::size_t>(stop - narrow.c_str());
  if (end) *end = const_cast<WCHAR*>(used ? p + used : s);
  return v;
}
