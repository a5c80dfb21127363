// zvregsvr: registers (or with /u unregisters) an in-process COM server of the machine named by
// ZV_MACHINE, as regsvr32 does: the module comes from the machine's module folder and its
// DllRegisterServer or DllUnregisterServer runs.
//   zvregsvr [/u] MODULE        MODULE: a name ("COMZRVArchiver.dll") or a path in the module folder
// Exit codes: 0 done, 1 the module could not be loaded or its entry point failed, 2 wrong use.
#include <cstdio>
#include <string>

#include "win/com.h"
#include "win/errors.h"
#include "win/modules.h"
#include "win/reason.h"
#include "win/text.h"

namespace {

constexpr const char* kUsage =
    "usage: zvregsvr [/u] MODULE\n"
    "\n"
    "Registers the in-process COM server MODULE of the machine named by ZV_MACHINE (a name such as\n"
    "COMZRVArchiver.dll, or a path in the machine's module folder) by its DllRegisterServer, as\n"
    "regsvr32 does; /u unregisters it by its DllUnregisterServer.\n"
    "Exit codes: 0 done, 1 the module could not be loaded or its entry point failed, 2 wrong use.\n";

using EntryPoint = HRESULT (*)();

// A wrong use: what is wrong, then where the help is (exit code 2).
int WrongUse(const std::string& why) {
  std::fprintf(stderr, "zvregsvr: %s\nzvregsvr --help shows how it is used\n", why.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool unregister = false;
  std::string module;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h" || arg == "/?") {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "/u" || arg == "-u") unregister = true;
    else if (!arg.empty() && (arg[0] == '/' || arg[0] == '-')) return WrongUse("unknown option " + arg);
    else if (!module.empty()) return WrongUse("one MODULE only: " + arg);
    else module = arg;
  }
  if (module.empty()) return WrongUse("no MODULE: name the server to register (COMZRVArchiver.dll)");
  const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  CoInitialize(nullptr);
  HMODULE handle = LoadLibraryW(zvplatform::Utf8ToUtf16(module).c_str());
  if (!handle) {
    const DWORD error = GetLastError();
    std::fprintf(stderr, "zvregsvr: %s cannot be loaded: %s\n", module.c_str(),
                 zvplatform::Utf16ToUtf8(zvplatform::SystemReason(error)).c_str());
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
