#include "host/page_event_queue.hpp"

#include <utility>

#include "json/write.hpp"

namespace dovex {

namespace {

std::size_t size_of(const PageEvent& event) {
  return event.name.size() + event.payload.size();
}

// Where the quoted string that ends just before `end` opens: the nearest
// quote before it that no backslash escapes (an even number of backslashes
// before a quote escape only each other). npos when there is none.
std::size_t string_start(std::string_view text, std::size_t end) {
  if (end < 2 || text[end - 1] != '"') return std::string_view::npos;
  for (std::size_t at = end - 1; at-- > 0;) {
    if (text[at] != '"') continue;
    std::size_t backslashes = 0;
    while (backslashes < at && text[at - 1 - backslashes] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return at;
  }
  return std::string_view::npos;
}

// The length in UTF-16 units (as a page counts a string's length) of the
// string that `inner`, the text between a JSON string's quotes, stands for.
std::size_t utf16_length(std::string_view inner) {
  std::size_t units = 0;
  for (std::size_t at = 0; at < inner.size(); ++at) {
    const auto byte = static_cast<unsigned char>(inner[at]);
    if (byte == '\\') {
      // \uXXXX is one unit (a pair of them stands for a character beyond);
      // every other escape one character.
      at += inner[at + 1] == 'u' ? 5 : 1;
      ++units;
    } else if ((byte & 0xC0) != 0x80) {
      // A character's first byte: four bytes make a pair of units.
      units += byte >= 0xF0 ? 2 : 1;
    }
  }
  return units;
}

}  // namespace

std::optional<LastStringMember> last_string_member(std::string_view payload) {
  // Read from the end: `}` closes the object, before it a string value, a
  // colon and the member's key; before the key a comma, or the object's `{`.
  if (payload.size() < 7 || payload.front() != '{' || payload.back() != '}') return std::nullopt;
  const std::size_t value = string_start(payload, payload.size() - 1);
  if (value == std::string_view::npos || value < 4 || payload[value - 1] != ':')
    return std::nullopt;
  const std::size_t key = string_start(payload, value - 1);
  if (key == std::string_view::npos || key == 0) return std::nullopt;
  const char before = payload[key - 1];
  if (before != ',' && !(before == '{' && key == 1)) return std::nullopt;
  return LastStringMember{payload.substr(0, before == '{' ? 1 : key - 1),
                          payload.substr(key, value - 1 - key),
                          payload.substr(value, payload.size() - 1 - value)};
}

// One call with one JSON argument: JavaScriptCore reads such a program with
// its JSON reader (as it does JSONP), without compiling the literal as code.
std::string page_events_script(const std::vector<PageEvent>& events) {
  std::size_t size = 64;
  std::vector<std::optional<LastStringMember>> cut;
  cut.reserve(events.size());
  for (const PageEvent& event : events) {
    size += event.name.size() + event.payload.size() + 8;
    cut.push_back(last_string_member(event.payload));
  }
  // Where the events from `at` on stop differing only in their last string.
  const auto shared_end = [&](std::size_t at) {
    std::size_t end = at + 1;
    if (!cut[at]) return end;
    while (end < events.size() && events[end].name == events[at].name && cut[end] &&
           cut[end]->rest == cut[at]->rest && cut[end]->key == cut[at]->key) {
      ++end;
    }
    return end;
  };
  std::string script;
  script.reserve(size);
  script += "window.__DOVEX__.emitRuns([";
  for (std::size_t at = 0; at < events.size();) {
    if (at > 0) script += ',';
    const std::string& name = events[at].name;
    json::append_quoted(script, name);
    script += ',';
    if (const std::size_t end = shared_end(at); end - at >= 2) {
      script += "{\"base\":";
      script += cut[at]->rest;
      script += "},\"key\":";
      script += cut[at]->key;
      // The strings joined into one (an escape never spans two of them), and
      // where each ends.
      script += ",\"text\":\"";
      for (std::size_t one = at; one < end; ++one) {
        const std::string_view value = cut[one]->value;
        script += value.substr(1, value.size() - 2);
      }
      script += "\",\"lengths\":[";
      for (std::size_t one = at; one < end; ++one) {
        if (one > at) script += ',';
        const std::string_view value = cut[one]->value;
        script += std::to_string(utf16_length(value.substr(1, value.size() - 2)));
      }
      script += "]}";
      at = end;
      continue;
    }
    // The payloads as they are, up to the next of another name or the next
    // that starts a run of the kind above.
    script += '[';
    script += events[at].payload;
    for (++at; at < events.size() && events[at].name == name && shared_end(at) - at < 2; ++at) {
      script += ',';
      script += events[at].payload;
    }
    script += ']';
  }
  script += "]);";
  return script;
}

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

PageEventQueue::Pushed PageEventQueue::push_some(std::string_view name,
                                                 std::span<const std::string> payloads,
                                                 EventAdmission admission) {
  if (payloads.empty()) return {};
  std::unique_lock lock(mutex_);
  const bool waits = admission == EventAdmission::WaitForRoom;
  if (waits) room_.wait(lock, [&] { return closed_ || !full_locked(); });
  if (closed_) return {.taken = payloads.size(), .wake = false};
  std::size_t taken = 0;
  do {
    PageEvent event{std::string(name), payloads[taken]};
    bytes_ += size_of(event);
    events_.push_back(std::move(event));
    ++taken;
  } while (taken < payloads.size() && !(waits && full_locked()));
  const bool wake = !std::exchange(wake_asked_, true);
  return {.taken = taken, .wake = wake};
}

PageEventQueue::Batch PageEventQueue::take() {
  Batch batch;
  {
    std::lock_guard lock(mutex_);
    std::size_t bytes = 0;
    while (!events_.empty() && batch.events.size() < limits_.batch_events) {
      const std::size_t size = size_of(events_.front());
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
  if (!batch.events.empty()) room_.notify_all();
  return batch;
}

bool PageEventQueue::empty() const {
  std::lock_guard lock(mutex_);
  return events_.empty();
}

PageEventQueue::Waiting PageEventQueue::waiting() const {
  std::lock_guard lock(mutex_);
  if (events_.empty()) return Waiting::Nothing;
  if (events_.size() >= limits_.batch_events || bytes_ >= limits_.batch_bytes) {
    return Waiting::FullBatch;
  }
  return Waiting::Some;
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

DeliveryPace::Next DeliveryPace::next(std::int64_t now_us, PageEventQueue::Waiting waiting) const {
  using Kind = Next::Kind;
  if (waiting == PageEventQueue::Waiting::Nothing) return {Kind::Idle};
  if (in_flight_ >= limits_.in_flight) return {Kind::WaitForAnswer};
  const std::int64_t frame_due = last_sent_us_ + limits_.frame_us;
  if (waiting == PageEventQueue::Waiting::FullBatch || now_us >= frame_due) return {Kind::Send};
  return {Kind::WaitUntil, frame_due};
}

void DeliveryPace::sent(std::int64_t now_us) {
  ++in_flight_;
  last_sent_us_ = now_us;
}

void DeliveryPace::answered() {
  if (in_flight_ > 0) --in_flight_;
}

}  // namespace dovex
