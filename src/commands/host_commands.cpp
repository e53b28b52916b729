/*
 * Serves the commands a page sends to its host and decides what happens when a window is closed or
 * the user quits. Three tables of names, plus two dialog entries, are folded into one map of
 * handlers; serve_host_command looks the name up, bundles the call into a HostCall and runs the
 * handler, which answers through the reply callback. Window and program commands answer on the
 * spot, file dialogs when the user has chosen, and updater commands from a background thread.
 * Closing is separate: close_requested weighs the window's label, the tray icon, the runs going
 * and the held launches, and has a page ask first where work would be lost.
 */
#include "commands/host_commands.hpp"

#include <fmt/format.h>

#include <climits>
#include <functional>
#include <map>
#include <utility>

#include "commands/updater_commands.hpp"
#include "execution/running_processes.hpp"
#include "runner/launch_queue.hpp"
#include "util/background_threads.hpp"

namespace dovex::commands {

namespace {

using nlohmann::json;
using Ordered = nlohmann::ordered_json;

// A successful answer that carries JSON null, as distinct from a failed Reply made with fail().
Reply nothing() {
  return Ordered(nullptr);
}

// One admitted call as a handler sees it.
struct HostCall {
  // The members are references and views into the caller's data, so a HostCall is good only while
  // its handler runs. Work that answers later must copy what it needs first, as on_worker does.
  HostSurface& host;
  app::AppHandle& app;
  std::string_view command;
  std::string_view caller;
  const json& args;  // always an object
};

using HostHandler = std::function<void(const HostCall&, const ReplyCallback&)>;

// ---- reading arguments ----
//
// A key that is absent or null takes the default the desktop has always used;
// a value of the wrong kind is refused with a text that names the operation
// ("set_size needs ...", as the page's developer reads it).

const json* present(const json& args, std::string_view key) {
  // The returned pointer points into args, so it must not outlive them. Folding null into absent
  // here gives every reader built on it the same default for both.
  auto found = args.find(key);
  return found == args.end() || found->is_null() ? nullptr : &*found;
}

Result<bool> flag(const json& args, std::string_view key, std::string_view operation) {
  const json* value = present(args, key);
  if (!value) return false;
  if (!value->is_boolean()) return fail(fmt::format("{} needs a boolean \"{}\"", operation, key));
  return value->get<bool>();
}

Result<std::string> text(const json& args, std::string_view key, std::string_view operation) {
  const json* value = present(args, key);
  if (!value) return std::string();
  if (!value->is_string()) return fail(fmt::format("{} needs a text \"{}\"", operation, key));
  return value->get<std::string>();
}

// Absent or null gives the fallback, which is not itself checked against lowest. Otherwise the
// value must be a JSON integer from lowest to INT_MAX; 800.5 is refused, and so is 800.0, because
// the library keeps it as a floating-point number.
Result<int> whole_number(const json& args, std::string_view key, int fallback, int lowest,
                         std::string_view operation) {
  const json* value = present(args, key);
  if (!value) return fallback;
  // Large unsigned values are turned away before the signed conversion, which would wrap them:
  // 18446744073709551615 would read as -1 and pass as an exit code. Signed values need no such
  // test, since they fit the 64-bit number compared below.
  const bool whole = value->is_number_integer() &&
                     (!value->is_number_unsigned() || value->get<std::uint64_t>() <= INT_MAX);
  const std::int64_t number = whole ? value->get<std::int64_t>() : 0;
  if (!whole || number < lowest || number > INT_MAX) {
    // INT_MIN as lowest means the caller sets no lower bound, so the text leaves it out. With
    // lowest 1, a width of 0 gives: set_size needs a whole number "width" of at least 1.
    return fail(lowest == INT_MIN ? fmt::format("{} needs a whole number \"{}\"", operation, key)
                                  : fmt::format("{} needs a whole number \"{}\" of at least {}",
                                                operation, key, lowest));
  }
  return static_cast<int>(number);
}

// Filters are read as the dialogs always took them: entries that are not a
// filter and extensions that are not texts are passed over.
std::vector<FileFilter> filters_of(const json& args) {
  std::vector<FileFilter> filters;
  const json* given = present(args, "filters");
  if (!given || !given->is_array()) return filters;
  for (const json& entry : *given) {
    if (!entry.is_object()) continue;
    FileFilter filter;
    if (auto name = entry.find("name"); name != entry.end() && name->is_string()) {
      filter.name = name->get<std::string>();
    }
    if (auto extensions = entry.find("extensions");
        extensions != entry.end() && extensions->is_array()) {
      for (const json& extension : *extensions) {
        if (extension.is_string()) filter.extensions.push_back(extension.get<std::string>());
      }
    }
    // An entry that is an object is kept even when its name or extensions were missing or of the
    // wrong kind; those members then stay empty.
    filters.push_back(std::move(filter));
  }
  return filters;
}

// The same key, defaultPath, means two things: the starting folder or path when opening, the
// suggested name when saving. A save request ignores "directory" and "multiple" and leaves both
// false. The first argument of the wrong kind ends the reading, so no dialog is shown for a
// half-read request.
Result<FileDialogRequest> dialog_request(const json& args, bool save) {
  const std::string_view operation = save ? "save" : "open";
  FileDialogRequest request{.save = save};
  if (!save) {
    request.directory = DOVEX_TRY(flag(args, "directory", operation));
    request.multiple = DOVEX_TRY(flag(args, "multiple", operation));
    request.start_path = DOVEX_TRY(text(args, "defaultPath", operation));
  } else {
    request.suggested_name = DOVEX_TRY(text(args, "defaultPath", operation));
  }
  request.filters = filters_of(args);
  request.title = DOVEX_TRY(text(args, "title", operation));
  return request;
}

// One path, several or none, as the page asked.
Ordered dialog_answer(const ChosenPaths& chosen, bool multiple) {
  // A cancelled dialog answers null even when several paths were asked for. With multiple set, one
  // chosen path still answers as a list of one; without it, the path comes as a bare text and an
  // empty choice becomes null.
  if (!chosen) return nullptr;
  if (multiple) return Ordered(*chosen);
  return chosen->empty() ? Ordered(nullptr) : Ordered(chosen->front());
}

// ---- the handlers ----

using WindowOperation = Reply (*)(HostWindow&, const json& args);
using Answer = Reply (*)(const HostCall&);

// Reads the value itself instead of through flag(), because here an absent or null value is
// refused rather than taken as false.
Reply set_always_on_top(HostWindow& window, const json& args) {
  const json* value = present(args, "value");
  if (!value || !value->is_boolean()) return fail("set_always_on_top needs a boolean \"value\"");
  window.set_always_on_top(value->get<bool>());
  return nothing();
}

// Both numbers are read before the window is touched, so a bad height leaves the size as it was.
// Each side has its own default: {"width": 1024} sets 1024 by 600, not the current height.
Reply set_size(HostWindow& window, const json& args) {
  const int width = DOVEX_TRY(whole_number(args, "width", 800, 1, "set_size"));
  const int height = DOVEX_TRY(whole_number(args, "height", 600, 1, "set_size"));
  window.set_size({width, height});
  return nothing();
}

Reply size_of(HostWindow& window, const json&) {
  const WindowSize size = window.size();
  return Ordered{{"width", size.width}, {"height", size.height}};
}

Reply position_of(HostWindow& window, const json&) {
  const WindowPosition position = window.position();
  return Ordered{{"x", position.x}, {"y", position.y}};
}

// An operation that changes the window and answers nothing.
template <void (HostWindow::*Change)()>
Reply changing(HostWindow& window, const json&) {
  (window.*Change)();
  // The operation may have been close, after which the window may no longer exist, so nothing
  // after the call may use it.
  return nothing();
}

// An operation that answers a question about the window.
template <auto Question>
Reply asking(HostWindow& window, const json&) {
  // The JSON kind follows the method's return type: booleans for the is_ questions, a number for
  // scale_factor.
  return Ordered((window.*Question)());
}

// Names stand here without their "plugin:window|" prefix, which make_table adds. The inner and
// outer variants share one function, so a page gets the same size or position for both.
const std::pair<std::string_view, WindowOperation> kWindowOperations[] = {
    {"minimize", changing<&HostWindow::minimize>},
    {"toggle_maximize", changing<&HostWindow::toggle_maximize>},
    {"internal_toggle_maximize", changing<&HostWindow::toggle_maximize>},
    {"close", changing<&HostWindow::close>},
    {"show", changing<&HostWindow::show>},
    {"hide", changing<&HostWindow::hide>},
    {"set_focus", changing<&HostWindow::focus>},
    {"start_dragging", changing<&HostWindow::start_dragging>},
    {"set_always_on_top", set_always_on_top},
    {"set_size", set_size},
    {"is_focused", asking<&HostWindow::is_focused>},
    {"is_visible", asking<&HostWindow::is_visible>},
    {"is_maximized", asking<&HostWindow::is_maximized>},
    {"is_minimized", asking<&HostWindow::is_minimized>},
    {"scale_factor", asking<&HostWindow::scale_factor>},
    {"inner_size", size_of},
    {"outer_size", size_of},
    {"inner_position", position_of},
    {"outer_position", position_of},
};

// Leaves the judging of the address to open_address, so pages and other callers meet the same
// rule.
Reply open_from_page(const HostCall& call) {
  const json* path = present(call.args, "path");
  return open_address(call.host.opener(),
                      path && path->is_string() ? path->get<std::string>() : "");
}

Reply exit_program(const HostCall& call) {
  const int code = DOVEX_TRY(whole_number(call.args, "code", 0, INT_MIN, "exit"));
  // The host ends its loop only once the current call is answered, so the reply below still goes
  // out. The same holds for restart.
  call.host.exit(code);
  return nothing();
}

Reply restart_program(const HostCall& call) {
  call.host.restart();
  return nothing();
}

Reply version(const HostCall& call) {
  return Ordered(call.host.version());
}

Reply product_name(const HostCall& call) {
  return Ordered(call.host.product_name());
}

// The program's runs end with a desktop notification: it is always allowed.
Reply permission_granted(const HostCall&) {
  return Ordered(true);
}

Reply permission_requested(const HostCall&) {
  return Ordered("granted");
}

// Pages keep their listeners themselves; every event reaches every page.
Reply listening(const HostCall&) {
  return nothing();
}

// Unlike the window table, these names are complete. Their functions must return the finished
// answer, since make_table replies with it at once.
const std::pair<std::string_view, Answer> kAnswers[] = {
    {"plugin:shell|open", open_from_page},
    {"plugin:app|version", version},
    {"plugin:app|name", product_name},
    {"plugin:process|restart", restart_program},
    {"plugin:process|exit", exit_program},
    {"plugin:notification|is_permission_granted", permission_granted},
    {"plugin:notification|request_permission", permission_requested},
    {"plugin:event|listen", listening},
    {"plugin:event|unlisten", listening},
};

// A page names another window with args.label; without one the call acts on
// the window it comes from.
HostWindow* target_of(const HostCall& call) {
  // A label that names no open window gives null, which the caller reports as "Window not found";
  // it does not fall back to the calling window. A label that is not a text is ignored, and the
  // caller's own window is used.
  if (auto label = call.args.find("label"); label != call.args.end() && label->is_string()) {
    return call.host.window(label->get<std::string>());
  }
  return call.host.window(call.caller);
}

void file_dialog(const HostCall& call, const ReplyCallback& reply, bool save) {
  auto request = dialog_request(call.args, save);
  if (!request) {
    reply(fail(std::move(request.error())));
    return;
  }
  // Copied out because the callback may run long after this function, and its local request, are
  // gone. For a save it is false, so the answer is one path or null.
  const bool multiple = request->multiple;
  call.host.file_dialogs().choose(call.caller, *request, [reply, multiple](ChosenPaths chosen) {
    reply(dialog_answer(chosen, multiple));
  });
}

// A command that waits on the network answers from the host's worker, so
// the thread that serves the pages' calls goes on meanwhile.
using WorkerAnswer = Reply (*)(app::AppHandle& app, const std::string& caller, const json& args);

// Moves the answer to a background thread. The reply callback is then called on that thread, not
// on the one that serves the pages' calls.
void on_worker(const HostCall& call, const ReplyCallback& reply, WorkerAnswer answer) {
  auto threads = call.app.states().find<BackgroundThreads>();
  if (!threads) {
    reply(fail(fmt::format("Command {} needs a worker, and none can be started", call.command)));
    return;
  }
  if (auto started =
          threads->start([&app = call.app, caller = std::string(call.caller), args = call.args,
                          reply, answer] { reply(answer(app, caller, args)); });
      !started) {
    // Replies here only when the thread could not be started; otherwise the thread gives the
    // answer, so the page does not get two.
    reply(fail(fmt::format("Command {} could not run: {}", call.command, started.error())));
  }
}

// check_update takes no caller label, so a lambda drops it to fit the common signature. Lambdas in
// this table must capture nothing, or they would not convert to the function pointer.
const std::pair<std::string_view, WorkerAnswer> kWorkerAnswers[] = {
    {"plugin:updater|check", [](app::AppHandle& app, const std::string&,
                                const json& args) { return check_update(app, args); }},
    {"plugin:updater|download_and_install", download_and_install_update},
};

// ---- the table ----

using HostTable = std::map<std::string, HostHandler, std::less<>>;

// Adding a row to one of the tables is enough to serve a command. Names must differ across the
// tables, because emplace keeps the entry already there and passes over a later one of the same
// name.
HostTable make_table() {
  HostTable table;
  for (const auto& [name, operation] : kWindowOperations) {
    table.emplace(fmt::format("plugin:window|{}", name),
                  [operation](const HostCall& call, const ReplyCallback& reply) {
                    // The window is looked up at each call, not when the table is built, because
                    // windows come and go while the table stays.
                    HostWindow* target = target_of(call);
                    reply(target ? operation(*target, call.args) : fail("Window not found"));
                  });
  }
  for (const auto& [name, body] : kAnswers) {
    table.emplace(std::string(name),
                  [body](const HostCall& call, const ReplyCallback& reply) { reply(body(call)); });
  }
  for (const auto& [name, answer] : kWorkerAnswers) {
    table.emplace(std::string(name), [answer](const HostCall& call, const ReplyCallback& reply) {
      on_worker(call, reply, answer);
    });
  }
  table.emplace("plugin:dialog|open", [](const HostCall& call, const ReplyCallback& reply) {
    file_dialog(call, reply, false);
  });
  table.emplace("plugin:dialog|save", [](const HostCall& call, const ReplyCallback& reply) {
    file_dialog(call, reply, true);
  });
  return table;
}

// Built at the first use and never changed afterwards, so the references and iterators taken from
// it stay valid.
const HostTable& host_table() {
  static const HostTable table = make_table();
  return table;
}

}  // namespace

std::vector<std::string> host_command_names() {
  std::vector<std::string> names;
  for (const auto& [name, handler] : host_table()) names.push_back(name);
  return names;
}

void serve_host_command(HostSurface& host, app::AppHandle& app, std::string_view caller,
                        std::string_view command, const json& args, const ReplyCallback& reply) {
  // The map's transparent comparison (std::less<>) lets it be searched with a string_view, without
  // building a string for each call.
  auto found = host_table().find(command);
  if (found == host_table().end()) {
    reply(fail(fmt::format("Command {} not found", command)));
    return;
  }
  // Static because HostCall keeps only a reference to its arguments. Putting an empty object in
  // place of anything else upholds the rule that handlers see an object.
  static const json no_args = json::object();
  found->second(HostCall{host, app, command, caller, args.is_object() ? args : no_args}, reply);
}

Reply open_address(Opener& opener, const std::string& address) {
  const bool allowed = address.starts_with("https://") || address.starts_with("http://") ||
                       address.starts_with("mailto:");
  if (!allowed) return fail("Only web and mail addresses can be opened");
  DOVEX_CHECK(opener.open(address));
  return nothing();
}

bool close_hides(std::string_view label, bool tray_shown) {
  return label == kMainWindowLabel && tray_shown;
}

void window_closing(app::AppHandle& app, std::string_view label) {
  // Other windows have nothing to give back, so a host may call this for whichever window goes.
  if (label != kRunnerWindowLabel) return;
  runner::return_claimed_prompts(app);
  // The next runner window's page starts with no form.
  runner::set_held_launches(app, 0);
}

std::size_t running_count(app::AppHandle& app) {
  auto running = app.states().find<execution::RunningProcesses>();
  // No registered run state counts as no runs, and quit_asked then ends the program without
  // asking.
  if (!running) return 0;
  // The jobs are guarded by this mutex. The count is a snapshot: runs may start or end as soon as
  // it is returned.
  std::lock_guard lock(running->mutex);
  return running->jobs.size();
}

bool quit_asked(app::AppHandle& app, HostSurface& surface) {
  const std::size_t running = running_count(app);
  HostWindow* main = surface.window(kMainWindowLabel);
  // Without a page to ask, the program ends as it always could.
  if (running == 0 || !main) {
    surface.exit(0);
    return true;
  }
  main->show();
  main->focus();
  // Sent to the main window's page alone; with three runs going the payload is {"running": 3}.
  // Nothing waits here for the user's decision: the page calls the exit command later if the user
  // agrees.
  app.emit(kQuitRequestedEvent, Ordered{{"running", running}}, std::string(kMainWindowLabel));
  return false;
}

bool runner_close_asked(app::AppHandle& app, HostSurface& surface) {
  // With no launches held there is nothing to ask about, and false lets the window close.
  if (!runner::holds_launches(app)) return false;
  if (HostWindow* runner = surface.window(kRunnerWindowLabel)) {
    runner->show();
    runner->focus();
  }
  app.emit(runner::kRunnerCloseRequestedEvent, Ordered(nullptr), std::string(kRunnerWindowLabel));
  return true;
}

// Hiding is tested first, so closing the main window with the tray icon shown never reaches
// quit_asked. Without the icon, two runs going make quit_asked return false and the window is
// kept; with none, exit has already been asked for when CloseAndQuit is returned. Calling this
// therefore has effects: it may show a window, send an event or end the program.
CloseOutcome close_requested(app::AppHandle& app, HostSurface& surface, std::string_view label,
                             bool tray_shown) {
  if (close_hides(label, tray_shown)) return CloseOutcome::Hide;
  if (label == kRunnerWindowLabel) {
    return runner_close_asked(app, surface) ? CloseOutcome::Keep : CloseOutcome::Close;
  }
  if (label != kMainWindowLabel) return CloseOutcome::Close;
  return quit_asked(app, surface) ? CloseOutcome::CloseAndQuit : CloseOutcome::Keep;
}

}  // namespace dovex::commands
