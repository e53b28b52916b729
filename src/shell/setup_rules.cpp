/*
 * Turns stored window settings into values the start-up can use: text is parsed strictly into a
 * finite number, a size is raised to its floor, and a position is fitted to the monitors passed
 * in. The functions depend on their arguments alone and share no state. An empty optional tells
 * the caller that there is no usable value.
 */
#include "shell/setup_rules.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace dovex::shell {

std::optional<double> finite_setting_number(std::string_view text) {
  std::string_view digits = text;
  // from_chars takes no leading "+"; the setting may have one (and only one sign).
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
    // from_chars takes a minus by itself, so without this test "+-5" would read as -5.
    if (digits.starts_with('+') || digits.starts_with('-')) return std::nullopt;
  }
  if (digits.empty()) return std::nullopt;
  double value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value,
                                      std::chars_format::general);
  // from_chars succeeds on a valid prefix, so comparing the end pointer is what rejects "900px".
  if (error != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

WindowSize restored_size(double width, double height) {
  return {std::max(width, kMinWindowWidth), std::max(height, kMinWindowHeight)};
}

std::optional<WindowPlace> placed_inside(double x, double y, double width, double height,
                                         const std::vector<Monitor>& monitors) {
  if (!std::isfinite(x) || !std::isfinite(y) || monitors.empty()) return std::nullopt;
  struct Area {
    double left, top, right, bottom;
  };
  std::optional<Area> best;
  // Lower than any overlap, so the first monitor is always taken and best is set once the loop
  // ends.
  double best_overlap = -1;
  double best_distance = std::numeric_limits<double>::infinity();
  for (const Monitor& monitor : monitors) {
    // A scale of zero or less counts as 1. At scale 2, a monitor at x 1920 that is 3840 wide
    // covers 960 to 2880.
    const double s = monitor.scale > 0 ? monitor.scale : 1.0;
    const Area area{monitor.x / s, monitor.y / s, (monitor.x + double(monitor.width)) / s,
                    (monitor.y + double(monitor.height)) / s};
    const double across = std::min(x + width, area.right) - std::max(x, area.left);
    const double down = std::min(y + height, area.bottom) - std::max(y, area.top);
    const double overlap = across > 0 && down > 0 ? across * down : 0;
    // How far the window lies beside the area, when it does not overlap it.
    const double dx = std::max({area.left - (x + width), x - area.right, 0.0});
    const double dy = std::max({area.top - (y + height), y - area.bottom, 0.0});
    const double distance = dx * dx + dy * dy;
    // Distance decides only while nothing overlaps; on equal overlaps above zero the earlier
    // monitor stays.
    if (overlap > best_overlap || (overlap == 0 && best_overlap == 0 && distance < best_distance)) {
      best = area;
      best_overlap = overlap;
      best_distance = distance;
    }
  }
  // The left edge is applied last and so wins for an oversized window. In an area from 0 to 1920,
  // x 1500 with width 900 moves to 1020, while width 2000 gives -80 and then 0.
  const double placed_x = std::max(std::min(x, best->right - width), best->left);
  const double placed_y = std::max(std::min(y, best->bottom - height), best->top);
  return WindowPlace{placed_x, placed_y};
}

bool runner_window_on(const std::optional<std::string_view>& setting) {
  return !setting || *setting != "false";
}

}  // namespace dovex::shell
