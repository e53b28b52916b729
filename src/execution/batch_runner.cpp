#include "execution/batch_runner.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

#include "db/batches.hpp"
#include "execution/run_engine.hpp"
#include "util/background_threads.hpp"

namespace dovex::execution {
namespace {

using nlohmann::ordered_json;

struct BatchRun {
  app::AppHandle* app = nullptr;
  std::shared_ptr<db::DbState> db;
  std::shared_ptr<RunningProcesses> running;
  std::shared_ptr<RunningBatches> batches;
  db::Batch batch;
  std::vector<db::BatchItem> items;
  nlohmann::json runtime_inputs;
  BatchFinishedHook on_finished;
  // By item: its run reserved when the batch started, or none. Shared, as
  // the thread's work is a std::function, which copies.
  std::vector<std::shared_ptr<RunReservation>> reserved;
  // Called once the batch's end has been told (its last progress event sent).
  std::function<void()> end_told;
};

ordered_json optional_text(const std::optional<std::string>& text) {
  return text ? ordered_json(*text) : ordered_json(nullptr);
}

struct Progress {
  std::string status;
  std::optional<std::string> script_name;
  std::optional<std::string> script_id;
  std::size_t current = 0;
};

void emit_progress(const BatchRun& run, const Progress& progress) {
  ordered_json script_ids = ordered_json::array();
  for (const auto& item : run.items) script_ids.push_back(item.script_id);
  run.app->emit(kBatchProgressEvent, {{"batchId", run.batch.id},
                                      {"status", progress.status},
                                      {"scriptName", optional_text(progress.script_name)},
                                      {"scriptId", optional_text(progress.script_id)},
                                      {"current", progress.current},
                                      {"total", run.items.size()},
                                      {"mode", run.batch.mode},
                                      {"scriptIds", std::move(script_ids)}});
}

void emit_output(app::AppHandle& app, const std::string& batch_id, std::string_view line,
                 bool is_error) {
  std::string data = is_error ? std::string(kBatchErrorPrefix) : std::string();
  data.append(line);
  data += '\n';
  app.emit(kBatchOutputEvent, {{"batchId", batch_id}, {"data", std::move(data)}});
}

nlohmann::json inputs_for(const BatchRun& run, const std::string& script_id) {
  auto found = run.runtime_inputs.find(script_id);
  if (found != run.runtime_inputs.end() && found->is_object()) return *found;
  return nlohmann::json::object();
}

// Whether the batch may start no further script: cancelled, or the program ends.
bool batch_stopped(const BatchRun& run) {
  if (run.batches->stopping.load()) return true;
  std::lock_guard lock(run.batches->mutex);
  auto entry = run.batches->batches.find(run.batch.id);
  return entry == run.batches->batches.end() || entry->second.cancelled;
}

// The run of an item: the one reserved when the batch started, or one
// reserved now, and held in the batch's entry before it starts, so that a
// cancel of the batch reaches it. None when the batch may start no further
// script; the refusal's text when the script is already running.
Result<std::optional<RunReservation>> take_item(BatchRun& run, std::size_t index) {
  std::optional<RunReservation> reservation;
  const bool fresh = !run.reserved[index];
  if (fresh) {
    if (batch_stopped(run)) return std::nullopt;
    reservation.emplace(DOVEX_TRY(reserve_run(run.running, run.items[index].script_id)));
  } else {
    reservation.emplace(std::move(*run.reserved[index]));
    run.reserved[index].reset();
  }
  // Held only after it is reserved: a cancel of the batch that came before
  // this is seen here, one that comes after finds the run in the entry.
  bool wanted = false;
  {
    std::lock_guard lock(run.batches->mutex);
    auto entry = run.batches->batches.find(run.batch.id);
    wanted = !run.batches->stopping.load() && entry != run.batches->batches.end() &&
             !entry->second.cancelled;
    if (wanted && fresh) {
      entry->second.runs.emplace_back(reservation->script_id(), reservation->execution_id());
    }
  }
  // Given back, with the batches' lock released, when it is not wanted.
  if (!wanted) return std::nullopt;
  return reservation;
}

Result<std::string> start_item(BatchRun& run, const db::BatchItem& item, RunReservation reservation,
                               RunObserver observer) {
  return start_execution(
      std::move(reservation), inputs_for(run, item.script_id), *run.app, run.db,
      RunOptions{.source = LaunchSource::BatchInternal, .observer = std::move(observer)});
}

// One script after the other, each one's output into the batch's console;
// answers whether all succeeded and how many were reached.
std::pair<bool, std::size_t> run_sequential(BatchRun& run) {
  std::size_t reached = 0;
  for (std::size_t index = 0; index < run.items.size(); ++index) {
    const auto& item = run.items[index];
    auto taken = take_item(run, index);
    if (taken && !*taken) return {false, reached};
    ++reached;
    emit_progress(run, {.status = "running",
                        .script_name = item.script_name.value_or(""),
                        .script_id = item.script_id,
                        .current = reached});
    auto ended = std::make_shared<std::promise<RunEnd>>();
    auto end = ended->get_future();
    app::AppHandle& app = *run.app;
    const std::string batch_id = run.batch.id;
    RunObserver observer{
        .on_line = [&app, batch_id](std::string_view line,
                                    bool is_error) { emit_output(app, batch_id, line, is_error); },
        .on_end = [ended](const RunEnd& result) { ended->set_value(result); },
    };
    if (!taken) {
      emit_output(app, batch_id, taken.error(), true);
      return {false, reached};
    }
    auto started = start_item(run, item, std::move(**taken), std::move(observer));
    if (!started) {
      emit_output(app, batch_id, started.error(), true);
      return {false, reached};
    }
    if (!end.get().success) return {false, reached};
  }
  return {true, reached};
}

// Every script at once; the pages follow each by its own run events, and take
// the batch's end from the last of its runs' ends. So the batch's runs count
// as ended once they have left the table of running jobs, and the end event
// of the last is held until the batch's own end has been told: a page that
// starts the batch again on that event finds it ended. Which run is the last
// is known only once no further one starts: a run that ends before that waits
// for it. Answers whether all started and succeeded.
std::pair<bool, std::size_t> run_parallel(BatchRun& run) {
  emit_progress(run, {.status = "running", .current = 0});
  struct Tally {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t running = 0;
    std::size_t finished = 0;
    bool failed = false;
    bool all_started = false;  // no further run of the batch starts
    bool end_told = false;
  };
  auto tally = std::make_shared<Tally>();
  run.end_told = [tally] {
    std::lock_guard lock(tally->mutex);
    tally->end_told = true;
    tally->changed.notify_all();
  };
  for (std::size_t index = 0; index < run.items.size(); ++index) {
    const auto& item = run.items[index];
    auto taken = take_item(run, index);
    if (taken && !*taken) {
      std::lock_guard lock(tally->mutex);
      tally->failed = true;
      break;
    }
    if (!taken) {
      std::fprintf(stderr, "Batch %s: %s\n", run.batch.name.c_str(), taken.error().c_str());
      std::lock_guard lock(tally->mutex);
      tally->failed = true;
      continue;
    }
    {
      std::lock_guard lock(tally->mutex);
      ++tally->running;
    }
    RunObserver observer{.on_left = [tally](const RunEnd& result) {
      std::unique_lock lock(tally->mutex);
      --tally->running;
      ++tally->finished;
      if (!result.success) tally->failed = true;
      tally->changed.notify_all();
      tally->changed.wait(
          lock, [&] { return tally->end_told || (tally->all_started && tally->running > 0); });
    }};
    if (auto started = start_item(run, item, std::move(**taken), std::move(observer)); !started) {
      std::fprintf(stderr, "Batch %s: %s\n", run.batch.name.c_str(), started.error().c_str());
      std::lock_guard lock(tally->mutex);
      --tally->running;
      tally->failed = true;
    }
  }
  std::unique_lock lock(tally->mutex);
  tally->all_started = true;
  tally->changed.notify_all();
  tally->changed.wait(lock, [&] { return tally->running == 0; });
  return {!tally->failed, tally->finished};
}

void run_batch_thread(BatchRun run) {
  bool succeeded = true;
  std::size_t reached = 0;
  try {
    if (!run.items.empty()) {
      std::tie(succeeded, reached) =
          run.batch.mode == "parallel" ? run_parallel(run) : run_sequential(run);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "The batch %s ended abnormally: %s\n", run.batch.name.c_str(),
                 error.what());
    succeeded = false;
  }
  // The reservations of the scripts a stopped batch never reached are given
  // back before its end is told.
  run.reserved.clear();
  const std::string status = succeeded ? "success" : "error";
  // Free first, so that a page that runs it again on this event is not refused.
  {
    std::lock_guard lock(run.batches->mutex);
    run.batches->batches.erase(run.batch.id);
  }
  emit_progress(run, {.status = status, .current = reached});
  if (run.end_told) run.end_told();
  publish_execution_event(*run.app,
                          BatchFinished{run.batch.id, run.batch.name, status, run.items.size()},
                          LaunchSource::BatchInternal);
  if (run.on_finished) run.on_finished(status);
}

}  // namespace

bool batch_is_running(RunningBatches& batches, const std::string& batch_id) {
  std::lock_guard lock(batches.mutex);
  return batches.batches.contains(batch_id);
}

void cancel_batch(RunningBatches& batches, RunningProcesses& running, const std::string& batch_id) {
  std::vector<std::pair<std::string, std::string>> runs;
  {
    std::lock_guard lock(batches.mutex);
    auto entry = batches.batches.find(batch_id);
    if (entry == batches.batches.end()) return;
    entry->second.cancelled = true;
    runs = entry->second.runs;
  }
  // A run the batch reserves meanwhile sees the cancel when it is held (take_item).
  std::lock_guard lock(running.mutex);
  for (const auto& [script_id, execution_id] : runs) {
    auto job = running.jobs.find(script_id);
    if (job != running.jobs.end() && job->second.execution_id == execution_id) {
      end_job_processes(job->second);
    }
  }
}

Result<std::string> start_batch(app::AppHandle& app, std::shared_ptr<db::DbState> db,
                                std::shared_ptr<RunningProcesses> running,
                                std::shared_ptr<RunningBatches> batches, BatchStart start) {
  auto batch = DOVEX_TRY(db::select_batch(*db, start.batch_id));
  if (!batch) return fail(std::string(kBatchNotFound));
  auto items = DOVEX_TRY(db::select_batch_items(*db, start.batch_id));
  auto threads = app.states().find<BackgroundThreads>();
  if (!threads) return fail("A batch needs a thread of its own, and none can be started");
  {
    std::lock_guard lock(batches->mutex);
    if (!batches->batches.try_emplace(batch->id, RunningBatch{batch->name, batch->mode}).second) {
      return fail(std::string(kBatchAlreadyRunning));
    }
  }
  if (auto counted = db::increment_batch_execution_count(*db, batch->id); !counted) {
    std::lock_guard lock(batches->mutex);
    batches->batches.erase(batch->id);
    return fail(counted.error());
  }
  // The scripts that start at once are reserved before the start is
  // answered, so that a cancel right behind it (of the batch, or of the run
  // of such a script) finds them. One that is already running is left to be
  // refused when its turn comes.
  const std::size_t at_once =
      batch->mode == "parallel" ? items.size() : std::min<std::size_t>(items.size(), 1);
  std::vector<std::shared_ptr<RunReservation>> reserved(items.size());
  std::vector<std::pair<std::string, std::string>> held;
  for (std::size_t index = 0; index < at_once; ++index) {
    if (auto reservation = reserve_run(running, items[index].script_id)) {
      held.emplace_back(reservation->script_id(), reservation->execution_id());
      reserved[index] = std::make_shared<RunReservation>(std::move(*reservation));
    }
  }
  {
    std::lock_guard lock(batches->mutex);
    auto entry = batches->batches.find(batch->id);
    if (entry != batches->batches.end()) {
      entry->second.runs.insert(entry->second.runs.end(), held.begin(), held.end());
    }
  }
  BatchRun run{.app = &app,
               .db = std::move(db),
               .running = std::move(running),
               .batches = batches,
               .batch = *batch,
               .items = std::move(items),
               .runtime_inputs = std::move(start.runtime_inputs),
               .on_finished = std::move(start.on_finished),
               .reserved = std::move(reserved)};
  // The thread uses the host: the host joins it before it goes away.
  if (auto started =
          threads->start([run = std::move(run)]() mutable { run_batch_thread(std::move(run)); });
      !started) {
    std::lock_guard lock(batches->mutex);
    batches->batches.erase(batch->id);
    return fail(started.error());
  }
  return batch->id;
}

}  // namespace dovex::execution
