#include "shell/setup_rules.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace dovex::shell {

std::optional<double> finite_setting_number(std::string_view text) {
  std::string_view digits = text;
  // from_chars takes no leading "+"; the setting may have one (and only one sign).
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
    if (digits.starts_with('+') || digits.starts_with('-')) return std::nullopt;
  }
  if (digits.empty()) return std::nullopt;
  double value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value,
                                      std::chars_format::general);
  if (error != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

WindowSize restored_size(double width, double height) {
  return {std::max(width, kMinWindowWidth), std::max(height, kMinWindowHeight)};
}

bool is_on_some_monitor(double x, double y, const std::vector<Monitor>& monitors) {
  for (const Monitor& monitor : monitors) {
    const double s = monitor.scale;
    const double left = monitor.x / s;
    const double top = monitor.y / s;
    const double right = left + monitor.width / s;
    const double bottom = top + monitor.height / s;
    if (x + 100 > left && x < right && y + 50 > top && y < bottom) return true;
  }
  return false;
}

bool runner_window_on(const std::optional<std::string_view>& setting) {
  return !setting || *setting != "false";
}

}  // namespace dovex::shell
