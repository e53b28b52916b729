#pragma once

// Starting with the user's session, hidden in the notification area: an XDG
// autostart entry, "$XDG_CONFIG_HOME/autostart/dovex.desktop", whose command
// is the running program's path, quoted, followed by "--tray".
//
// The entry is the only state: every query reads the folder again. An entry
// that names another copy of the program also counts as enabled; one the
// desktop switched off (hidden, or its autostart disabled) does not.
//
// Errors are the failing step's name and the system's text, e.g.
// "create_subkey: Permission denied (os error 13)".

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace dovex::platform {

inline constexpr std::string_view kAutostartFileName = "dovex.desktop";

// The autostart folder of the user's configuration folder.
std::filesystem::path autostart_folder();

// One argument of a desktop entry's command line, as the "Exec" key holds it:
// always double-quoted, with the characters the quoting rules and the key
// file's escapes reserve written so that any path comes back unchanged.
std::string desktop_exec_argument(std::string_view argument);

// The whole entry for the program at that path.
std::string autostart_entry(std::string_view program_path);

// Writes the entry for the running program (replacing any earlier one).
Status enable_autostart();
// The same for a given program; the path's bytes that are not UTF-8 are
// replaced, as a desktop entry holds only UTF-8.
Status enable_autostart_for(const std::filesystem::path& program);

// Removes the entry. Succeeds when there was none; an entry that cannot be
// removed is an error ("delete_value: ..."), so that a switched-off autostart
// never silently stays on.
Status disable_autostart();

// Whether the entry exists as a readable file that the desktop has not
// switched off ("Hidden=true", "X-GNOME-Autostart-enabled=false").
Result<bool> is_autostart_enabled();

}  // namespace dovex::platform
