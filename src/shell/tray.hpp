#pragma once

// The notification-area icon: the way back to a hidden program. Its menu
// shows the main window, opens the runner window or ends the program; a left
// click goes to whatever needs the user. Tooltip, runner item and badge all
// show how many prompts are pending, and are refreshed together.
//
// The logic lives here; the icon itself is drawn by the desktop's
// notification-area layer behind `TrayIndicator`.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_handle.hpp"
#include "shell/tray_badge.hpp"
#include "util/result.hpp"

namespace dovex::shell {

inline constexpr std::string_view kTrayId = "dovex_main_tray";
inline constexpr std::string_view kShowMainItem = "show_main";
inline constexpr std::string_view kShowRunnerItem = "show_runner";
inline constexpr std::string_view kQuitItem = "quit";

struct TrayMenuEntry {
  std::string id;
  std::string text;
  bool operator==(const TrayMenuEntry&) const = default;
};

enum class TrayEventKind { Click, DoubleClick, Enter, Move, Leave };
enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Up, Down };

struct TrayIconEvent {
  TrayEventKind kind = TrayEventKind::Click;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;  // clicks only
};

struct TrayHandlers {
  std::function<void(std::string_view item_id)> on_menu;
  std::function<void(const TrayIconEvent&)> on_icon;
  // Whether a panel shows the icon, once it is built and at each change.
  std::function<void(bool shown)> on_shown;
};

// The desktop's notification-area layer. The setters may be called from any
// thread and must never wait for the main thread.
class TrayIndicator {
 public:
  virtual ~TrayIndicator() = default;
  // Shows the icon with its image, tooltip and menu (items in order).
  virtual Status build(std::string_view id, const RgbaImage& icon, const std::string& tooltip,
                       const std::vector<TrayMenuEntry>& menu, TrayHandlers handlers) = 0;
  virtual Status set_tooltip(const std::string& text) = 0;
  virtual Status set_icon(const RgbaImage& icon) = 0;
  virtual Status set_menu_text(std::string_view item_id, const std::string& text) = 0;
  // Whether a panel shows the icon now, so that the user can reach the
  // program through it. Main thread.
  virtual bool is_shown() const = 0;
};

// What the tray's handlers ask of the program (main thread).
class TrayActions {
 public:
  virtual ~TrayActions() = default;
  // Shows the window and gives it the focus; nothing when it does not exist.
  virtual void show_window(std::string_view label) = 0;
  // The user chose to end the program: it ends, after asking the user while
  // runs are going (they end with it).
  virtual void quit_asked() = 0;
  // A panel started or stopped showing the icon.
  virtual void tray_shown_changed(bool shown) = 0;
};

// ---- shared state, registered by create_tray ----

// The one tray icon (built under the id kTrayId).
struct TrayIcon {
  std::shared_ptr<TrayIndicator> indicator;
};

// The runner menu item: changing its text changes what the menu shows.
struct RunnerMenuItem {
  struct Handle {
    std::shared_ptr<TrayIndicator> indicator;
    std::string id;
  };
  std::mutex mutex;
  std::optional<Handle> item;
};

// The unbadged icon every badge is drawn from, so badges never pile up.
struct TrayBaseIcon {
  RgbaImage image;
};

// ---- texts ----

// The menu and the tooltip in the interface language: Japanese for "ja",
// English otherwise.
std::vector<TrayMenuEntry> tray_menu(std::string_view language);
std::string tray_tooltip(std::int64_t pending, std::string_view language);
std::string runner_item_text(std::int64_t pending);

// ---- operations ----

// Builds the icon with its menu and handlers and registers the shared state.
Status create_tray(app::AppHandle& app, TrayActions& actions,
                   std::shared_ptr<TrayIndicator> indicator, const RgbaImage& default_icon);

// Brings tooltip, runner item and badge up to date with the pending prompts,
// and the menu with the interface language; a count that fails counts as none. Any thread; reports
// nothing.
void refresh_tray_badge(app::AppHandle& app);

// Whether the program's icon is shown in a panel; false when it was never made.
bool tray_is_shown(app::AppHandle& app);

void on_tray_menu_event(app::AppHandle& app, TrayActions& actions, std::string_view item_id);
void on_tray_icon_event(app::AppHandle& app, TrayActions& actions, const TrayIconEvent& event);

}  // namespace dovex::shell
