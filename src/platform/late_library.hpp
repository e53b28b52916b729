#pragma once

// A shared library the program loads when it first needs it rather than at
// its start: what only a few features use (HTTPS, desktop notifications, the
// notification-area icon) then costs a start nothing. The build names each
// such library and keeps it in the licence records.

#include <dlfcn.h>
#include <fmt/format.h>

#include <string>

namespace dovex::platform {

class LateLibrary {
 public:
  // Loads it; kept loaded for the program's life (its global state lives in
  // it, and functions taken from it are never let go).
  explicit LateLibrary(const char* name) : name_(name) {
    handle_ = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
      const char* error = ::dlerror();
      error_ = error ? error : fmt::format("{} could not be loaded", name);
    }
  }

  // Fills `function` with the symbol; the first one missing is the library's
  // error.
  template <class Function>
  void find(const char* symbol, Function& function) {
    function = handle_ ? reinterpret_cast<Function>(::dlsym(handle_, symbol)) : nullptr;
    if (!function && error_.empty()) error_ = fmt::format("{} lacks {}", name_, symbol);
  }

  // Why it cannot be used; empty once it is loaded with every symbol asked for.
  const std::string& error() const { return error_; }

 private:
  const char* name_;
  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace dovex::platform
