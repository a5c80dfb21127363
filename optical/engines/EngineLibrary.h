// Loading of a vendor burning library: by its absolute path in the folder that holds this library
// (the machine's module folder), never by a bare name through a search path; and the lookup of its
// entry points by name.
#pragma once

#include "win/modules.h"
#include "win/types.h"

namespace zvlib {

// The library `fileName` from the folder of this library; NULL when it cannot be loaded or this
// library's own folder is unknown.
HMODULE LoadEngineLibrary(const WCHAR* fileName);

// Looks up one entry point into `out`; false when the library lacks it.
template <class F>
bool BindEntry(HMODULE module, const char* name, F& out) {
  out = reinterpret_cast<F>(GetProcAddress(module, name));
  return out != nullptr;
}

}  // namespace zvlib
