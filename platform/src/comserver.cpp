// The module of an in-process server of ours: its class objects and its registration (the AppID
// script, each class's script and the type library, and the reverse).
#include "win/comserver.h"

#include "win/modules.h"
#include "win/text.h"

namespace zvplatform::com {

namespace {

// 40 units hold the 39 that StringFromGUID2 writes.
std::u16string GuidText(REFGUID g) {
  WCHAR text[40];
  StringFromGUID2(g, text, 40);
  return text;
}

}  // namespace

ServerModule::ServerModule(const TypeLibInfo& lib, const GUID& appId, std::string_view appScript,
                           std::vector<ClassEntry> classes)
    : m_Lib(lib), m_AppId(appId), m_AppScript(appScript), m_Classes(std::move(classes)) {
  // The type library stays published for the object's whole lifetime; the destructor withdraws it.
  PublishTypeLib(&m_Lib);
}

ServerModule::~ServerModule() { WithdrawTypeLib(&m_Lib); }

HRESULT ServerModule::GetClassObject(REFCLSID clsid, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // The first entry with a matching CLSID answers, through its factory's QueryInterface.
  for (const ClassEntry& c : m_Classes)
    if (IsEqualCLSID(*c.clsid, clsid)) return c.factory()->QueryInterface(riid, ppv);
  return CLASS_E_CLASSNOTAVAILABLE;
}

std::u16string ServerModule::ModulePath() const {
  HMODULE module = nullptr;
  // Finds the module whose image holds this object, so the object must live in the server's image;
  // the handle carries no reference to release.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(this), &module))
    return {};
  WCHAR path[MAX_PATH + 1];
  const DWORD n = GetModuleFileNameW(module, path, MAX_PATH + 1);
  // A result that fills the whole buffer means the path was cut, and gives an empty path, as does
  // a failure (0).
  return n && n <= MAX_PATH ? std::u16string(path, n) : std::u16string();
}

HRESULT ServerModule::RunScript(std::string_view script, bool doRegister) const {
  // Each script gets the module's path as MODULE and the AppID's braced text as APPID.
  const std::vector<Replacement> replacements{{u"MODULE", ModulePath()}, {u"APPID", GuidText(m_AppId)}};
  return RunRegistrarScript(Utf8ToUtf16(script), replacements, doRegister);
}

HRESULT ServerModule::RegisterServer() {
  // Registration order: the AppID script, each class script, then the type library; the first
  // failure stops it and leaves the earlier steps in place.
  if (HRESULT hr = RunScript(m_AppScript, true); FAILED(hr)) return hr;
  for (const ClassEntry& c : m_Classes)
    if (HRESULT hr = RunScript(c.script, true); FAILED(hr)) return hr;
  const std::u16string path = ModulePath();
  ITypeLib* lib = nullptr;
  if (HRESULT hr = LoadTypeLib(path.c_str(), &lib); FAILED(hr)) return hr;
  const HRESULT hr = RegisterTypeLib(lib, path.c_str(), nullptr);
  lib->Release();
  return hr;
}

HRESULT ServerModule::UnregisterServer() {
  // Removal runs the other way round: class scripts, then the type library, and the AppID script
  // last.
  for (const ClassEntry& c : m_Classes)
    if (HRESULT hr = RunScript(c.script, false); FAILED(hr)) return hr;
  HRESULT hr = UnRegisterTypeLib(m_Lib.libid, m_Lib.major, m_Lib.minor, m_Lib.lcid, SYS_WIN32);
  if (hr == TYPE_E_LIBNOTREGISTERED) hr = S_OK;  // nothing of ours there to remove
  if (FAILED(hr)) return hr;
  return RunScript(m_AppScript, false);
}

}  // namespace zvplatform::com
