#pragma once

// The program's own updater: the manifest at the update endpoint names the
// latest version and, per platform, the package's HTTPS address and its
// minisign signature (README: "Updates"). A newer version is downloaded with
// the proxy and headers of the check that found it, verified against the
// built-in public key, unpacked beside the program folder and swapped in.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "updater/updater_settings.hpp"
#include "util/result.hpp"

namespace dovex::shell {

inline constexpr std::string_view kUpdatePlatform = "linux-x86_64";

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct UpdateCheckOptions {
  std::chrono::milliseconds timeout{30000};
  HttpHeaders headers;
  std::optional<std::string> proxy;
};

// An offered update, with what the download needs to reach it the same way.
struct UpdateDescriptor {
  std::string current_version;
  std::string version;
  std::string notes;
  std::string pub_date;
  std::string url;
  std::string signature;  // the text of the package's ".minisig" file
  nlohmann::ordered_json raw_manifest;
  UpdateCheckOptions reached_with;
};

// The descriptor as the page receives it (camelCase ad-hoc answer).
nlohmann::ordered_json to_json(const UpdateDescriptor& update, std::uint64_t id);

// Reads a manifest; none when it offers nothing newer than `current_version`.
Result<std::optional<UpdateDescriptor>> read_update_manifest(std::string_view body,
                                                             std::string_view current_version);

// Fetches the endpoint's manifest. A stop asked for ends the request (and
// fails the check) within about a second.
Result<std::optional<UpdateDescriptor>> check_for_update(const config::UpdaterSettings& settings,
                                                         std::string_view current_version,
                                                         const UpdateCheckOptions& options,
                                                         std::stop_token stop = {});

struct DownloadProgress {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::size_t chunk_length)> progress;
  std::function<void()> finished;
};

// Downloads, verifies and installs the update into `settings.install_dir`.
// Nothing is installed unless the signature holds; on every failure the
// program folder is left as it was, a stop asked for during the download
// included.
Status download_and_install(const UpdateDescriptor& update, const config::UpdaterSettings& settings,
                            std::chrono::milliseconds timeout, const DownloadProgress& events,
                            std::stop_token stop = {});

}  // namespace dovex::shell
