// dovex-headless: the core and its dispatcher behind JSON lines on stdin and
// stdout, for end-to-end tests and scripting. Start-up is the desktop
// program's, minus every step that needs a window.

#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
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

// Serves the requests, one a line, until the input ends, and between them
// the work handed to the host's loop as it comes due. A last line without
// its line end is served too.
void serve_input(headless::HeadlessHost& host) {
  std::string input;
  std::size_t scanned = 0;  // the bytes of `input` known to hold no line end
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    const auto until_later = host.later().run_due();
    const int timeout =
        until_later ? static_cast<int>(std::min<std::int64_t>(until_later->count(), INT_MAX)) : -1;
    pollfd waits[2] = {{STDIN_FILENO, POLLIN, 0}, {host.later().added_fd(), POLLIN, 0}};
    if (::poll(waits, 2, timeout) < 0) {
      if (errno == EINTR) continue;
      waits[0].revents = POLLIN;  // no waiting for both, then: the input alone
    }
    if (waits[0].revents == 0) continue;
    const ssize_t got = ::read(STDIN_FILENO, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    input.append(buffer.data(), static_cast<std::size_t>(got));
    std::size_t begin = 0;
    for (std::size_t end = input.find('\n', scanned); end != std::string::npos;
         end = input.find('\n', begin)) {
      host.handle_line(std::string_view(input).substr(begin, end - begin));
      begin = end + 1;
    }
    input.erase(0, begin);
    scanned = input.size();
  }
  if (!input.empty()) host.handle_line(input);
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

  // Output goes through std::cout alone (under the host's lock), which need
  // not keep step with C's streams.
  std::ios::sync_with_stdio(false);

  headless::HeadlessHost host(commands::build_command_table(), std::cout);
  // Its own arguments are read as the desktop program's: launch files and "--tray".
  host.run_setup(std::move(opened->db), std::vector<std::string>(argv, argv + argc));
  // A reader that goes away must not end the program mid-command.
  std::signal(SIGPIPE, SIG_IGN);

  serve_input(host);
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
