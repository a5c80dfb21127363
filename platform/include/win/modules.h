// Modules: LoadLibraryW/GetProcAddress/FreeLibrary over shared objects in the machine's module
// folder (loaded by absolute path only, never through a search path), built-in system modules
// (kernel32 …) answered from a table of our own functions, and string/message tables of modules.
#pragma once

#include <string>
#include <string_view>

#include "win/types.h"

// A module name without a path is looked up (case-insensitively) in the machine's module folder;
// without an extension it gets ".dll", a trailing dot means "no extension". A full path must name a
// file in the module folder. 126 when there is no such module, 193 when the file is no loadable
// shared object. Loading the same module again counts a reference and returns the same handle.
HMODULE LoadLibraryW(LPCWSTR fileName);
// flags: 0, or LOAD_LIBRARY_AS_DATAFILE (loaded all the same: a message module has no entry points
// that run at load). Other flags: 87. `file` must be NULL.
HMODULE LoadLibraryExW(LPCWSTR fileName, HANDLE file, DWORD flags);
constexpr DWORD LOAD_LIBRARY_AS_DATAFILE = 0x2;
BOOL FreeLibrary(HMODULE module);
// NULL with 127 for an unknown name (and for an ordinal: none is exported).
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);
// A loaded module by name (no reference counted, nothing loaded), a built-in one, or with NULL
// the program itself. NULL with 126 when not loaded.
HMODULE GetModuleHandleW(LPCWSTR moduleName);
// FROM_ADDRESS: the module that holds the address given in place of a name (the library finds
// its own module so). Without UNCHANGED_REFCOUNT the module gains a reference.
constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT = 0x2;
constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS = 0x4;
BOOL GetModuleHandleExW(DWORD flags, LPCWSTR moduleNameOrAddress, HMODULE* module);

// String resource `id` of a module: copies at most bufferMax-1 units and a terminator and returns
// the units copied; with bufferMax 0, *buffer receives a pointer to the read-only text (not
// terminated) and the length is returned. 0 with 1814 when the module has no such string.
int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int bufferMax);
constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;
constexpr DWORD ERROR_RESOURCE_NAME_NOT_FOUND = 1814;

// An entry a module of ours exports (modules are built with hidden symbols, as a Windows module
// exports only what its definition file names).
#define ZV_MODULE_EXPORT extern "C" __attribute__((visibility("default")))

namespace zvplatform {

// What a module built by this project exports in place of Windows resources:
//   extern "C" const zvplatform::ModuleString ZvStringTable[];   // LoadStringW
//   extern "C" const zvplatform::ModuleString ZvMessageTable[];  // FormatMessageW(FROM_HMODULE)
// Each array ends with an entry whose text is nullptr. Message texts are given without the
// trailing CRLF, which FormatMessageW adds as Windows message files do.
struct ModuleString {
  UINT id;
  const char16_t* text;
};
constexpr const char* kStringTableSymbol = "ZvStringTable";
constexpr const char* kMessageTableSymbol = "ZvMessageTable";

// Adds a function to a built-in system module ("kernel32", "advapi32" …; ".dll" implied), which
// GetModuleHandleW/LoadLibraryW then find and GetProcAddress answers. Call it from the platform's
// start-up registration; registering a name again replaces the function.
void RegisterBuiltInFunction(std::u16string_view module, std::string_view name, FARPROC function);
// Every part's RegisterBuiltIn calls, one line each (platform/machine/extensions.cpp); run once
// before the first module lookup.
void RegisterBuiltInFunctions();
template <class F>
void RegisterBuiltIn(std::u16string_view module, std::string_view name, F* function) {
  RegisterBuiltInFunction(module, name, reinterpret_cast<FARPROC>(function));
}

// Text of entry `id` of a module's message table; nullptr when absent.
const char16_t* ModuleMessage(HMODULE module, DWORD id);
// Number of modules loaded from files (tests check that every load is freed).
std::size_t LoadedModuleCount();

}  // namespace zvplatform
