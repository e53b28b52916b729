#pragma once

// The structured arguments that pages send with some commands, and their
// readers from JSON (object form or array form, with the system's failure texts).

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "db/field_definition.hpp"
#include "util/result.hpp"

namespace dovex::db {

struct CreateScriptRequest {
  std::string name;
  std::string description;
  std::string code;
  std::optional<std::string> group_name;
  std::optional<std::string> script_type;
};

struct UpdateScriptRequest {
  std::string id;
  std::string name;
  std::string description;
  std::string code;
  std::optional<std::string> group_name;
  std::optional<std::string> script_type;
};

// A page's request to save one field of the script it names.
struct CreateInputFieldRequest : FieldDefinition {
  std::string script_id;
};

struct SaveBatchRequest {
  std::string name;
  std::string mode;
  std::optional<std::string> group_name;
  std::vector<std::string> script_ids;
};

struct SaveScheduleRequest {
  std::string name;
  std::optional<std::string> script_id;
  std::optional<std::string> batch_id;
  std::string trigger_type;
  std::optional<std::string> cron_expr;
  std::optional<std::int64_t> interval_seconds;
  bool enabled = false;
  bool run_once_per_day = false;
  bool catch_up = false;
  std::optional<std::int64_t> startup_delay_sec;
  std::optional<std::string> runtime_prompt_mode;
};

Result<CreateScriptRequest> read_create_script_request(const nlohmann::json& value);
Result<UpdateScriptRequest> read_update_script_request(const nlohmann::json& value);
Result<CreateInputFieldRequest> read_create_input_field_request(const nlohmann::json& value);
// The `fields` argument: a JSON array of field requests, each in either form.
Result<std::vector<CreateInputFieldRequest>> read_create_input_field_requests(
    const nlohmann::json& value);
Result<SaveBatchRequest> read_save_batch_request(const nlohmann::json& value);
Result<SaveScheduleRequest> read_save_schedule_request(const nlohmann::json& value);

}  // namespace dovex::db
