/*
 * Passes events from pushing threads to a consumer in batches, bounded by count and bytes, with
 * one mutex over all shared state. A push answers true when the consumer needs waking; take then
 * empties the queue batch by batch and lets waiting pushes go on. After close, a push drops its
 * event and answers false.
 */
#include "util/page_event_queue.hpp"

namespace dovex {

namespace {

std::size_t size_of(const PageEvent& event) { return event.name.size() + event.payload.size(); }

}  // namespace

bool PageEventQueue::full_locked() const {
  return events_.size() >= limits_.queued_events || bytes_ >= limits_.queued_bytes;
}

bool PageEventQueue::push(PageEvent event, EventAdmission admission) {
  std::unique_lock lock(mutex_);
  if (admission == EventAdmission::WaitForRoom) {
    room_.wait(lock, [&] { return closed_ || !full_locked(); });
  }
  if (closed_) return false;
  bytes_ += size_of(event);
  events_.push_back(std::move(event));
  if (wake_asked_) return false;
  wake_asked_ = true;
  return true;
}

PageEventQueue::Batch PageEventQueue::take() {
  Batch batch;
  {
    std::lock_guard lock(mutex_);
    std::size_t bytes = 0;
    while (!events_.empty() && batch.events.size() < limits_.batch_events) {
      const std::size_t size = size_of(events_.front());
      // The first event is taken whatever its size; otherwise one larger than batch_bytes would
      // block the queue for good.
      if (!batch.events.empty() && bytes + size > limits_.batch_bytes) break;
      bytes += size;
      bytes_ -= size;
      batch.events.push_back(std::move(events_.front()));
      events_.pop_front();
    }
    batch.more = !events_.empty();
    // Left empty: the next push wakes the consumer. Otherwise it comes again
    // by itself, and pushes meanwhile need not wake it.
    wake_asked_ = batch.more;
  }
  // One batch may make room for several waiting pushes.
  if (!batch.events.empty()) room_.notify_all();
  return batch;
}

bool PageEventQueue::empty() const {
  std::lock_guard lock(mutex_);
  return events_.empty();
}

void PageEventQueue::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    events_.clear();
    bytes_ = 0;
  }
  room_.notify_all();
}

}  // namespace dovex
