#pragma once

// The request a create_schedule or update_schedule command takes, as the
// schedule page sends it: a daily cron schedule at 9:00 with no target,
// enabled, catch-up off, its input asked through the queue. A test sets what
// it is about over these.

#include <nlohmann/json.hpp>

namespace dovex::testing {

inline nlohmann::json schedule_request(const nlohmann::json& overrides = nlohmann::json::object()) {
  nlohmann::json req = {{"name", "Morning"},
                        {"script_id", nullptr},
                        {"batch_id", nullptr},
                        {"trigger_type", "cron"},
                        {"cron_expr", "0 9 * * *"},
                        {"interval_seconds", nullptr},
                        {"enabled", true},
                        {"run_once_per_day", false},
                        {"catch_up", false},
                        {"startup_delay_sec", nullptr},
                        {"runtime_prompt_mode", "queue"}};
  req.update(overrides);
  return req;
}

}  // namespace dovex::testing
