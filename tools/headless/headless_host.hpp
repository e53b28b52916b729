#pragma once

// The core behind JSON lines: one request per line in, one answer or event per
// line out. Each request is a call from a page of the application in the
// window it names, and goes through the same gate, host commands and
// dispatcher as in the desktop program; the windows are virtual and only
// record what was asked of them, so tests drive the real core without a
// desktop. Requests named "headless:..." are the host's own, for tests.

#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_handle.hpp"
#include "app/state_registry.hpp"
#include "commands/dispatcher.hpp"
#include "commands/page_calls.hpp"
#include "config/acl.hpp"
#include "db/db_state.hpp"
#include "virtual_desktop.hpp"

namespace dovex::headless {

// Writes one JSON value per line. Events come from worker threads and the
// asynchronous command answers from one, so every line is written whole under
// one lock and flushed at once: the reader on the other end must never see two
// lines interleaved nor wait for a line stuck in a buffer.
class LineWriter {
 public:
  explicit LineWriter(std::ostream& out) : out_(out) {}
  void write(const nlohmann::ordered_json& value);
  void write_text(std::string line);  // one line of JSON text, without its line end
  // Whole lines, each ended by its line feed, written and flushed together.
  void write_lines(std::string_view lines);

 private:
  std::mutex mutex_;
  std::ostream& out_;
};

// One input line, read: the id to echo, the window it comes from, the command
// and its payload.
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

  // The desktop program's set-up from the open database on, with the
  // program's own arguments (its path first): shared state, launch files,
  // "--tray", the first badge, the thread that brings launches to the user and
  // the icon's presence.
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
  // Whether a panel would show the program's icon: shown unless the variable
  // DOVEX_HEADLESS_TRAY says "absent" at the start, changed by headless:tray.
  bool tray_shown_ = true;
  LineWriter writer_;
  const config::Authority authority_;
  VirtualDesktop desktop_;
  commands::PageCallRouter router_;

  std::mutex pending_mutex_;
  std::condition_variable pending_done_;
  std::size_t pending_answers_ = 0;
};

}  // namespace dovex::headless
