#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "db/db_state.hpp"

namespace dovex::db {

// A firing of a schedule whose script waits for the user's input. Status:
// "pending", "opened", "completed" or "cancelled".
struct PendingPrompt {
  std::string id;
  std::string schedule_id;
  std::string script_id;
  std::string triggered_at;
  std::string status;
  std::string updated_at;
  std::optional<std::string> schedule_name;
  std::optional<std::string> script_name;
};

nlohmann::ordered_json to_json(const PendingPrompt& prompt);

// Pending prompts, oldest first.
Result<std::vector<PendingPrompt>> select_pending_prompts(DbState& db);
Result<std::int64_t> pending_prompt_count(DbState& db);
// Takes the oldest pending prompt and marks it "opened", in one transaction.
// The record answered is the row as it was read, before the change.
Result<std::optional<PendingPrompt>> take_next_pending_prompt(DbState& db, const std::string& now);
Status set_pending_prompt_status(DbState& db, const std::string& id, const std::string& status,
                                 const std::string& now);

// Sets the schedule's pending prompt (there is at most one) "completed".
Status complete_schedule_prompt(DbState& db, const std::string& schedule_id,
                                const std::string& now);

// Marks the prompt "opened" when it is "pending" now, in one transaction, and
// answers its script id; none when no pending prompt has that id (another
// status, or no row), in which case nothing changes.
Result<std::optional<std::string>> open_pending_prompt(DbState& db, const std::string& id,
                                                       const std::string& now);

// Gives a prompt back to the user: "pending" again, unless its schedule has
// another pending prompt meanwhile (a schedule waits on one prompt at a time),
// in which case the newer one stands and this one becomes "cancelled". The
// status is set whatever it was; an id without a row changes nothing. Answers
// the status written, or none for no row.
Result<std::optional<std::string>> return_pending_prompt(DbState& db, const std::string& id,
                                                         const std::string& now);

// Gives back every prompt left "opened" (by a program that has ended), as
// return_pending_prompt does, newest first: of two opened prompts of one
// schedule, the newer one is pending again. Answers how many were given back.
Result<std::size_t> return_opened_prompts(DbState& db, const std::string& now);

// A new "pending" prompt of the schedule, written on a connection the caller
// holds (the firing's transaction, record_schedule_firing). Fails on the
// unique index while the schedule already has one pending.
Status insert_pending_prompt(Connection& conn, const std::string& id,
                             const std::string& schedule_id, const std::string& script_id,
                             const std::string& now);

// Whether the schedule has a prompt waiting for the user.
Result<bool> schedule_has_pending_prompt(DbState& db, const std::string& schedule_id);

}  // namespace dovex::db
