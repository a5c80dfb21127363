// The library as an in-process server: what DllRegisterServer writes (compared whole with the
// registration scripts and the type library's keys), what DllUnregisterServer leaves, creation by
// CLSID and by ProgID, the module's lock count, zvregsvr, and the exported names.
#include <gtest/gtest.h>

#include <string>

#include "tests/comserver/support/server_fixture.h"
#include "testing/registry_seed.h"
#include "testing/tools.h"
#include "win/registry.h"
#include "win/text.h"

namespace zvcomtest {
namespace {

using zvtesting::RegistryText;

// The AppID and LIBID in the text form the registry dump uses. kAppIdKeys, kTypeLibKeys and the
// proxy-stub strings repeat these GUIDs as literals, so changing one here means editing those
// strings as well.
constexpr char kAppId[] = "{7674AB17-A49A-4AF1-B937-38105C0289F5}";
constexpr char kLibId[] = "{E8760EFB-262F-4D6B-A0F2-00123F9B1C45}";

// One class the server must register. name builds the ProgIDs and the "<name> Class" description,
// clsid is the GUID text, and clsidKey is the same CLSID as a path below HKEY_CLASSES_ROOT for
// RegistryText.
struct Class {
  const char* name;
  const char* clsid;
  const char16_t* clsidKey;
};
// Only these two classes are expected in the registry. ExpectRegistered checks that the observer
// class and the other CLSIDs stay absent.
const Class kClasses[] = {
    {"COMArchiver", "{B53D98FC-BA95-4AAE-B67D-055D0A490330}", u"CLSID\\{B53D98FC-BA95-4AAE-B67D-055D0A490330}"},
    {"ArchiverDeviceInfo", "{12EE9DF2-2E97-469F-BCE5-E11B01980080}", u"CLSID\\{12EE9DF2-2E97-469F-BCE5-E11B01980080}"},
};

std::u16string U(const std::string& s) { return zvplatform::Utf8ToUtf16(s); }

// The expected dump of one class's CLSID subtree. Each key line lists its ancestors first, "@" is
// the default value and "sz:" marks a string. Backslashes in the module path are doubled in the
// text. Programmable has no values, so only its key line appears.
std::string ClassKey(const Class& c) {
  const std::string k = std::string("[HKEY_CLASSES_ROOT\\CLSID\\") + c.clsid;
  return "[HKEY_CLASSES_ROOT]\n[HKEY_CLASSES_ROOT\\CLSID]\n" + k + "]\n" + "@=sz:\"" + c.name + " Class\"\n" +
         "\"AppID\"=sz:\"" + kAppId + "\"\n" + k + "\\InprocServer32]\n" +
         "@=sz:\"C:\\\\Program Files\\\\ZRV\\\\COMZRVArchiver.dll\"\n" + "\"ThreadingModel\"=sz:\"Apartment\"\n" + k +
         "\\ProgID]\n" + "@=sz:\"COMZRVArchiver." + c.name + ".1\"\n" + k + "\\Programmable]\n" + k + "\\TypeLib]\n" +
         "@=sz:\"" + kLibId + "\"\n" + k + "\\VersionIndependentProgID]\n" + "@=sz:\"COMZRVArchiver." + c.name + "\"\n";
}

// For COMArchiver with versioned true, id is "COMZRVArchiver.COMArchiver.1". Only the
// version-independent ProgID gets a CurVer key, and it points at the ".1" form.
std::string ProgIdKeys(const Class& c, bool versioned) {
  const std::string id = std::string("COMZRVArchiver.") + c.name + (versioned ? ".1" : "");
  std::string text = "[HKEY_CLASSES_ROOT]\n[HKEY_CLASSES_ROOT\\" + id + "]\n@=sz:\"" + c.name + " Class\"\n" +
                     "[HKEY_CLASSES_ROOT\\" + id + "\\CLSID]\n@=sz:\"" + c.clsid + "\"\n";
  if (!versioned)
    text += "[HKEY_CLASSES_ROOT\\" + id + "\\CurVer]\n@=sz:\"COMZRVArchiver." + c.name + ".1\"\n";
  return text;
}

// The named key COMZRVArchiver.DLL maps the module to the AppID. The AppID key itself carries only
// a display name.
constexpr char kAppIdKeys[] =
    "[HKEY_CLASSES_ROOT]\n"
    "[HKEY_CLASSES_ROOT\\AppID]\n"
    "[HKEY_CLASSES_ROOT\\AppID\\COMZRVArchiver.DLL]\n"
    "\"AppID\"=sz:\"{7674AB17-A49A-4AF1-B937-38105C0289F5}\"\n"
    "[HKEY_CLASSES_ROOT\\AppID\\{7674AB17-A49A-4AF1-B937-38105C0289F5}]\n"
    "@=sz:\"COMZRVArchiver\"\n";

// The type library is registered under version 2.5 and locale 409. win32 holds the module file,
// FLAGS is "0" and HELPDIR is the module's folder.
constexpr char kTypeLibKeys[] =
    "[HKEY_CLASSES_ROOT]\n"
    "[HKEY_CLASSES_ROOT\\TypeLib]\n"
    "[HKEY_CLASSES_ROOT\\TypeLib\\{E8760EFB-262F-4D6B-A0F2-00123F9B1C45}]\n"
    "[HKEY_CLASSES_ROOT\\TypeLib\\{E8760EFB-262F-4D6B-A0F2-00123F9B1C45}\\2.5]\n"
    "@=sz:\"COMZRVArchiver 2.5 Type Library\"\n"
    "[HKEY_CLASSES_ROOT\\TypeLib\\{E8760EFB-262F-4D6B-A0F2-00123F9B1C45}\\2.5\\409]\n"
    "[HKEY_CLASSES_ROOT\\TypeLib\\{E8760EFB-262F-4D6B-A0F2-00123F9B1C45}\\2.5\\409\\win32]\n"
    "@=sz:\"C:\\\\Program Files\\\\ZRV\\\\COMZRVArchiver.dll\"\n"
    "[HKEY_CLASSES_ROOT\\TypeLib\\{E8760EFB-262F-4D6B-A0F2-00123F9B1C45}\\2.5\\FLAGS]\n"
    "@=sz:\"0\"\n"
    "[HKEY_CLASSES_ROOT\\TypeLib\\{E8760EFB-262F-4D6B-A0F2-00123F9B1C45}\\2.5\\HELPDIR]\n"
    "@=sz:\"C:\\\\Program Files\\\\ZRV\"\n";

// Every interface gets the same proxy-stub CLSID under both ProxyStubClsid and ProxyStubClsid32.
// Each one points back at kLibId with Version "2.5", which must match the version subkey in
// kTypeLibKeys.
std::string InterfaceKeys(const char* iid, const char* name) {
  const std::string k = std::string("[HKEY_CLASSES_ROOT\\Interface\\") + iid;
  return k + "]\n@=sz:\"" + name + "\"\n" + k + "\\ProxyStubClsid]\n@=sz:\"{00020424-0000-0000-C000-000000000046}\"\n" +
         k + "\\ProxyStubClsid32]\n@=sz:\"{00020424-0000-0000-C000-000000000046}\"\n" + k + "\\TypeLib]\n@=sz:\"" +
         kLibId + "\"\n\"Version\"=sz:\"2.5\"\n";
}

// The Interface subtree is compared whole, so it must hold exactly these three interfaces and
// nothing else.
const std::string kInterfaceKeys = "[HKEY_CLASSES_ROOT]\n[HKEY_CLASSES_ROOT\\Interface]\n" +
                                   InterfaceKeys("{322CD9CF-F9FE-43E7-9E68-43CDF1294B6F}", "ICOMArchiver") +
                                   InterfaceKeys("{44B79C55-E2C5-48DA-A064-B96BD1764427}", "IZRVArchiverObserver") +
                                   InterfaceKeys("{D2812068-9989-4852-BD3C-154D32C9C8F5}", "IArchiverDeviceInfo");

class RegistrationTest : public ServerFixture {
 protected:
  // Each check compares a complete subtree, so an extra key or value written by DllRegisterServer
  // fails just as a missing one does.
  void ExpectRegistered() {
    EXPECT_EQ(RegistryText(HKEY_CLASSES_ROOT, u"HKEY_CLASSES_ROOT", u"AppID"), kAppIdKeys);
    for (const Class& c : kClasses) {
      EXPECT_EQ(RegistryText(HKEY_CLASSES_ROOT, u"HKEY_CLASSES_ROOT", c.clsidKey), ClassKey(c)) << c.name;
      // Both ProgIDs of each class are checked: the ".1" form without CurVer and the plain form
      // with it.
      for (bool versioned : {true, false})
        EXPECT_EQ(RegistryText(HKEY_CLASSES_ROOT, u"HKEY_CLASSES_ROOT",
                               U(std::string("COMZRVArchiver.") + c.name + (versioned ? ".1" : ""))),
                  ProgIdKeys(c, versioned))
            << c.name;
    }
    EXPECT_EQ(RegistryText(HKEY_CLASSES_ROOT, u"HKEY_CLASSES_ROOT", u"TypeLib"), kTypeLibKeys);
    EXPECT_EQ(RegistryText(HKEY_CLASSES_ROOT, u"HKEY_CLASSES_ROOT", u"Interface"), kInterfaceKeys);
    // Scripts 103 and 105 belong to no class of the object map.
    for (const char16_t* never : {u"COMZRVArchiver.ZRVArchiverObserver", u"COMZRVArchiver.ZRVArchiverObserver.1",
                                  u"COMZRVArchiver.AStringEnum", u"CLSID\\{F7FFD207-ADC7-406C-B5ED-D4C2E0BC5907}",
                                  u"CLSID\\{BEDCF92D-EB83-43D1-8173-44D9A3E9046E}"})
      EXPECT_EQ(RegistryText(HKEY_CLASSES_ROOT, u"HKEY_CLASSES_ROOT", never), "");
  }

  // After unregistering, the four root keys survive but are empty, and the ProgID keys are gone
  // entirely. RegistryText yields "" for a key that does not exist, which the ProgID loop and the
  // absent-keys loop above both rely on.
  void ExpectUnregistered() {
    EXPECT_EQ(RegistryText(HKEY_CLASSES_ROOT, u"HKEY_CLASSES_ROOT", u"AppID"),
              "[HKEY_CLASSES_ROOT]\n[HKEY_CLASSES_ROOT\\AppID]\n")
        << "the AppID key stays, our keys under it go";
    // An empty CLSID key also shows that the fresh machine seeds no other classes.
    EXPECT_EQ(RegistryText(HKEY_CLASSES_ROOT, u"HKEY_CLASSES_ROOT", u"CLSID"),
              "[HKEY_CLASSES_ROOT]\n[HKEY_CLASSES_ROOT\\CLSID]\n");
    for (const Class& c : kClasses)
      for (const char* suffix : {"", ".1"})
        EXPECT_EQ(RegistryText(HKEY_CLASSES_ROOT, u"HKEY_CLASSES_ROOT", U(std::string("COMZRVArchiver.") + c.name + suffix)),
                  "");
    EXPECT_EQ(RegistryText(HKEY_CLASSES_ROOT, u"HKEY_CLASSES_ROOT", u"TypeLib"),
              "[HKEY_CLASSES_ROOT]\n[HKEY_CLASSES_ROOT\\TypeLib]\n");
    EXPECT_EQ(RegistryText(HKEY_CLASSES_ROOT, u"HKEY_CLASSES_ROOT", u"Interface"),
              "[HKEY_CLASSES_ROOT]\n[HKEY_CLASSES_ROOT\\Interface]\n");
  }
};

// Registering twice must leave the same keys, and a second unregister still returns S_OK.
TEST_F(RegistrationTest, RegisterWritesTheScriptsAndUnregisterTakesThemBack) {
  ASSERT_EQ(Register(), S_OK);
  ExpectRegistered();
  ASSERT_EQ(Register(), S_OK) << "registering again changes nothing";
  ExpectRegistered();
  ASSERT_EQ(Unregister(), S_OK);
  ExpectUnregistered();
  EXPECT_EQ(Unregister(), S_OK) << "nothing left to remove";
}

TEST_F(RegistrationTest, ZvregsvrRegistersAndUnregisters) {
  // ZV_MACHINE points the separate zvregsvr process at the fixture's machine folder, so it writes
  // the registry this test reads back. The last field is false, as in the failure cases below,
  // whose expected text holds both output streams.
  const zvtesting::ToolOptions env{"", {"ZV_MACHINE=" + m_.Folder()}, false};
  const auto done = zvtesting::RunTool({ZV_ZVREGSVR, "COMZRVArchiver.dll"}, env);
  ASSERT_EQ(done.status, 0) << done.out;
  EXPECT_EQ(done.out, "DllRegisterServer in COMZRVArchiver.dll succeeded\n");
  ExpectRegistered();
  // "/u" selects unregistration; the keys must end up exactly as a direct DllUnregisterServer call
  // leaves them.
  const auto undone = zvtesting::RunTool({ZV_ZVREGSVR, "/u", "COMZRVArchiver.dll"}, env);
  ASSERT_EQ(undone.status, 0) << undone.out;
  ExpectUnregistered();

}

// zvregsvr's help is its answer (standard output, exit 0); a wrong use names what is wrong with a
// pointer to the help (exit 2); a module that cannot be loaded is said in words with its code.
TEST_F(RegistrationTest, ZvregsvrSaysItsHelpItsWrongUsesAndItsFailuresInWords) {
  // This option set is true, and the help is read from standard output alone.
  const zvtesting::ToolOptions outOnly{"", {"ZV_MACHINE=" + m_.Folder()}, true};
  const auto help = zvtesting::RunTool({ZV_ZVREGSVR, "--help"}, outOnly);
  EXPECT_EQ(help.status, 0) << help.out;
  // Only the usage prefix is fixed, so the rest of the help text may change without failing the
  // test.
  EXPECT_TRUE(help.out.starts_with("usage: zvregsvr [/u] MODULE")) << help.out;
  const struct {
    std::vector<std::string> args;
    int status;
    std::string said;  // standard output and standard error together
  } cases[] = {
      {{"Missing.dll"}, 1, "zvregsvr: Missing.dll cannot be loaded: The specified module cannot be found (error 126)\n"},
      {{}, 2, "zvregsvr: no MODULE: name the server to register (COMZRVArchiver.dll)\nzvregsvr --help shows how it is used\n"},
      {{"/x", "COMZRVArchiver.dll"}, 2, "zvregsvr: unknown option /x\nzvregsvr --help shows how it is used\n"},
      {{"a.dll", "b.dll"}, 2, "zvregsvr: one MODULE only: b.dll\nzvregsvr --help shows how it is used\n"},
  };
  // Each case starts argv with the tool's path. An empty args list therefore runs the tool with no
  // module and produces the "no MODULE" message.
  for (const auto& c : cases) {
    std::vector<std::string> argv{ZV_ZVREGSVR};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto run = zvtesting::RunTool(argv, zvtesting::ToolOptions{"", {"ZV_MACHINE=" + m_.Folder()}, false});
    EXPECT_EQ(run.status, c.status) << run.out;
    EXPECT_EQ(run.out, c.said);
  }
}

TEST_F(RegistrationTest, ObjectsAreCreatedByClsidAndByProgIdAndHoldTheModule) {
  void* p = nullptr;
  // Before registration, creation fails even though the module is already loaded, so
  // CoCreateInstance goes through the registry.
  EXPECT_EQ(CoCreateInstance(CLSID_COMArchiver, nullptr, CLSCTX_INPROC_SERVER, IID_ICOMArchiver, &p),
            REGDB_E_CLASSNOTREG);
  ASSERT_EQ(Register(), S_OK);
  // Registering creates no object and takes no lock, so the module may still unload.
  EXPECT_EQ(CanUnloadNow(), S_OK);

  CLSID byProgId{};
  ASSERT_EQ(CLSIDFromProgID(u"COMZRVArchiver.COMArchiver.1", &byProgId), S_OK);
  EXPECT_TRUE(IsEqualCLSID(byProgId, CLSID_COMArchiver));
  // The version-independent ProgID resolves to the same CLSID as the ".1" form. byProgId is then
  // used to create the device-info object below.
  ASSERT_EQ(CLSIDFromProgID(u"COMZRVArchiver.ArchiverDeviceInfo", &byProgId), S_OK);
  EXPECT_TRUE(IsEqualCLSID(byProgId, CLSID_ArchiverDeviceInfo));
  // No ProgID is ever written for the observer class, so the lookup fails with CO_E_CLASSSTRING.
  EXPECT_EQ(CLSIDFromProgID(u"COMZRVArchiver.ZRVArchiverObserver", &byProgId), CO_E_CLASSSTRING);

  ICOMArchiver* archiver = Create<ICOMArchiver>(CLSID_COMArchiver, IID_ICOMArchiver);
  ASSERT_NE(archiver, nullptr);
  // One live object is enough to make DllCanUnloadNow answer S_FALSE.
  EXPECT_EQ(CanUnloadNow(), S_FALSE);
  void* info = nullptr;
  ASSERT_EQ(CoCreateInstance(byProgId, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, &info), S_OK);
  void* other = nullptr;
  // The device-info object does not expose ICOMArchiver, and the failed QueryInterface leaves the
  // out pointer null.
  EXPECT_EQ(static_cast<IUnknown*>(info)->QueryInterface(IID_ICOMArchiver, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  // The IUnknown reference is released at once, so the module's count depends only on the two
  // objects.
  ASSERT_EQ(archiver->QueryInterface(IID_IUnknown, &other), S_OK);
  static_cast<IUnknown*>(other)->Release();

  archiver->Release();
  // Releasing the last ICOMArchiver reference destroys that object, but the device-info object
  // still holds the module.
  EXPECT_EQ(CanUnloadNow(), S_FALSE) << "the device-info object is still alive";
  static_cast<IUnknown*>(info)->Release();
  EXPECT_EQ(CanUnloadNow(), S_OK);
  EXPECT_EQ(CoCreateInstance(CLSID_ZRVArchiverObserver, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p),
            REGDB_E_CLASSNOTREG)
      << "the observer class is declared, never implemented";
}

TEST_F(RegistrationTest, ClassFactoryAndAggregation) {
  ASSERT_EQ(Register(), S_OK);
  void* p = nullptr;
  ASSERT_EQ(CoGetClassObject(CLSID_ArchiverDeviceInfo, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, &p), S_OK);
  auto* factory = static_cast<IClassFactory*>(p);
  // An outstanding factory reference counts toward the module's lock, just as an object does.
  EXPECT_EQ(CanUnloadNow(), S_FALSE) << "a factory held outside locks the module";
  ASSERT_EQ(factory->LockServer(TRUE), S_OK);
  factory->Release();
  // With the factory reference released, the server lock taken by LockServer(TRUE) alone keeps
  // DllCanUnloadNow at S_FALSE.
  EXPECT_EQ(CanUnloadNow(), S_FALSE);
  ASSERT_EQ(factory->LockServer(FALSE), S_OK);
  EXPECT_EQ(CanUnloadNow(), S_OK);

  // A minimal controlling unknown on the stack. refs starts at 1 for its owner, Release only
  // counts down and never deletes, and QueryInterface refuses every IID, so the test observes only
  // the AddRef and Release calls that reach it.
  struct Outer : IUnknown {
    HRESULT QueryInterface(REFIID, void** ppv) override {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    ULONG refs = 1;
  } outer;
  // Under COM's aggregation rule, an aggregated object may only be requested as IUnknown. Asking
  // for ICOMArchiver with an outer unknown gives CLASS_E_NOAGGREGATION.
  EXPECT_EQ(CoCreateInstance(CLSID_COMArchiver, &outer, CLSCTX_INPROC_SERVER, IID_ICOMArchiver, &p),
            CLASS_E_NOAGGREGATION);
  void* inner = nullptr;
  // inner is the aggregated object's own IUnknown, which does not delegate to outer.
  ASSERT_EQ(CoCreateInstance(CLSID_COMArchiver, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown, &inner), S_OK);
  void* archiver = nullptr;
  ASSERT_EQ(static_cast<IUnknown*>(inner)->QueryInterface(IID_ICOMArchiver, &archiver), S_OK);
  // The ICOMArchiver pointer obtained through inner delegates its AddRef to outer, so outer.refs
  // goes from 1 to 2.
  EXPECT_EQ(outer.refs, 2u);
  BSTR version = nullptr;
  ASSERT_EQ(static_cast<ICOMArchiver*>(archiver)->GetFileCopierVersion(&version), S_OK);
  // The version string is compared exactly, including its two leading spaces.
  EXPECT_EQ(std::u16string(version), u"  9.0.28.53");
  SysFreeString(version);
  // This Release also goes to outer, taking refs back to 1. The inner object stays alive until
  // inner itself is released.
  static_cast<ICOMArchiver*>(archiver)->Release();
  EXPECT_EQ(CanUnloadNow(), S_FALSE);
  static_cast<IUnknown*>(inner)->Release();
  EXPECT_EQ(CanUnloadNow(), S_OK);
}

// The library lets out exactly its own exports: the COM entry points, the XML factory, the rules
// builder and the state objects' accessors.
TEST(ExportsTest, OnlyTheLibrarysExportsLeave) {
  // status starts at -1, so the assertion passes only if ExportedSymbols writes 0.
  int status = -1;
  const std::set<std::string> symbols = zvtesting::ExportedSymbols(ZV_COMZRVARCHIVER_MODULE, status);
  ASSERT_EQ(status, 0);
  // The names are compared in demangled form, and each must appear exactly once.
  for (const char* name : {"DllGetClassObject", "DllCanUnloadNow", "DllRegisterServer", "DllUnregisterServer",
                           "GetLibXmlInterface", "zvadr::GetADRRulesGenInterface()",
                           "boost::serialization::singleton<zvfilecopier::FCStateIdle>::get_mutable_instance()",
                           "boost::serialization::singleton<zvlib::CZVWriter::OperationIdleState>::get_instance()",
                           "zvlib::CZVWriter::ForceOperationState(int)"})
    EXPECT_EQ(symbols.count(name), 1u) << name;
  // This is the reverse check: every export must match an allowed pattern. Any name starting with
  // "Dll" passes, and so does any singleton over an FCState type or a CZVWriter member type.
  for (const std::string& s : symbols) {
    const bool allowed = s.rfind("Dll", 0) == 0 || s == "GetLibXmlInterface" || s.find("ADRRulesGen") != std::string::npos ||
                         s.find("boost::serialization::singleton<zvfilecopier::FCState") != std::string::npos ||
                         s.find("boost::serialization::singleton<zvlib::CZVWriter::") != std::string::npos ||
                         s == "zvlib::CZVWriter::ForceOperationState(int)";
    EXPECT_TRUE(allowed) << s;
  }
}

}  // namespace
}  // namespace zvcomtest
