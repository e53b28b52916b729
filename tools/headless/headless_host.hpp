#pragma once

// The core behind JSON lines: one request per line in, one answer or event per
// line out. Each request is a call from a page of the application in the
// window it names, and goes through the same gate, host commands and
// dispatcher as in the desktop program; the windows are virtual and only
// record what was asked of them, so tests drive the real core without a
// desktop. Requests named "headless:..." are the host's own, for tests.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/app_handle.hpp"
#include "app/state_registry.hpp"
#include "commands/dispatcher.hpp"
#include "commands/page_calls.hpp"
#include "config/acl.hpp"
#include "db/db_state.hpp"
#include "execution/run_recovery.hpp"
#include "platform/process.hpp"
#include "virtual_desktop.hpp"

namespace dovex::headless {

// Text waiting to be written, in blocks of one size kept for reuse: a flood
// of output and a large answer alike pass through the same few blocks, so the
// memory stays the same run after run instead of following reallocations.
class BlockQueue {
 public:
  void add(std::string_view text);
  std::size_t size() const { return bytes_; }
  // Moves every queued block out, in order.
  std::deque<std::string> take();
  // Blocks taken and written, kept for the next text (up to a bound).
  void give_back(std::deque<std::string> blocks);

  static constexpr std::size_t kBlockBytes = 256 * 1024;
  static constexpr std::size_t kSpareBlocks = 20;

 private:
  std::deque<std::string> blocks_;
  std::vector<std::string> spare_;
  std::size_t bytes_ = 0;
};

// Writes one JSON value per line. Lines are queued by whoever makes them (the
// workers' events, the asynchronous answers, the main thread) and written and
// flushed by a thread of the writer's own as soon as they are queued, so that
// a reader at the other end that drains slowly holds back only that thread:
// a run's output keeps being read while its earlier lines wait here. Each
// call's lines are queued whole, so no two calls' lines interleave.
class LineWriter {
 public:
  explicit LineWriter(std::ostream& out);
  // Writes what is still queued, then ends the writing thread.
  ~LineWriter();
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  void write(const nlohmann::ordered_json& value);
  void write_text(std::string line);  // one line of JSON text, without its line end
  // The same, and `then` on the writing thread once the line is written.
  void write_text_then(std::string line, std::function<void()> then);
  // Whole lines, each ended by its line feed, queued together.
  void write_lines(std::string_view lines);
  // The same for lines a source makes as fast as it can (a run's output):
  // waits first while the queue holds kRoom bytes or more, so the memory
  // they take stays bounded and the source is held back instead.
  // `append` adds the lines' text to the queue it is given.
  void write_lines_waiting_for_room(const std::function<void(BlockQueue&)>& append);

  // About a quarter of a second of the fastest output: enough to ride out
  // a reader that pauses while the machine is busy.
  static constexpr std::size_t kRoom = 4 * 1024 * 1024;

 private:
  void write_queued();

  std::ostream& out_;
  std::mutex mutex_;
  std::condition_variable queued_or_ending_;
  std::condition_variable room_left_;
  BlockQueue queued_;                    // under mutex_
  std::function<void()> after_written_;  // under mutex_: once what is queued is written
  bool ending_ = false;
  std::thread thread_;
};

// One input line, read: the id to echo, the window it comes from, the command
// and its payload.
// Work for later (app::AppHandle::run_later), run by the thread that reads
// the requests, between them. That thread waits for `added_fd()` as well as
// for its input, so work added from another thread is seen at once.
class LaterWork {
 public:
  LaterWork();
  void add(std::chrono::milliseconds delay, std::function<void()> work);
  // Runs the work that is due; answers how long until the next is (none
  // when no work waits).
  std::optional<std::chrono::milliseconds> run_due();
  int added_fd() const { return added_.get(); }

 private:
  using Clock = std::chrono::steady_clock;
  std::mutex mutex_;
  std::multimap<Clock::time_point, std::function<void()>> queued_;
  platform::UniqueFd added_;  // an eventfd
};

struct Request {
  nlohmann::ordered_json id;
  std::string window;
  std::string cmd;
  nlohmann::json args;
};

class HeadlessHost : public app::AppHandle {
 public:
  // Answers and events go to `out`, which must outlive the host.
  HeadlessHost(commands::CommandTable table, std::ostream& out);
  HeadlessHost(const HeadlessHost&) = delete;
  HeadlessHost& operator=(const HeadlessHost&) = delete;

  void emit(std::string_view event, const nlohmann::ordered_json& payload,
            const std::optional<std::string>& window = std::nullopt) override;
  void emit_text_waiting_for_room(std::string_view event, const std::string& payload,
                                  const std::optional<std::string>& window = std::nullopt) override;
  void emit_texts_waiting_for_room(
      std::string_view event, std::span<const std::string> payloads,
      const std::optional<std::string>& window = std::nullopt) override;
  void notify(const std::string& title, const std::string& body) override;
  void refresh_tray_badge() override;
  void open_runner_window() override {
    desktop_.open_or_focus_window(std::string(commands::kRunnerWindowLabel));
  }
  Status set_window_alpha(std::string_view label, std::uint8_t alpha) override;
  std::string clipboard_text() override { return desktop_.clipboard_text(); }
  Result<std::filesystem::path> resource_dir() const override;
  app::StateRegistry& states() override { return states_; }
  bool run_later(std::chrono::milliseconds delay, std::function<void()> work) override {
    later_.add(delay, std::move(work));
    return true;
  }
  // What the thread that reads the requests runs between them.
  LaterWork& later() { return later_; }

  // The desktop program's set-up from the open database on, with the
  // program's own arguments (its path first): the runs earlier programs
  // left (what their scripts saved still to be kept, the ends the start-up
  // could not write), shared state, launch files, "--tray", the
  // first badge, the thread that brings launches to the user and the icon's
  // presence.
  void run_setup(db::DbHandle db, const std::vector<std::string>& args);

  // Serves one input line. Every answer except an asynchronous command's is
  // written before this returns; blank lines are skipped.
  void handle_line(std::string_view line);

  // Blocks until every asynchronous command has answered; the host must not
  // go away before, since the workers answer through it.
  void wait_for_pending_answers();

 private:
  void answer(const nlohmann::ordered_json& id, commands::CallAnswer reply);
  // A page's call, answered when it is done (perhaps from a worker thread).
  void serve(Request request);
  commands::Reply queue_dialog_answer(const nlohmann::json& args);
  commands::Reply set_clipboard(const nlohmann::json& args);
  commands::Reply open_window(const nlohmann::json& args);
  commands::Reply hand_over(const nlohmann::json& args);
  commands::Reply working();
  commands::Reply set_tray(const nlohmann::json& args);

  commands::Dispatcher dispatcher_;
  app::StateRegistry states_;
  LaterWork later_;
  // Whether a panel would show the program's icon: shown unless the variable
  // DOVEX_HEADLESS_TRAY says "absent" at the start, changed by headless:tray.
  bool tray_shown_ = true;
  LineWriter writer_;
  // The grants of host commands ("plugin:..."), the only calls they are
  // consulted for: resolved at the first such call, on the thread that reads
  // the input, instead of at every start.
  config::Authority authority_;
  bool authority_resolved_ = false;
  // Whether an answer was written: the first lets the start's work and the
  // schedules' thread go on.
  std::atomic<bool> answered_ = false;
  VirtualDesktop desktop_;
  commands::PageCallRouter router_;

  std::mutex pending_mutex_;
  std::condition_variable pending_done_;
  std::size_t pending_answers_ = 0;
};

}  // namespace dovex::headless
