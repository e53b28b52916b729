#pragma once

// Hands runs asked for from outside the main window (launch files, a second
// start, schedules) to the runner window or straight to the run engine.
//
// The runner window is where the user gives a run its inputs. When it is
// switched off, scripts that need no input at run time start at once, and only
// those that do wait in the queue for the window.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_handle.hpp"
#include "db/db_state.hpp"
#include "execution/launch_entries.hpp"
#include "util/result.hpp"

namespace dovex::runner {

// Tells the runner window that the launch queue has new entries.
inline constexpr std::string_view kRunnerLaunchEvent = "runner-launch";
// The setting that switches the runner window off with the value "false".
inline constexpr std::string_view kShowRunnerWindowSetting = "show_runner_window";
// How long a thread started with the program waits before it acts, so that
// the host has made its windows and their pages can hear the events.
inline constexpr std::chrono::milliseconds kAfterStartDelay{200};

// Off only when the setting reads exactly "false"; a missing or other value, a
// failed read or no database leaves the window on, where no run can start
// without the user seeing it.
bool read_runner_window_on(app::AppHandle& app);
bool read_runner_window_on(db::DbState& db);

// Queues the entries together (dropped when there is no launch queue), then
// either announces them to the runner window and opens it, or, with the
// window off, dispatches the queue.
void forward_launch_entries(app::AppHandle& app, std::vector<execution::LaunchEntry> entries);

// Takes every queued entry and starts each script that has no input field to
// be filled at run time; the others, and those whose fields cannot be read,
// go back to the end of the queue for the runner window, which is then told
// and opened. Runs started here are announced as launch-file runs, or as
// silent schedule runs for entries that came from a schedule; the prompt of
// an entry whose run does not start goes back to the user. Needs the launch
// queue, the database and the table of running jobs; without any of them it
// does nothing.
void dispatch_launch_queue(app::AppHandle& app);

// The runner window's next entry, none when nothing waits. An entry whose
// script is gone is dropped (its prompt "completed"); when the script cannot
// be looked up, the entry stays first in the queue for a later try and none
// is answered. A prompt handed out is claimed by the runner window.
std::optional<execution::LaunchEntry> get_launch_entry(app::AppHandle& app);

// The runner window is done with the prompt: "completed" (its run has been
// asked for), or given back to the user's list (requeue, with the rule of
// db::return_pending_prompt). The claim goes either way, also for an id that
// matches nothing; a failed write answers the database's text and keeps it.
Status complete_launch_entry(app::AppHandle& app, db::DbState& db, const std::string& id);
Status requeue_launch_entry(app::AppHandle& app, db::DbState& db, const std::string& id);

// The runner window goes: the prompts it held and did not finish are given
// back to the user, with one announcement when there were any.
void return_claimed_prompts(app::AppHandle& app);

// Sent to the runner window, without a payload, when it is asked to close
// while its forms hold launches: its page asks the user first.
inline constexpr std::string_view kRunnerCloseRequestedEvent = "runner-close-requested";

// How many launches (of launch files or a later start) wait in the runner
// window's forms for their input values, as its page last said. Closing the
// window drops them: unlike a taken prompt, a launch has no list to go back
// to. Registered with the launch queue.
struct HeldLaunches {
  std::atomic<std::uint32_t> count{0};
};
void set_held_launches(app::AppHandle& app, std::uint32_t count);
bool holds_launches(app::AppHandle& app);

// Thread bodies for the program's start: wait `delay`, then act.
void open_runner_after_start(app::AppHandle& app,
                             std::chrono::milliseconds delay = kAfterStartDelay);
void dispatch_launch_queue_after_start(app::AppHandle& app,
                                       std::chrono::milliseconds delay = kAfterStartDelay);

}  // namespace dovex::runner
