#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/state_registry.hpp"
#include "util/result.hpp"

namespace dovex::app {

// What the core may ask of the program that hosts it (the desktop program or
// the headless host). Calls may come from any thread. None waits for the
// host's main thread except the two that send a run's output lines
// (emit_text_waiting_for_room, emit_texts_waiting_for_room): in the desktop
// they wait for room in a window's bounded queue of page events, which the
// main thread makes, so their caller must hold nothing the main thread needs.
// The end of a run calls the others while it holds the table of running jobs.
class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends an event to every window, or to the one window named.
  virtual void emit(std::string_view event, const nlohmann::ordered_json& payload,
                    const std::optional<std::string>& window = std::nullopt) = 0;
  // The same with the payload as compact JSON text already, for events sent
  // per line of output; waits while the window's queue of page events is
  // full, which holds the child back at its pipe. A host that can pass the
  // text on as it is does so.
  virtual void emit_text_waiting_for_room(std::string_view event, const std::string& payload,
                                          const std::optional<std::string>& window = std::nullopt) {
    emit(event, nlohmann::ordered_json::parse(payload), window);
  }
  // Several such events of one name, in their order: the lines of output read
  // together, waiting for room likewise. A host that writes its events out may
  // write these at once; by default each is sent alone.
  virtual void emit_texts_waiting_for_room(
      std::string_view event, std::span<const std::string> payloads,
      const std::optional<std::string>& window = std::nullopt) {
    for (const std::string& payload : payloads) emit_text_waiting_for_room(event, payload, window);
  }

  // Shows a desktop notification with a title and a body.
  virtual void notify(const std::string& title, const std::string& body) = 0;

  // The same for input requests waiting: clicked, it shows them (the runner
  // window on its pending prompts). A host whose notifications take no click
  // shows a plain one.
  virtual void notify_pending_prompts(const std::string& title, const std::string& body) {
    notify(title, body);
  }

  // Redraws the notification-area icon's badge of pending prompts.
  virtual void refresh_tray_badge() = 0;

  // Creates the runner window, or shows and focuses it when it exists.
  virtual void open_runner_window() = 0;

  // Draws the window with that label at the given alpha (255 is opaque);
  // "Window not found" when there is none. Called on the thread that runs
  // synchronous commands (the desktop's main thread).
  virtual Status set_window_alpha(std::string_view label, std::uint8_t alpha) = 0;
  // The text the desktop's clipboard holds, in whichever text form it offers
  // it (UTF8_STRING among them); empty when it holds none. Called on the
  // thread that runs synchronous commands (the desktop's main thread).
  virtual std::string clipboard_text() = 0;

  // Runs `work` once, about `delay` from now, on the host's own loop (the
  // thread that serves the pages' calls), which is there whatever new thread
  // the system refuses: a thread that was refused is asked for again from
  // there. Answers false, dropping the work, when the host has no such loop.
  virtual bool run_later(std::chrono::milliseconds delay, std::function<void()> work) {
    (void)delay;
    (void)work;
    return false;
  }

  // The folder that holds the programs and the resources shipped beside them.
  virtual Result<std::filesystem::path> resource_dir() const = 0;

  virtual StateRegistry& states() = 0;
};

}  // namespace dovex::app
