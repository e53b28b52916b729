#pragma once

// The syntax check before a run: a fresh Python child compiles the code
// without running it and tells the first syntax error, if any.

#include <nlohmann/json.hpp>
#include <string>

#include "app/app_handle.hpp"
#include "util/result.hpp"

namespace dovex::editor {

// Null when the code compiles (or Python says nothing it can read), otherwise
// what the check printed: {"line": …, "message": …} as Python reports the
// error. The code travels on the child's standard input, so its size is not
// bounded by the system's limit on arguments.
Result<nlohmann::ordered_json> check_syntax(app::AppHandle& app, const std::string& code);

}  // namespace dovex::editor
