#pragma once

// The receivers of every execution event: desktop notifications, page events
// and the tray badge, in this order.

#include <optional>
#include <string>
#include <string_view>

#include "db/db_state.hpp"
#include "execution/running_processes.hpp"

namespace dovex::execution {

struct NotificationText {
  std::string title;
  std::string body;
  bool operator==(const NotificationText&) const = default;
};

// Whether texts for the user are in Japanese: the interface starts in
// Japanese, so only a readable "language" setting that does not begin with
// "ja" switches them to English. Null (no database) keeps Japanese.
bool prefers_japanese(db::DbState* db);

// The notification an event shows in the given language, after the launch
// source filter; none when it shows nothing. (The repeat filter of schedule
// events needs the database and is applied by notify_execution_result.)
std::optional<NotificationText> notification_for(const ExecutionEvent& event, LaunchSource source,
                                                 bool japanese);

// Reads the "language" setting (Japanese unless it is readable and does not
// begin with "ja") and shows the event's notification through the host.
void notify_execution_result(const ExecutionEvent& event, LaunchSource source, app::AppHandle& app);

// The event that tells every window a run has started, wherever it was
// started (a page, the runner window, a launch file, a schedule): its payload
// holds "scriptId", "scriptName", "executionId" (the id of the run's log) and
// "source" (the LaunchSource's name), so that a window shows the runs it did
// not start itself while they go.
inline constexpr std::string_view kExecutionStartedEvent = "execution-started";

// "execution-started" for the start of a run, "execution-done" for its end,
// "pending-prompts-updated" for a change of the pending prompts; nothing for
// other events.
void emit_execution_done(const ExecutionEvent& event, LaunchSource source, app::AppHandle& app);

// Redraws the tray badge when the pending prompts changed.
void refresh_badge_on_prompts(const ExecutionEvent& event, LaunchSource source,
                              app::AppHandle& app);

// The three receivers above, in that order.
ExecutionHooks register_execution_hooks();

}  // namespace dovex::execution
