// IDispatch::Invoke of both objects of the library on arbitrary calls, as a late-bound client can
// make them: any DISPID, flags and argument count, arguments of every kind, by value, by reference
// and as variables by reference (VT_BYREF|VT_VARIANT), texts of any content. No call may crash or
// leak: after each input every BSTR the calls made is freed and every object handed out released.
//
// Input: calls one after the other, each
//   byte 0: bit 0 the object (archiver, device info), bits 1-7 the DISPID (0 to 31 cover them all)
//   byte 1: the flags (low 4 bits), byte 2: the argument count (0 to 5) in its low bits; its
//   bits 4-6 how many of them are named (at most the count), each name a signed byte (the
//   parameter's DISPID: 0 to 4 name parameters, others nothing)
//   per argument: a kind byte (an index into kKinds, bit 7 passes it as a variable by reference),
//   8 value bytes, and for a text a length byte and that many UTF-16 units.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "comserver/COMZRVArchiverLib.h"
#include "testing/machine_builder.h"
#include "win/clock.h"
#include "win/comserver.h"
#include "win/text.h"

namespace {

zvtesting::MachineBuilder* g_machine = nullptr;
zvplatform::ScopedVirtualTime* g_time = nullptr;

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}
  bool Empty() const { return p_ == end_; }
  std::uint8_t Byte() { return p_ < end_ ? *p_++ : 0; }
  std::uint64_t Word() {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(Byte()) << (8 * i);
    return v;
  }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
};

constexpr VARTYPE kKinds[] = {VT_EMPTY, VT_NULL, VT_I2,  VT_I4,   VT_R4,      VT_R8,     VT_BSTR, VT_DISPATCH,
                              VT_BOOL,  VT_I1,   VT_UI1, VT_UI2,  VT_UI4,     VT_I8,     VT_UI8,  VT_INT,
                              VT_UINT,  VT_ERROR, VT_UNKNOWN, VT_BYREF | VT_I4, VT_BYREF | VT_BSTR,
                              VT_BYREF | VT_BOOL, VT_BYREF | VT_UI8, VT_BYREF | VT_I8, VT_BYREF | VT_UI4,
                              VT_BYREF | VT_UI2, VT_BYREF | VT_DISPATCH, VT_BYREF | VT_R8, VT_BYREF | VT_VARIANT};

// One argument with the storage its references point into; it owns what the call may leave there.
struct Argument {
  VARIANT v{};      // what is passed
  VARIANT inner{};  // the variable a VT_BYREF|VT_VARIANT refers to
  VARIANT deeper{};  // what `inner` refers to when it is a reference to a variable itself
  union Slot {
    std::uint64_t bits;
    BSTR text;
    IUnknown* object;
    double real;
  } slot{};         // what another VT_BYREF refers to
  BSTR given = nullptr;  // the text a by-reference text held before the call

  ~Argument() {
    VariantClear(&deeper);
    VariantClear(&inner);
    const VARTYPE vt = v.vt;
    if (vt == (VT_BYREF | VT_BSTR)) {
      if (slot.text != given) SysFreeString(slot.text);  // a new text written into it
      SysFreeString(given);
    } else if (vt == (VT_BYREF | VT_DISPATCH)) {
      if (slot.object) slot.object->Release();
    } else if (vt != (VT_BYREF | VT_VARIANT)) {
      VariantClear(&v);
    }
  }
};

BSTR ReadText(Reader& in) {
  const std::size_t n = in.Byte();
  std::u16string text;
  for (std::size_t i = 0; i < n; ++i) text.push_back(static_cast<char16_t>(in.Byte() | (in.Byte() << 8)));
  return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

// A value of `kind` (never by reference, never a variable) into `v`.
void Fill(VARIANT& v, VARTYPE kind, Reader& in, IDispatch* other) {
  VariantInit(&v);
  v.vt = kind;
  const std::uint64_t bits = in.Word();
  switch (kind) {
    case VT_BSTR: v.bstrVal = ReadText(in); break;
    case VT_DISPATCH:
    case VT_UNKNOWN:
      v.punkVal = (bits & 1) ? other : nullptr;
      if (v.punkVal) v.punkVal->AddRef();
      break;
    default: std::memcpy(&v.llVal, &bits, sizeof bits); break;
  }
}

void Build(Argument& a, Reader& in, IDispatch* other) {
  const std::uint8_t k = in.Byte();
  const VARTYPE kind = kKinds[(k & 0x7F) % (sizeof kKinds / sizeof kKinds[0])];
  if (k & 0x80) {
    // A variable by reference holding a value (or, to be refused, another reference).
    VARTYPE innerKind = kind & ~VT_BYREF;
    if (innerKind == VT_VARIANT) {
      a.inner.vt = VT_BYREF | VT_VARIANT;
      a.inner.byref = &a.deeper;
    } else {
      Fill(a.inner, innerKind, in, other);
    }
    a.v.vt = VT_BYREF | VT_VARIANT;
    a.v.byref = &a.inner;
    return;
  }
  if (!(kind & VT_BYREF)) {
    Fill(a.v, kind, in, other);
    return;
  }
  a.v.vt = kind;
  a.v.byref = &a.slot;
  if (kind == (VT_BYREF | VT_VARIANT)) {
    VariantInit(&a.inner);
    a.v.byref = &a.inner;
  } else if (kind == (VT_BYREF | VT_BSTR)) {
    a.slot.text = a.given = (in.Byte() & 1) ? ReadText(in) : nullptr;
  } else if (kind != (VT_BYREF | VT_DISPATCH)) {
    a.slot.bits = in.Word();
  }
}

IDispatch* Create(REFCLSID clsid) {
  void* factory = nullptr;
  if (FAILED(zvplatform::com::ThisModule().GetClassObject(clsid, IID_IClassFactory, &factory))) std::abort();
  void* object = nullptr;
  const HRESULT hr = static_cast<IClassFactory*>(factory)->CreateInstance(nullptr, IID_IDispatch, &object);
  static_cast<IClassFactory*>(factory)->Release();
  if (FAILED(hr)) std::abort();
  return static_cast<IDispatch*>(object);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_machine = new zvtesting::MachineBuilder();
  g_machine->Default().Build();
  // The media waits poll with pauses: virtual time makes them cost nothing.
  g_time = new zvplatform::ScopedVirtualTime(SYSTEMTIME{2026, 12, 0, 13, 4, 0, 0, 0});
  if (FAILED(CoInitialize(nullptr)) || FAILED(zvplatform::com::ThisModule().RegisterServer())) std::abort();
  std::atexit([] {
    CoUninitialize();
    delete g_time;
    delete g_machine;
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  const long live = zvplatform::LiveBstrCount();
  const LONG locks = zvplatform::com::ThisModule().GetLockCount();
  IDispatch* objects[2] = {Create(CLSID_COMArchiver), Create(CLSID_ArchiverDeviceInfo)};
  Reader in(data, size);
  for (int calls = 0; calls < 16 && !in.Empty(); ++calls) {
    const std::uint8_t head = in.Byte();
    IDispatch* target = objects[head & 1];
    const DISPID id = head >> 1;
    const WORD flags = in.Byte() & 0xF;
    const std::uint8_t shape = in.Byte();
    const std::size_t count = (shape & 0xF) % 6;
    const std::size_t named = std::min<std::size_t>((shape >> 4) & 7, count);
    std::vector<DISPID> names;
    for (std::size_t i = 0; i < named; ++i) names.push_back(static_cast<std::int8_t>(in.Byte()));
    std::vector<std::unique_ptr<Argument>> args;
    for (std::size_t i = 0; i < count; ++i) {
      args.push_back(std::make_unique<Argument>());
      Build(*args.back(), in, objects[(head & 1) ^ 1]);
    }
    std::vector<VARIANT> reversed;
    for (std::size_t i = count; i-- > 0;) reversed.push_back(args[i]->v);
    DISPPARAMS params{reversed.data(), names.empty() ? nullptr : names.data(), static_cast<UINT>(count),
                      static_cast<UINT>(named)};
    VARIANT result;
    VariantInit(&result);
    EXCEPINFO excep{};
    constexpr UINT kUnset = ~0u;
    UINT argErr = kUnset;
    const HRESULT hr = target->Invoke(id, IID_NULL, 0x409, flags, &params, &result, &excep, &argErr);
    // A refused argument is named by its place in rgvarg.
    if ((hr == DISP_E_PARAMNOTFOUND || hr == DISP_E_TYPEMISMATCH) && argErr != kUnset && argErr >= count) std::abort();
    VariantClear(&result);
  }
  for (IDispatch* o : objects) o->Release();
  if (zvplatform::LiveBstrCount() != live) std::abort();  // a text made or handed out was not freed
  // Each object locks the module while it lives: one handed out and never released leaves a lock.
  if (zvplatform::com::ThisModule().GetLockCount() != locks) std::abort();
  return 0;
}
