#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace dovex::platform {

inline constexpr std::string_view kNoBrowserFound = "NO_BROWSER_FOUND";
// The channel taken when no browser is found but a channel is needed anyway.
inline constexpr std::string_view kDefaultBrowserChannel = "chrome";

// Where each supported browser is looked for, in the order tried.
struct BrowserInstallPaths {
  std::string channel;  // "chrome" or "msedge"
  std::vector<std::string> paths;
};

using BrowserInstallTable = std::vector<BrowserInstallPaths>;

// The fixed install places of Google Chrome and Microsoft Edge on Linux, and
// Debian's Chromium as the last place of "chrome", each below the folder named
// by DOVEX_BROWSER_ROOT ("/" when unset), so tests can lay out a machine of
// their own.
BrowserInstallTable browser_install_paths();

// Every install place of the table, in the order check_browser tries them
// (nothing is probed).
std::vector<std::string> browser_search_order(const BrowserInstallTable& table);

// The first install place of the channel's browser that exists: the program
// a run of that channel starts. Probed afresh on every call.
std::optional<std::string> browser_executable(std::string_view channel,
                                              const BrowserInstallTable& table);
std::optional<std::string> browser_executable(std::string_view channel);

// Whether the browser of the channel ("chrome" or "msedge", exactly) exists at
// one of its install paths. Probed afresh on every call.
bool browser_installed(std::string_view channel, const BrowserInstallTable& table);
bool browser_installed(std::string_view channel);

// "chrome" when Chrome is installed, else "msedge" when Edge is, else NO_BROWSER_FOUND.
Result<std::string> check_browser(const BrowserInstallTable& table);
Result<std::string> check_browser();

// The channel a browser script runs with: its own when installed, otherwise
// whatever check_browser finds.
Result<std::string> resolve_browser_channel(std::string_view channel,
                                            const BrowserInstallTable& table);
Result<std::string> resolve_browser_channel(std::string_view channel);

}  // namespace dovex::platform
