#include "host/desktop_window.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <memory>

#include "host/desktop_app.hpp"
#include "host/scheme.hpp"
#include "json/write.hpp"
#include "platform/graphics.hpp"

namespace dovex::host {

namespace {

DesktopWindow& self_of(gpointer self) {
  return *static_cast<DesktopWindow*>(self);
}

// Without a GPU, WebKit's compositing runs on Mesa's software GL: every new
// kind of drawing first compiles a shader with LLVM (about 150 ms more before
// the first page shows) and each frame is composited on the processor anyway.
// The pages are then drawn straight, without compositing layers.
bool draws_without_gpu() {
  static const bool without = !platform::has_render_node();
  return without;
}

// Tells the program when the page has first drawn content (text or a
// picture: its body's colour alone is no content), from the page's own paint
// timing. Without paint timing nothing is told, and the program's time limit
// stands in.
constexpr const char* kDrawnHandler = "dovexDrawn";
// Without a GPU the page draws without compositing layers, except while it
// asks for them (true) for the code editor, until it no longer does (false).
constexpr const char* kLayersHandler = "dovexLayers";
// The page asks for a marker behind the keys typed so far, with the marker's
// number; the answer says whether one was sent.
constexpr const char* kKeysHandler = "dovexKeys";
// The page took a marker (its number), or keys (-1).
constexpr const char* kKeysTakenHandler = "dovexKeysTaken";
constexpr const char* kDrawnScript =
    "try{new PerformanceObserver(function(list,observer){"
    "if(list.getEntriesByName('first-contentful-paint').length){observer.disconnect();"
    "window.webkit.messageHandlers.dovexDrawn.postMessage(null);}})"
    ".observe({type:'paint',buffered:true});}catch(e){}";

// Defines the window's label for the page before any of its scripts run, and
// tells it when it is drawn without a GPU (it then animates more sparingly).
UserScriptOwned label_script(const std::string& label) {
  std::string source =
      fmt::format("window.__DOVEX_WINDOW__ = {};", json::compact_text(nlohmann::json(label)));
  if (draws_without_gpu()) source += "window.__DOVEX_DRAWING__ = \"software\";";
  source += kDrawnScript;
  return UserScriptOwned(
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
}

// A NUL also fails: a string variant ends at its first.
bool is_utf8(const std::string& text) {
  return g_utf8_validate_len(text.data(), static_cast<gsize>(text.size()), nullptr);
}

// A string variant over the text itself rather than a copy (a batch's text
// is up to a megabyte); the text must be UTF-8.
GVariant* string_variant(std::string text) {
  auto* owned = new std::string(std::move(text));
  return g_variant_new_from_data(
      G_VARIANT_TYPE_STRING, owned->c_str(), owned->size() + 1, TRUE,
      [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
}

// One request of store_typed: ended by the page's answer, or cancelled by
// its time limit (which then ends it the same way).
struct StoreTyped {
  GObjectRef<GCancellable> cancel{g_cancellable_new()};
  guint limit = 0;
  std::function<void()> done;
};

}  // namespace

DesktopWindow::DesktopWindow(DesktopApp& app, WindowSpec spec, WebKitWebContext* context)
    : app_(app),
      spec_(std::move(spec)),
      content_(webkit_user_content_manager_new()),
      evaluations_(g_cancellable_new()) {
  webkit_user_content_manager_add_script(content_.get(), label_script(spec_.label).get());
  webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(), "dovex",
                                                                         nullptr);
  g_signal_connect(content_.get(), "script-message-with-reply-received::dovex",
                   G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler(content_.get(), kDrawnHandler);
  g_signal_connect(content_.get(),
                   (std::string("script-message-received::") + kDrawnHandler).c_str(),
                   G_CALLBACK(on_drawn), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(),
                                                                         kKeysHandler, nullptr);
  g_signal_connect(content_.get(),
                   (std::string("script-message-with-reply-received::") + kKeysHandler).c_str(),
                   G_CALLBACK(on_mark_keys), this);
  webkit_user_content_manager_register_script_message_handler(content_.get(), kLayersHandler);
  g_signal_connect(content_.get(),
                   (std::string("script-message-received::") + kLayersHandler).c_str(),
                   G_CALLBACK(on_layers), this);
  webkit_user_content_manager_register_script_message_handler(content_.get(), kKeysTakenHandler);
  g_signal_connect(content_.get(),
                   (std::string("script-message-received::") + kKeysTakenHandler).c_str(),
                   G_CALLBACK(on_keys_taken), this);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                       "user-content-manager", content_.get(), nullptr));
  typed_keys_ = std::make_unique<TypedKeys>(view_);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  if (draws_without_gpu()) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // A wheel notch scrolls at once: drawn on the processor, each of the
    // several frames of a smooth scroll repaints the whole pane, and its
    // first frame came later than the one jump does.
    webkit_settings_set_enable_smooth_scrolling(settings, FALSE);
  }

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, spec_.title.c_str());
  if (spec_.icon) gtk_window_set_icon(window_, spec_.icon);
  paint_background(spec_.background);
  gtk_window_set_default_size(window_, spec_.width, spec_.height);
  gtk_window_set_decorated(window_, spec_.decorated);
  if (spec_.centred) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  if (spec_.min_width > 0 || spec_.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = spec_.min_width;
    hints.min_height = spec_.min_height;
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  // Before the web view joins the window, so that it learns of a change of
  // the window's focus only through these (TypedKeys).
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_pointer), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_pointer), this);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_input), this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(on_input), this);
  g_signal_connect(view_, "key-press-event", G_CALLBACK(on_input), this);
  g_signal_connect(view_, "motion-notify-event", G_CALLBACK(on_pointer), this);
  g_signal_connect(view_, "scroll-event", G_CALLBACK(on_pointer), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "drag-motion", G_CALLBACK(on_drag_motion), this);
  g_signal_connect(view_, "drag-leave", G_CALLBACK(on_drag_leave), this);
  g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_drag_data), this);

  webkit_web_view_load_uri(view_, app_address(spec_.page).c_str());
}

// The theme's colour behind the web view and in it until the page draws, so
// that a dark theme does not open on a white window.
void DesktopWindow::paint_background(const std::string& colour) {
  GdkRGBA rgba;
  if (!gdk_rgba_parse(&rgba, colour.c_str())) return;
  webkit_web_view_set_background_color(view_, &rgba);
  GObjectRef<GtkCssProvider> css(gtk_css_provider_new());
  const std::string rule = fmt::format("window {{ background-color: {}; }}", colour);
  if (gtk_css_provider_load_from_data(css.get(), rule.c_str(), -1, nullptr)) {
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)),
                                   GTK_STYLE_PROVIDER(css.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
}

DesktopWindow::~DesktopWindow() {
  stop_events();
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    g_signal_handlers_disconnect_by_data(view_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
  g_signal_handlers_disconnect_by_data(content_.get(), this);
}

void DesktopWindow::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  if (events_->push({std::string(event), json::compact_text(payload)}, EventAdmission::Always)) {
    schedule_flush();
  }
}

void DesktopWindow::schedule_flush() {
  // A timer set runs soon; an evaluation's answer asks again.
  if (!window_ || flush_source_ != 0) return;
  const DeliveryPace::Next next = pace_.next(g_get_monotonic_time(), events_->waiting());
  guint wait_ms = 0;
  switch (next.kind) {
    case DeliveryPace::Next::Kind::Idle:
    case DeliveryPace::Next::Kind::WaitForAnswer:
      return;
    case DeliveryPace::Next::Kind::Send:
      break;
    case DeliveryPace::Next::Kind::WaitUntil: {
      const gint64 wait_us = next.at_us - g_get_monotonic_time();
      wait_ms = wait_us > 0 ? static_cast<guint>((wait_us + 999) / 1000) : 0;
      break;
    }
  }
  // Even a batch due now goes from the main loop, never from within the
  // caller (which may be the answer of the evaluation before it). It goes
  // below the web view's own work: the page's drawn frames reach this
  // process as messages that WebKit dispatches at G_PRIORITY_HIGH_IDLE, and
  // GTK redraws the window just below that. At the default priority the
  // batches due went first, and during a flood the page's frames (the one
  // answering a click among them) waited here behind them.
  flush_source_ = g_timeout_add_full(G_PRIORITY_DEFAULT_IDLE, wait_ms, &DesktopWindow::on_flush_due,
                                     this, nullptr);
}

// Seen before the web view handles it, which it does now or, for a press
// while typed keys are on their way to the page, once they have arrived.
gboolean DesktopWindow::on_input(GtkWidget*, GdkEvent* event, gpointer self) {
  DesktopWindow& window = self_of(self);
  window.pace_.input(g_get_monotonic_time());
  return window.typed_keys_->hold(*event) ? TRUE : FALSE;
}

gboolean DesktopWindow::on_pointer(GtkWidget*, GdkEvent* event, gpointer self) {
  return self_of(self).typed_keys_->hold(*event) ? TRUE : FALSE;
}

gboolean DesktopWindow::on_mark_keys(WebKitUserContentManager*, JSCValue* message,
                                     WebKitScriptMessageReply* reply, gpointer self) {
  DesktopWindow& window = self_of(self);
  const std::int32_t id = jsc_value_is_number(message) ? jsc_value_to_int32(message) : -1;
  const bool sent = id >= 0 && window.typed_keys_->mark(static_cast<std::uint32_t>(id));
  GObjectRef<JSCValue> answer(jsc_value_new_boolean(jsc_value_get_context(message), sent));
  webkit_script_message_reply_return_value(reply, answer.get());
  return TRUE;
}

// Drawn without layers, each frame of the code editor repainted the whole
// view into a new bitmap on the processor, and a fast typist's keys fell
// behind; with layers only what changed is painted. The rest of the pages
// keep drawing without them: layers cost the first draw, the web process's
// memory and the scrolling of long lists more than they give there.
void DesktopWindow::on_layers(WebKitUserContentManager*, WebKitJavascriptResult* message,
                              gpointer self) {
  JSCValue* value = webkit_javascript_result_get_js_value(message);
  self_of(self).draw_with_layers(jsc_value_is_boolean(value) && jsc_value_to_boolean(value));
}

void DesktopWindow::draw_with_layers(bool wanted) {
  if (!draws_without_gpu()) return;
  webkit_settings_set_hardware_acceleration_policy(
      webkit_web_view_get_settings(view_), wanted ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND
                                                  : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

void DesktopWindow::on_keys_taken(WebKitUserContentManager*, WebKitJavascriptResult* message,
                                  gpointer self) {
  JSCValue* value = webkit_javascript_result_get_js_value(message);
  const std::int32_t id = jsc_value_is_number(value) ? jsc_value_to_int32(value) : -1;
  self_of(self).typed_keys_->taken(
      id >= 0 ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(id)) : std::nullopt);
}

void DesktopWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  if (event != WEBKIT_LOAD_STARTED) return;
  DesktopWindow& window = self_of(self);
  window.typed_keys_->page_gone();
  // A page loaded again while its editor wanted layers no longer wants them.
  window.draw_with_layers(false);
}

void DesktopWindow::store_typed(std::chrono::milliseconds limit, std::function<void()> done) {
  auto* request = new StoreTyped{.done = std::move(done)};
  request->limit = g_timeout_add(
      static_cast<guint>(limit.count()),
      [](gpointer data) -> gboolean {
        auto* pending = static_cast<StoreTyped*>(data);
        pending->limit = 0;
        g_cancellable_cancel(pending->cancel.get());
        return G_SOURCE_REMOVE;
      },
      request);
  // A page without the hook (still loading, or not one of ours) answers at once.
  webkit_web_view_call_async_javascript_function(
      view_,
      "const store = window.__DOVEX__ && window.__DOVEX__.beforeQuit;"
      "if (typeof store === 'function') await store();",
      -1, nullptr, nullptr, nullptr, request->cancel.get(),
      [](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<StoreTyped> pending(static_cast<StoreTyped*>(data));
        GErrorSlot error;
        if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(view), result, error.out())) {
          g_object_unref(value);
        }
        if (pending->limit != 0) g_source_remove(pending->limit);
        pending->done();
      },
      request);
}

gboolean DesktopWindow::on_flush_due(gpointer self) {
  DesktopWindow& window = self_of(self);
  window.flush_source_ = 0;
  window.send_batch();
  window.schedule_flush();
  return G_SOURCE_REMOVE;
}

// One batch per turn of the main loop, so that what waits at a higher
// priority (input, the page's frames, redrawing) comes between batches.
void DesktopWindow::send_batch() {
  const gint64 now = g_get_monotonic_time();
  if (pace_.next(now, events_->waiting()).kind != DeliveryPace::Next::Kind::Send) return;
  PageEventQueue::Batch batch = events_->take();
  if (batch.events.empty()) return;
  pace_.sent(now);
  auto delivery = page_events(batch.events);
  if (auto* call = std::get_if<PageEventsCall>(&delivery);
      call && is_utf8(call->runs) && is_utf8(call->text)) {
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&arguments, "{sv}", "runs", string_variant(std::move(call->runs)));
    g_variant_builder_add(&arguments, "{sv}", "text", string_variant(std::move(call->text)));
    webkit_web_view_call_async_javascript_function(
        view_, "return window.__DOVEX__.emitRuns(JSON.parse(runs), text);", -1,
        g_variant_builder_end(&arguments), nullptr, nullptr, evaluations_.get(),
        &DesktopWindow::on_called, this);
    return;
  }
  const std::string script = std::holds_alternative<std::string>(delivery)
                                 ? std::get<std::string>(std::move(delivery))
                                 : page_events_script(batch.events);
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, evaluations_.get(),
                                      &DesktopWindow::on_evaluated, this);
}

// The page has run a batch (or failed to: a page still loading has no
// bridge yet, and its events are dropped as they always were).
void DesktopWindow::on_evaluated(GObject* view, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  on_batch_answered(value, error, self);
}

void DesktopWindow::on_called(GObject* view, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  on_batch_answered(value, error, self);
}

void DesktopWindow::on_batch_answered(JSCValue* value, GError* error, gpointer self) {
  if (value) g_object_unref(value);
  const bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  if (error) g_error_free(error);
  if (cancelled) return;  // the window is gone
  DesktopWindow& window = self_of(self);
  window.pace_.answered();
  window.schedule_flush();
}

void DesktopWindow::stop_events() {
  events_->close();
  g_cancellable_cancel(evaluations_.get());
  if (flush_source_ != 0) g_source_remove(flush_source_);
  flush_source_ = 0;
}

bool DesktopWindow::shows_app_page() const {
  const gchar* uri = webkit_web_view_get_uri(view_);
  return uri && is_app_address(uri);
}

gboolean DesktopWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  // TRUE keeps the window: the application decides whether closing hides it.
  return self_of(self).app_.on_close_request(self_of(self)) ? TRUE : FALSE;
}

void DesktopWindow::on_destroy(GtkWidget*, gpointer self) {
  DesktopWindow& window = self_of(self);
  window.stop_events();
  window.window_ = nullptr;
  window.app_.on_window_destroyed(window.label());
}

// The page counts sizes and positions in physical pixels, as the desktop
// framework it was written for reports them, and divides by the scale factor
// before storing them; GTK counts logical ones.
gboolean DesktopWindow::on_configure(GtkWidget*, GdkEventConfigure*, gpointer self) {
  DesktopWindow& window = self_of(self);
  const commands::WindowSize size = window.size();
  const commands::WindowPosition position = window.position();
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window.window_));
  if (size.width != window.last_width_ || size.height != window.last_height_) {
    window.last_width_ = size.width;
    window.last_height_ = size.height;
    window.emit("window-resized", {{"width", size.width * scale}, {"height", size.height * scale}});
  }
  if (position.x != window.last_x_ || position.y != window.last_y_) {
    window.last_x_ = position.x;
    window.last_y_ = position.y;
    window.emit("window-moved", {{"x", position.x * scale}, {"y", position.y * scale}});
  }
  return FALSE;
}

gboolean DesktopWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer self) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const gchar* uri = webkit_uri_request_get_uri(request);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && is_app_address(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // The pages never leave the application; a link a user clicked opens in
  // the desktop's own program for it.
  webkit_policy_decision_ignore(decision);
  if (uri && webkit_navigation_action_is_user_gesture(action)) {
    self_of(self).app_.open_external(uri);
  }
  return TRUE;
}

gboolean DesktopWindow::on_message(WebKitUserContentManager*, JSCValue* message,
                                   WebKitScriptMessageReply* reply, gpointer self) {
  DesktopWindow& window = self_of(self);
  window.app_.on_page_message(window, message, reply);
  return TRUE;
}

void DesktopWindow::on_drawn(WebKitUserContentManager*, gpointer, gpointer self) {
  DesktopWindow& window = self_of(self);
  window.app_.on_page_drawn(window);
}

gboolean DesktopWindow::on_drag_motion(GtkWidget*, GdkDragContext*, gint x, gint y, guint,
                                       gpointer self) {
  self_of(self).emit("drag-drop", {{"type", "over"}, {"position", {{"x", x}, {"y", y}}}});
  return FALSE;
}

void DesktopWindow::on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer self) {
  self_of(self).emit("drag-drop", {{"type", "leave"}, {"position", {{"x", 0}, {"y", 0}}}});
}

void DesktopWindow::on_drag_data(GtkWidget*, GdkDragContext*, gint x, gint y,
                                 GtkSelectionData* data, guint, guint, gpointer self) {
  GTextList uris(gtk_selection_data_get_uris(data));
  if (!uris) return;
  nlohmann::ordered_json paths = nlohmann::ordered_json::array();
  for (gchar** uri = uris.get(); *uri; ++uri) {
    if (GText path{g_filename_from_uri(*uri, nullptr, nullptr)}) {
      paths.push_back(std::string(path.get()));
    }
  }
  self_of(self).emit("drag-drop",
                     {{"type", "drop"}, {"position", {{"x", x}, {"y", y}}}, {"paths", paths}});
}

// ---- the window operations of its page ----

void DesktopWindow::minimize() {
  minimize_asked_ = true;
  gtk_window_iconify(window_);
}

void DesktopWindow::toggle_maximize() {
  if (gtk_window_is_maximized(window_)) {
    gtk_window_unmaximize(window_);
  } else {
    gtk_window_maximize(window_);
  }
}

void DesktopWindow::close() {
  // As the close button: the application decides whether closing hides it.
  if (!app_.on_close_request(*this)) gtk_widget_destroy(GTK_WIDGET(window_));
}

void DesktopWindow::show() {
  minimize_asked_ = false;
  gtk_widget_show(GTK_WIDGET(window_));
}

void DesktopWindow::hide() {
  gtk_widget_hide(GTK_WIDGET(window_));
}

void DesktopWindow::focus() {
  minimize_asked_ = false;
  gtk_window_present(window_);
}

void DesktopWindow::set_always_on_top(bool on_top) {
  gtk_window_set_keep_above(window_, on_top);
}

void DesktopWindow::set_size(commands::WindowSize size) {
  gtk_window_resize(window_, size.width, size.height);
}

void DesktopWindow::start_dragging() {
  // The page asks while the pointer button is held down on its drag region.
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkSeat* seat = gdk_display_get_default_seat(display);
  int x = 0, y = 0;
  gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
  gtk_window_begin_move_drag(window_, 1, x, y, GDK_CURRENT_TIME);
}

bool DesktopWindow::is_focused() const {
  return gtk_window_is_active(window_);
}

bool DesktopWindow::is_visible() const {
  return gtk_widget_is_visible(GTK_WIDGET(window_));
}

bool DesktopWindow::is_maximized() const {
  return gtk_window_is_maximized(window_);
}

bool DesktopWindow::is_minimized() const {
  // GTK 3 asks the window's own state; a window never shown has none.
  GdkWindow* shown = gtk_widget_get_window(GTK_WIDGET(window_));
  return minimize_asked_ ||
         (shown && (gdk_window_get_state(shown) & GDK_WINDOW_STATE_ICONIFIED) != 0);
}

gboolean DesktopWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  // Brought back from the task bar: no longer minimised.
  if ((event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) != 0 &&
      (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) == 0) {
    self_of(self).minimize_asked_ = false;
  }
  return FALSE;
}

double DesktopWindow::scale_factor() const {
  return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
}

commands::WindowSize DesktopWindow::size() const {
  commands::WindowSize size;
  gtk_window_get_size(window_, &size.width, &size.height);
  return size;
}

commands::WindowPosition DesktopWindow::position() const {
  commands::WindowPosition position;
  gtk_window_get_position(window_, &position.x, &position.y);
  return position;
}

}  // namespace dovex::host
