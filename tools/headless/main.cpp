// dovex-headless: the core and its dispatcher behind JSON lines on stdin and
// stdout, for end-to-end tests and scripting. Start-up is the desktop
// program's, minus every step that needs a window.

#include <fmt/format.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "commands/dispatcher.hpp"
#include "commands/shared_states.hpp"
#include "commands/startup.hpp"
#include "config/app_context.hpp"
#include "db/db_state.hpp"
#include "headless_host.hpp"
#include "platform/resource_dir.hpp"
#include "platform/user_folders.hpp"
#include "util/background_threads.hpp"

namespace {

using namespace dovex;

// A start-up step that fails leaves nothing to serve: the message is for
// whoever started the program.
[[noreturn]] void exit_with(const std::string& message) {
  fmt::print(stderr, "{}\n", message);
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  // Read before an update can replace the program folder (see the desktop
  // program's start).
  (void)platform::program_path();
  // "$XDG_DATA_HOME/com.dovex.app", or under "$HOME/.local/share". Its lock is
  // held for the program's life, past the host's end.
  auto opened = commands::open_data_folder(platform::read_user_folders().localappdata,
                                           config::builtin_config().identifier);
  if (!opened) exit_with(opened.error().line);

  // Worker threads write stdout under the host's lock; tied to stdin, every
  // read would flush stdout outside that lock.
  std::ios::sync_with_stdio(false);
  std::cin.tie(nullptr);

  headless::HeadlessHost host(commands::build_command_table(), std::cout);
  // Its own arguments are read as the desktop program's: launch files and "--tray".
  host.run_setup(std::move(opened->db), std::move(opened->kept_ends),
                 std::vector<std::string>(argv, argv + argc));
  // A reader that goes away must not end the program mid-command.
  std::signal(SIGPIPE, SIG_IGN);

  std::string line;
  while (std::getline(std::cin, line)) host.handle_line(line);
  // The end of input ends the program, as the tray's quit does: work waiting
  // on the network stops now and answers at once, not at its time-out.
  if (auto threads = host.states().find<BackgroundThreads>()) threads->request_stop();
  host.wait_for_pending_answers();
  // Runs still going are ended and every thread that uses the host is joined
  // before the host goes; the database's log is then folded into its file.
  commands::shut_down_shared_states(host.states());
  // The host's writer writes what is still queued as the host goes.
  return 0;
}
