// The registered type library read back as a client's tools read it, through ITypeLib and
// ITypeInfo: its sixteen types in order, every enumeration with its constants' names and values,
// the three creatable classes with their default interfaces, and the interfaces' attributes.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/comserver/support/server_fixture.h"
#include "win/text.h"

namespace zvcomtest {
namespace {

// One expected constant of an enumeration, read back as a VAR_CONST with a VT_I4 value.
struct Constant {
  const char16_t* name;
  LONG value;
};

// The constants are in type-library order, so the k-th entry is compared with GetVarDesc(k).
struct Enumeration {
  const char16_t* name;
  std::vector<Constant> constants;
};

// The FC_EVENT_ constants 0 to 55, in order.
std::vector<Constant> Events() {
  // These are 56 names; their position gives each one's value.
  const char16_t* names[] = {
      u"FC_EVENT_INITIALIZE_DBMANAGER", u"FC_EVENT_INITIALIZE_DRIVE_MANAGER", u"FC_EVENT_POWER_MANAGEMENT_DISABLED",
      u"FC_EVENT_POWER_MANAGEMENT_RESTORED", u"FC_EVENT_INITIALIZE_SELECT_DRIVE", u"FC_EVENT_CHECK",
      u"FC_EVENT_CHECK_TARGET", u"FC_EVENT_CHECK_OBSERVER", u"FC_EVENT_COPY", u"FC_EVENT_STARTED",
      u"FC_EVENT_BEGIN_DB_SESSION", u"FC_EVENT_SPAN_MODE_LINEAR", u"FC_EVENT_SPAN_MODE_LISTDIRECTORY",
      u"FC_EVENT_SPANNING", u"FC_EVENT_RESUME", u"FC_EVENT_RESUME_SOURCE_FILES_HAVE_CHANGED", u"FC_EVENT_FINALIZING",
      u"FC_EVENT_VERIFYING", u"FC_EVENT_ABORT", u"FC_EVENT_REQUEST_NEW_MEDIA", u"FC_EVENT_MEDIA_VALIDATION",
      u"FC_EVENT_TRAY_LOCKED", u"FC_EVENT_TRAY_UNLOCKED", u"FC_EVENT_ZVODD_TRAY_OPEN", u"FC_EVENT_ZVODD_TRAY_CLOSE",
      u"FC_EVENT_ZVODD_TRAY_LOCK", u"FC_EVENT_ZVODD_TRAY_UNLOCK", u"FC_EVENT_ZVODD_TRAY_IS_MEDIA_IN",
      u"FC_EVENT_ZVODD_DRIVE_SET_MODEL_NAME", u"FC_EVENT_ZVODD_DRIVE_GET_MODEL_NAME",
      u"FC_EVENT_ZVODD_DRIVE_ADD_SUPPORTED_MEDIA", u"FC_EVENT_ZVODD_DRIVE_GET_SUPPORTED_MEDIA",
      u"FC_EVENT_ZVODD_DRIVE_SET_DRIVE_LETTER", u"FC_EVENT_ZVODD_DRIVE_GET_DRIVE_LETTER",
      u"FC_EVENT_ZVODD_OPERATION_SET_BURN_MODE", u"FC_EVENT_ZVODD_OPERATION_GET_BURN_MODE",
      u"FC_EVENT_ZVODD_OPERATION_BUILD_ISO", u"FC_EVENT_ZVODD_OPERATION_BURN_FILES",
      u"FC_EVENT_ZVODD_OPERATION_BURN_ISO", u"FC_EVENT_ZVODD_OPERATION_BURN_ON_THE_FLY",
      u"FC_EVENT_ZVODD_OPERATION_VERIFY_FILE", u"FC_EVENT_ZVODD_OPERATION_VERIFY_MEDIA",
      u"FC_EVENT_ZVODD_OPERATION_FORMAT_RW", u"FC_EVENT_ZVODD_OPERATION_WAIT_MEDIA_EQUAL",
      u"FC_EVENT_ZVODD_OPERATION_WAIT_MEDIA", u"FC_EVENT_ZVODD_OPERATION_GET_MEDIA_INFO",
      u"FC_EVENT_ZVODD_OPERATION_USER_CANCEL", u"FC_EVENT_ZVODD_OPERATION_ISBURNONTHEFLY_AVAILABLE",
      u"FC_EVENT_ZVODD_MGT_SET_CALLBACK", u"FC_EVENT_ZVODD_MGT_GET_CALLBACK", u"FC_EVENT_ZVODD_MGT_SET_ERROR",
      u"FC_EVENT_ZVODD_MGT_GET_ERROR", u"FC_EVENT_ZVODD_QUERY_PLEASE_INSERT_MEDIA", u"FC_EVENT_CONFIG_LOADED",
      u"FC_EVENT_RESET", u"FC_EVENT_FINISHED"};
  std::vector<Constant> out;
  LONG value = 0;
  // Each name takes the next value, so the list runs from FC_EVENT_INITIALIZE_DBMANAGER at 0 to
  // FC_EVENT_FINISHED at 55.
  for (const char16_t* n : names) out.push_back({n, value++});
  // FC_LAST_EVENT comes after the 56 names with value 54, the same value as FC_EVENT_RESET, so
  // FCEventEnum has 57 constants. Enumerations may repeat values: CUSTOM_SIZE and DVD_SIZE are
  // both 4400.
  out.push_back({u"FC_LAST_EVENT", 54});
  return out;
}

// The ten enumerations in the order the library lists its first ten types. The enumeration test
// passes each vector index straight to GetTypeInfo, so reordering this list breaks it. The static
// is built once on first use.
const std::vector<Enumeration>& Enumerations() {
  static const std::vector<Enumeration> all = {
      {u"DeviceInfoTypeEnum",
       {{u"DEVICE_TYPE_UNKNOWN", -1},
        {u"DEVICE_TYPE_OPTICAL_DEVICE", 0},
        {u"DEVICE_TYPE_LOCAL_HARD_DRIVE", 1},
        {u"DEVICE_REMOVABLE_USB_DEVICE", 2},
        {u"DEVICE_TYPE_NETWORK_HARD_DRIVE", 3}}},
      {u"ProgressTypeEnum",
       {{u"PROGRESS_COPY", 0},
        {u"PROGRESS_VERIFICATION", 1},
        {u"PROGRESS_BUILD_ISO", 2},
        {u"PROGRESS_SPAN", 3},
        {u"PROGRESS_FSB", 4}}},
      {u"ProgressSubtypeEnum",
       {{u"FC_SUBTYPE_NOT_DEFINED", 0},
        {u"FC_SUBTYPE_START", 1},
        {u"FC_SUBTYPE_IN_PROGRESS", 2},
        {u"FC_SUBTYPE_FINALISATION", 3},
        {u"FC_SUBTYPE_END", 4},
        {u"FC_SUBTYPE_USER_ABORT", 5},
        {u"FC_SUBTYPE_ERROR", 6}}},
      {u"FCEventEnum", Events()},
      {u"FactoriesEnum",
       {{u"FACTORY_TYPE_UNSET", 0},
        {u"VESK_FACTORY", 1},
        {u"ORL_FACTORY", 2},
        {u"CUSTOM_FACTORY", 3},
        {u"XPD_FACTORY", 4}}},
      {u"DevicesTypeEnum",
       {{u"ARCHIVER_DEVICE_UNSET", 0},
        {u"ARCHIVER_DEVICE_ODD", 1},
        {u"ARCHIVER_DEVICE_HDD", 2},
        {u"ARCHIVER_DEVICE_USB", 4},
        {u"ARCHIVER_DEVICE_NETWORK", 8}}},
      {u"MediaTypeEnum",
       {{u"MEDIA_TYPE_CURRENT", -1},
        {u"MEDIA_TYPE_NONE", 0},
        {u"MEDIA_TYPE_CD", 1},
        {u"MEDIA_TYPE_DVD", 2},
        {u"MEDIA_TYPE_DVD_DL", 4},
        {u"MEDIA_TYPE_BD", 8},
        {u"MEDIA_TYPE_DVDRW", 16},
        {u"MEDIA_TYPE_CUSTOM", 32}}},
      {u"ArchiverModeEnum",
       {{u"ARCHIVER_MODE_UNSET", 0},
        {u"VESK_ADR", 1},
        {u"VESK_FFB", 2},
        {u"VESK_ARCHIVING", 3},
        {u"VESK_VQM", 4},
        {u"VESK_OSMEDIA", 5},
        {u"XPD_VQM", 10},
        {u"XPD_OS", 11},
        {u"XPD_ADR", 12},
        {u"ORL_OTC", 31},
        {u"ORL_EHC", 32},
        {u"ORL_FACTORY_STATE", 100}}},
      {u"VolumeNameSizeEnum", {{u"VOL_NAME", 0}, {u"VOL_NAME_SHORT", 1}, {u"VOL_NAME_TOO_LONG", 2}}},
      {u"MediaSizeReferenceEnum",
       {{u"CD_SIZE", 650}, {u"DVD_SIZE", 4400}, {u"DVDDL_SIZE", 8150}, {u"BD_SIZE", 22000}, {u"CUSTOM_SIZE", 4400}}},
  };
  return all;
}

// A null BSTR reads as "(none)", the text Documentation reports for a missing name or help string.
std::string U8(BSTR b) { return b ? zvplatform::Utf16ToUtf8(std::u16string_view(b, SysStringLen(b))) : "(none)"; }
std::string U8(const char16_t* s) { return zvplatform::Utf16ToUtf8(s); }

// A type's name and help text, "(none)" where it has none.
std::pair<std::string, std::string> Documentation(ITypeInfo* t, MEMBERID id) {
  BSTR name = nullptr, doc = nullptr;
  // With DISPID_UNKNOWN as id, GetDocumentation describes the type itself rather than a member.
  // Both BSTRs are freed, so the fixture's live-BSTR count is unaffected.
  EXPECT_EQ(t->GetDocumentation(id, &name, &doc, nullptr, nullptr), S_OK);
  std::pair<std::string, std::string> out{U8(name), U8(doc)};
  SysFreeString(name);
  SysFreeString(doc);
  return out;
}

class TypeLibTest : public ServerFixture {
 protected:
  // The library is loaded by LIBID at version 2, 5 and locale 0x409, matching the "2.5\\409" keys
  // that registration writes. Without Register first, LoadRegTypeLib has nothing to find.
  void SetUp() override {
    ServerFixture::SetUp();
    ASSERT_EQ(Register(), S_OK);
    ASSERT_EQ(LoadRegTypeLib(LIBID_COMZRVArchiverLib, 2, 5, 0x409, &lib_), S_OK);
  }
  void TearDown() override {
    // The library reference is released before the base TearDown frees the module and checks the
    // BSTR count.
    if (lib_) lib_->Release();
    ServerFixture::TearDown();
  }

  // Returns the attributes by value and releases the original at once, so callers never call
  // ReleaseTypeAttr. If GetTypeAttr fails, a zeroed TYPEATTR is returned. The tests read only its
  // scalar fields.
  TYPEATTR Attributes(ITypeInfo* t) {
    TYPEATTR* attr = nullptr;
    EXPECT_EQ(t->GetTypeAttr(&attr), S_OK);
    TYPEATTR copy = attr ? *attr : TYPEATTR{};
    if (attr) t->ReleaseTypeAttr(attr);
    return copy;
  }

  ITypeLib* lib_ = nullptr;
};

TEST_F(TypeLibTest, TheLibraryHoldsTheEnumerationsClassesAndInterfacesInItsOrder) {
  const std::vector<std::pair<std::string, TYPEKIND>> expected = {
      {"DeviceInfoTypeEnum", TKIND_ENUM},   {"ProgressTypeEnum", TKIND_ENUM},     {"ProgressSubtypeEnum", TKIND_ENUM},
      {"FCEventEnum", TKIND_ENUM},          {"FactoriesEnum", TKIND_ENUM},        {"DevicesTypeEnum", TKIND_ENUM},
      {"MediaTypeEnum", TKIND_ENUM},        {"ArchiverModeEnum", TKIND_ENUM},     {"VolumeNameSizeEnum", TKIND_ENUM},
      {"MediaSizeReferenceEnum", TKIND_ENUM}, {"COMArchiver", TKIND_COCLASS},     {"ICOMArchiver", TKIND_DISPATCH},
      {"IZRVArchiverObserver", TKIND_DISPATCH}, {"IArchiverDeviceInfo", TKIND_DISPATCH},
      {"ZRVArchiverObserver", TKIND_COCLASS}, {"ArchiverDeviceInfo", TKIND_COCLASS}};
  // Sixteen types are expected, in the listed order: the ten enumerations, then the coclasses and
  // dispinterfaces interleaved.
  ASSERT_EQ(lib_->GetTypeInfoCount(), expected.size());
  for (UINT i = 0; i < expected.size(); ++i) {
    BSTR name = nullptr;
    ASSERT_EQ(lib_->GetDocumentation(static_cast<INT>(i), &name, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(U8(name), expected[i].first) << i;
    SysFreeString(name);
    TYPEKIND kind = TKIND_MAX;
    ASSERT_EQ(lib_->GetTypeInfoType(i, &kind), S_OK);
    EXPECT_EQ(kind, expected[i].second) << expected[i].first;
    ITypeInfo* t = nullptr;
    ASSERT_EQ(lib_->GetTypeInfo(i, &t), S_OK);
    // The kind is checked three ways: by index on the library, through the TypeInfo's own
    // attributes, and through the containing library's index, which must equal i.
    EXPECT_EQ(Attributes(t).typekind, expected[i].second) << expected[i].first;
    ITypeLib* container = nullptr;
    // index starts at 99 so that a call which leaves it unwritten fails the comparison.
    UINT index = 99;
    ASSERT_EQ(t->GetContainingTypeLib(&container, &index), S_OK);
    EXPECT_EQ(index, i);
    container->Release();
    t->Release();
  }
  TYPEKIND kind{};
  // Index 16 is one past the last type.
  EXPECT_EQ(lib_->GetTypeInfoType(16, &kind), TYPE_E_ELEMENTNOTFOUND);
}

TEST_F(TypeLibTest, EveryEnumerationReadsBackWithItsConstantsNamesAndValues) {
  ASSERT_EQ(Enumerations().size(), 10u);
  // The enumerations are the library's first ten types, so i indexes both this vector and
  // GetTypeInfo.
  for (UINT i = 0; i < Enumerations().size(); ++i) {
    const Enumeration& e = Enumerations()[i];
    ITypeInfo* t = nullptr;
    ASSERT_EQ(lib_->GetTypeInfo(i, &t), S_OK);
    // No enumeration carries a help string.
    EXPECT_EQ(Documentation(t, DISPID_UNKNOWN), (std::pair<std::string, std::string>{U8(e.name), "(none)"}));
    const TYPEATTR attr = Attributes(t);
    EXPECT_TRUE(IsEqualGUID(attr.guid, GUID_NULL)) << U8(e.name) << " has no GUID";
    ASSERT_EQ(attr.cVars, e.constants.size()) << U8(e.name);
    EXPECT_EQ(attr.cFuncs, 0);
    for (UINT k = 0; k < e.constants.size(); ++k) {
      VARDESC* var = nullptr;
      ASSERT_EQ(t->GetVarDesc(k, &var), S_OK);
      EXPECT_EQ(var->varkind, VAR_CONST);
      ASSERT_EQ(var->lpvarValue->vt, VT_I4);
      EXPECT_EQ(var->lpvarValue->lVal, e.constants[k].value) << U8(e.constants[k].name);
      EXPECT_EQ(Documentation(t, var->memid).first, U8(e.constants[k].name));
      BSTR name = nullptr;
      UINT count = 0;
      // With one slot, GetNames for a constant returns just its own name, and count reports 1.
      ASSERT_EQ(t->GetNames(var->memid, &name, 1, &count), S_OK);
      EXPECT_EQ(count, 1u);
      EXPECT_EQ(U8(name), U8(e.constants[k].name));
      SysFreeString(name);
      t->ReleaseVarDesc(var);
    }
    VARDESC* past = nullptr;
    // Asking for a constant one past the end fails and leaves the out pointer null.
    EXPECT_EQ(t->GetVarDesc(static_cast<UINT>(e.constants.size()), &past), TYPE_E_ELEMENTNOTFOUND);
    EXPECT_EQ(past, nullptr);
    t->Release();
  }
}

// The CLSIDs here are the same values as the strings in the registration test. ZRVArchiverObserver
// appears in the type library with FCANCREATE even though no registry key is ever written for it.
TEST_F(TypeLibTest, TheClassesAreFoundByClsidWithTheirDefaultInterface) {
  struct Case {
    const char* name;
    CLSID clsid;
    const char* help;
    const char* interfaceName;
  } const cases[] = {
      {"COMArchiver", {0xB53D98FC, 0xBA95, 0x4AAE, {0xB6, 0x7D, 0x05, 0x5D, 0x0A, 0x49, 0x03, 0x30}}, "COMArchiver Class",
       "ICOMArchiver"},
      {"ArchiverDeviceInfo", {0x12EE9DF2, 0x2E97, 0x469F, {0xBC, 0xE5, 0xE1, 0x1B, 0x01, 0x98, 0x00, 0x80}},
       "ArchiverDeviceInfo Class", "IArchiverDeviceInfo"},
      {"ZRVArchiverObserver", {0xF7FFD207, 0xADC7, 0x406C, {0xB5, 0xED, 0xD4, 0xC2, 0xE0, 0xBC, 0x59, 0x07}},
       "ZRVArchiverObserver Class", "IZRVArchiverObserver"},
  };
  for (const Case& c : cases) {
    ITypeInfo* t = nullptr;
    ASSERT_EQ(lib_->GetTypeInfoOfGuid(c.clsid, &t), S_OK) << c.name;
    EXPECT_EQ(Documentation(t, DISPID_UNKNOWN), (std::pair<std::string, std::string>{c.name, c.help}));
    const TYPEATTR attr = Attributes(t);
    EXPECT_EQ(attr.typekind, TKIND_COCLASS);
    EXPECT_TRUE(IsEqualGUID(attr.guid, c.clsid));
    // wTypeFlags must be exactly FCANCREATE, with no other flag set.
    EXPECT_EQ(attr.wTypeFlags, TYPEFLAG_FCANCREATE) << c.name << " is creatable";
    ASSERT_EQ(attr.cImplTypes, 1) << c.name;
    INT flags = 0;
    ASSERT_EQ(t->GetImplTypeFlags(0, &flags), S_OK);
    // Each class implements one interface, and it is marked as the default.
    EXPECT_EQ(flags, IMPLTYPEFLAG_FDEFAULT);
    HREFTYPE ref = 0;
    ASSERT_EQ(t->GetRefTypeOfImplType(0, &ref), S_OK);
    ITypeInfo* target = nullptr;
    ASSERT_EQ(t->GetRefTypeInfo(ref, &target), S_OK);
    EXPECT_EQ(Documentation(target, DISPID_UNKNOWN).first, c.interfaceName);
    // Index 1 is past the only implemented interface.
    EXPECT_EQ(t->GetRefTypeOfImplType(1, &ref), TYPE_E_ELEMENTNOTFOUND);
    target->Release();
    t->Release();
  }
}

TEST_F(TypeLibTest, TheInterfacesAreDualAutomationInterfacesWithTheirMethods) {
  struct Case {
    IID iid;
    const char* name;
    WORD methods;
  } const cases[] = {
      {IID_ICOMArchiver, "ICOMArchiver", 28},
      {IID_IZRVArchiverObserver, "IZRVArchiverObserver", 20},
      {IID_IArchiverDeviceInfo, "IArchiverDeviceInfo", 23},
  };
  for (const Case& c : cases) {
    ITypeInfo* t = nullptr;
    ASSERT_EQ(lib_->GetTypeInfoOfGuid(c.iid, &t), S_OK) << c.name;
    const TYPEATTR attr = Attributes(t);
    EXPECT_EQ(attr.typekind, TKIND_DISPATCH);
    EXPECT_EQ(attr.cFuncs, c.methods) << c.name;
    // The flag set is compared exactly: dual, non-extensible, automation-compatible and
    // dispatchable, with nothing more.
    EXPECT_EQ(attr.wTypeFlags,
              TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE)
        << c.name;
    t->Release();
  }
  // A method's names: the method, then its parameters without the return value.
  ITypeInfo* archiver = nullptr;
  ASSERT_EQ(lib_->GetTypeInfoOfGuid(IID_ICOMArchiver, &archiver), S_OK);
  BSTR names[4] = {};
  UINT count = 0;
  // Memid 13 has three parameters, so four slots fill exactly: the method name and its three
  // parameter names.
  ASSERT_EQ(archiver->GetNames(13, names, 4, &count), S_OK);
  ASSERT_EQ(count, 4u) << "at most as many as asked";
  EXPECT_EQ(U8(names[0]) + " " + U8(names[1]) + " " + U8(names[2]) + " " + U8(names[3]),
            "WaitForMediaOnTarget inTargetIndex inAllowRW outInsertedMediaType");
  for (BSTR& b : names) SysFreeString(b);
  // The same four slots are reused for memid 5. Only count (2) entries are written, so only those
  // are freed afterwards.
  ASSERT_EQ(archiver->GetNames(5, names, 4, &count), S_OK);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(U8(names[0]) + " " + U8(names[1]), "GetDeviceInfo inDeviceIndex");
  for (UINT k = 0; k < count; ++k) SysFreeString(names[k]);
  // A memid the interface does not assign gives TYPE_E_ELEMENTNOTFOUND.
  EXPECT_EQ(archiver->GetNames(20, names, 4, &count), TYPE_E_ELEMENTNOTFOUND) << "DISPID 20 is not used";
  archiver->Release();
}

}  // namespace
}  // namespace zvcomtest
