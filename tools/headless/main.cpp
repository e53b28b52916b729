// dovex-headless: the core and its dispatcher behind JSON lines on stdin and
// stdout, for end-to-end tests and scripting. Start-up is the desktop
// program's, minus every step that needs a window.

#include <fmt/format.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "commands/dispatcher.hpp"
#include "commands/launch_hooks.hpp"
#include "commands/shared_states.hpp"
#include "db/db_state.hpp"
#include "headless_host.hpp"
#include "platform/data_folder_lock.hpp"
#include "platform/user_folders.hpp"

namespace {

using namespace dovex;

constexpr const char* kAppIdentifier = "com.dovex.app";
constexpr const char* kDatabaseFile = "dovex.db";

// A start-up step that fails leaves nothing to serve: the message is for
// whoever started the program.
[[noreturn]] void exit_with(const std::string& message) {
  fmt::print(stderr, "{}\n", message);
  std::exit(1);
}

// "$XDG_DATA_HOME/com.dovex.app", or under "$HOME/.local/share"; created when missing.
std::filesystem::path app_data_dir() {
  const std::string data_home = platform::read_user_folders().localappdata;
  if (data_home.empty()) exit_with("Failed to get app data dir");
  const std::filesystem::path folder = std::filesystem::path(data_home) / kAppIdentifier;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) exit_with(fmt::format("Failed to create app data dir: {}", error.message()));
  return folder;
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path data_dir = app_data_dir();
  auto db = db::init_db(data_dir / kDatabaseFile);
  if (!db) exit_with(fmt::format("Failed to initialize database: {}", db.error()));
  // Held for the program's life: runs left "running" and prompts left "opened"
  // are taken back only when no other program works on this folder (they may
  // be its live runs and the prompts its runner window holds).
  auto folder_lock = platform::DataFolderLock::acquire(
      data_dir / platform::kDataFolderLockName, [&] { commands::recover_earlier_program(**db); });
  if (!folder_lock) exit_with(fmt::format("Failed to lock app data dir: {}", folder_lock.error()));

  // Worker threads write stdout under the host's lock; tied to stdin, every
  // read would flush stdout outside that lock.
  std::ios::sync_with_stdio(false);
  std::cin.tie(nullptr);

  headless::HeadlessHost host(commands::build_command_table(), std::cout);
  // Its own arguments are read as the desktop program's: launch files and "--tray".
  host.run_setup(std::move(*db), std::vector<std::string>(argv, argv + argc));
  // A reader that goes away must not end the program mid-command.
  std::signal(SIGPIPE, SIG_IGN);

  std::string line;
  while (std::getline(std::cin, line)) host.handle_line(line);
  host.wait_for_pending_answers();
  // Runs still going are ended and every thread that uses the host is joined
  // before the host goes; the database's log is then folded into its file.
  commands::shut_down_shared_states(host.states());
  std::cout.flush();
  return 0;
}
