// COM basics. Sections: BSTR; GUID text; task memory; VARIANT; the thread's initialisation count.
// Class creation is in com_classes.cpp, the Running Object Table in rot.cpp.
#include "win/com.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "src/com_internal.h"
#include "win/registry.h"

namespace {
// Count of BSTRs allocated and not yet freed, across all threads; LiveBstrCount reads it.
std::atomic<long> g_liveBstrs{0};
// Nesting count of CoInitialize calls on this thread; CoUninitialize steps it down but not below
// zero.
thread_local unsigned t_comInits = 0;

// Each BSTR block starts with this many bytes holding the string's byte length, and the returned
// pointer is just past them.
constexpr std::size_t kPrefix = sizeof(std::uint32_t);
}  // namespace

BSTR SysAllocStringLen(const OLECHAR* pch, UINT cch) {
  // Refuses a count whose bytes, prefix and terminator would not fit in 32 bits, so the byte count
  // below cannot wrap.
  if (cch > (std::numeric_limits<std::uint32_t>::max() - kPrefix - sizeof(OLECHAR)) / sizeof(OLECHAR)) return nullptr;
  const std::uint32_t bytes = cch * sizeof(OLECHAR);
  // Block layout: length prefix, the text, then one terminating unit not counted in the length.
  // E.g. cch 3 gives 4 + 6 + 2 = 12 bytes.
  auto* block = static_cast<unsigned char*>(std::malloc(kPrefix + bytes + sizeof(OLECHAR)));
  if (!block) return nullptr;
  std::memcpy(block, &bytes, kPrefix);
  auto* text = reinterpret_cast<OLECHAR*>(block + kPrefix);
  // A null source yields a zero-filled string of the requested length.
  if (pch) std::memcpy(text, pch, bytes);
  else std::memset(text, 0, bytes);
  // The terminator sits after cch units whatever the text holds, so embedded zeros stay part of
  // the string.
  text[cch] = 0;
  ++g_liveBstrs;
  return text;
}

BSTR SysAllocString(const OLECHAR* psz) {
  // A null source gives a null BSTR, not an empty one.
  if (!psz) return nullptr;
  UINT n = 0;
  while (psz[n]) ++n;
  return SysAllocStringLen(psz, n);
}

void SysFreeString(BSTR bstr) {
  if (!bstr) return;
  --g_liveBstrs;
  // Frees from the start of the block, the prefix before the text; only pointers from
  // SysAllocStringLen belong here.
  std::free(reinterpret_cast<unsigned char*>(bstr) - kPrefix);
}

UINT SysStringByteLen(BSTR bstr) {
  if (!bstr) return 0;
  std::uint32_t bytes;
  // Reads the length stored before the text, so embedded zero units count and the terminator does
  // not.
  std::memcpy(&bytes, reinterpret_cast<unsigned char*>(bstr) - kPrefix, kPrefix);
  return bytes;
}

// Units, not bytes: a 6-byte string reports 3.
UINT SysStringLen(BSTR bstr) { return SysStringByteLen(bstr) / sizeof(OLECHAR); }

// ---- GUID text

namespace {

// Value of one hex digit of either case; -1 for anything else, which makes ParseGuid fail.
int HexDigit(OLECHAR c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" exactly: 38 units, hex digits of either case.
bool ParseGuid(LPCOLESTR s, GUID* out) {
  // '#' marks a hex digit; every other character must match exactly.
  static constexpr char kShape[] = "{########-####-####-####-############}";
  std::uint8_t bytes[16] = {};
  int n = 0;
  for (int i = 0; kShape[i]; ++i) {
    // A string shorter than the shape stops here, at its terminator.
    if (!s[i]) return false;
    if (kShape[i] != '#') {
      if (s[i] != static_cast<OLECHAR>(kShape[i])) return false;
      continue;
    }
    const int d = HexDigit(s[i]);
    if (d < 0) return false;
    // Two digits fill one byte, high nibble first: "A5" gives 0x0A, then 0xA5; n counts digits, so
    // 32 digits fill all 16 bytes.
    bytes[n / 2] = static_cast<std::uint8_t>(bytes[n / 2] << 4 | d);
    ++n;
  }
  // The unit after the closing brace must end the string, so trailing text is refused.
  if (s[sizeof kShape - 1]) return false;
  // Data1 to Data3 are read big-endian from the text; Data4's 8 bytes keep the order they are
  // written in.
  out->Data1 = static_cast<DWORD>(bytes[0]) << 24 | static_cast<DWORD>(bytes[1]) << 16 | bytes[2] << 8 | bytes[3];
  out->Data2 = static_cast<WORD>(bytes[4] << 8 | bytes[5]);
  out->Data3 = static_cast<WORD>(bytes[6] << 8 | bytes[7]);
  std::memcpy(out->Data4, bytes + 8, 8);
  return true;
}

}  // namespace

int StringFromGUID2(REFGUID g, LPOLESTR out, int cchMax) {
  // 38 characters plus the terminator that snprintf writes, all copied out.
  constexpr int kUnits = 39;
  // Writes nothing and returns 0 when the buffer cannot hold all 39 units.
  if (!out || cchMax < kUnits) return 0;
  char text[kUnits + 1];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  for (int i = 0; i < kUnits; ++i) out[i] = static_cast<OLECHAR>(text[i]);
  return kUnits;
}

HRESULT IIDFromString(LPCOLESTR s, LPIID out) {
  if (!out) return E_INVALIDARG;
  // A null string reads as GUID_NULL, with success.
  if (!s) {
    *out = GUID_NULL;
    return S_OK;
  }
  return ParseGuid(s, out) ? S_OK : E_INVALIDARG;
}

HRESULT CLSIDFromString(LPCOLESTR s, LPCLSID out) {
  if (!out) return E_INVALIDARG;
  if (!s) {
    *out = GUID_NULL;
    return S_OK;
  }
  // Text not starting with a brace is taken as a ProgID and looked up in the registry.
  if (s[0] != u'{') return CLSIDFromProgID(s, out);
  return ParseGuid(s, out) ? S_OK : CO_E_CLASSSTRING;
}

HRESULT CLSIDFromProgID(LPCOLESTR progId, LPCLSID out) {
  if (!progId || !out) return E_INVALIDARG;
  std::u16string key(progId);
  // A backslash would lead the lookup to another key than the ProgID's own CLSID key, so such
  // names are refused.
  if (key.empty() || key.find(u'\\') != std::u16string::npos) return CO_E_CLASSSTRING;
  key += u"\\CLSID";
  std::u16string text;
  // The key's default value must itself be a braced GUID in the exact shape.
  if (!zvplatform::com::ReadDefaultValue(HKEY_CLASSES_ROOT, key, &text) || !ParseGuid(text.c_str(), out))
    return CO_E_CLASSSTRING;
  return S_OK;
}

// ---- task memory

LPVOID CoTaskMemAlloc(SIZE_T cb) { return std::malloc(cb ? cb : 1); }
void CoTaskMemFree(LPVOID pv) { std::free(pv); }

// ---- VARIANT

void VariantInit(VARIANT* v) {
  if (!v) return;
  v->vt = VT_EMPTY;
  // The reserved words and the value are zeroed along with the kind.
  v->wReserved1 = v->wReserved2 = v->wReserved3 = 0;
  v->llVal = 0;
}

namespace {

bool KnownKind(VARTYPE vt) {
  // Every by-reference kind passes, and VariantClear then frees nothing it points to.
  if (vt & VT_BYREF) return true;
  switch (vt) {
    case VT_EMPTY: case VT_NULL: case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_BSTR: case VT_DISPATCH:
    case VT_ERROR: case VT_BOOL: case VT_UNKNOWN: case VT_I1: case VT_UI1: case VT_UI2: case VT_UI4: case VT_I8:
    case VT_UI8: case VT_INT: case VT_UINT:
      return true;
    default:
      return false;
  }
}

}  // namespace

HRESULT VariantClear(VARIANT* v) {
  if (!v) return E_INVALIDARG;
  // A VARIANT of unknown kind is left untouched, nothing released.
  if (!KnownKind(v->vt)) return DISP_E_BADVARTYPE;
  if (v->vt == VT_BSTR) SysFreeString(v->bstrVal);
  // Interface kinds drop their one reference; a null pointer is allowed.
  if ((v->vt == VT_UNKNOWN || v->vt == VT_DISPATCH) && v->punkVal) v->punkVal->Release();
  VariantInit(v);
  return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
  if (!dest || !src) return E_INVALIDARG;
  if (!KnownKind(src->vt)) return DISP_E_BADVARTYPE;
  // Copying onto itself would otherwise clear the source before reading it.
  if (dest == src) return S_OK;
  // dest is cleared first, so on a later failure it is left empty.
  if (HRESULT hr = VariantClear(dest); FAILED(hr)) return hr;
  VARIANT copy = *src;
  if (src->vt == VT_BSTR && src->bstrVal) {
    // The stored length, not a terminator, bounds the copy, so embedded zeros survive.
    copy.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
    if (!copy.bstrVal) return E_OUTOFMEMORY;
  }
  // The reference is taken only once nothing else can fail, so a failed copy holds none.
  if ((src->vt == VT_UNKNOWN || src->vt == VT_DISPATCH) && src->punkVal) src->punkVal->AddRef();
  *dest = copy;
  return S_OK;
}

// ---- initialisation

HRESULT CoInitialize(LPVOID) { return t_comInits++ == 0 ? S_OK : S_FALSE; }

void CoUninitialize() {
  // Calls beyond the matching CoInitialize calls are ignored at zero.
  if (t_comInits) --t_comInits;
}

bool zvplatform::com::ThreadInitialized() { return t_comInits > 0; }


long zvplatform::LiveBstrCount() { return g_liveBstrs.load(); }
