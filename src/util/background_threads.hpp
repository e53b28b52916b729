#pragma once

// Threads that outlive the call that starts them (a run's stream, an
// asynchronous command, the start-up's delayed work) use the host through a
// reference. The host owns them here and joins them before it lets go of
// anything they use. Work that waits long on the outside world (the
// network) watches the stop the owner requests at the program's end, so that
// ending never waits for it.

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace dovex {

class BackgroundThreads {
 public:
  BackgroundThreads() = default;
  BackgroundThreads(const BackgroundThreads&) = delete;
  BackgroundThreads& operator=(const BackgroundThreads&) = delete;
  // Joins what is left: an owner that goes away never leaves a thread behind.
  ~BackgroundThreads();

  // Runs `work` on a new thread owned here. Threads that have finished are
  // joined on the way, so a long-lived program keeps only the live ones.
  void start(std::function<void()> work);

  // Runs `work` on the calling thread once the work it runs now is done, when
  // that thread is one of those held here; on a new thread otherwise. An
  // asynchronous command that starts a run goes on to follow it once it has
  // answered, rather than waking a new thread for it. Only for a caller that
  // waits for nothing `work` does: the work runs after the caller's.
  void start_after_current(std::function<void()> work);

  // Joins every thread started before this call; answers whether there was
  // any. Threads those threads start meanwhile are left for the next call, so
  // a caller can end new work between rounds until none is left.
  bool join_started();

  // Joins until no thread is left.
  void join_all() {
    while (join_started()) {
    }
  }

  // Asks the work that watches `stop_token()` to end soon; it cannot be withdrawn.
  void request_stop() { stop_.request_stop(); }
  std::stop_token stop_token() const { return stop_.get_token(); }

  // Threads held now, finished ones that were not joined yet included.
  std::size_t held_count() const;

  // Threads whose work has not finished yet.
  std::size_t working_count() const;

 private:
  struct Entry {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  void join_finished_locked();

  mutable std::mutex mutex_;
  std::list<Entry> threads_;
  std::stop_source stop_;
};

}  // namespace dovex
