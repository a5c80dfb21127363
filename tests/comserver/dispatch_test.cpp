// Late binding: every method of ICOMArchiver and IArchiverDeviceInfo found by name (in any case)
// and called through IDispatch::Invoke on objects of the registered library, arguments converted as
// Automation converts them (variables by reference, reals, numeric texts, numbers for texts), wrong
// argument counts and kinds refused with the DISP_E codes, and a client's IZRVArchiverObserver
// reached by name.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "win/clock.h"
#include "tests/comserver/support/server_fixture.h"
#include "win/comserver.h"
#include "win/text.h"

namespace zvcomtest {
namespace {

// On little-endian Windows the value goes into llVal, which spans the whole union. Narrower
// members (lVal, ulVal, boolVal) therefore read its low bytes: V(VT_BOOL, VARIANT_TRUE) holds -1,
// and V(VT_BSTR) or V(VT_DISPATCH) with the default 0 holds a null pointer.
VARIANT V(VARTYPE vt, LONGLONG value = 0) {
  VARIANT v;
  VariantInit(&v);
  v.vt = vt;
  v.llVal = value;
  return v;
}

// Builds a by-reference argument that points at the caller's storage, so the callee can read it
// and write out-parameters back into it. The storage must outlive the Invoke.
VARIANT Ref(VARTYPE vt, void* place) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BYREF | vt;
  v.byref = place;
  return v;
}

// A VT_R8 argument, used to check how reals are rounded or refused when the parameter is an
// integer.
VARIANT Real(double d) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_R8;
  v.dblVal = d;
  return v;
}

// A text argument; the test frees it with FreeTexts.
std::vector<BSTR> g_texts;
VARIANT Str(const char16_t* s) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(s);
  g_texts.push_back(v.bstrVal);
  return v;
}
void FreeTexts() {
  for (BSTR b : g_texts) SysFreeString(b);
  g_texts.clear();
}

// One row for CallAll: the member name, the DISPID it must map to, and its arguments in source
// order.
struct Call {
  const char16_t* name;
  DISPID id;
  std::vector<VARIANT> args;  // in call order
};

class DispatchTest : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    ASSERT_EQ(Register(), S_OK);
  }

  // Lowercases the name before lookup, so a pass shows that GetIDsOfNames matches names regardless
  // of case. The seed 12345 makes a lookup that never writes show up as a wrong id.
  DISPID IdOf(IDispatch* d, const char16_t* name) {
    std::u16string lower = zvplatform::ToLower(name);
    LPOLESTR names[] = {lower.data()};
    DISPID id = 12345;
    EXPECT_EQ(d->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK) << zvplatform::Utf16ToUtf8(name);
    return id;
  }

  // DISPPARAMS lists arguments from last to first, so the call-order vector is reversed before the
  // call. There are no named arguments, and each VARIANT is a shallow copy, so BSTRs and
  // by-reference pointers still belong to the caller.
  HRESULT Invoke(IDispatch* d, DISPID id, std::vector<VARIANT> args, VARIANT* result, EXCEPINFO* excep = nullptr,
                 UINT* argErr = nullptr) {
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    return d->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, result, excep, argErr);
  }

  // Calls every row by name: the method runs (it answers S_OK, or its failure as the exception).
  void CallAll(IDispatch* d, const std::vector<Call>& calls) {
    // A row passes if the method answers S_OK, or if it reports its own failure as
    // DISP_E_EXCEPTION with a failing scode. Methods that refuse in the object's current state
    // still count as reached and run. The result is cleared on each row, so returned BSTRs are
    // freed.
    for (const Call& c : calls) {
      const std::string what = zvplatform::Utf16ToUtf8(c.name);
      EXPECT_EQ(IdOf(d, c.name), c.id) << what;
      VARIANT result;
      VariantInit(&result);
      EXCEPINFO excep{};
      const HRESULT hr = Invoke(d, c.id, c.args, &result, &excep);
      EXPECT_TRUE(hr == S_OK || (hr == DISP_E_EXCEPTION && FAILED(excep.scode)))
          << what << ": 0x" << std::hex << static_cast<unsigned>(hr);
      VariantClear(&result);
    }
  }
};

TEST_F(DispatchTest, EveryArchiverMethodIsCalledByName) {
  zvplatform::ScopedVirtualTime time(SYSTEMTIME{2026, 12, 0, 13, 3, 0, 0, 0});
  ICOMArchiver* archiver = Create<ICOMArchiver>(CLSID_COMArchiver, IID_ICOMArchiver);
  ASSERT_NE(archiver, nullptr);
  // These BSTRs are lent to the VARIANTs in the rows below without passing ownership. They are
  // freed only after the last Invoke that uses them.
  BSTR volume = SysAllocString(u"VOL"), xml = SysAllocString(u"C:\\none.xml"), letter = SysAllocString(u"E");
  LONG type = 0, status = 0;
  // DISPIDs run from 1 to 29 with 20 left out, which is checked below as DISP_E_MEMBERNOTFOUND.
  // WaitForMediaOnTarget takes its last two arguments by reference, so it can write the type and
  // status into the local LONGs.
  const std::vector<Call> calls = {
      {u"Initialize", 1, {V(VT_I4, 0), V(VT_I4, 0)}},
      {u"SetObserver", 2, {V(VT_DISPATCH)}},
      {u"RefreshTargets", 3, {}},
      {u"GetDeviceCount", 4, {}},
      {u"GetDeviceInfo", 5, {V(VT_UI4, 0)}},
      {u"SelectTargetDevice", 6, {V(VT_UI4, 0)}},
      {u"GetSourceTotalSize", 7, {}},
      {u"GetMediaCountForSize", 8, {V(VT_UI8, 650)}},
      {u"GetMediaCountForType", 9, {V(VT_I4, MEDIA_TYPE_CD)}},
      {u"SetTargetBootable", 10, {V(VT_BOOL, VARIANT_TRUE), V(VT_BOOL, VARIANT_FALSE)}},
      {u"SetVolumeName", 11, {V(VT_I4, VOL_NAME), [&] { VARIANT v = V(VT_BSTR); v.bstrVal = volume; return v; }()}},
      {u"GetVolumeName", 12, {V(VT_I4, VOL_NAME)}},
      {u"WaitForMediaOnTarget", 13, {V(VT_UI4, 0), V(VT_I4, 0), Ref(VT_I4, &type), Ref(VT_I4, &status)}},
      {u"SetAcceptedMediaTypes", 14, {V(VT_I4, MEDIA_TYPE_DVD)}},
      {u"AddSourcesFromXml", 15, {[&] { VARIANT v = V(VT_BSTR); v.bstrVal = xml; return v; }()}},
      {u"Check", 16, {}},
      {u"Start", 17, {}},
      {u"GetPowerStatus", 18, {}},
      {u"GetRPLocation", 19, {}},
      {u"SelectTargetDeviceFromLetter", 21, {[&] { VARIANT v = V(VT_BSTR); v.bstrVal = letter; return v; }()}},
      {u"SetMode", 22, {V(VT_I4, ORL_OTC)}},
      {u"Abort", 23, {}},
      {u"Reset", 24, {V(VT_BOOL, VARIANT_FALSE)}},
      {u"Prepare", 25, {}},
      {u"AddSourcesFromRP", 26, {}},
      {u"GetFileCopierVersion", 27, {}},
      {u"ClearSources", 28, {}},
      {u"GetTargetInfo", 29, {}},
  };
  CallAll(archiver, calls);

  // A few answers in full.
  VARIANT result;
  VariantInit(&result);
  // DISPID 27, GetFileCopierVersion, answers a VT_BSTR whose text includes its leading blanks.
  ASSERT_EQ(Invoke(archiver, 27, {}, &result), S_OK);
  ASSERT_EQ(result.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(result.bstrVal), u"  9.0.28.53");
  VariantClear(&result);
  // DISPID 4, GetDeviceCount, answers VT_UI4. No VariantClear is needed afterwards because the
  // result holds no resource.
  ASSERT_EQ(Invoke(archiver, 4, {}, &result), S_OK);
  EXPECT_EQ(result.vt, VT_UI4);
  EXPECT_EQ(result.ulVal, 0u) << "no device before Initialize";
  EXCEPINFO excep{};
  // A null result pointer is allowed here. SetObserver with a null dispatch reports E_INVALIDARG
  // through EXCEPINFO, not as the return value, and Start reports E_ACCESSDENIED the same way.
  EXPECT_EQ(Invoke(archiver, 2, {V(VT_DISPATCH)}, nullptr, &excep), DISP_E_EXCEPTION);
  EXPECT_EQ(excep.scode, E_INVALIDARG);
  EXPECT_EQ(Invoke(archiver, 17, {}, nullptr, &excep), DISP_E_EXCEPTION);
  EXPECT_EQ(excep.scode, E_ACCESSDENIED);
  EXPECT_EQ(Invoke(archiver, 20, {}, nullptr), DISP_E_MEMBERNOTFOUND) << "DISPID 20 is not used";

  SysFreeString(volume);
  SysFreeString(xml);
  SysFreeString(letter);
  archiver->Release();
}

TEST_F(DispatchTest, WrongArgumentsAreRefusedBeforeTheEngineSeesThem) {
  ICOMArchiver* archiver = Create<ICOMArchiver>(CLSID_COMArchiver, IID_ICOMArchiver);
  ASSERT_NE(archiver, nullptr);
  // Storage for the one by-reference argument of the WaitForMediaOnTarget case.
  LONG slot = 0;
  struct Case {
    const char* what;
    DISPID id;
    std::vector<VARIANT> args;
    HRESULT expected;
    UINT argErr;
  } const cases[] = {
      {"Initialize with one argument", 1, {V(VT_I4, 1)}, DISP_E_BADPARAMCOUNT, ~0u},
      {"GetDeviceCount given its result", 4, {V(VT_I4)}, DISP_E_BADPARAMCOUNT, ~0u},
      {"a negative device index", 6, {V(VT_I4, -1)}, DISP_E_OVERFLOW, 0},
      {"an object for the volume name", 11, {V(VT_I4, 0), V(VT_DISPATCH)}, DISP_E_TYPEMISMATCH, 0},
      {"a string for the observer", 2, {V(VT_BSTR)}, DISP_E_TYPEMISMATCH, 0},
      {"media outs by value", 13, {V(VT_UI4), V(VT_I4), V(VT_I4), Ref(VT_I4, &slot)}, DISP_E_TYPEMISMATCH, 1},
      {"a media size beyond 64 bits signed", 8, {V(VT_I8, -1)}, DISP_E_OVERFLOW, 0},
  };
  for (const Case& c : cases) {
    UINT argErr = ~0u;
    EXPECT_EQ(Invoke(archiver, c.id, c.args, nullptr, nullptr, &argErr), c.expected) << c.what;
    EXPECT_EQ(argErr, c.argErr) << c.what;
  }
  // A name that is no member is refused with DISP_E_UNKNOWNNAME.
  std::u16string bad = u"Burn";
  LPOLESTR names[] = {bad.data()};
  DISPID id = 0;
  EXPECT_EQ(archiver->GetIDsOfNames(IID_NULL, names, 1, 0, &id), DISP_E_UNKNOWNNAME);
  archiver->Release();
}

// What script hosts and other Automation clients pass: the value read as VariantChangeType reads
// it, or refused with the code it gives, the object left as it was.
TEST_F(DispatchTest, ArgumentsAreConvertedAsAutomationConvertsThem) {
  // From the table further down, DISPID 7 is SetType, 8 is SetAvailableSpace and 6 is SetName.
  // Each case calls one of them and then reads the result back through the vtable.
  IArchiverDeviceInfo* info = Create<IArchiverDeviceInfo>(CLSID_ArchiverDeviceInfo, IID_IArchiverDeviceInfo);
  ASSERT_NE(info, nullptr);
  constexpr HRESULT kOk = S_OK;
  // Storage reached through Ref cases. nested is itself a by-reference VARIANT, so a reference to
  // it is a double indirection, which is refused. textVariable comes from Str, so FreeTexts frees
  // it.
  VARIANT variable = V(VT_I4, 2), realVariable = Real(3.0), textVariable = Str(u"x"), nested = Ref(VT_VARIANT, &variable);
  BSTR text2 = SysAllocString(u"2");
  struct Case {
    const char* what;
    VARIANT arg;
    HRESULT expected;
    // For failing rows this must equal the type set just before the call, because a refused
    // argument leaves the object unchanged.
    LONG value;  // the type afterwards
  } const types[] = {
      {"a variable by reference", Ref(VT_VARIANT, &variable), kOk, 2},
      {"a variable holding a real, by reference", Ref(VT_VARIANT, &realVariable), kOk, 3},
      {"a text by reference", Ref(VT_BSTR, &text2), kOk, 2},
      {"a real rounded half to even, down", Real(2.5), kOk, 2},
      {"a real rounded half to even, up", Real(3.5), kOk, 4},
      {"a negative real", Real(-1.5), kOk, -2},
      {"a real just above a half", Real(2.5000001), kOk, 3},
      {"a real below a half", Real(0.49), kOk, 0},
      {"a float", [] { VARIANT v = V(VT_R4); v.fltVal = 1.5f; return v; }(), kOk, 2},
      {"a numeric text", Str(u"3"), kOk, 3},
      {"a text with blanks and a sign", Str(u"  -1\t"), kOk, -1},
      {"a text with an exponent", Str(u"1.5e1"), kOk, 15},
      {"a text rounded half to even", Str(u"2.5"), kOk, 2},
      {"a text rounded up", Str(u"3.5"), kOk, 4},
      {"a text just above a half", Str(u"2.50000000000000000000001"), kOk, 3},
      {"a tiny text", Str(u"+1e-5"), kOk, 0},
      {"the smallest 32-bit value", Str(u"-2147483648"), kOk, std::numeric_limits<LONG>::min()},
      {"a real past 32 bits", Real(2147483648.0), DISP_E_OVERFLOW, 0},
      {"a negative real past 32 bits", Real(-2147483649.0), DISP_E_OVERFLOW, 0},
      {"not a number", Real(std::numeric_limits<double>::quiet_NaN()), DISP_E_OVERFLOW, 0},
      {"an infinity", Real(std::numeric_limits<double>::infinity()), DISP_E_OVERFLOW, 0},
      {"a text past 32 bits", Str(u"2147483648"), DISP_E_OVERFLOW, 0},
      {"a text past 32 bits by its exponent", Str(u"1e10"), DISP_E_OVERFLOW, 0},
      {"a text past 64 bits", Str(u"123456789012345678901234567890"), DISP_E_OVERFLOW, 0},
      {"a word", Str(u"abc"), DISP_E_TYPEMISMATCH, 0},
      {"an empty text", Str(u""), DISP_E_TYPEMISMATCH, 0},
      {"an exponent without digits", Str(u"1e"), DISP_E_TYPEMISMATCH, 0},
      {"a point alone", Str(u"."), DISP_E_TYPEMISMATCH, 0},
      {"two numbers", Str(u"1 2"), DISP_E_TYPEMISMATCH, 0},
      {"hexadecimal C style", Str(u"0x10"), DISP_E_TYPEMISMATCH, 0},
      {"a reference to a reference", Ref(VT_VARIANT, &nested), DISP_E_TYPEMISMATCH, 0},
      {"null", V(VT_NULL), DISP_E_TYPEMISMATCH, 0},
  };
  // The type is reset before each row, so a refused call can be checked against a known value.
  // With a single argument, argErr must be 0 on every failure.
  for (const Case& c : types) {
    ASSERT_EQ(info->SetType(DEVICE_TYPE_OPTICAL_DEVICE), S_OK);
    UINT argErr = ~0u;
    EXPECT_EQ(Invoke(info, 7, {c.arg}, nullptr, nullptr, &argErr), c.expected) << c.what;
    if (FAILED(c.expected)) {
      EXPECT_EQ(argErr, 0u) << c.what;
    }
    DeviceInfoTypeEnum type{};
    ASSERT_EQ(info->GetType(&type), S_OK);
    EXPECT_EQ(type, c.value) << c.what;
  }

  const struct {
    const char* what;
    VARIANT arg;
    HRESULT expected;
    LONGLONG value;
  } spaces[] = {
      {"the largest 64-bit text", Str(u"9223372036854775807"), kOk, std::numeric_limits<LONGLONG>::max()},
      {"the smallest 64-bit text", Str(u"-9223372036854775808"), kOk, std::numeric_limits<LONGLONG>::min()},
      {"a text with a fraction and an exponent", Str(u"1234.5e2"), kOk, 123450},
      {"a large real", Real(1e18), kOk, 1000000000000000000},
      {"a text one past 64 bits signed", Str(u"9223372036854775808"), DISP_E_OVERFLOW, 7},
      {"a real past 64 bits signed", Real(9.3e18), DISP_E_OVERFLOW, 7},
  };
  for (const auto& c : spaces) {
    // Resetting to 7 before each row lets the failing rows show that nothing was written.
    ASSERT_EQ(info->SetAvailableSpace(7), S_OK);
    EXPECT_EQ(Invoke(info, 8, {c.arg}, nullptr), c.expected) << c.what;
    LONGLONG space = 0;
    ASSERT_EQ(info->GetAvailableSpace(&space), S_OK);
    EXPECT_EQ(space, c.value) << c.what;
  }

  const struct {
    const char* what;
    VARIANT arg;
    std::u16string name;
  } names[] = {
      {"an integer", V(VT_I4, 42), u"42"},
      {"a negative 64-bit integer", V(VT_I8, -7), u"-7"},
      {"a real", Real(2.5), u"2.5"},
      {"a large real", Real(1e20), u"1E+20"},
      {"a boolean", V(VT_BOOL, VARIANT_TRUE), u"-1"},
      {"a text variable by reference", Ref(VT_VARIANT, &textVariable), u"x"},
  };
  for (const auto& c : names) {
    EXPECT_EQ(Invoke(info, 6, {c.arg}, nullptr), S_OK) << c.what;
    BSTR name = nullptr;
    // The converted name is read back through the vtable, and the BSTR it returns is freed on
    // every row.
    ASSERT_EQ(info->GetName(&name), S_OK);
    EXPECT_EQ(std::u16string(name), c.name) << c.what;
    SysFreeString(name);
  }
  // text2 came from SysAllocString, not Str, so it is freed on its own line, while the Str texts
  // go through FreeTexts.
  SysFreeString(text2);
  FreeTexts();
  info->Release();
}

TEST_F(DispatchTest, EveryDeviceInfoMethodIsCalledByName) {
  IArchiverDeviceInfo* info = Create<IArchiverDeviceInfo>(CLSID_ArchiverDeviceInfo, IID_IArchiverDeviceInfo);
  ASSERT_NE(info, nullptr);
  // One BSTR is lent to the three text setters through the lambda and is freed once CallAll is
  // done. After SetDeviceLetter it reads back as "F", since only the first character is kept.
  BSTR text = SysAllocString(u"F:");
  auto Text = [&] {
    VARIANT v = V(VT_BSTR);
    v.bstrVal = text;
    return v;
  };
  const std::vector<Call> calls = {
      {u"GetName", 1, {}},
      {u"GetType", 2, {}},
      {u"GetAvailableSpace", 3, {}},
      {u"GetCapacity", 4, {}},
      {u"GetDeviceLetter", 5, {}},
      {u"SetName", 6, {Text()}},
      {u"SetType", 7, {V(VT_I4, DEVICE_TYPE_NETWORK_HARD_DRIVE)}},
      {u"SetAvailableSpace", 8, {V(VT_I8, 100)}},
      {u"SetCapacity", 9, {V(VT_I8, 200)}},
      {u"SetDeviceLetter", 10, {Text()}},
      {u"GetLoadedMediaText", 11, {}},
      {u"SetLoadedMediaText", 12, {Text()}},
      {u"GetLoadedMediaType", 13, {}},
      {u"SetLoadedMediaType", 14, {V(VT_UI4, 2)}},
      {u"GetSupportedMediaType", 15, {}},
      {u"SupportCD", 16, {}},
      {u"SupportDVD", 17, {}},
      {u"SupportDVDDL", 18, {}},
      {u"SupportBD", 19, {}},
      {u"SupportLoadedMedia", 20, {}},
      {u"GetFileSystem", 21, {}},
      {u"IsFlash", 22, {}},
      {u"GetDeviceIndex", 23, {}},
  };
  CallAll(info, calls);
  SysFreeString(text);

  VARIANT result;
  VariantInit(&result);
  // The values read here are those written by the CallAll rows: SetType 7, SetDeviceLetter 10 and
  // SetAvailableSpace 8 with 100.
  ASSERT_EQ(Invoke(info, 2, {}, &result), S_OK);
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, DEVICE_TYPE_NETWORK_HARD_DRIVE) << "-1 and the other kinds pass as 32-bit integers";
  ASSERT_EQ(Invoke(info, 5, {}, &result), S_OK);
  EXPECT_EQ(std::u16string(result.bstrVal), u"F");
  VariantClear(&result);
  ASSERT_EQ(Invoke(info, 3, {}, &result), S_OK);
  EXPECT_EQ(result.vt, VT_I8);
  EXPECT_EQ(result.llVal, 100);
  // SupportLoadedMedia answers true, with boolVal set to VARIANT_TRUE.
  ASSERT_EQ(Invoke(info, 20, {}, &result), S_OK);
  EXPECT_EQ(result.vt, VT_BOOL);
  EXPECT_EQ(result.boolVal, VARIANT_TRUE);

  // Help strings as the type library carries them.
  ITypeInfo* type = nullptr;
  // The help strings are read through ITypeInfo. Member id 5 is GetDeviceLetter's text and 6 is
  // SetName's, while DISPID_UNKNOWN (-1, MEMBERID_NIL) asks for the interface's own text.
  ASSERT_EQ(info->GetTypeInfo(0, 0, &type), S_OK);
  BSTR doc = nullptr;
  ASSERT_EQ(type->GetDocumentation(5, nullptr, &doc, nullptr, nullptr), S_OK);
  EXPECT_EQ(std::u16string(doc), u"m\u00e9thode GetDeviceLetter");
  SysFreeString(doc);
  ASSERT_EQ(type->GetDocumentation(6, nullptr, &doc, nullptr, nullptr), S_OK);
  EXPECT_EQ(std::u16string(doc), u"method SetName");
  SysFreeString(doc);
  ASSERT_EQ(type->GetDocumentation(DISPID_UNKNOWN, nullptr, &doc, nullptr, nullptr), S_OK);
  EXPECT_EQ(std::u16string(doc), u"IArchiverDeviceInfo Interface");
  SysFreeString(doc);
  type->Release();
  info->Release();
}

// A client observer written with the same runtime: the server's description answers it by name.
class LateClient : public zvplatform::com::ObjectRoot,
                   public zvplatform::com::DispatchImpl<IZRVArchiverObserver, LIBID_COMZRVArchiverLib, 2, 5> {
 public:
  // One pointer answers IUnknown, IDispatch and IZRVArchiverObserver alike, and any other IID gets
  // nullptr.
  IUnknown* InterfaceFor(REFIID riid) {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, IID_IZRVArchiverObserver))
      return static_cast<IZRVArchiverObserver*>(this);
    return nullptr;
  }
  HRESULT NotifyUser(ULONG code, ULONG subType) override {
    seen += "NotifyUser " + std::to_string(code) + " " + std::to_string(subType) + ";";
    return S_OK;
  }
  // Writes both outputs through the pointers Invoke builds from the caller's by-reference
  // VARIANT_BOOLs, so the test's locals change.
  HRESULT CopyError(BSTR file, ULONG code, VARIANT_BOOL* retry, VARIANT_BOOL* skip) override {
    seen += "CopyError " + zvplatform::Utf16ToUtf8(file) + " " + std::to_string(code) + ";";
    *retry = VARIANT_TRUE;
    *skip = VARIANT_FALSE;
    return S_OK;
  }
  HRESULT FileCopied(BSTR, BSTR) override { return S_OK; }
  HRESULT ProgressInfo(ULONGLONG type, LONG, ULONGLONG, ULONGLONG) override {
    seen += "ProgressInfo " + std::to_string(type) + ";";
    return S_OK;
  }
  HRESULT CopyMediaSucceeded(VARIANT_BOOL*) override { return S_OK; }
  HRESULT CopyFailed(VARIANT_BOOL*) override { return S_OK; }
  HRESULT VerifFailed(VARIANT_BOOL*) override { return S_OK; }
  HRESULT FileAlreadyExists(BSTR, VARIANT_BOOL*) override { return S_OK; }
  HRESULT UserMustCloseTray(VARIANT_BOOL*) override { return S_OK; }
  HRESULT TargetWillBeConvertedToNTFS(VARIANT_BOOL*) override { return S_OK; }
  // Writes 77 through the by-reference ULONGLONG, so the caller can see the id was passed back.
  HRESULT DriveMediaCreated(BSTR, BSTR, ULONGLONG, BSTR, ULONGLONG* id) override {
    *id = 77;
    return S_OK;
  }
  HRESULT OpticalMediaCreated(BSTR, BSTR, ULONGLONG*) override { return S_OK; }
  HRESULT NetworkMediaCreated(BSTR, BSTR, BSTR, BSTR, ULONGLONG*) override { return S_OK; }
  HRESULT CopyHasFinished() override { return S_OK; }
  HRESULT RWDiscWillBeFormatted(VARIANT_BOOL*) override { return S_OK; }
  HRESULT TargetDeviceNotAvailable() override { return S_OK; }
  HRESULT DeviceListHasChanged() override { return S_OK; }
  HRESULT FileCopyProgress(BSTR, BSTR, ULONGLONG, ULONGLONG, LONG) override { return S_OK; }
  HRESULT TargetWillBeFormatedInNTFS(VARIANT_BOOL*) override { return S_OK; }
  HRESULT CheckWaitMediaAbort(VARIANT_BOOL*) override { return S_OK; }

  // Records NotifyUser, CopyError and ProgressInfo calls in the order they arrive, with their
  // arguments. The other handlers leave it alone.
  std::string seen;
};

TEST_F(DispatchTest, TheClientsObserverIsReachedByName) {
  zvplatform::com::ComObject<LateClient>* client = nullptr;
  ASSERT_EQ(zvplatform::com::ComObject<LateClient>::CreateInstance(&client), S_OK);
  // The reference taken here is given back by the Release at the end of the test.
  client->AddRef();
  const char16_t* names[] = {u"NotifyUser", u"CopyError", u"FileCopied", u"ProgressInfo", u"CopyMediaSucceeded",
                             u"CopyFailed", u"VerifFailed", u"FileAlreadyExists", u"UserMustCloseTray",
                             u"TargetWillBeConvertedToNTFS", u"DriveMediaCreated", u"OpticalMediaCreated",
                             u"NetworkMediaCreated", u"CopyHasFinished", u"RWDiscWillBeFormatted",
                             u"TargetDeviceNotAvailable", u"DeviceListHasChanged", u"FileCopyProgress",
                             u"TargetWillBeFormatedInNTFS", u"CheckWaitMediaAbort"};
  // DISPIDs 1 to 20 follow the order of the interface's methods, so names[id - 1] is the name for
  // each id.
  for (DISPID id = 1; id <= 20; ++id) EXPECT_EQ(IdOf(client, names[id - 1]), id);

  ASSERT_EQ(Invoke(client, 1, {V(VT_UI4, FC_EVENT_COPY), V(VT_UI4, FC_SUBTYPE_START)}, nullptr), S_OK);
  BSTR file = SysAllocString(u"a.txt");
  VARIANT f = V(VT_BSTR);
  f.bstrVal = file;
  VARIANT_BOOL retry = VARIANT_FALSE, skip = VARIANT_TRUE;
  // retry and skip are seeded with the opposite of what CopyError writes, so the checks prove the
  // writes reached the caller through the by-reference arguments.
  ASSERT_EQ(Invoke(client, 2, {f, V(VT_UI4, 5), Ref(VT_BOOL, &retry), Ref(VT_BOOL, &skip)}, nullptr), S_OK);
  EXPECT_EQ(retry, VARIANT_TRUE);
  EXPECT_EQ(skip, VARIANT_FALSE);
  ULONGLONG id = 0;
  // DriveMediaCreated takes five arguments, and the last one, by reference, receives the id 77.
  ASSERT_EQ(Invoke(client, 11, {f, f, V(VT_UI8, 9), f, Ref(VT_UI8, &id)}, nullptr), S_OK);
  EXPECT_EQ(id, 77u);
  // Only the first argument of ProgressInfo is recorded; the other three are zeros of the declared
  // types.
  ASSERT_EQ(Invoke(client, 4, {V(VT_UI8, PROGRESS_VERIFICATION), V(VT_I4), V(VT_UI8), V(VT_UI8)}, nullptr), S_OK);
  EXPECT_EQ(client->seen, "NotifyUser 8 1;CopyError a.txt 5;ProgressInfo 1;");
  SysFreeString(file);
  client->Release();
}

}  // namespace
}  // namespace zvcomtest
