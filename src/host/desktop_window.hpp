#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <climits>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "commands/host_surface.hpp"
#include "host/glib_handles.hpp"
#include "host/page_event_queue.hpp"
#include "host/typed_keys.hpp"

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
  // "#rrggbb": what the window shows until its page draws.
  std::string background = "#0a0a0a";
  GdkPixbuf* icon = nullptr;  // the window's icon; not owned
};

// One top-level GTK window with its web view. The page can reach the core only
// through the "dovex" message handler and can never leave the application's
// own address.
class DesktopWindow : public commands::HostWindow {
 public:
  DesktopWindow(DesktopApp& app, WindowSpec spec, WebKitWebContext* context);
  ~DesktopWindow() override;
  DesktopWindow(const DesktopWindow&) = delete;
  DesktopWindow& operator=(const DesktopWindow&) = delete;

  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return view_; }

  // Sends an event to this window's page (main thread). Events reach the
  // page in order, in batches paced by DeliveryPace.
  void emit(std::string_view event, const nlohmann::ordered_json& payload);

  // What other threads push this window's events to; once they were told to
  // wake it, they ask schedule_flush on the main thread.
  const std::shared_ptr<PageEventQueue>& events() const { return events_; }
  // Delivers what is waiting when DeliveryPace lets it go: a whole batch at
  // once, fewer events a frame after the last batch, and never more than its
  // evaluations under way.
  void schedule_flush();
  // The page is going: nothing more is delivered, and producers waiting for
  // room go on.
  void stop_events();

  // Whether the page shown is one of the application's own.
  bool shows_app_page() const;

  // The colour ("#rrggbb") behind the page until it draws.
  void paint_background(const std::string& colour);

  // Runs `action` once the page has taken the keys typed so far (TypedKeys).
  void after_typed_keys(std::function<void()> action) {
    typed_keys_->after_keys(std::move(action));
  }

  // Asks the page to store what the user typed (keys still on their way to
  // it included) before the program ends; `done` runs once it has, or once
  // `limit` has passed, whichever comes first.
  void store_typed(std::chrono::milliseconds limit, std::function<void()> done);

  // ---- HostWindow ----
  const std::string& label() const override { return spec_.label; }
  void minimize() override;
  void toggle_maximize() override;
  void close() override;
  void show() override;
  void hide() override;
  void focus() override;
  void set_always_on_top(bool on_top) override;
  void set_size(commands::WindowSize size) override;
  void start_dragging() override;
  bool is_focused() const override;
  bool is_visible() const override;
  bool is_maximized() const override;
  bool is_minimized() const override;
  double scale_factor() const override;
  commands::WindowSize size() const override;
  commands::WindowPosition position() const override;

 private:
  void send_batch();
  static gboolean on_flush_due(gpointer self);
  static gboolean on_input(GtkWidget*, GdkEvent*, gpointer self);
  static void on_evaluated(GObject* view, GAsyncResult* result, gpointer self);
  static void on_called(GObject* view, GAsyncResult* result, gpointer self);
  static void on_batch_answered(JSCValue* value, GError* error, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*,
                             gpointer self);
  // The page's message that it drew its first content (its value unused).
  static void on_drawn(WebKitUserContentManager*, gpointer message, gpointer self);
  // The pointer's moves and the wheel, which wait behind a held press, and
  // the window's changes of focus, which wait behind keys on their way.
  static gboolean on_pointer(GtkWidget*, GdkEvent*, gpointer self);
  // The page asks for compositing layers, or no longer (the code editor).
  static void on_layers(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer self);
  // Without a GPU: layers while the page wants them, none otherwise.
  void draw_with_layers(bool wanted);
  // The page asks for a marker behind the keys typed so far (TypedKeys).
  static gboolean on_mark_keys(WebKitUserContentManager*, JSCValue* message,
                               WebKitScriptMessageReply* reply, gpointer self);
  // The page took a marker (its number), or some keys (no number).
  static void on_keys_taken(WebKitUserContentManager*, WebKitJavascriptResult* message,
                            gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_drag_motion(GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer self);
  static void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer self);
  static void on_drag_data(GtkWidget*, GdkDragContext*, gint x, gint y, GtkSelectionData*, guint,
                           guint, gpointer self);

  DesktopApp& app_;
  WindowSpec spec_;
  GtkWindow* window_ = nullptr;    // GTK's own: destroyed, never unreferenced
  WebKitWebView* view_ = nullptr;  // held by the window
  GObjectRef<WebKitUserContentManager> content_;
  std::shared_ptr<PageEventQueue> events_ = std::make_shared<PageEventQueue>();
  // Cancelled when the page goes, so an evaluation's end never reaches a gone window.
  GObjectRef<GCancellable> evaluations_;
  guint flush_source_ = 0;
  DeliveryPace pace_;
  std::unique_ptr<TypedKeys> typed_keys_;  // made with the view
  // Minimised by the program and not brought back since: without a window
  // manager the window's own state never says so.
  bool minimize_asked_ = false;
  int last_width_ = -1, last_height_ = -1, last_x_ = INT32_MIN, last_y_ = INT32_MIN;
};

}  // namespace dovex::host
