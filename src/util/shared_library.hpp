#pragma once

// A system library the program loads itself when it first needs it, instead
// of naming it to the loader: every start would otherwise map and link it
// (and what it brings) for a feature most starts never use. Loaded once and
// kept for the program's life, since such libraries hold global state.

#include <string>

namespace dovex {

class SharedLibrary {
 public:
  // `name` is the library's file name as the loader finds it (its soname).
  explicit SharedLibrary(const char* name);
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // Sets `function` to the library's symbol; a symbol it lacks (or a library
  // that did not load) leaves it null and the reason in error().
  template <class Function>
  void find(const char* symbol, Function& function) {
    function = reinterpret_cast<Function>(address_of(symbol));
  }

  // Empty while the library and every symbol asked for were found.
  const std::string& error() const { return error_; }
  bool ok() const { return error_.empty(); }

 private:
  void* address_of(const char* symbol);

  const char* name_;
  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace dovex
