/*
 * Finds installed browsers by probing a table of fixed paths below a configurable root. The
 * overloads without a table build one on each call, so a changed environment shows in the next
 * answer. A channel resolves to its first existing path, and both the check and the channel
 * fallback rest on that probe. Nothing is cached between calls.
 */
#include "platform/browser_paths.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

namespace dovex::platform {

BrowserInstallTable browser_install_paths() {
  const char* root_setting = std::getenv("DOVEX_BROWSER_ROOT");
  // An empty value counts as unset.
  std::filesystem::path root = root_setting && *root_setting ? root_setting : "/";
  auto under_root = [&](std::string_view absolute) {
    // Joining an absolute path would discard the root, so its leading slash goes first: root
    // "/tmp/m" and "/usr/bin/chromium" give "/tmp/m/usr/bin/chromium".
    return (root / std::filesystem::path(absolute).relative_path()).string();
  };
  return {
      // Debian's Chromium last: Google Chrome is taken when both are there.
      {"chrome",
       {under_root("/opt/google/chrome/chrome"), under_root("/usr/bin/google-chrome-stable"),
        under_root("/usr/bin/chromium")}},
      {"msedge",
       {under_root("/opt/microsoft/msedge/msedge"), under_root("/usr/bin/microsoft-edge-stable")}},
  };
}

namespace {

// The channels check_browser takes, in its order.
constexpr std::array<std::string_view, 2> kCheckedChannels = {"chrome", "msedge"};

// Existence alone counts: neither the kind of entry nor its version matters.
bool exists(const std::string& path) {
  struct stat status {};
  // stat follows links, so a dangling link counts as missing, as does a path that cannot be
  // reached.
  return ::stat(path.c_str(), &status) == 0;
}

}  // namespace

std::optional<std::string> browser_executable(std::string_view channel,
                                              const BrowserInstallTable& table) {
  for (const auto& browser : table) {
    if (browser.channel != channel) continue;
    for (const auto& path : browser.paths) {
      if (exists(path)) return path;
    }
  }
  return std::nullopt;
}

std::optional<std::string> browser_executable(std::string_view channel) {
  return browser_executable(channel, browser_install_paths());
}

bool browser_installed(std::string_view channel, const BrowserInstallTable& table) {
  return browser_executable(channel, table).has_value();
}

bool browser_installed(std::string_view channel) {
  return browser_installed(channel, browser_install_paths());
}

std::vector<std::string> browser_search_order(const BrowserInstallTable& table) {
  std::vector<std::string> order;
  // The channel list sets the order, not the table; entries of other channels are left out.
  for (std::string_view channel : kCheckedChannels) {
    for (const auto& browser : table) {
      if (browser.channel == channel)
        order.insert(order.end(), browser.paths.begin(), browser.paths.end());
    }
  }
  return order;
}

Result<std::string> check_browser(const BrowserInstallTable& table) {
  for (std::string_view channel : kCheckedChannels) {
    if (browser_installed(channel, table)) return std::string(channel);
  }
  return fail(std::string(kNoBrowserFound));
}

Result<std::string> check_browser() {
  return check_browser(browser_install_paths());
}

Result<std::string> resolve_browser_channel(std::string_view channel,
                                            const BrowserInstallTable& table) {
  if (browser_installed(channel, table)) return std::string(channel);
  // An unknown or uninstalled channel falls back: "msedge" without Edge gives "chrome" if that is
  // installed. It fails only when neither is.
  return check_browser(table);
}

Result<std::string> resolve_browser_channel(std::string_view channel) {
  return resolve_browser_channel(channel, browser_install_paths());
}

}  // namespace dovex::platform
