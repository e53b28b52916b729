#pragma once

// The core behind JSON lines: one request per line in, one answer or event per
// line out. Windows are virtual: they only record what was asked of them, so
// tests can drive the real dispatcher without a desktop.

#include <condition_variable>
#include <filesystem>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_handle.hpp"
#include "commands/dispatcher.hpp"
#include "app/state_registry.hpp"

namespace dovex::headless {

// Writes one JSON value per line. Events come from worker threads and the
// asynchronous command answers from one, so every line is written whole under
// one lock and flushed at once: the reader on the other end must never see two
// lines interleaved nor wait for a line stuck in a buffer.
class LineWriter {
 public:
  explicit LineWriter(std::ostream& out) : out_(out) {}
  void write(const nlohmann::ordered_json& value);

 private:
  std::mutex mutex_;
  std::ostream& out_;
};

struct RecordedOperation {
  std::string name;
  nlohmann::ordered_json args;
};

// What a desktop window would show, and every operation asked of it.
struct VirtualWindow {
  bool visible = true;
  bool focused = false;
  bool minimized = false;
  bool maximized = false;
  bool always_on_top = false;
  int alpha = 255;  // 255 is opaque
  std::vector<RecordedOperation> operations;

  nlohmann::ordered_json to_json() const;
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
  void notify(const std::string& title, const std::string& body) override;
  void refresh_tray_badge() override;
  void open_runner_window() override { open_window("runner"); }
  Status set_window_alpha(std::string_view label, std::uint8_t alpha) override;
  Result<std::filesystem::path> resource_dir() const override;
  app::StateRegistry& states() override { return states_; }

  // Serves one input line. Every answer except an asynchronous command's is
  // written before this returns; blank lines are skipped.
  void handle_line(std::string_view line);

  // Blocks until every asynchronous command has answered; the host must not
  // go away before, since the workers answer through it.
  void wait_for_pending_answers();

  // Opens the window when it is not open yet; an open one is left as it is.
  void open_window(const std::string& label);

  // Every open window's state, keyed by label.
  nlohmann::ordered_json windows_json() const;

  // The notifications shown and the badge refreshes asked for, for tests.
  nlohmann::ordered_json desktop_json() const;
  nlohmann::ordered_json commands_json() const;

 private:
  void answer(const nlohmann::ordered_json& id, const commands::Reply& reply);
  void dispatch(Request request);
  commands::Reply serve_host_command(const Request& request);
  commands::Reply serve_window_operation(std::string_view operation, const Request& request);

  commands::Dispatcher dispatcher_;
  app::StateRegistry states_;
  LineWriter writer_;

  mutable std::mutex windows_mutex_;
  std::map<std::string, VirtualWindow> windows_;

  // What a desktop would have shown: notifications and tray badge refreshes.
  mutable std::mutex desktop_mutex_;
  nlohmann::ordered_json notifications_ = nlohmann::ordered_json::array();
  std::size_t badge_refreshes_ = 0;

  std::mutex pending_mutex_;
  std::condition_variable pending_done_;
  std::size_t pending_answers_ = 0;
};

}  // namespace dovex::headless
