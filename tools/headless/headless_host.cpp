#include "headless_host.hpp"

#include <fmt/format.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <utility>

#include "commands/host_commands.hpp"
#include "commands/launch_hooks.hpp"
#include "commands/shared_states.hpp"
#include "config/app_context.hpp"
#include "json/parse.hpp"
#include "json/write.hpp"
#include "platform/resource_dir.hpp"
#include "platform/run_groups.hpp"
#include "util/background_threads.hpp"
#include "util/thread_start.hpp"

namespace dovex::headless {
namespace {

using commands::Reply;
using nlohmann::ordered_json;

constexpr std::string_view kWindowsCommand = "headless:windows";
constexpr std::string_view kDesktopCommand = "headless:desktop";
constexpr std::string_view kDialogCommand = "headless:dialog";
constexpr std::string_view kOpenWindowCommand = "headless:open_window";
constexpr std::string_view kCommandsCommand = "headless:commands";
constexpr std::string_view kHandOverCommand = "headless:hand_over";
constexpr std::string_view kWorkingCommand = "headless:working";
constexpr std::string_view kTrayCommand = "headless:tray";
constexpr std::string_view kTrayQuitCommand = "headless:tray_quit";
constexpr std::string_view kClipboardCommand = "headless:clipboard";

// A line that cannot be served still gets an answer, so the caller is never
// left waiting for it.
struct RefusedLine {
  ordered_json id;
  std::string error;
};

bool is_blank(std::string_view line) {
  return line.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

std::expected<Request, RefusedLine> read_request(std::string_view line) {
  auto parsed = json::parse_untrusted(line);
  if (!parsed) return std::unexpected(RefusedLine{nullptr, std::move(parsed.error())});
  ordered_json& value = *parsed;
  if (!value.is_object()) {
    return std::unexpected(RefusedLine{nullptr, "A request must be a JSON object"});
  }
  Request request;
  request.id = value.contains("id") ? value["id"] : ordered_json(nullptr);
  const auto cmd = value.find("cmd");
  if (cmd == value.end() || !cmd->is_string()) {
    return std::unexpected(RefusedLine{request.id, "A request needs a string \"cmd\""});
  }
  request.cmd = cmd->get<std::string>();
  const auto window = value.find("window");
  if (window != value.end() && !window->is_null() && !window->is_string()) {
    return std::unexpected(RefusedLine{request.id, "\"window\" must be a string"});
  }
  request.window = window != value.end() && window->is_string()
                       ? window->get<std::string>()
                       : std::string(commands::kMainWindowLabel);
  // Absent or null arguments are no arguments, as from a page.
  const auto args = value.find("args");
  request.args =
      args == value.end() || args->is_null() ? nlohmann::json::object() : nlohmann::json(*args);
  return request;
}

// The value under `key` when `args` is an object that has it.
const nlohmann::json* member(const nlohmann::json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  const auto found = args.find(key);
  return found == args.end() ? nullptr : &*found;
}

// "paths": a list of texts (what the user chose) or null (cancelled).
Result<commands::ChosenPaths> chosen_paths(const nlohmann::json& args) {
  const nlohmann::json* paths = member(args, "paths");
  if (paths && paths->is_null()) return commands::ChosenPaths();
  const auto is_text = [](const nlohmann::json& path) { return path.is_string(); };
  if (paths && paths->is_array() && std::ranges::all_of(*paths, is_text)) {
    return commands::ChosenPaths(paths->get<std::vector<std::string>>());
  }
  return fail("headless:dialog needs \"paths\": a list of texts, or null for a cancelled dialog");
}

// A later start as the single-instance hand-over delivers it: "args", its
// arguments with the program path first, and "cwd", the folder it was made in
// (absent or empty when not known).
struct LaterStart {
  std::vector<std::string> args;
  std::string cwd;
};

Result<LaterStart> later_start(const nlohmann::json& args) {
  const nlohmann::json* list = member(args, "args");
  const nlohmann::json* cwd = member(args, "cwd");
  const auto is_text = [](const nlohmann::json& value) { return value.is_string(); };
  if (!list || !list->is_array() || !std::ranges::all_of(*list, is_text) ||
      (cwd && !cwd->is_null() && !cwd->is_string())) {
    return fail(
        "headless:hand_over needs \"args\": a list of texts (the program path first), "
        "and \"cwd\": a text");
  }
  return LaterStart{list->get<std::vector<std::string>>(),
                    cwd && cwd->is_string() ? cwd->get<std::string>() : std::string()};
}

}  // namespace

void BlockQueue::add(std::string_view text) {
  bytes_ += text.size();
  while (!text.empty()) {
    if (blocks_.empty() || blocks_.back().size() == kBlockBytes) {
      if (spare_.empty()) {
        blocks_.emplace_back().reserve(kBlockBytes);
      } else {
        blocks_.push_back(std::move(spare_.back()));
        spare_.pop_back();
      }
    }
    std::string& block = blocks_.back();
    const std::size_t part = std::min(text.size(), kBlockBytes - block.size());
    block.append(text.substr(0, part));
    text.remove_prefix(part);
  }
}

std::deque<std::string> BlockQueue::take() {
  bytes_ = 0;
  return std::exchange(blocks_, {});
}

void BlockQueue::give_back(std::deque<std::string> blocks) {
  for (std::string& block : blocks) {
    if (spare_.size() == kSpareBlocks) break;
    block.clear();
    spare_.push_back(std::move(block));
  }
}

LaterWork::LaterWork() : added_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void LaterWork::add(std::chrono::milliseconds delay, std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    queued_.emplace(Clock::now() + delay, std::move(work));
  }
  const std::uint64_t one = 1;
  if (added_) (void)!::write(added_.get(), &one, sizeof one);
}

std::optional<std::chrono::milliseconds> LaterWork::run_due() {
  std::uint64_t count = 0;
  if (added_) (void)!::read(added_.get(), &count, sizeof count);
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(mutex_);
      if (queued_.empty()) return std::nullopt;
      const auto first = queued_.begin();
      const auto now = Clock::now();
      if (first->first > now) {
        return std::chrono::ceil<std::chrono::milliseconds>(first->first - now);
      }
      work = std::move(first->second);
      queued_.erase(first);
    }
    // Outside the lock: the work may ask for more.
    work();
  }
}

LineWriter::LineWriter(std::ostream& out) : out_(out) {
  // Nothing can be answered without it: the start fails, saying why.
  auto thread = start_thread([this] { write_queued(); });
  if (!thread) {
    fmt::print(stderr, "{}\n", thread.error());
    std::exit(1);
  }
  thread_ = std::move(*thread);
}

LineWriter::~LineWriter() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  queued_or_ending_.notify_one();
  thread_.join();
}

void LineWriter::write(const ordered_json& value) {
  write_text(json::compact_text(value));
}

void LineWriter::write_text(std::string line) {
  line += '\n';
  write_lines(line);
}

void LineWriter::write_text_then(std::string line, std::function<void()> then) {
  line += '\n';
  {
    std::lock_guard lock(mutex_);
    queued_.add(line);
    after_written_ = std::move(then);
  }
  queued_or_ending_.notify_one();
}

void LineWriter::write_lines(std::string_view lines) {
  {
    std::lock_guard lock(mutex_);
    queued_.add(lines);
  }
  queued_or_ending_.notify_one();
}

void LineWriter::write_lines_waiting_for_room(const std::function<void(BlockQueue&)>& append) {
  {
    std::unique_lock lock(mutex_);
    room_left_.wait(lock, [this] { return queued_.size() < kRoom; });
    append(queued_);
  }
  queued_or_ending_.notify_one();
}

// Takes every queued block at once and writes them outside the lock, so
// callers queue the next lines meanwhile; one flush per round.
void LineWriter::write_queued() {
  std::unique_lock lock(mutex_);
  for (;;) {
    queued_or_ending_.wait(lock, [this] { return queued_.size() > 0 || ending_; });
    if (queued_.size() == 0) break;
    std::deque<std::string> blocks = queued_.take();
    lock.unlock();
    room_left_.notify_all();
    for (const std::string& block : blocks) {
      out_.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    out_.flush();
    lock.lock();
    queued_.give_back(std::move(blocks));
    if (auto then = std::exchange(after_written_, {})) {
      lock.unlock();
      then();
      lock.lock();
    }
  }
}

HeadlessHost::HeadlessHost(commands::CommandTable table, std::ostream& out)
    : dispatcher_(std::move(table)),
      writer_(out),
      desktop_(
          config::builtin_config().product_name, config::builtin_config().version,
          [this](const std::string& label) {
            return commands::close_requested(*this, desktop_, label, tray_shown_);
          },
          [this](const std::string& label) { commands::window_closing(*this, label); }),
      router_(authority_, dispatcher_, *this, desktop_) {
  desktop_.open_window(std::string(commands::kMainWindowLabel));
}

void HeadlessHost::emit(std::string_view event, const ordered_json& payload,
                        const std::optional<std::string>& window) {
  ordered_json line;
  line["event"] = std::string(event);
  line["window"] = window ? ordered_json(*window) : ordered_json(nullptr);
  line["payload"] = payload;
  writer_.write(line);
}

void HeadlessHost::emit_text_waiting_for_room(std::string_view event, const std::string& payload,
                                              const std::optional<std::string>& window) {
  emit_texts_waiting_for_room(event, std::span(&payload, 1), window);
}

// Queued as one block, written with whatever else waits: a write per line
// would cost a write to the pipe per line of output.
void HeadlessHost::emit_texts_waiting_for_room(std::string_view event,
                                               std::span<const std::string> payloads,
                                               const std::optional<std::string>& window) {
  std::string head = "{\"event\":";
  json::append_quoted(head, event);
  head += ",\"window\":";
  if (window) {
    json::append_quoted(head, *window);
  } else {
    head += "null";
  }
  head += ",\"payload\":";
  writer_.write_lines_waiting_for_room([&](BlockQueue& lines) {
    for (const std::string& payload : payloads) {
      lines.add(head);
      lines.add(payload);
      lines.add("}\n");
    }
  });
}

void HeadlessHost::notify(const std::string& title, const std::string& body) {
  desktop_.record_notification(title, body);
}

void HeadlessHost::refresh_tray_badge() {
  desktop_.record_badge_refresh();
}

Result<std::filesystem::path> HeadlessHost::resource_dir() const {
  return platform::program_resource_dir();
}

void HeadlessHost::run_setup(db::DbHandle db, const std::vector<std::string>& args) {
  commands::register_run_states(states_);
  const char* tray = std::getenv("DOVEX_HEADLESS_TRAY");
  tray_shown_ = !(tray && std::string_view(tray) == "absent");
  commands::run_launch_setup(*this, desktop_, std::move(db), args);
  // Known from the start, as the pages' first question finds it: no event.
  if (auto presence = states_.find<commands::TrayPresence>()) presence->shown = tray_shown_;
  commands::tray_presence_changed(*this, desktop_, tray_shown_);
  // The schedules' first look waits for the first answer (or a tenth of a
  // second), so that a start's first request has the database and the
  // processors to itself.
  commands::start_scheduler(*this, std::chrono::milliseconds(100));
}

void HeadlessHost::handle_line(std::string_view line) {
  if (is_blank(line)) return;
  auto request = read_request(line);
  if (!request) {
    answer(request.error().id, fail(request.error().error));
  } else if (request->cmd == kWindowsCommand) {
    answer(request->id, desktop_.windows_json());
  } else if (request->cmd == kDesktopCommand) {
    answer(request->id, desktop_.desktop_json());
  } else if (request->cmd == kDialogCommand) {
    answer(request->id, queue_dialog_answer(request->args));
  } else if (request->cmd == kOpenWindowCommand) {
    answer(request->id, open_window(request->args));
  } else if (request->cmd == kCommandsCommand) {
    answer(request->id, commands::command_keys(dispatcher_.table()));
  } else if (request->cmd == kHandOverCommand) {
    answer(request->id, hand_over(request->args));
  } else if (request->cmd == kWorkingCommand) {
    answer(request->id, working());
  } else if (request->cmd == kTrayCommand) {
    answer(request->id, set_tray(request->args));
  } else if (request->cmd == kTrayQuitCommand) {
    // The tray menu's "Quit".
    (void)commands::quit_asked(*this, desktop_);
    answer(request->id, ordered_json(nullptr));
  } else if (request->cmd == kClipboardCommand) {
    answer(request->id, set_clipboard(request->args));
  } else {
    serve(std::move(*request));
  }
}

void HeadlessHost::wait_for_pending_answers() {
  std::unique_lock lock(pending_mutex_);
  pending_done_.wait(lock, [this] { return pending_answers_ == 0; });
}

Status HeadlessHost::set_window_alpha(std::string_view label, std::uint8_t alpha) {
  return desktop_.set_alpha(label, alpha);
}

Reply HeadlessHost::queue_dialog_answer(const nlohmann::json& args) {
  desktop_.queue_dialog_answer(DOVEX_TRY(chosen_paths(args)));
  return ordered_json(nullptr);
}

// "text": what the desktop's clipboard holds from now on, as another program put it there.
Reply HeadlessHost::set_clipboard(const nlohmann::json& args) {
  const nlohmann::json* text = member(args, "text");
  if (!text || !text->is_string()) return fail("headless:clipboard needs \"text\": a text");
  desktop_.set_clipboard_text(text->get<std::string>());
  return ordered_json(nullptr);
}

// What the core asks for when it opens the runner window, for any label: a
// page opened as that window gets a window to act on.
Reply HeadlessHost::open_window(const nlohmann::json& args) {
  const nlohmann::json* label = member(args, "label");
  if (!label || !label->is_string()) return fail("headless:open_window needs a text \"label\"");
  desktop_.open_window(label->get<std::string>());
  return ordered_json(nullptr);
}

// How many threads the core started are still at work (the start-up's
// delayed work, a run's stream, an asynchronous command): none means whatever
// they would have done is done.
Reply HeadlessHost::working() {
  auto threads = states_.find<BackgroundThreads>();
  return ordered_json(threads ? threads->working_count() : 0);
}

// A panel starts ("shown": true) or stops showing the program's icon.
Reply HeadlessHost::set_tray(const nlohmann::json& args) {
  const nlohmann::json* shown = member(args, "shown");
  if (!shown || !shown->is_boolean()) return fail("headless:tray needs a boolean \"shown\"");
  tray_shown_ = shown->get<bool>();
  commands::tray_presence_changed(*this, desktop_, tray_shown_);
  return ordered_json(nullptr);
}

// Plays a second start of the program: read as the desktop's single-instance
// server reads one, then taken on this thread, which serves the pages' calls.
Reply HeadlessHost::hand_over(const nlohmann::json& args) {
  LaterStart start = DOVEX_TRY(later_start(args));
  commands::take_hand_over(*this, desktop_,
                           commands::read_hand_over(std::move(start.args), start.cwd));
  return ordered_json(nullptr);
}

void HeadlessHost::answer(const ordered_json& id, commands::CallAnswer reply) {
  const std::string head = "{\"id\":" + json::compact_text(id);
  // A value the body wrote as text goes in unparsed.
  std::string line =
      reply ? std::move(*reply).framed(head + ",\"ok\":true,\"value\":", "}")
            : head + ",\"ok\":false,\"error\":" + json::compact_text(ordered_json(reply.error())) +
                  "}";
  if (answered_.exchange(true)) {
    writer_.write_text(std::move(line));
    return;
  }
  // The process that ends the runs with the program is made once the first
  // answer is written (a run made sooner waits for it): it is a copy of this
  // process, whose making holds up every thread that touches new memory
  // meanwhile, the writing of that answer included.
  writer_.write_text_then(std::move(line), [] { platform::start_group_watcher(); });
  commands::first_answer_given(*this);
}

// Every call is counted until it answers, synchronous ones included: only the
// dispatcher knows which commands answer later, and counting all is as cheap.
// The windows are pages of the application itself, as on the desktop.
void HeadlessHost::serve(Request request) {
  if (!authority_resolved_ && request.cmd.starts_with(config::kHostCommandPrefix)) {
    authority_ = config::builtin_authority();
    authority_resolved_ = true;
  }
  {
    std::lock_guard lock(pending_mutex_);
    ++pending_answers_;
  }
  const commands::PageCall call{.command = std::move(request.cmd),
                                .args = std::move(request.args),
                                .window = std::move(request.window),
                                .own_page = true};
  router_.serve(call, [this, id = std::move(request.id)](commands::CallAnswer reply) {
    answer(id, std::move(reply));
    // Notified under the lock, so the waiter cannot go on (and destroy the
    // host) while this worker still uses it.
    std::lock_guard lock(pending_mutex_);
    --pending_answers_;
    pending_done_.notify_all();
  });
}

}  // namespace dovex::headless
