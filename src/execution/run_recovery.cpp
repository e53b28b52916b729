#include "execution/run_recovery.hpp"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

#include "db/execution_logs.hpp"
#include "db/schedules.hpp"
#include "execution/notifications.hpp"
#include "execution/output_buffer.hpp"
#include "execution/run_folder.hpp"
#include "platform/user_folders.hpp"
#include "util/background_threads.hpp"
#include "util/ids.hpp"

namespace dovex::execution {

namespace fs = std::filesystem;
using nlohmann::json;

bool retry_each_second(const std::function<bool()>& write, const std::function<bool()>& ending) {
  constexpr auto kRetryInterval = std::chrono::seconds(1);
  constexpr auto kCheckInterval = std::chrono::milliseconds(50);
  for (;;) {
    if (write()) return true;
    const auto next_try = std::chrono::steady_clock::now() + kRetryInterval;
    while (std::chrono::steady_clock::now() < next_try) {
      if (ending()) return false;
      std::this_thread::sleep_for(kCheckInterval);
    }
  }
}

void add_kept_files(std::optional<std::string>& output, std::optional<std::string>& errors,
                    std::optional<std::string>& file_changes, const KeptFiles& files,
                    const std::optional<std::string>& kept_line,
                    const std::optional<std::string>& left_line) {
  // Once: a start-up that ends before its leftover folder is gone does it again.
  const auto add_line = [](std::optional<std::string>& text,
                           const std::optional<std::string>& line) {
    if (!line) return;
    if (!text) text.emplace();
    if (text->find(*line) != std::string::npos) return;
    if (!text->empty() && !text->ends_with('\n')) *text += '\n';
    *text += *line + "\n";
  };
  add_line(output, kept_line);
  add_line(errors, left_line);
  if (files.kept) file_changes = with_kept_folder(file_changes, *files.kept);
}

Status add_kept_files_to_log(db::DbState& db, const std::string& log_id, const KeptFiles& files,
                             const std::optional<std::string>& kept_line,
                             const std::optional<std::string>& left_line) {
  return db::update_log_texts(db, log_id, [&](db::LogTexts& texts) {
    add_kept_files(texts.stdout_text, texts.stderr_text, texts.file_changes, files, kept_line,
                   left_line);
  });
}

namespace {

void log_to_stderr(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
}

std::optional<std::string> end_text(const json& end, const char* key) {
  auto member = end.find(key);
  if (member == end.end() || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

// The last line of a failed run's errors: what its firing tells of it.
std::string last_line(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  const auto start = text.rfind('\n');
  return std::string(start == std::string_view::npos ? text : text.substr(start + 1));
}

// The end of its run that the database refused, as the run kept it: in its
// record, or in the program's folder of its run folder when the record's
// disk could not take it either. The run folder may hold what the script
// wrote there, so an end found there counts only for the record's own run.
std::optional<json> kept_end(const RunRecord& record, int folder) {
  if (auto end = record.read_end()) return end;
  if (folder < 0) return std::nullopt;
  platform::UniqueFd own = open_program_folder(record.data(), folder);
  if (!own) return std::nullopt;
  auto text = read_small_file_at(own.get(), std::string(kUnwrittenEndFile), 64 * 1024 * 1024);
  if (!text) return std::nullopt;
  auto end = json::parse(*text, nullptr, false);
  if (!end.is_object() || end_text(end, "id") != record.data().run.execution_id ||
      end_text(end, "scriptId") != record.data().run.script_id) {
    return std::nullopt;
  }
  return end;
}

void drop_kept_end(RunRecord& record, int folder) {
  record.remove_end();
  if (folder < 0) return;
  if (platform::UniqueFd own = open_program_folder(record.data(), folder)) {
    ::unlinkat(own.get(), std::string(kUnwrittenEndFile).c_str(), 0);
  }
}

// Writes a kept end into the log of the record's run, whatever log the end
// itself names.
Status write_kept_end(db::DbState& db, const RunRecord& record, const json& end) {
  std::optional<std::string> file_changes;
  if (auto member = end.find("fileChanges"); member != end.end() && member->is_string()) {
    file_changes = member->get<std::string>();
  }
  return db::record_run_finish(
      db, {.log_id = record.data().run.execution_id,
           .script_id = record.data().run.script_id,
           .finished_at = end_text(end, "finishedAt").value_or(now_rfc3339()),
           .status = end_text(end, "status") == "success" ? "success" : "error",
           .stdout_text = end_text(end, "stdout").value_or(""),
           .stderr_text = end_text(end, "stderr").value_or(""),
           .file_changes = file_changes,
           .late = true});
}

// The run's end, as far as it can be written now: a kept end, or else the
// log finished as interrupted with what the run printed; then the firing.
// Answers false while a kept end waits for the database.
bool end_dead_run(db::DbState& db, RunRecord& record, int folder) {
  const RunRecordData& data = record.data();
  const std::string& log_id = data.run.execution_id;
  std::string error = std::string(kInterruptedRunExplanation);
  if (std::optional<json> end = kept_end(record, folder)) {
    if (auto written = write_kept_end(db, record, *end); !written) {
      log_to_stderr("Failed to update execution log: " + written.error());
      return false;
    }
    drop_kept_end(record, folder);
    error = last_line(end_text(*end, "stderr").value_or(""));
  } else if (data.files_left) {
    // Its files were left after its end was written.
    return true;
  } else {
    const db::InterruptedRun run{
        .log_id = log_id,
        .script_id = data.run.script_id,
        .finished_at = now_rfc3339(),
        .stdout_text = OutputBuffer::read_spool(record.output_file(false)).value_or(""),
        .stderr_text = OutputBuffer::read_spool(record.output_file(true)).value_or(""),
        .explanation = error};
    if (auto finished = db::finish_interrupted_run(db, run); !finished) {
      log_to_stderr("Failed to finish interrupted execution log: " + finished.error());
      return false;
    }
  }
  record.remove_output();
  if (auto ended =
          db::finish_firing_of_run(db, data.run.schedule_run_id, log_id, now_rfc3339(), error);
      !ended) {
    log_to_stderr("Failed to finish interrupted schedule run: " + ended.error());
  }
  return true;
}

// One look through the dead runs' records.
struct Pass {
  db::DbState& db;
  std::stop_token stop;
  // Records left for a start-up (files that could not be moved) are taken too.
  bool with_left = false;
  // Only these records, when given (ends that waited for the database).
  std::optional<std::set<std::string>> only;
  // Records whose end the database still refused.
  std::set<std::string> waiting;
  // Files kept for runs whose end waits, for when their record could not
  // note where they went (the disk that refused the end refused the note).
  std::map<std::string, KeptFiles> kept_meanwhile;
  bool wrote = false;
  // The user's folders and the language are read once a pass, when needed.
  std::optional<fs::path> root;
  std::optional<bool> japanese;
};

fs::path root_of(Pass& pass) {
  if (!pass.root) pass.root = kept_files_root(platform::read_user_folders());
  return *pass.root;
}

bool japanese(Pass& pass) {
  if (!pass.japanese) pass.japanese = prefers_japanese(&pass.db);
  return *pass.japanese;
}

// Everything a dead run's record still asks for.
void finish_dead_run(Pass& pass, RunRecord& record) {
  const RunRecordData& data = record.data();
  const std::string& id = data.run.execution_id;
  platform::UniqueFd folder = open_recorded_folder(data);
  const bool ended = end_dead_run(pass.db, record, folder ? folder.get() : -1);
  pass.wrote = true;
  if (!ended) pass.waiting.insert(id);
  if (!folder) {
    // No run folder (emptied with the temporary folder, or never made): nothing to keep.
    if (ended) record.remove();
    return;
  }
  if (!data.own) {
    // Its script never started: the folder holds the program's files only.
    if (ended && remove_run_folder(data, folder.get())) record.remove();
    return;
  }
  KeptFiles files = keep_script_files(
      record, folder.get(), [&] { return root_of(pass); },
      kept_folder_name(data.run.script_name, data.run.started), pass.stop);
  // The rest of this folder, and the records after it, wait for the next start-up.
  if (files.stopped) return;
  const bool left = !files.left.empty();
  if (left) {
    log_to_stderr("Files of an earlier run stay in " + files.left_in + ": " + files.error);
    remove_program_entries(data, folder.get());
    if (!data.files_left) {
      (void)record.update([](RunRecordData& changed) { changed.files_left = true; });
    }
  }
  if (!ended) {
    if (files.kept || left) pass.kept_meanwhile[id] = files;
    return;
  }
  if (!files.kept && !left) {
    // Kept before the end could be written, where no note tells of them.
    if (auto meanwhile = pass.kept_meanwhile.find(id); meanwhile != pass.kept_meanwhile.end()) {
      files = std::move(meanwhile->second);
    }
  }
  if (files.kept || left) {
    if (auto added =
            add_kept_files_to_log(pass.db, id, files, kept_files_line(files, japanese(pass)),
                                  left_files_line(files, japanese(pass)));
        !added) {
      log_to_stderr("Failed to update execution log: " + added.error());
    }
  }
  pass.kept_meanwhile.erase(id);
  if (left) return;
  // Something written after the files were kept stays for the next look.
  if (remove_run_folder(data, folder.get())) record.remove();
}

void look_through(Pass& pass) {
  const fs::path records = run_records_folder(pass.db);
  if (records.empty()) return;
  take_dead_run_records(records, [&](RunRecord& record) {
    if (pass.stop.stop_requested()) return;
    if (record.data().files_left && !pass.with_left) return;
    if (pass.only && !pass.only->contains(record.data().run.execution_id)) return;
    finish_dead_run(pass, record);
  });
  if (pass.wrote) db::sync_run_records(pass.db);
}

// Waits `delay`; false when the stop comes first.
bool wait_unless_stopped(std::stop_token stop, std::chrono::steady_clock::duration delay) {
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  return !woken.wait_for(lock, stop, delay, [] { return false; });
}

// The run folders an earlier version made: "dovex-" and a UUID.
constexpr std::string_view kOlderRunFolderPrefix = "dovex-";
constexpr std::size_t kOlderRunFolderNameSize = kOlderRunFolderPrefix.size() + 36;

// The record an earlier version wrote inside its run folder, as a record of
// the data folder, when the log it names is this library's and still running.
std::optional<RunRecordData> older_record(db::DbState& db, const fs::path& path, int folder) {
  platform::UniqueFd own = open_folder_at(folder, std::string(kProgramFolder));
  auto text = own ? read_small_file_at(own.get(), "run.json") : std::nullopt;
  auto record = text ? json::parse(*text, nullptr, false) : json();
  if (!record.is_object()) return std::nullopt;
  auto execution_id = end_text(record, "executionId");
  auto script_id = end_text(record, "scriptId");
  auto started = record.find("started");
  if (!execution_id || !script_id || started == record.end() || !started->is_number_integer()) {
    return std::nullopt;
  }
  auto running = db::is_running_log_of(db, *execution_id, *script_id);
  if (!running || !*running) return std::nullopt;
  std::vector<OwnEntry> entries;
  if (auto listed = record.find("own"); listed != record.end() && listed->is_array()) {
    for (const json& entry : *listed) {
      auto name = entry.is_object() ? end_text(entry, "name") : std::nullopt;
      auto inode = entry.is_object() ? entry.find("inode") : entry.end();
      if (name && inode != entry.end() && inode->is_number_unsigned()) {
        entries.push_back({std::move(*name), inode->get<std::uint64_t>(), std::nullopt});
      }
    }
  }
  return RunRecordData{.run = {.execution_id = std::move(*execution_id),
                               .script_id = std::move(*script_id),
                               .script_name = end_text(record, "scriptName").value_or(""),
                               .started = static_cast<std::time_t>(started->get<std::int64_t>()),
                               .schedule_run_id = std::nullopt},
                       .folder = path,
                       .folder_id = identity_of(folder),
                       .own = std::move(entries),
                       .files_left = false};
}

}  // namespace

std::string recover_dead_runs(db::DbState& db, std::chrono::milliseconds wait_for_held) {
  json waiting = json::array();
  const fs::path records = run_records_folder(db);
  if (records.empty()) return waiting.dump();
  bool wrote = false;
  take_dead_run_records(
      records,
      [&](RunRecord& record) {
        platform::UniqueFd folder = open_recorded_folder(record.data());
        if (!end_dead_run(db, record, folder ? folder.get() : -1)) {
          waiting.push_back(record.data().run.execution_id);
          if (record.data().run.schedule_run_id)
            waiting.push_back(*record.data().run.schedule_run_id);
        }
        wrote = true;
      },
      wait_for_held);
  if (wrote) db::sync_run_records(db);
  return waiting.dump();
}

int adopt_older_run_folders(db::DbState& db) {
  const fs::path records = run_records_folder(db);
  std::error_code error;
  const fs::path temp = fs::temp_directory_path(error);
  if (records.empty() || error) return 0;
  platform::UniqueFd parent(::open(temp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  auto names = parent ? names_in(parent.get()) : Result<std::vector<std::string>>(fail(""));
  if (!names) return 0;
  int adopted = 0;
  for (const std::string& name : *names) {
    if (!name.starts_with(kOlderRunFolderPrefix) || name.size() != kOlderRunFolderNameSize) {
      continue;
    }
    // A run folder of this version has its record already.
    if (fs::exists(records / name.substr(kOlderRunFolderPrefix.size()), error)) continue;
    platform::UniqueFd folder = open_folder_at(parent.get(), name);
    struct stat status {};
    // A live run of an earlier version holds its folder locked.
    if (!folder || ::fstat(folder.get(), &status) != 0 || status.st_uid != ::getuid() ||
        ::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) {
      continue;
    }
    std::optional<RunRecordData> record = older_record(db, temp / name, folder.get());
    if (!record) continue;
    if (auto made = RunRecord::create(records, std::move(*record)); made) {
      ++adopted;
    } else {
      log_to_stderr("The run folder " + (temp / name).string() + " stays: " + made.error());
    }
  }
  return adopted;
}

void finish_leftover_runs(BackgroundThreads& threads, std::shared_ptr<db::DbState> db) {
  auto started = threads.start([db, stop = threads.stop_token()] {
    Pass pass{.db = *db, .stop = stop, .with_left = true};
    look_through(pass);
    // Ends the database refused: tried again each second, those alone.
    while (!pass.waiting.empty() && wait_unless_stopped(stop, std::chrono::seconds(1))) {
      pass.only = std::exchange(pass.waiting, {});
      pass.wrote = false;
      look_through(pass);
    }
  });
  // Refused by the system: the runs wait, with their files, for the next start-up.
  if (!started)
    log_to_stderr("The files of earlier runs wait for the next start: " + started.error());
}

namespace {

void watch_from(app::AppHandle& app, std::shared_ptr<db::DbState> db,
                std::shared_ptr<std::atomic<bool>> looking) {
  (void)app.run_later(kDeadRunCheckInterval, [&app, db, looking] {
    auto threads = app.states().find<BackgroundThreads>();
    if (!threads || threads->stop_token().stop_requested()) return;
    // A look opens every record nobody holds: on a thread, so that the loop
    // never waits for a disk; one look at a time.
    if (!looking->exchange(true)) {
      auto started = threads->start([db, looking, stop = threads->stop_token()] {
        Pass pass{.db = *db, .stop = stop};
        look_through(pass);
        looking->store(false);
      });
      if (!started) {
        looking->store(false);
        // Refused by the system: the next look tries again.
        log_to_stderr("The runs of a program that ended wait: " + started.error());
      }
    }
    watch_from(app, db, looking);
  });
}

}  // namespace

void watch_for_dead_runs(app::AppHandle& app, std::shared_ptr<db::DbState> db) {
  watch_from(app, std::move(db), std::make_shared<std::atomic<bool>>(false));
}

}  // namespace dovex::execution
