// Time services over one clock.
//   1. The clock (real or virtual), Sleep, tick counts
//   2. Calendar arithmetic, SYSTEMTIME/FILETIME conversions
//   3. C-runtime time functions
//   4. wcsftime16
#include "win/clock.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "win/errors.h"

namespace zvplatform {
namespace {

// FILETIME values count 100-nanosecond units, so one millisecond is 10,000 of them and one second
// 10,000,000; the 1601-to-1970 seconds move a Unix count onto the FILETIME origin.
constexpr ULONGLONG kTicksPerMs = 10'000;  // FILETIME units
constexpr ULONGLONG kTicksPerSecond = 10'000'000;
constexpr LONGLONG kSecondsFrom1601To1970 = 11'644'473'600;
constexpr LONGLONG kSecondsPerDay = 86'400;

// Virtual mode keeps its own present in g_virtualNow, moved only by Advance; g_virtualStart and
// g_virtualStartTicks anchor the tick count to it. g_localOffsetMinutes is added to UTC for every
// local conversion and may be negative.
std::atomic<bool> g_virtual{false};
std::atomic<ULONGLONG> g_virtualNow{0};
std::atomic<ULONGLONG> g_virtualStart{0};
std::atomic<ULONGLONG> g_virtualStartTicks{0};
std::atomic<LONG> g_localOffsetMinutes{0};

}  // namespace

// g_virtual is stored last, so with these sequentially consistent atomics a thread that reads it
// true also sees the start values stored before it.
void Clock::UseVirtualTime(ULONGLONG startFileTime, ULONGLONG startTicks) {
  g_virtualStart = startFileTime;
  g_virtualStartTicks = startTicks;
  g_virtualNow = startFileTime;
  g_virtual = true;
}

// ft starts zeroed, so if the SYSTEMTIME fields are rejected the virtual clock starts at value 0
// instead of at the requested date.
void Clock::UseVirtualTime(const SYSTEMTIME& start, ULONGLONG startTicks) {
  FILETIME ft{};
  SystemTimeToFileTime(&start, &ft);
  UseVirtualTime((static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime, startTicks);
}

void Clock::UseRealTime() { g_virtual = false; }
bool Clock::IsVirtual() { return g_virtual; }

// Only virtual time moves here; real time ignores the call. Example: 250 ms adds 2,500,000 units
// to g_virtualNow.
void Clock::Advance(ULONGLONG ms) {
  if (g_virtual) g_virtualNow += ms * kTicksPerMs;
}

// Real time divides system_clock nanoseconds by 100 and adds the 1970 offset. Example: one second
// after 1970 gives 10,000,000 + 116,444,736,000,000,000.
ULONGLONG Clock::Now() {
  if (g_virtual) return g_virtualNow;
  const auto since1970 = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return static_cast<ULONGLONG>(since1970.count() / 100) + kSecondsFrom1601To1970 * kTicksPerSecond;
}

// Virtual ticks are the start ticks plus the milliseconds the virtual clock has moved, e.g. start
// ticks 5,000 and 1,500 ms advanced give 6,500. Real ticks come from steady_clock and have no
// fixed relation to Now.
ULONGLONG Clock::Ticks() {
  if (g_virtual) return g_virtualStartTicks + (g_virtualNow - g_virtualStart) / kTicksPerMs;
  return static_cast<ULONGLONG>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count());
}

void Clock::SetLocalOffsetMinutes(LONG minutes) { g_localOffsetMinutes = minutes; }
LONG Clock::LocalOffsetMinutes() { return g_localOffsetMinutes; }

}  // namespace zvplatform

using zvplatform::Clock;

// Under virtual time a sleep never waits: it moves the shared clock forward, so every thread's Now
// and Ticks jump by that amount at once.
void Sleep(DWORD dwMilliseconds) {
  if (Clock::IsVirtual()) {
    Clock::Advance(dwMilliseconds);
    std::this_thread::yield();  // let other threads run, as a real sleep would
  } else if (dwMilliseconds == 0) {
    std::this_thread::yield();
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
  }
}

// The cast keeps the low 32 bits, so this count wraps after 2^32 ms, about 49.7 days.
DWORD GetTickCount() { return static_cast<DWORD>(Clock::Ticks()); }
ULONGLONG GetTickCount64() { return Clock::Ticks(); }

// ---- 2. Calendar -----------------------------------------------------------------------------

namespace {

using zvplatform::kSecondsFrom1601To1970;
using zvplatform::kSecondsPerDay;
using zvplatform::kTicksPerMs;
using zvplatform::kTicksPerSecond;

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
LONGLONG DaysFromCivil(LONGLONG y, unsigned m, unsigned d) {
  // Years are shifted to start in March so a leap day is the year's last day; era counts 400-year
  // cycles of 146,097 days with floor division for negative years. Example 1970-01-01: y=1969,
  // era=4, yoe=369, doy=306, doe=135,080, and 4*146,097+135,080-719,468 gives 0.
  y -= m <= 2;
  const LONGLONG era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<LONGLONG>(doe) - 719468;
}

// The inverse of DaysFromCivil: z is moved so that day 0 falls at the start of a March-based era,
// the year of era is found with its leap days removed, and mp counts months from March, so January
// and February belong to the following year.
void CivilFromDays(LONGLONG z, LONGLONG& y, unsigned& m, unsigned& d) {
  z += 719468;
  const LONGLONG era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<LONGLONG>(yoe) + era * 400 + (m <= 2);
}

bool IsLeap(LONGLONG y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1..12; SystemTimeToFileTime checks the month before it calls this, through
// short-circuit order.
unsigned DaysInMonth(LONGLONG y, unsigned m) {
  static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// days % 7 is negative before 1970, so 7 is added to keep it non-negative, and 4 more because day
// 0 was a Thursday. Example: day -1 gives (-1+7+4)%7 = 3, Wednesday.
unsigned WeekdayFromDays(LONGLONG days) { return static_cast<unsigned>(((days % 7) + 7 + 4) % 7); }  // 1970-01-01: Thursday

ULONGLONG ToValue(const FILETIME& ft) { return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }

FILETIME FromValue(ULONGLONG v) {
  return FILETIME{static_cast<DWORD>(v & 0xFFFFFFFFu), static_cast<DWORD>(v >> 32)};
}

// A moment in seconds since 1970 as calendar fields.
struct Civil {
  // weekday counts from Sunday as 0 and yearDay from 0 for January 1.
  LONGLONG year;
  unsigned month, day, weekday, yearDay;
  int hour, minute, second;
};

// C++ division truncates toward zero, so a negative remainder borrows a day. Example: t=-1 gives
// days -1 and rest 86,399, which is 1969-12-31 23:59:59.
Civil CivilFromSeconds(LONGLONG t) {
  LONGLONG days = t / kSecondsPerDay;
  LONGLONG rest = t % kSecondsPerDay;
  if (rest < 0) rest += kSecondsPerDay, --days;
  Civil c;
  CivilFromDays(days, c.year, c.month, c.day);
  c.weekday = WeekdayFromDays(days);
  c.yearDay = static_cast<unsigned>(days - DaysFromCivil(c.year, 1, 1));
  c.hour = static_cast<int>(rest / 3600);
  c.minute = static_cast<int>(rest / 60 % 60);
  c.second = static_cast<int>(rest % 60);
  return c;
}

// Whole seconds go through the calendar; milliseconds come from the sub-second remainder of the
// 100-ns value.
SYSTEMTIME SystemTimeFromValue(ULONGLONG v) {
  const Civil c = CivilFromSeconds(static_cast<LONGLONG>(v / kTicksPerSecond) - kSecondsFrom1601To1970);
  SYSTEMTIME st;
  st.wYear = static_cast<WORD>(c.year);
  st.wMonth = static_cast<WORD>(c.month);
  st.wDay = static_cast<WORD>(c.day);
  st.wDayOfWeek = static_cast<WORD>(c.weekday);
  st.wHour = static_cast<WORD>(c.hour);
  st.wMinute = static_cast<WORD>(c.minute);
  st.wSecond = static_cast<WORD>(c.second);
  st.wMilliseconds = static_cast<WORD>(v % kTicksPerSecond / kTicksPerMs);
  return st;
}

// A negative offset turns into a huge unsigned value, and unsigned addition wraps, so adding it
// subtracts. Example: -300 minutes adds 2^64 - 180,000,000,000, which is five hours back.
ULONGLONG LocalOffsetTicks() {
  return static_cast<ULONGLONG>(static_cast<LONGLONG>(Clock::LocalOffsetMinutes()) * 60) * kTicksPerSecond;
}

}  // namespace

void GetSystemTime(LPSYSTEMTIME st) { *st = SystemTimeFromValue(Clock::Now()); }
void GetLocalTime(LPSYSTEMTIME st) { *st = SystemTimeFromValue(Clock::Now() + LocalOffsetTicks()); }
void GetSystemTimeAsFileTime(LPFILETIME ft) { *ft = FromValue(Clock::Now()); }

BOOL FileTimeToSystemTime(const FILETIME* ft, LPSYSTEMTIME st) {
  // A set top bit would exceed the signed 64-bit range these conversions use, so such values are
  // refused.
  if (!ft || !st || (ft->dwHighDateTime & 0x80000000u)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *st = SystemTimeFromValue(ToValue(*ft));
  return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, LPFILETIME ft) {
  // Each field is range-checked, so 2024-02-30 fails because DaysInMonth returns 29 for that
  // February.
  if (!st || !ft || st->wYear < 1601 || st->wYear > 30827 || st->wMonth < 1 || st->wMonth > 12 || st->wDay < 1 ||
      st->wDay > DaysInMonth(st->wYear, st->wMonth) || st->wHour > 23 || st->wMinute > 59 || st->wSecond > 59 ||
      st->wMilliseconds > 999) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Time-of-day fields go into a 64-bit seconds count shifted to 1601, then into 100-ns units plus
  // the milliseconds.
  const LONGLONG days = DaysFromCivil(st->wYear, st->wMonth, st->wDay);
  const LONGLONG seconds =
      days * kSecondsPerDay + st->wHour * 3600 + st->wMinute * 60 + st->wSecond + kSecondsFrom1601To1970;
  *ft = FromValue(static_cast<ULONGLONG>(seconds) * kTicksPerSecond + st->wMilliseconds * kTicksPerMs);
  return TRUE;
}

// No range check: the offset is added with unsigned wraparound, as is its subtraction in
// LocalFileTimeToFileTime.
BOOL FileTimeToLocalFileTime(const FILETIME* ft, LPFILETIME local) {
  if (!ft || !local) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *local = FromValue(ToValue(*ft) + LocalOffsetTicks());
  return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* local, LPFILETIME ft) {
  if (!ft || !local) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *ft = FromValue(ToValue(*local) - LocalOffsetTicks());
  return TRUE;
}

// Both pointers are read without a null check; the result is only ever -1, 0 or 1.
LONG CompareFileTime(const FILETIME* a, const FILETIME* b) {
  const ULONGLONG x = ToValue(*a), y = ToValue(*b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

// A FAT date packs years since 1980 in 7 bits, month in 4 and day in 5; a FAT time packs hour,
// minute and seconds halved. Example: date 0x5A21 gives year 45+1980, month 1, day 1, 2025-01-01.
// Zero month or day fields fail in SystemTimeToFileTime.
BOOL DosDateTimeToFileTime(WORD fatDate, WORD fatTime, LPFILETIME ft) {
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(1980 + (fatDate >> 9));
  st.wMonth = static_cast<WORD>((fatDate >> 5) & 0x0F);
  st.wDay = static_cast<WORD>(fatDate & 0x1F);
  st.wHour = static_cast<WORD>(fatTime >> 11);
  st.wMinute = static_cast<WORD>((fatTime >> 5) & 0x3F);
  st.wSecond = static_cast<WORD>((fatTime & 0x1F) * 2);
  return SystemTimeToFileTime(&st, ft);
}

BOOL FileTimeToDosDateTime(const FILETIME* ft, WORD* fatDate, WORD* fatTime) {
  SYSTEMTIME st;
  if (!fatDate || !fatTime || !FileTimeToSystemTime(ft, &st)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Seven year bits reach only 1980..2107; odd seconds lose one second to the halving and
  // milliseconds are dropped.
  if (st.wYear < 1980 || st.wYear > 2107) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *fatDate = static_cast<WORD>(((st.wYear - 1980) << 9) | (st.wMonth << 5) | st.wDay);
  *fatTime = static_cast<WORD>((st.wHour << 11) | (st.wMinute << 5) | (st.wSecond / 2));
  return TRUE;
}

// ---- 3. C-runtime time -----------------------------------------------------------------------

LONGLONG _time64(LONGLONG* out) {
  // Integer division drops the sub-second part, so the result is whole seconds since 1970.
  const auto t = static_cast<LONGLONG>(Clock::Now() / kTicksPerSecond) - kSecondsFrom1601To1970;
  if (out) *out = t;
  return t;
}

namespace {

// The tm is zeroed first so fields not set here, such as tm_isdst, are 0.
void BreakDown(LONGLONG t, std::tm* out) {
  const Civil c = CivilFromSeconds(t);
  *out = std::tm{};
  out->tm_year = static_cast<int>(c.year - 1900);
  out->tm_mon = static_cast<int>(c.month - 1);
  out->tm_mday = static_cast<int>(c.day);
  out->tm_hour = c.hour;
  out->tm_min = c.minute;
  out->tm_sec = c.second;
  out->tm_wday = static_cast<int>(c.weekday);
  out->tm_yday = static_cast<int>(c.yearDay);
}

}  // namespace

int _gmtime64_s(std::tm* out, const LONGLONG* t) {
  // Times before 1970 are refused with EINVAL and leave out untouched.
  if (!out || !t || *t < 0) return EINVAL;
  BreakDown(*t, out);
  return 0;
}

int _localtime64_s(std::tm* out, const LONGLONG* t) {
  if (!out || !t || *t < 0) return EINVAL;
  // The local offset is added in seconds before the breakdown, so the fields show local wall time.
  BreakDown(*t + static_cast<LONGLONG>(Clock::LocalOffsetMinutes()) * 60, out);
  return 0;
}

LONGLONG _mktime64(std::tm* t) {
  if (!t) return -1;
  // Normalise the month first so that DaysFromCivil sees 1..12; days, hours … carry through the sum.
  LONGLONG year = 1900LL + t->tm_year + t->tm_mon / 12;
  // Example: tm_mon = -1 gives year unchanged by the division, then mon 11 and year minus one,
  // December of the previous year. Day overflow such as tm_mday 32 in January simply adds days,
  // landing on February 1.
  int mon = t->tm_mon % 12;
  if (mon < 0) mon += 12, --year;
  const LONGLONG local = DaysFromCivil(year, static_cast<unsigned>(mon + 1), 1) * kSecondsPerDay +
                         (static_cast<LONGLONG>(t->tm_mday) - 1) * kSecondsPerDay + t->tm_hour * 3600LL +
                         t->tm_min * 60LL + t->tm_sec;
  const LONGLONG utc = local - static_cast<LONGLONG>(Clock::LocalOffsetMinutes()) * 60;
  if (utc < 0) return -1;
  // The tm is rewritten with the normalised local fields, including weekday and year day; times
  // before 1970 UTC return -1 and leave it as passed.
  BreakDown(local, t);
  return utc;
}

// ---- 4. wcsftime16 ---------------------------------------------------------------------------

namespace {

constexpr const char* kDayNames[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr const char* kMonthNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                         "July",    "August",   "September", "October", "November", "December"};

// Expands a format into out_; composite conversions such as %c call Run again on a fixed format,
// so their text is appended in place.
class TimeWriter {
 public:
  explicit TimeWriter(const std::tm& t) : t_(t) {}

  // A '%' may take a '#' flag; a trailing '%' or any unknown conversion fails the whole expansion.
  bool Run(const WCHAR* f) {
    while (*f) {
      if (*f != u'%') {
        out_.push_back(*f++);
        continue;
      }
      ++f;
      const bool alt = *f == u'#';
      if (alt) ++f;
      if (!*f || !Conversion(*f++, alt)) return false;
    }
    return true;
  }
  const std::u16string& Text() const { return out_; }

 private:
  // Each byte is widened to one UTF-16 unit, which is right only for ASCII text.
  void Ascii(std::string_view s) { out_.append(s.begin(), s.end()); }

  // A number with `digits` places: zero-padded, or as is with '#'.
  void Number(long long v, int digits, bool alt) {
    std::string s = std::to_string(v);
    if (!alt)
      while (static_cast<int>(s.size()) < digits) s.insert(s.begin(), '0');
    Ascii(s);
  }

  // Week of the year with weeks starting on `firstDay` (0 Sunday, 1 Monday); days before the
  // first such day are in week 0.
  int Week(int firstDay) const { return (t_.tm_yday + 7 - (t_.tm_wday - firstDay + 7) % 7) / 7; }

  // ISO 8601 week and its year: weeks start on Monday, week 1 holds the year's first Thursday.
  static int IsoWeeksIn(long long y) {
    // p(y) is the weekday of December 31 of year y with Sunday 0; a year has 53 ISO weeks when it
    // ends on a Thursday or the year before ends on a Wednesday. Example: 2020 gives p = 4, so 53
    // weeks.
    const auto p = [](long long x) { return (x + x / 4 - x / 100 + x / 400) % 7; };
    return 52 + (p(y) == 4 || p(y - 1) == 3 ? 1 : 0);
  }
  // Example 2021-01-01, a Friday: yday 0, isoWeekday 4, (0-4+10)/7 = 0, so it falls in week
  // IsoWeeksIn(2020) = 53 of 2020.
  void IsoWeek(int* week, long long* year) const {
    *year = t_.tm_year + 1900LL;
    const int isoWeekday = (t_.tm_wday + 6) % 7;  // Monday 0
    *week = (t_.tm_yday - isoWeekday + 10) / 7;
    if (*week < 1) *week = IsoWeeksIn(--*year);
    else if (*week > IsoWeeksIn(*year)) *week = 1, ++*year;
  }

  bool Conversion(WCHAR c, bool alt) {
    const int hour12 = t_.tm_hour % 12 == 0 ? 12 : t_.tm_hour % 12;
    // These guard the name tables, so an out-of-range weekday or month fails the conversion
    // without reading past the arrays.
    const bool dayOk = t_.tm_wday >= 0 && t_.tm_wday < 7, monOk = t_.tm_mon >= 0 && t_.tm_mon < 12;
    switch (c) {
      // The comma expression writes the name and yields true only after dayOk passed, so a bad
      // weekday writes nothing.
      case u'a': return dayOk && (Ascii(std::string_view(kDayNames[t_.tm_wday], 3)), true);
      case u'A': return dayOk && (Ascii(kDayNames[t_.tm_wday]), true);
      case u'b':
      case u'h': return monOk && (Ascii(std::string_view(kMonthNames[t_.tm_mon], 3)), true);
      case u'B': return monOk && (Ascii(kMonthNames[t_.tm_mon]), true);
      case u'c':
        // With '#', %c and %x give the long form with an unpadded day.
        if (alt) return Run(u"%A, %B %#d, %Y %H:%M:%S");
        return Run(u"%m/%d/%y %H:%M:%S");
      case u'x':
        if (alt) return Run(u"%A, %B %#d, %Y");
        return Run(u"%m/%d/%y");
      case u'X':
      case u'T': return Run(u"%H:%M:%S");
      case u'D': return Run(u"%m/%d/%y");
      case u'F': return Run(u"%Y-%m-%d");
      case u'R': return Run(u"%H:%M");
      case u'd': Number(t_.tm_mday, 2, alt); return true;
      case u'e':
        // %e pads a one-digit day with a space unless '#' asks for no padding.
        if (t_.tm_mday < 10 && !alt) out_.push_back(u' ');
        Number(t_.tm_mday, 1, alt);
        return true;
      case u'H': Number(t_.tm_hour, 2, alt); return true;
      case u'I': Number(hour12, 2, alt); return true;
      case u'j': Number(t_.tm_yday + 1, 3, alt); return true;
      case u'm': Number(t_.tm_mon + 1, 2, alt); return true;
      case u'M': Number(t_.tm_min, 2, alt); return true;
      case u'S': Number(t_.tm_sec, 2, alt); return true;
      case u'p': Ascii(t_.tm_hour < 12 ? "AM" : "PM"); return true;
      // Example: January 1 on a Wednesday gives Week(0) = (0+7-3)/7 = 0, since no Sunday has
      // started a week yet.
      case u'U': Number(Week(0), 2, alt); return true;
      case u'W': Number(Week(1), 2, alt); return true;
      case u'w': Number(t_.tm_wday, 1, alt); return true;
      case u'u': Number(t_.tm_wday == 0 ? 7 : t_.tm_wday, 1, alt); return true;
      case u'y': Number((t_.tm_year + 1900) % 100, 2, alt); return true;
      case u'Y': Number(t_.tm_year + 1900LL, 1, alt); return true;
      case u'C': Number((t_.tm_year + 1900) / 100, 2, alt); return true;
      case u'r': return Run(u"%I:%M:%S %p");
      case u'V':
      case u'G':
      case u'g': {
        int week;
        long long year;
        IsoWeek(&week, &year);
        if (c == u'V') Number(week, 2, alt);
        else if (c == u'G') Number(year, 1, alt);
        else Number(year % 100, 2, alt);
        return true;
      }
      case u'z':
      case u'Z': {
        // %z writes the offset as +hhmm, %Z writes "UTC" alone at offset zero and otherwise adds
        // the offset as ±hh:mm. Example: -330 minutes gives "-0530" and "UTC-05:30".
        const LONG off = Clock::LocalOffsetMinutes();
        const LONG a = off < 0 ? -off : off;
        if (c == u'Z') {
          Ascii("UTC");
          if (off == 0) return true;
        }
        out_.push_back(off < 0 ? u'-' : u'+');
        Number(a / 60, 2, false);
        if (c == u'Z') out_.push_back(u':');
        Number(a % 60, 2, false);
        return true;
      }
      case u'n': out_.push_back(u'\n'); return true;
      case u't': out_.push_back(u'\t'); return true;
      case u'%': out_.push_back(u'%'); return true;
      default: return false;
    }
  }

  // t_ is a reference, so the tm must outlive the writer, which wcsftime16 keeps within one call.
  const std::tm& t_;
  std::u16string out_;
};

}  // namespace

std::size_t wcsftime16(WCHAR* buffer, std::size_t max, const WCHAR* format, const std::tm* t) {
  if (!buffer || max == 0) return 0;
  // The buffer is emptied first so that every failure after this leaves an empty string.
  buffer[0] = 0;
  if (!format || !t) return 0;
  TimeWriter w(*t);
  // The text must fit with its terminator: with max 6, "12:00" (5 units) fits, while "12:00:00" (8
  // units) returns 0, as does an empty expansion.
  if (!w.Run(format) || w.Text().size() >= max) return 0;
  std::copy(w.Text().begin(), w.Text().end(), buffer);
  buffer[w.Text().size()] = 0;
  return w.Text().size();
}
