// The library's module: its one module object (object map: ArchiverDeviceInfo, then COMArchiver)
// and the registration scripts by their resource numbers.
#include "comserver/CArchiverDeviceInfo.h"
#include "comserver/CCOMArchiver.h"
#include "comserver/registration_scripts.h"

namespace {

std::string_view Script(const unsigned char* bytes, std::size_t size) {
  return std::string_view(reinterpret_cast<const char*>(bytes), size);
}

}  // namespace

// Registration scripts: 101 AppID, 102 COMArchiver, 103 ZRVArchiverObserver, 104
// ArchiverDeviceInfo, 105 AStringEnum. No class of the object map uses 103 and 105.
std::string_view RegistryScript(UINT id) {
  switch (id) {
    case 101: return Script(kScriptCOMZRVArchiver, sizeof kScriptCOMZRVArchiver);
    case 102: return Script(kScriptCOMArchiver, sizeof kScriptCOMArchiver);
    case 103: return Script(kScriptZRVArchiverObserver, sizeof kScriptZRVArchiverObserver);
    case 104: return Script(kScriptArchiverDeviceInfo, sizeof kScriptArchiverDeviceInfo);
    case 105: return Script(kScriptAStringEnum, sizeof kScriptAStringEnum);
    default: return {};
  }
}

class CCOMZRVArchiverModule : public zvplatform::com::ServerModule {
 public:
  CCOMZRVArchiverModule()
      : ServerModule(COMZRVArchiverLibInfo(), APPID_COMZRVArchiver, RegistryScript(101),
                     {{&CLSID_ArchiverDeviceInfo, RegistryScript(104),
                       &zvplatform::com::ClassFactory<CArchiverDeviceInfo>::Instance},
                      {&CLSID_COMArchiver, RegistryScript(102), &zvplatform::com::ClassFactory<CCOMArchiver>::Instance}}) {}
};

namespace {
CCOMZRVArchiverModule _AtlModule;
}  // namespace

zvplatform::com::ServerModule& zvplatform::com::ThisModule() { return _AtlModule; }
