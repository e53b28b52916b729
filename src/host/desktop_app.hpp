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

#include "assets/asset_provider.hpp"
#include "app/app_handle.hpp"
#include "commands/dispatcher.hpp"
#include "config/app_context.hpp"
#include "execution/launch_entries.hpp"
#include "host/host_window.hpp"
#include "host/page_reply.hpp"
#include "platform/data_folder_lock.hpp"
#include "platform/desktop_notifier.hpp"
#include "platform/single_instance.hpp"
#include "shell/tray.hpp"

namespace dovex::host {

// The desktop program: its windows, the bridge between their pages and the
// core, the host commands the pages call, and the program's life from the
// set-up step to the end. Everything here runs on the GTK main thread except
// the AppHandle calls, which only queue work for it.
class DesktopApp : public app::AppHandle, public shell::TrayActions {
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
  void notify(const std::string& title, const std::string& body) override;
  void refresh_tray_badge() override;
  void open_runner_window() override;
  Status set_window_alpha(std::string_view label, std::uint8_t alpha) override;
  Result<std::filesystem::path> resource_dir() const override;
  app::StateRegistry& states() override { return states_; }

  const config::AppContext& context() const { return context_; }
  bool restart_requested() const { return restart_requested_; }

  // ---- main thread ----
  HostWindow* window(std::string_view label);
  void on_page_message(HostWindow& window, JSCValue* message, WebKitScriptMessageReply* reply);
  // True keeps the window (the close is prevented).
  bool on_close_request(HostWindow& window);
  void on_window_destroyed(const std::string& label);
  void open_external(const std::string& uri);
  void quit(int code);
  // ---- TrayActions (main thread) ----
  void show_window(std::string_view label) override;
  void exit(int code) override { quit(code); }
  void restart();

 private:
  friend class HostCommands;
  // Queues work for the main thread that is dropped once the program is ending.
  void post(std::function<void()> work);
  static gboolean on_quit_signal(gpointer self);
  void shut_down();
  void create_main_window();
  void open_runner_now();
  void run_setup();
  void restore_main_window();
  void listen_for_later_starts();
  void take_later_start(std::vector<execution::LaunchEntry> entries);
  void return_claimed_prompts();
  void create_tray();

  config::AppContext context_;
  std::vector<std::string> args_;
  std::optional<platform::InstanceServer> instance_;
  std::optional<platform::DataFolderLock> folder_lock_;
  app::StateRegistry states_;
  commands::Dispatcher dispatcher_;
  platform::DesktopNotifier notifier_;
  WebKitWebContext* web_context_ = nullptr;
  std::map<std::string, std::unique_ptr<HostWindow>, std::less<>> windows_;
  bool setup_done_ = false;
  // The launch entries of each later start that came before the set-up was
  // done (an empty list asks for the main window).
  std::vector<std::vector<execution::LaunchEntry>> early_later_starts_;
  int exit_code_ = 0;
  bool restart_requested_ = false;
  GMainLoop* loop_ = nullptr;
  // Cleared on the main thread when the program ends; work posted by other
  // threads holds a copy and checks it there before it runs.
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace dovex::host
