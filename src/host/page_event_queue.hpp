#pragma once

// The events waiting for one window's page. Any thread adds to it; the
// window's own thread takes them out in batches, one script evaluation per
// batch, so a run printing many lines costs the page one task per batch
// instead of one per line. DeliveryPace says when the next batch goes.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace dovex {

struct PageEvent {
  std::string name;
  std::string payload;  // compact JSON text

  bool operator==(const PageEvent&) const = default;
};

// A payload that is a JSON object whose last member's value is a string, cut
// into the object without that member, the member's key and its value (each
// as JSON text: `rest` still lacks its closing brace).
struct LastStringMember {
  std::string_view rest;   // `{"scriptId":"a"` of `{"scriptId":"a","data":"x\n"}`; `{` alone
  std::string_view key;    // `"data"`
  std::string_view value;  // `"x\n"`
};
std::optional<LastStringMember> last_string_member(std::string_view payload);

// A batch as the script that hands it to a page: one call of the page's
// window.__DOVEX__.emitRuns, whose argument lists the events in order as
// pairs of a name and the events of that name in a row, either
//   [payload, payload, ...]
// or, for payloads that differ only in their last member's string,
//   {"base": {the members they share}, "key": "data", "text": "xy...",
//    "lengths": [1, 1, ...]}
// with the strings joined into one text and the length of each (in UTF-16
// units, as the page slices it). A run's output is thousands of lines of one
// run in a row: reading the name and the run's id again for each line was
// most of the page's time, and a string per line most of what remained for
// a page that wants the lines' text together anyway.
// While a page is still loading it has no bridge yet; the call then fails and
// the batch is dropped.
std::string page_events_script(const std::vector<PageEvent>& events);

// The same batch as a call of window.__DOVEX__.emitRuns(JSON.parse(runs),
// text) with two string arguments: the page reads a script's string literal
// character by character (each line's escaped line feed sends it down its
// slow path), which was a quarter of its time during a flood of output,
// where an argument arrives as a string whole. `runs` is the argument above
// but for the alike payloads' strings: each such run has "span", the length
// of its strings joined (UTF-16 units), in place of "text", and `text` holds
// those strings decoded and joined, run after run.
struct PageEventsCall {
  std::string runs;
  std::string text;  // UTF-8
};

// A batch as a call when its alike payloads' strings come to `min_text`
// bytes or more (a small batch costs the page less as a script) and each can
// go as text (not a NUL, nor half of a surrogate pair); else as the script.
std::variant<std::string, PageEventsCall> page_events(const std::vector<PageEvent>& events,
                                                      std::size_t min_text = 16 * 1024);

// How an event that finds the queue full gets in.
enum class EventAdmission {
  // Waits for room: the lines of a run's output, read on a thread of their
  // own. The child is held back at its pipe instead of the memory growing,
  // and no line is lost.
  WaitForRoom,
  // Never waits: events from the window's own thread (which is the one that
  // makes room) and from callers that may hold a lock the window's thread
  // needs. They are few, so they may go past the bound.
  Always,
};

struct PageEventLimits {
  std::size_t queued_events = 64 * 1024;  // beyond this, output lines wait
  std::size_t queued_bytes = 16 * 1024 * 1024;
  // At most this much in one evaluation: a batch is one task of the page,
  // and a click waits for those under way (DeliveryLimits). Each batch also
  // costs the page a fixed part, so smaller ones held a flood back; after
  // the user's input has held delivery, the lines that waited go in few
  // batches. The queue holds four of them.
  std::size_t batch_events = 16 * 1024;
  std::size_t batch_bytes = 4 * 1024 * 1024;
};

class PageEventQueue {
 public:
  explicit PageEventQueue(PageEventLimits limits = {}) : limits_(limits) {}
  PageEventQueue(const PageEventQueue&) = delete;
  PageEventQueue& operator=(const PageEventQueue&) = delete;

  // Adds an event at the end. Answers true when the consumer must be woken:
  // the last batch it took left the queue empty and nobody woke it since.
  // After close() the event is dropped and nothing waits.
  bool push(PageEvent event, EventAdmission admission);

  // Adds the first events of a run of one name, in their order, under one
  // lock: as many as there is room for (all of them for Always; at least one
  // unless closed, waiting for room first like push). After close() all are
  // dropped. The caller wakes the consumer when `wake` says so, before it
  // adds the rest: waiting for room with a wake-up unsent would never end.
  struct Pushed {
    std::size_t taken = 0;
    bool wake = false;
  };
  Pushed push_some(std::string_view name, std::span<const std::string> payloads,
                   EventAdmission admission);

  struct Batch {
    std::vector<PageEvent> events;  // in the order they were pushed
    bool more = false;              // events are left: the consumer comes again unasked
  };
  // Takes the oldest events, within the batch limits (always at least one
  // when there is one), and lets producers that wait for room go on.
  Batch take();

  bool empty() const;

  // What waits: nothing, less than a batch, or at least a whole batch.
  enum class Waiting { Nothing, Some, FullBatch };
  Waiting waiting() const;

  // The consumer is gone: waiting producers go on, and later events are dropped.
  void close();

 private:
  bool full_locked() const;

  const PageEventLimits limits_;
  mutable std::mutex mutex_;
  std::condition_variable room_;
  std::deque<PageEvent> events_;
  std::size_t bytes_ = 0;
  bool wake_asked_ = false;
  bool closed_ = false;
};

// When a window hands its next batch to its page. A batch is one evaluation:
// sent by the window's thread, run by the page's, and answered after a round
// trip between the two processes. Waiting for that answer before sending the
// next batch left the page idle for the round trip, every batch, while the
// output's reader waited for room; so a batch may go while others are still
// under way, up to `in_flight`. Whole batches go at once, so a flood is
// delivered as fast as the page runs them; a batch of fewer events waits
// until a frame has passed since the last one was sent, so a trickle of
// lines costs the page at most one task per frame. The page runs its
// evaluations one after another, each one task of at most a batch, and the
// user's clicks and its drawing come in between, behind at most `in_flight`
// batches.
//
// The user's input goes first: after a press or release of a button, or a
// press of a key, in the window, no batch goes for `input_hold_us`. The page
// then handles the input and draws its answer behind only the batches
// already under way, instead of between the batches that keep coming during
// a flood. The hold lasts about as long as a busy machine takes to show that
// answer (the page draws it, then the window): batches sent sooner took the
// page's and the window's threads from it. Input that goes on (a key kept
// down) still lets a batch go every two holds.
struct DeliveryLimits {
  int in_flight = 3;
  std::int64_t frame_us = 16'667;  // a frame of a 60 Hz screen
  std::int64_t input_hold_us = 100'000;
};

class DeliveryPace {
 public:
  explicit DeliveryPace(DeliveryLimits limits = {}) : limits_(limits) {}

  struct Next {
    enum class Kind {
      Send,           // a batch goes now
      WaitUntil,      // ask again at `at_us`
      WaitForAnswer,  // ask again when an evaluation under way is answered
      Idle,           // nothing waits: the next event wakes the window
    };
    Kind kind = Kind::Idle;
    std::int64_t at_us = 0;
  };
  Next next(std::int64_t now_us, PageEventQueue::Waiting waiting) const;

  void sent(std::int64_t now_us);
  void answered();
  // The user pressed a button or a key in the window.
  void input(std::int64_t now_us);
  int in_flight() const { return in_flight_; }

 private:
  const DeliveryLimits limits_;
  int in_flight_ = 0;
  std::int64_t last_sent_us_ = INT64_MIN / 2;
  std::int64_t held_until_us_ = INT64_MIN / 2;
};

}  // namespace dovex
