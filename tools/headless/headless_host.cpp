#include "headless_host.hpp"

#include <expected>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "json/parse.hpp"
#include "json/write.hpp"
#include "platform/resource_dir.hpp"

namespace dovex::headless {
namespace {

using commands::Reply;
using nlohmann::ordered_json;

constexpr std::string_view kMainWindow = "main";
// Set by the build from the project's version.
constexpr std::string_view kAppVersion = DOVEX_VERSION;
constexpr std::string_view kHostCommandPrefix = "plugin:";
constexpr std::string_view kWindowCommandPrefix = "plugin:window|";
constexpr std::string_view kWindowsCommand = "headless:windows";
constexpr std::string_view kDesktopCommand = "headless:desktop";
constexpr std::string_view kCommandsCommand = "headless:commands";

Reply nothing() { return ordered_json(nullptr); }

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
  request.window = window != value.end() && window->is_string() ? window->get<std::string>()
                                                                 : std::string(kMainWindow);
  const auto args = value.find("args");
  request.args = args == value.end() ? nlohmann::json::object() : nlohmann::json(*args);
  return request;
}

// Pages name another window through args.label; otherwise a call acts on the
// window it comes from.
std::string target_label(const Request& request) {
  if (request.args.is_object()) {
    const auto label = request.args.find("label");
    if (label != request.args.end() && label->is_string()) return label->get<std::string>();
  }
  return request.window;
}

// What each window operation does to the window and answers, as a desktop
// window would. Closing and creating change the set of windows, so the host
// handles them itself.
using OperationEffect = Reply (*)(VirtualWindow&, const nlohmann::json& args);

const std::map<std::string_view, OperationEffect>& window_operations() {
  static const std::map<std::string_view, OperationEffect> operations = {
      {"show", [](VirtualWindow& w, const nlohmann::json&) { w.visible = true; return nothing(); }},
      {"hide",
       [](VirtualWindow& w, const nlohmann::json&) {
         w.visible = false;
         w.focused = false;
         return nothing();
       }},
      {"minimize",
       [](VirtualWindow& w, const nlohmann::json&) {
         w.minimized = true;
         w.focused = false;
         return nothing();
       }},
      {"unminimize",
       [](VirtualWindow& w, const nlohmann::json&) { w.minimized = false; return nothing(); }},
      {"maximize",
       [](VirtualWindow& w, const nlohmann::json&) { w.maximized = true; return nothing(); }},
      {"unmaximize",
       [](VirtualWindow& w, const nlohmann::json&) { w.maximized = false; return nothing(); }},
      {"toggle_maximize",
       [](VirtualWindow& w, const nlohmann::json&) { w.maximized = !w.maximized; return nothing(); }},
      {"set_focus",
       [](VirtualWindow& w, const nlohmann::json&) { w.focused = true; return nothing(); }},
      {"set_always_on_top",
       [](VirtualWindow& w, const nlohmann::json& args) -> Reply {
         if (!args.is_object() || !args.contains("value") || !args["value"].is_boolean()) {
           return fail("plugin:window|set_always_on_top needs a boolean \"value\"");
         }
         w.always_on_top = args["value"].get<bool>();
         return nothing();
       }},
      {"is_focused", [](VirtualWindow& w, const nlohmann::json&) -> Reply { return w.focused; }},
      {"is_visible", [](VirtualWindow& w, const nlohmann::json&) -> Reply { return w.visible; }},
      {"is_maximized", [](VirtualWindow& w, const nlohmann::json&) -> Reply { return w.maximized; }},
      {"scale_factor", [](VirtualWindow&, const nlohmann::json&) -> Reply { return 1.0; }},
  };
  return operations;
}

}  // namespace

void LineWriter::write(const ordered_json& value) {
  std::string line = json::compact_text(value);
  line += '\n';
  std::lock_guard lock(mutex_);
  out_.write(line.data(), static_cast<std::streamsize>(line.size()));
  out_.flush();
}

ordered_json VirtualWindow::to_json() const {
  ordered_json recorded = ordered_json::array();
  for (const auto& operation : operations) {
    recorded.push_back({{"name", operation.name}, {"args", operation.args}});
  }
  return {{"visible", visible},     {"focused", focused},
          {"minimized", minimized}, {"maximized", maximized},
          {"always_on_top", always_on_top}, {"alpha", alpha},
          {"operations", std::move(recorded)}};
}

HeadlessHost::HeadlessHost(commands::CommandTable table, std::ostream& out)
    : dispatcher_(std::move(table)), writer_(out) {
  open_window(std::string(kMainWindow));
}

void HeadlessHost::emit(std::string_view event, const ordered_json& payload,
                        const std::optional<std::string>& window) {
  ordered_json line;
  line["event"] = std::string(event);
  line["window"] = window ? ordered_json(*window) : ordered_json(nullptr);
  line["payload"] = payload;
  writer_.write(line);
}

void HeadlessHost::notify(const std::string& title, const std::string& body) {
  std::lock_guard lock(desktop_mutex_);
  notifications_.push_back({{"title", title}, {"body", body}});
}

void HeadlessHost::refresh_tray_badge() {
  std::lock_guard lock(desktop_mutex_);
  ++badge_refreshes_;
}

Result<std::filesystem::path> HeadlessHost::resource_dir() const {
  return platform::program_resource_dir();
}

ordered_json HeadlessHost::desktop_json() const {
  std::lock_guard lock(desktop_mutex_);
  return {{"notifications", notifications_}, {"badge_refreshes", badge_refreshes_}};
}

void HeadlessHost::handle_line(std::string_view line) {
  if (is_blank(line)) return;
  auto request = read_request(line);
  if (!request) {
    answer(request.error().id, fail(request.error().error));
  } else if (request->cmd == kWindowsCommand) {
    answer(request->id, windows_json());
  } else if (request->cmd == kDesktopCommand) {
    answer(request->id, desktop_json());
  } else if (request->cmd == kCommandsCommand) {
    answer(request->id, commands_json());
  } else if (request->cmd.starts_with(kHostCommandPrefix)) {
    answer(request->id, serve_host_command(*request));
  } else {
    dispatch(std::move(*request));
  }
}

// Every command of the table with its argument keys in reading order, so that
// the pages' tests can hold their command functions against the core.
ordered_json HeadlessHost::commands_json() const {
  ordered_json listed = ordered_json::object();
  for (const auto* command : dispatcher_.table().entries()) {
    ordered_json keys = ordered_json::array();
    for (const auto& argument : command->signature.arguments) keys.push_back(argument.key);
    listed[command->name] = std::move(keys);
  }
  return listed;
}

void HeadlessHost::wait_for_pending_answers() {
  std::unique_lock lock(pending_mutex_);
  pending_done_.wait(lock, [this] { return pending_answers_ == 0; });
}

void HeadlessHost::open_window(const std::string& label) {
  std::lock_guard lock(windows_mutex_);
  windows_.try_emplace(label);
}

Status HeadlessHost::set_window_alpha(std::string_view label, std::uint8_t alpha) {
  std::lock_guard lock(windows_mutex_);
  const auto found = windows_.find(std::string(label));
  if (found == windows_.end()) return fail("Window not found");
  found->second.alpha = alpha;
  return {};
}

ordered_json HeadlessHost::windows_json() const {
  std::lock_guard lock(windows_mutex_);
  ordered_json windows = ordered_json::object();
  for (const auto& [label, window] : windows_) windows[label] = window.to_json();
  return windows;
}

void HeadlessHost::answer(const ordered_json& id, const Reply& reply) {
  ordered_json line;
  line["id"] = id;
  line["ok"] = reply.has_value();
  if (reply) {
    line["value"] = *reply;
  } else {
    line["error"] = reply.error();
  }
  writer_.write(line);
}

// Every call is counted until it answers, synchronous ones included: only the
// dispatcher knows which commands answer later, and counting all is as cheap.
void HeadlessHost::dispatch(Request request) {
  {
    std::lock_guard lock(pending_mutex_);
    ++pending_answers_;
  }
  const commands::Payload payload(std::move(request.args));
  dispatcher_.dispatch(request.cmd, payload, *this,
                       [this, id = std::move(request.id)](Reply reply) {
                         answer(id, reply);
                         // Notified under the lock, so the waiter cannot go on
                         // (and destroy the host) while this worker still uses it.
                         std::lock_guard lock(pending_mutex_);
                         --pending_answers_;
                         pending_done_.notify_all();
                       });
}

Reply HeadlessHost::serve_host_command(const Request& request) {
  const std::string_view name = request.cmd;
  if (name.starts_with(kWindowCommandPrefix)) {
    return serve_window_operation(name.substr(kWindowCommandPrefix.size()), request);
  }
  if (name == "plugin:app|version") return ordered_json(kAppVersion);
  // A headless desktop permits notifications; they are recorded, not shown.
  if (name == "plugin:notification|is_permission_granted") return ordered_json(true);
  if (name == "plugin:notification|request_permission") return ordered_json("granted");
  return fail(fmt::format("{} is not available in the headless host", name));
}

Reply HeadlessHost::serve_window_operation(std::string_view operation, const Request& request) {
  const std::string label = target_label(request);
  if (operation == "create") open_window(label);

  std::lock_guard lock(windows_mutex_);
  const auto found = windows_.find(label);
  if (found == windows_.end()) return fail("Window not found");
  VirtualWindow& window = found->second;
  window.operations.push_back({std::string(operation), ordered_json(request.args)});

  if (operation == "close") {
    // Closing the main window hides it, as the desktop program does: the
    // program goes on serving and the window can be shown again.
    if (label == kMainWindow) return window_operations().at("hide")(window, request.args);
    windows_.erase(found);
    return nothing();
  }
  if (operation == "set_focus") {
    // One window has the focus at a time.
    for (auto& [other_label, other] : windows_) other.focused = false;
  }
  const auto known = window_operations().find(operation);
  return known == window_operations().end() ? nothing() : known->second(window, request.args);
}

}  // namespace dovex::headless
