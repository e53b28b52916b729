#include "execution/run_fonts.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/scoped_state.hpp"
#include "support/temp_dir.hpp"

namespace dovex::testing {
namespace {

using Settings = std::vector<std::pair<std::string, std::string>>;

// A run points fontconfig and matplotlib at the environment's files, but never
// hides what the user chose: a variable of their own, or a matplotlibrc in
// matplotlib's configuration folder (which MATPLOTLIBRC would take precedence
// over).
TEST(RunFontSettings, PointAtTheEnvironmentsFilesUnlessTheUserChose) {
  TempDir temp;
  const auto environment = temp / "python";
  const std::string fonts = temp.write("python/fonts.conf", "<fontconfig/>").string();
  const std::string rc = temp.write("python/matplotlibrc", "font.family: sans-serif\n").string();
  temp.write("config/matplotlib/matplotlibrc", "font.size: 12\n");
  const auto interpreter = environment / "bin" / "python3";
  struct Case {
    std::string name;
    std::optional<std::string> fontconfig_file;
    std::optional<std::string> matplotlibrc;
    std::optional<std::string> config_home;  // XDG_CONFIG_HOME
    Settings expected;
  };
  const std::vector<Case> cases = {
      {"nothing of the user's",
       std::nullopt,
       std::nullopt,
       (temp / "empty").string(),
       {{"FONTCONFIG_FILE", fonts}, {"MATPLOTLIBRC", rc}}},
      {"the user's own fontconfig file", "/home/u/fonts.conf", std::nullopt,
       (temp / "empty").string(), Settings{{"MATPLOTLIBRC", rc}}},
      {"the user's own MATPLOTLIBRC", std::nullopt, "/home/u/rc", (temp / "empty").string(),
       Settings{{"FONTCONFIG_FILE", fonts}}},
      {"a matplotlibrc in the user's configuration folder", std::nullopt, std::nullopt,
       (temp / "config").string(), Settings{{"FONTCONFIG_FILE", fonts}}},
  };
  ScopedEnvVar config_dir("MPLCONFIGDIR", std::nullopt);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnvVar fontconfig("FONTCONFIG_FILE", c.fontconfig_file);
    ScopedEnvVar matplotlibrc("MATPLOTLIBRC", c.matplotlibrc);
    ScopedEnvVar config_home("XDG_CONFIG_HOME", c.config_home);
    EXPECT_EQ(execution::run_font_settings(interpreter), c.expected);
  }
  // An environment without the files leaves the run's fonts to the system.
  EXPECT_EQ(execution::run_font_settings(temp / "other" / "bin" / "python3"), Settings{});
}

}  // namespace
}  // namespace dovex::testing
