// What the controls of the burning-library simulators share: the simulator's module, loaded from
// the machine's module folder for as long as the control lives, and calls of its control entries
// by name (a missing entry does nothing and answers zero).
#pragma once

#include <string>
#include <type_traits>
#include <vector>

#include "win/modules.h"
#include "win/types.h"

namespace zvsim {

class SimModule {
 public:
  explicit SimModule(const WCHAR* name) : module_(LoadLibraryW(name)) {}
  ~SimModule() {
    if (module_) FreeLibrary(module_);
  }
  SimModule(const SimModule&) = delete;
  SimModule& operator=(const SimModule&) = delete;

  bool Loaded() const { return module_ != nullptr; }

 protected:
  template <class F, class... A>
  std::invoke_result_t<F, A...> Call(const char* name, A... args) {
    auto f = module_ ? reinterpret_cast<F>(GetProcAddress(module_, name)) : nullptr;
    if (!f) return std::invoke_result_t<F, A...>();
    return f(args...);
  }
  // The lines of a call log text.
  static std::vector<std::string> Lines(const char* text) {
    std::vector<std::string> lines;
    std::string line;
    for (const char* p = text ? text : ""; *p; ++p) {
      if (*p != '\n') {
        line += *p;
        continue;
      }
      lines.push_back(line);
      line.clear();
    }
    return lines;
  }

 private:
  HMODULE module_;
};

}  // namespace zvsim
