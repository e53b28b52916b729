#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/app_handle.hpp"
#include "assets/asset_provider.hpp"
#include "commands/dispatcher.hpp"
#include "commands/host_commands.hpp"
#include "commands/host_surface.hpp"
#include "commands/launch_hooks.hpp"
#include "config/app_context.hpp"
#include "execution/launch_entries.hpp"
#include "host/bridge.hpp"
#include "host/desktop_window.hpp"
#include "host/file_dialogs.hpp"
#include "host/glib_handles.hpp"
#include "host/opener.hpp"
#include "platform/data_folder_lock.hpp"
#include "platform/desktop_notifier.hpp"
#include "platform/single_instance.hpp"
#include "shell/tray.hpp"

namespace dovex::host {

// The desktop program: its windows, the bridge between their pages and the
// core, what the host commands the pages call act on, and the program's life
// from the set-up step to the end. Everything here runs on the GTK main thread
// except the AppHandle calls, which only queue work for it.
class DesktopApp : public app::AppHandle, public shell::TrayActions, public commands::HostSurface {
 public:
  // Without an instance server (the socket could not be made safely) the
  // program runs on as the only instance it knows of.
  DesktopApp(config::AppContext context, std::vector<std::string> args,
             std::optional<platform::InstanceServer> instance);
  ~DesktopApp() override;

  // Creates the configured window, runs the set-up step and the main loop;
  // answers the exit code.
  int run();

  // ---- AppHandle (any thread) ----
  void emit(std::string_view event, const nlohmann::ordered_json& payload,
            const std::optional<std::string>& window = std::nullopt) override;
  void emit_text_waiting_for_room(std::string_view event, const std::string& payload,
                                  const std::optional<std::string>& window = std::nullopt) override;
  void emit_texts_waiting_for_room(
      std::string_view event, std::span<const std::string> payloads,
      const std::optional<std::string>& window = std::nullopt) override;
  void notify(const std::string& title, const std::string& body) override;
  void notify_pending_prompts(const std::string& title, const std::string& body) override;
  void refresh_tray_badge() override;
  void open_runner_window() override;
  Status set_window_alpha(std::string_view label, std::uint8_t alpha) override;
  std::string clipboard_text() override;
  Result<std::filesystem::path> resource_dir() const override;
  bool run_later(std::chrono::milliseconds delay, std::function<void()> work) override;
  app::StateRegistry& states() override { return states_; }

  const config::AppContext& context() const { return context_; }
  bool restart_requested() const { return restart_requested_; }

  // ---- main thread ----
  void on_page_message(DesktopWindow& window, JSCValue* message, WebKitScriptMessageReply* reply) {
    bridge_.on_message(window, message, reply);
  }
  // The window's page has drawn its first content.
  void on_page_drawn(DesktopWindow& window);
  // True keeps the window (the close is prevented).
  bool on_close_request(DesktopWindow& window);
  void on_window_destroyed(const std::string& label);
  // A link the user followed out of the application.
  void open_external(const std::string& uri);
  // Ends the main loop once the main window's page has stored what was
  // typed (or has had its time for it).
  void quit(int code);
  // ---- TrayActions (main thread) ----
  void show_window(std::string_view label) override;
  void quit_asked() override { (void)commands::quit_asked(*this, *this); }
  void tray_shown_changed(bool shown) override {
    // Not once the program is ending: its shared state is going.
    if (alive_->load()) commands::tray_presence_changed(*this, *this, shown);
  }
  // ---- HostSurface (main thread) ----
  DesktopWindow* window(std::string_view label) override;
  commands::FileDialogs& file_dialogs() override { return file_dialogs_; }
  commands::Opener& opener() override { return opener_; }
  const std::string& product_name() const override { return context_.config.product_name; }
  const std::string& version() const override { return context_.config.version; }
  void restart() override;
  void exit(int code) override { quit(code); }

 private:
  // Queues work for the main thread that is dropped once the program is ending.
  void post(std::function<void()> work);
  // Puts an event in the queue of every window, or of the one named, without
  // waiting for room (only a run's lines wait: emit_texts_waiting_for_room).
  void deliver(std::string_view event, std::string payload,
               const std::optional<std::string>& window);
  // The queues of every window, or of the one named, for a thread other than
  // the main one.
  std::vector<std::pair<std::string, std::shared_ptr<PageEventQueue>>> queues_for(
      const std::optional<std::string>& window);
  // Has the window's thread take what waits in `queue`, if that window still has it.
  void wake(std::string label, std::shared_ptr<PageEventQueue> queue);
  void add_window(std::unique_ptr<DesktopWindow> window);
  static gboolean on_quit_signal(gpointer self);
  void shut_down();
  void create_main_window();
  void open_runner_now();
  void run_setup();
  void restore_main_window();
  void listen_for_later_starts();
  void take_later_start(std::vector<execution::LaunchEntry> entries);
  void create_tray();
  void build_tray();
  // Runs `work` once the main window's page has drawn its first screen, so
  // that what the start does not need in sight (the language server, the
  // notification-area icon and its look for the session bus) never competes
  // with that draw; at once when it has drawn already.
  void after_first_draw(std::function<void()> work);
  // From the set-up's end: what waits for the first draw runs at once when
  // the main window is out of sight (it draws nothing then), and after a time
  // limit when its page never tells of its draw.
  void wait_for_first_draw();
  void first_draw_done();
  static gboolean on_first_draw_overdue(gpointer self);
  // What a new window shows before its page draws: the stored theme's colour
  // (the default theme's while the database is not open), and the icon.
  void dress(WindowSpec& spec);

  config::AppContext context_;
  std::vector<std::string> args_;
  std::optional<platform::InstanceServer> instance_;
  std::optional<platform::DataFolderLock> folder_lock_;
  app::StateRegistry states_;
  commands::Dispatcher dispatcher_;
  platform::DesktopNotifier notifier_;
  GObjectRef<WebKitWebContext> web_context_;
  GObjectRef<GdkPixbuf> window_icon_;
  std::map<std::string, std::unique_ptr<DesktopWindow>, std::less<>> windows_;
  // The windows' event queues, for threads other than the main one.
  std::mutex queues_mutex_;
  std::map<std::string, std::shared_ptr<PageEventQueue>, std::less<>> queues_;
  GtkFileDialogs file_dialogs_;
  DesktopOpener opener_;
  bool setup_done_ = false;
  bool first_drawn_ = false;
  std::vector<std::function<void()>> after_first_draw_;
  guint first_draw_limit_ = 0;
  // The launch entries of each later start that came before the set-up was
  // done (an empty list asks for the main window).
  std::vector<std::vector<execution::LaunchEntry>> early_later_starts_;
  int exit_code_ = 0;
  bool restart_requested_ = false;
  // The end was asked for: the main window's page is storing what was typed.
  bool quitting_ = false;
  GMainLoopOwned loop_;
  // Cleared on the main thread when the program ends; work posted by other
  // threads holds a copy and checks it there before it runs, and the bridge
  // starts nothing once it is cleared.
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  PageBridge bridge_;
};

}  // namespace dovex::host
