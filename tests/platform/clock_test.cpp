// The one clock in virtual time, calendar conversions and wcsftime16.
#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>
#include <string>

#include "win/clock.h"
#include "win/errors.h"
#include "platform/testing/win32_test.h"

using zvplatform::Clock;
using zvplatform::ScopedVirtualTime;

namespace {

SYSTEMTIME Time(WORD y, WORD mo, WORD d, WORD h = 0, WORD mi = 0, WORD s = 0, WORD ms = 0) {
  SYSTEMTIME st{};
  st.wYear = y, st.wMonth = mo, st.wDay = d, st.wHour = h, st.wMinute = mi, st.wSecond = s, st.wMilliseconds = ms;
  return st;
}

ULONGLONG Value(const FILETIME& ft) { return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }

struct LocalOffset {
  explicit LocalOffset(LONG minutes) { Clock::SetLocalOffsetMinutes(minutes); }
  ~LocalOffset() { Clock::SetLocalOffsetMinutes(0); }
};

std::string Strftime(const char16_t* fmt, const std::tm& t) {
  WCHAR buf[128];
  const std::size_t n = wcsftime16(buf, 128, fmt, &t);
  return std::string(buf, buf + n);
}

}  // namespace

TEST(ClockTest, VirtualSleepAdvancesAtOnce) {
  ScopedVirtualTime vt(Time(2024, 2, 29, 23, 59, 59, 500), 0xFFFFFFFFull - 1000);
  const ULONGLONG t0 = GetTickCount64();
  Sleep(3'600'000);  // an hour of virtual time costs nothing
  EXPECT_EQ(GetTickCount64() - t0, 3'600'000u);
  // The 32-bit tick count wrapped, as it does on Windows after 49.7 days.
  EXPECT_EQ(GetTickCount(), static_cast<DWORD>(0xFFFFFFFFull - 1000 + 3'600'000));
  SYSTEMTIME st;
  GetSystemTime(&st);
  EXPECT_EQ(st.wYear, 2024);
  EXPECT_EQ(st.wMonth, 3);
  EXPECT_EQ(st.wDay, 1);
  EXPECT_EQ(st.wHour, 0);
  EXPECT_EQ(st.wMinute, 59);
  EXPECT_EQ(st.wSecond, 59);
  EXPECT_EQ(st.wMilliseconds, 500);
  EXPECT_EQ(st.wDayOfWeek, 5);  // Friday
  Clock::Advance(500);
  EXPECT_EQ(_time64(nullptr), 1709254800);  // 2024-03-01T01:00:00Z
}

TEST(ClockTest, RealTimeMoves) {
  ASSERT_FALSE(Clock::IsVirtual());
  const LONGLONG now = _time64(nullptr);
  EXPECT_GT(now, 1'700'000'000);  // after 2023
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  EXPECT_NEAR(static_cast<double>(Value(ft) / 10'000'000 - 11'644'473'600ull), static_cast<double>(now), 2.0);
}

TEST(ClockTest, LocalTimeUsesTheMachineOffset) {
  ScopedVirtualTime vt(Time(2023, 12, 31, 23, 30));
  LocalOffset east(90);
  SYSTEMTIME local;
  GetLocalTime(&local);
  EXPECT_EQ(local.wYear, 2024);
  EXPECT_EQ(local.wDay, 1);
  EXPECT_EQ(local.wHour, 1);
  FILETIME utc, lft, back;
  GetSystemTimeAsFileTime(&utc);
  ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &lft));
  EXPECT_EQ(Value(lft) - Value(utc), 90ull * 60 * 10'000'000);
  ASSERT_TRUE(LocalFileTimeToFileTime(&lft, &back));
  EXPECT_EQ(CompareFileTime(&back, &utc), 0);
  std::tm tm{};
  const LONGLONG t = _time64(nullptr);
  ASSERT_EQ(_localtime64_s(&tm, &t), 0);
  EXPECT_EQ(tm.tm_hour, 1);
  EXPECT_EQ(_mktime64(&tm), t);
  EXPECT_EQ(Strftime(u"%z %Z", tm), "+0130 UTC+01:30");
}

// Known FILETIME values of Windows dates, both ways.
TEST(ClockTest, FileTimeAndSystemTimeConvert) {
  const struct {
    SYSTEMTIME st;
    ULONGLONG ft;
    WORD weekday;
  } cases[] = {
      {Time(1601, 1, 1), 0, 1},
      {Time(1970, 1, 1), 116444736000000000ull, 4},
      {Time(2000, 2, 29, 12, 0, 0, 1), 125962992000010000ull, 2},
      {Time(2038, 1, 19, 3, 14, 8), 137919572480000000ull, 2},
      {Time(30827, 12, 31, 23, 59, 59, 999), 0x7FFF35F4F06C58F0ull, 5},  // the last SYSTEMTIME
  };
  for (const auto& c : cases) {
    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(&c.st, &ft)) << c.st.wYear;
    EXPECT_EQ(Value(ft), c.ft) << c.st.wYear;
    SYSTEMTIME back;
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
    EXPECT_EQ(back.wYear, c.st.wYear);
    EXPECT_EQ(back.wMonth, c.st.wMonth);
    EXPECT_EQ(back.wDay, c.st.wDay);
    EXPECT_EQ(back.wHour, c.st.wHour);
    EXPECT_EQ(back.wMilliseconds, c.st.wMilliseconds);
    EXPECT_EQ(back.wDayOfWeek, c.weekday) << c.st.wYear;
  }
  const SYSTEMTIME bad[] = {Time(2023, 2, 29), Time(1600, 12, 31), Time(2024, 13, 1), Time(2024, 1, 1, 24),
                            Time(2024, 4, 31), Time(2024, 1, 0), Time(2024, 1, 1, 0, 0, 0, 1000)};
  for (const SYSTEMTIME& st : bad) {
    FILETIME ft;
    SetLastError(0);
    EXPECT_FALSE(SystemTimeToFileTime(&st, &ft)) << st.wYear << '-' << st.wMonth << '-' << st.wDay;
    EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER);
  }
  const FILETIME negative{0, 0x80000000u};
  SYSTEMTIME st;
  EXPECT_FALSE(FileTimeToSystemTime(&negative, &st));
}

TEST(ClockTest, DosDateAndTime) {
  // 2019-06-15 13:47:58 as a FAT entry writes it.
  const WORD date = ((2019 - 1980) << 9) | (6 << 5) | 15, time = (13 << 11) | (47 << 5) | (58 / 2);
  FILETIME ft;
  ASSERT_TRUE(DosDateTimeToFileTime(date, time, &ft));
  SYSTEMTIME st;
  ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
  EXPECT_EQ(st.wYear, 2019);
  EXPECT_EQ(st.wMonth, 6);
  EXPECT_EQ(st.wDay, 15);
  EXPECT_EQ(st.wHour, 13);
  EXPECT_EQ(st.wMinute, 47);
  EXPECT_EQ(st.wSecond, 58);
  WORD d2 = 0, t2 = 0;
  ASSERT_TRUE(FileTimeToDosDateTime(&ft, &d2, &t2));
  EXPECT_EQ(d2, date);
  EXPECT_EQ(t2, time);
  EXPECT_FALSE(DosDateTimeToFileTime((1 << 5) | 0, 0, &ft)) << "day 0";
  EXPECT_FALSE(DosDateTimeToFileTime((13 << 5) | 1, 0, &ft)) << "month 13";
  const SYSTEMTIME before = Time(1979, 12, 31);
  ASSERT_TRUE(SystemTimeToFileTime(&before, &ft));
  EXPECT_FALSE(FileTimeToDosDateTime(&ft, &d2, &t2)) << "before the DOS epoch";
}

TEST(ClockTest, CRuntimeBreakDownAndMkTime) {
  std::tm tm{};
  const LONGLONG t = 951825600;  // 2000-02-29T12:00:00Z
  ASSERT_EQ(_gmtime64_s(&tm, &t), 0);
  EXPECT_EQ(tm.tm_year, 100);
  EXPECT_EQ(tm.tm_mon, 1);
  EXPECT_EQ(tm.tm_mday, 29);
  EXPECT_EQ(tm.tm_yday, 59);
  EXPECT_EQ(tm.tm_wday, 2);
  const LONGLONG negative = -1;
  EXPECT_EQ(_gmtime64_s(&tm, &negative), EINVAL);
  // mktime normalises out-of-range fields: day 60 of January 2000 is 29 February.
  std::tm n{};
  n.tm_year = 100, n.tm_mon = 0, n.tm_mday = 60, n.tm_hour = 12;
  EXPECT_EQ(_mktime64(&n), t);
  EXPECT_EQ(n.tm_mon, 1);
  EXPECT_EQ(n.tm_mday, 29);
  std::tm m{};
  m.tm_year = 99, m.tm_mon = 14, m.tm_mday = 1;  // month 14 of 1999: 2000-03-01
  _mktime64(&m);
  EXPECT_EQ(m.tm_year, 100);
  EXPECT_EQ(m.tm_mon, 2);
}

TEST(ClockTest, WideStrftimeInTheCLocale) {
  std::tm t{};
  const LONGLONG secs = 1678797689;  // Tuesday 2023-03-14 12:41:29 UTC
  ASSERT_EQ(_gmtime64_s(&t, &secs), 0);
  const struct {
    const char16_t* fmt;
    const char* want;
  } cases[] = {
      {u"%Y-%m-%d %H:%M:%S", "2023-03-14 12:41:29"},
      {u"%a %A %b %B", "Tue Tuesday Mar March"},
      {u"%c", "03/14/23 12:41:29"},
      {u"%#c", "Tuesday, March 14, 2023 12:41:29"},
      {u"%x|%X|%#x", "03/14/23|12:41:29|Tuesday, March 14, 2023"},
      {u"%I %p %j %w %y", "12 PM 073 2 23"},
      {u"%#m/%#d %#j", "3/14 73"},
      {u"%U %W", "11 11"},
      {u"%F %T %e%%", "2023-03-14 12:41:29 14%"},
      {u"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Strftime(c.fmt, t), c.want) << c.want;

  // ISO weeks at the turn of the year, against the C library of the host (same rules).
  for (const LONGLONG day : {1230768000LL /*2009-01-01*/, 1262217600LL /*2009-12-31*/, 1262304000LL /*2010-01-01*/,
                             1104537600LL /*2005-01-01*/, 1609459200LL /*2021-01-01*/, 1703980800LL /*2023-12-31*/}) {
    std::tm d{};
    ASSERT_EQ(_gmtime64_s(&d, &day), 0);
    char want[32];
    std::strftime(want, sizeof want, "%G-%g-%V %u %r", &d);
    EXPECT_EQ(Strftime(u"%G-%g-%V %u %r", d), want) << day;
  }

  WCHAR small[5];
  EXPECT_EQ(wcsftime16(small, 5, u"%Y-%m", &t), 0u) << "does not fit with its terminator";
  EXPECT_EQ(wcsftime16(small, 5, u"%Y", &t), 4u);
  EXPECT_EQ(wcsftime16(small, 5, u"%Q", &t), 0u) << "unknown conversion";
}
