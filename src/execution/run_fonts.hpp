#pragma once

// The font settings of the environment scripts run with: fontconfig's file
// that maps the family names of Windows fonts to installed ones, and the
// matplotlibrc whose default fonts draw Japanese text.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace dovex::execution {

// The variables a run gets from the Python environment holding `interpreter`
// (<environment>/bin/python3): FONTCONFIG_FILE and MATPLOTLIBRC, for the files
// the environment has, each unless the user's own environment already chose
// (a variable of its own, or a matplotlibrc in matplotlib's configuration
// folder, which the variable would hide).
std::vector<std::pair<std::string, std::string>> run_font_settings(
    const std::filesystem::path& interpreter);

}  // namespace dovex::execution
