// The wide-printf engine and the UTF-8/UTF-16 conversions on arbitrary input: no crash, no read
// past an argument list or a buffer, and the measuring, bounded and converting forms agree; host
// names come back from their Windows form as the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "machine/paths.h"
#include "win/text.h"
#include "fuzz_files.h"

namespace {

using zvfuzz::Check;

// A huge width or precision is legal and only costs memory; keep numbers short.
bool HasLongNumber(const std::u16string& f) {
  int run = 0;
  for (char16_t c : f) {
    run = (c >= u'0' && c <= u'9') ? run + 1 : 0;
    if (run > 4) return true;
  }
  return false;
}

void FormatCase(const std::u16string& format) {
  if (HasLongNumber(format)) return;
  const std::u16string wide = u"wide\u00E9";
  const zvplatform::FormatArg args[] = {
      zvplatform::MakeFormatArg(-42),        zvplatform::MakeFormatArg(INT64_MIN),
      zvplatform::MakeFormatArg(3.5),        zvplatform::MakeFormatArg(wide),
      zvplatform::MakeFormatArg("narrow"),   zvplatform::MakeFormatArg(u'x'),
      zvplatform::MakeFormatArg(nullptr),    zvplatform::MakeFormatArg(7u),
  };
  const int measured = _vscwprintf(format.c_str(), args);
  std::u16string out;
  const int n = zvplatform::FormatInto(out, format.c_str(), args);
  Check(n == measured && (n < 0 ? out.empty() : out.size() == static_cast<std::size_t>(n)));
  WCHAR small[8];
  const int bounded = _vsnwprintf(small, 8, format.c_str(), args);
  Check(measured < 0 || measured > 8 ? bounded == -1 : bounded == measured);
}

void ConversionCase(const std::string& bytes) {
  const std::u16string once = zvplatform::Utf8ToUtf16(bytes);
  const std::string encoded = zvplatform::Utf16ToUtf8(once);
  Check(zvplatform::Utf8ToUtf16(encoded) == once);  // decoding settles after one pass
  // A host name in Windows form and back is the same bytes: no two host names share one.
  const std::u16string windowsName = zvplatform::WindowsNameOfHost(bytes);
  Check(zvplatform::HostNameOfWindows(windowsName) == bytes);
  const int need = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  Check(bytes.empty() ? need == 0 : need == static_cast<int>(once.size()));
  const std::u16string units(reinterpret_cast<const char16_t*>(bytes.data()), bytes.size() / 2);
  const std::string fromUnits = zvplatform::Utf16ToUtf8(units);
  Check(zvplatform::Utf16ToUtf8(zvplatform::Utf8ToUtf16(fromUnits)) == fromUnits);
  WCHAR* end = nullptr;
  const std::u16string z = units + u'\0';
  const LONG v = wcstol16(z.c_str(), &end, 0);
  Check(end >= z.c_str() && end <= z.c_str() + units.size());
  const LONGLONG w = _wcstoi64(z.c_str(), nullptr, 0);
  Check(w == v || (v == MAXLONG && w >= MAXLONG) || (v == -MAXLONG - 1 && w <= -MAXLONG - 1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  ConversionCase(bytes);
  std::u16string format = zvplatform::Utf8ToUtf16(bytes);
  FormatCase(format);
  return 0;
}
