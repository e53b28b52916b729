#include "host/desktop_app.hpp"

#include <fmt/format.h>
#include <glib-unix.h>
#include <signal.h>

#include <cstdio>
#include <thread>

#include "commands/host_commands.hpp"
#include "commands/launch_hooks.hpp"
#include "commands/shared_states.hpp"
#include "db/settings.hpp"
#include "host/main_thread.hpp"
#include "host/scheme.hpp"
#include "json/write.hpp"
#include "platform/resource_dir.hpp"
#include "shell/theme_background.hpp"
#include "shell/tray.hpp"

namespace dovex::host {

namespace {

constexpr std::string_view kRunnerLabel = commands::kRunnerWindowLabel;

// How long the program's end waits for the main window's page to store what
// was typed; a page that never answers does not keep the program alive.
constexpr std::chrono::milliseconds kStoreTypedLimit{10000};

}  // namespace

DesktopApp::DesktopApp(config::AppContext context, std::vector<std::string> args,
                       std::optional<platform::InstanceServer> instance)
    : context_(std::move(context)),
      args_(std::move(args)),
      instance_(std::move(instance)),
      dispatcher_(commands::build_command_table()),
      notifier_("Dovex"),
      web_context_(webkit_web_context_new()),
      file_dialogs_([this](std::string_view label) -> GtkWindow* {
        DesktopWindow* parent = window(label);
        return parent ? parent->gtk_window() : nullptr;
      }),
      bridge_(context_.authority, dispatcher_, *this, *this, alive_) {
  commands::register_run_states(states_);
  register_app_scheme(web_context_.get(), context_.assets);
}

DesktopApp::~DesktopApp() {
  // Its thread posts work that uses this object: it ends first.
  instance_.reset();
  windows_.clear();
}

int DesktopApp::run() {
  loop_.reset(g_main_loop_new(nullptr, FALSE));
  create_main_window();
  listen_for_later_starts();
  // The session's end (or a terminal's interrupt) quits as the tray's quit does.
  const guint terminate_source = g_unix_signal_add(SIGTERM, &DesktopApp::on_quit_signal, this);
  const guint interrupt_source = g_unix_signal_add(SIGINT, &DesktopApp::on_quit_signal, this);
  // The set-up runs once the loop dispatches, after the configured window exists.
  post([this] { run_setup(); });
  g_main_loop_run(loop_.get());
  g_source_remove(terminate_source);
  g_source_remove(interrupt_source);
  shut_down();
  loop_.reset();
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
  for (auto& [label, window] : windows_) {
    window->hide();
    // Readers of output waiting for room go on; their lines have no page left.
    window->stop_events();
  }
  instance_.reset();
  if (first_draw_limit_ != 0) g_source_remove(std::exchange(first_draw_limit_, 0));
  alive_->store(false);
  commands::shut_down_shared_states(states_);
}

void DesktopApp::post(std::function<void()> work) {
  post_to_main([alive = alive_, work = std::move(work)] {
    if (alive->load()) work();
  });
}

// ---- AppHandle ----

bool DesktopApp::run_later(std::chrono::milliseconds delay, std::function<void()> work) {
  post_to_main_after(delay, [alive = alive_, work = std::move(work)] {
    if (alive->load()) work();
  });
  return true;
}

void DesktopApp::emit(std::string_view event, const nlohmann::ordered_json& payload,
                      const std::optional<std::string>& window) {
  deliver(event, json::compact_text(payload), window);
}

void DesktopApp::emit_text_waiting_for_room(std::string_view event, const std::string& payload,
                                            const std::optional<std::string>& window) {
  emit_texts_waiting_for_room(event, std::span(&payload, 1), window);
}

void DesktopApp::deliver(std::string_view event, std::string payload,
                         const std::optional<std::string>& window) {
  if (on_main_thread()) {
    // The main thread empties the queues: it never waits for room in one.
    for (auto& [label, host_window] : windows_) {
      if (window && *window != label) continue;
      if (host_window->events()->push({std::string(event), payload}, EventAdmission::Always)) {
        host_window->schedule_flush();
      }
    }
    return;
  }
  for (auto& [label, queue] : queues_for(window)) {
    if (queue->push({std::string(event), payload}, EventAdmission::Always)) wake(label, queue);
  }
}

// A run's lines, from the threads that read them: they wait while a page is
// behind, which holds the child back at its pipe. Lines read together go into
// each queue under one lock for as many as there is room for, instead of a
// lock, a list of the windows and a wake-up check per line.
void DesktopApp::emit_texts_waiting_for_room(std::string_view event,
                                             std::span<const std::string> payloads,
                                             const std::optional<std::string>& window) {
  if (on_main_thread()) {
    for (const std::string& payload : payloads) {
      deliver(event, payload, window);
    }
    return;
  }
  for (auto& [label, queue] : queues_for(window)) {
    for (std::size_t done = 0; done < payloads.size();) {
      const auto pushed =
          queue->push_some(event, payloads.subspan(done), EventAdmission::WaitForRoom);
      if (pushed.wake) wake(label, queue);
      done += pushed.taken;
    }
  }
}

std::vector<std::pair<std::string, std::shared_ptr<PageEventQueue>>> DesktopApp::queues_for(
    const std::optional<std::string>& window) {
  std::vector<std::pair<std::string, std::shared_ptr<PageEventQueue>>> targets;
  std::lock_guard lock(queues_mutex_);
  for (const auto& [label, queue] : queues_) {
    if (!window || *window == label) targets.emplace_back(label, queue);
  }
  return targets;
}

void DesktopApp::wake(std::string label, std::shared_ptr<PageEventQueue> queue) {
  post([this, label = std::move(label), queue = std::move(queue)] {
    // The window may have gone, or been opened again with a queue of its own.
    DesktopWindow* target = this->window(label);
    if (target && target->events() == queue) target->schedule_flush();
  });
}

void DesktopApp::notify(const std::string& title, const std::string& body) {
  notifier_.show(title, body);
}

void DesktopApp::notify_pending_prompts(const std::string& title, const std::string& body) {
  // The click comes on the main thread, perhaps while the program ends.
  notifier_.show(title, body, [this] { post([this] { commands::show_pending_prompts(*this); }); });
}

void DesktopApp::refresh_tray_badge() {
  // Counts on the calling thread; the icon's changes go to the main thread.
  shell::refresh_tray_badge(*this);
}

void DesktopApp::open_runner_window() {
  post([this] { open_runner_now(); });
}

Status DesktopApp::set_window_alpha(std::string_view label, std::uint8_t alpha) {
  DesktopWindow* target = window(label);
  if (!target) return fail("Window not found");
  // Drawn translucent by the compositor; without one the window stays opaque.
  gtk_widget_set_opacity(GTK_WIDGET(target->gtk_window()), alpha / 255.0);
  return {};
}

std::string DesktopApp::clipboard_text() {
  // GTK asks the owner for UTF-8 text in each form it knows (UTF8_STRING,
  // text/plain;charset=utf-8, STRING...), where the web view's paste may find none.
  gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  if (!text) return {};
  std::string copy(text);
  g_free(text);
  return copy;
}

Result<std::filesystem::path> DesktopApp::resource_dir() const {
  return platform::program_resource_dir();
}

// ---- windows ----

DesktopWindow* DesktopApp::window(std::string_view label) {
  auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second.get();
}

void DesktopApp::dress(WindowSpec& spec) {
  std::string theme;
  if (auto db = states_.find<db::DbState>()) {
    if (auto stored = db::select_setting(*db, "theme"); stored && *stored) theme = **stored;
  }
  spec.background = std::string(shell::theme_background(theme));
  if (!window_icon_) {
    const config::IconImage& icon = context_.default_icon;
    if (!icon.rgba.empty()) {
      // Copied: the pixbuf outlives nothing it points into.
      GObjectRef<GdkPixbuf> view(gdk_pixbuf_new_from_data(
          icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
          static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr));
      window_icon_ = GObjectRef<GdkPixbuf>(gdk_pixbuf_copy(view.get()));
    }
  }
  spec.icon = window_icon_.get();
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
  dress(spec);
  auto window = std::make_unique<DesktopWindow>(*this, spec, web_context_.get());
  if (config.visible) gtk_widget_show_all(GTK_WIDGET(window->gtk_window()));
  add_window(std::move(window));
}

void DesktopApp::show_window(std::string_view label) {
  if (DesktopWindow* shown = window(label)) {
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
                  // The runner page draws its own title bar (drag region,
                  // pin, minimise, close).
                  .decorated = false,
                  .centred = true};
  dress(spec);
  auto window = std::make_unique<DesktopWindow>(*this, spec, web_context_.get());
  gtk_widget_show_all(GTK_WIDGET(window->gtk_window()));
  gtk_window_present(window->gtk_window());
  add_window(std::move(window));
}

void DesktopApp::add_window(std::unique_ptr<DesktopWindow> window) {
  {
    std::lock_guard lock(queues_mutex_);
    queues_.insert_or_assign(window->label(), window->events());
  }
  const std::string label = window->label();
  windows_.emplace(label, std::move(window));
}

bool DesktopApp::on_close_request(DesktopWindow& window) {
  switch (commands::close_requested(*this, *this, window.label(), shell::tray_is_shown(*this))) {
    case commands::CloseOutcome::Hide:
      // Once the keys typed before have reached the page: out of sight it
      // has no field that has the focus, and they would be lost.
      window.after_typed_keys([&window] { window.hide(); });
      return true;
    case commands::CloseOutcome::Keep:
      return true;
    case commands::CloseOutcome::CloseAndQuit:
      // Kept in sight until the program ends: its page first takes the keys
      // typed before and stores what was typed (quit).
      return true;
    case commands::CloseOutcome::Close:
      commands::window_closing(*this, window.label());
      return false;
  }
  return false;
}

void DesktopApp::on_window_destroyed(const std::string& label) {
  auto found = windows_.find(label);
  if (found == windows_.end()) return;
  // The GTK window is gone already; the wrapper is dropped after this signal.
  std::unique_ptr<DesktopWindow> gone = std::move(found->second);
  windows_.erase(found);
  {
    std::lock_guard lock(queues_mutex_);
    queues_.erase(label);
  }
  post_to_main([gone = std::shared_ptr<DesktopWindow>(std::move(gone))] {});
}

void DesktopApp::open_external(const std::string& uri) {
  (void)commands::open_address(opener_, uri);
}

void DesktopApp::quit(int code) {
  exit_code_ = code;
  if (!loop_ || quitting_) return;
  quitting_ = true;
  // What the user typed last is stored first: the page's own saves wait for
  // a pause in the typing, and its keys may still be on their way to it.
  DesktopWindow* main = window(context_.config.main_window.label);
  if (!main || !main->shows_app_page()) {
    g_main_loop_quit(loop_.get());
    return;
  }
  main->store_typed(kStoreTypedLimit, [this] { g_main_loop_quit(loop_.get()); });
}

void DesktopApp::restart() {
  restart_requested_ = true;
  quit(0);
}

// ---- second starts ----

// A later start is read and its launch files too on the instance server's
// thread: a start that connects and stays silent, or a launch file that never
// ends, must not hold up the windows. Only the entries cross to the main thread.
void DesktopApp::listen_for_later_starts() {
  if (!instance_) return;
  auto listening = instance_->accept_hand_overs([this](platform::HandOver hand_over) {
    post([this, entries = commands::read_hand_over(std::move(hand_over.args),
                                                   hand_over.working_folder)]() mutable {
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
  commands::take_hand_over(*this, *this, std::move(entries));
}

}  // namespace dovex::host
