#include "execution/run_recovery.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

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

}  // namespace

KeptRunEnds& KeptRunEnds::operator=(KeptRunEnds&& other) noexcept {
  if (this != &other) {
    leave();
    ends_ = std::move(other.ends_);
  }
  return *this;
}

void KeptRunEnds::leave() {
  for (Kept& kept : ends_) kept.folder.keep();
  ends_.clear();
}

void KeptRunEnds::add(RunFolder folder, nlohmann::json end, bool leave) {
  ends_.push_back(Kept{std::move(folder), std::move(end), leave});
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

// Keeps what the script of a leftover run folder saved and tells its log
// row; answers whether files are left in the folder.
bool keep_leftover_files(db::DbState& db, RunFolder& folder, const std::optional<RunRecord>& record,
                         std::optional<nlohmann::json>& end,
                         const std::function<bool()>& japanese) {
  KeptFiles files = keep_script_files(
      folder.path(), [] { return kept_files_root(platform::read_user_folders()); },
      leftover_kept_name(folder.path(), record));
  const bool left = !files.left.empty();
  if (left) {
    log_to_stderr("Files of an earlier run stay in " + files.left_in + ": " + files.error);
    remove_program_entries(folder.path());
  }
  if (!files.kept && !left) return false;
  const std::optional<std::string> kept_line = kept_files_line(files, japanese());
  const std::optional<std::string> left_line = left_files_line(files, japanese());
  if (end) {
    std::optional<std::string> output = end_text(*end, "stdout");
    std::optional<std::string> errors = end_text(*end, "stderr");
    std::optional<std::string> changes = end_text(*end, "fileChanges");
    add_kept_files(output, errors, changes, files, kept_line, left_line);
    (*end)["stdout"] = output.value_or("");
    (*end)["stderr"] = errors.value_or("");
    (*end)["fileChanges"] = changes ? nlohmann::json(*changes) : nlohmann::json(nullptr);
  } else if (record) {
    if (auto added = add_kept_files_to_log(db, record->execution_id, files, kept_line, left_line);
        !added) {
      log_to_stderr("Failed to update execution log: " + added.error());
    }
  }
  return left;
}

}  // namespace

bool KeptRunEnds::write_into(db::DbState& db) {
  std::vector<Kept> left;
  for (Kept& kept : ends_) {
    if (!write_kept_end(db, kept.end)) {
      left.push_back(std::move(kept));
    } else if (kept.leave) {
      leave_after_end(kept.folder);
    }
    // Otherwise written, the folder goes with `ends_`'s old entries.
  }
  ends_ = std::move(left);
  return ends_.empty();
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

KeptRunEnds recover_interrupted_runs(db::DbState& db) {
  // Ends kept by runs whose rows could not be written go first: those rows
  // are still "running", and what they held is known. A folder whose end
  // still cannot be written stays, held, for retry_kept_run_ends.
  KeptRunEnds refused;
  // The language setting is read only for a folder that gets a line.
  std::optional<bool> prefers;
  const std::function<bool()> japanese = [&] {
    if (!prefers) prefers = prefers_japanese(&db);
    return *prefers;
  };
  std::error_code error;
  if (fs::path temp = fs::temp_directory_path(error); !error) {
    take_leftover_run_folders(temp, [&](RunFolder folder) {
      const std::optional<RunRecord> record = read_run_record(folder.path());
      std::optional<nlohmann::json> end =
          read_kept_end(unwritten_end_file(folder.path(), record.has_value()));
      const bool left = keep_leftover_files(db, folder, record, end, japanese);
      if (end) {
        if (auto written = write_kept_end(db, *end); !written) {
          log_to_stderr("Failed to update execution log: " + written.error());
          refused.add(std::move(folder), std::move(*end), left);
          return;
        }
      }
      if (left) leave_after_end(folder);
    });
  }
  if (auto finished = db::finish_interrupted_execution_logs(
          db, now_rfc3339(), std::string(kInterruptedRunExplanation));
      !finished) {
    log_to_stderr("Failed to finish interrupted execution logs: " + finished.error());
  }
  return refused;
}

void retry_kept_run_ends(BackgroundThreads& threads, std::shared_ptr<db::DbState> db,
                         KeptRunEnds ends) {
  if (ends.empty()) return;
  auto held = std::make_shared<KeptRunEnds>(std::move(ends));
  auto started = threads.start([db = std::move(db), held, stop = threads.stop_token()] {
    if (retry_each_second([&] { return held->write_into(*db); },
                          [&] { return stop.stop_requested(); })) {
      db::sync_run_records(*db);
    }
  });
  // Refused by the system: the ends stay in their folders for the next start-up.
  if (!started) log_to_stderr("The kept ends of runs wait for the next start: " + started.error());
}

}  // namespace dovex::execution
