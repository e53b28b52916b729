#pragma once

// The program's desktop entry: how the desktop's menus and file managers
// start it, and that it opens launch files (".dovexrun"), whose type the
// shared MIME database learns from desktop/dovex.xml.

#include <string>
#include <string_view>

namespace dovex::platform {

// The type of launch files in the shared MIME database.
inline constexpr std::string_view kLaunchFileMimeType = "application/x-dovexrun";
inline constexpr std::string_view kDesktopEntryFileName = "dovex.desktop";

// The entry for the program at that path: its command takes the files it is
// given ("%F"), so opening launch files starts the program with their paths,
// or hands them to the program already running. The path's bytes that are
// not UTF-8 are replaced, as a desktop entry holds only UTF-8.
std::string application_entry(std::string_view program_path);

}  // namespace dovex::platform
