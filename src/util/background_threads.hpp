#pragma once

// Threads that outlive the call that starts them (a run's stream, an
// asynchronous command, the start-up's delayed work) use the host through a
// reference. The host owns them here and joins them before it lets go of
// anything they use. Work that waits long on the outside world (the
// network) watches the stop the owner requests at the program's end, so that
// ending never waits for it.

#include <atomic>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "util/result.hpp"

namespace dovex {

class ThreadReservation;

class BackgroundThreads {
 public:
  BackgroundThreads() = default;
  BackgroundThreads(const BackgroundThreads&) = delete;
  BackgroundThreads& operator=(const BackgroundThreads&) = delete;
  // Joins what is left: an owner that goes away never leaves a thread behind.
  ~BackgroundThreads();

  // Runs `work` on a new thread owned here. Threads that have finished are
  // joined on the way, so a long-lived program keeps only the live ones. When
  // the system refuses the thread, `work` is dropped and the reason answered.
  [[nodiscard]] Status start(std::function<void()> work);

  // Runs `work` on the calling thread once the work it runs now is done, when
  // that thread is one of those held here; on a new thread otherwise. An
  // asynchronous command that starts a run goes on to follow it once it has
  // answered, rather than waking a new thread for it. Only for a caller that
  // waits for nothing `work` does: the work runs after the caller's. Fails
  // only as start does, when a new thread was needed.
  [[nodiscard]] Status start_after_current(std::function<void()> work);

  // A thread for work that exists only later, asked for now (on the calling
  // thread after its current work when `after_current`, as
  // start_after_current does): a caller that must not begin what the work
  // would follow (a child process nobody would read) when the system refuses
  // the thread learns it first. The thread runs the work handed to the
  // reservation, or nothing once the reservation goes without any; either
  // must happen before the caller's current work ends.
  [[nodiscard]] Result<ThreadReservation> reserve(bool after_current = false);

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

class ThreadReservation {
 public:
  ThreadReservation(ThreadReservation&&) noexcept = default;
  ThreadReservation& operator=(ThreadReservation&&) = delete;
  ThreadReservation(const ThreadReservation&) = delete;
  ThreadReservation& operator=(const ThreadReservation&) = delete;
  // Lets the thread go without work.
  ~ThreadReservation();

  // Hands the thread its work; once only.
  void run(std::function<void()> work);

 private:
  friend class BackgroundThreads;
  using Handed = std::promise<std::function<void()>>;
  explicit ThreadReservation(std::shared_ptr<Handed> handed) : handed_(std::move(handed)) {}

  std::shared_ptr<Handed> handed_;
};

}  // namespace dovex
