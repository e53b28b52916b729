#pragma once

// The start-up steps both programs take before anything else, written once:
// the data folder found and created, the database opened, the folder's lock
// taken and what an ended program left behind recovered. A step that fails
// ends the start; the desktop program shows its texts in a dialog,
// dovex-headless writes its line on standard error.

#include <expected>
#include <filesystem>
#include <string>

#include "db/db_state.hpp"
#include "platform/data_folder_lock.hpp"

namespace dovex::commands {

// The database file in the data folder.
inline constexpr const char* kDatabaseFileName = "dovex.db";

// Why the program cannot start, told to the user and not only to a standard
// error that nobody reads when the program was started from the desktop.
struct StartupFailure {
  std::string line;  // written on standard error, e.g. "Failed to initialize database: ..."
  std::string
      explanation;  // what a dialog adds: the file or folder at fault, and why; may be empty
};

// A failure of the set-up without a file or folder to name: the line alone,
// "message: detail" when there is a detail.
StartupFailure setup_failure(const std::string& message, const std::string& detail = "");

// A later start that found the program running but could not hand its
// arguments over to it in time: it ends rather than run as a second program on
// the same data folder. `reason` is the single-instance claim's.
StartupFailure hand_over_failure(const std::string& reason);

struct OpenDataFolder {
  db::DbHandle db;
  platform::DataFolderLock lock;  // held for the program's life
};

// `data_home` is the user's data folder (read_user_folders().localappdata);
// the program's is "<data_home>/<identifier>", created when missing. In this
// order, each failure ending the start: that folder, the database in it, then
// the folder's lock. Runs left "running" without a record and prompts left
// "opened" are taken back (recover_earlier_program) only when no other
// program works on the folder: they may be its live runs and the prompts its
// runner window holds. The runs whose records nobody holds are finished after
// every start, on a thread (run_launch_setup).
std::expected<OpenDataFolder, StartupFailure> open_data_folder(const std::string& data_home,
                                                               const std::string& identifier);

}  // namespace dovex::commands
