#pragma once

#include <string>

#include "db/db_state.hpp"
#include "platform/browser_paths.hpp"

namespace dovex::commands {

inline constexpr std::string_view kNoBrowserFound = "NO_BROWSER_FOUND";
// The channel taken when no browser is found but a channel is needed anyway.
inline constexpr std::string_view kDefaultBrowserChannel = "chrome";

// Whether the browser of the channel ("chrome" or "msedge", exactly) exists at
// one of its install paths. Probed afresh on every call.
bool browser_installed(std::string_view channel, const platform::BrowserInstallTable& table);
bool browser_installed(std::string_view channel);

// "chrome" when Chrome is installed, else "msedge" when Edge is, else NO_BROWSER_FOUND.
Result<std::string> check_browser(const platform::BrowserInstallTable& table);
Result<std::string> check_browser();

// The channel a browser script runs with: its own when installed, otherwise
// whatever check_browser finds.
Result<std::string> resolve_browser_channel(std::string_view channel,
                                            const platform::BrowserInstallTable& table);
Result<std::string> resolve_browser_channel(std::string_view channel);

Status set_browser_channel(db::DbState& db, const std::string& id, const std::string& channel);
Status set_browser_keep_open(db::DbState& db, const std::string& id, bool keep_open);

}  // namespace dovex::commands
