// Modules.
//   1. The module list: built-in system modules and shared objects loaded from the module folder
//   2. Name resolution within the machine's module folder
//   3. LoadLibraryW, FreeLibrary, GetProcAddress, GetModuleHandle(Ex)W, GetModuleFileNameW
//   4. String and message tables
#include "win/modules.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "host/host.h"
#include "host/hosterror.h"
#include "machine/machine.h"
#include "machine/paths.h"
#include "win/errors.h"
#include "win/faults.h"
#include "win/files.h"
#include "win/text.h"

namespace zvplatform {
namespace {

// One module. An HMODULE is the address of its record, which lives until the last FreeLibrary
// (built-in modules and the program live for the whole process).
struct Module {
  std::u16string name;         // file name as loaded, "primosdk.dll"; built-ins "kernel32.dll"
  std::string hostPath;
  void* library = nullptr;     // host handle of the shared object
  int references = 0;
  bool builtIn = false;
  std::map<std::string, FARPROC, std::less<>> functions;  // built-ins
};

struct Registry {
  std::mutex lock;
  std::vector<std::unique_ptr<Module>> modules;
  Module program;  // GetModuleHandleW(NULL)
};

Registry& Modules() {
  static Registry* r = new Registry;  // outlives every static destructor that may free a module
  return *r;
}

HMODULE HandleOf(Module* m) { return reinterpret_cast<HMODULE>(m); }

// The record behind a handle, under the lock; nullptr for an unknown handle.
Module* Find(Registry& r, HMODULE h) {
  if (!h || h == HandleOf(&r.program)) return &r.program;  // the program: NULL or the handle handed out for it
  for (auto& m : r.modules)
    if (HandleOf(m.get()) == h) return m.get();
  return nullptr;
}

// ".dll" when the name has no extension; a trailing dot asks for none.
std::u16string WithDefaultExtension(std::u16string name) {
  if (!name.empty() && name.back() == u'.') {
    name.pop_back();
    return name;
  }
  if (name.find(u'.') == std::u16string::npos) name += u".dll";
  return name;
}

Module* FindByName(Registry& r, std::u16string_view name) {
  for (auto& m : r.modules)
    if (EqualsNoCase(m->name, name)) return m.get();
  return nullptr;
}

bool HasPath(std::u16string_view name) { return name.find_first_of(u"\\/:") != std::u16string_view::npos; }

// ---- 2. Resolution ---------------------------------------------------------------------------

// The module file `fileName` (a bare name or a full Windows path) inside the module folder.
DWORD ResolveModule(std::u16string_view fileName, ResolvedPath* out) {
  const auto m = machine::Current();
  if (!m) return ERROR_BAD_ENVIRONMENT;
  ResolvedPath folder;
  if (ResolvePath(m->Folders().modules, &folder) != 0 || !folder.Exists()) return ERROR_MOD_NOT_FOUND;
  std::u16string path;
  if (HasPath(fileName)) {
    ResolvedPath given;
    if (ResolvePath(fileName, &given) != 0) return ERROR_MOD_NOT_FOUND;
    // Only files directly in the module folder: no search path, no other folder.
    WinPath parent = given.win;
    if (parent.components.empty()) return ERROR_MOD_NOT_FOUND;
    parent.components.pop_back();
    if (!EqualsNoCase(parent.Full(), folder.Full())) return ERROR_MOD_NOT_FOUND;
    path = given.Full();
  } else {
    path = folder.Full() + u"\\" + std::u16string(fileName);
  }
  if (ResolvePath(path, out) != 0 || !out->Exists() || !out->stat.isRegular) return ERROR_MOD_NOT_FOUND;
  return 0;
}

}  // namespace

void RegisterBuiltInFunction(std::u16string_view module, std::string_view name, FARPROC function) {
  Registry& r = Modules();
  std::lock_guard g(r.lock);
  const std::u16string file = WithDefaultExtension(std::u16string(module));
  Module* m = FindByName(r, file);
  if (!m) {
    auto fresh = std::make_unique<Module>();
    fresh->name = file;
    fresh->builtIn = true;
    m = fresh.get();
    r.modules.push_back(std::move(fresh));
  }
  m->functions.insert_or_assign(std::string(name), function);
}

namespace {

// The host file of a module handle, for GetModuleFileNameW.
bool ModuleHostPath(HMODULE module, std::string* hostPath) {
  Registry& r = Modules();
  std::lock_guard g(r.lock);
  const Module* m = Find(r, module);
  if (!m || m->builtIn) return false;
  if (m == &r.program) return host::Calls().executablePath(hostPath) == 0;
  *hostPath = m->hostPath;
  return true;
}

}  // namespace

std::size_t LoadedModuleCount() {
  Registry& r = Modules();
  std::lock_guard g(r.lock);
  std::size_t n = 0;
  for (auto& m : r.modules) n += m->library && !m->builtIn ? 1 : 0;
  return n;
}

namespace {

// A table exported by a module (ZvStringTable, ZvMessageTable); nullptr when it has none.
const char16_t* TableEntry(HMODULE module, const char* symbol, UINT id) {
  Registry& r = Modules();
  void* library;
  {
    std::lock_guard g(r.lock);
    Module* m = Find(r, module);
    if (!m) return nullptr;
    if (!m->library && !m->builtIn && m == &r.program) m->library = host::Calls().dlopen(nullptr, nullptr);
    library = m->library;
  }
  if (!library) return nullptr;
  const auto* table = static_cast<const ModuleString*>(host::Calls().dlsym(library, symbol));
  for (; table && table->text; ++table)
    if (table->id == id) return table->text;
  return nullptr;
}

}  // namespace

const char16_t* ModuleMessage(HMODULE module, DWORD id) { return TableEntry(module, kMessageTableSymbol, id); }

}  // namespace zvplatform

// ---- 3. The Windows calls --------------------------------------------------------------------

using zvplatform::Module;
using zvplatform::Modules;

HMODULE LoadLibraryW(LPCWSTR fileName) { return LoadLibraryExW(fileName, nullptr, 0); }

namespace zvplatform {
namespace {
// The built-in functions of the platform parts, registered before the first lookup of a module.
void ConnectBuiltIns() {
  static std::once_flag once;
  std::call_once(once, RegisterBuiltInFunctions);
}
}  // namespace
}  // namespace zvplatform

HMODULE LoadLibraryExW(LPCWSTR fileName, HANDLE file, DWORD flags) {
  zvplatform::ConnectBuiltIns();
  // One operation name for both forms: a test fails "the load of X" however it is asked.
  if (zvplatform::FaultFires("LoadLibraryW", fileName ? fileName : u"")) return nullptr;
  if (!fileName || !*fileName || file || (flags & ~LOAD_LIBRARY_AS_DATAFILE)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::u16string wanted = zvplatform::WithDefaultExtension(fileName);
  auto& r = Modules();
  std::lock_guard g(r.lock);
  if (!zvplatform::HasPath(wanted)) {
    if (Module* m = zvplatform::FindByName(r, wanted)) {
      ++m->references;
      return zvplatform::HandleOf(m);
    }
  }
  zvplatform::ResolvedPath where;
  if (const DWORD err = zvplatform::ResolveModule(wanted, &where)) {
    SetLastError(err);
    return nullptr;
  }
  for (auto& m : r.modules)
    if (m->hostPath == where.host) {
      ++m->references;
      return zvplatform::HandleOf(m.get());
    }
  std::string error;
  void* library = zvplatform::host::Calls().dlopen(where.host.c_str(), &error);
  if (!library) {
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return nullptr;
  }
  auto m = std::make_unique<Module>();
  m->name = where.win.components.back();
  m->hostPath = where.host;
  m->library = library;
  m->references = 1;
  r.modules.push_back(std::move(m));
  return zvplatform::HandleOf(r.modules.back().get());
}

BOOL FreeLibrary(HMODULE module) {
  auto& r = Modules();
  void* library = nullptr;
  {
    std::lock_guard g(r.lock);
    Module* m = module ? zvplatform::Find(r, module) : nullptr;
    if (!m) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    if (m->builtIn || m == &r.program || --m->references > 0) return TRUE;  // the program stays
    library = m->library;
    std::erase_if(r.modules, [m](const auto& p) { return p.get() == m; });
  }
  zvplatform::host::Calls().dlclose(library);
  return TRUE;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
  if (zvplatform::FaultFires("GetProcAddress")) return nullptr;
  // An ordinal is passed as a small integer in place of a name; no module here exports one.
  if (!procName || reinterpret_cast<std::uintptr_t>(procName) < 0x10000) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  auto& r = Modules();
  void* library;
  {
    std::lock_guard g(r.lock);
    Module* m = zvplatform::Find(r, module);
    if (!m) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    if (m->builtIn) {
      const auto it = m->functions.find(std::string_view(procName));
      if (it != m->functions.end()) return it->second;
      SetLastError(ERROR_PROC_NOT_FOUND);
      return nullptr;
    }
    if (!m->library && m == &r.program) m->library = zvplatform::host::Calls().dlopen(nullptr, nullptr);
    library = m->library;
  }
  void* symbol = library ? zvplatform::host::Calls().dlsym(library, procName) : nullptr;
  if (!symbol) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

HMODULE GetModuleHandleW(LPCWSTR moduleName) {
  zvplatform::ConnectBuiltIns();
  auto& r = Modules();
  std::lock_guard g(r.lock);
  if (!moduleName) return zvplatform::HandleOf(&r.program);
  const std::u16string wanted = zvplatform::WithDefaultExtension(moduleName);
  for (auto& m : r.modules)
    if (zvplatform::EqualsNoCase(m->name, wanted))
      return zvplatform::HandleOf(m.get());
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

BOOL GetModuleHandleExW(DWORD flags, LPCWSTR moduleNameOrAddress, HMODULE* module) {
  constexpr DWORD kKnown = GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS;
  if (!module || (flags & ~kKnown)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *module = nullptr;
  if (!(flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS)) {
    *module = GetModuleHandleW(moduleNameOrAddress);
    if (*module && !(flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT)) {
      auto& r = Modules();
      std::lock_guard g(r.lock);
      if (Module* m = zvplatform::Find(r, *module); m && m != &r.program) ++m->references;
    }
    return *module || !moduleNameOrAddress ? TRUE : FALSE;
  }
  std::string hostPath;
  if (zvplatform::host::Calls().dladdr(moduleNameOrAddress, &hostPath) != 0) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  auto& r = Modules();
  std::lock_guard g(r.lock);
  for (auto& m : r.modules)
    if (m->hostPath == hostPath) {
      if (!(flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT)) ++m->references;
      *module = zvplatform::HandleOf(m.get());
      return TRUE;
    }
  // Code outside any loaded module (the program, or a library the host loaded) is the program.
  *module = zvplatform::HandleOf(&r.program);
  return TRUE;
}

namespace {
std::mutex g_programPathLock;
std::u16string g_programPath;
}  // namespace

void zvplatform::SetProgramPath(std::u16string windowsPath) {
  std::lock_guard<std::mutex> guard(g_programPathLock);
  g_programPath = std::move(windowsPath);
}

DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
  if (zvplatform::FaultFires("GetModuleFileNameW")) return 0;
  auto m = zvplatform::machine::Current();
  if (!m) {
    SetLastError(ERROR_BAD_ENVIRONMENT);
    return 0;
  }
  std::string hostPath;
  std::u16string programPath;
  if (!hModule || hModule == GetModuleHandleW(nullptr)) {  // the program, by NULL or by its handle
    std::lock_guard<std::mutex> guard(g_programPathLock);
    programPath = g_programPath;
  }
  if (!programPath.empty()) {
    // placed by SetProgramPath
  } else if (!hModule) {
    if (int r = zvplatform::host::Calls().executablePath(&hostPath); r < 0) {
      SetLastError(zvplatform::host::HostError(r, "executablePath"));
      return 0;
    }
  } else if (!zvplatform::ModuleHostPath(hModule, &hostPath)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  std::u16string win;
  if (!programPath.empty()) {
    win = programPath;
  } else if (auto inside = zvplatform::WindowsPathFromHost(*m, hostPath)) {
    win = *inside;
  } else {
    win = m->Folders().modules + u"\\" + zvplatform::Utf8ToUtf16(hostPath.substr(hostPath.find_last_of('/') + 1));
  }
  if (!lpFilename || nSize == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (win.size() >= nSize) {
    std::copy(win.begin(), win.begin() + (nSize - 1), lpFilename);
    lpFilename[nSize - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nSize;
  }
  std::copy(win.begin(), win.end(), lpFilename);
  lpFilename[win.size()] = 0;
  SetLastError(0);
  return static_cast<DWORD>(win.size());
}

// ---- 4. String tables ------------------------------------------------------------------------

int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int bufferMax) {
  if (!buffer || bufferMax < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const char16_t* text = zvplatform::TableEntry(instance, zvplatform::kStringTableSymbol, id);
  if (!text) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    if (bufferMax > 0) buffer[0] = 0;
    return 0;
  }
  const std::size_t length = zvplatform::WideLength(text);
  if (bufferMax == 0) {
    *reinterpret_cast<const WCHAR**>(buffer) = text;
    return static_cast<int>(length);
  }
  const std::size_t n = length < static_cast<std::size_t>(bufferMax - 1) ? length : static_cast<std::size_t>(bufferMax - 1);
  std::copy(text, text + n, buffer);
  buffer[n] = 0;
  return static_cast<int>(n);
}
