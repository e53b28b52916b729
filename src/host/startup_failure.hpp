#pragma once

// Why the program cannot start, told to the user and not only to a standard
// error that nobody reads when the program was started from the desktop.

#include <filesystem>
#include <string>
#include <system_error>

namespace dovex::host {

struct StartupFailure {
  std::string line;         // written on standard error, e.g. "Failed to initialize database: ..."
  std::string explanation;  // what the dialog adds: the file or folder at fault, and why
};

// The data folder could not be created.
StartupFailure data_folder_failure(const std::filesystem::path& folder,
                                   const std::error_code& error);

// The database could not be opened or brought up to date; `error` is the
// database's own text.
StartupFailure database_failure(const std::filesystem::path& file, const std::string& error);

// Any other failure of the set-up: the line alone.
StartupFailure setup_failure(const std::string& message, const std::string& detail = "");

// Writes the line on standard error, shows it with the explanation in a modal
// message dialog, and ends the process with 101 once the dialog is closed.
// The texts are English: there is no database to read the language from.
[[noreturn]] void stop_at_startup(const StartupFailure& failure);

}  // namespace dovex::host
