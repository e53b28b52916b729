#include "host/desktop_app.hpp"

#include <glib-unix.h>
#include <signal.h>

#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "commands/shared_states.hpp"
#include "config/acl.hpp"
#include "db/pending_prompts.hpp"
#include "execution/launch_entries.hpp"
#include "execution/running_processes.hpp"
#include "host/host_commands.hpp"
#include "host/main_thread.hpp"
#include "host/scheme.hpp"
#include "json/parse.hpp"
#include "platform/resource_dir.hpp"
#include "runner/launch_files.hpp"
#include "runner/launch_queue.hpp"
#include "util/ids.hpp"

namespace dovex::host {

namespace {

constexpr std::string_view kMainLabel = "main";
constexpr std::string_view kRunnerLabel = "runner";

commands::Payload payload_of(const nlohmann::json& message) {
  auto args = message.find("args");
  if (args == message.end() || args->is_null()) return nlohmann::json::object();
  return *args;
}

}  // namespace

DesktopApp::DesktopApp(config::AppContext context, std::vector<std::string> args,
                       std::optional<platform::InstanceServer> instance)
    : context_(std::move(context)),
      args_(std::move(args)),
      instance_(std::move(instance)),
      dispatcher_(commands::build_command_table()),
      notifier_("Dovex") {
  commands::register_run_states(states_);
  web_context_ = webkit_web_context_new();
  register_app_scheme(web_context_, context_.assets);
}

DesktopApp::~DesktopApp() {
  // Its thread posts work that uses this object: it ends first.
  instance_.reset();
  windows_.clear();
  if (web_context_) g_object_unref(web_context_);
}

int DesktopApp::run() {
  loop_ = g_main_loop_new(nullptr, FALSE);
  create_main_window();
  listen_for_later_starts();
  // The session's end (or a terminal's interrupt) quits as the tray's quit does.
  const guint terminate_source = g_unix_signal_add(SIGTERM, &DesktopApp::on_quit_signal, this);
  const guint interrupt_source = g_unix_signal_add(SIGINT, &DesktopApp::on_quit_signal, this);
  // The set-up runs once the loop dispatches, after the configured window exists.
  post([this] { run_setup(); });
  g_main_loop_run(loop_);
  g_source_remove(terminate_source);
  g_source_remove(interrupt_source);
  shut_down();
  g_main_loop_unref(loop_);
  loop_ = nullptr;
  return exit_code_;
}

gboolean DesktopApp::on_quit_signal(gpointer self) {
  static_cast<DesktopApp*>(self)->quit(0);
  return G_SOURCE_CONTINUE;
}

// Runs are ended, the threads that use this object joined and the database
// closed before anything of this object goes. Work those threads posted for
// the main thread is dropped from here on: the loop has stopped, and it must
// never run on what is left of this object.
void DesktopApp::shut_down() {
  for (auto& [label, host_window] : windows_) gtk_widget_hide(GTK_WIDGET(host_window->gtk_window()));
  instance_.reset();
  alive_->store(false);
  commands::shut_down_shared_states(states_);
}

void DesktopApp::post(std::function<void()> work) {
  post_to_main([alive = alive_, work = std::move(work)] {
    if (alive->load()) work();
  });
}

// ---- AppHandle ----

void DesktopApp::emit(std::string_view event, const nlohmann::ordered_json& payload,
                      const std::optional<std::string>& window) {
  post([this, event = std::string(event), payload, window] {
    for (auto& [label, host_window] : windows_) {
      if (!window || *window == label) host_window->emit(event, payload);
    }
  });
}

void DesktopApp::notify(const std::string& title, const std::string& body) {
  notifier_.show(title, body);
}

void DesktopApp::refresh_tray_badge() {
  // Counts on the calling thread; the icon's changes go to the main thread.
  shell::refresh_tray_badge(*this);
}

void DesktopApp::open_runner_window() {
  post([this] { open_runner_now(); });
}

Status DesktopApp::set_window_alpha(std::string_view label, std::uint8_t alpha) {
  HostWindow* target = window(label);
  if (!target) return fail("Window not found");
  // Drawn translucent by the compositor; without one the window stays opaque.
  gtk_widget_set_opacity(GTK_WIDGET(target->gtk_window()), alpha / 255.0);
  return {};
}

Result<std::filesystem::path> DesktopApp::resource_dir() const {
  return platform::program_resource_dir();
}

// ---- windows ----

HostWindow* DesktopApp::window(std::string_view label) {
  auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second.get();
}

void DesktopApp::create_main_window() {
  const auto& config = context_.config.main_window;
  WindowSpec spec{.label = config.label,
                  .page = "/",
                  .title = config.title,
                  .width = static_cast<int>(config.width),
                  .height = static_cast<int>(config.height),
                  .min_width = static_cast<int>(config.min_width.value_or(0)),
                  .min_height = static_cast<int>(config.min_height.value_or(0)),
                  .decorated = config.decorations};
  auto window = std::make_unique<HostWindow>(*this, spec, web_context_);
  if (config.visible) gtk_widget_show_all(GTK_WIDGET(window->gtk_window()));
  windows_.emplace(spec.label, std::move(window));
}

void DesktopApp::show_window(std::string_view label) {
  if (HostWindow* shown = window(label)) {
    gtk_widget_show(GTK_WIDGET(shown->gtk_window()));
    gtk_window_present(shown->gtk_window());
  }
}

void DesktopApp::open_runner_now() {
  if (window(kRunnerLabel)) {
    show_window(kRunnerLabel);
    return;
  }
  WindowSpec spec{.label = std::string(kRunnerLabel),
                  .page = "/runner",
                  .title = "Dovex Runner",
                  .width = 400,
                  .height = 500,
                  .min_width = 350,
                  .min_height = 300,
                  // Keeps the system frame while the runner page has no
                  // title bar of its own to move and close the window with.
                  .decorated = true,
                  .centred = true};
  auto window = std::make_unique<HostWindow>(*this, spec, web_context_);
  gtk_widget_show_all(GTK_WIDGET(window->gtk_window()));
  gtk_window_present(window->gtk_window());
  windows_.emplace(spec.label, std::move(window));
}

bool DesktopApp::on_close_request(HostWindow& window) {
  if (window.label() == kMainLabel) {
    // The program lives on in the notification area; the page keeps its state.
    gtk_widget_hide(GTK_WIDGET(window.gtk_window()));
    return true;
  }
  if (window.label() == kRunnerLabel) return_claimed_prompts();
  return false;
}

void DesktopApp::on_window_destroyed(const std::string& label) {
  auto found = windows_.find(label);
  if (found == windows_.end()) return;
  // The GTK window is gone already; the wrapper is dropped after this signal.
  std::unique_ptr<HostWindow> gone = std::move(found->second);
  windows_.erase(found);
  post_to_main([gone = std::shared_ptr<HostWindow>(std::move(gone))] {});
}

// The prompts the runner window took and did not finish go back to the queue
// of pending prompts when it closes.
void DesktopApp::return_claimed_prompts() {
  auto claimed = states_.find<execution::ClaimedPrompts>();
  if (!claimed) return;
  std::vector<std::string> ids = execution::take_claimed_prompts(*claimed);
  if (ids.empty()) return;
  std::string now = now_rfc3339();
  if (auto db = states_.find<db::DbState>()) {
    for (const auto& id : ids) (void)db::set_pending_prompt_status(*db, id, "pending", now);
  }
  execution::publish_execution_event(*this, execution::PendingPromptsUpdated{},
                                     execution::LaunchSource::Manual);
}

void DesktopApp::open_external(const std::string& uri) {
  HostCommands(*this).open_external_address(uri);
}

void DesktopApp::quit(int code) {
  exit_code_ = code;
  if (loop_) g_main_loop_quit(loop_);
}

void DesktopApp::restart() {
  restart_requested_ = true;
  quit(0);
}

// ---- the bridge ----

void DesktopApp::on_page_message(HostWindow& window, JSCValue* message,
                                 WebKitScriptMessageReply* reply) {
  auto answer = std::make_shared<PageReply>(reply, jsc_value_get_context(message));
  if (!alive_->load()) {
    // Nothing may start once the program's threads have been joined.
    answer->send(fail("The program is ending"));
    return;
  }
  gchar* text = jsc_value_to_json(message, 0);
  auto parsed = json::parse_untrusted(text ? text : "null");
  g_free(text);
  if (!parsed) {
    answer->send(fail(std::move(parsed.error())));
    return;
  }
  const nlohmann::json request = std::move(*parsed);
  if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
    answer->send(fail("A call needs a command name"));
    return;
  }
  const std::string cmd = request["cmd"];
  // Only the application's own pages reach the core, whatever the command.
  const bool own_page = window.shows_app_page();
  if (!own_page && !cmd.starts_with(config::kHostCommandPrefix)) {
    answer->send(fail(fmt::format("Command {} is not allowed from this page", cmd)));
    return;
  }
  if (auto admitted = config::check_command_access(context_.authority, cmd, window.label(), own_page);
      !admitted) {
    answer->send(fail(admitted.error()));
    return;
  }
  if (cmd.starts_with(config::kHostCommandPrefix)) {
    HostCommands(*this).handle(window, cmd, payload_of(request), answer);
    return;
  }
  dispatcher_.dispatch(cmd, payload_of(request), *this, [answer](commands::Reply reply) {
    // An asynchronous command answers from a worker: the reply goes out on
    // the main thread.
    post_to_main([answer, reply = std::move(reply)] { answer->send(reply); });
  });
}

// ---- second starts ----

// A later start is read and its launch files too on the instance server's
// thread: a start that connects and stays silent, or a launch file that never
// ends, must not hold up the windows. Only the entries cross to the main thread.
void DesktopApp::listen_for_later_starts() {
  if (!instance_) return;
  auto listening = instance_->accept_hand_overs([this](platform::HandOver hand_over) {
    std::vector<std::string> args =
        runner::resolve_launch_arguments(std::move(hand_over.args), hand_over.working_folder);
    post([this, entries = runner::parse_launch_arguments(args)]() mutable {
      take_later_start(std::move(entries));
    });
  });
  if (!listening) fmt::print(stderr, "Later starts cannot hand over: {}\n", listening.error());
}

void DesktopApp::take_later_start(std::vector<execution::LaunchEntry> entries) {
  if (!setup_done_) {
    // Kept until the set-up has registered what a hand-over needs.
    early_later_starts_.push_back(std::move(entries));
    return;
  }
  if (!entries.empty()) {
    runner::forward_launch_entries(*this, std::move(entries));
    return;
  }
  if (HostWindow* main = window(kMainLabel)) {
    gtk_widget_show(GTK_WIDGET(main->gtk_window()));
    gtk_window_present(main->gtk_window());
  }
}

}  // namespace dovex::host
