#pragma once

// The rules by which the start-up restores the main window from the user's
// settings: which stored texts count as numbers, the size floor, and where a
// saved position puts the window on the monitors there are now.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace dovex::shell {

inline constexpr double kMinWindowWidth = 900;
inline constexpr double kMinWindowHeight = 600;

// A stored text as a number: a decimal floating-point number written in full
// (optional sign, digits with optional fraction and exponent). Blanks, other
// characters, and values that are not finite (inf, nan) give none: such a
// value can only come from a damaged or hand-edited setting and must never
// size or move a window.
std::optional<double> finite_setting_number(std::string_view text);

struct WindowSize {
  double width;
  double height;
  bool operator==(const WindowSize&) const = default;
};

// A stored size never makes the window smaller than its minimum.
WindowSize restored_size(double width, double height);

struct Monitor {
  std::int32_t x = 0, y = 0;            // physical pixels, virtual-screen coordinates
  std::uint32_t width = 0, height = 0;  // physical pixels, the full area
  double scale = 1.0;
};

struct WindowPlace {
  double x;
  double y;
  bool operator==(const WindowPlace&) const = default;
};

// Where a window of that size (logical pixels) goes for its saved position:
// on the monitor it overlaps most (the nearest when it overlaps none), moved
// just enough to lie whole inside that monitor's area (each monitor converted
// to logical pixels with its own scale); a window larger than the area keeps
// its top left corner inside. None without monitors, or for a position that
// is not finite.
std::optional<WindowPlace> placed_inside(double x, double y, double width, double height,
                                         const std::vector<Monitor>& monitors);

// Whether the runner window takes launches: off only for exactly "false".
bool runner_window_on(const std::optional<std::string_view>& setting);

}  // namespace dovex::shell
