#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/state_registry.hpp"

namespace dovex::commands {

// What the core may ask of the program that hosts it (the desktop program or
// the headless host). Calls may come from any thread and never wait for the
// host's main thread.
class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends an event to every window, or to the one window named.
  virtual void emit(std::string_view event, const nlohmann::ordered_json& payload,
                    const std::optional<std::string>& window = std::nullopt) = 0;

  virtual StateRegistry& states() = 0;
};

}  // namespace dovex::commands
