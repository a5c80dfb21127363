// Wide text: the Windows wide-printf engine with a type-checked front end, UTF-8/UTF-16/Windows-1252
// conversions, one case-folding table, and the C-runtime string helpers the archiver calls.
#pragma once

#include <cstdarg>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "win/types.h"

namespace zvplatform {

// One argument of a formatted call, captured with its type so that the engine can check it
// against its conversion. A mismatch makes the whole call fail (-1), never undefined behaviour.
struct FormatArg {
  enum class Kind { Int32, UInt32, Int64, UInt64, Double, WideStr, NarrowStr, WideChar, NarrowChar, Pointer };
  Kind kind;
  union {
    std::int64_t i;
    std::uint64_t u;
    double d;
    const WCHAR* ws;
    const char* ns;
    const void* p;
  };
  // Units of ws/ns when known (SIZE_MAX: up to the NUL). %s still stops at the first NUL, as it
  // does for the C string that the Windows code would have passed.
  std::size_t len = SIZE_MAX;
};

// The argument list of a formatted call: the type-safe stand-in for va_list.
using FormatArgList = std::span<const FormatArg>;

// Windows `long` is 32 bits, and code written for it passes `long`, `LONG`, `size_t` and
// `std::int64_t` (all `long` here) freely. A `long` therefore becomes a 32-bit argument when its
// value fits 32 bits and a 64-bit one otherwise: `%ld`/`%d` accept it while it fits and fail (-1)
// when it would have been truncated; the 64-bit conversions (`%lld`, `%I64d`, `%zd`) accept every
// integer argument, widened by its own signedness. `long long` is always 64-bit, so `%d` of it fails.
FormatArg MakeFormatArg(int v);
FormatArg MakeFormatArg(unsigned v);
FormatArg MakeFormatArg(long v);
FormatArg MakeFormatArg(unsigned long v);
FormatArg MakeFormatArg(long long v);
FormatArg MakeFormatArg(unsigned long long v);
FormatArg MakeFormatArg(short v);
FormatArg MakeFormatArg(unsigned short v);
FormatArg MakeFormatArg(signed char v);
FormatArg MakeFormatArg(unsigned char v);
FormatArg MakeFormatArg(bool v);
FormatArg MakeFormatArg(double v);
FormatArg MakeFormatArg(float v);
FormatArg MakeFormatArg(char16_t v);
FormatArg MakeFormatArg(char v);
FormatArg MakeFormatArg(const WCHAR* v);
FormatArg MakeFormatArg(WCHAR* v);
FormatArg MakeFormatArg(const char* v);
FormatArg MakeFormatArg(char* v);
FormatArg MakeFormatArg(const std::u16string& v);
FormatArg MakeFormatArg(std::u16string_view v);
FormatArg MakeFormatArg(const std::string& v);
FormatArg MakeFormatArg(std::string_view v);
FormatArg MakeFormatArg(const void* v);
FormatArg MakeFormatArg(std::nullptr_t);
template <class T>
  requires std::is_enum_v<T>
FormatArg MakeFormatArg(T v) {
  return MakeFormatArg(static_cast<std::underlying_type_t<T>>(v));
}
// A function pointer (a callback in a log line) is a %p argument, not a bool.
template <class R, class... P>
FormatArg MakeFormatArg(R (*v)(P...)) {
  return MakeFormatArg(reinterpret_cast<const void*>(v));
}

// The engine, with the conventions of the Windows wide printf: %s is a wide string, %hs and %S
// narrow ones (Windows-1252 bytes), %c a wide character (%hc, %C narrow); h, hh, l (32 bits), ll,
// I32, I64, z, I (64 bits); %d %i %u %x %X %o %p %f %e %g %a %%; flags -+ #0, width, precision, *.
// %05s pads with zeros and a NULL string prints "(null)", as Windows does; extra arguments are
// ignored; %n is refused. Appends the formatted text to `out` and returns the number of units
// produced, or -1 (and leaves `out` unchanged) on a malformed format, a missing argument or one
// that does not fit its conversion.
int FormatInto(std::u16string& out, const WCHAR* format, FormatArgList args);

// Whole formatted string; empty on failure with `ok` false.
std::u16string FormatString(const WCHAR* format, FormatArgList args, bool* ok = nullptr);

template <class... A>
std::u16string Format(const WCHAR* format, const A&... a) {
  const FormatArg list[] = {MakeFormatArg(a)..., FormatArg{FormatArg::Kind::Int32, {0}}};
  return FormatString(format, FormatArgList(list, sizeof...(A)));
}

// UTF-8 <-> UTF-16 (a surrogate pair is one 4-byte sequence; invalid input becomes U+FFFD).
std::u16string Utf8ToUtf16(std::string_view s);
std::string Utf16ToUtf8(std::u16string_view s);
// Windows-1252, the ANSI code page of the simulated machine.
std::u16string AnsiToUtf16(std::string_view s);
std::string Utf16ToAnsi(std::u16string_view s, bool* usedDefault = nullptr);

// Simple case mapping of one BMP unit, from the one table.
WCHAR FoldCase(WCHAR c);  // upper case, as Windows compares: the key of every case-insensitive compare and hash
WCHAR ToLower(WCHAR c);
WCHAR ToUpper(WCHAR c);
// Folds each unit of `in` into `out` (room for in.size() units, or `in` itself): one call for a whole name.
void FoldCaseInto(std::u16string_view in, WCHAR* out);
std::u16string ToLower(std::u16string_view s);
std::u16string ToUpper(std::u16string_view s);
int CompareNoCase(std::u16string_view a, std::u16string_view b);  // <0, 0, >0
bool EqualsNoCase(std::u16string_view a, std::u16string_view b);
// Wildcards, ignoring case, in one engine.
//   WildcardMatch: '*' any run, '?' exactly one unit, nothing else special (the fault table's path
//   patterns: "*.*" wants a dot there).
//   FileNameMatch: Windows' rules for a file name, as FindFirstFileW and PathMatchSpecW apply them.
//   A '.' before '*', '?' or the end of the pattern also matches the end of the name, a '*' before
//   a '.' stops short of the name's last dot, and a '?' matches nothing at a dot or the end:
//     "*" and "*.*" every name      "*." and "abc." names without a dot ("abc")
//     "a*.*" matches "a"            "readme.*" matches "README"      "a?" matches "a" and "ab"
//     "*.txt" not "a.txt.bak"       "a?c" not "a.c"                  "?" not "."
class WildcardPattern {
 public:
  enum class Rules { kPlain, kFileName };
  WildcardPattern(std::u16string_view pattern, Rules rules);
  bool Matches(std::u16string_view name) const;

 private:
  enum class Token : unsigned char { kUnit, kAny, kOne, kAnyToLastDot, kOneUpToDot, kDotOrEnd };
  struct Step {
    Token token;
    WCHAR unit;  // folded; kUnit only
  };
  std::vector<Step> steps_;
};
bool WildcardMatch(std::u16string_view pattern, std::u16string_view name);
bool FileNameMatch(std::u16string_view pattern, std::u16string_view name);

// Length of a NUL-terminated wide string.
std::size_t WideLength(const WCHAR* s);

}  // namespace zvplatform

// Windows C-runtime names over the engine. The variadic forms check their arguments.
int _vscwprintf(const WCHAR* format, zvplatform::FormatArgList args);
// Writes at most `count` units; returns the length written without terminator, or -1 when the
// result does not fit (the buffer then holds `count` units, not terminated) or the format fails.
// A null buffer with a count of 0 measures: the length the text needs.
int _vsnwprintf(WCHAR* buffer, std::size_t count, const WCHAR* format, zvplatform::FormatArgList args);
// Always terminates; -1 when truncated or failed.
int vswprintf_s(WCHAR* buffer, std::size_t count, const WCHAR* format, zvplatform::FormatArgList args);

template <class... A>
int _scwprintf(const WCHAR* format, const A&... a) {
  const zvplatform::FormatArg list[] = {zvplatform::MakeFormatArg(a)..., zvplatform::FormatArg{}};
  return _vscwprintf(format, zvplatform::FormatArgList(list, sizeof...(A)));
}
template <class... A>
int _snwprintf(WCHAR* buffer, std::size_t count, const WCHAR* format, const A&... a) {
  const zvplatform::FormatArg list[] = {zvplatform::MakeFormatArg(a)..., zvplatform::FormatArg{}};
  return _vsnwprintf(buffer, count, format, zvplatform::FormatArgList(list, sizeof...(A)));
}
template <class... A>
int swprintf_s(WCHAR* buffer, std::size_t count, const WCHAR* format, const A&... a) {
  const zvplatform::FormatArg list[] = {zvplatform::MakeFormatArg(a)..., zvplatform::FormatArg{}};
  return vswprintf_s(buffer, count, format, zvplatform::FormatArgList(list, sizeof...(A)));
}

// Code pages.
constexpr UINT CP_ACP = 0;
constexpr UINT CP_OEMCP = 1;
constexpr UINT CP_UTF8 = 65001;
constexpr DWORD MB_ERR_INVALID_CHARS = 0x8;
constexpr DWORD WC_ERR_INVALID_CHARS = 0x80;
constexpr DWORD WC_NO_BEST_FIT_CHARS = 0x400;  // accepted: no best-fit mapping is ever made
// cbMultiByte/cchWideChar of -1: the input is NUL-terminated and the terminator is counted.
// A zero output size measures. 122 when the output is short, 1113 for invalid input with
// MB_ERR_INVALID_CHARS, 87 for a bad argument or code page.
// MultiByteToWideChar also reads the OEM pages 437 and 850 (CP_OEMCP: the machine's).
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int cbMultiByte, LPWSTR dst, int cchWideChar);
// The machine's OEM code page (the code page of FAT short names): 437 unless the machine names 850.
UINT GetOEMCP();
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int cchWideChar, LPSTR dst, int cbMultiByte,
                        LPCSTR defaultChar, LPBOOL usedDefaultChar);

int _wcsicmp(const WCHAR* a, const WCHAR* b);
int _wcsnicmp(const WCHAR* a, const WCHAR* b, std::size_t n);
int wcscmp16(const WCHAR* a, const WCHAR* b);
std::size_t wcslen16(const WCHAR* s);
// wcstol/wcstoul with Windows `long`: 32 bits, saturating at LONG_MIN/LONG_MAX (ULONG_MAX).
LONG wcstol16(const WCHAR* s, WCHAR** end, int base);
ULONG wcstoul16(const WCHAR* s, WCHAR** end, int base);
LONGLONG _wcstoi64(const WCHAR* s, WCHAR** end, int base);
ULONGLONG _wcstoui64(const WCHAR* s, WCHAR** end, int base);
double wcstod16(const WCHAR* s, WCHAR** end);
int _wtoi(const WCHAR* s);
LONGLONG _wtoi64(const WCHAR* s);
