#pragma once

// What the editor's Python children share: the interpreter the runs use, the
// variables they get, and how long anyone waits for them.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app_handle.hpp"
#include "util/result.hpp"

namespace dovex::editor {

// The shipped interpreter (as runs find it) under the host's resource folder;
// the folder's own failure text when it cannot be told.
Result<std::filesystem::path> editor_interpreter(app::AppHandle& app);

// Added to the program's environment: UTF-8 text, unbuffered output.
std::vector<std::pair<std::string, std::string>> python_child_variables();

// How long one exchange with the language server (and one syntax check) may
// take: DOVEX_LSP_TIMEOUT_MS, a whole positive number of milliseconds;
// 10,000 when it is unset or not such a number; at most a day.
std::chrono::milliseconds lsp_timeout();

// Reading an environment setting as lsp_timeout does; for its tests.
std::chrono::milliseconds parse_lsp_timeout(const char* setting);

inline constexpr std::string_view kNoAnswerInTime = "Jedi server did not answer in time";

}  // namespace dovex::editor
