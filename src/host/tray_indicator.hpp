#pragma once

// The notification-area icon on a Linux desktop: a StatusNotifier item made
// with libayatana-appindicator (a plain status icon where no host serves
// those). The icon image is written as a PNG into the program's private
// runtime folder, under a name of its own per picture, since hosts cache
// icons by name.
//
// Such an item has no tooltip and does not report clicks on the icon: the
// host opens the menu on either button. The tooltip text becomes the item's
// title, which some hosts show on hovering.

#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "host/glib_handles.hpp"
#include "shell/tray.hpp"

namespace dovex::host {

// Opens the program's shared session bus connection (platform::session_bus)
// on the calling thread, before the indicator is made; false (with a message
// on stderr) when there is none. Without a session bus the first look starts
// dbus-launch to find one, which can take seconds: it is called off the main
// thread.
bool look_for_session_bus();

class AppIndicatorTray : public shell::TrayIndicator,
                         public std::enable_shared_from_this<AppIndicatorTray> {
 public:
  // Made once look_for_session_bus() has answered.
  AppIndicatorTray();
  ~AppIndicatorTray() override;

  // Main thread.
  Status build(std::string_view id, const shell::RgbaImage& icon, const std::string& tooltip,
               const std::vector<shell::TrayMenuEntry>& menu,
               shell::TrayHandlers handlers) override;

  // Any thread: the change is carried to the main thread, never waited for.
  Status set_tooltip(const std::string& text) override;
  Status set_icon(const shell::RgbaImage& icon) override;
  Status set_menu_text(std::string_view item_id, const std::string& text) override;
  // Main thread: registered with a panel's StatusNotifier watcher, or, for
  // the fallback status icon, a system tray (XEMBED) is there to hold it.
  bool is_shown() const override;

 private:
  static void on_item_activated(GtkMenuItem* item, gpointer self);
  static void on_connection_changed(AppIndicator* indicator, gboolean connected, gpointer self);
  void show_icon(const shell::RgbaImage& icon);

  GObjectRef<AppIndicator> indicator_;
  GtkWidget* menu_ = nullptr;
  std::map<std::string, GtkWidget*, std::less<>> items_;
  shell::TrayHandlers handlers_;
  std::filesystem::path folder_;
  std::filesystem::path shown_file_;
  bool connected_ = false;
};

}  // namespace dovex::host
