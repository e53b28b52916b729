#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/db_state.hpp"

namespace dovex::db {

struct Batch {
  std::string id;
  std::string name;
  std::string mode;  // "sequential" or "parallel"
  std::optional<std::string> group_name;
  std::int64_t execution_count = 0;
  std::string created_at;
  std::string updated_at;
};

struct BatchItem {
  std::string id;
  std::string batch_id;
  std::string script_id;
  std::int32_t sort_order = 0;
  std::optional<std::string> script_name;  // none when the script row is gone
};

struct BatchWithItems {
  Batch batch;
  std::vector<BatchItem> items;
};

struct Schedule {
  std::string id;
  std::string name;
  std::optional<std::string> script_id;
  std::optional<std::string> batch_id;
  std::string trigger_type;  // "cron", "startup" or "interval"
  std::optional<std::string> cron_expr;
  std::optional<std::int64_t> interval_seconds;
  bool enabled = true;
  bool run_once_per_day = false;
  bool catch_up = false;
  std::int64_t startup_delay_sec = 10;
  std::optional<std::string> last_run_at;
  std::optional<std::string> last_status;
  std::optional<std::string> next_run_at;
  std::int64_t run_count = 0;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> target_name;  // the script's or the batch's name
  std::string runtime_prompt_mode;
};

struct ScheduleRun {
  std::string id;
  std::string schedule_id;
  std::string started_at;
  std::optional<std::string> finished_at;
  std::string status;
  std::optional<std::string> error_message;
  std::optional<std::string> execution_log_id;
};

nlohmann::ordered_json to_json(const Batch& batch);
nlohmann::ordered_json to_json(const BatchItem& item);
nlohmann::ordered_json to_json(const BatchWithItems& batch);
nlohmann::ordered_json to_json(const Schedule& schedule);
nlohmann::ordered_json to_json(const ScheduleRun& run);

Result<std::vector<Batch>> select_batches(DbState& db);
Result<std::vector<BatchItem>> select_batch_items(DbState& db, const std::string& batch_id);
Status delete_batch_row(DbState& db, const std::string& batch_id);

Result<std::vector<Schedule>> select_schedules(DbState& db);
Result<std::optional<Schedule>> select_schedule(DbState& db, const std::string& schedule_id);
Status delete_schedule_row(DbState& db, const std::string& schedule_id);

// Newest first; a negative limit means every run.
Result<std::vector<ScheduleRun>> select_schedule_runs(DbState& db, const std::string& schedule_id,
                                                      std::int64_t limit);
Result<std::vector<std::string>> select_recent_run_statuses(DbState& db,
                                                            const std::string& schedule_id,
                                                            std::int64_t limit);

Result<std::optional<Batch>> select_batch(DbState& db, const std::string& batch_id);

// The batch row and one item per script, in the order given, in one transaction.
Status insert_batch(DbState& db, const std::string& id, const std::string& name,
                    const std::string& mode, const std::optional<std::string>& group_name,
                    const std::vector<std::string>& script_ids, const std::string& now);
// Replaces the batch's members and items; answers whether the batch exists.
Result<bool> replace_batch(DbState& db, const std::string& id, const std::string& name,
                           const std::string& mode, const std::optional<std::string>& group_name,
                           const std::vector<std::string>& script_ids, const std::string& now);

// The stored members of a schedule that its save commands write.
struct ScheduleFields {
  std::string name;
  std::optional<std::string> script_id;
  std::optional<std::string> batch_id;
  std::string trigger_type;
  std::optional<std::string> cron_expr;
  std::optional<std::int64_t> interval_seconds;
  bool enabled = true;
  bool run_once_per_day = false;
  bool catch_up = false;
  std::int64_t startup_delay_sec = 10;
  std::string runtime_prompt_mode = "queue";
  std::optional<std::string> next_run_at;
};

Status insert_schedule(DbState& db, const std::string& id, const ScheduleFields& fields,
                       const std::string& now);
// Answers the number of rows changed (0 when no schedule has the id).
Result<std::int64_t> update_schedule_row(DbState& db, const std::string& id,
                                         const ScheduleFields& fields, const std::string& now);
Result<std::int64_t> update_schedule_enabled(DbState& db, const std::string& id, bool enabled,
                                             const std::optional<std::string>& next_run_at);

}  // namespace dovex::db
