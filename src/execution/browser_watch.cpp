#include "execution/browser_watch.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "execution/browser_starts.hpp"
#include "util/thread_start.hpp"

namespace dovex::execution {

namespace {

bool stop_requested(const BrowserWatch& watch) {
  return watch.stop->load();
}

// Searches the run's tree until the browser shows up, the search deadline
// passes or the watch is stopped.
std::optional<pid_t> wait_for_browser_start(pid_t run_pid, const std::vector<std::string>& images,
                                            const BrowserWatch& watch,
                                            const BrowserWatchTiming& timing) {
  const auto deadline = std::chrono::steady_clock::now() + timing.search_deadline;
  while (!stop_requested(watch)) {
    if (auto browser = find_browser_process(run_pid, images, platform::list_processes())) {
      return browser;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(timing.search_interval);
  }
  return std::nullopt;
}

enum class ProcessEnd { Exited, Stopped, TimedOut, Failed };

// Waits for the process of a pidfd to exit, in short slices so that a stop is
// noticed soon after it is asked for, for at most `limit` (none: no limit).
ProcessEnd wait_for_process_exit(const platform::UniqueFd& process, const BrowserWatch& watch,
                                 std::chrono::milliseconds wait_slice,
                                 std::optional<std::chrono::milliseconds> limit = std::nullopt) {
  const auto deadline = std::chrono::steady_clock::now() + limit.value_or(wait_slice);
  while (!stop_requested(watch)) {
    if (limit && std::chrono::steady_clock::now() >= deadline) return ProcessEnd::TimedOut;
    pollfd entry{.fd = process.get(), .events = POLLIN, .revents = 0};
    int ready = ::poll(&entry, 1, static_cast<int>(wait_slice.count()));
    if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
    if (ready < 0) return ProcessEnd::Failed;
    if (entry.revents & (POLLIN | POLLHUP)) return ProcessEnd::Exited;
    return ProcessEnd::Failed;
  }
  return ProcessEnd::Stopped;
}

// A pidfd of the run's process while the run has not ended (its end stops the
// watch under the same lock before it gives the process id back); empty once
// it has.
platform::UniqueFd open_run_while_live(pid_t run_pid, const BrowserWatch& watch) {
  std::lock_guard acting(*watch.acting);
  if (stop_requested(watch)) return {};
  return platform::open_pidfd(run_pid);
}

}  // namespace

std::string_view browser_image_name(std::string_view channel) {
  return channel.starts_with("msedge") ? "msedge" : "chrome";
}

std::vector<std::string> browser_image_names(std::string_view channel,
                                             std::string_view executable) {
  std::vector<std::string> names{std::string(browser_image_name(channel))};
  // The kernel keeps 15 bytes of a program's name.
  constexpr std::size_t kProcessNameBytes = 15;
  std::string started = std::filesystem::path(executable).filename().string();
  started = started.substr(0, kProcessNameBytes);
  std::ranges::transform(started, started.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  if (!started.empty() && std::ranges::find(names, started) == names.end()) {
    names.push_back(std::move(started));
  }
  return names;
}

std::optional<pid_t> find_browser_process(pid_t root, std::string_view image,
                                          const std::vector<platform::ProcessInfo>& processes) {
  return find_browser_process(root, std::vector<std::string>{std::string(image)}, processes);
}

std::optional<pid_t> find_browser_process(pid_t root, const std::vector<std::string>& images,
                                          const std::vector<platform::ProcessInfo>& processes) {
  std::vector<pid_t> pending{root};
  // A list read from /proc while processes come and go can link a reused pid
  // back into its own ancestry.
  std::unordered_set<pid_t> visited;
  while (!pending.empty()) {
    const pid_t parent = pending.back();
    pending.pop_back();
    if (!visited.insert(parent).second) continue;
    for (const platform::ProcessInfo& process : processes) {
      if (process.parent != parent) continue;
      if (std::ranges::find(images, process.name) != images.end()) return process.pid;
      pending.push_back(process.pid);
    }
  }
  return std::nullopt;
}

bool closed_by_script(const std::filesystem::path& list, pid_t browser) {
  if (list.empty()) return false;
  std::istringstream file(read_helper_list(list).value_or(""));
  pid_t listed = 0;
  while (file >> listed) {
    if (listed == browser) return true;
  }
  return false;
}

BrowserWatch start_browser_watch(pid_t run_pid, std::string_view channel,
                                 std::string_view executable, BrowserWatchTiming timing,
                                 std::filesystem::path closed_list,
                                 std::filesystem::path starts_list) {
  BrowserWatch watch{std::make_shared<std::atomic<bool>>(false),
                     std::make_shared<std::atomic<bool>>(false), std::make_shared<std::mutex>()};
  auto thread =
      start_thread([run_pid, images = browser_image_names(channel, executable), watch, timing,
                    closed_list = std::move(closed_list), starts_list = std::move(starts_list)] {
        watch_browser_close(run_pid, images, watch, timing, closed_list, starts_list);
      });
  // Without a thread the run simply goes on until it ends or is stopped:
  // closing the browser then leaves it running, as for any other script.
  if (thread) thread->detach();
  return watch;
}

void stop_browser_watch(const BrowserWatch& watch) {
  std::lock_guard acting(*watch.acting);
  watch.stop->store(true);
}

void watch_browser_close(pid_t run_pid, const std::vector<std::string>& images,
                         const BrowserWatch& watch, BrowserWatchTiming timing,
                         const std::filesystem::path& closed_list,
                         const std::filesystem::path& starts_list) {
  for (;;) {
    std::optional<pid_t> browser_pid = wait_for_browser_start(run_pid, images, watch, timing);
    if (!browser_pid) return;
    {
      // A pidfd follows the browser itself: it cannot be confused with a later
      // process that is given the same pid once the browser is gone.
      const platform::UniqueFd browser = platform::open_pidfd(*browser_pid);
      if (!browser) return;  // already gone, or pidfds are not available
      if (wait_for_process_exit(browser, watch, timing.wait_slice) != ProcessEnd::Exited) return;
    }
    // The script closed it (the helper lists it before closing it), or it
    // failed to start (its launch never answered; the helper listed it when
    // it started it): the run goes on, and a browser it starts later is
    // watched in its turn. A script whose browser failed to start is left to
    // report that, however long it takes; ended now, its error would never
    // be written. Until its parent has collected it, the exited browser may
    // still be found: the search waits for that too.
    if (!closed_by_script(closed_list, *browser_pid) &&
        !start_unfinished(starts_list, *browser_pid)) {
      break;
    }
    while (!stop_requested(watch) &&
           find_browser_process(run_pid, images, platform::list_processes()) == browser_pid) {
      std::this_thread::sleep_for(timing.search_interval);
    }
  }
  // A script closes its browser as its last step and then ends by itself;
  // ending it meanwhile would turn a run that succeeded into a failure. A run
  // still there after the grace is one whose browser the user closed.
  const platform::UniqueFd run = open_run_while_live(run_pid, watch);
  if (run && wait_for_process_exit(run, watch, timing.wait_slice, timing.exit_grace) !=
                 ProcessEnd::TimedOut) {
    return;
  }
  // The run's end stops the watch (under the same lock) before it reaps the
  // run's process; read the flag once more under it, so that a run which ended
  // meanwhile is left alone and its pid is still ours while we signal it.
  std::lock_guard acting(*watch.acting);
  if (stop_requested(watch)) return;
  // Set first, so whoever sees the run die of SIGKILL knows it was this watch.
  watch.ended_run->store(true);
  platform::kill_process_tree(run_pid);
}

}  // namespace dovex::execution
