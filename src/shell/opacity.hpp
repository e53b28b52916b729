#pragma once

// Window opacity: the alpha a window is drawn with and the text the chosen
// opacity is remembered as.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"
#include "db/db_state.hpp"
#include "util/result.hpp"

namespace dovex::shell {

inline constexpr double kMinOpacity = 0.1;
inline constexpr double kMaxOpacity = 1.0;

// The window's alpha: the opacity clamped to 0.1 .. 1.0, times 255, truncated
// (0.5 gives 127, 0.1 and below give 25). A value that is not a finite number
// gives none and leaves the window as it is, so that nothing can make a
// window vanish.
std::optional<std::uint8_t> window_alpha(double opacity);

// The opacity as it is stored: the shortest decimal text that reads back as
// the same number, positional, without a fraction when whole ("0.85", "1",
// "0.05", "1.5"). Not clamped.
std::string opacity_setting_text(double opacity);

// Sets the main window's opacity and remembers it under "window_opacity".
// When storing fails the window keeps the new opacity and the database's
// message is answered.
Status set_window_opacity(app::AppHandle& app, db::DbState& db, double opacity);

// Sets one window's opacity by its label; stores nothing.
Status apply_window_opacity(app::AppHandle& app, std::string_view label, double opacity);

}  // namespace dovex::shell
