#include "execution/run_recovery.hpp"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "db/execution_logs.hpp"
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

// The end of its run that a leftover run folder keeps, if any.
std::optional<nlohmann::json> read_kept_end(const fs::path& folder) {
  const fs::path file = folder / kUnwrittenEndFile;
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

void KeptRunEnds::add(RunFolder folder, nlohmann::json end) {
  ends_.push_back(Kept{std::move(folder), std::move(end)});
}

bool KeptRunEnds::write_into(db::DbState& db) {
  std::vector<Kept> left;
  for (Kept& kept : ends_) {
    // Written, the folder goes with `ends_`'s old entries.
    if (!write_kept_end(db, kept.end)) left.push_back(std::move(kept));
  }
  ends_ = std::move(left);
  return ends_.empty();
}

KeptRunEnds recover_interrupted_runs(db::DbState& db) {
  // Ends kept by runs whose rows could not be written go first: those rows
  // are still "running", and what they held is known. A folder whose end
  // still cannot be written stays, held, for retry_kept_run_ends.
  KeptRunEnds refused;
  std::error_code error;
  if (fs::path temp = fs::temp_directory_path(error); !error) {
    take_leftover_run_folders(temp, [&](RunFolder folder) {
      auto end = read_kept_end(folder.path());
      if (!end) return;
      if (auto written = write_kept_end(db, *end); !written) {
        log_to_stderr("Failed to update execution log: " + written.error());
        refused.add(std::move(folder), std::move(*end));
      }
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
