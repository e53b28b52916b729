// The one-time set-up of the running program, on the main thread once the
// loop runs: data folder and database, the main window as the user left it,
// launch files and "--tray" from the arguments, the shared state, and the
// hand-overs that arrived meanwhile.

#include <cstdio>

#include "commands/launch_hooks.hpp"
#include "db/settings.hpp"
#include "editor/jedi_server.hpp"
#include "host/desktop_app.hpp"
#include "host/startup_failure.hpp"
#include "host/tray_indicator.hpp"
#include "platform/user_folders.hpp"
#include "shell/opacity.hpp"
#include "shell/setup_rules.hpp"
#include "util/background_threads.hpp"

namespace dovex::host {

namespace {

// How long what waits for the main window's first draw waits at most: a page
// that never tells of its draw must not leave the program without its icon.
constexpr guint kFirstDrawLimitSeconds = 5;

[[noreturn]] void fatal(const std::string& message, const std::string& detail = "") {
  stop_at_startup(commands::setup_failure(message, detail));
}

std::optional<double> number_setting(db::DbState& db, const std::string& key) {
  auto value = db::select_setting(db, key);
  if (!value || !*value) return std::nullopt;
  return shell::finite_setting_number(**value);
}

std::vector<shell::Monitor> monitors_of(GtkWindow* window) {
  std::vector<shell::Monitor> monitors;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle area{};
    // What windows may cover: without the panels and docks. Logical pixels.
    gdk_monitor_get_workarea(monitor, &area);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    monitors.push_back(
        {area.x * scale, area.y * scale, static_cast<std::uint32_t>(area.width * scale),
         static_cast<std::uint32_t>(area.height * scale), static_cast<double>(scale)});
  }
  return monitors;
}

}  // namespace

void DesktopApp::restore_main_window() {
  DesktopWindow* main = window(commands::kMainWindowLabel);
  auto db = states_.find<db::DbState>();
  if (!main || !db) return;
  // The window was made before the database was open, in the default theme's
  // colour; the stored theme's goes on before the page draws.
  WindowSpec dressed;
  dress(dressed);
  main->paint_background(dressed.background);
  GtkWindow* gtk_window = main->gtk_window();
  auto width = number_setting(*db, "window_width");
  auto height = number_setting(*db, "window_height");
  int shown_width = 0, shown_height = 0;
  gtk_window_get_size(gtk_window, &shown_width, &shown_height);
  if (width && height) {
    auto size = shell::restored_size(*width, *height);
    shown_width = static_cast<int>(size.width);
    shown_height = static_cast<int>(size.height);
    gtk_window_resize(gtk_window, shown_width, shown_height);
  }
  auto x = number_setting(*db, "window_x");
  auto y = number_setting(*db, "window_y");
  if (x && y) {
    // A screen smaller or arranged otherwise than when it was stored must not
    // leave an edge of the window out of sight.
    if (auto place =
            shell::placed_inside(*x, *y, shown_width, shown_height, monitors_of(gtk_window))) {
      gtk_window_move(gtk_window, static_cast<int>(place->x), static_cast<int>(place->y));
    }
  }
  // Over the restored size and place, which unmaximising brings back.
  if (auto maximized = db::select_setting(*db, "window_maximized");
      maximized && *maximized && **maximized == "true") {
    gtk_window_maximize(gtk_window);
  }
  if (auto opacity = number_setting(*db, "window_opacity")) {
    (void)shell::apply_window_opacity(*this, "main", *opacity);
  }
}

// The session bus is looked for on a worker: without one GLib starts
// dbus-launch and waits for it, and the main thread must meanwhile answer the
// pages. The icon is made once that look is done, after the first draw.
void DesktopApp::create_tray() {
  after_first_draw([this] {
    auto looked = states_.find<BackgroundThreads>()->start([this] {
      look_for_session_bus();
      post([this] { build_tray(); });
    });
    if (!looked) {
      // Without a worker the icon is still made, at the risk of a wait here.
      std::fprintf(stderr, "tray: %s\n", looked.error().c_str());
      build_tray();
    }
  });
}

void DesktopApp::build_tray() {
  const config::IconImage& icon = context_.default_icon;
  shell::RgbaImage base{
      .rgba = {icon.rgba.begin(), icon.rgba.end()}, .width = icon.width, .height = icon.height};
  if (base.rgba.empty()) fatal("no icon");
  auto made = shell::create_tray(*this, *this, std::make_shared<AppIndicatorTray>(), base);
  if (!made) fatal("Failed to setup app", made.error());
  // The badge counted before the icon existed.
  refresh_tray_badge();
}

void DesktopApp::after_first_draw(std::function<void()> work) {
  if (first_drawn_) {
    work();
    return;
  }
  after_first_draw_.push_back(std::move(work));
}

void DesktopApp::wait_for_first_draw() {
  if (first_drawn_ || first_draw_limit_ != 0) return;
  DesktopWindow* main = window(commands::kMainWindowLabel);
  if (!main || !main->is_visible() || main->is_minimized()) {
    first_draw_done();
    return;
  }
  first_draw_limit_ =
      g_timeout_add_seconds(kFirstDrawLimitSeconds, &DesktopApp::on_first_draw_overdue, this);
}

gboolean DesktopApp::on_first_draw_overdue(gpointer self) {
  auto& app = *static_cast<DesktopApp*>(self);
  app.first_draw_limit_ = 0;
  app.first_draw_done();
  return G_SOURCE_REMOVE;
}

void DesktopApp::on_page_drawn(DesktopWindow& window) {
  if (window.label() == commands::kMainWindowLabel) first_draw_done();
}

void DesktopApp::first_draw_done() {
  if (first_draw_limit_ != 0) g_source_remove(std::exchange(first_draw_limit_, 0));
  if (first_drawn_) return;
  first_drawn_ = true;
  for (auto& work : std::exchange(after_first_draw_, {})) work();
}

void DesktopApp::run_setup() {
  auto opened = commands::open_data_folder(platform::read_user_folders().localappdata,
                                           context_.config.identifier);
  if (!opened) stop_at_startup(opened.error());
  folder_lock_.emplace(std::move(opened->lock));
  db::DbHandle db = std::move(opened->db);

  // Needs the database, so it is read here, not registered yet.
  states_.manage(db);
  restore_main_window();
  commands::run_launch_setup(*this, *this, db, args_, [this] { create_tray(); });
  // The editor's first request finds the language server warm. It starts once
  // the window is drawn (Python and Jedi loading beside the first draw would
  // slow it); an editor that asks before then starts it itself. The thread
  // uses this program: it is joined before the program goes.
  editor::expect_jedi_start(*this);
  after_first_draw([this] {
    commands::first_answer_given(*this);
    // Refused by the system: the editor's first request starts it instead.
    if (auto started =
            states_.find<BackgroundThreads>()->start([this] { editor::start_jedi_thread(*this); });
        !started) {
      std::fprintf(stderr, "The language server starts with the editor: %s\n",
                   started.error().c_str());
    }
  });
  commands::start_scheduler(*this);
  setup_done_ = true;
  for (auto& entries : std::exchange(early_later_starts_, {})) take_later_start(std::move(entries));
  wait_for_first_draw();
}

}  // namespace dovex::host
