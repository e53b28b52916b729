#pragma once

#include <string_view>

namespace dovex::shell {

// The background colour ("#rrggbb") of a theme of the pages, for the window
// to show before its page has drawn: the first theme's for an unknown or
// missing one, as the pages themselves fall back.
std::string_view theme_background(std::string_view theme);

}  // namespace dovex::shell
