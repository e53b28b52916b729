#pragma once

// Which host commands the windows may call. A capability grants permissions
// of the manifests to windows; resolving it expands every set down to its
// permissions and files one grant per command under the command's key
// "plugin:<module>|<command>". The gate then answers a call from the table.

#include <cstddef>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/permissions.hpp"
#include "util/result.hpp"

namespace dovex::config {

// The windows a capability reaches, as glob patterns over labels.
struct Grant {
  bool local_origin = true;  // only pages the application serves itself
  std::vector<std::string> window_patterns;
  std::vector<std::string> webview_patterns;
  std::optional<std::size_t> scope_id;  // into Authority::command_scopes

  bool operator==(const Grant&) const = default;
};

struct ResolvedScope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;

  bool operator==(const ResolvedScope&) const = default;
};

struct Capability {
  std::string identifier;
  bool local_origin = true;
  std::vector<std::string> window_patterns;
  std::vector<std::string> webview_patterns;
  // "<manifest key>:<permission or set>", e.g. "core:window:allow-close".
  std::vector<std::string> permissions;
};

struct Authority {
  std::map<std::string, Manifest> manifests;
  std::map<std::string, std::vector<Grant>> allowed;
  std::map<std::string, std::vector<Grant>> denied;
  std::map<std::size_t, ResolvedScope> command_scopes;
  // Scopes of granted permissions that name no command, by module: they bound
  // every command of that module.
  std::map<std::string, ResolvedScope> global_scopes;
  // The application ships no manifest of its own commands: they pass unchecked.
  bool application_permissions = false;
};

inline constexpr std::string_view kHostCommandPrefix = "plugin:";
// The framework's own channel read-back; pages cannot work without it.
inline constexpr std::string_view kFetchChannelDataCommand = "plugin:__internal|fetch_channel_data";

// The one capability of this application: what "main" and "runner" may call.
Capability builtin_capability();

// Fails on a reference to a manifest, permission or set that does not exist,
// and on sets that contain themselves.
Result<Authority> resolve_authority(std::map<std::string, Manifest> manifests,
                                    std::span<const Capability> capabilities);

// The built-in manifests resolved with the built-in capability.
Authority builtin_authority();

// Whole-label glob: "*" stands for any run of characters, "?" for one.
bool label_matches(std::string_view pattern, std::string_view label);

// Admits an application command (no "plugin:" prefix) unchecked; refuses a
// host command under a denial; admits one a grant gives to this window (its
// webview carries the same label) and this kind of page; refuses the rest
// with "Command <command> not allowed by ACL".
Status check_command_access(const Authority& authority, std::string_view command,
                            std::string_view window_label, bool local_page);

}  // namespace dovex::config
