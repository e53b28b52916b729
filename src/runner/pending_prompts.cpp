/*
 * Moves pending prompts between their stored statuses and hands opened ones to the runner window
 * through the launch queue. Each change is written to the database first; only after that succeeds
 * is an entry queued or a claim released, and the change announced. A failed write therefore
 * returns its error with the queue and the claims untouched.
 */
#include "runner/pending_prompts.hpp"

#include <mutex>
#include <utility>

#include "execution/launch_entries.hpp"
#include "execution/running_processes.hpp"
#include "runner/launch_queue.hpp"
#include "schedule/schedule_changes.hpp"
#include "util/ids.hpp"

namespace dovex::runner {
namespace {

using execution::LaunchEntry;
using execution::LaunchSource;

// The opened prompt waits in the launch queue until the runner window takes
// it; it is claimed only then. The queue is locked for the append alone.
void queue_for_runner(app::AppHandle& app, LaunchEntry entry) {
  if (auto queue = app.states().find<execution::LaunchQueue>()) {
    std::lock_guard lock(queue->mutex);
    queue->entries.push_back(std::move(entry));
  }
  // Sent after the append and outside the lock, so a listener that reacts by taking the entry
  // finds it and can lock the queue itself.
  app.emit(kRunnerLaunchEvent, nlohmann::ordered_json(nullptr));
  publish_prompts_changed(app);
}

}  // namespace

void release_claim(app::AppHandle& app, const std::string& id) {
  if (auto claimed = app.states().find<execution::ClaimedPrompts>()) {
    execution::release_prompt_claim(*claimed, id);
  }
}

void publish_prompts_changed(app::AppHandle& app) {
  execution::publish_execution_event(app, execution::PendingPromptsUpdated{}, LaunchSource::Manual);
  // A prompt answered or dismissed ends its firing's wait, which the schedule's row shows.
  schedule::announce_schedule_change(app);
}

Result<std::vector<db::PendingPrompt>> list_pending_prompts(db::DbState& db) {
  return db::select_pending_prompts(db);
}

Result<std::int64_t> count_pending_prompts(db::DbState& db) {
  return db::pending_prompt_count(db);
}

Status open_pending_prompt(app::AppHandle& app, db::DbState& db, const std::string& id) {
  auto script_id = DOVEX_TRY(db::open_pending_prompt(db, id, now_rfc3339()));
  // An empty value is not a database failure, which has already returned above: no pending prompt
  // had this id.
  if (!script_id) return fail(std::string(kPendingPromptNotFound));
  queue_for_runner(app, {std::move(*script_id), id, LaunchSource::SchedulePopup});
  return {};
}

Result<std::optional<db::PendingPrompt>> open_next_pending_prompt(app::AppHandle& app,
                                                                  db::DbState& db) {
  auto prompt = DOVEX_TRY(db::take_next_pending_prompt(db, now_rfc3339()));
  // The ids are copied, not moved, because the prompt is still returned to the caller.
  if (prompt) queue_for_runner(app, {prompt->script_id, prompt->id, LaunchSource::SchedulePopup});
  return prompt;
}

Status cancel_pending_prompt(app::AppHandle& app, db::DbState& db, const std::string& id) {
  DOVEX_CHECK(db::set_pending_prompt_status(db, id, "cancelled", now_rfc3339()));
  // Released only after the write: if that fails, the claim stays and return_claimed_prompts can
  // still give the prompt back.
  release_claim(app, id);
  publish_prompts_changed(app);
  return {};
}

Status complete_pending_prompt(app::AppHandle& app, db::DbState& db,
                               const std::string& schedule_id) {
  DOVEX_CHECK(db::complete_schedule_prompt(db, schedule_id, now_rfc3339()));
  publish_prompts_changed(app);
  return {};
}

}  // namespace dovex::runner
