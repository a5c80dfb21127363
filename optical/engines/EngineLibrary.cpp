// Loading of a vendor burning library from the folder of this library.
#include "optical/engines/EngineLibrary.h"

#include "foundation/ZVString.h"

namespace zvlib {
namespace {

// The folder of the module that holds this code, with its trailing backslash; empty when unknown.
CZVString OwnFolder() {
  HMODULE self = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&OwnFolder), &self))
    return CZVString();
  WCHAR own[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameW(self, own, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return CZVString();
  CZVString path(own);
  const auto slash = path.find_last_of(u"\\/");
  if (slash == CZVString::npos) return CZVString();
  path.resize(slash + 1);
  return path;
}

}  // namespace

HMODULE LoadEngineLibrary(const WCHAR* fileName) {
  CZVString path = OwnFolder();
  if (path.empty() || !fileName) return nullptr;
  path += fileName;
  if (path.size() >= MAX_PATH) return nullptr;
  return LoadLibraryW(path.c_str());
}

}  // namespace zvlib
