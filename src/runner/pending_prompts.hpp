#pragma once

// Pending prompts: runs a schedule has asked for that wait for the user's
// input. The runner window lists them, opens them into the launch queue and
// cancels them; the notification-area badge counts them.
//
// Every status change made here (and by the launch queue's commands) is
// announced once as a change of the pending prompts by the user's hand, also
// when it matched nothing: the badge and the runner window's list are redrawn
// only then.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_handle.hpp"
#include "db/db_state.hpp"
#include "db/pending_prompts.hpp"
#include "util/result.hpp"

namespace dovex::runner {

inline constexpr std::string_view kPendingPromptNotFound = "Pending prompt not found";

// Publishes the change of the pending prompts (page event and badge).
void publish_prompts_changed(app::AppHandle& app);

// Lets go of the runner window's claim on the prompt, if it has one.
void release_claim(app::AppHandle& app, const std::string& id);

Result<std::vector<db::PendingPrompt>> list_pending_prompts(db::DbState& db);
Result<std::int64_t> count_pending_prompts(db::DbState& db);

// Marks the prompt "opened" and queues it for the runner window, which is
// told; "Pending prompt not found" when no prompt with that id is pending.
Status open_pending_prompt(app::AppHandle& app, db::DbState& db, const std::string& id);

// The same for the oldest pending prompt, taken in one transaction; answers
// the prompt as it was read (still "pending"), or none when none waits, in
// which case nothing is sent.
Result<std::optional<db::PendingPrompt>> open_next_pending_prompt(app::AppHandle& app,
                                                                  db::DbState& db);

// Sets the prompt "cancelled" whatever its status, and lets go of the runner
// window's claim on it.
Status cancel_pending_prompt(app::AppHandle& app, db::DbState& db, const std::string& id);

// Sets the schedule's pending prompt "completed"; prompts of other statuses
// stay as they are.
Status complete_pending_prompt(app::AppHandle& app, db::DbState& db,
                               const std::string& schedule_id);

}  // namespace dovex::runner
