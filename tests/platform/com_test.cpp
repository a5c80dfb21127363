// COM: BSTR, GUID text, VARIANT, class creation through the registry from a module of ours,
// unloading of unused servers, and the Running Object Table with class monikers.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "tests/platform/testmodule/testcom.h"
#include "testing/machine_builder.h"
#include "win/com.h"
#include "win/errorinfo.h"
#include "win/modules.h"
#include "win/registry.h"

namespace {

TEST(BstrTest, LengthPrefixTerminatorAndLiveCount) {
  const long live = zvplatform::LiveBstrCount();
  BSTR b = SysAllocString(u"abc");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SysStringLen(b), 3u);
  EXPECT_EQ(SysStringByteLen(b), 6u);
  EXPECT_EQ(b[3], 0);
  EXPECT_EQ(zvplatform::LiveBstrCount(), live + 1);
  BSTR e = SysAllocStringLen(nullptr, 2);  // zero-filled
  EXPECT_EQ(e[0], 0);
  EXPECT_EQ(SysStringLen(e), 2u);
  SysFreeString(b);
  SysFreeString(e);
  SysFreeString(nullptr);
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(zvplatform::LiveBstrCount(), live);
}

// {331F1768-05A9-4DDD-B86E-DAE34DDC998A}
constexpr CLSID kAutoPlayClsid{0x331F1768, 0x05A9, 0x4DDD, {0xB8, 0x6E, 0xDA, 0xE3, 0x4D, 0xDC, 0x99, 0x8A}};

// The thread's error object: handed to the first GetErrorInfo only, replaced by the next
// SetErrorInfo, its own per thread, and freed with every text once let go.
TEST(ErrorInfoTest, OneObjectPerThreadTakenOnce) {
  const long live = zvplatform::LiveBstrCount();
  ICreateErrorInfo* create = nullptr;
  ASSERT_EQ(CreateErrorInfo(&create), S_OK);
  create->SetGUID(kAutoPlayClsid);
  WCHAR source[] = u"Zv.Object";
  WCHAR description[] = u"C:\\list.xml: the entry S:\\a";
  create->SetSource(source);
  create->SetDescription(description);
  IErrorInfo* info = nullptr;
  ASSERT_EQ(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)), S_OK);
  create->Release();
  EXPECT_EQ(SetErrorInfo(1, info), E_INVALIDARG);
  ASSERT_EQ(SetErrorInfo(0, info), S_OK);
  info->Release();  // the thread holds its own reference

  std::thread([] {
    IErrorInfo* other = reinterpret_cast<IErrorInfo*>(1);
    EXPECT_EQ(GetErrorInfo(0, &other), S_FALSE) << "another thread's object";
    EXPECT_EQ(other, nullptr);
  }).join();

  IErrorInfo* got = nullptr;
  ASSERT_EQ(GetErrorInfo(0, &got), S_OK);
  ASSERT_NE(got, nullptr);
  BSTR text = nullptr;
  ASSERT_EQ(got->GetDescription(&text), S_OK);
  EXPECT_EQ(std::u16string(text), u"C:\\list.xml: the entry S:\\a");
  SysFreeString(text);
  ASSERT_EQ(got->GetSource(&text), S_OK);
  EXPECT_EQ(std::u16string(text), u"Zv.Object");
  SysFreeString(text);
  ASSERT_EQ(got->GetHelpFile(&text), S_OK);
  EXPECT_EQ(text, nullptr) << "a text never set";
  GUID guid{};
  got->GetGUID(&guid);
  EXPECT_EQ(guid, kAutoPlayClsid);
  ICreateErrorInfo* back = nullptr;
  ASSERT_EQ(got->QueryInterface(IID_ICreateErrorInfo, reinterpret_cast<void**>(&back)), S_OK);
  back->Release();
  got->Release();
  EXPECT_EQ(GetErrorInfo(0, &got), S_FALSE) << "taken once";
  EXPECT_EQ(got, nullptr);

  // A later failure's object replaces an earlier one no caller took; null clears it.
  for (const char16_t* said : {u"first", u"second"}) {
    ASSERT_EQ(CreateErrorInfo(&create), S_OK);
    std::u16string copy(said);
    create->SetDescription(copy.data());
    create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info));
    create->Release();
    SetErrorInfo(0, info);
    info->Release();
  }
  ASSERT_EQ(GetErrorInfo(0, &got), S_OK);
  got->GetDescription(&text);
  EXPECT_EQ(std::u16string(text), u"second");
  SysFreeString(text);
  got->Release();
  SetErrorInfo(0, nullptr);
  EXPECT_EQ(GetErrorInfo(0, &got), S_FALSE);
  EXPECT_EQ(zvplatform::LiveBstrCount(), live);
}

TEST(GuidTest, TextRoundTrip) {
  WCHAR text[39];
  EXPECT_EQ(StringFromGUID2(kAutoPlayClsid, text, 38), 0) << "no room for the terminator";
  ASSERT_EQ(StringFromGUID2(kAutoPlayClsid, text, 39), 39);
  EXPECT_EQ(std::u16string(text), u"{331F1768-05A9-4DDD-B86E-DAE34DDC998A}");
  GUID back{};
  ASSERT_EQ(IIDFromString(text, &back), S_OK);
  EXPECT_TRUE(IsEqualGUID(back, kAutoPlayClsid));
  ASSERT_EQ(CLSIDFromString(u"{331f1768-05a9-4ddd-b86e-dae34ddc998a}", &back), S_OK) << "either case";
  EXPECT_TRUE(IsEqualCLSID(back, kAutoPlayClsid));
  EXPECT_EQ(IIDFromString(nullptr, &back), S_OK);
  EXPECT_TRUE(IsEqualIID(back, GUID_NULL));
  EXPECT_FALSE(IsEqualGUID(kAutoPlayClsid, GUID_NULL));
}

TEST(GuidTest, MalformedTextsAreRefused) {
  const char16_t* const kBad[] = {
      u"",
      u"331F1768-05A9-4DDD-B86E-DAE34DDC998A",     // no braces
      u"{331F1768-05A9-4DDD-B86E-DAE34DDC998A",    // no closing brace
      u"{331F1768-05A9-4DDD-B86E-DAE34DDC998A}x",  // trailing text
      u"{331F1768-05A9-4DDD-B86E-DAE34DDC998}",    // a digit short
      u"{331F1768-05A9-4DDD-B86EDAE34DDC998A0}",   // a dash moved
      u"{331F1768-05A9-4DDD-B86E-DAE34DDC998G}",   // not hex
      u"{+31F1768-05A9-4DDD-B86E-DAE34DDC998A}",   // a sign is no digit
      u"(331F1768-05A9-4DDD-B86E-DAE34DDC998A)",
  };
  for (const char16_t* text : kBad) {
    GUID g{};
    EXPECT_EQ(IIDFromString(text, &g), E_INVALIDARG) << std::string(text, text + std::char_traits<char16_t>::length(text));
    if (text[0] == u'{') {
      EXPECT_EQ(CLSIDFromString(text, &g), CO_E_CLASSSTRING);
    }
  }
}

TEST(VariantTest, ClearAndCopyOwnTheirBstrs) {
  const long live = zvplatform::LiveBstrCount();
  VARIANT a, b;
  VariantInit(&a);
  VariantInit(&b);
  a.vt = VT_BSTR;
  a.bstrVal = SysAllocString(u"medium");
  ASSERT_EQ(VariantCopy(&b, &a), S_OK);
  EXPECT_NE(b.bstrVal, a.bstrVal);
  EXPECT_EQ(std::u16string(b.bstrVal), u"medium");
  EXPECT_EQ(zvplatform::LiveBstrCount(), live + 2);
  EXPECT_EQ(VariantClear(&a), S_OK);
  EXPECT_EQ(a.vt, VT_EMPTY);
  b.vt = 0x7FF;  // no such kind: left alone
  EXPECT_EQ(VariantClear(&b), DISP_E_BADVARTYPE);
  b.vt = VT_BSTR;
  EXPECT_EQ(VariantClear(&b), S_OK);
  EXPECT_EQ(zvplatform::LiveBstrCount(), live);
}

class ComClassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_.Drive(u'C').Directory(u"C:\\Program Files\\ZRV").Directory(u"C:\\Other").Build();
    machine_.Module(u"ZvTest.dll", ZV_TEST_MODULE);
    machine_.File(u"C:\\Other\\ZvTest.dll", machine_.ReadFile(u"C:\\Program Files\\ZRV\\ZvTest.dll"));
    Register(u"C:\\Program Files\\ZRV\\ZvTest.dll");
    SetDefault(u"ZvTest.Counter.1\\CLSID", u"{5A56C0DE-7E57-4C0A-9000-000000000001}");
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
  }
  void TearDown() override {
    CoFreeUnusedLibraries();
    EXPECT_EQ(zvplatform::LoadedModuleCount(), 0u) << "every server is unloaded";
    CoUninitialize();
  }

  static void SetDefault(const std::u16string& key, const std::u16string& value) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), 0);
    ASSERT_EQ(RegSetValueExW(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR))),
              0);
    RegCloseKey(k);
  }
  static void Register(const std::u16string& server) {
    SetDefault(u"CLSID\\{5A56C0DE-7E57-4C0A-9000-000000000001}\\InprocServer32", server);
  }

  zvtesting::MachineBuilder machine_;
};

TEST_F(ComClassTest, ClassIsCreatedThroughTheRegistryFromOurModule) {
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(u"ZvTest.Counter.1", &clsid), S_OK);
  EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_ZvTestCounter));
  ASSERT_EQ(CLSIDFromString(u"ZvTest.Counter.1", &clsid), S_OK) << "a ProgID is accepted in place of the braces";
  EXPECT_EQ(CLSIDFromProgID(u"ZvTest.Missing", &clsid), CO_E_CLASSSTRING);

  void* p = nullptr;
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IZvTestCounter, &p), S_OK);
  auto* counter = static_cast<IZvTestCounter*>(p);
  LONG n = 0;
  EXPECT_EQ(counter->Add(5, &n), S_OK);
  EXPECT_EQ(counter->Add(2, &n), S_OK);
  EXPECT_EQ(n, 7);
  void* other = &other;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IClassFactory, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(CoCreateInstance(clsid, counter, CLSCTX_INPROC_SERVER, IID_IUnknown, &other), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &other), REGDB_E_CLASSNOTREG);

  // DllCanUnloadNow answers S_FALSE while an object lives: the server stays.
  CoFreeUnusedLibraries();
  EXPECT_EQ(zvplatform::LoadedModuleCount(), 1u);
  EXPECT_EQ(counter->Release(), 0u);
  CoFreeUnusedLibraries();
  EXPECT_EQ(zvplatform::LoadedModuleCount(), 0u);
}

TEST_F(ComClassTest, ServerLockKeepsTheModule) {
  void* p = nullptr;
  ASSERT_EQ(CoGetClassObject(CLSID_ZvTestCounter, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, &p), S_OK);
  auto* factory = static_cast<IClassFactory*>(p);
  factory->LockServer(TRUE);
  factory->Release();
  CoFreeUnusedLibraries();
  EXPECT_EQ(zvplatform::LoadedModuleCount(), 1u);
  ASSERT_EQ(CoGetClassObject(CLSID_ZvTestCounter, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, &p), S_OK);
  static_cast<IClassFactory*>(p)->LockServer(FALSE);
  static_cast<IClassFactory*>(p)->Release();
}

TEST_F(ComClassTest, ServersComeFromTheModuleFolderOnly) {
  const std::u16string kCases[] = {u"C:\\Other\\ZvTest.dll", u"Missing.dll", u"/lib/x86_64-linux-gnu/libc.so.6"};
  for (const auto& server : kCases) {
    Register(server);
    void* p = &p;
    EXPECT_EQ(CoCreateInstance(CLSID_ZvTestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p),
              HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND))
        << std::string(server.begin(), server.end());
    EXPECT_EQ(p, nullptr);
  }
  Register(u"ZvTest.dll");  // a bare name is looked up in the module folder
  void* p = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_ZvTestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), S_OK);
  static_cast<IUnknown*>(p)->Release();
}

TEST_F(ComClassTest, UnregisteredClassAndUninitialisedThread) {
  const CLSID unknown{0xF6D90F11, 0x9C73, 0x11D3, {0xB3, 0x2E, 0x00, 0xC0, 0x4F, 0x99, 0x0B, 0xB4}};
  void* p = &p;
  EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  CoUninitialize();
  CoUninitialize();
  EXPECT_EQ(CoCreateInstance(CLSID_ZvTestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), CO_E_NOTINITIALIZED);
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
}

// An object that says when it is gone.
class Probe final : public IUnknown {
 public:
  explicit Probe(bool* gone) : gone_(gone) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    *ppv = IsEqualIID(riid, IID_IUnknown) ? this : nullptr;
    if (!*ppv) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG n = --refs_;
    if (n == 0) {
      *gone_ = true;
      delete this;
    }
    return n;
  }

 private:
  ~Probe() = default;
  bool* gone_;
  ULONG refs_ = 1;
};

TEST(RunningObjectTableTest, RegisterLookUpAndRevokeUnderAClassMoniker) {
  const std::size_t before = zvplatform::RunningObjectCount();
  IMoniker* moniker = nullptr;
  ASSERT_EQ(CreateClassMoniker(kAutoPlayClsid, &moniker), S_OK);
  LPOLESTR name = nullptr;
  ASSERT_EQ(moniker->GetDisplayName(nullptr, nullptr, &name), S_OK);
  EXPECT_EQ(std::u16string(name), u"clsid:331F1768-05A9-4DDD-B86E-DAE34DDC998A:");
  CoTaskMemFree(name);
  IRunningObjectTable* rot = nullptr;
  EXPECT_EQ(GetRunningObjectTable(1, &rot), E_INVALIDARG);
  ASSERT_EQ(GetRunningObjectTable(0, &rot), S_OK);

  // Registered as the copy engine does: the table then holds the only reference.
  bool gone = false;
  auto* probe = new Probe(&gone);
  DWORD cookie = 0;
  ASSERT_EQ(rot->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, probe, moniker, &cookie), S_OK);
  EXPECT_NE(cookie, 0u);
  probe->Release();
  moniker->Release();
  rot->Release();
  EXPECT_FALSE(gone);
  EXPECT_EQ(zvplatform::RunningObjectCount(), before + 1);

  // The shell's look-up: a fresh moniker of the class, the table, the object.
  IMoniker* lookup = nullptr;
  IMoniker* otherClass = nullptr;
  ASSERT_EQ(CreateClassMoniker(kAutoPlayClsid, &lookup), S_OK);
  ASSERT_EQ(CreateClassMoniker(CLSID_ZvTestCounter, &otherClass), S_OK);
  ASSERT_EQ(GetRunningObjectTable(0, &rot), S_OK);
  EXPECT_EQ(rot->IsRunning(lookup), S_OK);
  EXPECT_EQ(rot->IsRunning(otherClass), S_FALSE);
  IUnknown* found = nullptr;
  ASSERT_EQ(rot->GetObject(lookup, &found), S_OK);
  EXPECT_EQ(found, probe);
  found->Release();
  EXPECT_EQ(rot->GetObject(otherClass, &found), MK_E_UNAVAILABLE);

  EXPECT_EQ(rot->Revoke(cookie + 1000), E_INVALIDARG);
  EXPECT_EQ(rot->Revoke(cookie), S_OK);
  EXPECT_TRUE(gone) << "the revocation released the last reference";
  EXPECT_EQ(rot->GetObject(lookup, &found), MK_E_UNAVAILABLE);
  EXPECT_EQ(rot->Revoke(cookie), E_INVALIDARG);
  EXPECT_EQ(zvplatform::RunningObjectCount(), before);
  lookup->Release();
  otherClass->Release();
  rot->Release();
}

}  // namespace
