/*
 * Builds the updater's settings from the environment, with the build's constants as fallback;
 * package_limit has no variable and keeps its default.
 */
#include "updater/updater_settings.hpp"

#include <cstdlib>
#include <system_error>

#include "config/build_settings.hpp"
#include "platform/resource_dir.hpp"

namespace dovex::config {

namespace {

std::string from_environment(const char* name, std::string_view fallback) {
  const char* value = std::getenv(name);
  // A variable set to an empty string counts as unset, so it cannot blank out a built-in value.
  return value && *value ? std::string(value) : std::string(fallback);
}

std::filesystem::path program_folder() {
  auto program = platform::program_path();
  // An unknown program path gives an empty folder, which the install refuses.
  return program ? program->parent_path() : std::filesystem::path();
}

}  // namespace

UpdaterSettings updater_settings() {
  UpdaterSettings settings{
      .endpoint = from_environment("DOVEX_UPDATER_ENDPOINT", kUpdaterEndpoint),
      .public_key = from_environment("DOVEX_UPDATER_PUBLIC_KEY", kUpdaterPublicKey),
      .ca_file = from_environment("DOVEX_UPDATER_CA_FILE", ""),
  };
  const char* install_dir = std::getenv("DOVEX_UPDATE_INSTALL_DIR");
  settings.install_dir =
      install_dir && *install_dir ? std::filesystem::path(install_dir) : program_folder();
  return settings;
}

}  // namespace dovex::config
