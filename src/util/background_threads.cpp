#include "util/background_threads.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "util/thread_start.hpp"

namespace dovex {

namespace {

// The work a thread held by a BackgroundThreads runs after its current work,
// and the owner it belongs to; empty on every other thread.
struct FollowingWork {
  const BackgroundThreads* owner = nullptr;
  std::vector<std::function<void()>> queued;
};
thread_local FollowingWork following_work;

}  // namespace

BackgroundThreads::~BackgroundThreads() {
  join_all();
}

Status BackgroundThreads::start(std::function<void()> work) {
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(mutex_);
  auto thread = start_thread([this, work = std::move(work), finished] {
    // Set however the work ends; an exception escaping it ends the program anyway.
    struct MarkFinished {
      std::atomic<bool>& flag;
      ~MarkFinished() { flag.store(true); }
    } mark{*finished};
    following_work.owner = this;
    work();
    while (!following_work.queued.empty()) {
      auto next = std::move(following_work.queued.front());
      following_work.queued.erase(following_work.queued.begin());
      next();
    }
  });
  // The new work starts before finished threads are joined: one that has
  // finished may still wait for a processor to end, and on a busy machine
  // that wait would come before the new work.
  join_finished_locked();
  if (!thread) return fail(std::move(thread.error()));
  threads_.push_back({std::move(*thread), std::move(finished)});
  return {};
}

Status BackgroundThreads::start_after_current(std::function<void()> work) {
  if (following_work.owner != this) return start(std::move(work));
  following_work.queued.push_back(std::move(work));
  return {};
}

Result<ThreadReservation> BackgroundThreads::reserve(bool after_current) {
  auto handed = std::make_shared<ThreadReservation::Handed>();
  auto waiting = [work = handed->get_future().share()] {
    if (const std::function<void()>& taken = work.get()) taken();
  };
  DOVEX_CHECK(after_current ? start_after_current(waiting) : start(waiting));
  return ThreadReservation(std::move(handed));
}

ThreadReservation::~ThreadReservation() {
  if (handed_) handed_->set_value({});
}

void ThreadReservation::run(std::function<void()> work) {
  std::exchange(handed_, nullptr)->set_value(std::move(work));
}

// A thread marked finished has only its last instructions left, so joining it
// here, under the lock, never waits for work.
void BackgroundThreads::join_finished_locked() {
  for (auto entry = threads_.begin(); entry != threads_.end();) {
    if (entry->finished->load()) {
      entry->thread.join();
      entry = threads_.erase(entry);
    } else {
      ++entry;
    }
  }
}

bool BackgroundThreads::join_started() {
  std::list<Entry> taken;
  {
    std::lock_guard lock(mutex_);
    taken.swap(threads_);
  }
  for (auto& entry : taken) entry.thread.join();
  return !taken.empty();
}

std::size_t BackgroundThreads::held_count() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

std::size_t BackgroundThreads::working_count() const {
  std::lock_guard lock(mutex_);
  return std::ranges::count_if(threads_,
                               [](const Entry& entry) { return !entry.finished->load(); });
}

}  // namespace dovex
