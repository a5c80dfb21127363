// Log time stamps over the platform clock (real or virtual) and the machine's local time zone.
#include "foundation/ZVTime.h"

#include "win/clock.h"

namespace zvlib {

namespace {
constexpr std::size_t kMaxText = 4096;
}

LONGLONG Now() { return _time64(nullptr); }

CZVString FormatTime(const WCHAR* format, LONGLONG time) {
  std::tm local{};
  if (!format || time < 0 || _localtime64_s(&local, &time) != 0) return CZVString();
  WCHAR buffer[kMaxText];
  const std::size_t units = wcsftime16(buffer, kMaxText, format, &local);
  return CZVString(wstring16(buffer, units));
}

}  // namespace zvlib
