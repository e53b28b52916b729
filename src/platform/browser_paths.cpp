#include "platform/browser_paths.hpp"

#include <cstdlib>
#include <filesystem>

namespace dovex::platform {

BrowserInstallTable browser_install_paths() {
  const char* root_setting = std::getenv("DOVEX_BROWSER_ROOT");
  std::filesystem::path root = root_setting && *root_setting ? root_setting : "/";
  auto under_root = [&](std::string_view absolute) {
    return (root / std::filesystem::path(absolute).relative_path()).string();
  };
  return {
      {"chrome",
       {under_root("/opt/google/chrome/chrome"), under_root("/usr/bin/google-chrome-stable")}},
      {"msedge",
       {under_root("/opt/microsoft/msedge/msedge"),
        under_root("/usr/bin/microsoft-edge-stable")}},
  };
}

}  // namespace dovex::platform
