/*
 * Looks a theme up by its exact, case-sensitive id in a fixed table; the views it returns point at
 * string literals, so they stay valid for the whole run.
 */
#include "shell/theme_background.hpp"

#include <array>
#include <utility>

namespace dovex::shell {

namespace {

// The pages' themes and their "--background" colours, first the default.
constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kBackgrounds{{
    {"kanagawa", "#0a0a0a"},
    {"midnight", "#0b0d1a"},
    {"forest", "#0a100c"},
    {"amber", "#0e0c0a"},
    {"nord", "#2e3440"},
    {"monokai", "#272822"},
    {"rosepine", "#191724"},
    {"snow", "#ffffff"},
    {"solarized", "#fdf6e3"},
    {"catppuccin-latte", "#eff1f5"},
}};

}  // namespace

std::string_view theme_background(std::string_view theme) {
  for (const auto& [id, colour] : kBackgrounds) {
    if (id == theme) return colour;
  }
  // This gives the table's order a meaning: its first entry answers for unknown ids.
  return kBackgrounds.front().second;
}

}  // namespace dovex::shell
