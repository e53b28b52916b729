#pragma once

// Runs asked for from outside the main window wait as launch entries until the
// runner window (or the queue dispatch) takes them; the pending prompts the
// runner window holds are its claims.

#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "execution/launch_source.hpp"

namespace dovex::execution {

struct LaunchEntry {
  std::string script_id;
  std::optional<std::string> pending_prompt_id;
  LaunchSource source = LaunchSource::DovexRun;
};

nlohmann::ordered_json to_json(const LaunchEntry& entry);

// Waiting entries in arrival order.
struct LaunchQueue {
  std::mutex mutex;
  std::deque<LaunchEntry> entries;
};

// The pending prompts the runner window has taken and not yet finished.
struct ClaimedPrompts {
  std::mutex mutex;
  std::unordered_set<std::string> ids;
};

void release_prompt_claim(ClaimedPrompts& claimed, const std::string& pending_prompt_id);

// Empties the set and answers what it held, in no particular order.
std::vector<std::string> take_claimed_prompts(ClaimedPrompts& claimed);

}  // namespace dovex::execution
