#include "execution/run_recovery.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "db/execution_logs.hpp"
#include "execution/notifications.hpp"
#include "platform/user_folders.hpp"
#include "util/background_threads.hpp"
#include "util/ids.hpp"

namespace dovex::execution {

namespace fs = std::filesystem;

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

namespace {

void log_to_stderr(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
}

// Writes a run's end that was kept in its folder into its log row.
Status write_kept_end(db::DbState& db, const nlohmann::json& end) {
  const auto text = [&](const char* key) {
    auto member = end.find(key);
    return member != end.end() && member->is_string() ? member->get<std::string>() : "";
  };
  std::optional<std::string> file_changes;
  if (auto member = end.find("fileChanges"); member != end.end() && member->is_string()) {
    file_changes = member->get<std::string>();
  }
  return db::record_run_finish(db, {.log_id = text("id"),
                                    .script_id = text("scriptId"),
                                    .finished_at = text("finishedAt"),
                                    .status = text("status") == "success" ? "success" : "error",
                                    .stdout_text = text("stdout"),
                                    .stderr_text = text("stderr"),
                                    .file_changes = file_changes,
                                    .late = true});
}

// Where a run folder keeps its run's end: in the program's folder, or, in a
// folder an older program left (without a record), beside the script.
fs::path unwritten_end_file(const fs::path& folder, bool recorded) {
  return recorded ? folder / kProgramFolder / kUnwrittenEndFile : folder / kUnwrittenEndFile;
}

// The end of its run that a leftover run folder keeps, if any.
std::optional<nlohmann::json> read_kept_end(const fs::path& file) {
  std::error_code error;
  if (!fs::exists(file, error)) return std::nullopt;
  std::ifstream stream(file, std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(stream)),
                            std::istreambuf_iterator<char>());
  auto end = nlohmann::json::parse(content, nullptr, false);
  if (!end.is_object()) return std::nullopt;  // unreadable: nothing to keep it for
  return end;
}

// A leftover run folder and what is still to be done about it.
struct LeftoverRun {
  // Held until both are done; none once it went (or was left for the user).
  std::optional<RunFolder> folder;
  fs::path path;
  // The end of its run that the database refused, until it is written.
  std::optional<nlohmann::json> end;
  // The log its kept end named: a folder without a record names it no other way.
  std::string end_log_id;
  // What its script saved was kept (or could not be, and stays).
  bool files_done = false;
  bool files_left = false;
};

}  // namespace

// Shared by the thread that keeps the files and the one that writes the ends
// the database refused. `mutex` orders the end's writing against the lines a
// kept folder adds: those go into the end while it waits, into the log row
// once it is written, so neither is lost under the other.
struct LeftoverRuns::State {
  std::mutex mutex;
  // Not resized once made, so a thread may hold an entry; each entry's
  // `path` never changes, the rest is read and written under `mutex`.
  std::vector<LeftoverRun> runs;

  ~State() {
    // Whatever is left stays in place, unlocked, for the next start-up.
    for (LeftoverRun& run : runs) {
      if (run.folder) run.folder->keep();
    }
  }
};

LeftoverRuns::LeftoverRuns() = default;
LeftoverRuns::LeftoverRuns(std::shared_ptr<State> state) : state_(std::move(state)) {}
LeftoverRuns::LeftoverRuns(LeftoverRuns&&) noexcept = default;
LeftoverRuns& LeftoverRuns::operator=(LeftoverRuns&&) noexcept = default;
LeftoverRuns::~LeftoverRuns() = default;

bool LeftoverRuns::empty() const {
  return !state_ || state_->runs.empty();
}

namespace {

// A folder left for its script's files no longer holds an end once it is written.
void leave_after_end(RunFolder& folder) {
  std::error_code ignored;
  fs::remove(unwritten_end_file(folder.path(), true), ignored);
  fs::remove(unwritten_end_file(folder.path(), false), ignored);
  folder.keep();
}

// A text member of a kept end, none when it has none.
std::optional<std::string> end_text(const nlohmann::json& end, const char* key) {
  auto member = end.find(key);
  if (member == end.end() || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

// The kept folder's name for a leftover run folder: its script's and its
// start's, as its record tells them; without a record, the time its script
// was written.
std::string leftover_kept_name(const fs::path& folder, const std::optional<RunRecord>& record) {
  if (record) return kept_folder_name(record->script_name, record->started);
  struct stat status {};
  if (::lstat((folder / kScriptFile).c_str(), &status) != 0 &&
      ::lstat(folder.c_str(), &status) != 0) {
    status.st_mtim.tv_sec = std::time(nullptr);
  }
  return kept_folder_name("", status.st_mtim.tv_sec);
}

// Once both are done: the folder goes, or stays with the files that could
// not be kept. Under the state's mutex.
void finish_when_done(LeftoverRun& run) {
  if (!run.files_done || run.end || !run.folder) return;
  if (run.files_left) leave_after_end(*run.folder);
  run.folder.reset();
}

// The kept folder and the console lines, into an end still to be written.
void add_kept_files_to_end(nlohmann::json& end, const KeptFiles& files,
                           const std::optional<std::string>& kept_line,
                           const std::optional<std::string>& left_line) {
  std::optional<std::string> output = end_text(end, "stdout");
  std::optional<std::string> errors = end_text(end, "stderr");
  std::optional<std::string> changes = end_text(end, "fileChanges");
  add_kept_files(output, errors, changes, files, kept_line, left_line);
  end["stdout"] = output.value_or("");
  end["stderr"] = errors.value_or("");
  end["fileChanges"] = changes ? nlohmann::json(*changes) : nlohmann::json(nullptr);
}

// Keeps what the scripts of the leftover folders saved, one folder after
// another, and tells each run's log (or its end, while that waits); stops
// between two entries once `stop` is asked for, leaving the rest.
void keep_leftover_files(LeftoverRuns::State& state, db::DbState& db, std::stop_token stop) {
  // The language setting is read only for a folder that gets a line.
  std::optional<bool> prefers;
  const auto japanese = [&] {
    if (!prefers) prefers = prefers_japanese(&db);
    return *prefers;
  };
  bool told = false;
  for (LeftoverRun& run : state.runs) {
    if (stop.stop_requested()) break;
    const std::optional<RunRecord> record = read_run_record(run.path);
    KeptFiles files = keep_script_files(
        run.path, [] { return kept_files_root(platform::read_user_folders()); },
        leftover_kept_name(run.path, record), stop);
    // The rest of this folder, and the folders after it, wait for the next start-up.
    if (files.stopped) break;
    const bool left = !files.left.empty();
    if (left) {
      log_to_stderr("Files of an earlier run stay in " + files.left_in + ": " + files.error);
      remove_program_entries(run.path);
    }
    std::optional<std::string> kept_line;
    std::optional<std::string> left_line;
    if (files.kept || left) {
      kept_line = kept_files_line(files, japanese());
      left_line = left_files_line(files, japanese());
    }
    std::lock_guard lock(state.mutex);
    if (files.kept || left) {
      const std::string log_id = record ? record->execution_id : run.end_log_id;
      if (run.end) {
        add_kept_files_to_end(*run.end, files, kept_line, left_line);
      } else if (!log_id.empty()) {
        if (auto added = add_kept_files_to_log(db, log_id, files, kept_line, left_line); !added) {
          log_to_stderr("Failed to update execution log: " + added.error());
        }
        told = true;
      }
    }
    run.files_done = true;
    run.files_left = left;
    finish_when_done(run);
  }
  if (told) db::sync_run_records(db);
}

// Writes the ends the database takes now; answers whether none is left.
bool write_refused_ends(LeftoverRuns::State& state, db::DbState& db) {
  std::lock_guard lock(state.mutex);
  bool all = true;
  for (LeftoverRun& run : state.runs) {
    if (!run.end) continue;
    if (!write_kept_end(db, *run.end)) {
      all = false;
      continue;
    }
    run.end.reset();
    finish_when_done(run);
  }
  return all;
}

bool waits_for_an_end(LeftoverRuns::State& state) {
  std::lock_guard lock(state.mutex);
  return std::ranges::any_of(state.runs,
                             [](const LeftoverRun& run) { return run.end.has_value(); });
}

}  // namespace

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

LeftoverRuns recover_interrupted_runs(db::DbState& db) {
  // Ends kept by runs whose rows could not be written go first: those rows
  // are still "running", and what they held is known. An end still refused
  // waits, with its folder, for finish_leftover_runs.
  auto state = std::make_shared<LeftoverRuns::State>();
  std::error_code error;
  if (fs::path temp = fs::temp_directory_path(error); !error) {
    take_leftover_run_folders(temp, [&](RunFolder folder) {
      LeftoverRun run{.folder = std::nullopt, .path = folder.path()};
      // Only looked at here: the record is read where the files are kept.
      const bool recorded = fs::exists(run.path / kProgramFolder / kRunRecordFile, error);
      if (std::optional<nlohmann::json> end =
              read_kept_end(unwritten_end_file(run.path, recorded))) {
        run.end_log_id = end_text(*end, "id").value_or("");
        if (auto written = write_kept_end(db, *end); !written) {
          log_to_stderr("Failed to update execution log: " + written.error());
          run.end = std::move(end);
        }
      }
      run.folder.emplace(std::move(folder));
      state->runs.push_back(std::move(run));
    });
  }
  if (auto finished = db::finish_interrupted_execution_logs(
          db, now_rfc3339(), std::string(kInterruptedRunExplanation));
      !finished) {
    log_to_stderr("Failed to finish interrupted execution logs: " + finished.error());
  }
  return LeftoverRuns(std::move(state));
}

void finish_leftover_runs(BackgroundThreads& threads, std::shared_ptr<db::DbState> db,
                          LeftoverRuns runs) {
  if (runs.empty()) return;
  const std::shared_ptr<LeftoverRuns::State> state = std::move(runs.state_);
  if (waits_for_an_end(*state)) {
    auto started = threads.start([db, state, stop = threads.stop_token()] {
      if (retry_each_second([&] { return write_refused_ends(*state, *db); },
                            [&] { return stop.stop_requested(); })) {
        db::sync_run_records(*db);
      }
    });
    // Refused by the system: the ends stay in their folders for the next start-up.
    if (!started) {
      log_to_stderr("The kept ends of runs wait for the next start: " + started.error());
    }
  }
  auto started = threads.start(
      [db, state, stop = threads.stop_token()] { keep_leftover_files(*state, *db, stop); });
  // Refused by the system: the folders stay, with their files, for the next start-up.
  if (!started) {
    log_to_stderr("The files of earlier runs wait for the next start: " + started.error());
  }
}

}  // namespace dovex::execution
