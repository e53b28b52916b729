#pragma once

// Why the program cannot start, shown to the user and not only written on a
// standard error that nobody reads when the program was started from the
// desktop.

#include "commands/startup.hpp"

namespace dovex::host {

// Writes the line on standard error, shows it with the explanation in a modal
// message dialog (when there is a display), and ends the process with 101 once
// the dialog is closed.
// The texts are English: there is no database to read the language from.
[[noreturn]] void stop_at_startup(const commands::StartupFailure& failure);

}  // namespace dovex::host
