#include "host/typed_keys.hpp"

#include <gtk/gtk.h>

#include <utility>

namespace dovex::host {

namespace {

GdkEventOwned copy_of(const GdkEvent& event) {
  return GdkEventOwned(gdk_event_copy(&event));
}

}  // namespace

TypedKeys::~TypedKeys() {
  stop_limit();
}

bool TypedKeys::hold(const GdkEvent& event) {
  // A marker of ours, or a held event handed over now.
  if (handing_) return false;
  switch (event.type) {
    case GDK_KEY_PRESS:
      last_key_ = copy_of(event);
      unmarked_ = true;
      return false;
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
      if (held_.empty() && !start_holding()) return false;
      held_.push_back(copy_of(event));
      return true;
    case GDK_FOCUS_CHANGE:
      // A window that loses its focus, even for a moment (the window
      // manager takes the keyboard for its own keys, as for Alt+F4), makes
      // the page drop the text of a key it takes meanwhile: the change waits
      // behind the keys on their way, as a click does.
      if (held_.empty() && (event.focus_change.in || !start_holding())) return false;
      held_.push_back(copy_of(event));
      return true;
    case GDK_BUTTON_RELEASE:
    case GDK_MOTION_NOTIFY:
    case GDK_SCROLL:
      // What the pointer does after a held press stays behind it.
      if (held_.empty()) return false;
      held_.push_back(copy_of(event));
      return true;
    default:
      return false;
  }
}

void TypedKeys::after_keys(std::function<void()> action) {
  if (held_.empty() && !start_holding()) {
    action();
    return;
  }
  held_.push_back(std::move(action));
}

bool TypedKeys::start_holding() {
  if (unmarked_) {
    const std::uint32_t own = kPageKeyMarkers + next_own_;
    next_own_ = (next_own_ + 1) % (kKeyMarkers - kPageKeyMarkers);
    if (!send_marker(own)) return false;
    awaited_ = own;
  } else if (last_sent_ && last_sent_ != last_taken_) {
    // The page's own marker is still on its way.
    awaited_ = *last_sent_;
  } else {
    return false;
  }
  start_limit();
  return true;
}

bool TypedKeys::mark(std::uint32_t id) {
  return id < kPageKeyMarkers && send_marker(id);
}

bool TypedKeys::send_marker(std::uint32_t id) {
  GdkWindow* shown = gtk_widget_get_window(GTK_WIDGET(view_));
  if (!last_key_ || !shown) return false;
  GdkEventOwned marker = copy_of(*last_key_);
  GdkEventKey& key = marker->key;
  key.type = GDK_KEY_PRESS;
  // The view's own window: the one the copied press came to may have gone.
  g_object_unref(key.window);
  key.window = GDK_WINDOW(g_object_ref(shown));
  key.send_event = TRUE;
  key.state = 0;
  const auto character = static_cast<gunichar>(kFirstKeyMarker + id);
  key.keyval = gdk_unicode_to_keyval(character);
  key.hardware_keycode = 0;
  key.group = 0;
  key.is_modifier = 0;
  g_free(key.string);
  gchar text[8] = {};
  key.length = g_unichar_to_utf8(character, text);
  key.string = g_strdup(text);
  // Through the view's own handling of a press, into its queue of keys; as
  // a signal rather than an event, which GTK would drop for a window out of
  // sight (closed to the notification area, or while the program ends).
  handing_ = true;
  gboolean queued = FALSE;
  g_signal_emit_by_name(view_, "key-press-event", marker.get(), &queued);
  handing_ = false;
  if (!queued) return false;
  last_sent_ = id;
  unmarked_ = false;
  return true;
}

void TypedKeys::taken(std::optional<std::uint32_t> id) {
  if (id) last_taken_ = *id;
  if (held_.empty()) return;
  if (id == awaited_) {
    release();
  } else {
    // Keys are still being taken: the held events wait on.
    start_limit();
  }
}

void TypedKeys::page_gone() {
  stop_limit();
  held_.clear();
  unmarked_ = false;
  last_sent_.reset();
  last_taken_.reset();
}

void TypedKeys::start_limit() {
  stop_limit();
  limit_ = g_timeout_add(
      kHeldPointerLimitMs,
      [](gpointer self) -> gboolean {
        auto& keys = *static_cast<TypedKeys*>(self);
        keys.limit_ = 0;
        keys.release();
        return G_SOURCE_REMOVE;
      },
      this);
}

void TypedKeys::stop_limit() {
  if (limit_ != 0) g_source_remove(std::exchange(limit_, 0));
}

void TypedKeys::release() {
  stop_limit();
  auto held = std::exchange(held_, {});
  for (auto& waiting : held) {
    if (auto* event = std::get_if<GdkEventOwned>(&waiting)) {
      // A change of focus goes to the window, which tells the view.
      GtkWidget* to = (*event)->type == GDK_FOCUS_CHANGE
                          ? gtk_widget_get_toplevel(GTK_WIDGET(view_))
                          : GTK_WIDGET(view_);
      handing_ = true;
      gtk_widget_event(to, event->get());
      handing_ = false;
    } else {
      std::get<std::function<void()>>(waiting)();
    }
  }
}

}  // namespace dovex::host
