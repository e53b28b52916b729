#include "util/shared_library.hpp"

#include <dlfcn.h>
#include <fmt/format.h>

namespace dovex {

SharedLibrary::SharedLibrary(const char* name) : name_(name) {
  // Every symbol is bound now, so a missing one shows here rather than as a
  // crash at its first call; local, so its names never take the place of
  // the program's own.
  handle_ = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* reason = ::dlerror();
    error_ = reason ? reason : fmt::format("{} could not be loaded", name);
  }
}

void* SharedLibrary::address_of(const char* symbol) {
  if (!handle_) return nullptr;
  void* address = ::dlsym(handle_, symbol);
  if (!address && error_.empty()) error_ = fmt::format("{} lacks {}", name_, symbol);
  return address;
}

}  // namespace dovex
