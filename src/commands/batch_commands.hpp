/*
 * Declares what the pages can do with batches and schedules: list, save, delete, switch on or off,
 * and start a batch. The command table binds these functions to command names, and their leading
 * parameters are the shared state it supplies. Functions that work out a fire time take the
 * current time as a parameter, so the caller decides the clock. Results carry either the value or
 * the error text for the page.
 */
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_handle.hpp"
#include "db/batches.hpp"
#include "db/db_state.hpp"
#include "db/requests.hpp"
#include "db/schedules.hpp"
#include "execution/running_processes.hpp"

namespace dovex::commands {

// How many runs list_schedule_runs answers when no limit is given.
inline constexpr std::int64_t kDefaultScheduleRunLimit = 50;

// Each batch comes with its items.
Result<std::vector<db::BatchWithItems>> list_batches(db::DbState& db);
Result<db::Batch> create_batch(db::DbState& db, const db::SaveBatchRequest& request);
// Fails with "Batch not found" when no batch has the id.
Status update_batch(db::DbState& db, const std::string& id, const db::SaveBatchRequest& request);
Status delete_batch(db::DbState& db, const std::string& id);

// Starts the batch on its own thread and answers its id at once; the values
// are each script's runtime inputs by script id.
Result<std::string> execute_batch(
    app::AppHandle& app, std::shared_ptr<db::DbState> db,
    std::shared_ptr<execution::RunningProcesses> running,
    std::shared_ptr<execution::RunningBatches> batches, const std::string& batch_id,
    const std::optional<std::map<std::string, std::map<std::string, nlohmann::json>>>&
        runtime_inputs);

Result<std::vector<db::Schedule>> list_schedules(db::DbState& db);
// Succeeds with an empty optional when the id is unknown.
Result<std::optional<db::Schedule>> get_schedule(db::DbState& db, const std::string& id);
// Answers the new schedule's id.
Result<std::string> create_schedule(db::DbState& db, const db::SaveScheduleRequest& request,
                                    std::chrono::system_clock::time_point now);
// Fails for an unknown id, and for a cron expression that does not parse.
Status update_schedule(db::DbState& db, const std::string& id,
                       const db::SaveScheduleRequest& request,
                       std::chrono::system_clock::time_point now);
// Recomputes the next fire time from now; disabling clears it.
Status set_schedule_enabled(db::DbState& db, const std::string& id, bool enabled,
                            std::chrono::system_clock::time_point now);
Status delete_schedule(db::DbState& db, const std::string& id);
Result<std::vector<db::ScheduleRun>> list_schedule_runs(db::DbState& db,
                                                        const std::string& schedule_id,
                                                        std::optional<std::int64_t> limit);

}  // namespace dovex::commands
