#pragma once

// The input values of a run: the preset fields' stored values overlaid by the
// caller's inputs, their conversion for the script, and the last values kept
// for the next run. Pure operations: no file, database or process work.

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "db/input_fields.hpp"
#include "util/result.hpp"

namespace dovex::execution {

// The text a preset field contributes: its stored default, else "false" for a
// check box, else "".
std::string preset_default_value(const db::InputField& field);

// Preset fields' values (in field order), then every member of the caller's
// object over them. `caller_inputs` is a JSON object.
nlohmann::json build_run_inputs(const std::vector<db::InputField>& fields,
                                const nlohmann::json& caller_inputs);

// The object written to "inputs.json": numbers converted, path tokens
// expanded. Fails with the Japanese conversion text of the first bad member.
Result<nlohmann::json> coerce_runtime_inputs(const std::vector<db::InputField>& fields,
                                             const nlohmann::json& inputs);

// Field name to the text stored as last value, for every runtime field given
// in `inputs` (the object of build_run_inputs, before conversion); path values
// normalised and made portable.
std::map<std::string, std::string> collect_last_values(const std::vector<db::InputField>& fields,
                                                       const nlohmann::json& inputs);

}  // namespace dovex::execution
