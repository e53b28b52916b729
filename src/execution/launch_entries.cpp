/*
 * Turns a launch entry into ordered JSON and gives up prompt claims, one by id or all together,
 * under the claims' mutex.
 */
#include "execution/launch_entries.hpp"

#include "json/write.hpp"

namespace dovex::execution {

nlohmann::ordered_json to_json(const LaunchEntry& entry) {
  return {{"script_id", entry.script_id},
          {"pending_prompt_id", json::optional_value(entry.pending_prompt_id)},
          {"source", std::string(to_string(entry.source))}};
}

void release_prompt_claim(ClaimedPrompts& claimed, const std::string& pending_prompt_id) {
  std::lock_guard lock(claimed.mutex);
  claimed.ids.erase(pending_prompt_id);
}

std::vector<std::string> take_claimed_prompts(ClaimedPrompts& claimed) {
  std::unordered_set<std::string> taken;
  {
    std::lock_guard lock(claimed.mutex);
    // The swap empties the shared set at once, so the copying below runs without the lock.
    taken.swap(claimed.ids);
  }
  return {taken.begin(), taken.end()};
}

}  // namespace dovex::execution
