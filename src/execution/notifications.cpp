#include "execution/notifications.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <ranges>
#include <string_view>

#include "app/app_handle.hpp"
#include "db/schedules.hpp"
#include "db/settings.hpp"

namespace dovex::execution {
namespace {

// Runs a receiver's body; a failure stays inside so the receivers after it
// still hear the event (the run that published it must never fail for it).
template <class Body>
void contained(Body&& body) noexcept {
  try {
    body();
  } catch (...) {
  }
}

}  // namespace

// Every setting that cannot be read (no database, a failed read, a first
// start) keeps Japanese.
bool prefers_japanese(db::DbState* db) {
  if (db == nullptr) return true;
  try {
    auto language = db::select_setting(*db, "language");
    if (!language || !language->has_value()) return true;
    return (*language)->starts_with("ja");
  } catch (...) {
    return true;
  }
}

namespace {

// ---- texts ----

// The run kinds announce themselves only where the user cannot already see
// the run: a batch reports once for all of its scripts, and a start is news
// only to a run that opened no window of ours.
bool run_is_announced(LaunchSource source) {
  return source != LaunchSource::BatchInternal;
}

bool start_is_announced(LaunchSource source) {
  return source == LaunchSource::Runner || source == LaunchSource::DovexRun ||
         source == LaunchSource::ScheduleSilent;
}

struct NotificationWriter {
  LaunchSource source;
  bool japanese;

  std::string_view pick(std::string_view english, std::string_view japanese_text) const {
    return japanese ? japanese_text : english;
  }

  std::optional<NotificationText> operator()(const Started& e) const {
    if (!start_is_announced(source)) return std::nullopt;
    return NotificationText{"Dovex", fmt::format("{} — {}", e.script_name,
                                                 pick("Execution started", "実行を開始しました"))};
  }

  std::optional<NotificationText> operator()(const Succeeded& e) const {
    if (!run_is_announced(source)) return std::nullopt;
    return NotificationText{fmt::format("{} — {}", e.script_name, pick("Complete", "完了")),
                            std::string(pick("Finished successfully", "正常に完了しました"))};
  }

  std::optional<NotificationText> operator()(const Failed& e) const {
    if (!run_is_announced(source)) return std::nullopt;
    // The last lines of standard error say more than any fixed sentence.
    std::string body = e.detail && !e.detail->empty()
                           ? *e.detail
                           : std::string(pick("An error occurred during execution",
                                              "実行中にエラーが発生しました"));
    return NotificationText{fmt::format("{} — {}", e.script_name, pick("Error", "エラー")),
                            std::move(body)};
  }

  std::optional<NotificationText> operator()(const StartRefused& e) const {
    if (!run_is_announced(source)) return std::nullopt;
    return NotificationText{"Dovex",
                            fmt::format("{} — {}: {}", e.script_name,
                                        pick("Execution failed", "実行に失敗しました"), e.error)};
  }

  std::optional<NotificationText> operator()(const ScheduleFailed& e) const {
    return NotificationText{
        std::string(pick("Dovex schedule failed", "Dovex スケジュール実行失敗")),
        e.error ? fmt::format("{}: {}", e.name, *e.error) : e.name};
  }

  std::optional<NotificationText> operator()(const ScheduleSkipped& e) const {
    return NotificationText{
        std::string(pick("Dovex schedule skipped", "Dovex スケジュール実行スキップ")),
        fmt::format("{}: {}", e.name,
                    pick("skipped because another run is in progress",
                         "別の実行中のためスキップしました"))};
  }

  std::optional<NotificationText> operator()(const ScheduleWaiting& e) const {
    return NotificationText{
        std::string(pick("Dovex schedule waiting for input", "Dovex スケジュール入力待ち")),
        fmt::format("{}: {}", e.name, pick("input time reached", "入力時刻になりました"))};
  }

  std::optional<NotificationText> operator()(const PendingPromptsUpdated&) const {
    return std::nullopt;  // the tray badge tells it
  }

  std::optional<NotificationText> operator()(const BatchFinished& e) const {
    if (e.status == "success") {
      return NotificationText{
          fmt::format("{} — {}", e.batch_name, pick("Batch complete", "バッチ完了")),
          japanese ? fmt::format("{} 件すべて正常に完了しました", e.script_count)
                   : fmt::format("All {} scripts finished successfully", e.script_count)};
    }
    return NotificationText{
        fmt::format("{} — {}", e.batch_name, pick("Batch error", "バッチエラー")),
        japanese ? fmt::format("{} 件中、エラーで途中停止しました", e.script_count)
                 : fmt::format("Stopped after error (total {} scripts)", e.script_count)};
  }
};

// ---- repeat filter ----

// The run status a schedule event reports, for the schedule events that can
// repeat on every tick.
struct ScheduleOutcome {
  std::string schedule_id;
  std::string_view status;
};

std::optional<ScheduleOutcome> repeatable_outcome(const ExecutionEvent& event) {
  if (const auto* failed = std::get_if<ScheduleFailed>(&event)) {
    return ScheduleOutcome{failed->schedule_id, "failure"};
  }
  if (const auto* skipped = std::get_if<ScheduleSkipped>(&event)) {
    return ScheduleOutcome{skipped->schedule_id, "skipped_busy"};
  }
  return std::nullopt;
}

// A schedule that keeps failing (or keeps finding its target busy) would
// notify on every tick, so the outcome is shown only when none of the four
// runs before the one being reported (the newest) ended the same way. Without a readable history
// the notification is shown: a missed failure costs more than a repeated one.
bool continues_streak(const ExecutionEvent& event, db::DbState* db) {
  auto outcome = repeatable_outcome(event);
  if (!outcome || db == nullptr) return false;
  try {
    auto statuses = db::select_recent_run_statuses(*db, outcome->schedule_id, 5);
    if (!statuses) return false;
    auto earlier = *statuses | std::views::drop(1);
    return std::ranges::find(earlier, outcome->status) != earlier.end();
  } catch (...) {
    return false;
  }
}

// ---- page events ----

nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json execution_done(const std::string& script_id, std::string_view status,
                                      const std::string& message,
                                      const std::optional<std::string>& file_changes) {
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["scriptId"] = script_id;
  payload["status"] = status;
  payload["message"] = message;
  payload["fileChanges"] = optional_text(file_changes);
  return payload;
}

nlohmann::ordered_json execution_started(const Started& started, LaunchSource source) {
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["scriptId"] = started.script_id;
  payload["scriptName"] = started.script_name;
  payload["executionId"] = started.execution_id;
  payload["source"] = to_string(source);
  return payload;
}

}  // namespace

std::optional<NotificationText> notification_for(const ExecutionEvent& event, LaunchSource source,
                                                 bool japanese) {
  return std::visit(NotificationWriter{source, japanese}, event);
}

void notify_execution_result(const ExecutionEvent& event, LaunchSource source,
                             app::AppHandle& app) {
  contained([&] {
    auto db = app.states().find<db::DbState>();
    // Read for every event so a language change applies from the next one.
    auto text = notification_for(event, source, prefers_japanese(db.get()));
    if (!text || continues_streak(event, db.get())) return;
    if (std::holds_alternative<ScheduleWaiting>(event)) {
      app.notify_pending_prompts(text->title, text->body);
    } else {
      app.notify(text->title, text->body);
    }
  });
}

void emit_execution_done(const ExecutionEvent& event, LaunchSource source, app::AppHandle& app) {
  contained([&] {
    if (const auto* started = std::get_if<Started>(&event)) {
      app.emit(kExecutionStartedEvent, execution_started(*started, source));
    } else if (const auto* succeeded = std::get_if<Succeeded>(&event)) {
      app.emit("execution-done",
               execution_done(succeeded->script_id, "success", "", succeeded->file_changes));
    } else if (const auto* failed = std::get_if<Failed>(&event)) {
      app.emit("execution-done",
               execution_done(failed->script_id, "error", failed->message, failed->file_changes));
    } else if (std::holds_alternative<PendingPromptsUpdated>(event)) {
      app.emit("pending-prompts-updated", nlohmann::ordered_json(nullptr));
    }
  });
}

void refresh_badge_on_prompts(const ExecutionEvent& event, LaunchSource /*source*/,
                              app::AppHandle& app) {
  contained([&] {
    if (std::holds_alternative<PendingPromptsUpdated>(event)) app.refresh_tray_badge();
  });
}

ExecutionHooks register_execution_hooks() {
  return ExecutionHooks{{notify_execution_result, emit_execution_done, refresh_badge_on_prompts}};
}

}  // namespace dovex::execution
