#pragma once

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace dovex::host {

// Queues work for the GLib main loop and returns at once: calls from worker
// threads never wait for the main thread (a run's end calls the host while it
// holds the table of running jobs).
inline void post_to_main(std::function<void()> work) {
  auto* boxed = new std::function<void()>(std::move(work));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        std::unique_ptr<std::function<void()>> job(static_cast<std::function<void()>*>(data));
        (*job)();
        return G_SOURCE_REMOVE;
      },
      boxed, nullptr);
}

// The same after about `delay`; work whose loop ends first is dropped.
inline void post_to_main_after(std::chrono::milliseconds delay, std::function<void()> work) {
  auto* boxed = new std::function<void()>(std::move(work));
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(std::max<std::int64_t>(delay.count(), 0)),
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Whether the caller runs inside the main loop (a GLib callback), where window
// work and the answers to pages may be done at once instead of posted.
inline bool on_main_thread() {
  return g_main_context_is_owner(g_main_context_default());
}

}  // namespace dovex::host
