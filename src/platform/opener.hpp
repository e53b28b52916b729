#pragma once

#include <string>

#include "util/result.hpp"

namespace dovex::platform {

// Starts `xdg-open` with the path as its one argument (never through a shell)
// and does not wait for it. Fails only when the program cannot be started:
// "<step>: <system text> (os error <code>)".
Status open_with_desktop(const std::string& path);

}  // namespace dovex::platform
