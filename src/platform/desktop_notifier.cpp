#include "platform/desktop_notifier.hpp"

#include <libnotify/notify.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/session_bus.hpp"
#include "util/shared_library.hpp"
#include "util/thread_start.hpp"

namespace dovex::platform {
namespace {

// libnotify is loaded with the first notification, not with the program: a
// start that shows none never loads it. Its name comes from the build, which
// keeps its licence record too.
constexpr const char* kNotifyLibrary = DOVEX_NOTIFY_LIBRARY;

struct NotifyLibrary {
  decltype(&::notify_init) init = nullptr;
  decltype(&::notify_uninit) uninit = nullptr;
  decltype(&::notify_notification_new) notification_new = nullptr;
  decltype(&::notify_notification_add_action) add_action = nullptr;
  decltype(&::notify_notification_show) show = nullptr;
  std::string error;  // why it could not be loaded; empty once loaded
};

NotifyLibrary load_notify() {
  NotifyLibrary notify;
  SharedLibrary library(kNotifyLibrary);
  library.find("notify_init", notify.init);
  library.find("notify_uninit", notify.uninit);
  library.find("notify_notification_new", notify.notification_new);
  library.find("notify_notification_add_action", notify.add_action);
  library.find("notify_notification_show", notify.show);
  notify.error = library.error();
  return notify;
}

struct QueuedNotification {
  std::string title;
  std::string body;
  std::function<void()> on_click;
};

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using NotificationHandle = std::unique_ptr<NotifyNotification, GObjectUnref>;

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorHandle = std::unique_ptr<GError, GErrorFree>;

// libnotify's registration under the application's name, held by the worker
// for its whole life. libnotify keeps it process-wide, which is why the
// program keeps a single notifier. Without a session bus nothing could be
// shown: libnotify is then neither loaded nor started (it would look for a
// bus again).
class LibnotifySession {
 public:
  explicit LibnotifySession(const std::string& application_name) {
    if (!session_bus()) return;
    static const NotifyLibrary loaded = load_notify();
    if (!loaded.error.empty()) {
      std::fprintf(stderr, "notifications: %s\n", loaded.error.c_str());
      return;
    }
    if (loaded.init(application_name.c_str()) != FALSE) library_ = &loaded;
  }
  ~LibnotifySession() {
    if (library_) library_->uninit();
  }
  LibnotifySession(const LibnotifySession&) = delete;
  LibnotifySession& operator=(const LibnotifySession&) = delete;

  // Null when nothing can be shown.
  const NotifyLibrary* library() const { return library_; }

 private:
  const NotifyLibrary* library_ = nullptr;
};

// Without a session bus or a notification server the show fails; nobody
// could act on that, so the error is only released.
void on_default_action(NotifyNotification*, char*, gpointer click) {
  (*static_cast<std::function<void()>*>(click))();
}

void delete_click(gpointer click) {
  delete static_cast<std::function<void()>*>(click);
}

void release_when_closed(NotifyNotification* notification, gpointer) {
  g_object_unref(notification);
}

void show_now(const NotifyLibrary& notify, QueuedNotification& item) {
  NotificationHandle notification(
      notify.notification_new(item.title.c_str(), item.body.c_str(), nullptr));
  if (!notification) return;
  const bool clickable = static_cast<bool>(item.on_click);
  if (clickable) {
    // "default" is the click on the notification itself, where the server
    // takes actions; the label names it where a server shows it.
    notify.add_action(notification.get(), "default", "Runner", on_default_action,
                      new std::function<void()>(std::move(item.on_click)), delete_click);
  }
  GError* raw_error = nullptr;
  const bool shown = notify.show(notification.get(), &raw_error) != FALSE;
  ErrorHandle error(raw_error);
  if (shown && clickable) {
    // Its click arrives only while it lives: it is kept until the server closes it.
    g_signal_connect(g_object_ref(notification.get()), "closed", G_CALLBACK(release_when_closed),
                     nullptr);
  }
}

}  // namespace

struct DesktopNotifier::Worker {
  explicit Worker(std::string name) : application_name(std::move(name)) {}

  // The thread starts with the first notification: a program that shows none
  // never starts it, nor libnotify. A notification the system gives no thread
  // for is not shown; the next one asks again.
  void push(QueuedNotification item) {
    {
      std::lock_guard lock(mutex);
      if (!thread.joinable() && !stopping) {
        auto started = start_thread([this] { run(); });
        if (!started) {
          std::fprintf(stderr, "notifications: %s\n", started.error().c_str());
          return;
        }
        thread = std::move(*started);
      }
      queue.push_back(std::move(item));
    }
    wake.notify_one();
  }

  void stop() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    wake.notify_one();
    if (thread.joinable()) thread.join();
  }

  // Empty once the notifier is stopping and nothing is left to show.
  std::optional<QueuedNotification> next() {
    std::unique_lock lock(mutex);
    wake.wait(lock, [&] { return stopping || !queue.empty(); });
    if (queue.empty()) return std::nullopt;
    QueuedNotification item = std::move(queue.front());
    queue.pop_front();
    return item;
  }

  void run() {
    LibnotifySession session(application_name);
    // Items are still taken from the queue when libnotify refused to start,
    // so the queue never grows without bound.
    while (auto item = next()) {
      if (session.library()) show_now(*session.library(), *item);
    }
  }

  const std::string application_name;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<QueuedNotification> queue;
  bool stopping = false;
  std::thread thread;  // started, under the lock, by the first push
};

DesktopNotifier::DesktopNotifier(std::string application_name)
    : worker_(std::make_unique<Worker>(std::move(application_name))) {}

DesktopNotifier::~DesktopNotifier() {
  worker_->stop();
}

void DesktopNotifier::show(std::string title, std::string body, std::function<void()> on_click) {
  worker_->push({std::move(title), std::move(body), std::move(on_click)});
}

}  // namespace dovex::platform
