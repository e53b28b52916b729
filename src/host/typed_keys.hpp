#pragma once

// Keeps a click from overtaking the keys typed before it. The web view hands
// its page one key at a time, each once the page has taken the one before,
// while a click goes to the page at once: Back clicked a moment after fast
// typing reached the page before the last keys did (which then went to the
// button the click had focused), and the page stored the code without them.
//
// The order is kept with markers: keys of the host's own, put behind the keys
// handed to the web view so far, which the page swallows and reports. A
// pointer press while keys are on their way is held back, with the pointer's
// events after it, behind a marker, and handed to the web view once the page
// has taken that marker; so is a window's loss of focus (the window manager
// taking the keyboard for a moment, as for Alt+F4), during which the page
// drops the text of the keys it takes. The page also asks for a marker
// itself before it stores or runs what was typed for a reason that is no
// click (the program's end, a launch file opened from the desktop).

#include <gdk/gdk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <variant>

#include "host/glib_handles.hpp"

namespace dovex::host {

// The marker with id n is the character kFirstKeyMarker + n, a character of
// Unicode's private use area that no keyboard of the user types. The page's
// own markers take the ids below kPageKeyMarkers, the host's the others.
inline constexpr std::uint32_t kFirstKeyMarker = 0xE000;
inline constexpr std::uint32_t kKeyMarkers = 0x1000;
inline constexpr std::uint32_t kPageKeyMarkers = 0x800;

// How long held pointer events wait while the page takes no key at all: a
// page that stopped taking keys (reloaded meanwhile) does not keep the
// pointer from it for good.
inline constexpr guint kHeldPointerLimitMs = 3000;

using GdkEventOwned = GOwned<GdkEvent, gdk_event_free>;

// The keys one web view was handed, and the pointer's events held behind them.
class TypedKeys {
 public:
  explicit TypedKeys(WebKitWebView* view) : view_(view) {}
  ~TypedKeys();
  TypedKeys(const TypedKeys&) = delete;
  TypedKeys& operator=(const TypedKeys&) = delete;

  // An input event on its way to the web view. True when it is held back:
  // the view must not take it now (it is handed over later).
  bool hold(const GdkEvent& event);

  // Runs `action` once the page has taken the keys handed so far (at once
  // when none is on its way), in turn with the pointer's held events. For
  // what takes the page out of the user's sight, whose keys would then go
  // to no field.
  void after_keys(std::function<void()> action);

  // The page asks for its marker `id` (below kPageKeyMarkers) behind the
  // keys handed so far. False when nothing can be waiting: no key was ever
  // typed into the view, or it is not on the screen's side.
  bool mark(std::uint32_t id);

  // The page took the marker `id`, or, without one, some keys: it goes on
  // taking them.
  void taken(std::optional<std::uint32_t> id);

  // The page is going (another one loads): nothing it owed comes any more.
  void page_gone();

 private:
  // Starts holding back behind the keys on their way, if any: false when
  // none is.
  bool start_holding();
  bool send_marker(std::uint32_t id);
  void start_limit();
  void stop_limit();
  // Hands the held events to the web view and runs the held actions, in the
  // order they came.
  void release();

  WebKitWebView* view_;
  // The user's last key press: a marker is a copy of it (its device and
  // window as the web view expects them) with another key.
  GdkEventOwned last_key_;
  // A key was handed after the last marker sent.
  bool unmarked_ = false;
  std::optional<std::uint32_t> last_sent_;
  std::optional<std::uint32_t> last_taken_;
  std::uint32_t next_own_ = 0;
  // The pointer's events and the actions held back, and the host's marker
  // they wait for.
  std::deque<std::variant<GdkEventOwned, std::function<void()>>> held_;
  std::uint32_t awaited_ = 0;
  guint limit_ = 0;
  bool handing_ = false;
};

}  // namespace dovex::host
