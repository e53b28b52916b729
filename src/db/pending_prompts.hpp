#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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

}  // namespace dovex::db
