#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "db/batches.hpp"
#include "db/schedules.hpp"
#include "db/db_state.hpp"
#include "db/requests.hpp"

namespace dovex::commands {

// How many runs list_schedule_runs answers when no limit is given.
inline constexpr std::int64_t kDefaultScheduleRunLimit = 50;

Result<std::vector<db::BatchWithItems>> list_batches(db::DbState& db);
Result<db::Batch> create_batch(db::DbState& db, const db::SaveBatchRequest& request);
Status update_batch(db::DbState& db, const std::string& id, const db::SaveBatchRequest& request);
Status delete_batch(db::DbState& db, const std::string& id);

Result<std::vector<db::Schedule>> list_schedules(db::DbState& db);
Result<std::optional<db::Schedule>> get_schedule(db::DbState& db, const std::string& id);
// Answers the new schedule's id.
Result<std::string> create_schedule(db::DbState& db, const db::SaveScheduleRequest& request,
                                    std::chrono::system_clock::time_point now);
Status update_schedule(db::DbState& db, const std::string& id,
                       const db::SaveScheduleRequest& request,
                       std::chrono::system_clock::time_point now);
Status set_schedule_enabled(db::DbState& db, const std::string& id, bool enabled,
                            std::chrono::system_clock::time_point now);
Status delete_schedule(db::DbState& db, const std::string& id);
Result<std::vector<db::ScheduleRun>> list_schedule_runs(db::DbState& db,
                                                        const std::string& schedule_id,
                                                        std::optional<std::int64_t> limit);

}  // namespace dovex::commands
