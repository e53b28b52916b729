#include "editor/code_recording.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

#include "db/scripts.hpp"
#include "editor/recording_output.hpp"
#include "platform/browser_paths.hpp"
#include "platform/process.hpp"
#include "util/background_threads.hpp"

namespace dovex::editor {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kOutputFile = "recording.py";
// Only the end of the recorder's error output is kept: its last line is the
// failure's text.
constexpr std::size_t kErrorTailBytes = 64 * 1024;
// How often the watcher looks for a cancel's deadline while it waits.
constexpr int kWatchSliceMs = 200;

// A private folder for one recording (its output, the recorder's temporary
// files), removed with everything in it.
class RecordingFolder {
 public:
  static Result<RecordingFolder> create() {
    std::error_code error;
    fs::path parent = fs::temp_directory_path(error);
    if (error) return fail(fmt::format("{} (os error {})", error.message(), error.value()));
    std::string pattern = (parent / "dovex-record-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return fail(platform::os_error_text(errno));
    return RecordingFolder(fs::path(pattern));
  }
  RecordingFolder(RecordingFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  RecordingFolder& operator=(RecordingFolder&&) = delete;
  RecordingFolder(const RecordingFolder&) = delete;
  ~RecordingFolder() { remove(); }
  // Removes the folder now instead of when its owner goes.
  void remove() {
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
    path_.clear();
  }
  const fs::path& path() const { return path_; }

 private:
  explicit RecordingFolder(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

// What the watcher owns of one recording.
struct Recording {
  pid_t pid = -1;
  platform::UniqueFd errors;
  RecordingFolder folder;
  std::string channel;
};

// The program the channel's browser starts with.
Result<std::string> browser_program(std::string_view channel) {
  auto program = platform::browser_executable(channel);
  if (!program) return fail(std::string(platform::kNoBrowserFound));
  return *program;
}

// Reads what the recorder wrote on standard error so far, keeping the tail;
// false once the pipe has ended.
bool drain_errors(int fd, std::string& tail) {
  char buffer[4096];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count > 0) {
      tail.append(buffer, static_cast<std::size_t>(count));
      if (tail.size() > kErrorTailBytes) tail.erase(0, tail.size() - kErrorTailBytes);
      continue;
    }
    if (count == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN;
  }
}

// With the lock held: a cancelled recorder that outlived its grace is killed
// with its tree (it is unreaped while its id is held).
void kill_when_overdue(CodegenState& state) {
  if (!state.pid || !state.kill_at || Clock::now() < *state.kill_at) return;
  platform::kill_process_tree(static_cast<pid_t>(*state.pid));
  state.kill_at.reset();
}

// Waits for the recorder to end, reading its errors meanwhile; it stays unreaped.
std::string wait_for_recorder(CodegenState& state, Recording& recording) {
  platform::ChildExitWatch child(recording.pid);
  std::string errors;
  bool errors_open = static_cast<bool>(recording.errors);
  for (;;) {
    pollfd fds[2] = {
        {.fd = child.pollable_fd(), .events = POLLIN, .revents = 0},
        {.fd = errors_open ? recording.errors.get() : -1, .events = POLLIN, .revents = 0}};
    ::poll(fds, 2, kWatchSliceMs);
    if (errors_open) errors_open = drain_errors(recording.errors.get(), errors);
    if (child.exited()) break;
    std::lock_guard lock(state.mutex);
    kill_when_overdue(state);
  }
  if (errors_open) drain_errors(recording.errors.get(), errors);
  return errors;
}

std::string read_output(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The event's payload from what the recording left.
nlohmann::ordered_json recording_result(const std::string& code, bool clean_end,
                                        const std::string& errors, int exit_code,
                                        const std::string& channel) {
  nlohmann::ordered_json result;
  if (holds_recorded_action(code)) {
    result["code"] = code;
    result["error"] = nullptr;
  } else if (clean_end) {
    result["code"] = "";
    result["error"] = std::string(kNoCodeGenerated);
  } else {
    std::string reason = last_text_line(errors);
    if (reason.empty()) reason = fmt::format("The recorder ended with exit code {}", exit_code);
    result["code"] = "";
    result["error"] = std::move(reason);
  }
  result["channel"] = channel;
  return result;
}

// The watcher: the recorder's end, its id cleared under the lock before it
// is reaped (so no cancel can signal a reused id), then the one event.
void watch_recording(app::AppHandle& app, const std::shared_ptr<CodegenState>& state,
                     Recording& recording) {
  const std::string errors = wait_for_recorder(*state, recording);
  bool cancelled = false;
  {
    std::lock_guard lock(state->mutex);
    cancelled = std::exchange(state->cancelled, false);
    state->pid.reset();
    state->kill_at.reset();
  }
  const int exit_code = platform::wait_for_exit(recording.pid).value_or(-1);
  platform::reap(recording.pid);
  const std::string code = read_output(recording.folder.path() / kOutputFile);
  // Gone before the page hears of the end: nothing of the recording is left then.
  recording.folder.remove();
  app.emit(kCodegenDoneEvent, recording_result(code, exit_code == 0 || cancelled, errors, exit_code,
                                               recording.channel));
}

}  // namespace

fs::path recorder_path(const fs::path& resource_dir) {
  return resource_dir / "resources" / "recorder" / "dovex-record";
}

Status start_codegen(app::AppHandle& app, db::DbState& db, std::shared_ptr<CodegenState> state,
                     const std::string& url, const std::string& script_id) {
  std::unique_lock lock(state->mutex);
  if (state->pid) return fail(std::string(kAlreadyRecording));
  const std::string address = DOVEX_TRY(recording_address(url));
  auto script = DOVEX_TRY(db::select_script(db, script_id));
  if (!script) return fail("Script not found");
  const std::string channel = DOVEX_TRY(platform::resolve_browser_channel(script->browser_channel));
  const std::string browser = DOVEX_TRY(browser_program(channel));
  const fs::path resource_dir = DOVEX_TRY(app.resource_dir());
  auto threads = app.states().find<BackgroundThreads>();
  if (!threads) return fail("The recording cannot be watched: no worker can be started");
  RecordingFolder folder = DOVEX_TRY(RecordingFolder::create());

  // The address is one argument of its own: no shell ever reads it.
  auto child = platform::spawn_with_pipes(
      {.program = recorder_path(resource_dir).string(),
       .args = {(folder.path() / kOutputFile).string(), browser, address},
       .set_env = {{"TMPDIR", folder.path().string()}},
       .working_dir = folder.path().string(),
       .input = platform::ChildStream::Null,
       .output = platform::ChildStream::Null,
       .errors = platform::ChildStream::Pipe});
  if (!child) return fail("Failed to start the recorder: " + child.error());

  ::fcntl(child->stderr_read.get(), F_SETFL, O_NONBLOCK);
  auto recording = std::make_shared<Recording>(Recording{.pid = child->pid,
                                                         .errors = std::move(child->stderr_read),
                                                         .folder = std::move(folder),
                                                         .channel = channel});
  // The watcher waits for the lock until the id is in place.
  if (auto started =
          threads->start([&app, state, recording] { watch_recording(app, state, *recording); });
      !started) {
    platform::kill_process_tree(recording->pid);
    platform::reap(recording->pid);
    return fail(fmt::format("The recording cannot be watched: {}", started.error()));
  }
  state->pid = static_cast<std::uint32_t>(recording->pid);
  state->cancelled = false;
  state->kill_at.reset();
  return {};
}

void cancel_codegen(CodegenState& state) {
  std::lock_guard lock(state.mutex);
  if (!state.pid) return;
  const auto pid = static_cast<pid_t>(*state.pid);
  // The recorder leads its own group; the browser it started closes with it.
  // The recorder itself is told once: a second signal would run its handler
  // twice. Only if it left the group it led is it told by its own id.
  ::kill(-pid, SIGTERM);
  if (::getpgid(pid) != pid) ::kill(pid, SIGTERM);
  state.cancelled = true;
  if (!state.kill_at) state.kill_at = Clock::now() + kCancelGrace;
}

void end_recording(CodegenState& state) {
  std::lock_guard lock(state.mutex);
  if (!state.pid) return;
  platform::kill_process_tree(static_cast<pid_t>(*state.pid));
  state.cancelled = true;
}

}  // namespace dovex::editor
