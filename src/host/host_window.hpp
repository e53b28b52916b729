#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace dovex::host {

class DesktopApp;

struct WindowSpec {
  std::string label;
  std::string page;  // path below dovex://localhost, e.g. "/" or "/runner"
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool decorated = true;
  bool centred = false;  // placed in the middle of the screen when created
};

// One top-level window with its web view. The page can reach the core only
// through the "dovex" message handler and can never leave the application's
// own address.
class HostWindow {
 public:
  HostWindow(DesktopApp& app, WindowSpec spec, WebKitWebContext* context);
  ~HostWindow();
  HostWindow(const HostWindow&) = delete;
  HostWindow& operator=(const HostWindow&) = delete;

  const std::string& label() const { return spec_.label; }
  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return view_; }

  // Sends an event to this window's page.
  void emit(std::string_view event, const nlohmann::ordered_json& payload);

  // Whether the page shown is one of the application's own.
  bool shows_app_page() const;

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*,
                             gpointer self);
  static gboolean on_drag_motion(GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer self);
  static void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer self);
  static void on_drag_data(GtkWidget*, GdkDragContext*, gint x, gint y, GtkSelectionData*, guint,
                           guint, gpointer self);

  DesktopApp& app_;
  WindowSpec spec_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  int last_width_ = -1, last_height_ = -1, last_x_ = INT32_MIN, last_y_ = INT32_MIN;
};

}  // namespace dovex::host
