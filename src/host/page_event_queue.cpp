#include "host/page_event_queue.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <variant>

#include "json/write.hpp"
#include "util/utf8.hpp"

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

namespace {

// The text that the JSON string between `inner`'s quotes stands for, as UTF-8
// at the end of `out`; answers its length in UTF-16 units, or nothing for a
// string that a page call's argument cannot carry as text (a NUL, or half of
// a surrogate pair).
std::optional<std::size_t> decode_string(std::string_view inner, std::string& out) {
  std::size_t units = 0;
  const auto hex4 = [&](std::size_t at) -> std::optional<std::uint32_t> {
    if (at + 4 > inner.size()) return std::nullopt;
    std::uint32_t code = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
      const char c = inner[i];
      const int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
      if (digit < 0) return std::nullopt;
      code = code * 16 + static_cast<std::uint32_t>(digit);
    }
    return code;
  };
  std::size_t at = 0;
  while (at < inner.size()) {
    // Most of a line is plain text: copy it in one piece.
    const std::size_t escape = std::min(inner.find('\\', at), inner.size());
    for (std::size_t i = at; i < escape; ++i) {
      const auto byte = static_cast<unsigned char>(inner[i]);
      if ((byte & 0xC0) != 0x80) units += byte >= 0xF0 ? 2 : 1;
    }
    out.append(inner, at, escape - at);
    at = escape;
    if (at + 1 >= inner.size()) break;
    const char kind = inner[at + 1];
    at += 2;
    if (kind != 'u') {
      switch (kind) {
        case 'n':
          out += '\n';
          break;
        case 't':
          out += '\t';
          break;
        case 'r':
          out += '\r';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        default:
          out += kind;
          break;  // " \ /
      }
      ++units;
      continue;
    }
    const auto code = hex4(at);
    if (!code || *code == 0 || (*code >= 0xDC00 && *code < 0xE000)) return std::nullopt;
    at += 4;
    if (*code >= 0xD800 && *code < 0xDC00) {
      const auto low = at + 1 < inner.size() && inner[at] == '\\' && inner[at + 1] == 'u'
                           ? hex4(at + 2)
                           : std::nullopt;
      if (!low || *low < 0xDC00 || *low >= 0xE000) return std::nullopt;
      append_utf8(out, 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00));
      at += 6;
      units += 2;
      continue;
    }
    append_utf8(out, *code);
    ++units;
  }
  return units;
}

// A batch's events, each payload cut before its last member when that is a
// string, and the runs of two or more in a row that differ only in it.
class AlikeRuns {
 public:
  explicit AlikeRuns(const std::vector<PageEvent>& events) : events_(events), cut_(scratch()) {
    cut_.clear();
    cut_.reserve(events.size());
    for (const PageEvent& event : events) {
      bytes_ += event.name.size() + event.payload.size() + 8;
      cut_.push_back(last_string_member(event.payload));
    }
    for (std::size_t at = 0; at < events.size();) {
      const std::size_t end = run_end(at);
      if (end - at < 2) {
        ++at;
        continue;
      }
      for (; at < end; ++at) string_bytes_ += cut_[at]->value.size() - 2;
    }
  }
  // One at a time on a thread: they share the storage of the cuts.
  AlikeRuns(const AlikeRuns&) = delete;
  AlikeRuns& operator=(const AlikeRuns&) = delete;

  // Where the events from `at` on stop differing only in their last string.
  std::size_t run_end(std::size_t at) const {
    std::size_t end = at + 1;
    if (!cut_[at]) return end;
    while (end < events_.size() && events_[end].name == events_[at].name && cut_[end] &&
           cut_[end]->rest == cut_[at]->rest && cut_[end]->key == cut_[at]->key) {
      ++end;
    }
    return end;
  }

  const LastStringMember& cut(std::size_t at) const { return *cut_[at]; }
  // About the size of the batch as a script.
  std::size_t bytes() const { return bytes_; }
  // The runs' strings as JSON text, without their quotes.
  std::size_t string_bytes() const { return string_bytes_; }

 private:
  // The cuts of the batch at hand, in storage kept from batch to batch on the
  // thread: a quarter of a megabyte fresh for each batch of a flood was paid
  // in page faults.
  static std::vector<std::optional<LastStringMember>>& scratch() {
    thread_local std::vector<std::optional<LastStringMember>> cuts;
    return cuts;
  }

  const std::vector<PageEvent>& events_;
  std::vector<std::optional<LastStringMember>>& cut_;
  std::size_t bytes_ = 16;
  std::size_t string_bytes_ = 0;
};

// Writes the argument of emitRuns for `events`. Payloads that differ only in
// their last string go as what they share and the strings: joined into the
// run's "text", or, with `texts`, decoded onto its end and counted in the
// run's "span". False when such a string cannot be decoded.
bool write_runs(const std::vector<PageEvent>& events, const AlikeRuns& runs, std::string& out,
                std::string* texts) {
  // Without the strings, the runs are a small part of the batch.
  out.reserve(out.size() + runs.bytes() - (texts ? runs.string_bytes() : 0));
  if (texts) texts->reserve(runs.string_bytes());
  out += '[';
  std::string lengths;
  for (std::size_t at = 0; at < events.size();) {
    if (at > 0) out += ',';
    const std::string& name = events[at].name;
    json::append_quoted(out, name);
    out += ',';
    if (const std::size_t end = runs.run_end(at); end - at >= 2) {
      out += "{\"base\":";
      out += runs.cut(at).rest;
      out += "},\"key\":";
      out += runs.cut(at).key;
      // Where each string ends (an escape never spans two of them).
      lengths.clear();
      std::size_t span = 0;
      for (std::size_t one = at; one < end; ++one) {
        const std::string_view value = runs.cut(one).value;
        const std::string_view inner = value.substr(1, value.size() - 2);
        std::size_t units = 0;
        if (texts) {
          const auto decoded = decode_string(inner, *texts);
          if (!decoded) return false;
          units = *decoded;
        } else {
          units = utf16_length(inner);
        }
        if (one > at) lengths += ',';
        lengths += std::to_string(units);
        span += units;
      }
      if (texts) {
        out += ",\"span\":";
        out += std::to_string(span);
      } else {
        out += ",\"text\":\"";
        for (std::size_t one = at; one < end; ++one) {
          const std::string_view value = runs.cut(one).value;
          out += value.substr(1, value.size() - 2);
        }
        out += '"';
      }
      out += ",\"lengths\":[";
      out += lengths;
      out += "]}";
      at = end;
      continue;
    }
    // The payloads as they are, up to the next of another name or the next
    // that starts a run of the kind above.
    out += '[';
    out += events[at].payload;
    for (++at; at < events.size() && events[at].name == name && runs.run_end(at) - at < 2; ++at) {
      out += ',';
      out += events[at].payload;
    }
    out += ']';
  }
  out += ']';
  return true;
}

}  // namespace

std::variant<std::string, PageEventsCall> page_events(const std::vector<PageEvent>& events,
                                                      std::size_t min_text) {
  const AlikeRuns runs(events);
  if (runs.string_bytes() >= min_text) {
    PageEventsCall call;
    if (write_runs(events, runs, call.runs, &call.text)) return call;
  }
  // One call with one JSON argument: JavaScriptCore reads such a program with
  // its JSON reader (as it does JSONP), without compiling the literal as code.
  std::string script = "window.__DOVEX__.emitRuns(";
  write_runs(events, runs, script, nullptr);
  script += ");";
  return script;
}

std::string page_events_script(const std::vector<PageEvent>& events) {
  return std::get<std::string>(page_events(events, SIZE_MAX));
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
  // Held, but never for more than two holds since the last batch: a key kept
  // down repeats, and its presses must not stop the output for as long.
  const std::int64_t held = std::min(held_until_us_, last_sent_us_ + 2 * limits_.input_hold_us);
  if (now_us < held) return {Kind::WaitUntil, held};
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

void DeliveryPace::input(std::int64_t now_us) {
  held_until_us_ = std::max(held_until_us_, now_us + limits_.input_hold_us);
}

}  // namespace dovex
