/*
 * Exercises a bounded queue that carries events from a producing thread to a page that drains it
 * in batches. A push either waits for room or is admitted at once, and its result says whether the
 * consumer has to be woken. A take answers a batch limited by count and bytes, plus a flag telling
 * that events are left. Closing the queue releases a waiting producer and discards events. Each
 * test makes one limit small and the others large, so that only the behaviour in question can
 * show.
 */
#include "util/page_event_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace dovex {
namespace {

PageEvent line(int n) { return {"execution-stdout", std::to_string(n)}; }

std::vector<std::string> payloads(const std::vector<PageEvent>& events) {
  std::vector<std::string> out;
  for (const PageEvent& event : events) out.push_back(event.payload);
  return out;
}

TEST(PageEventQueueTest, AReaderAheadOfThePageWaitsWithinTheBoundAndEveryLineArrivesInOrder) {
  constexpr int kLines = 100'000;
  constexpr std::size_t kBound = 64;
  PageEventQueue queue({.queued_events = kBound, .queued_bytes = 1 << 30, .batch_events = 16,
                        .batch_bytes = 1 << 30});
  std::atomic<int> pushed = 0;
  // Declared after the queue and the counter, so it is joined before either is destroyed. The loop
  // below leaves only once all lines are taken, so no push is still waiting for room at that join.
  std::jthread reader([&] {
    for (int n = 0; n < kLines; ++n) {
      queue.push(line(n), EventAdmission::WaitForRoom);
      pushed.store(n + 1);
    }
  });
  int taken = 0;
  bool in_order = true, within_bound = true, within_batch = true;
  while (taken < kLines) {
    PageEventQueue::Batch batch = queue.take();
    within_batch = within_batch && batch.events.size() <= 16;
    for (const PageEvent& event : batch.events) in_order = in_order && event == line(taken++);
    // The counter rises only after a push has returned, so it never runs ahead of the queue.
    // Whatever was pushed but not yet taken must still be queued: with 16 taken, it may read at
    // most 80.
    within_bound = within_bound && static_cast<std::size_t>(pushed.load()) <= taken + kBound;
    if (batch.events.empty()) std::this_thread::yield();
  }
  EXPECT_TRUE(in_order);
  EXPECT_TRUE(within_bound);
  EXPECT_TRUE(within_batch);
  EXPECT_TRUE(queue.empty());
}

TEST(PageEventQueueTest, EventsFromThePagesOwnThreadNeverWaitAndKeepTheirPlace) {
  PageEventQueue queue({.queued_events = 4, .queued_bytes = 1 << 20, .batch_events = 100,
                        .batch_bytes = 1 << 20});
  // The thread that empties the queue adds ten times the bound: waiting would never end.
  for (int n = 0; n < 40; ++n) queue.push(line(n), EventAdmission::Always);
  PageEventQueue::Batch batch = queue.take();
  ASSERT_EQ(batch.events.size(), 40u);
  EXPECT_EQ(batch.events.front(), line(0));
  EXPECT_EQ(batch.events.back(), line(39));
  EXPECT_FALSE(batch.more);
}

TEST(PageEventQueueTest, ABatchStopsAtItsCountOrItsBytesButTakesAnOversizedEventAlone) {
  struct Case {
    const char* name;
    std::vector<std::size_t> sizes;
    std::vector<std::size_t> batches;  // the number of events each take answers
  };
  // With 100 bytes a batch, 40 + 40 fits but a third 40 would make 120, so two go; then 40 + 10
  // go, as 90 more would make 140; then 90 goes alone. The 500 can share with neither neighbour,
  // yet must still come out, or the queue would be stuck behind it.
  const Case cases[] = {
      {"count", {1, 1, 1, 1, 1, 1, 1}, {3, 3, 1}},
      {"bytes", {40, 40, 40, 10, 90}, {2, 2, 1}},
      {"one event beyond the byte limit", {10, 500, 10}, {1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageEventQueue queue({.queued_events = 100, .queued_bytes = 1 << 20, .batch_events = 3,
                          .batch_bytes = 100});
    for (std::size_t size : c.sizes) {
      queue.push({"", std::string(size, 'x')}, EventAdmission::WaitForRoom);
    }
    std::vector<std::size_t> batches;
    for (;;) {
      PageEventQueue::Batch batch = queue.take();
      if (batch.events.empty()) break;
      batches.push_back(batch.events.size());
      // Nothing else touches the queue here, so the flag can be compared with its state after the
      // take.
      EXPECT_EQ(batch.more, !queue.empty());
    }
    EXPECT_EQ(batches, c.batches);
  }
}

TEST(PageEventQueueTest, OnlyThePushAfterTheQueueWasLeftEmptyWakesTheConsumer) {
  // A batch of two leaves the third event behind, which gives the state between full and empty
  // that the wake rule depends on.
  PageEventQueue queue({.queued_events = 100, .queued_bytes = 1 << 20, .batch_events = 2,
                        .batch_bytes = 1 << 20});
  EXPECT_TRUE(queue.push(line(0), EventAdmission::Always));
  EXPECT_FALSE(queue.push(line(1), EventAdmission::Always));
  EXPECT_FALSE(queue.push(line(2), EventAdmission::WaitForRoom));
  // Events are left: the consumer comes back by itself, so nobody wakes it.
  EXPECT_TRUE(queue.take().more);
  EXPECT_FALSE(queue.push(line(3), EventAdmission::Always));
  EXPECT_EQ(payloads(queue.take().events), (std::vector<std::string>{"2", "3"}));
  // The take before this emptied the queue, so the consumer has no reason to return by itself and
  // this push must report a wake again.
  EXPECT_TRUE(queue.push(line(4), EventAdmission::Always));
}

TEST(PageEventQueueTest, ClosingLetsAWaitingReaderGoAndDropsWhatComesLater) {
  PageEventQueue queue({.queued_events = 2, .queued_bytes = 1 << 20, .batch_events = 10,
                        .batch_bytes = 1 << 20});
  queue.push(line(0), EventAdmission::Always);
  queue.push(line(1), EventAdmission::Always);
  std::atomic<bool> started = false, returned = false;
  std::jthread reader([&] {
    started = true;
    queue.push(line(2), EventAdmission::WaitForRoom);  // full: waits until the page goes
    returned = true;
  });
  while (!started) std::this_thread::yield();
  // The started flag is set before the push, so it cannot prove that the reader is blocked. A slow
  // reader does not fail the check below, since it has not returned either.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // most likely waiting by now
  EXPECT_FALSE(returned);
  queue.close();
  reader.join();
  EXPECT_TRUE(returned);
  EXPECT_FALSE(queue.push(line(3), EventAdmission::WaitForRoom));
  // The two events queued before the close are gone as well, not just the ones pushed after it.
  EXPECT_TRUE(queue.empty());
  EXPECT_TRUE(queue.take().events.empty());
}

}  // namespace
}  // namespace dovex
