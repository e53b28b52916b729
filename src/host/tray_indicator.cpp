#include "host/tray_indicator.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>

#include "host/glib_handles.hpp"
#include "host/main_thread.hpp"
#include "host/system_tray.hpp"
#include "platform/runtime_folder.hpp"
#include "platform/session_bus.hpp"
#include "util/shared_library.hpp"

namespace dovex::host {

namespace fs = std::filesystem;

namespace {

// The indicator's library is loaded when the icon is made, not with the
// program: it brings the menu's D-Bus export and the indicator libraries with
// it. Its name comes from the build, which keeps its licence record too.
constexpr const char* kIndicatorLibrary = DOVEX_APPINDICATOR_LIBRARY;

struct IndicatorLibrary {
  decltype(&::app_indicator_new) make = nullptr;
  decltype(&::app_indicator_set_icon_theme_path) set_icon_theme_path = nullptr;
  decltype(&::app_indicator_set_menu) set_menu = nullptr;
  decltype(&::app_indicator_set_title) set_title = nullptr;
  decltype(&::app_indicator_set_icon_full) set_icon_full = nullptr;
  decltype(&::app_indicator_set_status) set_status = nullptr;
  std::string error;  // why it could not be loaded; empty once loaded
};

const IndicatorLibrary& indicator_library() {
  static const IndicatorLibrary loaded = [] {
    IndicatorLibrary indicator;
    SharedLibrary library(kIndicatorLibrary);
    library.find("app_indicator_new", indicator.make);
    library.find("app_indicator_set_icon_theme_path", indicator.set_icon_theme_path);
    library.find("app_indicator_set_menu", indicator.set_menu);
    library.find("app_indicator_set_title", indicator.set_title);
    library.find("app_indicator_set_icon_full", indicator.set_icon_full);
    library.find("app_indicator_set_status", indicator.set_status);
    indicator.error = library.error();
    return indicator;
  }();
  return loaded;
}

constexpr const char* kItemIdKey = "dovex-item-id";
// Shown when no image file can be written.
constexpr const char* kFallbackIconName = "application-x-executable";

// Names the picture: the same pixels always give the same file name.
std::string icon_name_of(const shell::RgbaImage& icon) {
  std::uint64_t hash = 1469598103934665603ULL;
  auto mix = [&hash](std::uint8_t byte) {
    hash ^= byte;
    hash *= 1099511628211ULL;
  };
  for (int shift = 0; shift < 32; shift += 8) {
    mix(static_cast<std::uint8_t>(icon.width >> shift));
    mix(static_cast<std::uint8_t>(icon.height >> shift));
  }
  for (std::uint8_t byte : icon.rgba) mix(byte);
  return fmt::format("dovex-tray-{:016x}", hash);
}

// Writes the picture as a PNG beside a temporary name and renames it into
// place, so a host never reads half a file.
bool write_png(const shell::RgbaImage& icon, const fs::path& file) {
  if (icon.width == 0 || icon.height == 0 ||
      icon.rgba.size() < static_cast<std::size_t>(icon.width) * icon.height * 4) {
    return false;
  }
  GObjectRef<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(
      icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
      static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr));
  const fs::path temporary = file.string() + ".tmp";
  GErrorSlot error;
  if (!gdk_pixbuf_save(pixbuf.get(), temporary.c_str(), "png", error.out(), nullptr)) {
    std::fprintf(stderr, "tray: cannot write %s: %s\n", temporary.c_str(), error.message());
    ::unlink(temporary.c_str());
    return false;
  }
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace

bool look_for_session_bus() {
  std::string missing;
  if (platform::session_bus(&missing)) return true;
  std::fprintf(stderr, "tray: no session bus: %s\n", missing.c_str());
  return false;
}

AppIndicatorTray::AppIndicatorTray() {
  const fs::path folder = platform::private_runtime_folder();
  if (auto ready = platform::ensure_private_folder(folder); ready) {
    folder_ = folder;
  } else {
    std::fprintf(stderr, "tray: no folder for the icon: %s\n", ready.error().c_str());
  }
}

AppIndicatorTray::~AppIndicatorTray() {
  // The indicator reports its connection lost as it goes, when the program
  // and its shared state are going too: nobody may hear of it.
  if (indicator_) g_signal_handlers_disconnect_by_data(indicator_.get(), this);
  if (!shown_file_.empty()) ::unlink(shown_file_.c_str());
}

Status AppIndicatorTray::build(std::string_view id, const shell::RgbaImage& icon,
                               const std::string& tooltip,
                               const std::vector<shell::TrayMenuEntry>& menu,
                               shell::TrayHandlers handlers) {
  handlers_ = std::move(handlers);
  menu_ = gtk_menu_new();
  for (const auto& entry : menu) {
    GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
    if (!item) return fail(fmt::format("cannot create the menu item {}", entry.id));
    g_object_set_data_full(G_OBJECT(item), kItemIdKey, g_strdup(entry.id.c_str()), g_free);
    g_signal_connect(item, "activate", G_CALLBACK(on_item_activated), this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
    items_.emplace(entry.id, item);
  }
  gtk_widget_show_all(menu_);

  // The indicator fetches the session bus asynchronously and, when the panel's
  // watcher shows up first (a slow start), tries to register with no
  // connection and never registers at all. The shared connection is open
  // already (look_for_session_bus() was called first), so its fetch completes
  // before any answer from the bus can arrive.
  const IndicatorLibrary& library = indicator_library();
  if (!library.error.empty()) return fail(library.error);
  const std::string id_text(id);
  indicator_ = GObjectRef<AppIndicator>(
      library.make(id_text.c_str(), kFallbackIconName, APP_INDICATOR_CATEGORY_APPLICATION_STATUS));
  if (!indicator_) return fail("cannot create the notification-area icon");
  AppIndicator* indicator = indicator_.get();
  if (!folder_.empty()) {
    // Without a panel the indicator falls back to a status icon and looks for
    // this folder in GTK's icon search path, reading past the end of that list
    // when the folder is not in it: it is put there first.
    gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), folder_.c_str());
    library.set_icon_theme_path(indicator, folder_.c_str());
  }
  g_signal_connect(indicator, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                   G_CALLBACK(on_connection_changed), this);
  library.set_menu(indicator, GTK_MENU(menu_));
  library.set_title(indicator, tooltip.c_str());
  show_icon(icon);
  library.set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  // An X system tray holds the fallback icon at once; a panel's watcher
  // answers later, through the connection's change.
  if (handlers_.on_shown) handlers_.on_shown(is_shown());
  return {};
}

void AppIndicatorTray::on_item_activated(GtkMenuItem* item, gpointer self) {
  auto& tray = *static_cast<AppIndicatorTray*>(self);
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemIdKey));
  if (id && tray.handlers_.on_menu) tray.handlers_.on_menu(id);
}

void AppIndicatorTray::on_connection_changed(AppIndicator*, gboolean connected, gpointer self) {
  auto& tray = *static_cast<AppIndicatorTray*>(self);
  tray.connected_ = connected != FALSE;
  if (tray.handlers_.on_shown) tray.handlers_.on_shown(tray.is_shown());
}

bool AppIndicatorTray::is_shown() const {
  if (!indicator_) return false;
  return connected_ || system_tray_present();
}

void AppIndicatorTray::show_icon(const shell::RgbaImage& icon) {
  if (!indicator_ || folder_.empty()) return;
  const std::string name = icon_name_of(icon);
  const fs::path file = folder_ / (name + ".png");
  if (file == shown_file_) return;
  if (!write_png(icon, file)) return;
  indicator_library().set_icon_full(indicator_.get(), name.c_str(), "Dovex");
  if (!shown_file_.empty()) ::unlink(shown_file_.c_str());
  shown_file_ = file;
}

Status AppIndicatorTray::set_tooltip(const std::string& text) {
  post_to_main([weak = weak_from_this(), text] {
    if (auto tray = weak.lock(); tray && tray->indicator_) {
      indicator_library().set_title(tray->indicator_.get(), text.c_str());
    }
  });
  return {};
}

Status AppIndicatorTray::set_icon(const shell::RgbaImage& icon) {
  post_to_main([weak = weak_from_this(), icon] {
    if (auto tray = weak.lock()) tray->show_icon(icon);
  });
  return {};
}

Status AppIndicatorTray::set_menu_text(std::string_view item_id, const std::string& text) {
  post_to_main([weak = weak_from_this(), id = std::string(item_id), text] {
    auto tray = weak.lock();
    if (!tray) return;
    if (auto found = tray->items_.find(id); found != tray->items_.end()) {
      gtk_menu_item_set_label(GTK_MENU_ITEM(found->second), text.c_str());
    }
  });
  return {};
}

}  // namespace dovex::host
