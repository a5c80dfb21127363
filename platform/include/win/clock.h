// Time: Sleep, tick counts, system and local time, FILETIME/SYSTEMTIME conversions, C-runtime
// time functions and a wide strftime, all read from one clock that tests switch to virtual time.
#pragma once

#include <ctime>

#include "win/types.h"

namespace zvplatform {

// The one clock. Real by default. In virtual time the clock stands still until Sleep, Advance or a
// timed wait moves it, so the system's long polls cost no real time.
class Clock {
 public:
  // Switches to virtual time starting at `start` (UTC); the tick count starts at `startTicks` ms.
  static void UseVirtualTime(const SYSTEMTIME& start, ULONGLONG startTicks = 0);
  static void UseVirtualTime(ULONGLONG startFileTime, ULONGLONG startTicks = 0);
  static void UseRealTime();
  static bool IsVirtual();
  // Moves virtual time on by `ms`; ignored in real time.
  static void Advance(ULONGLONG ms);

  // 100-ns intervals since 1601-01-01 UTC.
  static ULONGLONG Now();
  // Milliseconds of a monotonic count (since boot in real time).
  static ULONGLONG Ticks();

  // The machine's local time zone as minutes east of UTC (no daylight saving rules). 0 (UTC) until
  // the machine model sets it.
  static void SetLocalOffsetMinutes(LONG minutes);
  static LONG LocalOffsetMinutes();
};

// Switches to virtual time for a scope (tests), back to real time after.
class ScopedVirtualTime {
 public:
  explicit ScopedVirtualTime(const SYSTEMTIME& start, ULONGLONG startTicks = 0) {
    Clock::UseVirtualTime(start, startTicks);
  }
  ~ScopedVirtualTime() { Clock::UseRealTime(); }
  ScopedVirtualTime(const ScopedVirtualTime&) = delete;
  ScopedVirtualTime& operator=(const ScopedVirtualTime&) = delete;
};

}  // namespace zvplatform

void Sleep(DWORD dwMilliseconds);
DWORD GetTickCount();  // wraps after 49.7 days, as on Windows
ULONGLONG GetTickCount64();

void GetSystemTime(LPSYSTEMTIME st);
void GetLocalTime(LPSYSTEMTIME st);
void GetSystemTimeAsFileTime(LPFILETIME ft);
// FALSE with 87 for a FILETIME beyond 0x7FFFFFFFFFFFFFFF or a SYSTEMTIME field out of range
// (wDayOfWeek is ignored on input and filled in on output).
BOOL FileTimeToSystemTime(const FILETIME* ft, LPSYSTEMTIME st);
BOOL SystemTimeToFileTime(const SYSTEMTIME* st, LPFILETIME ft);
BOOL FileTimeToLocalFileTime(const FILETIME* ft, LPFILETIME local);
BOOL LocalFileTimeToFileTime(const FILETIME* local, LPFILETIME ft);
LONG CompareFileTime(const FILETIME* a, const FILETIME* b);  // -1, 0, 1
// MS-DOS date and time (FAT directory entries): date = (year-1980)<<9 | month<<5 | day, time =
// hour<<11 | minute<<5 | second/2. No time-zone change either way. FALSE with 87 for a field out of
// range, and for a time outside 1980..2107 on the way to DOS.
BOOL DosDateTimeToFileTime(WORD fatDate, WORD fatTime, LPFILETIME ft);
BOOL FileTimeToDosDateTime(const FILETIME* ft, WORD* fatDate, WORD* fatTime);

// C-runtime time: seconds since 1970-01-01 UTC, 64 bits, from the clock.
LONGLONG _time64(LONGLONG* out);
inline LONGLONG zv_time(LONGLONG* out) { return _time64(out); }
// Broken-down UTC / machine-local time; 0 or EINVAL (null pointers, a negative time).
int _gmtime64_s(std::tm* out, const LONGLONG* t);
int _localtime64_s(std::tm* out, const LONGLONG* t);
// Machine-local broken-down time to seconds since 1970 (fields normalised, tm_wday/tm_yday set); -1 on error.
LONGLONG _mktime64(std::tm* t);

// Wide strftime in the C locale with the Windows conversions: %a %A %b %B %c %d %H %I %j %m %M %p
// %S %U %w %W %x %X %y %Y %z %Z %% and %e %D %F %T %R %r %h %n %t %C %u %g %G %V; the '#' flag drops leading
// zeros (%#d) and gives the long forms of %#c and %#x. Returns the units written without the
// terminator; 0 when they do not fit in `max` units with the terminator, or on an unknown conversion.
std::size_t wcsftime16(WCHAR* buffer, std::size_t max, const WCHAR* format, const std::tm* t);
