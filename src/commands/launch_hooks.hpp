#pragma once

// The program's start and its later starts, written once for both hosts: the
// desktop program and dovex-headless call these at the same points, so launch
// files, "--tray", a second start and the runner window's prompts behave alike
// in both.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/app_handle.hpp"
#include "commands/host_surface.hpp"
#include "db/db_state.hpp"
#include "execution/launch_entries.hpp"
#include "execution/run_recovery.hpp"

namespace dovex::commands {

// The argument that starts the program in the notification area: the main
// window starts minimised, and is hidden once a panel shows the icon.
inline constexpr std::string_view kTrayArgument = "--tray";

// Sent to the pages when a panel starts or stops showing the program's
// icon; its payload is {"shown": true or false}.
inline constexpr std::string_view kTrayPresenceEvent = "tray-presence";

// Whether a panel shows the program's icon, as the host last found; written
// on the pages' thread, read by any. Registered by run_launch_setup.
struct TrayPresence {
  std::atomic<bool> shown{false};
  // Started with "--tray" and not yet hidden for it.
  std::atomic<bool> hide_when_shown{false};
};

// Whether a panel shows the program's icon; false before the host knows.
bool tray_shown(app::AppHandle& app);

// Sent to the runner window when the user asked for the pending prompts.
inline constexpr std::string_view kShowPendingEvent = "runner-show-pending";

// Set when the user asks for the pending prompts, until the runner window's
// page has taken the request: a window opened for it gets its page only
// later, after the event was sent. Registered by run_launch_setup.
struct PendingTabRequest {
  std::atomic<bool> asked{false};
};

// The user asked for the pending prompts (the main window's title bar, where
// no icon shows their number): the runner window opens, or comes up, on its
// list of pending prompts.
void show_pending_prompts(app::AppHandle& app);

// Whether the pending prompts were asked for since the runner window's page
// last looked; the request is taken.
bool take_pending_tab_request(app::AppHandle& app);

// The host found that a panel shows (or no longer shows) the program's icon:
// the pages are told, and a main window still minimised from a "--tray"
// start is hidden once the icon can bring it back. On the pages' thread.
void tray_presence_changed(app::AppHandle& app, HostSurface& surface, bool shown);

// What a program that starts alone on its data folder does about what an
// earlier one left behind: the run folders an earlier version left get
// records of their own; runs and schedule runs still "running" without a
// record are finished as failed (those with one are left to their records,
// run_launch_setup), and prompts still "opened" go back to the user's list
// (no run of this program can answer them). Called while the folder is held
// alone, before anything is registered, so the first badge already counts
// them. A program that starts beside another one finishes only the runs
// whose records nobody holds.
void recover_earlier_program(db::DbState& db);

// How long the start's work on what earlier runs and an update left waits at
// most for the host's first answer (first_answer_given).
inline constexpr std::chrono::milliseconds kStartWorkHold{100};

// The set-up step from the program's arguments on (the program path first):
// on one background thread, once the host has given its first answer, what
// an update install cut short left is removed and the runs whose records
// nobody holds are finished: their ends, what their scripts saved
// (finish_leftover_runs); from then on the runs of a program beside that ends
// before them are finished too (watch_for_dead_runs); launch files become
// the launch queue's first entries; "--tray" without them
// minimises the main window (tray_presence_changed hides it once a panel
// shows the icon: without one, nothing could bring it back); the database, the queue, the prompt
// claims and the receivers of execution events are registered; `create_tray` makes the
// notification-area icon (a host without one passes nothing) and the first
// badge is drawn; with launch entries, the main window is hidden and a thread
// waits a moment, then opens the runner window or, with it switched off,
// starts what needs no input. The thread is one of the program's background
// threads, joined before the program ends. On the pages' thread.
void run_launch_setup(app::AppHandle& app, HostSurface& surface, db::DbHandle db,
                      const std::vector<std::string>& args,
                      const std::function<void()>& create_tray = {});

// A later start's arguments (its program path first) and working folder, read
// on any thread: the entries of its launch files, relative paths taken from
// that folder.
std::vector<execution::LaunchEntry> read_hand_over(std::vector<std::string> args,
                                                   const std::filesystem::path& working_folder);

// What the running program does with a later start, on the pages' thread:
// launch entries go to the runner window (or start, with it off); without
// any, the main window is shown and focused. Ignored before the set-up has
// registered the database.
void take_hand_over(app::AppHandle& app, HostSurface& surface,
                    std::vector<execution::LaunchEntry> entries);

// Starts the schedules' thread; both hosts call it once their set-up has
// ended (the database registered). It is stopped by shut_down_shared_states.
// With `first_look_hold`, its first look waits for release_scheduler() (at
// most that long).
void start_scheduler(app::AppHandle& app,
                     std::optional<std::chrono::milliseconds> first_look_hold = std::nullopt);
void release_scheduler(app::AppHandle& app);

// The host gave its first answer (or drew its first screen): the start's work
// and the schedules' first look that wait for it go on. From any thread.
void first_answer_given(app::AppHandle& app);

// The schedules changed (saved, switched, deleted with their target): the
// schedules' thread looks at them again at once. Nothing without the thread.
void wake_scheduler(app::AppHandle& app);

}  // namespace dovex::commands
