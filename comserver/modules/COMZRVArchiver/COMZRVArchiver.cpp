// The four COM entry points of COMZRVArchiver.dll, answered by the library's module object.
#include "win/comserver.h"
#include "win/modules.h"

using zvplatform::com::ThisModule;

ZV_MODULE_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  return ThisModule().GetClassObject(rclsid, riid, ppv);
}

ZV_MODULE_EXPORT HRESULT DllCanUnloadNow() { return ThisModule().CanUnloadNow(); }

ZV_MODULE_EXPORT HRESULT DllRegisterServer() { return ThisModule().RegisterServer(); }

ZV_MODULE_EXPORT HRESULT DllUnregisterServer() { return ThisModule().UnregisterServer(); }
