#include "execution/run_recovery.hpp"

#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstdint>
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
#include <variant>
#include <vector>

#include "db/execution_logs.hpp"
#include "db/schedules.hpp"
#include "execution/notifications.hpp"
#include "execution/run_folder.hpp"
#include "platform/user_folders.hpp"
#include "schedule/schedule_changes.hpp"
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

// A kept end as the end of the record's run, whatever log the end itself names.
db::RunFinish kept_run_finish(const RunRecord& record, const json& end) {
  std::optional<std::string> file_changes;
  if (auto member = end.find("fileChanges"); member != end.end() && member->is_string()) {
    file_changes = member->get<std::string>();
  }
  return {.log_id = record.data().run.execution_id,
          .script_id = record.data().run.script_id,
          .finished_at = end_text(end, "finishedAt").value_or(now_rfc3339()),
          .status = end_text(end, "status") == "success" ? "success" : "error",
          .stdout_text = end_text(end, "stdout").value_or(""),
          .stderr_text = end_text(end, "stderr").value_or(""),
          .file_changes = file_changes,
          .late = true};
}

// What a dead run's record still asks of the database: its kept end, or else
// (unless its files were left after its end was written) its log finished as
// interrupted with what it printed; and its firing. None once its end is
// written.
std::optional<db::DeadRunEnd> end_of(const RunRecord& record, int folder) {
  const RunRecordData& data = record.data();
  db::DeadRunEnd dead{.end = db::InterruptedRun{},
                      .firing_id = data.run.schedule_run_id,
                      .firing_finished_at = now_rfc3339(),
                      .firing_error = std::string(kInterruptedRunExplanation)};
  if (std::optional<json> end = kept_end(record, folder)) {
    dead.end = kept_run_finish(record, *end);
    dead.firing_error = last_line(end_text(*end, "stderr").value_or(""));
    return dead;
  }
  // Its files were left after its end was written.
  if (data.files_left) return std::nullopt;
  dead.end = db::InterruptedRun{.log_id = data.run.execution_id,
                                .script_id = data.run.script_id,
                                .finished_at = dead.firing_finished_at,
                                .stdout_text = record.read_output(false).value_or(""),
                                .stderr_text = record.read_output(true).value_or(""),
                                .explanation = std::string(kInterruptedRunExplanation)};
  return dead;
}

std::size_t bytes_of(const db::DeadRunEnd& dead) {
  return std::visit([](const auto& end) { return end.stdout_text.size() + end.stderr_text.size(); },
                    dead.end);
}

// Once its end is committed and on the disk, what the record kept for it goes.
void drop_what_the_end_kept(RunRecord& record, int folder) {
  drop_kept_end(record, folder);
  record.remove_output();
}

// How many runs' ends one commit writes at most, and how many bytes of what
// they printed: a commit holds the database from every other call while it lasts.
constexpr std::size_t kEndsPerCommit = 500;
constexpr std::size_t kEndBytesPerCommit = 8 * 1024 * 1024;

}  // namespace

// What tells that Documents can have changed since files were tried there:
// the folder that takes kept files and the one it is in (which file each
// is, its kind, owner, permissions and times), and their disk (read-only or
// not, and about how much room it has).
struct DocumentsLook {
  fs::path root;
  std::vector<std::int64_t> marks;
  bool operator==(const DocumentsLook&) const = default;
};

struct FilesWaitingForDocuments {
  std::mutex mutex;
  // Documents as the records below were tried (or passed by) under it, and since when.
  std::optional<DocumentsLook> look;
  std::chrono::steady_clock::time_point since;
  std::set<std::string> records;
  // Why Documents last refused files, as written on standard error.
  std::string told;
};

std::shared_ptr<FilesWaitingForDocuments> files_waiting_for_documents() {
  return std::make_shared<FilesWaitingForDocuments>();
}

namespace {

DocumentsLook look_at_documents(const fs::path& root) {
  DocumentsLook look{.root = root, .marks = {}};
  if (root.empty()) return look;
  std::optional<fs::path> on_disk;
  for (const fs::path& path : {root, root.parent_path()}) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
      look.marks.push_back(-errno);
      continue;
    }
    if (!on_disk) on_disk = path;
    for (const auto mark :
         {static_cast<std::int64_t>(status.st_dev), static_cast<std::int64_t>(status.st_ino),
          static_cast<std::int64_t>(status.st_mode), static_cast<std::int64_t>(status.st_uid),
          static_cast<std::int64_t>(status.st_mtim.tv_sec), status.st_mtim.tv_nsec,
          static_cast<std::int64_t>(status.st_ctim.tv_sec), status.st_ctim.tv_nsec}) {
      look.marks.push_back(mark);
    }
  }
  struct statvfs disk {};
  if (on_disk && ::statvfs(on_disk->c_str(), &disk) == 0) {
    const auto room = static_cast<unsigned long long>(disk.f_bavail) * disk.f_frsize;
    look.marks.push_back((disk.f_flag & ST_RDONLY) != 0);
    // Its order of magnitude: a disk in use changes by a few bytes all the time.
    look.marks.push_back(std::bit_width(room));
    look.marks.push_back(disk.f_favail > 0);
  }
  return look;
}

// One look through the dead runs' records.
struct Pass {
  db::DbState& db;
  std::stop_token stop;
  FilesWaitingForDocuments& waiting_files;
  // How long a record still held is waited for (take_dead_run_records).
  std::chrono::milliseconds wait_for_held{};
  // Only these records, when given (ends that waited for the database).
  std::optional<std::set<std::string>> only;
  // Records whose end this pass wrote, or found written.
  std::set<std::string> ended;
  // Records whose end the database still refused.
  std::set<std::string> waiting;
  // Files kept for runs whose end waits, for when their record could not
  // note where they went (the disk that refused the end refused the note).
  std::map<std::string, KeptFiles> kept_meanwhile;
  bool wrote = false;
  // The user's folders and the language are read once a pass, when needed.
  std::optional<fs::path> root;
  std::optional<bool> japanese;
  // Records whose files were tried since Documents last looked different:
  // passed by unopened. Those whose files were left after their end, as the
  // ends found them.
  std::set<std::string> tried_before;
  std::set<std::string> left;
  // Documents refused a kept folder in this pass: the other records whose
  // files wait are passed by, and so counted.
  std::optional<std::string> refused;
  std::set<std::string> files_waiting;
  std::size_t passed_by = 0;
};

fs::path root_of(Pass& pass) {
  if (!pass.root) pass.root = kept_files_root(platform::read_user_folders());
  return *pass.root;
}

bool japanese(Pass& pass) {
  if (!pass.japanese) pass.japanese = prefers_japanese(&pass.db);
  return *pass.japanese;
}

// Writes a batch of ends in one commit and puts it on the disk; a batch the
// database refuses is written run by run, so that one run's refusal keeps
// no other waiting. Refusals are told once a batch.
void write_ends(Pass& pass, std::vector<db::DeadRunEnd>& batch) {
  if (batch.empty()) return;
  std::size_t written = 0;
  std::size_t refused = 0;
  std::string why;
  if (db::write_dead_run_ends(pass.db, batch)) {
    for (const db::DeadRunEnd& dead : batch) pass.ended.insert(dead.log_id());
    written = batch.size();
  } else {
    for (const db::DeadRunEnd& dead : batch) {
      if (auto alone = db::write_dead_run_ends(pass.db, std::span(&dead, 1)); alone) {
        pass.ended.insert(dead.log_id());
        ++written;
      } else {
        pass.waiting.insert(dead.log_id());
        if (refused++ == 0) why = alone.error();
      }
    }
  }
  // What the records kept for these ends goes only once they are on the disk.
  if (written > 0) db::sync_run_records(pass.db);
  if (refused == 1) log_to_stderr("Failed to update execution log: " + why);
  if (refused > 1) {
    log_to_stderr(fmt::format("Failed to update the execution logs of {} runs: {}", refused, why));
  }
  batch.clear();
}

// The ends of every record the pass takes, many to a commit. The records are
// let go meanwhile: another program that takes one writes the same end, which
// changes nothing once one of the two is committed.
void end_dead_runs(Pass& pass, const fs::path& records,
                   const std::function<bool(const std::string&)>& wanted) {
  std::vector<db::DeadRunEnd> batch;
  std::size_t bytes = 0;
  std::vector<std::string> unreadable;
  take_dead_run_records(
      records,
      [&](RunRecord& record) {
        if (pass.stop.stop_requested()) return;
        const RunRecordData& data = record.data();
        platform::UniqueFd folder = open_recorded_folder(data);
        std::optional<db::DeadRunEnd> end = end_of(record, folder ? folder.get() : -1);
        if (!end) {
          pass.ended.insert(data.run.execution_id);
          pass.left.insert(data.run.execution_id);
          return;
        }
        bytes += bytes_of(*end);
        batch.push_back(std::move(*end));
        if (batch.size() >= kEndsPerCommit || bytes >= kEndBytesPerCommit) {
          write_ends(pass, batch);
          bytes = 0;
        }
      },
      wanted, pass.wait_for_held, [&](const std::string& name) { unreadable.push_back(name); });
  // A record that cannot be read names no files and no output: its run ends
  // as interrupted, while its log still says it runs (a later look finds the
  // record again, and writes nothing).
  for (const std::string& name : unreadable) {
    if (pass.stop.stop_requested()) break;
    auto script = db::script_of_running_log(pass.db, name);
    if (!script || !*script) continue;
    batch.push_back(
        {.end = db::InterruptedRun{.log_id = name,
                                   .script_id = std::move(**script),
                                   .finished_at = now_rfc3339(),
                                   .explanation = std::string(kInterruptedRunExplanation)},
         .firing_id = std::nullopt,
         .firing_finished_at = now_rfc3339(),
         .firing_error = std::string(kInterruptedRunExplanation)});
  }
  write_ends(pass, batch);
}

// The end of a record that the pass's ends did not see (its run ended since).
bool end_alone(Pass& pass, RunRecord& record, int folder) {
  const std::string& id = record.data().run.execution_id;
  std::optional<db::DeadRunEnd> end = end_of(record, folder);
  if (end) {
    std::vector<db::DeadRunEnd> one;
    one.push_back(std::move(*end));
    write_ends(pass, one);
  } else {
    pass.ended.insert(id);
  }
  return pass.ended.contains(id);
}

// Documents refused a kept folder: why, for the one line the pass writes.
void documents_refused(Pass& pass, const KeptFiles& files) {
  if (!pass.refused) pass.refused = files.error;
}

// Everything a dead run's record still asks for, once the pass's ends are written.
void finish_dead_run(Pass& pass, RunRecord& record) {
  const RunRecordData& data = record.data();
  const std::string& id = data.run.execution_id;
  platform::UniqueFd folder = open_recorded_folder(data);
  const int fd = folder ? folder.get() : -1;
  bool ended = false;
  if (pass.ended.contains(id)) {
    drop_what_the_end_kept(record, fd);
    ended = true;
  } else if (!pass.waiting.contains(id)) {
    ended = end_alone(pass, record, fd);
    if (ended) drop_what_the_end_kept(record, fd);
  }
  pass.wrote = true;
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
  if (data.files_left && pass.refused) {
    // Documents refused another run's files in this pass: these wait too.
    pass.files_waiting.insert(id);
    ++pass.passed_by;
    return;
  }
  KeptFiles files = keep_script_files(
      record, folder.get(), [&] { return root_of(pass); },
      kept_folder_name(data.run.script_name, data.run.started), pass.stop);
  // The rest of this folder, and the records after it, wait for the next start-up.
  if (files.stopped) return;
  const bool left = !files.left.empty();
  if (left) {
    pass.files_waiting.insert(id);
    if (files.no_kept_folder) {
      documents_refused(pass, files);
    } else if (!data.files_left) {
      log_to_stderr("Files of an earlier run stay in " + files.left_in + ": " + files.error);
    }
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

// Which records the pass passes by: those whose files were tried since
// Documents last looked different (read now), unless it is time to try them
// again anyway.
void begin_pass(Pass& pass) {
  DocumentsLook now = look_at_documents(root_of(pass));
  const auto at = std::chrono::steady_clock::now();
  std::lock_guard lock(pass.waiting_files.mutex);
  FilesWaitingForDocuments& files = pass.waiting_files;
  if (!files.look || *files.look != now || at - files.since >= kWaitingFilesRetryInterval) {
    files.look = std::move(now);
    files.since = at;
    files.records.clear();
  }
  pass.tried_before = files.records;
}

// Notes the records whose files wait, and says once why Documents refused them.
void end_pass(Pass& pass) {
  std::lock_guard lock(pass.waiting_files.mutex);
  FilesWaitingForDocuments& files = pass.waiting_files;
  files.records.insert(pass.files_waiting.begin(), pass.files_waiting.end());
  if (pass.refused && *pass.refused != files.told) {
    files.told = *pass.refused;
    log_to_stderr(fmt::format("The files of {} earlier runs stay in their run folders: {}",
                              pass.files_waiting.size(), *pass.refused));
  }
}

void look_through(Pass& pass) {
  const fs::path records = run_records_folder(pass.db);
  if (records.empty()) return;
  begin_pass(pass);
  const auto wanted = [&](const std::string& name) {
    return (!pass.only || pass.only->contains(name)) && !pass.tried_before.contains(name);
  };
  end_dead_runs(pass, records, wanted);
  take_dead_run_records(
      records,
      [&](RunRecord& record) {
        if (pass.stop.stop_requested()) return;
        finish_dead_run(pass, record);
      },
      [&](const std::string& name) {
        if (!wanted(name)) return false;
        // Its end needed nothing: passed by unopened while Documents refuses.
        if (pass.refused && pass.left.contains(name)) {
          pass.files_waiting.insert(name);
          ++pass.passed_by;
          return false;
        }
        return true;
      });
  if (pass.wrote) db::sync_run_records(pass.db);
  end_pass(pass);
}

// Waits `delay`; false when the stop comes first.
bool wait_unless_stopped(std::stop_token stop, std::chrono::steady_clock::duration delay) {
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  return !woken.wait_for(lock, stop, delay, [] { return false; });
}

// The record an earlier version wrote inside its run folder, in its program's folder.
constexpr std::string_view kOlderRecordFile = "run.json";

// That record as a record of the data folder, when the log it names is this
// library's and still running.
std::optional<RunRecordData> older_record(db::DbState& db, const fs::path& path, int folder) {
  platform::UniqueFd own = open_folder_at(folder, std::string(kProgramFolder));
  auto text = own ? read_small_file_at(own.get(), std::string(kOlderRecordFile)) : std::nullopt;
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

std::string recorded_run_ids(db::DbState& db) {
  json ids = json::array();
  for (std::string& name : run_record_names(run_records_folder(db))) ids.push_back(std::move(name));
  return ids.dump();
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
  // The folders this version's records name: read once, when a folder holds
  // a record inside at all.
  std::optional<std::set<std::pair<std::uint64_t, std::uint64_t>>> recorded;
  for (const std::string& name : *names) {
    // An earlier version named its run folders as this one does, and kept
    // its record inside, where this version's run folders hold none: one
    // look tells whether to read on.
    if (!is_run_folder_name(name) || !has_entry_at(parent.get(), {name, std::string(kProgramFolder),
                                                                  std::string(kOlderRecordFile)})) {
      continue;
    }
    platform::UniqueFd folder = open_folder_at(parent.get(), name);
    struct stat status {};
    // A live run of an earlier version holds its folder locked.
    if (!folder || ::fstat(folder.get(), &status) != 0 || status.st_uid != ::getuid() ||
        ::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) {
      continue;
    }
    std::optional<RunRecordData> record = older_record(db, temp / name, folder.get());
    if (!record || !record->folder_id) continue;
    // A run folder of this version has its record already: a record inside
    // it is what its script wrote there, whichever run it names.
    if (fs::exists(records / record->run.execution_id, error)) continue;
    if (!recorded) {
      recorded.emplace();
      take_dead_run_records(records, [&](RunRecord& taken) {
        if (const auto& id = taken.data().folder_id) recorded->emplace(id->device, id->inode);
      });
    }
    if (recorded->contains({record->folder_id->device, record->folder_id->inode})) continue;
    if (auto made = RunRecord::create(records, std::move(*record)); made) {
      ++adopted;
    } else {
      log_to_stderr("The run folder " + (temp / name).string() + " stays: " + made.error());
    }
  }
  return adopted;
}

Status finish_leftover_runs(BackgroundThreads& threads, std::shared_ptr<db::DbState> db,
                            std::shared_ptr<FilesWaitingForDocuments> waiting,
                            std::function<void()> first, std::function<void()> ended,
                            std::chrono::milliseconds wait_for_held) {
  if (!waiting) waiting = files_waiting_for_documents();
  auto started = threads.start([db, waiting, first = std::move(first), ended = std::move(ended),
                                wait_for_held, stop = threads.stop_token()] {
    if (first) first();
    Pass pass{.db = *db, .stop = stop, .waiting_files = *waiting, .wait_for_held = wait_for_held};
    look_through(pass);
    pass.wait_for_held = {};
    if (pass.wrote && ended) ended();
    // Ends the database refused: tried again each second, those alone.
    while (!pass.waiting.empty() && wait_unless_stopped(stop, std::chrono::seconds(1))) {
      pass.only = std::exchange(pass.waiting, {});
      pass.wrote = false;
      look_through(pass);
      if (pass.wrote && ended) ended();
    }
  });
  if (started) return {};
  // Refused by the system: the runs wait, with their files, for the next
  // start-up; their ends are written all the same.
  log_to_stderr("The files of earlier runs wait for the next start: " + started.error());
  if (const fs::path records = run_records_folder(*db); !records.empty()) {
    Pass pass{.db = *db, .stop = {}, .waiting_files = *waiting};
    end_dead_runs(pass, records, {});
  }
  return started;
}

namespace {

void watch_from(app::AppHandle& app, std::shared_ptr<db::DbState> db,
                std::shared_ptr<FilesWaitingForDocuments> waiting,
                std::shared_ptr<std::atomic<bool>> looking) {
  (void)app.run_later(kDeadRunCheckInterval, [&app, db, waiting, looking] {
    auto threads = app.states().find<BackgroundThreads>();
    if (!threads || threads->stop_token().stop_requested()) return;
    // A look may open records: on a thread, so that the loop never waits for
    // a disk; one look at a time.
    if (!looking->exchange(true)) {
      auto started = threads->start([&app, db, waiting, looking, stop = threads->stop_token()] {
        Pass pass{.db = *db, .stop = stop, .waiting_files = *waiting};
        look_through(pass);
        // A dead run's end also ends its schedule's firing, which the row shows.
        if (pass.wrote) schedule::announce_schedule_change(app);
        looking->store(false);
      });
      if (!started) {
        looking->store(false);
        // Refused by the system: the next look tries again.
        log_to_stderr("The runs of a program that ended wait: " + started.error());
      }
    }
    watch_from(app, db, waiting, looking);
  });
}

}  // namespace

void watch_for_dead_runs(app::AppHandle& app, std::shared_ptr<db::DbState> db,
                         std::shared_ptr<FilesWaitingForDocuments> waiting) {
  if (!waiting) waiting = files_waiting_for_documents();
  watch_from(app, std::move(db), std::move(waiting), std::make_shared<std::atomic<bool>>(false));
}

}  // namespace dovex::execution
