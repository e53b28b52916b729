#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace dovex::platform {

// Where each supported browser is looked for, in the order tried.
struct BrowserInstallPaths {
  std::string channel;  // "chrome" or "msedge"
  std::vector<std::string> paths;
};

using BrowserInstallTable = std::vector<BrowserInstallPaths>;

// The fixed install places of Google Chrome and Microsoft Edge on Linux, each
// below the folder named by DOVEX_BROWSER_ROOT ("/" when unset), so tests can
// lay out a machine of their own.
BrowserInstallTable browser_install_paths();

}  // namespace dovex::platform
