#pragma once

// Ends a browser script's run when the user closes its browser: a thread looks
// for the browser's process among the descendants of the run's process, waits
// for it to exit, and then ends the run's whole process tree.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "execution/running_processes.hpp"
#include "platform/process.hpp"

namespace dovex::execution {

struct BrowserWatchTiming {
  std::chrono::milliseconds search_deadline{30000};  // give up when not found by then
  std::chrono::milliseconds search_interval{200};    // between two searches
  std::chrono::milliseconds wait_slice{250};         // the stop flag is read this often
  // Once the browser has gone, how long the run may take to end by itself
  // (a script whose browser closes at its end) before the watch ends it.
  std::chrono::milliseconds exit_grace{2000};
};

struct BrowserWatch {
  StopFlag stop;  // set it (through stop_browser_watch) to end the watch without acting
  // Held while the watch decides to end the run and does so, and while the
  // run's end sets the stop flag: once that is done, the watch can no longer
  // signal a process id that the run's end is about to give back.
  // Set by the watch when it ended the run because the browser was closed.
  std::shared_ptr<std::atomic<bool>> ended_run;
  std::shared_ptr<std::mutex> acting;
};

// "msedge" when the channel begins with exactly "msedge", else "chrome".
std::string_view browser_image_name(std::string_view channel);

// The process names the browser of a run may go by: the channel's image name
// and that of the program actually started for it (Debian's Chromium runs as
// "chromium"), the latter as /proc shows names: lower-cased, at most 15 bytes.
std::vector<std::string> browser_image_names(std::string_view channel, std::string_view executable);

// The first process below `root` (children before their own children are
// searched, as a depth-first walk) whose lower-cased name is one of `images`;
// the root itself is never compared, and a match's own children are not
// looked at.
std::optional<pid_t> find_browser_process(pid_t root, const std::vector<std::string>& images,
                                          const std::vector<platform::ProcessInfo>& processes);
std::optional<pid_t> find_browser_process(pid_t root, std::string_view image,
                                          const std::vector<platform::ProcessInfo>& processes);

// The file, in the run's folder, where the run's browser helper lists the
// browsers it closed because the script asked (a process id a line): their
// exit is the script's doing, not the user's, and the run goes on.
inline constexpr std::string_view kBrowsersClosedByScriptFile = "browsers-closed-by-script";

// Whether the list names the process.
bool closed_by_script(const std::filesystem::path& list, pid_t browser);

// Stops the watch for good; after it returns the watch never acts.
void stop_browser_watch(const BrowserWatch& watch);

// Starts the detached watch thread for a run and answers its flags. The
// executable is the browser program the run was given (empty when unknown);
// `closed_list` is the run's list of browsers its script closed and
// `starts_list` its list of browsers started (browser_starts.hpp) (none: empty).
BrowserWatch start_browser_watch(pid_t run_pid, std::string_view channel,
                                 std::string_view executable = {}, BrowserWatchTiming timing = {},
                                 std::filesystem::path closed_list = {},
                                 std::filesystem::path starts_list = {});

// The watch itself (the thread's body). Once the browser has exited, a run
// that ends by itself within the grace is left to end; otherwise its tree is
// ended. A browser the script closed, or one that ended before its launch
// answered (it failed to start, and the script, left to run, reports why),
// ends nothing: the watch looks for the next browser the run starts instead.
void watch_browser_close(pid_t run_pid, const std::vector<std::string>& images,
                         const BrowserWatch& watch, BrowserWatchTiming timing,
                         const std::filesystem::path& closed_list = {},
                         const std::filesystem::path& starts_list = {});

}  // namespace dovex::execution
