#pragma once

#include <functional>
#include <memory>
#include <string>

namespace dovex::platform {

// Shows desktop notifications with libnotify from a worker thread of its own,
// so that a caller (possibly holding locks) never waits for the notification
// server. The thread, the library and the session bus's look are left to the
// first notification. A notification that cannot be shown (no session bus, no server) is
// dropped without a message.
class DesktopNotifier {
 public:
  explicit DesktopNotifier(std::string application_name);
  ~DesktopNotifier();  // finishes the notifications already queued, then stops
  DesktopNotifier(const DesktopNotifier&) = delete;
  DesktopNotifier& operator=(const DesktopNotifier&) = delete;

  // Queues a notification with a title and a body; returns at once. With
  // `on_click`, a click on the notification calls it, on the thread that runs
  // the process's default GLib main loop (the GTK main thread).
  void show(std::string title, std::string body, std::function<void()> on_click = {});

 private:
  struct Worker;
  std::unique_ptr<Worker> worker_;
};

}  // namespace dovex::platform
