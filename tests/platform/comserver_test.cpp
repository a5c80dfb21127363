// The server side of COM: a small server described in code (the test program is its module) with
// its registration and type library, late-bound calls through IDispatch, objects and their class
// factory with the module's lock count, and aggregation.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "testing/machine_builder.h"
#include "testing/registry_seed.h"
#include "win/comserver.h"
#include "win/modules.h"
#include "win/registry.h"
#include "win/text.h"

namespace {

constexpr GUID LIBID_CalcLib{0x5A560200, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};
constexpr IID IID_ICalc{0x5A560201, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};
constexpr CLSID CLSID_Calc{0x5A560202, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};
constexpr GUID APPID_Calc{0x5A560203, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};

struct ICalc;

#define ZV_ICALC_METHODS(M)                                                                  \
  M(1, Subtract, (LONG inA, LONG inB, LONG * outDifference), ZV_COM_RETVAL)                  \
  M(2, Echo, (BSTR inText, BSTR * outText), ZV_COM_RETVAL)                                   \
  M(3, Split, (ULONGLONG inValue, ULONG * outHigh, ULONG * outLow), ZV_COM_PLAIN)            \
  M(4, Flag, (VARIANT_BOOL inFlag, LONG * outSeen), ZV_COM_RETVAL)                           \
  M(5, Attach, (ICalc * inOther), ZV_COM_PLAIN)                                              \
  M(6, Refuse, (), ZV_COM_PLAIN)                                                             \
  M(9, Twin, (ICalc * *outTwin), ZV_COM_RETVAL)

struct ICalc : IDispatch {
  ZV_ICALC_METHODS(ZV_COM_DECLARE)
};

}  // namespace

template <>
inline constexpr const IID* zvplatform::com::kIidOf<ICalc> = &IID_ICalc;

namespace {

using zvplatform::com::ComObject;
using zvtesting::RegistryText;

const zvplatform::com::TypeLibInfo& CalcLib() {
  static const zvplatform::com::InterfaceInfo calc =
      ZV_COM_INTERFACE(ICalc, ZV_ICALC_METHODS, u"ICalc", &IID_ICalc, u"ICalc Interface");
  static const zvplatform::com::TypeLibInfo lib{u"CalcLib", LIBID_CalcLib, 1, 2, 0x409, u"Calc 1.2", {&calc}};
  return lib;
}

class Calc : public zvplatform::com::ObjectRoot, public zvplatform::com::DispatchImpl<ICalc, LIBID_CalcLib, 1, 2> {
 public:
  IUnknown* InterfaceFor(REFIID riid) {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, IID_ICalc))
      return static_cast<ICalc*>(this);
    return nullptr;
  }
  ~Calc() {
    if (attached_) attached_->Release();
  }
  HRESULT Subtract(LONG a, LONG b, LONG* out) override {
    *out = a - b;
    return S_OK;
  }
  HRESULT Echo(BSTR text, BSTR* out) override {
    *out = SysAllocString(text ? text : u"(null)");
    return S_OK;
  }
  HRESULT Split(ULONGLONG value, ULONG* high, ULONG* low) override {
    *high = static_cast<ULONG>(value >> 32);
    *low = static_cast<ULONG>(value);
    return S_OK;
  }
  HRESULT Flag(VARIANT_BOOL flag, LONG* seen) override {
    *seen = flag;
    return S_OK;
  }
  HRESULT Attach(ICalc* other) override {
    if (other) other->AddRef();
    if (attached_) attached_->Release();
    attached_ = other;
    return S_OK;
  }
  HRESULT Refuse() override { return E_ACCESSDENIED; }
  HRESULT Twin(ICalc** out) override {
    ComObject<Calc>* twin = nullptr;
    ComObject<Calc>::CreateInstance(&twin);
    return twin->QueryInterface(IID_ICalc, reinterpret_cast<void**>(out));
  }

  ICalc* attached_ = nullptr;
};

constexpr char kAppScript[] = "HKCR { NoRemove AppID { '%APPID%' = s 'Calc' } }";
constexpr char kCalcScript[] = R"(HKCR
{
	Zv.Calc = s 'Calc Class'
	{
		CLSID = s '{5A560202-1111-4222-8333-444455556666}'
	}
	NoRemove CLSID
	{
		ForceRemove {5A560202-1111-4222-8333-444455556666} = s 'Calc Class'
		{
			InprocServer32 = s '%MODULE%'
			{
				val ThreadingModel = s 'Apartment'
			}
		}
	}
})";

zvplatform::com::ServerModule g_module(CalcLib(), APPID_Calc, kAppScript,
                                       {{&CLSID_Calc, kCalcScript, &zvplatform::com::ClassFactory<Calc>::Instance}});

}  // namespace

zvplatform::com::ServerModule& zvplatform::com::ThisModule() { return g_module; }

namespace {

VARIANT I4(LONG v) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_I4;
  x.lVal = v;
  return x;
}

template <class T>
VARIANT Of(VARTYPE vt, T value) {
  VARIANT x;
  VariantInit(&x);
  x.vt = vt;
  std::memcpy(&x.llVal, &value, sizeof value);
  return x;
}

class ComServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_.Default().Build();
    CoInitialize(nullptr);
    live_ = zvplatform::LiveBstrCount();
    ASSERT_EQ(g_module.RegisterServer(), S_OK);
    ASSERT_EQ(ComObject<Calc>::CreateInstance(&object_), S_OK);
    object_->AddRef();
  }
  void TearDown() override {
    if (object_) object_->Release();
    EXPECT_EQ(g_module.GetLockCount(), 0);
    EXPECT_EQ(zvplatform::LiveBstrCount(), live_);
    CoUninitialize();
  }

  // Invoke with the arguments in call order (reversed here, as a caller does).
  HRESULT Call(DISPID id, std::vector<VARIANT> args, VARIANT* result, UINT* argErr = nullptr,
               EXCEPINFO* excep = nullptr, WORD flags = DISPATCH_METHOD) {
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    return object_->Invoke(id, IID_NULL, 0, flags, &params, result, excep, argErr);
  }

  zvtesting::MachineBuilder m_;
  long live_ = 0;
  ComObject<Calc>* object_ = nullptr;
};

TEST_F(ComServerTest, NamesAreFoundWhateverTheirCase) {
  std::u16string names[] = {u"sUbTrAcT", u"INB", u"inA", u"outDifference"};
  LPOLESTR p[] = {names[0].data(), names[1].data(), names[2].data(), names[3].data()};
  DISPID ids[4] = {};
  ASSERT_EQ(object_->GetIDsOfNames(IID_NULL, p, 4, 0, ids), S_OK);
  EXPECT_EQ(ids[0], 1);
  EXPECT_EQ(ids[1], 1) << "parameters are numbered from 0 in declaration order";
  EXPECT_EQ(ids[2], 0);
  EXPECT_EQ(ids[3], 2);

  std::u16string twin = u"twin", unknown = u"Multiply", bad = u"inC";
  LPOLESTR one[] = {twin.data()};
  ASSERT_EQ(object_->GetIDsOfNames(IID_NULL, one, 1, 0, ids), S_OK);
  EXPECT_EQ(ids[0], 9);
  LPOLESTR missing[] = {unknown.data()};
  EXPECT_EQ(object_->GetIDsOfNames(IID_NULL, missing, 1, 0, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], DISPID_UNKNOWN);
  LPOLESTR badParam[] = {names[0].data(), bad.data()};
  EXPECT_EQ(object_->GetIDsOfNames(IID_NULL, badParam, 2, 0, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], 1);
  EXPECT_EQ(ids[1], DISPID_UNKNOWN);
  EXPECT_EQ(object_->GetIDsOfNames(IID_ICalc, one, 1, 0, ids), DISP_E_UNKNOWNINTERFACE);
}

TEST_F(ComServerTest, InvokeTakesArgumentsLastFirstAndReturnsTheRetval) {
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(Call(1, {I4(44), I4(2)}, &result), S_OK);
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, 42);

  // Integers of other kinds convert when they fit.
  ASSERT_EQ(Call(1, {Of<SHORT>(VT_I2, -5), Of<BYTE>(VT_UI1, 200)}, &result), S_OK);
  EXPECT_EQ(result.lVal, -205);
  ASSERT_EQ(Call(1, {Of<LONGLONG>(VT_I8, 7), Of<ULONG>(VT_UI4, 3)}, nullptr), S_OK) << "the result may be dropped";

  // A by-reference argument is read through.
  LONG byRef = 10;
  VARIANT ref;
  VariantInit(&ref);
  ref.vt = VT_BYREF | VT_I4;
  ref.byref = &byRef;
  ASSERT_EQ(Call(1, {ref, I4(1)}, &result), S_OK);
  EXPECT_EQ(result.lVal, 9);
}

TEST_F(ComServerTest, BooleansPassAsGivenFromVtBoolAndNormalisedFromIntegers) {
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(Call(4, {Of<VARIANT_BOOL>(VT_BOOL, 1)}, &result), S_OK);
  EXPECT_EQ(result.lVal, 1) << "a VARIANT_BOOL of 1 reaches the method as 1";
  ASSERT_EQ(Call(4, {I4(5)}, &result), S_OK);
  EXPECT_EQ(result.lVal, VARIANT_TRUE);
  ASSERT_EQ(Call(4, {I4(0)}, &result), S_OK);
  EXPECT_EQ(result.lVal, VARIANT_FALSE);
}

// A boolean from texts and reals, a text from numbers, as VariantChangeType makes them; the
// texts made for a call are freed after it (the fixture counts them).
TEST_F(ComServerTest, BooleansFromTextsAndRealsAndTextsFromNumbers) {
  struct Text {
    explicit Text(const char16_t* s) : v{} {
      VariantInit(&v);
      v.vt = VT_BSTR;
      v.bstrVal = SysAllocString(s);
    }
    ~Text() { VariantClear(&v); }
    VARIANT v;
  };
  const Text yes(u" true "), no(u"False"), zero(u"0"), half(u"0.5"), huge(u"1e30"), word(u"yes");
  const struct {
    const char* what;
    VARIANT arg;
    HRESULT expected;
    LONG seen;
  } flags[] = {
      {"True in any case, with blanks", yes.v, S_OK, VARIANT_TRUE},
      {"False", no.v, S_OK, VARIANT_FALSE},
      {"a text of 0", zero.v, S_OK, VARIANT_FALSE},
      {"a text of a half is not 0", half.v, S_OK, VARIANT_TRUE},
      {"a number too large for 64 bits is still not 0", huge.v, S_OK, VARIANT_TRUE},
      {"a real", Of<double>(VT_R8, 0.25), S_OK, VARIANT_TRUE},
      {"a real zero", Of<double>(VT_R8, 0.0), S_OK, VARIANT_FALSE},
      {"another word", word.v, DISP_E_TYPEMISMATCH, -99},
  };
  for (const auto& c : flags) {
    VARIANT result;
    VariantInit(&result);
    result.vt = VT_I4;
    result.lVal = -99;
    EXPECT_EQ(Call(4, {c.arg}, &result), c.expected) << c.what;
    EXPECT_EQ(result.lVal, c.seen) << c.what;
  }

  const struct {
    VARIANT arg;
    std::u16string text;
  } texts[] = {{I4(1), u"1"}, {Of<LONGLONG>(VT_I8, -1234567890123), u"-1234567890123"},
               {Of<ULONGLONG>(VT_UI8, ~0ull), u"18446744073709551615"}, {Of<double>(VT_R8, 0.1), u"0.1"},
               {Of<float>(VT_R4, 1.5f), u"1.5"}};
  for (const auto& c : texts) {
    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(Call(2, {c.arg}, &result), S_OK);
    ASSERT_EQ(result.vt, VT_BSTR);
    EXPECT_EQ(std::u16string(result.bstrVal), c.text);
    VariantClear(&result);
  }
}

TEST_F(ComServerTest, OutArgumentsByReferenceOrIntoAVariant) {
  ULONG high = 0, low = 0;
  VARIANT h, l;
  VariantInit(&h);
  VariantInit(&l);
  h.vt = VT_BYREF | VT_UI4;
  h.byref = &high;
  l.vt = VT_BYREF | VT_UI4;
  l.byref = &low;
  ASSERT_EQ(Call(3, {Of<ULONGLONG>(VT_UI8, 0x100000002ull), h, l}, nullptr), S_OK);
  EXPECT_EQ(high, 1u);
  EXPECT_EQ(low, 2u);

  VARIANT into;
  VariantInit(&into);
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BYREF | VT_VARIANT;
  v.byref = &into;
  ASSERT_EQ(Call(3, {I4(7), h, v}, nullptr), S_OK);
  EXPECT_EQ(into.vt, VT_UI4);
  EXPECT_EQ(into.ulVal, 7u);
}

TEST_F(ComServerTest, StringsComeBackAsNewBstrsAndNothingLeaks) {
  BSTR text = SysAllocString(u"abc");
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_BSTR;
  arg.bstrVal = text;
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(Call(2, {arg}, &result), S_OK);
  ASSERT_EQ(result.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(result.bstrVal), u"abc");
  EXPECT_NE(result.bstrVal, text);
  VariantClear(&result);
  ASSERT_EQ(Call(2, {arg}, nullptr), S_OK) << "a result nobody takes is freed";
  VARIANT empty;
  VariantInit(&empty);
  ASSERT_EQ(Call(2, {empty}, &result), S_OK);
  EXPECT_EQ(std::u16string(result.bstrVal), u"(null)") << "VT_EMPTY is a null string";
  VariantClear(&result);
  SysFreeString(text);
}

TEST_F(ComServerTest, InterfacesInAndOut) {
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(Call(9, {}, &result), S_OK);
  ASSERT_EQ(result.vt, VT_DISPATCH);
  ASSERT_NE(result.pdispVal, nullptr);
  EXPECT_EQ(g_module.GetLockCount(), 2) << "the twin holds the module too";

  VARIANT other;
  VariantInit(&other);
  other.vt = VT_DISPATCH;
  other.pdispVal = result.pdispVal;
  ASSERT_EQ(Call(5, {other}, nullptr), S_OK);
  EXPECT_NE(object_->attached_, nullptr);
  VariantClear(&result);
  EXPECT_EQ(g_module.GetLockCount(), 2) << "still attached";
  VARIANT none;
  VariantInit(&none);
  none.vt = VT_UNKNOWN;
  ASSERT_EQ(Call(5, {none}, nullptr), S_OK) << "a null interface passes as null";
  EXPECT_EQ(object_->attached_, nullptr);
  EXPECT_EQ(g_module.GetLockCount(), 1);
}

TEST_F(ComServerTest, WrongCallsAreRefusedWithTheirDispatchCodes) {
  // An object that has IUnknown only, for the interface argument.
  struct Plain : IUnknown {
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
      *ppv = IsEqualIID(riid, IID_IUnknown) ? this : nullptr;
      return *ppv ? S_OK : E_NOINTERFACE;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
  } plain;
  VARIANT plainArg;
  VariantInit(&plainArg);
  plainArg.vt = VT_UNKNOWN;
  plainArg.punkVal = &plain;
  VARIANT text;
  VariantInit(&text);
  text.vt = VT_BSTR;
  text.bstrVal = nullptr;
  ULONG slot = 0;
  VARIANT wrongRef;
  VariantInit(&wrongRef);
  wrongRef.vt = VT_BYREF | VT_I4;  // the out parameter is a ULONG
  wrongRef.byref = &slot;

  struct Case {
    const char* what;
    DISPID id;
    std::vector<VARIANT> args;
    HRESULT expected;
    UINT argErr;  // position in rgvarg (last argument is 0); ~0u: not set
  };
  const Case cases[] = {
      {"too few arguments", 1, {I4(1)}, DISP_E_BADPARAMCOUNT, ~0u},
      {"the retval given as an argument", 1, {I4(1), I4(2), I4(3)}, DISP_E_BADPARAMCOUNT, ~0u},
      {"a string for a number", 1, {I4(1), text}, DISP_E_TYPEMISMATCH, 0},
      {"an object for a string", 2, {plainArg}, DISP_E_TYPEMISMATCH, 0},
      {"beyond 32 bits", 1, {Of<LONGLONG>(VT_I8, 1ll << 40), I4(0)}, DISP_E_OVERFLOW, 1},
      {"negative for unsigned", 3, {I4(-1), wrongRef, wrongRef}, DISP_E_OVERFLOW, 2},
      {"an out parameter of another kind", 3, {I4(1), wrongRef, wrongRef}, DISP_E_TYPEMISMATCH, 1},
      {"an out parameter by value", 3, {I4(1), I4(0), I4(0)}, DISP_E_TYPEMISMATCH, 1},
      {"an object without the interface", 5, {plainArg}, DISP_E_TYPEMISMATCH, 0},
      {"no such member", 7, {}, DISP_E_MEMBERNOTFOUND, ~0u},
  };
  for (const Case& c : cases) {
    UINT argErr = ~0u;
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(Call(c.id, c.args, &result, &argErr), c.expected) << c.what;
    EXPECT_EQ(argErr, c.argErr) << c.what;
    EXPECT_EQ(result.vt, VT_EMPTY) << c.what;
  }

  std::vector<VARIANT> args{I4(2), I4(1)};
  DISPID named = 0;
  DISPPARAMS withNames{args.data(), &named, 2, 1};
  EXPECT_EQ(Call(1, {I4(1), I4(2)}, nullptr, nullptr, nullptr, DISPATCH_PROPERTYPUT), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(object_->Invoke(1, IID_ICalc, 0, DISPATCH_METHOD, &withNames, nullptr, nullptr, nullptr),
            DISP_E_UNKNOWNINTERFACE);
}

// Named arguments, as Automation passes them: rgvarg holds the named ones first (each with the
// DISPID GetIDsOfNames gave its parameter, in any order), then the positional ones last first.
// Regression: every named argument was refused with DISP_E_NONAMEDARGS.
TEST_F(ComServerTest, NamedArgumentsReachTheirParametersInAnyOrder) {
  struct Case {
    const char* what;
    std::vector<VARIANT> rgvarg;  // as the caller lays it out
    std::vector<DISPID> names;
    HRESULT expected;
    LONG difference;  // inA - inB on success
    UINT argErr;      // ~0u: not set
  };
  const Case cases[] = {
      {"both named, in order", {I4(10), I4(3)}, {0, 1}, S_OK, 7, ~0u},
      {"both named, the other order", {I4(3), I4(10)}, {1, 0}, S_OK, 7, ~0u},
      {"the first positional, the second named", {I4(3), I4(10)}, {1}, S_OK, 7, ~0u},
      {"a name that is no parameter", {I4(3), I4(10)}, {5, 0}, DISP_E_PARAMNOTFOUND, 0, 0},
      {"the retval named", {I4(3), I4(10)}, {2, 0}, DISP_E_PARAMNOTFOUND, 0, 0},
      {"a negative name", {I4(3), I4(10)}, {1, -1}, DISP_E_PARAMNOTFOUND, 0, 1},
      {"one parameter named twice", {I4(3), I4(10)}, {1, 1}, DISP_E_PARAMNOTFOUND, 0, 1},
      {"a named parameter also given by position", {I4(3), I4(10)}, {0}, DISP_E_PARAMNOTFOUND, 0, 0},
      {"a named argument too many", {I4(3), I4(10), I4(1)}, {0, 1, 2}, DISP_E_BADPARAMCOUNT, 0, ~0u},
      {"a string for a named number", {Of<BSTR>(VT_BSTR, nullptr), I4(10)}, {1, 0}, DISP_E_TYPEMISMATCH, 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<VARIANT> rgvarg = c.rgvarg;
    std::vector<DISPID> names = c.names;
    DISPPARAMS params{rgvarg.data(), names.data(), static_cast<UINT>(rgvarg.size()), static_cast<UINT>(names.size())};
    VARIANT result;
    VariantInit(&result);
    UINT argErr = ~0u;
    EXPECT_EQ(object_->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, &argErr), c.expected)
        << c.what;
    EXPECT_EQ(argErr, c.argErr) << c.what;
    if (c.expected == S_OK) {
      EXPECT_EQ(result.vt, VT_I4) << c.what;
      EXPECT_EQ(result.lVal, c.difference) << c.what;
    } else {
      EXPECT_EQ(result.vt, VT_EMPTY) << c.what;
    }
  }
  // The names' numbers are those GetIDsOfNames hands out.
  std::u16string names[] = {u"Subtract", u"inB", u"inA"};
  LPOLESTR p[] = {names[0].data(), names[1].data(), names[2].data()};
  DISPID ids[3] = {};
  ASSERT_EQ(object_->GetIDsOfNames(IID_NULL, p, 3, 0, ids), S_OK);
  std::vector<VARIANT> rgvarg{I4(4), I4(20)};
  DISPPARAMS params{rgvarg.data(), ids + 1, 2, 2};
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(object_->Invoke(ids[0], IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr), S_OK);
  EXPECT_EQ(result.lVal, 16);
}

TEST_F(ComServerTest, AFailingMethodIsReportedThroughTheException) {
  EXCEPINFO excep{};
  excep.scode = S_OK;
  EXPECT_EQ(Call(6, {}, nullptr, nullptr, &excep), DISP_E_EXCEPTION);
  EXPECT_EQ(excep.scode, E_ACCESSDENIED);
  EXPECT_EQ(object_->Refuse(), E_ACCESSDENIED) << "the early-bound call answers the failure itself";
}

TEST_F(ComServerTest, TypeInformationFollowsTheRegistration) {
  ITypeInfo* info = nullptr;
  ASSERT_EQ(object_->GetTypeInfo(0, 0, &info), S_OK);
  BSTR name = nullptr, doc = nullptr;
  ASSERT_EQ(info->GetDocumentation(2, &name, &doc, nullptr, nullptr), S_OK);
  EXPECT_EQ(std::u16string(name), u"Echo");
  EXPECT_EQ(std::u16string(doc), u"method Echo");
  SysFreeString(name);
  SysFreeString(doc);
  info->Release();
  EXPECT_EQ(object_->GetTypeInfo(1, 0, &info), DISP_E_BADINDEX);

  ASSERT_EQ(g_module.UnregisterServer(), S_OK);
  EXPECT_EQ(object_->GetTypeInfo(0, 0, &info), TYPE_E_LIBNOTREGISTERED);
  EXPECT_EQ(Call(1, {I4(2), I4(1)}, nullptr), TYPE_E_LIBNOTREGISTERED) << "late binding needs the registration";
  EXPECT_EQ(RegistryText(HKEY_CLASSES_ROOT, u"HKEY_CLASSES_ROOT", u"TypeLib"), "[HKEY_CLASSES_ROOT]\n[HKEY_CLASSES_ROOT\\TypeLib]\n");
}

TEST_F(ComServerTest, RegistrationWritesTheScriptsAndTheTypeLibrary) {
  const std::u16string module = g_module.ModulePath();
  ASSERT_FALSE(module.empty());
  const std::string path = zvplatform::Utf16ToUtf8(module);
  std::string escaped;
  for (char c : path) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
  EXPECT_EQ(RegistryText(HKEY_CLASSES_ROOT, u"HKEY_CLASSES_ROOT", u"CLSID\\{5A560202-1111-4222-8333-444455556666}"),
            "[HKEY_CLASSES_ROOT]\n"
            "[HKEY_CLASSES_ROOT\\CLSID]\n"
            "[HKEY_CLASSES_ROOT\\CLSID\\{5A560202-1111-4222-8333-444455556666}]\n"
            "@=sz:\"Calc Class\"\n"
            "[HKEY_CLASSES_ROOT\\CLSID\\{5A560202-1111-4222-8333-444455556666}\\InprocServer32]\n"
            "@=sz:\"" + escaped + "\"\n"
            "\"ThreadingModel\"=sz:\"Apartment\"\n");
  EXPECT_EQ(RegistryText(HKEY_CLASSES_ROOT, u"HKEY_CLASSES_ROOT", u"TypeLib"),
            "[HKEY_CLASSES_ROOT]\n"
            "[HKEY_CLASSES_ROOT\\TypeLib]\n"
            "[HKEY_CLASSES_ROOT\\TypeLib\\{5A560200-1111-4222-8333-444455556666}]\n"
            "[HKEY_CLASSES_ROOT\\TypeLib\\{5A560200-1111-4222-8333-444455556666}\\1.2]\n"
            "@=sz:\"Calc 1.2\"\n"
            "[HKEY_CLASSES_ROOT\\TypeLib\\{5A560200-1111-4222-8333-444455556666}\\1.2\\409]\n"
            "[HKEY_CLASSES_ROOT\\TypeLib\\{5A560200-1111-4222-8333-444455556666}\\1.2\\409\\win32]\n"
            "@=sz:\"" + escaped + "\"\n"
            "[HKEY_CLASSES_ROOT\\TypeLib\\{5A560200-1111-4222-8333-444455556666}\\1.2\\FLAGS]\n"
            "@=sz:\"0\"\n"
            "[HKEY_CLASSES_ROOT\\TypeLib\\{5A560200-1111-4222-8333-444455556666}\\1.2\\HELPDIR]\n"
            "@=sz:\"" + escaped.substr(0, escaped.rfind("\\\\")) + "\"\n");
  EXPECT_EQ(RegistryText(HKEY_CLASSES_ROOT, u"HKEY_CLASSES_ROOT", u"Interface"),
            "[HKEY_CLASSES_ROOT]\n"
            "[HKEY_CLASSES_ROOT\\Interface]\n"
            "[HKEY_CLASSES_ROOT\\Interface\\{5A560201-1111-4222-8333-444455556666}]\n"
            "@=sz:\"ICalc\"\n"
            "[HKEY_CLASSES_ROOT\\Interface\\{5A560201-1111-4222-8333-444455556666}\\ProxyStubClsid]\n"
            "@=sz:\"{00020424-0000-0000-C000-000000000046}\"\n"
            "[HKEY_CLASSES_ROOT\\Interface\\{5A560201-1111-4222-8333-444455556666}\\ProxyStubClsid32]\n"
            "@=sz:\"{00020424-0000-0000-C000-000000000046}\"\n"
            "[HKEY_CLASSES_ROOT\\Interface\\{5A560201-1111-4222-8333-444455556666}\\TypeLib]\n"
            "@=sz:\"{5A560200-1111-4222-8333-444455556666}\"\n"
            "\"Version\"=sz:\"1.2\"\n");

  ITypeLib* lib = nullptr;
  ASSERT_EQ(LoadRegTypeLib(LIBID_CalcLib, 1, 0, 0x407, &lib), S_OK) << "a lower minor version and another locale fit";
  lib->Release();
  EXPECT_EQ(LoadRegTypeLib(LIBID_CalcLib, 1, 3, 0, &lib), TYPE_E_LIBNOTREGISTERED);
  EXPECT_EQ(LoadRegTypeLib(LIBID_CalcLib, 2, 0, 0, &lib), TYPE_E_LIBNOTREGISTERED);

  ASSERT_EQ(g_module.UnregisterServer(), S_OK);
  EXPECT_EQ(RegistryText(HKEY_CLASSES_ROOT, u"HKEY_CLASSES_ROOT", u"CLSID"), "[HKEY_CLASSES_ROOT]\n[HKEY_CLASSES_ROOT\\CLSID]\n");
  EXPECT_EQ(RegistryText(HKEY_CLASSES_ROOT, u"HKEY_CLASSES_ROOT", u"Interface"),
            "[HKEY_CLASSES_ROOT]\n[HKEY_CLASSES_ROOT\\Interface]\n");
  EXPECT_EQ(RegistryText(HKEY_CLASSES_ROOT, u"HKEY_CLASSES_ROOT", u"Zv.Calc"), "");
  EXPECT_EQ(RegistryText(HKEY_CLASSES_ROOT, u"HKEY_CLASSES_ROOT", u"AppID"), "[HKEY_CLASSES_ROOT]\n[HKEY_CLASSES_ROOT\\AppID]\n");
}

TEST_F(ComServerTest, TheClassFactoryCreatesAndLocksTheModule) {
  void* p = nullptr;
  ASSERT_EQ(g_module.GetClassObject(CLSID_Calc, IID_IClassFactory, &p), S_OK);
  auto* factory = static_cast<IClassFactory*>(p);
  EXPECT_EQ(g_module.GetLockCount(), 2) << "the object of the fixture and the factory held outside";
  EXPECT_EQ(g_module.CanUnloadNow(), S_FALSE);

  void* made = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_ICalc, &made), S_OK);
  LONG difference = 0;
  EXPECT_EQ(static_cast<ICalc*>(made)->Subtract(5, 7, &difference), S_OK);
  EXPECT_EQ(difference, -2);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);

  // Aggregation: the inner object's interfaces answer for the outer one; IUnknown must be asked.
  struct Outer : IUnknown {
    HRESULT QueryInterface(REFIID, void** ppv) override {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    ULONG refs = 1;
  } outer;
  EXPECT_EQ(factory->CreateInstance(&outer, IID_ICalc, &p), CLASS_E_NOAGGREGATION);
  void* inner = nullptr;
  ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, &inner), S_OK);
  void* calc = nullptr;
  ASSERT_EQ(static_cast<IUnknown*>(inner)->QueryInterface(IID_ICalc, &calc), S_OK);
  EXPECT_EQ(outer.refs, 2u) << "the inner interface counts on the outer object";
  static_cast<ICalc*>(calc)->Release();
  EXPECT_EQ(outer.refs, 1u);
  static_cast<IUnknown*>(inner)->Release();

  static_cast<ICalc*>(made)->Release();
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  factory->Release();
  EXPECT_EQ(g_module.GetLockCount(), 2) << "the fixture's object and the server lock";
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  EXPECT_EQ(g_module.GetClassObject(IID_ICalc, IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);
}

}  // namespace
