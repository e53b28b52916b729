#include "execution/run_engine.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <span>
#include <thread>

#include "db/input_fields.hpp"
#include "db/pending_prompts.hpp"
#include "execution/browser_starts.hpp"
#include "execution/browser_watch.hpp"
#include "execution/folder_at.hpp"
#include "execution/launch_entries.hpp"
#include "execution/notifications.hpp"
#include "execution/output_buffer.hpp"
#include "execution/output_reader.hpp"
#include "execution/run_folder.hpp"
#include "execution/run_folder_files.hpp"
#include "execution/run_fonts.hpp"
#include "execution/run_inputs.hpp"
#include "json/write.hpp"
#include "platform/browser_paths.hpp"
#include "platform/live_groups.hpp"
#include "platform/process.hpp"
#include "platform/run_groups.hpp"
#include "util/background_threads.hpp"
#include "util/ids.hpp"

namespace dovex::execution {

namespace fs = std::filesystem;

namespace {

void log_to_stderr(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
}

// A new file of the run, for its owner only like its folder: it may hold
// decrypted input values. Every write and the close are checked, so that a
// full disk stops the run instead of starting Python on an empty script.
Status write_run_file(int folder, std::string_view name, std::string_view content) {
  platform::UniqueFd file(::openat(folder, std::string(name).c_str(),
                                   O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file) return fail(platform::os_error_text(errno));
  while (!content.empty()) {
    ssize_t written = ::write(file.get(), content.data(), content.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return fail(platform::os_error_text(written < 0 ? errno : EIO));
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::close(file.release()) != 0) return fail(platform::os_error_text(errno));
  return {};
}

// Whether the code names a module that opens a browser: dovex_browser, or
// the Playwright names that forward to it. Only such a script needs the
// installed browsers looked up; a name in a comment or a text costs that
// look-up and nothing more.
bool imports_browser_client(std::string_view code) {
  return code.find("dovex_browser") != std::string_view::npos ||
         code.find("playwright") != std::string_view::npos;
}

// The inputs as the log keeps them: password values masked. The script itself
// still receives them.
nlohmann::json masked_for_log(const std::vector<db::InputField>& fields, nlohmann::json inputs) {
  for (const auto& field : fields) {
    if (field.field_type != "password") continue;
    auto member = inputs.find(field.name);
    if (member != inputs.end() && !member->is_null()) *member = kMaskedValue;
  }
  return inputs;
}

std::string pretty_json(const nlohmann::json& value) {
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

struct PreparedExecution {
  ExecutionJob job;
  fs::path interpreter;
  RunFolder folder;
  fs::path script_path;
  fs::path inputs_path;
  std::vector<WatchedFolder> snapshots;
  db::Script script;
  std::time_t started = 0;  // names the folder that keeps what the script saved
  std::optional<std::string> browser_channel;
  // The browser program that dovex_browser starts for the script, when there is one.
  std::optional<std::string> browser_executable;
  bool keep_browser_open = false;
  bool is_browser = false;
};

Result<PreparedExecution> prepare_run(ExecutionJob job, db::Script script,
                                      const std::vector<db::InputField>& fields,
                                      const nlohmann::json& inputs, app::AppHandle& app,
                                      db::DbState& db, db::RunStart& start);

// A script found is counted as run and its given values are remembered, also
// when its run then fails to start; a run that starts writes that together
// with its log.
Result<PreparedExecution> prepare_execution(ExecutionJob job, const nlohmann::json& caller_inputs,
                                            app::AppHandle& app, db::DbState& db) {
  auto found = DOVEX_TRY(db::select_script(db, job.script_id));
  if (!found) return fail("Script not found");
  db::Script script = std::move(*found);
  job.script_name = script.name;
  db::RunStart start{.script_id = script.id};
  auto fields = db::select_input_fields(db, script.id);
  if (!fields) {
    (void)db::record_run_start(db, start);
    return fail(fields.error());
  }
  nlohmann::json inputs = build_run_inputs(*fields, caller_inputs);
  start.last_values = collect_last_values(*fields, inputs);
  auto prepared = prepare_run(std::move(job), std::move(script), *fields, inputs, app, db, start);
  if (!prepared) {
    start.log.reset();
    (void)db::record_run_start(db, start);
  }
  return prepared;
}

Result<PreparedExecution> prepare_run(ExecutionJob job, db::Script script,
                                      const std::vector<db::InputField>& fields,
                                      const nlohmann::json& inputs, app::AppHandle& app,
                                      db::DbState& db, db::RunStart& start) {
  const std::time_t started = std::time(nullptr);
  RunFolder folder = DOVEX_TRY(
      RunFolder::create(run_records_folder(db), {.execution_id = job.execution_id,
                                                 .script_id = job.script_id,
                                                 .script_name = script.name,
                                                 .started = started,
                                                 .schedule_run_id = job.schedule_run_id}));
  fs::path script_path = folder.path() / kScriptFile;
  fs::path inputs_path = folder.path() / kInputsFile;
  DOVEX_CHECK(write_run_file(folder.fd(), kScriptFile, script.code));
  nlohmann::json converted = DOVEX_TRY(coerce_runtime_inputs(fields, inputs));
  DOVEX_CHECK(write_run_file(folder.fd(), kInputsFile, pretty_json(converted)));
  if (::mkdirat(folder.fd(), std::string(kProgramFolder).c_str(), 0700) != 0) {
    return fail(platform::os_error_text(errno));
  }
  // What the program made is listed before the script can add anything:
  // everything else the folder holds at the end is the script's.
  DOVEX_CHECK(folder.list_own_entries());

  fs::path resource_dir = DOVEX_TRY(app.resource_dir());
  fs::path interpreter = interpreter_path(resource_dir);
  auto snapshots = collect_directory_snapshots(fields, converted);

  const bool is_browser = script.script_type == "browser";
  std::optional<std::string> channel;
  std::optional<std::string> executable;
  if (is_browser) {
    auto resolved = platform::resolve_browser_channel(script.browser_channel);
    if (!resolved) return fail("Browser not found: " + resolved.error());
    channel = *resolved;
    executable = platform::browser_executable(*channel);
  } else if (imports_browser_client(script.code)) {
    // A script of another type may open a browser with dovex_browser too.
    if (auto found = platform::check_browser()) executable = platform::browser_executable(*found);
  }

  start.log = db::ExecutionLog{.id = job.execution_id,
                               .script_id = job.script_id,
                               .started_at = now_rfc3339(),
                               .finished_at = std::nullopt,
                               .status = "running",
                               .input_json = pretty_json(masked_for_log(fields, converted)),
                               .stdout_text = std::nullopt,
                               .stderr_text = std::nullopt,
                               .file_changes = std::nullopt};
  start.schedule_id = job.schedule_id;
  DOVEX_CHECK(db::record_run_start(db, start));
  return PreparedExecution{.job = std::move(job),
                           .interpreter = std::move(interpreter),
                           .folder = std::move(folder),
                           .script_path = std::move(script_path),
                           .inputs_path = std::move(inputs_path),
                           .snapshots = std::move(snapshots),
                           .script = script,
                           .started = started,
                           .browser_channel = std::move(channel),
                           .browser_executable = std::move(executable),
                           .keep_browser_open = script.browser_keep_open,
                           .is_browser = is_browser};
}

// ---- the end of a run ----

// The output events of one stream, gathered while more output waits and
// handed to the host together, so that a host that writes them out writes
// (and flushes) once per batch rather than once per line. The payload texts
// are kept for the next batch, so a steady stream allocates nothing per line.
class OutputEventBatch {
 public:
  // What is in `output` reaches its spool before the lines reach the host:
  // a line the user saw is one a start-up after a kill finds.
  OutputEventBatch(app::AppHandle& app, std::string_view event, OutputBuffer& output)
      : app_(app), event_(event), output_(output) {}

  // The text to fill with the next event's payload.
  std::string& next() {
    if (used_ == payloads_.size()) payloads_.emplace_back();
    return payloads_[used_++];
  }
  void added(std::size_t bytes) {
    bytes_ += bytes;
    if (used_ >= kMaxLines || bytes_ >= kMaxBytes) flush();
  }
  void flush() {
    output_.flush_spool();
    if (used_ == 0) return;
    app_.emit_texts_waiting_for_room(event_, std::span<const std::string>(payloads_.data(), used_));
    // A long line's text is not kept for the lines after it.
    for (std::size_t i = 0; i < used_; ++i) {
      if (payloads_[i].capacity() > kKeptCapacity) std::string().swap(payloads_[i]);
    }
    used_ = 0;
    bytes_ = 0;
  }

 private:
  // Bounds what waits in memory, and how long a line waits, under a flood.
  static constexpr std::size_t kMaxLines = 4096;
  static constexpr std::size_t kMaxBytes = 1024 * 1024;
  static constexpr std::size_t kKeptCapacity = 4096;

  app::AppHandle& app_;
  std::string_view event_;
  OutputBuffer& output_;
  std::vector<std::string> payloads_;
  std::size_t used_ = 0;
  std::size_t bytes_ = 0;
};

// One output stream of a run, as its lines are read (bytes that are not UTF-8
// become U+FFFD, so the reading never stops early and the script can never
// block on a pipe nobody reads): each line becomes an event, the lines of one
// read going to the host together once no further byte waits. A line that
// stays open goes out as it stands, its data without a line feed, and the
// next event carries only what follows; the log gets the same texts, and the
// observer whole lines only.
class RunOutputLines {
 public:
  RunOutputLines(std::string_view event, const std::string& script_id, app::AppHandle& app,
                 OutputBuffer& buffer, const RunObserver& observer)
      : is_error_(event == "execution-stderr"),
        batch_(app, event, buffer),
        buffer_(buffer),
        observer_(observer) {
    // Written as text: a JSON value per line would cost more than the line.
    head_ = "{\"scriptId\":";
    json::append_quoted(head_, script_id);
    head_ += ",\"data\":";
  }

  // The stream as the reader takes it; this object must outlive the reading.
  OutputStream reading_of(int fd) {
    return {.fd = fd,
            .on_line = [this](std::string_view text, bool ends) { add(text, ends); },
            .on_drained = [this] { batch_.flush(); }};
  }

 private:
  void add(std::string_view text, bool ends) {
    if (observer_.on_line) {
      if (!ends) {
        open_line_.append(text);
      } else if (open_line_.empty()) {
        observer_.on_line(text, is_error_);
      } else {
        open_line_.append(text);
        observer_.on_line(open_line_, is_error_);
        open_line_.clear();
      }
    }
    std::string& payload = batch_.next();
    payload.assign(head_);
    json::append_quoted(payload, text);
    if (ends) {
      payload.pop_back();  // the closing quote: the line feed goes inside
      payload += "\\n\"";
    }
    payload += '}';
    kept_.assign(text);
    if (ends) kept_ += '\n';
    buffer_.append(kept_);
    batch_.added(payload.size());
  }

  bool is_error_;
  std::string head_;
  OutputEventBatch batch_;
  OutputBuffer& buffer_;
  const RunObserver& observer_;
  std::string kept_;
  std::string open_line_;  // what the observer has not been told of a line handed on in parts
};

// The last three lines of the error text, when a failed run has one.
std::optional<std::string> error_detail(const std::string& error_text) {
  if (error_text.empty()) return std::nullopt;
  std::vector<std::string_view> lines;
  std::string_view rest = error_text;
  while (!rest.empty()) {
    auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  std::string detail;
  for (std::size_t i = lines.size() > 3 ? lines.size() - 3 : 0; i < lines.size(); ++i) {
    if (!detail.empty()) detail += '\n';
    detail += lines[i];
  }
  return detail;
}

}  // namespace

std::optional<std::string> keyboard_read_hint(std::string_view error_text, bool japanese) {
  // Python's input() says this, and only this, when standard input is at its end.
  constexpr std::string_view kInputAtEnd = "EOFError: EOF when reading a line";
  std::string_view rest = error_text;
  while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r')) rest.remove_suffix(1);
  const auto start = rest.rfind('\n');
  const std::string_view last = start == std::string_view::npos ? rest : rest.substr(start + 1);
  if (last != kInputAtEnd) return std::nullopt;
  if (japanese) {
    return std::string(
        "このスクリプトはキーボードから読み取ろうとしました (input())。実行中のスクリプトには"
        "キーボードからの入力はありません。\n"
        "値は入力フィールドから受け取ります。値ごとに入力フィールドを追加し、input() の代わりに "
        "sys.argv[1] の inputs.json から読み込んでください。");
  }
  return std::string(
      "This script read from the keyboard (input()), but a run has no keyboard to read "
      "from.\n"
      "Values come from input fields: add an input field for each value and read it from the "
      "inputs.json that sys.argv[1] names instead of calling input().");
}

namespace {

// How a run ended, as its log row and its end event tell it.
struct RunOutcome {
  bool success = false;
  std::string output_text;
  std::string error_text;
  std::string finished_at;
  std::optional<std::string> file_changes;
  std::string message;                // of a failed run: its standard error
  std::optional<std::string> detail;  // of a failed run: the last lines of the message
};

// Everything the stream thread owns for the rest of the run.
struct ExecutionStream {
  pid_t pid = -1;
  platform::UniqueFd stdout_read;
  platform::UniqueFd stderr_read;
  std::vector<std::uint64_t> pipe_inodes;
  std::string script_id;
  std::string execution_id;
  std::string script_name;
  std::time_t started = 0;  // names the folder that keeps what the script saved
  std::optional<std::string> pending_prompt_id;
  LaunchSource source = LaunchSource::Manual;
  std::optional<RunFolder> folder;
  std::vector<WatchedFolder> snapshots;
  std::optional<BrowserWatch> browser_watch;
  bool keep_browser_open = false;
  app::AppHandle* app = nullptr;
  std::shared_ptr<db::DbState> db;
  std::shared_ptr<RunningProcesses> running;
  RunObserver observer;
  bool left_told = false;  // observer.on_left has been called
  // The run's end as its log row must hold it, while the database refuses it.
  std::optional<RunOutcome> unwritten_end;
  // Processes of the run still lived when its child exited: what the script
  // saved is kept once they have ended (RunCloser), after the run's end.
  bool keep_after_processes = false;
  // What the script saved could not all be moved: the run folder stays, less
  // the program's own entries, for the user and for a later start-up.
  bool files_left = false;
};

// Whatever way the run's end goes, the job leaves the table (with its end
// transition, publish_run_end, or else RunEndGuard), then the folder is
// removed and the child is collected (RunCloser), in this order: while the
// job is in the table its pid is never reused, so a cancellation can only
// reach this run.
class RunEndGuard {
 public:
  explicit RunEndGuard(ExecutionStream& stream) : stream_(stream) {}
  RunEndGuard(const RunEndGuard&) = delete;
  RunEndGuard& operator=(const RunEndGuard&) = delete;
  ~RunEndGuard() {
    if (stream_.browser_watch) stop_browser_watch(*stream_.browser_watch);
    if (!exited_) platform::kill_run_processes(stream_.pid, stream_.pipe_inodes);
    {
      std::lock_guard lock(stream_.running->mutex);
      auto job = stream_.running->jobs.find(stream_.script_id);
      if (job != stream_.running->jobs.end() && job->second.execution_id == stream_.execution_id) {
        stream_.running->jobs.erase(job);
      }
    }
  }
  void child_exited() { exited_ = true; }

 private:
  ExecutionStream& stream_;
  bool exited_ = false;
};

// Lines the program adds to a run's output after the script's own, in the
// console as in its log.
void add_lines(ExecutionStream& stream, OutputBuffer& buffer, std::string_view text,
               bool is_error) {
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    // Kept before it is shown, as the script's own lines are.
    buffer.append(std::string(line) + "\n");
    buffer.flush_spool();
    if (stream.observer.on_line) stream.observer.on_line(line, is_error);
    stream.app->emit(is_error ? "execution-stderr" : "execution-stdout",
                     {{"scriptId", stream.script_id}, {"data", std::string(line) + "\n"}});
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
}

// A failed script that read the keyboard, or missed a file beside itself or
// by a relative path, gets the reason under its traceback.
void add_failure_hints(ExecutionStream& stream, OutputBuffer& errors, bool japanese) {
  if (auto hint = keyboard_read_hint(errors.text(), japanese)) {
    add_lines(stream, errors, *hint, true);
  }
  if (!stream.folder) return;
  std::error_code unknown;
  fs::path working = fs::current_path(unknown);
  if (auto hint = missing_file_hint(errors.text(), stream.folder->path(), working, japanese)) {
    add_lines(stream, errors, *hint, true);
  }
}

// What the script saved in its run folder is moved to the user's Documents
// folder before the folder goes; listed with the run's file changes, and
// where it went said in the console. What cannot be moved stays where it is,
// and the console says where.
KeptFiles keep_saved_files(ExecutionStream& stream) {
  if (!stream.folder) return {};
  KeptFiles files = keep_script_files(
      stream.folder->record(), stream.folder->fd(),
      [] { return kept_files_root(platform::read_user_folders()); },
      kept_folder_name(stream.script_name, stream.started));
  if (!files.left.empty()) stream.files_left = true;
  return files;
}

// Reads both streams until the child is done with them and waits for its exit.
RunOutcome collect_run(ExecutionStream& stream, RunEndGuard& guard) {
  app::AppHandle& app = *stream.app;
  OutputBuffer output;
  OutputBuffer errors;
  // Kept in the run's record as it is printed: a start-up after the
  // program's kill writes it into the run's log.
  if (stream.folder) {
    output.spool_to(stream.folder->record().output_file(false));
    errors.spool_to(stream.folder->record().output_file(true));
  }
  const platform::ChildExitWatch child(stream.pid);
  // Both pipes on this thread: no other thread to start, nor to wait for at the end.
  RunOutputLines output_lines("execution-stdout", stream.script_id, app, output, stream.observer);
  RunOutputLines error_lines("execution-stderr", stream.script_id, app, errors, stream.observer);
  OutputStream streams[] = {output_lines.reading_of(stream.stdout_read.get()),
                            error_lines.reading_of(stream.stderr_read.get())};
  read_output_streams(streams, child, kOutputGraceAfterExit);
  stream.stdout_read.reset();
  stream.stderr_read.reset();

  auto exit_code = platform::wait_for_exit(stream.pid);
  guard.child_exited();
  RunOutcome outcome;
  outcome.success = exit_code && *exit_code == 0;
  // The language setting is read only for a run that gets a line in it.
  std::optional<bool> prefers;
  const std::function<bool()> japanese = [&] {
    if (!prefers) prefers = prefers_japanese(stream.db.get());
    return *prefers;
  };
  if (!outcome.success) add_failure_hints(stream, errors, japanese());
  // A process the script started may still write beside it: its files are
  // kept once every process of the run has ended, not before.
  std::optional<FolderChanges> kept;
  if (platform::group_has_live_members(stream.pid, stream.pid)) {
    stream.keep_after_processes = true;
  } else {
    KeptFiles files = keep_saved_files(stream);
    if (auto line = kept_files_line(files, japanese())) add_lines(stream, output, *line, false);
    if (auto line = left_files_line(files, japanese())) add_lines(stream, errors, *line, true);
    kept = std::move(files.kept);
  }
  // A browser left open for the user ends when the user closes it: that is
  // the run's normal end once the script said it waits for the browser.
  if (!outcome.success && stream.keep_browser_open && stream.browser_watch &&
      stream.browser_watch->ended_run->load() && errors.contains(kBrowserWaitMarker)) {
    outcome.success = true;
  }
  outcome.output_text = output.text();
  outcome.error_text = errors.text();
  outcome.finished_at = now_rfc3339();
  std::vector<FolderChanges> changes = collect_folder_changes(stream.snapshots);
  if (kept) changes.push_back(std::move(*kept));
  outcome.file_changes = file_changes_text(changes);
  if (!outcome.success) {
    outcome.message = outcome.error_text;
    outcome.detail = error_detail(outcome.error_text);
  }
  return outcome;
}

// The run's end into its log row and the script's last status, in one
// transaction; on time, that also completes the pending prompt the run answered.
Status write_run_end(ExecutionStream& stream, const RunOutcome& outcome, bool late) {
  return db::record_run_finish(
      *stream.db, {.log_id = stream.execution_id,
                   .script_id = stream.script_id,
                   .finished_at = outcome.finished_at,
                   .status = outcome.success ? "success" : "error",
                   .stdout_text = outcome.output_text,
                   .stderr_text = outcome.error_text,
                   .file_changes = outcome.file_changes,
                   .completed_prompt_id = late ? std::nullopt : stream.pending_prompt_id,
                   .late = late});
}

// Writes the run's end. On a full disk what the run folder holds (the script
// may have filled it) is removed first and the end written once more; when it
// still fails the run is reported as failed with the database's text, and its
// end is kept to be written once there is room again (RunCloser); until then
// no last status is set that the log does not hold. Answers whether it was
// written.
bool record_run(ExecutionStream& stream, RunOutcome& outcome) {
  Status written = write_run_end(stream, outcome, false);
  if (!written) {
    if (stream.folder) remove_program_entries(stream.folder->record().data(), stream.folder->fd());
    written = write_run_end(stream, outcome, false);
  }
  if (written) {
    if (stream.folder) stream.folder->record().remove_output();
    return true;
  }
  log_to_stderr("Failed to update execution log: " + written.error());
  stream.unwritten_end = outcome;
  outcome.success = false;
  outcome.message = written.error();
  outcome.detail = error_detail(written.error());
  return false;
}

// Tells the observer, once, that the script has left the table.
void tell_left(ExecutionStream& stream, const RunEnd& end) {
  if (stream.left_told) return;
  stream.left_told = true;
  if (stream.observer.on_left) stream.observer.on_left(end);
}

// The job's end transition, and its leaving the table, under
// RunningProcesses' lock; its event is published after the lock is released,
// so a receiver may take it, and whoever the event tells of the end may start
// the script again at once. What the end still does after the event (its
// browser watch stopped, the folder removed, the child collected) needs no
// place in the table: a cancel has nothing left to end.
void publish_run_end(ExecutionStream& stream, const RunOutcome& outcome) {
  std::optional<ExecutionEvent> event;
  {
    std::lock_guard lock(stream.running->mutex);
    auto job = stream.running->jobs.find(stream.script_id);
    if (job != stream.running->jobs.end() && job->second.execution_id == stream.execution_id) {
      event = outcome.success
                  ? job->second.end_succeeded(outcome.file_changes)
                  : job->second.end_failed(outcome.detail, outcome.message, outcome.file_changes);
      stream.running->jobs.erase(job);
    } else {
      log_to_stderr("ExecutionJob not found in map for " + stream.script_id +
                    "; publishing fallback event");
      event = outcome.success
                  ? ExecutionEvent(Succeeded{stream.script_id, "", outcome.file_changes})
                  : ExecutionEvent(Failed{stream.script_id, "", outcome.message, outcome.detail,
                                          outcome.file_changes});
    }
  }
  tell_left(
      stream,
      {.execution_id = stream.execution_id, .success = outcome.success, .detail = outcome.detail});
  if (event) publish_execution_event(*stream.app, *event, stream.source);
}

void finish_run(ExecutionStream& stream, RunEndGuard& guard, RunEnd& end) {
  RunOutcome outcome = collect_run(stream, guard);
  const bool recorded = record_run(stream, outcome);
  publish_run_end(stream, outcome);
  end.success = outcome.success;
  end.detail = outcome.detail;
  if (stream.pending_prompt_id) {
    // Completed with the run's end when that was written; tried alone when not.
    if (!recorded) {
      (void)db::set_pending_prompt_status(*stream.db, *stream.pending_prompt_id, "completed",
                                          now_rfc3339());
    }
    publish_execution_event(*stream.app, PendingPromptsUpdated{}, stream.source);
  }
}

bool program_ending(RunningProcesses& running) {
  std::lock_guard lock(running.mutex);
  return running.ending;
}

// What a run leaves running in its process group once its child has exited
// (a browser its helper is still closing, a program the script started) may
// still write into the run's folder, so the folder waits until every process
// of the group has ended. They are left to end on their own while the program
// runs, and ended when it ends.
void wait_for_run_processes(ExecutionStream& stream) {
  constexpr auto kCheckInterval = std::chrono::milliseconds(50);
  while (platform::group_has_live_members(stream.pid, stream.pid)) {
    // The leader is not reaped yet, so the group's id still names this run's group.
    if (program_ending(*stream.running)) ::kill(-stream.pid, SIGKILL);
    std::this_thread::sleep_for(kCheckInterval);
  }
}

nlohmann::json unwritten_end_record(const ExecutionStream& stream, const RunOutcome& outcome) {
  return {{"id", stream.execution_id},
          {"scriptId", stream.script_id},
          {"finishedAt", outcome.finished_at},
          {"status", outcome.success ? "success" : "error"},
          {"stdout", outcome.output_text},
          {"stderr", outcome.error_text},
          {"fileChanges",
           outcome.file_changes ? nlohmann::json(*outcome.file_changes) : nlohmann::json(nullptr)}};
}

// Keeps a run's end in its record, in place of an earlier copy; in the
// program's folder of the run folder when the record's disk (the
// database's, which refused the end) cannot take it either.
bool save_unwritten_end(ExecutionStream& stream, const RunOutcome& outcome) {
  if (!stream.folder) return false;
  const std::string record = unwritten_end_record(stream, outcome)
                                 .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (stream.folder->record().write_end(record)) return true;
  platform::UniqueFd own = open_program_folder(stream.folder->record().data(), stream.folder->fd());
  return own && write_whole_file_at(own.get(), std::string(kUnwrittenEndFile), record);
}

// The end is written: no copy of it is left for a start-up.
void drop_unwritten_end(ExecutionStream& stream) {
  RunFolder& folder = *stream.folder;
  folder.record().remove_end();
  folder.record().remove_output();
  if (platform::UniqueFd own = open_program_folder(folder.record().data(), folder.fd())) {
    ::unlinkat(own.get(), std::string(kUnwrittenEndFile).c_str(), 0);
  }
}

// Writes the end the database refused once it takes it (there is room
// again). Kept in the run's folder meanwhile, so that a program that ends
// first leaves it there for the next start-up; when even that cannot be
// written, the output is lost and the next start-up finishes the row as
// interrupted.
void write_unwritten_end(ExecutionStream& stream) {
  const RunOutcome& outcome = *stream.unwritten_end;
  bool saved = save_unwritten_end(stream, outcome);
  const bool written = retry_each_second(
      [&] {
        if (write_run_end(stream, outcome, true)) return true;
        if (!saved) saved = save_unwritten_end(stream, outcome);
        return false;
      },
      [&] { return program_ending(*stream.running); });
  if (written) {
    if (saved) drop_unwritten_end(stream);
    return;
  }
  if (!saved) saved = save_unwritten_end(stream, outcome);
  if (saved) stream.folder->keep();
}

// A line the program adds to the console once the run's end has been told:
// the pages get it as output, the run's observer no longer. By then the
// script may be running again, so the line names its run, and the pages show
// it with that run's output rather than the newest run's.
void emit_late_line(ExecutionStream& stream, const std::string& line, bool is_error) {
  stream.app->emit(is_error ? "execution-stderr" : "execution-stdout",
                   {{"scriptId", stream.script_id},
                    {"executionId", stream.execution_id},
                    {"data", line + "\n"}});
}

// The files a run's lingering processes may have written too, kept once they
// have all ended: the console says where they went (or where they stay), and
// the run's log gets that line and the kept folder as its end would have.
void keep_files_after_processes(ExecutionStream& stream) {
  KeptFiles files = keep_saved_files(stream);
  if (!files.kept && files.left.empty()) return;
  const bool japanese = prefers_japanese(stream.db.get());
  const std::optional<std::string> kept_line = kept_files_line(files, japanese);
  const std::optional<std::string> left_line = left_files_line(files, japanese);
  if (kept_line) emit_late_line(stream, *kept_line, false);
  if (left_line) emit_late_line(stream, *left_line, true);
  if (auto added =
          add_kept_files_to_log(*stream.db, stream.execution_id, files, kept_line, left_line);
      !added) {
    log_to_stderr("Failed to update execution log: " + added.error());
  }
}

// The run folder goes, unless it holds what the script saved and could not
// be moved: then only the program's entries go, and the folder is left for
// the user (the console named it) and for a later start-up to keep.
void close_run_folder(ExecutionStream& stream) {
  if (stream.folder && stream.files_left) {
    RunFolder& folder = *stream.folder;
    remove_program_entries(folder.record().data(), folder.fd());
    // Left to a later try: a start-up, or a look once Documents can have changed.
    if (auto marked = folder.record().update([](RunRecordData& data) { data.files_left = true; });
        !marked) {
      log_to_stderr("The run's record could not be updated: " + marked.error());
    }
    folder.keep();
  }
  stream.folder.reset();
}

// The last of a run, after its end has been told: an end the database
// refused is written, and once every process of the run has ended what the
// script saved is kept (when its end could not yet), the run's folder goes
// and its child is collected, which gives its pid (and the id of its group)
// back.
class RunCloser {
 public:
  explicit RunCloser(ExecutionStream& stream) : stream_(stream) {}
  RunCloser(const RunCloser&) = delete;
  RunCloser& operator=(const RunCloser&) = delete;
  ~RunCloser() {
    if (stream_.unwritten_end) write_unwritten_end(stream_);
    db::sync_run_records(*stream_.db);
    wait_for_run_processes(stream_);
    if (stream_.keep_after_processes) {
      keep_files_after_processes(stream_);
      db::sync_run_records(*stream_.db);
    }
    // What a browser ended outright left in its temporary folder goes with
    // the run, as the run's record noted it (never the run folder, which is
    // the script's to write).
    if (stream_.folder) remove_browser_sockets(stream_.folder->record().dir() / kBrowserStartsFile);
    close_run_folder(stream_);
    platform::release_group(stream_.pid);
    platform::reap(stream_.pid);
  }

 private:
  ExecutionStream& stream_;
};

void run_execution_thread(std::shared_ptr<ExecutionStream> stream) {
  RunCloser closer(*stream);
  RunEnd end{.execution_id = stream->execution_id};
  {
    RunEndGuard guard(*stream);
    try {
      finish_run(*stream, guard, end);
    } catch (const std::exception& error) {
      log_to_stderr(
          fmt::format("The run of {} ended abnormally: {}", stream->script_id, error.what()));
    }
  }
  // A run whose end went wrong has left the table all the same.
  tell_left(*stream, end);
  // Told only now that the script has left the table, so that whoever waits
  // for this end may start it again at once.
  if (stream->observer.on_end) stream->observer.on_end(end);
}

// ---- the start of a run ----

// The log row and the script of a run whose interpreter did not start.
void record_start_failure(db::DbState& db, const ExecutionJob& job, const std::string& text) {
  if (auto done = db::record_run_finish(db, {.log_id = job.execution_id,
                                             .script_id = job.script_id,
                                             .finished_at = now_rfc3339(),
                                             .status = "error",
                                             .stderr_text = text});
      !done) {
    log_to_stderr("Failed to update execution log: " + done.error());
  }
}

Result<std::string> spawn_execution(PreparedExecution prepared, app::AppHandle& app,
                                    std::shared_ptr<db::DbState> db,
                                    std::shared_ptr<RunningProcesses> running,
                                    BackgroundThreads& threads, RunObserver observer,
                                    bool follow_on_calling_thread) {
  platform::SpawnRequest request{
      .program = prepared.interpreter.string(),
      .args = {prepared.script_path.string(), prepared.inputs_path.string()},
      // A value inherited from whoever started the program must never reach a run.
      .unset_env = {"DOVEX_BROWSER", "DOVEX_KEEP_BROWSER_OPEN", "DOVEX_BROWSER_EXECUTABLE",
                    "DOVEX_BROWSER_CANDIDATES", "DOVEX_BROWSER_PROFILE", "DOVEX_BROWSER_STARTS"},
      .set_env = {{"PYTHONIOENCODING", "utf-8"},
                  {"PYTHONUNBUFFERED", "1"},
                  // A browser the script opens keeps its profile in the run's own
                  // folder: it is removed with it, and no run sees another's cookies.
                  // Beside it, in the program's folder, go the browser helper's
                  // own files, never taken for the script's.
                  {"DOVEX_BROWSER_PROFILE",
                   (prepared.folder.path() / kProgramFolder / kBrowserProfileFolder).string()},
                  // The browsers the helpers start are listed in the run's
                  // record, where the run's end trusts what it reads.
                  {"DOVEX_BROWSER_STARTS",
                   (prepared.folder.record().dir() / kBrowserStartsFile).string()}},
      // Whatever ends this program, even a kill at this very moment, ends the
      // run's processes too; and a program beside takes the run's record only
      // once the last of them has ended.
      .tied_to_program = true,
      .kept_with_group = prepared.folder.record().lock_descriptor(),
  };
  for (auto& setting : run_font_settings(prepared.interpreter)) {
    request.set_env.push_back(std::move(setting));
  }
  if (prepared.browser_executable) {
    request.set_env.emplace_back("DOVEX_BROWSER_EXECUTABLE", *prepared.browser_executable);
  } else {
    // A script that reaches dovex_browser without naming it (through a module
    // of its own, or a name made at run time) looks the browser up itself.
    std::string candidates;
    for (const auto& path : platform::browser_search_order(platform::browser_install_paths())) {
      if (!candidates.empty()) candidates += ':';
      candidates += path;
    }
    request.set_env.emplace_back("DOVEX_BROWSER_CANDIDATES", std::move(candidates));
  }
  if (prepared.is_browser) {
    if (prepared.browser_channel)
      request.set_env.emplace_back("DOVEX_BROWSER", *prepared.browser_channel);
    if (prepared.keep_browser_open) request.set_env.emplace_back("DOVEX_KEEP_BROWSER_OPEN", "1");
  }
  ExecutionJob& job = prepared.job;
  const auto refuse_start = [&](std::string text) -> Result<std::string> {
    job.mark_start_failed(text, app);
    record_start_failure(*db, job, text);
    return fail(std::move(text));
  };
  // Asked for before the child starts: when the system refuses the thread (a
  // user's limit of processes reached), the run fails to start, and no child
  // is left that nobody reads.
  auto follower = threads.reserve(follow_on_calling_thread);
  if (!follower) return refuse_start("Failed to start the run: " + follower.error());
  auto child = platform::spawn_with_pipes(request);
  if (!child) return refuse_start("Failed to start Python: " + child.error());

  std::optional<BrowserWatch> watch;
  if (prepared.is_browser && prepared.browser_channel) {
    const fs::path lists = prepared.folder.path() / kProgramFolder;
    watch = start_browser_watch(
        child->pid, *prepared.browser_channel, prepared.browser_executable.value_or(""), {},
        lists / kBrowsersClosedByScriptFile, prepared.folder.record().dir() / kBrowserStartsFile);
  }
  if (!job.start(static_cast<std::uint32_t>(child->pid), watch ? watch->stop : nullptr, app)) {
    log_to_stderr("ExecutionJob::start returned false (state was not Pending) for " +
                  job.script_id);
  }
  job.pipe_inodes = {platform::pipe_inode(child->stdout_read.get()),
                     platform::pipe_inode(child->stderr_read.get())};
  auto stream = std::make_shared<ExecutionStream>(ExecutionStream{
      .pid = child->pid,
      .stdout_read = std::move(child->stdout_read),
      .stderr_read = std::move(child->stderr_read),
      .pipe_inodes = job.pipe_inodes,
      .script_id = job.script_id,
      .execution_id = job.execution_id,
      .script_name = job.script_name,
      .started = prepared.started,
      .pending_prompt_id = job.pending_prompt_id,
      .source = job.source,
      .folder = std::move(prepared.folder),
      .snapshots = std::move(prepared.snapshots),
      .browser_watch = watch,
      .keep_browser_open = prepared.keep_browser_open,
      .app = &app,
      .db = db,
      .running = running,
      .observer = std::move(observer),
  });
  std::string execution_id = job.execution_id;
  std::optional<std::string> prompt = job.pending_prompt_id;
  {
    std::lock_guard lock(running->mutex);
    start_job_in_table(*running, std::move(job));
  }
  if (prompt) {
    if (auto claimed = app.states().find<ClaimedPrompts>()) release_prompt_claim(*claimed, *prompt);
  }
  // The stream thread uses the host: the host joins it before it goes away.
  auto follow = [stream = std::move(stream)]() mutable {
    std::shared_ptr<db::DbState> db = stream->db;
    run_execution_thread(std::move(stream));
    // The pages of the run's output went through the cache on their way in;
    // given back once the run's own buffers are gone too.
    db::release_cached_pages(*db);
  };
  follower->run(std::move(follow));
  return execution_id;
}

// The run's start goes on the disk, and the older logs the script has past
// those kept are removed (a long history a batch at a time), on a thread of
// their own: neither the run, nor the answer to its start, nor any other
// command waits for either.
void keep_run_start(BackgroundThreads& threads, std::shared_ptr<db::DbState> db,
                    std::string script_id, std::string kept_id) {
  auto kept = threads.start([db, script_id = std::move(script_id), kept_id = std::move(kept_id),
                             stop = threads.stop_token()] {
    db::sync_run_records(*db);
    auto trimmed = db::trim_execution_logs(*db, script_id, kept_id, stop);
    if (!trimmed) {
      log_to_stderr("Failed to remove older execution logs: " + trimmed.error());
    }
    // The removed logs' pages were read into the cache to be freed.
    if (!trimmed || *trimmed > 0) db::release_cached_pages(*db);
  });
  if (!kept) {
    // Refused by the system: the start goes on the disk here, and the older
    // logs wait for the script's next run.
    log_to_stderr("The older execution logs stay for now: " + kept.error());
    db::sync_run_records(*db);
  }
}

}  // namespace

fs::path interpreter_path(const fs::path& resource_dir) {
  fs::path shipped = resource_dir / "resources" / "python" / "bin" / "python3";
  std::error_code ignored;
  if (fs::exists(shipped, ignored)) return shipped;
  return resource_dir / "python" / "bin" / "python3";
}

LaunchSource run_source_for(std::optional<LaunchSource> requested) {
  if (requested == LaunchSource::Runner || requested == LaunchSource::SchedulePopup) {
    return *requested;
  }
  return LaunchSource::Manual;
}

RunReservation::RunReservation(RunReservation&& other) noexcept
    : running_(std::move(other.running_)),
      script_id_(std::move(other.script_id_)),
      execution_id_(std::move(other.execution_id_)) {}

RunReservation::~RunReservation() {
  if (!running_) return;
  std::lock_guard lock(running_->mutex);
  auto job = running_->jobs.find(script_id_);
  if (job != running_->jobs.end() && job->second.execution_id == execution_id_ &&
      job->second.state == ExecutionState::Pending) {
    running_->jobs.erase(job);
  }
}

Result<RunReservation> reserve_run(std::shared_ptr<RunningProcesses> running,
                                   const std::string& script_id) {
  std::string execution_id = new_uuid_v4();
  {
    std::lock_guard lock(running->mutex);
    if (!running->jobs
             .try_emplace(script_id,
                          ExecutionJob{.execution_id = execution_id, .script_id = script_id})
             .second) {
      return fail("This script is already running");
    }
  }
  return RunReservation(std::move(running), script_id, std::move(execution_id));
}

Result<std::string> start_execution(const std::string& script_id, const nlohmann::json& inputs,
                                    app::AppHandle& app, std::shared_ptr<db::DbState> db,
                                    std::shared_ptr<RunningProcesses> running, RunOptions options) {
  if (!app.states().find<BackgroundThreads>()) {
    return fail("A run needs a thread of its own, and none can be started");
  }
  RunReservation reservation = DOVEX_TRY(reserve_run(std::move(running), script_id));
  return start_execution(std::move(reservation), inputs, app, std::move(db), std::move(options));
}

Result<std::string> start_execution(RunReservation reservation, const nlohmann::json& inputs,
                                    app::AppHandle& app, std::shared_ptr<db::DbState> db,
                                    RunOptions options) {
  auto threads = app.states().find<BackgroundThreads>();
  if (!threads) return fail("A run needs a thread of its own, and none can be started");
  ExecutionJob job{.execution_id = reservation.execution_id(),
                   .script_id = reservation.script_id(),
                   .script_name = "",
                   .pending_prompt_id = options.pending_prompt_id,
                   .schedule_id = options.schedule_id,
                   .schedule_run_id = options.schedule_run_id,
                   .source = options.source};
  auto prepared = prepare_execution(std::move(job), inputs, app, *db);
  if (!prepared) {
    db::sync_run_records(*db);
    return fail(prepared.error());
  }
  std::string execution_id = prepared->job.execution_id;
  auto started = spawn_execution(std::move(*prepared), app, db, reservation.running(), *threads,
                                 std::move(options.observer), options.follow_on_calling_thread);
  keep_run_start(*threads, std::move(db), reservation.script_id(), std::move(execution_id));
  return started;
}

void cancel_execution(RunningProcesses& running, const std::string& script_id) {
  std::lock_guard lock(running.mutex);
  auto job = running.jobs.find(script_id);
  if (job != running.jobs.end()) end_job_processes(job->second);
}

std::vector<std::string> get_running_scripts(RunningProcesses& running) {
  std::lock_guard lock(running.mutex);
  std::vector<std::string> ids;
  for (const auto& [script_id, job] : running.jobs) ids.push_back(script_id);
  return ids;
}

Result<std::vector<db::ExecutionLog>> get_execution_logs(db::DbState& db,
                                                         const std::string& script_id) {
  return db::select_execution_logs(db, script_id);
}

}  // namespace dovex::execution
