// Type libraries from the descriptions that modules publish. Sections: 1. the published
// descriptions; 2. argument conversion and InvokeMethod; 3. ITypeInfo and ITypeLib over a
// description; 4. LoadTypeLib, LoadRegTypeLib; 5. RegisterTypeLib, UnRegisterTypeLib.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "src/com_internal.h"
#include "win/modules.h"
#include "win/registry.h"
#include "win/text.h"
#include "win/typeinfo.h"

namespace zvplatform::com {

// ---- 1. published descriptions

namespace {

struct Published {
  const TypeLibInfo* lib;
  HMODULE module;  // the module that holds the description (the program for one linked in); found late
};

struct Library {
  std::mutex lock;
  std::vector<Published> libs;
};

Library& TheLibrary() {
  static Library* l = new Library;  // asked during static destruction of modules
  return *l;
}

}  // namespace

// Called while the module loads (its static objects), when the module table is busy: the module
// that holds the description is found when a search needs it.
void PublishTypeLib(const TypeLibInfo* lib) {
  Library& l = TheLibrary();
  std::lock_guard g(l.lock);
  l.libs.push_back(Published{lib, nullptr});
}

void WithdrawTypeLib(const TypeLibInfo* lib) {
  Library& l = TheLibrary();
  std::lock_guard g(l.lock);
  std::erase_if(l.libs, [&](const Published& p) { return p.lib == lib; });
}

const MethodInfo* InterfaceInfo::FindMethod(DISPID id) const {
  for (const MethodInfo& m : methods)
    if (m.id == id) return &m;
  return nullptr;
}

std::vector<std::u16string> ParameterNames(const char* declared) {
  std::vector<std::u16string> names;
  std::string text(declared ? declared : "");
  std::erase(text, '(');
  std::erase(text, ')');
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    std::size_t last = end;
    while (last > start && text[last - 1] == ' ') --last;
    std::size_t first = last;
    while (first > start && (std::isalnum(static_cast<unsigned char>(text[first - 1])) || text[first - 1] == '_'))
      --first;
    if (first < last) names.push_back(Utf8ToUtf16(text.substr(first, last - first)));
    start = end + 1;
  }
  return names;
}

// ---- 2. arguments

namespace {

// An integer argument, widened: `negative` tells how to read `bits`.
struct Integer {
  bool negative;
  ULONGLONG bits;
};

bool ReadInteger(const VARIANT& v, Integer* out) {
  const bool byRef = (v.vt & VT_BYREF) != 0;
  const VARTYPE vt = static_cast<VARTYPE>(v.vt & ~VT_BYREF);
  if (byRef && !v.byref) return false;
  auto signedValue = [&](LONGLONG x) { *out = Integer{x < 0, static_cast<ULONGLONG>(x)}; };
  auto unsignedValue = [&](ULONGLONG x) { *out = Integer{false, x}; };
  switch (vt) {
    case VT_EMPTY: if (byRef) return false; unsignedValue(0); return true;
    case VT_I1: signedValue(byRef ? *static_cast<CHAR*>(v.byref) : v.cVal); return true;
    case VT_I2: signedValue(byRef ? *static_cast<SHORT*>(v.byref) : v.iVal); return true;
    case VT_BOOL: signedValue(byRef ? *static_cast<VARIANT_BOOL*>(v.byref) : v.boolVal); return true;
    case VT_I4: signedValue(byRef ? *static_cast<LONG*>(v.byref) : v.lVal); return true;
    case VT_INT: signedValue(byRef ? *static_cast<INT*>(v.byref) : v.intVal); return true;
    case VT_I8: signedValue(byRef ? *static_cast<LONGLONG*>(v.byref) : v.llVal); return true;
    case VT_UI1: unsignedValue(byRef ? *static_cast<BYTE*>(v.byref) : v.bVal); return true;
    case VT_UI2: unsignedValue(byRef ? *static_cast<USHORT*>(v.byref) : v.uiVal); return true;
    case VT_UI4: unsignedValue(byRef ? *static_cast<ULONG*>(v.byref) : v.ulVal); return true;
    case VT_UINT: unsignedValue(byRef ? *static_cast<UINT*>(v.byref) : v.uintVal); return true;
    case VT_UI8: unsignedValue(byRef ? *static_cast<ULONGLONG*>(v.byref) : v.ullVal); return true;
    default: return false;
  }
}

bool Fits(const Integer& x, LONGLONG low, ULONGLONG high) {
  if (x.negative) return static_cast<LONGLONG>(x.bits) >= low;
  return x.bits <= high;
}

// ULONGLONG from decimal digits; false past 64 bits.
bool Accumulate(std::string_view digits, ULONGLONG* out) {
  ULONGLONG value = 0;
  for (char c : digits) {
    const auto d = static_cast<ULONGLONG>(c - '0');
    if (value > (std::numeric_limits<ULONGLONG>::max() - d) / 10) return false;
    value = value * 10 + d;
  }
  *out = value;
  return true;
}

// `magnitude` with its sign as an Integer; DISP_E_OVERFLOW below -2^63.
HRESULT Signed(bool negative, ULONGLONG magnitude, Integer* out) {
  if (!negative || magnitude == 0) {
    *out = Integer{false, magnitude};
    return S_OK;
  }
  if (magnitude > (1ULL << 63)) return DISP_E_OVERFLOW;
  *out = Integer{true, ~magnitude + 1};
  return S_OK;
}

// A real number rounded as Automation rounds it (half to even); DISP_E_OVERFLOW outside 64 bits,
// NaN and infinities included.
HRESULT FromReal(double d, Integer* out) {
  if (!std::isfinite(d)) return DISP_E_OVERFLOW;
  double r = std::floor(d);
  const double rest = d - r;
  if (rest > 0.5 || (rest == 0.5 && std::fmod(r, 2.0) != 0.0)) r += 1.0;
  if (r < -9223372036854775808.0 || r >= 18446744073709551616.0) return DISP_E_OVERFLOW;
  if (r < 0) return Signed(true, static_cast<ULONGLONG>(-r), out);  // -r is whole and at most 2^63
  *out = Integer{false, static_cast<ULONGLONG>(r)};
  return S_OK;
}

// A numeric text as Automation reads it for an integer, in the library's locale (0x409): blanks
// around, a sign, decimal digits with a '.' fraction and an 'e' exponent, rounded half to even,
// exactly (no binary floating point on the way). DISP_E_TYPEMISMATCH when the text is no number,
// DISP_E_OVERFLOW when it does not fit 64 bits. `nonZero`, when given, tells whether a number that
// was read is other than 0 before rounding.
HRESULT FromText(std::u16string_view t, Integer* out, bool* nonZero = nullptr) {
  auto blank = [](char16_t c) { return c == u' ' || c == u'\t'; };
  auto digit = [](char16_t c) { return c >= u'0' && c <= u'9'; };
  std::size_t i = 0, n = t.size();
  while (i < n && blank(t[i])) ++i;
  while (n > i && blank(t[n - 1])) --n;
  bool negative = false;
  if (i < n && (t[i] == u'+' || t[i] == u'-')) negative = t[i++] == u'-';
  std::string digits;      // significant digits, leading zeros dropped
  LONGLONG exponent = 0;   // the value is digits * 10^exponent
  bool any = false, point = false;
  for (; i < n; ++i) {
    if (t[i] == u'.' && !point) {
      point = true;
      continue;
    }
    if (!digit(t[i])) break;
    any = true;
    if (point) --exponent;
    if (digits.empty() && t[i] == u'0') continue;
    digits.push_back(static_cast<char>(t[i]));
  }
  if (!any) return DISP_E_TYPEMISMATCH;
  if (i < n && (t[i] == u'e' || t[i] == u'E')) {
    ++i;
    bool down = false;
    if (i < n && (t[i] == u'+' || t[i] == u'-')) down = t[i++] == u'-';
    if (i == n || !digit(t[i])) return DISP_E_TYPEMISMATCH;
    LONGLONG e = 0;
    for (; i < n && digit(t[i]); ++i) e = std::min<LONGLONG>(e * 10 + (t[i] - u'0'), 1 << 20);  // saturated
    exponent += down ? -e : e;
  }
  if (i != n) return DISP_E_TYPEMISMATCH;
  if (nonZero) *nonZero = !digits.empty();
  if (digits.empty()) return Signed(false, 0, out);
  const auto length = static_cast<LONGLONG>(digits.size());
  ULONGLONG magnitude = 0;
  if (exponent >= 0) {
    if (length + exponent > 20) return DISP_E_OVERFLOW;
    digits.append(static_cast<std::size_t>(exponent), '0');
    if (!Accumulate(digits, &magnitude)) return DISP_E_OVERFLOW;
    return Signed(negative, magnitude, out);
  }
  const LONGLONG fraction = -exponent;  // digits after the point
  if (fraction > length) return Signed(false, 0, out);  // below 0.1: rounds to 0
  const std::string_view whole = std::string_view(digits).substr(0, static_cast<std::size_t>(length - fraction));
  const std::string_view rest = std::string_view(digits).substr(whole.size());
  if (whole.size() > 20 || !Accumulate(whole, &magnitude)) return DISP_E_OVERFLOW;
  const bool aboveHalf = rest[0] > '5' || (rest[0] == '5' && rest.find_first_not_of('0', 1) != std::string_view::npos);
  const bool half = rest[0] == '5' && !aboveHalf;
  if (aboveHalf || (half && magnitude % 2 != 0)) {
    if (magnitude == std::numeric_limits<ULONGLONG>::max()) return DISP_E_OVERFLOW;
    ++magnitude;
  }
  return Signed(negative, magnitude, out);
}

// The text of a BSTR argument; NULL is the empty string.
std::u16string_view TextOf(BSTR b) { return b ? std::u16string_view(b, SysStringLen(b)) : std::u16string_view(); }

// A number of any kind, as an Integer: integers as they are, reals rounded, numeric texts read.
HRESULT ReadNumber(const VARIANT& v, Integer* out) {
  if (ReadInteger(v, out)) return S_OK;
  const bool byRef = (v.vt & VT_BYREF) != 0;
  switch (static_cast<VARTYPE>(v.vt & ~VT_BYREF)) {
    case VT_R4: return FromReal(byRef ? *static_cast<float*>(v.byref) : v.fltVal, out);
    case VT_R8: return FromReal(byRef ? *static_cast<double*>(v.byref) : v.dblVal, out);
    case VT_BSTR: return FromText(TextOf(byRef ? *static_cast<BSTR*>(v.byref) : v.bstrVal), out);
    default: return DISP_E_TYPEMISMATCH;
  }
}

// A number as the text a BSTR parameter receives: integers in decimal, reals with 15 significant
// digits ("2.5", "1E+20").
HRESULT NumberText(const VARIANT& v, std::u16string* text) {
  const bool byRef = (v.vt & VT_BYREF) != 0;
  const VARTYPE vt = static_cast<VARTYPE>(v.vt & ~VT_BYREF);
  char buffer[64];
  std::to_chars_result done{};
  if (vt == VT_R4 || vt == VT_R8) {
    const double d = vt == VT_R4 ? (byRef ? *static_cast<float*>(v.byref) : v.fltVal)
                                 : (byRef ? *static_cast<double*>(v.byref) : v.dblVal);
    done = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::general, 15);
  } else {
    Integer x{};
    if (!ReadInteger(v, &x)) return DISP_E_TYPEMISMATCH;
    done = x.negative ? std::to_chars(buffer, buffer + sizeof buffer, static_cast<LONGLONG>(x.bits))
                      : std::to_chars(buffer, buffer + sizeof buffer, x.bits);
  }
  if (done.ec != std::errc()) return DISP_E_OVERFLOW;
  text->clear();
  for (const char* c = buffer; c != done.ptr; ++c) text->push_back(*c == 'e' ? u'E' : static_cast<char16_t>(*c));
  return S_OK;
}

// "True" and "False" in any case, or a number: any but 0 is true.
HRESULT BoolFromText(std::u16string_view t, VARIANT_BOOL* out) {
  while (!t.empty() && (t.front() == u' ' || t.front() == u'\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == u' ' || t.back() == u'\t')) t.remove_suffix(1);
  if (EqualsNoCase(t, u"True") || EqualsNoCase(t, u"False")) {
    *out = EqualsNoCase(t, u"True") ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  Integer x{};
  bool nonZero = false;
  if (FromText(t, &x, &nonZero) == DISP_E_TYPEMISMATCH) return DISP_E_TYPEMISMATCH;
  *out = nonZero ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

// What VariantChangeType does for the kinds described. A VT_BYREF|VT_VARIANT (how script hosts
// pass a variable) is followed once; it may not lead to another one. Integers, reals (rounded half
// to even) and numeric texts convert when the value fits (DISP_E_OVERFLOW otherwise); a boolean
// becomes VARIANT_TRUE from any number but 0 and from "True"; a text parameter takes a text or a
// number's text (`made` owns what was made for the call); interfaces come only as themselves.
HRESULT ConvertIn(const VARIANT& given, const ParamInfo& p, ArgValue* out, IUnknown** held, BSTR* made) {
  if ((given.vt & VT_BYREF) && !given.byref) return DISP_E_TYPEMISMATCH;
  const VARIANT& v = given.vt == (VT_BYREF | VT_VARIANT) ? *static_cast<const VARIANT*>(given.byref) : given;
  if (v.vt == (VT_BYREF | VT_VARIANT)) return DISP_E_TYPEMISMATCH;
  const VARTYPE vt = static_cast<VARTYPE>(v.vt & ~VT_BYREF);
  const bool byRef = (v.vt & VT_BYREF) != 0;
  if (byRef && !v.byref) return DISP_E_TYPEMISMATCH;
  switch (p.vt) {
    case VT_BSTR: {
      if (v.vt == VT_EMPTY) {
        out->bstr = nullptr;
        return S_OK;
      }
      if (vt == VT_BSTR) {
        out->bstr = byRef ? *static_cast<BSTR*>(v.byref) : v.bstrVal;
        return S_OK;
      }
      std::u16string text;
      if (HRESULT hr = NumberText(v, &text); FAILED(hr)) return hr;
      *made = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
      if (!*made) return E_OUTOFMEMORY;
      out->bstr = *made;
      return S_OK;
    }
    case VT_DISPATCH:
    case VT_UNKNOWN: {
      if (vt != VT_DISPATCH && vt != VT_UNKNOWN) return DISP_E_TYPEMISMATCH;
      IUnknown* object = byRef ? *static_cast<IUnknown**>(v.byref) : v.punkVal;
      out->unk = nullptr;
      if (!object) return S_OK;
      void* asked = nullptr;
      if (FAILED(object->QueryInterface(p.iid ? *p.iid : IID_IUnknown, &asked))) return DISP_E_TYPEMISMATCH;
      out->unk = static_cast<IUnknown*>(asked);
      *held = out->unk;
      return S_OK;
    }
    case VT_BOOL:
      switch (vt) {
        case VT_BOOL: out->b = byRef ? *static_cast<VARIANT_BOOL*>(v.byref) : v.boolVal; return S_OK;
        case VT_R4: out->b = (byRef ? *static_cast<float*>(v.byref) : v.fltVal) != 0 ? VARIANT_TRUE : VARIANT_FALSE; return S_OK;
        case VT_R8: out->b = (byRef ? *static_cast<double*>(v.byref) : v.dblVal) != 0 ? VARIANT_TRUE : VARIANT_FALSE; return S_OK;
        case VT_BSTR: return BoolFromText(TextOf(byRef ? *static_cast<BSTR*>(v.byref) : v.bstrVal), &out->b);
        default: break;
      }
      break;
    default:
      break;
  }
  Integer x{};
  if (HRESULT hr = ReadNumber(v, &x); FAILED(hr)) return hr;
  switch (p.vt) {
    case VT_BOOL: out->b = x.bits ? VARIANT_TRUE : VARIANT_FALSE; return S_OK;
    case VT_I4:
      if (!Fits(x, std::numeric_limits<LONG>::min(), std::numeric_limits<LONG>::max())) return DISP_E_OVERFLOW;
      out->i4 = static_cast<LONG>(x.bits);
      return S_OK;
    case VT_UI4:
      if (!Fits(x, 0, std::numeric_limits<ULONG>::max())) return DISP_E_OVERFLOW;
      out->u4 = static_cast<ULONG>(x.bits);
      return S_OK;
    case VT_UI2:
      if (!Fits(x, 0, std::numeric_limits<USHORT>::max())) return DISP_E_OVERFLOW;
      out->u2 = static_cast<USHORT>(x.bits);
      return S_OK;
    case VT_I8:
      if (!x.negative && x.bits > static_cast<ULONGLONG>(std::numeric_limits<LONGLONG>::max())) return DISP_E_OVERFLOW;
      out->i8 = static_cast<LONGLONG>(x.bits);
      return S_OK;
    case VT_UI8:
      if (x.negative) return DISP_E_OVERFLOW;
      out->u8 = x.bits;
      return S_OK;
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

// Storage for an out value that goes into a VARIANT after the call.
struct OutSlot {
  ArgValue value{};
  VARIANT* target = nullptr;  // a VT_BYREF|VT_VARIANT argument or the result
};

// The value of a finished out parameter as a VARIANT of its kind.
void StoreOut(const ParamInfo& p, const ArgValue& value, VARIANT* v) {
  VariantClear(v);
  v->vt = p.vt;
  switch (p.vt) {
    case VT_I4: v->lVal = value.i4; break;
    case VT_UI4: v->ulVal = value.u4; break;
    case VT_I8: v->llVal = value.i8; break;
    case VT_UI8: v->ullVal = value.u8; break;
    case VT_UI2: v->uiVal = value.u2; break;
    case VT_BOOL: v->boolVal = value.b; break;
    case VT_BSTR: v->bstrVal = value.bstr; break;
    default: v->punkVal = value.unk; break;
  }
}

void DropOut(const ParamInfo& p, const ArgValue& value) {
  if (p.vt == VT_BSTR) SysFreeString(value.bstr);
  if ((p.vt == VT_DISPATCH || p.vt == VT_UNKNOWN) && value.unk) value.unk->Release();
}

}  // namespace

HRESULT InvokeMethod(const MethodInfo& method, void* instance, WORD flags, DISPPARAMS* dp, VARIANT* result,
                     EXCEPINFO* excepInfo, UINT* argErr) {
  if (!(flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET))) return DISP_E_MEMBERNOTFOUND;
  if (!dp) return E_INVALIDARG;
  const std::size_t count = method.params.size();
  const bool hasRetVal = count && method.params.back().dir == ParamDir::RetVal;
  const std::size_t expected = count - (hasRetVal ? 1 : 0);
  if (dp->cNamedArgs > dp->cArgs || (dp->cNamedArgs && !dp->rgdispidNamedArgs)) return E_INVALIDARG;
  if (dp->cArgs != expected) return DISP_E_BADPARAMCOUNT;
  if (expected && !dp->rgvarg) return E_INVALIDARG;
  if (flags == DISPATCH_PROPERTYGET && !hasRetVal) return DISP_E_MEMBERNOTFOUND;
  // Where each parameter's value is in rgvarg. The positional arguments fill the first parameters
  // and lie last first at the end; the named ones come first, each naming its parameter by the
  // number GetIDsOfNames gives (its place in the declaration), in any order. A name that is no
  // parameter, the retval's, or one already given answers DISP_E_PARAMNOTFOUND at its place.
  constexpr UINT kUnset = ~0u;
  std::vector<UINT> positions(count, kUnset);
  const UINT named = dp->cNamedArgs;
  for (UINT k = 0; k < dp->cArgs - named; ++k) positions[k] = dp->cArgs - 1 - k;
  for (UINT n = 0; n < named; ++n) {
    const DISPID id = dp->rgdispidNamedArgs[n];
    if (id < 0 || static_cast<std::size_t>(id) >= expected || positions[static_cast<std::size_t>(id)] != kUnset) {
      if (argErr) *argErr = n;
      return DISP_E_PARAMNOTFOUND;
    }
    positions[static_cast<std::size_t>(id)] = n;
  }

  std::vector<ArgValue> args(count);
  std::vector<OutSlot> slots(count);
  std::vector<IUnknown*> held;
  std::vector<BSTR> made;  // texts made from numbers for the call
  auto release = [&] {
    for (IUnknown* u : held) u->Release();
    for (BSTR b : made) SysFreeString(b);
  };
  for (std::size_t i = 0; i < count; ++i) {
    const ParamInfo& p = method.params[i];
    if (p.dir == ParamDir::RetVal) {
      args[i].ref = &slots[i].value;
      slots[i].target = result;
      continue;
    }
    const UINT position = positions[i];
    const VARIANT& v = dp->rgvarg[position];
    HRESULT hr = S_OK;
    if (p.dir == ParamDir::In) {
      IUnknown* ref = nullptr;
      BSTR text = nullptr;
      hr = ConvertIn(v, p, &args[i], &ref, &text);
      if (ref) held.push_back(ref);
      if (text) made.push_back(text);
    } else if (v.vt == (VT_BYREF | p.vt) && v.byref) {
      args[i].ref = v.byref;
    } else if (v.vt == (VT_BYREF | VT_VARIANT) && v.byref) {
      args[i].ref = &slots[i].value;
      slots[i].target = static_cast<VARIANT*>(v.byref);
    } else {
      hr = DISP_E_TYPEMISMATCH;
    }
    if (FAILED(hr)) {
      release();
      if (argErr) *argErr = position;
      return hr;
    }
  }

  const HRESULT hr = method.call(instance, args.data());
  release();
  for (std::size_t i = 0; i < count; ++i) {
    const bool isOut = method.params[i].dir != ParamDir::In;
    if (!isOut || args[i].ref != &slots[i].value) continue;
    if (SUCCEEDED(hr) && slots[i].target) StoreOut(method.params[i], slots[i].value, slots[i].target);
    else DropOut(method.params[i], slots[i].value);
  }
  if (FAILED(hr)) {
    if (excepInfo) {
      *excepInfo = EXCEPINFO{};
      excepInfo->scode = hr;
    }
    return DISP_E_EXCEPTION;
  }
  return hr;
}

// ---- 3. ITypeInfo and ITypeLib

namespace {

// A name or help text; an empty help text is no text (NULL), as a library without one answers.
HRESULT Text(BSTR* out, const std::u16string& text, bool emptyIsNone = false) {
  if (!out) return S_OK;
  *out = nullptr;
  if (emptyIsNone && text.empty()) return S_OK;
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

// The constants of an enumeration are members from this id on, in their order: no DISPID of a
// method is among them.
constexpr MEMBERID kFirstConstant = 0x40000000;

const std::u16string& NameOf(const TypeEntry& e) {
  return std::visit([](const auto* p) -> const std::u16string& { return p->name; }, e);
}

const std::u16string& HelpOf(const TypeEntry& e) {
  static const std::u16string none;
  if (const auto* i = std::get_if<const InterfaceInfo*>(&e)) return (*i)->helpString;
  if (const auto* c = std::get_if<const CoClassInfo*>(&e)) return (*c)->helpString;
  return none;
}

TYPEKIND KindOf(const TypeEntry& e) {
  if (std::holds_alternative<const EnumInfo*>(e)) return TKIND_ENUM;
  if (std::holds_alternative<const CoClassInfo*>(e)) return TKIND_COCLASS;
  return TKIND_DISPATCH;  // a dual interface reads as its dispatch type
}

const GUID* GuidOf(const TypeEntry& e) {
  if (const auto* i = std::get_if<const InterfaceInfo*>(&e)) return (*i)->iid;
  if (const auto* c = std::get_if<const CoClassInfo*>(&e)) return (*c)->clsid;
  return nullptr;
}

// The IUnknown of an object that answers IUnknown alone beside being used as I.
template <class I, class Self>
class Counted : public I {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown)) return E_NOINTERFACE;
    *ppv = static_cast<I*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG n = --refs_;
    if (!n) delete static_cast<Self*>(this);
    return n;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

// The description of the index-th type of a library; it holds the library.
class TypeInfo final : public Counted<ITypeInfo, TypeInfo> {
 public:
  TypeInfo(const TypeLibInfo& lib, UINT index, ITypeLib* holder)
      : lib_(lib), index_(index), entry_(lib.types[index]), holder_(holder) {
    holder_->AddRef();
    if (const auto* i = std::get_if<const InterfaceInfo*>(&entry_)) interface_ = *i;
    if (const auto* e = std::get_if<const EnumInfo*>(&entry_)) enum_ = *e;
    if (const auto* c = std::get_if<const CoClassInfo*>(&entry_)) class_ = *c;
  }

  HRESULT GetTypeAttr(TYPEATTR** out) override {
    if (!out) return E_INVALIDARG;
    const GUID* guid = GuidOf(entry_);
    TYPEATTR attr{guid ? *guid : GUID_NULL, lib_.lcid, KindOf(entry_), 0, 0, 0, 0, 0, 0};
    if (interface_) {
      attr.cFuncs = static_cast<WORD>(interface_->methods.size());
      attr.wTypeFlags = TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE;
    }
    if (enum_) attr.cVars = static_cast<WORD>(enum_->values.size());
    if (class_) {
      attr.cImplTypes = 1;
      attr.wTypeFlags = TYPEFLAG_FCANCREATE;
    }
    *out = new (std::nothrow) TYPEATTR(attr);
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  void ReleaseTypeAttr(TYPEATTR* attr) override { delete attr; }

  HRESULT GetVarDesc(UINT index, VARDESC** out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (!enum_ || index >= enum_->values.size()) return TYPE_E_ELEMENTNOTFOUND;
    auto* c = new (std::nothrow) Constant;
    if (!c) return E_OUTOFMEMORY;
    VariantInit(&c->value);
    c->value.vt = VT_I4;
    c->value.lVal = enum_->values[index].value;
    c->desc = VARDESC{kFirstConstant + static_cast<MEMBERID>(index), &c->value, 0, VAR_CONST};
    *out = &c->desc;
    return S_OK;
  }
  void ReleaseVarDesc(VARDESC* desc) override {
    // The description is the first member of its Constant.
    delete reinterpret_cast<Constant*>(desc);
  }

  HRESULT GetNames(MEMBERID id, BSTR* names, UINT max, UINT* count) override {
    if (!names || !count) return E_INVALIDARG;
    *count = 0;
    std::vector<const std::u16string*> found;
    if (const EnumValue* v = FindConstant(id)) {
      found.push_back(&v->name);
    } else if (const MethodInfo* m = interface_ ? interface_->FindMethod(id) : nullptr) {
      found.push_back(&m->name);
      for (const ParamInfo& p : m->params)
        if (p.dir != ParamDir::RetVal) found.push_back(&p.name);
    } else {
      return TYPE_E_ELEMENTNOTFOUND;
    }
    for (const std::u16string* n : found) {
      if (*count == max) break;
      if (HRESULT hr = Text(&names[*count], *n); FAILED(hr)) return hr;
      ++*count;
    }
    return S_OK;
  }

  HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* out) override {
    if (!out) return E_INVALIDARG;
    if (!class_ || index != 0) return TYPE_E_ELEMENTNOTFOUND;
    for (std::size_t k = 0; k < lib_.types.size(); ++k)
      if (const auto* i = std::get_if<const InterfaceInfo*>(&lib_.types[k]); i && *i == class_->defaultInterface) {
        *out = static_cast<HREFTYPE>(k);
        return S_OK;
      }
    return TYPE_E_ELEMENTNOTFOUND;
  }
  HRESULT GetImplTypeFlags(UINT index, INT* out) override {
    if (!out) return E_INVALIDARG;
    if (!class_ || index != 0) return TYPE_E_ELEMENTNOTFOUND;
    *out = IMPLTYPEFLAG_FDEFAULT;
    return S_OK;
  }
  HRESULT GetRefTypeInfo(HREFTYPE ref, ITypeInfo** out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (ref >= lib_.types.size()) return TYPE_E_ELEMENTNOTFOUND;
    *out = new (std::nothrow) TypeInfo(lib_, ref, holder_);
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT GetContainingTypeLib(ITypeLib** lib, UINT* index) override {
    if (index) *index = index_;
    if (lib) {
      *lib = holder_;
      holder_->AddRef();
    }
    return S_OK;
  }

  HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) override {
    if (!names || !ids) return E_INVALIDARG;
    if (!count) return S_OK;
    for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    if (!interface_) return DISP_E_UNKNOWNNAME;
    const MethodInfo* found = nullptr;
    for (const MethodInfo& m : interface_->methods)
      if (names[0] && EqualsNoCase(m.name, names[0])) found = &m;
    if (!found) return DISP_E_UNKNOWNNAME;
    ids[0] = found->id;
    HRESULT hr = S_OK;
    for (UINT i = 1; i < count; ++i) {
      for (std::size_t k = 0; k < found->params.size(); ++k)
        if (names[i] && EqualsNoCase(found->params[k].name, names[i])) ids[i] = static_cast<MEMBERID>(k);
      if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
  }

  HRESULT Invoke(PVOID instance, MEMBERID id, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo,
                 UINT* argErr) override {
    if (!instance) return E_INVALIDARG;
    const MethodInfo* m = interface_ ? interface_->FindMethod(id) : nullptr;
    if (!m) return DISP_E_MEMBERNOTFOUND;
    return InvokeMethod(*m, instance, flags, params, result, excepInfo, argErr);
  }

  HRESULT GetDocumentation(MEMBERID id, BSTR* name, BSTR* doc, DWORD* helpContext, BSTR* helpFile) override {
    if (helpContext) *helpContext = 0;
    if (helpFile) *helpFile = nullptr;
    if (name) *name = nullptr;
    if (doc) *doc = nullptr;
    const std::u16string* n = &NameOf(entry_);
    const std::u16string* d = &HelpOf(entry_);
    static const std::u16string none;
    if (id != DISPID_UNKNOWN) {
      if (const EnumValue* v = FindConstant(id)) {
        n = &v->name;
        d = &none;
      } else if (const MethodInfo* m = interface_ ? interface_->FindMethod(id) : nullptr) {
        n = &m->name;
        d = &m->helpString;
      } else {
        return TYPE_E_ELEMENTNOTFOUND;
      }
    }
    if (HRESULT hr = Text(name, *n); FAILED(hr)) return hr;
    return Text(doc, *d, true);
  }

 private:
  friend class Counted<ITypeInfo, TypeInfo>;
  struct Constant {
    VARDESC desc;  // first: ReleaseVarDesc finds the whole from it
    VARIANT value;
  };
  ~TypeInfo() { holder_->Release(); }
  const EnumValue* FindConstant(MEMBERID id) const {
    if (!enum_ || id < kFirstConstant) return nullptr;
    const auto k = static_cast<std::size_t>(id - kFirstConstant);
    return k < enum_->values.size() ? &enum_->values[k] : nullptr;
  }

  const TypeLibInfo& lib_;
  UINT index_;
  const TypeEntry& entry_;
  ITypeLib* holder_;
  const InterfaceInfo* interface_ = nullptr;
  const EnumInfo* enum_ = nullptr;
  const CoClassInfo* class_ = nullptr;
};

// Private interface through which RegisterTypeLib reads the description of a library of ours.
constexpr IID kIidDescribedTypeLib{0x5A560001, 0x7E11, 0x4C0B, {0x9A, 0x31, 0x2F, 0x10, 0x6B, 0xC4, 0x51, 0x07}};

class TypeLib final : public Counted<ITypeLib, TypeLib> {
 public:
  TypeLib(const TypeLibInfo& info, HMODULE held) : info_(info), module_(held) {}

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (IsEqualIID(riid, kIidDescribedTypeLib)) {
      *ppv = const_cast<TypeLibInfo*>(&info_);  // no reference: valid while the library is held
      return S_OK;
    }
    return Counted::QueryInterface(riid, ppv);
  }

  UINT GetTypeInfoCount() override { return static_cast<UINT>(info_.types.size()); }
  HRESULT GetTypeInfo(UINT index, ITypeInfo** out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (index >= info_.types.size()) return TYPE_E_ELEMENTNOTFOUND;
    return Make(index, out);
  }
  HRESULT GetTypeInfoType(UINT index, TYPEKIND* out) override {
    if (!out) return E_INVALIDARG;
    if (index >= info_.types.size()) return TYPE_E_ELEMENTNOTFOUND;
    *out = KindOf(info_.types[index]);
    return S_OK;
  }
  HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    for (std::size_t k = 0; k < info_.types.size(); ++k)
      if (const GUID* g = GuidOf(info_.types[k]); g && IsEqualGUID(*g, guid)) return Make(static_cast<UINT>(k), out);
    return TYPE_E_ELEMENTNOTFOUND;
  }
  HRESULT GetLibAttr(TLIBATTR** out) override {
    if (!out) return E_INVALIDARG;
    *out = new (std::nothrow) TLIBATTR{info_.libid, info_.lcid, SYS_WIN32, info_.major, info_.minor, 0};
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT GetDocumentation(INT index, BSTR* name, BSTR* doc, DWORD* helpContext, BSTR* helpFile) override {
    if (helpContext) *helpContext = 0;
    if (helpFile) *helpFile = nullptr;
    if (index == -1) {
      if (HRESULT hr = Text(name, info_.name); FAILED(hr)) return hr;
      return Text(doc, info_.helpString);
    }
    if (index < 0 || static_cast<std::size_t>(index) >= info_.types.size()) return TYPE_E_ELEMENTNOTFOUND;
    if (HRESULT hr = Text(name, NameOf(info_.types[index])); FAILED(hr)) return hr;
    return Text(doc, HelpOf(info_.types[index]), true);
  }
  void ReleaseTLibAttr(TLIBATTR* attr) override { delete attr; }

 private:
  friend class Counted<ITypeLib, TypeLib>;
  ~TypeLib() {
    if (module_) FreeLibrary(module_);
  }
  HRESULT Make(UINT index, ITypeInfo** out) {
    *out = new (std::nothrow) TypeInfo(info_, index, this);
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  const TypeLibInfo& info_;
  HMODULE module_;
};
// The description published by `module`, or with a null module any one of `libid`.
const TypeLibInfo* FindPublished(HMODULE module, const GUID* libid) {
  std::vector<Published> libs;
  {
    Library& l = TheLibrary();
    std::lock_guard g(l.lock);
    libs = l.libs;
  }
  for (Published& p : libs) {
    if (!module) {
      if (IsEqualGUID(p.lib->libid, *libid)) return p.lib;
      continue;
    }
    HMODULE holder = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(p.lib), &holder);
    if (holder == module) return p.lib;
  }
  return nullptr;
}

std::u16string GuidText(REFGUID g) {
  WCHAR text[40];
  StringFromGUID2(g, text, 40);
  return text;
}

std::u16string Hex(DWORD value) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(value));
  return Utf8ToUtf16(text);
}

std::u16string VersionText(WORD major, WORD minor) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u", major, minor);
  return Utf8ToUtf16(text);
}

}  // namespace

}  // namespace zvplatform::com

using namespace zvplatform::com;
using zvplatform::EqualsNoCase;
using zvplatform::Utf16ToUtf8;

// ---- 4. loading

HRESULT LoadTypeLib(LPCOLESTR file, ITypeLib** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  if (!file) return E_INVALIDARG;
  HMODULE module = LoadLibraryW(file);
  const TypeLibInfo* lib = nullptr;
  if (module) {
    lib = FindPublished(module, nullptr);
    if (!lib) FreeLibrary(module);
  } else {
    // The program's own file, as an executable may carry a type library too.
    WCHAR program[MAX_PATH + 1];
    const DWORD n = GetModuleFileNameW(nullptr, program, MAX_PATH + 1);
    if (n && n <= MAX_PATH && EqualsNoCase(std::u16string_view(program, n), file))
      lib = FindPublished(GetModuleHandleW(nullptr), nullptr);
  }
  if (!lib) return TYPE_E_CANTLOADLIBRARY;
  *out = new (std::nothrow) TypeLib(*lib, module);
  if (!*out) {
    FreeLibrary(module);
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT LoadRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, ITypeLib** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  const std::u16string base = u"TypeLib\\" + GuidText(libid);
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, base.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return TYPE_E_LIBNOTREGISTERED;
  // The lowest registered minor version of the major version at least the one asked for.
  std::u16string version;
  LONG best = -1;
  WCHAR name[256];
  for (DWORD i = 0;; ++i) {
    DWORD length = 256;
    if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    unsigned maj = 0, min = 0;
    const std::string text = Utf16ToUtf8(std::u16string_view(name, length));
    if (std::sscanf(text.c_str(), "%u.%u", &maj, &min) != 2 || maj != major || min < minor) continue;
    if (best < 0 || static_cast<LONG>(min) < best) {
      best = static_cast<LONG>(min);
      version = std::u16string(name, length);
    }
  }
  if (best < 0) {
    RegCloseKey(key);
    return TYPE_E_LIBNOTREGISTERED;
  }
  std::vector<std::u16string> locales{Hex(lcid), Hex(lcid & 0x3FF), u"0"};
  HKEY versionKey = nullptr;
  if (RegOpenKeyExW(key, version.c_str(), 0, KEY_READ, &versionKey) == ERROR_SUCCESS) {
    for (DWORD i = 0;; ++i) {
      DWORD length = 256;
      if (RegEnumKeyExW(versionKey, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      locales.emplace_back(name, length);
    }
    RegCloseKey(versionKey);
  }
  RegCloseKey(key);
  std::u16string path;
  bool found = false;
  for (const std::u16string& locale : locales)
    if (ReadDefaultValue(HKEY_CLASSES_ROOT, base + u"\\" + version + u"\\" + locale + u"\\win32", &path)) {
      found = true;
      break;
    }
  if (!found) return TYPE_E_LIBNOTREGISTERED;
  // A description already in the process serves; else the registered module publishes it.
  if (const TypeLibInfo* lib = FindPublished(nullptr, &libid)) {
    *out = new (std::nothrow) TypeLib(*lib, nullptr);
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  return LoadTypeLib(path.c_str(), out);
}

// ---- 5. registration

namespace {

LONG SetText(HKEY root, const std::u16string& path, const char16_t* valueName, const std::u16string& text) {
  HKEY key = nullptr;
  LONG rc = RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  rc = RegSetValueExW(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                      static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
  RegCloseKey(key);
  return rc;
}

}  // namespace

HRESULT RegisterTypeLib(ITypeLib* typeLib, LPCOLESTR fullPath, LPCOLESTR helpDir) {
  if (!typeLib || !fullPath) return E_INVALIDARG;
  void* described = nullptr;
  if (FAILED(typeLib->QueryInterface(kIidDescribedTypeLib, &described)) || !described) return E_INVALIDARG;
  const auto& lib = *static_cast<const TypeLibInfo*>(described);
  const std::u16string libText = GuidText(lib.libid);
  const std::u16string version = VersionText(lib.major, lib.minor);
  const std::u16string base = u"TypeLib\\" + libText + u"\\" + version;
  std::u16string dir = helpDir ? std::u16string(helpDir) : std::u16string(fullPath);
  if (!helpDir) dir.resize(dir.find_last_of(u"\\/") == std::u16string::npos ? 0 : dir.find_last_of(u"\\/"));
  LONG rc = SetText(HKEY_CLASSES_ROOT, base, nullptr, lib.helpString);
  if (rc == ERROR_SUCCESS) rc = SetText(HKEY_CLASSES_ROOT, base + u"\\FLAGS", nullptr, u"0");
  if (rc == ERROR_SUCCESS) rc = SetText(HKEY_CLASSES_ROOT, base + u"\\" + Hex(lib.lcid) + u"\\win32", nullptr, fullPath);
  if (rc == ERROR_SUCCESS) rc = SetText(HKEY_CLASSES_ROOT, base + u"\\HELPDIR", nullptr, dir);
  for (const TypeEntry& entry : lib.types) {
    const auto* described = std::get_if<const InterfaceInfo*>(&entry);
    if (!described) continue;
    const InterfaceInfo* i = *described;
    if (rc != ERROR_SUCCESS) break;
    const std::u16string key = u"Interface\\" + GuidText(*i->iid);
    const std::u16string marshaler = GuidText(CLSID_PSOAInterface);
    rc = SetText(HKEY_CLASSES_ROOT, key, nullptr, i->name);
    if (rc == ERROR_SUCCESS) rc = SetText(HKEY_CLASSES_ROOT, key + u"\\ProxyStubClsid", nullptr, marshaler);
    if (rc == ERROR_SUCCESS) rc = SetText(HKEY_CLASSES_ROOT, key + u"\\ProxyStubClsid32", nullptr, marshaler);
    if (rc == ERROR_SUCCESS) rc = SetText(HKEY_CLASSES_ROOT, key + u"\\TypeLib", nullptr, libText);
    if (rc == ERROR_SUCCESS) rc = SetText(HKEY_CLASSES_ROOT, key + u"\\TypeLib", u"Version", version);
  }
  return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(rc));
}

HRESULT UnRegisterTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, SYSKIND) {
  const std::u16string libText = GuidText(libid);
  const std::u16string version = VersionText(major, minor);
  const std::u16string libKey = u"TypeLib\\" + libText;
  const std::u16string base = libKey + u"\\" + version;
  std::u16string path;
  if (!ReadDefaultValue(HKEY_CLASSES_ROOT, base + u"\\" + Hex(lcid) + u"\\win32", &path))
    return TYPE_E_LIBNOTREGISTERED;
  // The interfaces registered with this library and version lose their keys.
  std::vector<std::u16string> owned;
  HKEY interfaces = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, u"Interface", 0, KEY_READ, &interfaces) == ERROR_SUCCESS) {
    WCHAR name[256];
    for (DWORD i = 0;; ++i) {
      DWORD length = 256;
      if (RegEnumKeyExW(interfaces, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      const std::u16string key = u"Interface\\" + std::u16string(name, length) + u"\\TypeLib";
      std::u16string owner, ownerVersion;
      if (ReadDefaultValue(HKEY_CLASSES_ROOT, key, &owner) && EqualsNoCase(owner, libText) &&
          ReadTextValue(HKEY_CLASSES_ROOT, key, u"Version", &ownerVersion) && ownerVersion == version)
        owned.emplace_back(name, length);
    }
    RegCloseKey(interfaces);
  }
  for (const std::u16string& iid : owned) DeleteKeyTree(HKEY_CLASSES_ROOT, u"Interface\\" + iid);
  DeleteKeyTree(HKEY_CLASSES_ROOT, base);
  if (!HasSubKeys(HKEY_CLASSES_ROOT, libKey)) DeleteKeyTree(HKEY_CLASSES_ROOT, libKey);
  return S_OK;
}
