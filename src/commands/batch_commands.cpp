/*
 * Checks, stores and lists batches and schedules, and hands batch runs to the batch runner. A save
 * first passes its request through check_batch_request or schedule_fields, so a refused request
 * writes nothing, and the name is trimmed before it is stored. Schedules also get their next fire
 * time here, worked out by next_run_at from the caller's clock value, both on saving and on
 * switching them on or off. The schedules' thread is not woken here; the command table does that
 * after a successful change.
 */
#include "commands/batch_commands.hpp"

#include "db/record_rules.hpp"
#include "execution/batch_runner.hpp"
#include "schedule/cron.hpp"
#include "util/ids.hpp"
#include "util/utf8.hpp"

namespace dovex::commands {

namespace {

// Shared by create and update. A name of spaces alone trims to nothing and is refused. The request
// itself stays untrimmed, so callers trim the name again when storing it. The mode must match
// exactly: "Parallel" is refused.
Status check_batch_request(const db::SaveBatchRequest& request) {
  if (trim_unicode(request.name).empty()) return fail("Batch name cannot be empty");
  DOVEX_CHECK(db::check_no_nul(request.name, "Batch name"));
  DOVEX_CHECK(db::check_category(request.group_name));
  if (request.mode != "sequential" && request.mode != "parallel") {
    return fail("Invalid batch mode: " + request.mode);
  }
  return {};
}

// When an enabled schedule fires next, as far as it can be known when it is
// saved: a cron time or one interval from now; start-up schedules have none.
Result<std::optional<std::string>> next_run_at(const db::ScheduleFields& fields,
                                               std::chrono::system_clock::time_point now) {
  // A disabled schedule has no next time, and its cron expression is not even parsed here.
  if (!fields.enabled) return std::optional<std::string>();
  if (fields.trigger_type == "cron" && fields.cron_expr) {
    auto schedule = DOVEX_TRY(cron::parse_cron_expression(*fields.cron_expr));
    auto times = cron::next_fire_times(schedule, now, 1);
    // An expression can parse and still yield no fire time; that is no error, the schedule just
    // has no next time.
    if (times.empty()) return std::optional<std::string>();
    return std::optional<std::string>(rfc3339_utc(times.front()));
  }
  if (fields.trigger_type == "interval" && fields.interval_seconds &&
      *fields.interval_seconds > 0) {
    // The clock is cut to whole seconds before the interval is added: 12:00:00.9 plus 60 seconds
    // gives 12:01:00.
    return std::optional<std::string>(
        rfc3339_utc(std::chrono::time_point_cast<std::chrono::seconds>(now) +
                    std::chrono::seconds(*fields.interval_seconds)));
  }
  return std::optional<std::string>();
}

// The stored form of a saved schedule. A cron expression that the preview
// cannot read is refused here: the schedule could never fire.
Result<db::ScheduleFields> schedule_fields(const db::SaveScheduleRequest& request,
                                           std::chrono::system_clock::time_point now) {
  if (trim_unicode(request.name).empty()) return fail("Schedule name cannot be empty");
  DOVEX_CHECK(db::check_no_nul(request.name, "Schedule name"));
  // Also when the schedule is not a cron one: the expression is stored all the same.
  if (request.cron_expr) DOVEX_CHECK(db::check_no_nul(*request.cron_expr, "Cron expression"));
  // The parsed result is dropped; only a failure matters. next_run_at parses just enabled
  // schedules, so without this check a disabled one could be saved with an unreadable expression.
  if (request.trigger_type == "cron" && request.cron_expr) {
    DOVEX_CHECK(cron::parse_cron_expression(*request.cron_expr));
  }
  // Takes the request as it is, name untrimmed, and fills in what it may leave out: a start-up
  // delay of 10 seconds and the prompt mode "queue".
  db::ScheduleFields fields{
      .name = request.name,
      .script_id = request.script_id,
      .batch_id = request.batch_id,
      .trigger_type = request.trigger_type,
      .cron_expr = request.cron_expr,
      .interval_seconds = request.interval_seconds,
      .enabled = request.enabled,
      .run_once_per_day = request.run_once_per_day,
      .catch_up = request.catch_up,
      .startup_delay_sec = request.startup_delay_sec.value_or(10),
      .runtime_prompt_mode = request.runtime_prompt_mode.value_or("queue"),
      .next_run_at = std::nullopt,
  };
  // Comes last because next_run_at reads the enabled flag and the trigger members set above.
  fields.next_run_at = DOVEX_TRY(next_run_at(fields, now));
  return fields;
}

}  // namespace

// Runs one query for the batches and one more for each batch's items, so 20 batches take 21 calls.
// The first failure ends the whole listing.
Result<std::vector<db::BatchWithItems>> list_batches(db::DbState& db) {
  auto batches = DOVEX_TRY(db::select_batches(db));
  std::vector<db::BatchWithItems> listed;
  listed.reserve(batches.size());
  for (auto& batch : batches) {
    auto items = DOVEX_TRY(db::select_batch_items(db, batch.id));
    // The batch may be moved only now, after its id has served to read the items.
    listed.push_back({std::move(batch), std::move(items)});
  }
  return listed;
}

// Reads the new row back under its fresh id, so the page receives the batch as stored, with its
// trimmed name.
Result<db::Batch> create_batch(db::DbState& db, const db::SaveBatchRequest& request) {
  DOVEX_CHECK(check_batch_request(request));
  std::string id = new_uuid_v4();
  DOVEX_CHECK(db::insert_batch(db, id, trim_unicode(request.name), request.mode, request.group_name,
                               request.script_ids, now_rfc3339()));
  auto stored = DOVEX_TRY(db::select_batch(db, id));
  if (!stored) return fail("Failed to retrieve created batch");
  return std::move(*stored);
}

// The whole batch is replaced, script list included, so the request must carry every script that
// is to stay.
Status update_batch(db::DbState& db, const std::string& id, const db::SaveBatchRequest& request) {
  DOVEX_CHECK(check_batch_request(request));
  bool found = DOVEX_TRY(db::replace_batch(db, id, trim_unicode(request.name), request.mode,
                                           request.group_name, request.script_ids, now_rfc3339()));
  if (!found) return fail("Batch not found");
  return {};
}

Status delete_batch(db::DbState& db, const std::string& id) {
  return db::delete_batch_row(db, id);
}

Result<std::string> execute_batch(
    app::AppHandle& app, std::shared_ptr<db::DbState> db,
    std::shared_ptr<execution::RunningProcesses> running,
    std::shared_ptr<execution::RunningBatches> batches, const std::string& batch_id,
    const std::optional<std::map<std::string, std::map<std::string, nlohmann::json>>>&
        runtime_inputs) {
  // Starts as an empty object, since a default JSON value would be null: a batch without inputs
  // passes {}, one with inputs {"script id": {"key": value}}.
  nlohmann::json inputs = nlohmann::json::object();
  if (runtime_inputs) {
    for (const auto& [script_id, values] : *runtime_inputs) inputs[script_id] = values;
  }
  // The three shared pointers are handed over, while app is only borrowed.
  return execution::start_batch(app, std::move(db), std::move(running), std::move(batches),
                                {.batch_id = batch_id, .runtime_inputs = std::move(inputs)});
}

Result<std::vector<db::Schedule>> list_schedules(db::DbState& db) {
  return db::select_schedules(db);
}

// An empty optional inside a successful result means that no schedule has this id; a failure means
// that the read itself failed.
Result<std::optional<db::Schedule>> get_schedule(db::DbState& db, const std::string& id) {
  return db::select_schedule(db, id);
}

// The same now serves the next fire time and the row's own timestamp, so the two agree.
Result<std::string> create_schedule(db::DbState& db, const db::SaveScheduleRequest& request,
                                    std::chrono::system_clock::time_point now) {
  auto fields = DOVEX_TRY(schedule_fields(request, now));
  fields.name = trim_unicode(fields.name);
  std::string id = new_uuid_v4();
  DOVEX_CHECK(db::insert_schedule(db, id, fields, rfc3339_utc(now)));
  return id;
}

// Every field is written anew and the next fire time is counted from now. No changed row means the
// id is unknown.
Status update_schedule(db::DbState& db, const std::string& id,
                       const db::SaveScheduleRequest& request,
                       std::chrono::system_clock::time_point now) {
  auto fields = DOVEX_TRY(schedule_fields(request, now));
  fields.name = trim_unicode(fields.name);
  auto changed = DOVEX_TRY(db::update_schedule_row(db, id, fields, rfc3339_utc(now)));
  if (changed == 0) return fail("Schedule not found");
  return {};
}

Status set_schedule_enabled(db::DbState& db, const std::string& id, bool enabled,
                            std::chrono::system_clock::time_point now) {
  auto stored = DOVEX_TRY(db::select_schedule(db, id));
  if (!stored) return fail("Schedule not found");
  // Only the members that next_run_at reads are filled in; this record is never stored.
  db::ScheduleFields fields{.trigger_type = stored->trigger_type,
                            .cron_expr = stored->cron_expr,
                            .interval_seconds = stored->interval_seconds,
                            .enabled = enabled};
  // A stored expression that no longer reads simply has no next time.
  auto next = next_run_at(fields, now);
  // Switching off clears the stored next time. Switching on counts afresh: an interval of 3600
  // seconds enabled at 09:00 is next due at 10:00, whatever was stored before.
  DOVEX_CHECK(
      db::update_schedule_enabled(db, id, enabled, next ? *next : std::optional<std::string>()));
  return {};
}

Status delete_schedule(db::DbState& db, const std::string& id) {
  return db::delete_schedule_row(db, id);
}

Result<std::vector<db::ScheduleRun>> list_schedule_runs(db::DbState& db,
                                                        const std::string& schedule_id,
                                                        std::optional<std::int64_t> limit) {
  // The default applies only when no limit is given; a given one is passed on unchanged.
  return db::select_schedule_runs(db, schedule_id, limit.value_or(kDefaultScheduleRunLimit));
}

}  // namespace dovex::commands
