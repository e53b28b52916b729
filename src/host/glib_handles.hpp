#pragma once

// Owners of what GLib, GTK and WebKit hand over: every reference and every
// block the host takes is let go by its owner's destructor, never by a
// release call on some path of a function.

#include <glib-object.h>
#include <glib.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <utility>

namespace dovex::host {

// Holds a GObject reference for as long as it lives.
template <class T>
class GObjectRef {
 public:
  GObjectRef() = default;
  explicit GObjectRef(T* object) : object_(object) {}  // takes a reference already owned
  static GObjectRef share(T* object) {
    if (object) g_object_ref(object);
    return GObjectRef(object);
  }
  GObjectRef(GObjectRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GObjectRef& operator=(GObjectRef&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  GObjectRef(const GObjectRef& other) : object_(other.object_) {
    if (object_) g_object_ref(object_);
  }
  GObjectRef& operator=(const GObjectRef&) = delete;
  ~GObjectRef() { reset(); }
  void reset() {
    if (object_) g_object_unref(std::exchange(object_, nullptr));
  }
  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

// A unique_ptr deleter that calls the library's own release function.
template <auto Release>
struct GReleaser {
  template <class T>
  void operator()(T* owned) const {
    Release(owned);
  }
};

template <class T, auto Release>
using GOwned = std::unique_ptr<T, GReleaser<Release>>;

using GText = GOwned<gchar, g_free>;
using GTextList = GOwned<gchar*, g_strfreev>;
using GErrorOwned = GOwned<GError, g_error_free>;
using GBytesOwned = GOwned<GBytes, g_bytes_unref>;
using GMainLoopOwned = GOwned<GMainLoop, g_main_loop_unref>;
// A list of windows GTK made for the caller; the windows are not the caller's.
using GListOwned = GOwned<GList, g_list_free>;

// A list of file names, each of them the caller's too.
inline void free_file_names(GSList* names) {
  g_slist_free_full(names, g_free);
}
using GFileNames = GOwned<GSList, free_file_names>;

using UserScriptOwned = GOwned<WebKitUserScript, webkit_user_script_unref>;
using ScriptReplyOwned = GOwned<WebKitScriptMessageReply, webkit_script_message_reply_unref>;

// For the functions that report a failure through a GError** argument:
// `GErrorSlot slot; call(..., slot.out()); if (slot) ... slot->message`.
class GErrorSlot {
 public:
  GErrorSlot() = default;
  GErrorSlot(const GErrorSlot&) = delete;
  GErrorSlot& operator=(const GErrorSlot&) = delete;
  ~GErrorSlot() { g_clear_error(&error_); }
  GError** out() { return &error_; }
  explicit operator bool() const { return error_ != nullptr; }
  const char* message(const char* otherwise = "unknown error") const {
    return error_ ? error_->message : otherwise;
  }

 private:
  GError* error_ = nullptr;
};

}  // namespace dovex::host
