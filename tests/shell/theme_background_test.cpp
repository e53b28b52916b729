#include "shell/theme_background.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace dovex::shell {
namespace {

// The window's colour before the page draws must be the page's own, or the
// window flashes another colour: every theme of the style sheet is checked.
TEST(ThemeBackground, MatchesEveryThemeOfThePages) {
  std::ifstream file(DOVEX_SOURCE_DIR "/ui/shell/themes.css");
  ASSERT_TRUE(file) << "themes.css not found";
  std::stringstream text;
  text << file.rdbuf();
  const std::string css = text.str();
  const std::regex block(
      R"re(\[data-theme="([^"]+)"\]\s*\{[^}]*?--background:\s*(#[0-9a-fA-F]{6});)re");
  int themes = 0;
  for (auto it = std::sregex_iterator(css.begin(), css.end(), block); it != std::sregex_iterator();
       ++it) {
    EXPECT_EQ(theme_background((*it)[1].str()), (*it)[2].str()) << (*it)[1].str();
    ++themes;
  }
  EXPECT_EQ(themes, 10);
  // The default theme stands in for a missing or unknown one, as in the pages.
  EXPECT_EQ(theme_background(""), theme_background("kanagawa"));
  EXPECT_EQ(theme_background("no-such-theme"), theme_background("kanagawa"));
}

}  // namespace
}  // namespace dovex::shell
