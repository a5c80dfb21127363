// zvregsvr: registers (or with /u unregisters) an in-process COM server of the machine named by
// ZV_MACHINE, as regsvr32 does: the module comes from the machine's module folder and its
// DllRegisterServer or DllUnregisterServer runs.
//   zvregsvr [/u] MODULE        MODULE: a name ("COMZRVArchiver.dll") or a path in the module folder
// Exit codes: 0 done, 1 the module could not be loaded or its entry point failed, 2 wrong use.
#include <cstdio>
#include <string>

#include "win/com.h"
#include "win/modules.h"
#include "win/text.h"

namespace {

constexpr const char* kUsage = "usage: zvregsvr [/u] MODULE  (a module of the machine named by ZV_MACHINE)\n";

using EntryPoint = HRESULT (*)();

}  // namespace

int main(int argc, char** argv) {
  bool unregister = false, wrongUse = false;
  std::string module;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "/u" || arg == "-u") unregister = true;
    else if (module.empty() && !arg.empty() && arg[0] != '/' && arg[0] != '-') module = arg;
    else wrongUse = true;
  }
  if (wrongUse || module.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  CoInitialize(nullptr);
  HMODULE handle = LoadLibraryW(zvplatform::Utf8ToUtf16(module).c_str());
  if (!handle) {
    std::fprintf(stderr, "zvregsvr: %s cannot be loaded (error %u)\n", module.c_str(),
                 static_cast<unsigned>(GetLastError()));
    return 1;
  }
  auto call = reinterpret_cast<EntryPoint>(GetProcAddress(handle, entry));
  HRESULT hr = E_FAIL;
  if (!call) std::fprintf(stderr, "zvregsvr: %s has no %s\n", module.c_str(), entry);
  else if (FAILED(hr = call())) std::fprintf(stderr, "zvregsvr: %s failed: 0x%08X\n", entry, static_cast<unsigned>(hr));
  else std::printf("%s in %s succeeded\n", entry, module.c_str());
  FreeLibrary(handle);
  CoUninitialize();
  return call && SUCCEEDED(hr) ? 0 : 1;
}
