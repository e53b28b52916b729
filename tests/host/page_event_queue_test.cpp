#include "host/page_event_queue.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace dovex {
namespace {

PageEvent line(int n) {
  return {"execution-stdout", std::to_string(n)};
}

std::vector<std::string> payloads(const std::vector<PageEvent>& events) {
  std::vector<std::string> out;
  for (const PageEvent& event : events) out.push_back(event.payload);
  return out;
}

TEST(PageEventQueueTest, AReaderAheadOfThePageWaitsWithinTheBoundAndEveryLineArrivesInOrder) {
  constexpr int kLines = 100'000;
  constexpr std::size_t kBound = 64;
  PageEventQueue queue({.queued_events = kBound,
                        .queued_bytes = 1 << 30,
                        .batch_events = 16,
                        .batch_bytes = 1 << 30});
  std::atomic<int> pushed = 0;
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
    within_bound = within_bound && static_cast<std::size_t>(pushed.load()) <= taken + kBound;
    if (batch.events.empty()) std::this_thread::yield();
  }
  EXPECT_TRUE(in_order);
  EXPECT_TRUE(within_bound);
  EXPECT_TRUE(within_batch);
  EXPECT_TRUE(queue.empty());
}

// Lines handed over in runs, as a run's reader reads them together, arrive
// whole and in order within the bound, with a consumer that takes only when it
// is woken or told to come again: a wake-up owed before a wait for room is
// never lost.
TEST(PageEventQueueTest, RunsOfLinesArriveInOrderToAConsumerThatComesOnlyWhenWoken) {
  constexpr int kLines = 50'000;
  constexpr int kRun = 150;  // more than the bound: a run waits for room part way
  constexpr std::size_t kBound = 64;
  PageEventQueue queue({.queued_events = kBound,
                        .queued_bytes = 1 << 30,
                        .batch_events = 16,
                        .batch_bytes = 1 << 30});
  std::mutex mutex;
  std::condition_variable woken_changed;
  bool woken = false;
  std::atomic<int> pushed = 0;
  std::jthread reader([&] {
    std::vector<std::string> run;
    for (int first = 0; first < kLines; first += kRun) {
      run.clear();
      for (int n = first; n < std::min(first + kRun, kLines); ++n) run.push_back(line(n).payload);
      for (std::size_t done = 0; done < run.size();) {
        const auto result = queue.push_some("execution-stdout", std::span(run).subspan(done),
                                            EventAdmission::WaitForRoom);
        done += result.taken;
        pushed.store(first + static_cast<int>(done));
        if (result.wake) {
          std::lock_guard lock(mutex);
          woken = true;
          woken_changed.notify_one();
        }
      }
    }
  });
  int taken = 0;
  bool in_order = true, within_bound = true;
  while (taken < kLines) {
    {
      std::unique_lock lock(mutex);
      if (!woken_changed.wait_for(lock, std::chrono::seconds(20), [&] { return woken; })) {
        ADD_FAILURE() << "the consumer was never woken after line " << taken;
        queue.close();
        break;
      }
      woken = false;
    }
    for (bool more = true; more;) {
      PageEventQueue::Batch batch = queue.take();
      for (const PageEvent& event : batch.events) in_order = in_order && event == line(taken++);
      within_bound = within_bound && static_cast<std::size_t>(pushed.load()) <= taken + kBound;
      more = batch.more;
    }
  }
  EXPECT_TRUE(in_order);
  EXPECT_TRUE(within_bound);
  EXPECT_EQ(taken, kLines);
}

TEST(PageEventQueueTest, EventsFromThePagesOwnThreadNeverWaitAndKeepTheirPlace) {
  PageEventQueue queue(
      {.queued_events = 4, .queued_bytes = 1 << 20, .batch_events = 100, .batch_bytes = 1 << 20});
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
  const Case cases[] = {
      {"count", {1, 1, 1, 1, 1, 1, 1}, {3, 3, 1}},
      {"bytes", {40, 40, 40, 10, 90}, {2, 2, 1}},
      {"one event beyond the byte limit", {10, 500, 10}, {1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageEventQueue queue(
        {.queued_events = 100, .queued_bytes = 1 << 20, .batch_events = 3, .batch_bytes = 100});
    for (std::size_t size : c.sizes) {
      queue.push({"", std::string(size, 'x')}, EventAdmission::WaitForRoom);
    }
    std::vector<std::size_t> batches;
    for (;;) {
      PageEventQueue::Batch batch = queue.take();
      if (batch.events.empty()) break;
      batches.push_back(batch.events.size());
      EXPECT_EQ(batch.more, !queue.empty());
    }
    EXPECT_EQ(batches, c.batches);
  }
}

TEST(PageEventQueueTest, OnlyThePushAfterTheQueueWasLeftEmptyWakesTheConsumer) {
  PageEventQueue queue(
      {.queued_events = 100, .queued_bytes = 1 << 20, .batch_events = 2, .batch_bytes = 1 << 20});
  EXPECT_TRUE(queue.push(line(0), EventAdmission::Always));
  EXPECT_FALSE(queue.push(line(1), EventAdmission::Always));
  EXPECT_FALSE(queue.push(line(2), EventAdmission::WaitForRoom));
  // Events are left: the consumer comes back by itself, so nobody wakes it.
  EXPECT_TRUE(queue.take().more);
  EXPECT_FALSE(queue.push(line(3), EventAdmission::Always));
  EXPECT_EQ(payloads(queue.take().events), (std::vector<std::string>{"2", "3"}));
  EXPECT_TRUE(queue.push(line(4), EventAdmission::Always));
}

TEST(PageEventQueueTest, ClosingLetsAWaitingReaderGoAndDropsWhatComesLater) {
  PageEventQueue queue(
      {.queued_events = 2, .queued_bytes = 1 << 20, .batch_events = 10, .batch_bytes = 1 << 20});
  queue.push(line(0), EventAdmission::Always);
  queue.push(line(1), EventAdmission::Always);
  std::atomic<bool> started = false, returned = false;
  std::jthread reader([&] {
    started = true;
    queue.push(line(2), EventAdmission::WaitForRoom);  // full: waits until the page goes
    returned = true;
  });
  while (!started) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // most likely waiting by now
  EXPECT_FALSE(returned);
  queue.close();
  reader.join();
  EXPECT_TRUE(returned);
  EXPECT_FALSE(queue.push(line(3), EventAdmission::WaitForRoom));
  EXPECT_TRUE(queue.empty());
  EXPECT_TRUE(queue.take().events.empty());
}

// Batches of 100 lines and a queue bound of `bound` lines, bytes never the limit.
PageEventLimits flood_limits(std::size_t bound) {
  return {
      .queued_events = bound, .queued_bytes = 1 << 30, .batch_events = 100, .batch_bytes = 1 << 30};
}

// A window handing its queue to a page in another process, in simulated time
// (microseconds): an evaluation reaches the page half a round trip after it
// is sent, runs after those before it for `cost_us`, and its answer is back
// half a round trip after it ran. The window sends whatever DeliveryPace lets
// go whenever it is asked: when woken, at its timer, at an answer.
class SimulatedWindow {
 public:
  struct Page {
    std::int64_t round_trip_us;
    std::int64_t cost_us;
  };
  struct Evaluation {
    std::int64_t sent, starts, ends, answered;
    std::vector<PageEvent> events;
  };
  SimulatedWindow(PageEventLimits limits, Page page) : queue_(limits), page_(page) {}

  std::int64_t now() const { return now_; }
  const std::vector<Evaluation>& evaluations() const { return sent_; }
  std::size_t queued() const { return pushed_ - taken_; }
  int most_in_flight() const { return most_in_flight_; }

  // The user presses a button in the window.
  void input() { pace_.input(now_); }

  // A reader faster than the page: it comes back every millisecond and fills
  // the queue up to `bound` again, until `lines` lines are in. `each_time`
  // runs at each of its visits.
  void flood(
      std::size_t lines, std::size_t bound, const std::function<void()>& each_time = [] {}) {
    std::size_t pushed = 0;
    while (pushed < lines) {
      while (pushed < lines && queued() < bound) push(line(pushed++));
      each_time();
      run_until(now_ + 1'000);
    }
  }

  void push(PageEvent event) {
    ++pushed_;
    // The first push after the queue was left empty wakes the window.
    if (queue_.push(std::move(event), EventAdmission::Always)) deliver();
  }

  // Moves time on to the next answer or timer, or to `until` when neither
  // comes before it, and acts on what came.
  void run_until(std::int64_t until) {
    for (;;) {
      const std::int64_t answer = answered_ < sent_.size() ? sent_[answered_].answered : -1;
      std::int64_t next = timer_;
      if (answer >= 0 && (next < 0 || answer <= next)) next = answer;
      if (next < 0 || next > until) break;
      now_ = next;
      if (next == answer) {
        ++answered_;
        pace_.answered();
      }
      deliver();
    }
    now_ = std::max(now_, until);
  }
  // Until nothing is under way or due.
  void run_out() { run_until(INT64_MAX / 2); }

  std::vector<PageEvent> shown() const {
    std::vector<PageEvent> shown;
    for (std::size_t at = 0; at < answered_; ++at) {
      shown.insert(shown.end(), sent_[at].events.begin(), sent_[at].events.end());
    }
    return shown;
  }

 private:
  void deliver() {
    for (;;) {
      const DeliveryPace::Next next = pace_.next(now_, queue_.waiting());
      timer_ = next.kind == DeliveryPace::Next::Kind::WaitUntil ? next.at_us : -1;
      if (next.kind != DeliveryPace::Next::Kind::Send) return;
      PageEventQueue::Batch batch = queue_.take();
      taken_ += batch.events.size();
      pace_.sent(now_);
      most_in_flight_ = std::max(most_in_flight_, pace_.in_flight());
      const std::int64_t free = sent_.empty() ? 0 : sent_.back().ends;
      const std::int64_t starts = std::max(now_ + page_.round_trip_us / 2, free);
      sent_.push_back({now_, starts, starts + page_.cost_us,
                       starts + page_.cost_us + page_.round_trip_us / 2, std::move(batch.events)});
    }
  }

  PageEventQueue queue_;
  const Page page_;
  DeliveryPace pace_;
  std::vector<Evaluation> sent_;
  std::size_t answered_ = 0, pushed_ = 0, taken_ = 0;
  std::int64_t now_ = 0;
  std::int64_t timer_ = -1;
  int most_in_flight_ = 0;
};

// A flood: the reader is faster than the page, so the queue is refilled to
// its bound whenever anything happens. The page runs one batch after another
// without waiting for the round trip of each, at most the pace's evaluations
// are under way, and every line reaches the page in order, the run's end last.
TEST(DeliveryPaceTest, AFloodKeepsThePageBusyAndEveryLineArrivesInOrderBeforeTheEnd) {
  constexpr std::size_t kLines = 20'000;
  constexpr std::size_t kBound = 400;
  const PageEventLimits limits = flood_limits(kBound);
  struct Case {
    const char* what;
    SimulatedWindow::Page page;
  };
  const Case cases[] = {
      {"a round trip as long as a batch's work", {.round_trip_us = 10'000, .cost_us = 10'000}},
      {"a round trip twice a batch's work", {.round_trip_us = 40'000, .cost_us = 20'000}},
      {"a round trip shorter than a batch's work", {.round_trip_us = 2'000, .cost_us = 5'000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimulatedWindow window(limits, c.page);
    window.flood(kLines, kBound);
    window.push({"execution-done", "{}"});
    window.run_out();

    const std::vector<PageEvent> shown = window.shown();
    ASSERT_EQ(shown.size(), kLines + 1);
    bool in_order = true;
    for (std::size_t n = 0; n < kLines; ++n) in_order = in_order && shown[n] == line(n);
    EXPECT_TRUE(in_order);
    EXPECT_EQ(shown.back().name, "execution-done");
    EXPECT_LE(window.most_in_flight(), DeliveryLimits{}.in_flight);
    // Whole batches all the way: once the first line's own evaluation is
    // past, the page never sat idle between two of them.
    const auto& runs = window.evaluations();
    std::int64_t idle_us = 0;
    for (std::size_t at = 2; at + 1 < runs.size(); ++at) {
      idle_us += runs[at].starts - runs[at - 1].ends;
    }
    EXPECT_EQ(idle_us, 0);
  }
}

// A trickle: a line every millisecond. Lines that come together wait for one
// another, so the page gets at most one evaluation per frame, and none waits
// longer than a frame and the evaluations under way before it reaches the page.
TEST(DeliveryPaceTest, ATrickleOfLinesGoesAtMostOncePerFrameAndNoLineWaitsLonger) {
  const PageEventLimits limits{
      .queued_events = 1000, .queued_bytes = 1 << 30, .batch_events = 100, .batch_bytes = 1 << 30};
  SimulatedWindow window(limits, {.round_trip_us = 4'000, .cost_us = 500});
  constexpr std::size_t kLines = 1'000;
  std::vector<std::int64_t> pushed_at;
  for (std::size_t n = 0; n < kLines; ++n) {
    pushed_at.push_back(window.now());
    window.push(line(n));
    window.run_until(window.now() + 1'000);
  }
  window.run_out();
  const std::vector<PageEvent> shown = window.shown();
  ASSERT_EQ(shown.size(), kLines);
  const auto& runs = window.evaluations();
  const std::int64_t frame = DeliveryLimits{}.frame_us;
  std::size_t next_line = 0;
  for (std::size_t at = 0; at < runs.size(); ++at) {
    SCOPED_TRACE(at);
    if (at > 0) {
      EXPECT_GE(runs[at].sent - runs[at - 1].sent, frame);
    }
    for (const PageEvent& event : runs[at].events) {
      EXPECT_EQ(event, line(next_line));
      EXPECT_LE(runs[at].sent - pushed_at[next_line], frame);
      ++next_line;
    }
  }
}

// The user's input during a flood: no batch goes while one is held (the
// page answers the input behind only those under way), delivery goes on
// right after, and every line still arrives in order. A press within a hold
// makes it last from that press on; a key kept down (a press every 30 ms)
// still lets a batch go every two holds.
TEST(DeliveryPaceTest, ABatchWaitsWhileTheUsersInputIsAnsweredAndTheFloodGoesOnAfter) {
  constexpr std::size_t kLines = 60'000;
  constexpr std::size_t kBound = 400;
  const PageEventLimits limits = flood_limits(kBound);
  SimulatedWindow window(limits, {.round_trip_us = 4'000, .cost_us = 2'000});
  const std::int64_t hold = DeliveryLimits{}.input_hold_us;
  // A click, a second press within the first's hold, then a key kept down.
  std::vector<std::int64_t> presses = {100'000, 300'000, 300'000 + hold / 2};
  constexpr std::int64_t kKeyDown = 500'000, kKeyUp = 1'000'000;
  for (std::int64_t at = kKeyDown; at < kKeyUp; at += 30'000) presses.push_back(at);
  std::size_t pressed = 0;
  window.flood(kLines, kBound, [&] {
    if (pressed < presses.size() && window.now() >= presses[pressed]) {
      window.input();
      ++pressed;
    }
  });
  window.run_out();
  ASSERT_EQ(pressed, presses.size());

  const std::vector<PageEvent> shown = window.shown();
  ASSERT_EQ(shown.size(), kLines);
  bool in_order = true;
  for (std::size_t n = 0; n < kLines; ++n) in_order = in_order && shown[n] == line(n);
  EXPECT_TRUE(in_order);
  const auto sends_in = [&](std::int64_t from, std::int64_t until) {
    std::vector<std::int64_t> sends;
    for (const auto& evaluation : window.evaluations()) {
      if (evaluation.sent >= from && evaluation.sent < until) sends.push_back(evaluation.sent);
    }
    return sends;
  };
  // Held from each press (the reader comes back every millisecond, so a press
  // is seen within one) until a hold after the last press within it.
  const std::vector<std::pair<std::int64_t, std::int64_t>> held = {
      {presses[0] + 1'000, presses[0] + hold}, {presses[1] + 1'000, presses[2] + hold}};
  for (const auto& [from, until] : held) {
    SCOPED_TRACE(from);
    EXPECT_TRUE(sends_in(from, until).empty());
    EXPECT_FALSE(sends_in(until, until + 1'000).empty());
  }
  const std::vector<std::int64_t> key_down = sends_in(kKeyDown, kKeyUp);
  ASSERT_FALSE(key_down.empty());
  EXPECT_LE(key_down.front() - kKeyDown, 2 * hold + 1'000);
  for (std::size_t at = 1; at < key_down.size(); ++at) {
    EXPECT_LE(key_down[at] - key_down[at - 1], 2 * hold + 1'000) << "send " << at;
  }
}

TEST(LastStringMemberTest, CutsAnObjectBeforeItsLastMemberWhenThatIsAString) {
  struct Case {
    const char* payload;
    const char* rest;  // nullptr: not cut
    const char* key;
    const char* value;
  };
  const std::vector<Case> cases = {
      {R"({"scriptId":"a","data":"x\n"})", R"({"scriptId":"a")", R"("data")", R"("x\n")"},
      {R"({"data":"x"})", "{", R"("data")", R"("x")"},
      {R"({"data":""})", "{", R"("data")", R"("")"},
      // Quotes and backslashes inside the strings.
      {R"({"id":"a\"b","data":"say \"hi\""})", R"({"id":"a\"b")", R"("data")", R"("say \"hi\"")"},
      {R"({"id":"a","data":"ends in \\"})", R"({"id":"a")", R"("data")", R"("ends in \\")"},
      {R"({"id":"a","data":"\\\"q"})", R"({"id":"a")", R"("data")", R"("\\\"q")"},
      {R"({"nested":{"k":"v"},"data":"x"})", R"({"nested":{"k":"v"})", R"("data")", R"("x")"},
      {R"({"a\"b":"x"})", "{", R"("a\"b")", R"("x")"},
      // Not an object ending in a string member.
      {R"({"id":"a","n":1})", nullptr, nullptr, nullptr},
      {R"({"id":"a","list":["x"]})", nullptr, nullptr, nullptr},
      {R"({"id":{"data":"x"}})", nullptr, nullptr, nullptr},
      {R"(["a","b"])", nullptr, nullptr, nullptr},
      {R"("text")", nullptr, nullptr, nullptr},
      {"null", nullptr, nullptr, nullptr},
      {"{}", nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    const auto cut = last_string_member(c.payload);
    if (!c.rest) {
      EXPECT_FALSE(cut) << c.payload;
      continue;
    }
    ASSERT_TRUE(cut) << c.payload;
    EXPECT_EQ(cut->rest, std::string_view(c.rest)) << c.payload;
    EXPECT_EQ(cut->key, std::string_view(c.key)) << c.payload;
    EXPECT_EQ(cut->value, std::string_view(c.value)) << c.payload;
  }
}

// A line of a run's output, as the core writes its payload, and a run's end.
PageEvent out(const char* id, const char* data) {
  return PageEvent{"execution-stdout", fmt::format(R"({{"scriptId":"{}","data":"{}"}})", id, data)};
}
const PageEvent done{"execution-done", R"({"scriptId":"a","status":"success"})"};

// The script's argument is JSON that the page reads back into the same events
// in the same order: a name is given once for events in a row of that name,
// payloads that differ only in their last string go as what they share and the
// strings, and the same name later on starts a pair of its own.
TEST(PageEventsScriptTest, GroupsEventsInARowAndKeepsTheirOrder) {
  struct Case {
    const char* what;
    std::vector<PageEvent> events;
    const char* script;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, "window.__DOVEX__.emitRuns([]);"},
      {"one",
       {done},
       R"(window.__DOVEX__.emitRuns(["execution-done",[{"scriptId":"a","status":"success"}]]);)"},
      {"payloads that are not objects",
       {line(1), line(2), line(3)},
       R"(window.__DOVEX__.emitRuns(["execution-stdout",[1,2,3]]);)"},
      {"a run's lines, its end, more lines",
       {out("a", "x"), out("a", "y\\n"), done, out("a", "z"), out("a", "w")},
       R"(window.__DOVEX__.emitRuns(["execution-stdout",{"base":{"scriptId":"a"},"key":"data","text":"xy\n","lengths":[1,2]},)"
       R"("execution-done",[{"scriptId":"a","status":"success"}],)"
       R"("execution-stdout",{"base":{"scriptId":"a"},"key":"data","text":"zw","lengths":[1,1]}]);)"},
      {"two runs' lines taking turns",
       {out("a", "1"), out("b", "2"), out("a", "3")},
       R"(window.__DOVEX__.emitRuns(["execution-stdout",[{"scriptId":"a","data":"1"},{"scriptId":"b","data":"2"},{"scriptId":"a","data":"3"}]]);)"},
      {"one line, then another run's lines",
       {out("a", "1"), out("b", "2"), out("b", "3")},
       R"(window.__DOVEX__.emitRuns(["execution-stdout",[{"scriptId":"a","data":"1"}],)"
       R"("execution-stdout",{"base":{"scriptId":"b"},"key":"data","text":"23","lengths":[1,1]}]);)"},
      {"lengths as a page counts them: escapes, two to four bytes, beyond the basic plane",
       {out("a", R"(\"q\\\t\u001b)"), out("a", "é€"), out("a", "😀"), out("a", R"(\ud83d\ude00)"),
        out("a", "")},
       R"(window.__DOVEX__.emitRuns(["execution-stdout",{"base":{"scriptId":"a"},"key":"data",)"
       R"("text":"\"q\\\t\u001bé€😀\ud83d\ude00","lengths":[5,2,2,2,0]}]);)"},
      {"a name that needs escaping",
       {{"odd\"name\n", R"("x")"}},
       R"(window.__DOVEX__.emitRuns(["odd\"name\n",["x"]]);)"},
  };
  for (const Case& c : cases) EXPECT_EQ(page_events_script(c.events), c.script) << c.what;
}

// The same batch as two strings: the runs without the alike payloads' texts,
// and those texts decoded, run after run. Strings that a call's argument
// cannot carry as text, and batches with little text, go as the script.
TEST(PageEventsCallTest, CarriesTheRunsTextsDecodedAndApartOrFallsBackToTheScript) {
  struct Case {
    const char* what;
    std::vector<PageEvent> events;
    std::size_t min_text;
    std::optional<PageEventsCall> call;
  };
  const std::vector<Case> cases = {
      {"escapes, two to four bytes, a pair of escapes beyond the basic plane; a lone payload; "
       "another run",
       {out("a", R"(\"q\\\/\t\u001b\r\n)"), out("a", "é€"), out("a", "😀"),
        out("a", R"(\ud83d\ude00)"), out("a", ""), done, out("b", "1"), out("b", "2")},
       0,
       PageEventsCall{
           R"(["execution-stdout",{"base":{"scriptId":"a"},"key":"data","span":14,"lengths":[8,2,2,2,0]},)"
           R"("execution-done",[{"scriptId":"a","status":"success"}],)"
           R"("execution-stdout",{"base":{"scriptId":"b"},"key":"data","span":2,"lengths":[1,1]}])",
           "\"q\\/\t\x1b\r\né€😀😀12"}},
      {"text of the least size",
       {out("a", "abcd"), out("a", "efgh")},
       8,
       PageEventsCall{
           R"(["execution-stdout",{"base":{"scriptId":"a"},"key":"data","span":8,"lengths":[4,4]}])",
           "abcdefgh"}},
      {"less text than asked", {out("a", "abcd"), out("a", "efgh")}, 9, std::nullopt},
      {"a NUL", {out("a", "x"), out("a", R"(\u0000)")}, 0, std::nullopt},
      {"half of a pair", {out("a", "x"), out("a", R"(\ud83d)")}, 0, std::nullopt},
      {"the other half alone", {out("a", "x"), out("a", R"(\ude00y)")}, 0, std::nullopt},
      {"half of a pair before another escape",
       {out("a", "x"), out("a", R"(\ud83d\u0041)")},
       0,
       std::nullopt},
  };
  for (const Case& c : cases) {
    const auto delivery = page_events(c.events, c.min_text);
    const auto* call = std::get_if<PageEventsCall>(&delivery);
    ASSERT_EQ(call != nullptr, c.call.has_value()) << c.what;
    if (!call) {
      EXPECT_EQ(std::get<std::string>(delivery), page_events_script(c.events)) << c.what;
      continue;
    }
    EXPECT_EQ(call->runs, c.call->runs) << c.what;
    EXPECT_EQ(call->text, c.call->text) << c.what;
  }
}

}  // namespace
}  // namespace dovex
