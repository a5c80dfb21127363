// COM class creation: CLSID -> HKCR\CLSID\{…}\InprocServer32 -> a module of the machine's module
// folder -> DllGetClassObject -> the class factory. Loaded servers stay in a list until
// CoFreeUnusedLibraries finds that their DllCanUnloadNow answers S_OK.
#include <mutex>
#include <vector>

#include "src/com_internal.h"
#include "win/com.h"
#include "win/faults.h"
#include "win/modules.h"
#include "win/registry.h"

namespace zvplatform::com {

// Reads a text value with two queries, first for its size, then its data; a value of another type
// counts as absent.
bool ReadTextValue(HKEY root, const std::u16string& subKey, const char16_t* valueName, std::u16string* value) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, subKey.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  DWORD type = 0, bytes = 0;
  bool ok = RegQueryValueExW(key, valueName, nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS &&
            (type == REG_SZ || type == REG_EXPAND_SZ);
  // Sized in UTF-16 units from the first query; a zero-length string when that query failed.
  std::u16string text(bytes / sizeof(WCHAR), u'\0');
  if (ok)
    ok = RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &bytes) == ERROR_SUCCESS;
  RegCloseKey(key);
  if (!ok) return false;
  // The second query's byte count is the one kept; trailing zero units, stored terminators
  // included, are dropped. E.g. 12 bytes for "abcde" and its zero give 6 units, then 5.
  text.resize(bytes / sizeof(WCHAR));
  while (!text.empty() && text.back() == 0) text.pop_back();
  *value = std::move(text);
  return true;
}

bool ReadDefaultValue(HKEY root, const std::u16string& subKey, std::u16string* value) {
  return ReadTextValue(root, subKey, nullptr, value);
}

LONG DeleteKeyTree(HKEY root, const std::u16string& subKey) {
  // An empty name opens the root itself: never a tree to delete.
  if (subKey.empty() || subKey.find(u'\0') != std::u16string::npos) return ERROR_INVALID_PARAMETER;
  HKEY key = nullptr;
  LONG rc = RegOpenKeyExW(root, subKey.c_str(), 0, KEY_ALL_ACCESS, &key);
  // A key already gone counts as deleted.
  if (rc == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  if (rc != ERROR_SUCCESS) return rc;
  std::vector<std::u16string> children;
  // 256 units hold the longest key name with its terminator.
  WCHAR name[256];
  // Children are listed while the key is open and the key closed before any is deleted, so no
  // delete shifts the enumeration index mid-walk.
  for (DWORD i = 0;; ++i) {
    DWORD length = 256;
    if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    children.emplace_back(name, length);
  }
  RegCloseKey(key);
  // Depth first: each child's tree goes before the key itself, since RegDeleteKeyW does not delete
  // a key that still has sub-keys.
  for (const std::u16string& child : children)
    if ((rc = DeleteKeyTree(root, subKey + u"\\" + child)) != ERROR_SUCCESS) return rc;
  rc = RegDeleteKeyW(root, subKey.c_str());
  // Another deleting it meanwhile still counts as success.
  return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
}

bool HasSubKeys(HKEY root, const std::u16string& subKey) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  WCHAR name[256];
  DWORD length = 256;
  // Only the first sub-key is asked for; any success means there is at least one.
  const bool any = RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
  RegCloseKey(key);
  return any;
}

namespace {

// One loaded in-process server: its module, of which the list holds one reference, and its two
// exports.
struct Server {
  HMODULE module;
  LPFNGETCLASSOBJECT getClassObject;
  LPFNCANUNLOADNOW canUnloadNow;  // may be absent: such a server stays loaded
};

struct Servers {
  std::mutex lock;
  std::vector<Server> loaded;
};

Servers& TheServers() {
  static Servers* s = new Servers;  // servers may be asked about during static destruction
  return *s;
}

// The server of a class, loaded (or found loaded) through the registry.
HRESULT ServerOf(REFCLSID clsid, LPFNGETCLASSOBJECT* getClassObject) {
  // 40 units cover the 39 that StringFromGUID2 writes.
  WCHAR text[40];
  StringFromGUID2(clsid, text, 40);
  std::u16string path;
  if (!ReadDefaultValue(HKEY_CLASSES_ROOT, u"CLSID\\" + std::u16string(text) + u"\\InprocServer32", &path) ||
      path.empty())
    return REGDB_E_CLASSNOTREG;
  // LoadLibraryW takes modules from the machine's module folder only, never from a search path.
  HMODULE module = LoadLibraryW(path.c_str());
  if (!module) return HRESULT_FROM_WIN32(GetLastError());
  Servers& s = TheServers();
  // The list is searched and grown under the lock, so two threads loading the same module keep one
  // entry.
  std::lock_guard g(s.lock);
  for (const Server& known : s.loaded)
    if (known.module == module) {
      FreeLibrary(module);  // the list holds one reference per server
      *getClassObject = known.getClassObject;
      return S_OK;
    }
  auto get = reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(module, "DllGetClassObject"));
  auto unload = reinterpret_cast<LPFNCANUNLOADNOW>(GetProcAddress(module, "DllCanUnloadNow"));
  // Without DllGetClassObject no class can be had, so the module is unloaded at once.
  if (!get) {
    FreeLibrary(module);
    return CO_E_ERRORINDLL;
  }
  // The reference from LoadLibraryW stays with the entry until CoFreeUnusedLibraries removes it.
  s.loaded.push_back(Server{module, get, unload});
  *getClassObject = get;
  return S_OK;
}

}  // namespace

}  // namespace zvplatform::com

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // The fault table can fail the call before any other check; the error is whatever it left as the
  // last error.
  if (zvplatform::FaultFires("CoGetClassObject")) return HRESULT_FROM_WIN32(GetLastError());
  // Needs this thread's CoInitialize, as counted by com.cpp.
  if (!zvplatform::com::ThreadInitialized()) return CO_E_NOTINITIALIZED;
  if (!(dwClsContext & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;  // no local servers here
  LPFNGETCLASSOBJECT get = nullptr;
  if (HRESULT hr = zvplatform::com::ServerOf(rclsid, &get); FAILED(hr)) return hr;
  // The server's own export chooses the class and the interface.
  return get(rclsid, riid, ppv);
}

HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (zvplatform::FaultFires("CoCreateInstance")) return HRESULT_FROM_WIN32(GetLastError());
  void* factory = nullptr;
  // Goes through CoGetClassObject, so its fault, initialisation and context checks apply here too.
  if (HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, &factory); FAILED(hr)) return hr;
  auto* cf = static_cast<IClassFactory*>(factory);
  const HRESULT hr = cf->CreateInstance(pUnkOuter, riid, ppv);
  // The factory's reference is released right after its one CreateInstance call, success or not.
  cf->Release();
  // A failing CreateInstance leaves *ppv null whatever the server wrote.
  if (FAILED(hr)) *ppv = nullptr;
  return hr;
}

void CoFreeUnusedLibraries() {
  using zvplatform::com::Server;
  std::vector<HMODULE> free;
  {
    auto& s = zvplatform::com::TheServers();
    std::lock_guard g(s.lock);
    // Servers without DllCanUnloadNow, or answering other than S_OK, stay listed; DllCanUnloadNow
    // runs while the lock is held.
    std::erase_if(s.loaded, [&](const Server& server) {
      if (!server.canUnloadNow || server.canUnloadNow() != S_OK) return false;
      free.push_back(server.module);
      return true;
    });
  }
  // FreeLibrary runs after the lock is released, so code a module runs as it unloads can use these
  // functions without waiting on the lock held above.
  for (HMODULE m : free) FreeLibrary(m);
}
