#include "commands/browser_commands.hpp"

#include <sys/stat.h>

#include "db/scripts.hpp"

namespace dovex::commands {

namespace {

// Existence alone counts: neither the kind of entry nor its version matters.
bool exists(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

}  // namespace

bool browser_installed(std::string_view channel, const platform::BrowserInstallTable& table) {
  for (const auto& browser : table) {
    if (browser.channel != channel) continue;
    for (const auto& path : browser.paths) {
      if (exists(path)) return true;
    }
  }
  return false;
}

bool browser_installed(std::string_view channel) {
  return browser_installed(channel, platform::browser_install_paths());
}

Result<std::string> check_browser(const platform::BrowserInstallTable& table) {
  for (std::string_view channel : {"chrome", "msedge"}) {
    if (browser_installed(channel, table)) return std::string(channel);
  }
  return fail(std::string(kNoBrowserFound));
}

Result<std::string> check_browser() { return check_browser(platform::browser_install_paths()); }

Result<std::string> resolve_browser_channel(std::string_view channel,
                                            const platform::BrowserInstallTable& table) {
  if (browser_installed(channel, table)) return std::string(channel);
  return check_browser(table);
}

Result<std::string> resolve_browser_channel(std::string_view channel) {
  return resolve_browser_channel(channel, platform::browser_install_paths());
}

Status set_browser_channel(db::DbState& db, const std::string& id, const std::string& channel) {
  return db::update_script_browser_channel(db, id, channel);
}

Status set_browser_keep_open(db::DbState& db, const std::string& id, bool keep_open) {
  return db::update_script_browser_keep_open(db, id, keep_open);
}

}  // namespace dovex::commands
