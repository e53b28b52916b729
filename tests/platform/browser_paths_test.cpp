/*
 * Checks which program browser_executable picks for a channel, depending on what is installed.
 * Each case lays empty files in a temporary folder that DOVEX_BROWSER_ROOT names as the root, so
 * browsers on the real machine do not count. The answer is a path under that root, or nothing when
 * none of the channel's places exists.
 */
#include "platform/browser_paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/scoped_state.hpp"
#include "support/temp_dir.hpp"

namespace dovex::platform {
namespace {

// The program a channel's run starts: the first of its places that exists, so
// Google Chrome is taken before Debian's Chromium.
TEST(BrowserExecutable, TheFirstInstalledPlaceOfTheChannel) {
  struct Case {
    std::vector<std::string> installed;
    std::string channel;
    std::optional<std::string> executable;
  };
  const std::vector<Case> cases = {
      {{}, "chrome", std::nullopt},
      {{"/usr/bin/chromium"}, "chrome", "/usr/bin/chromium"},
      {{"/usr/bin/chromium", "/usr/bin/google-chrome-stable"},
       "chrome",
       "/usr/bin/google-chrome-stable"},
      {{"/usr/bin/chromium", "/opt/google/chrome/chrome", "/usr/bin/google-chrome-stable"},
       "chrome",
       "/opt/google/chrome/chrome"},
      {{"/usr/bin/chromium"}, "msedge", std::nullopt},
      {{"/usr/bin/microsoft-edge-stable"}, "msedge", "/usr/bin/microsoft-edge-stable"},
  };
  for (const Case& c : cases) {
    testing::TempDir machine;
    testing::ScopedEnvVar root("DOVEX_BROWSER_ROOT", machine.path().string());
    for (const std::string& path : c.installed) {
      // relative_path drops the leading "/", giving "usr/bin/chromium" for "/usr/bin/chromium".
      // Joined with an absolute path, the temporary folder would be discarded and the real
      // location used.
      machine.write(std::filesystem::path(path).relative_path(), "");
    }
    std::optional<std::string> expected;
    if (c.executable)
      expected = (machine.path() / std::filesystem::path(*c.executable).relative_path()).string();
    EXPECT_EQ(browser_executable(c.channel), expected)
        << c.channel << " with " << c.installed.size();
  }
}

}  // namespace
}  // namespace dovex::platform
