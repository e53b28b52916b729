#pragma once

// The updater's settings as this run uses them: the build's values
// (build_settings.hpp), each replaced by its environment variable when set.
//
//   DOVEX_UPDATER_ENDPOINT     the update manifest's HTTPS address
//   DOVEX_UPDATER_PUBLIC_KEY   the minisign public key (Base64 of the key file)
//   DOVEX_UPDATER_CA_FILE      a PEM file of trusted certificates (default: the system's)
//   DOVEX_UPDATE_INSTALL_DIR   the program folder an update replaces (default: the
//                              folder of the running program)

#include <cstdint>
#include <filesystem>
#include <string>

namespace dovex::config {

// The largest update package downloaded: a longer one is refused when its
// head announces it, or when the bytes received pass it, never written in full.
inline constexpr std::uint64_t kUpdatePackageLimit = 512ull * 1024 * 1024;

struct UpdaterSettings {
  std::string endpoint;
  std::string public_key;
  std::string ca_file;                                // empty: the system's certificate store
  std::filesystem::path install_dir;                  // empty when the program's folder is unknown
  std::uint64_t package_limit = kUpdatePackageLimit;  // bytes
};

// Read afresh at each call.
UpdaterSettings updater_settings();

}  // namespace dovex::config
