/*
 * Resolves the program's own path once and derives the resource folder from it, unless the
 * environment names one.
 */
#include "platform/resource_dir.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <system_error>

namespace dovex::platform {

Result<std::filesystem::path> program_path() {
  // A failure is kept too: later calls return it without reading again.
  static const Result<std::filesystem::path> path = []() -> Result<std::filesystem::path> {
    std::error_code error;
    auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
      return fail(fmt::format("current_exe: {} (os error {})", error.message(), error.value()));
    return program;
  }();
  return path;
}

Result<std::filesystem::path> program_resource_dir() {
  // An empty value counts as unset.
  if (const char* setting = std::getenv("DOVEX_RESOURCE_DIR"); setting && *setting) {
    return std::filesystem::path(setting);
  }
  return DOVEX_TRY(program_path()).parent_path();
}

}  // namespace dovex::platform
