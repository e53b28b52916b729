/*
 * Turns a fractional opacity into the 8-bit alpha put on a window and, for the main window, into
 * the text kept in the settings; the text holds the unclamped number, so 0.05 is stored as "0.05"
 * although the window is drawn with alpha 25.
 */
#include "shell/opacity.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "db/settings.hpp"

namespace dovex::shell {

std::optional<std::uint8_t> window_alpha(double opacity) {
  // std::clamp would pass a NaN on, and casting that to an integer is undefined, so this test
  // comes first.
  if (!std::isfinite(opacity)) return std::nullopt;
  const double scaled = std::clamp(opacity, kMinOpacity, kMaxOpacity) * 255.0;
  return static_cast<std::uint8_t>(std::trunc(std::min(255.0, std::max(0.0, scaled))));
}

std::string opacity_setting_text(double opacity) {
  // Fixed notation of the largest double needs a little over 300 digits.
  std::array<char, 400> buffer{};
  auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), opacity,
                                    std::chars_format::fixed);
  if (error != std::errc{}) return "NaN";
  return std::string(buffer.data(), end);
}

Status apply_window_opacity(app::AppHandle& app, std::string_view label, double opacity) {
  auto alpha = window_alpha(opacity);
  if (!alpha) return fail("Opacity must be a finite number");
  return app.set_window_alpha(label, *alpha);
}

Status set_window_opacity(app::AppHandle& app, db::DbState& db, double opacity) {
  // A failure returns here, so an opacity that could not be applied is not stored.
  DOVEX_CHECK(apply_window_opacity(app, "main", opacity));
  return db::upsert_setting(db, "window_opacity", opacity_setting_text(opacity));
}

}  // namespace dovex::shell
