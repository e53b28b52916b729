/*
 * Settles which interpreter the editor's Python children run, what is added to their environment
 * and how long an exchange with them may last; the time-out setting is read afresh on every call.
 */
#include "editor/python_child.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "execution/run_engine.hpp"

namespace dovex::editor {

namespace {
constexpr std::chrono::milliseconds kDefaultTimeout{10000};
// Longer settings are taken as this, so that deadlines stay far from overflow.
constexpr std::chrono::milliseconds kLongestTimeout{24 * 60 * 60 * 1000};
}  // namespace

Result<std::filesystem::path> editor_interpreter(app::AppHandle& app) {
  std::filesystem::path resource_dir = DOVEX_TRY(app.resource_dir());
  return execution::interpreter_path(resource_dir);
}

std::vector<std::pair<std::string, std::string>> python_child_variables() {
  return {{"PYTHONIOENCODING", "utf-8"}, {"PYTHONUNBUFFERED", "1"}};
}

std::chrono::milliseconds parse_lsp_timeout(const char* setting) {
  if (setting == nullptr) return kDefaultTimeout;
  const char* end = setting + std::strlen(setting);
  long long value = 0;
  auto [stop, error] = std::from_chars(setting, end, value);
  // The number must fill the whole setting: "5000" gives five seconds, while "5s", "+5", "-5", an
  // empty text and a number too large for long long all give the default.
  if (error != std::errc{} || stop != end || value <= 0) return kDefaultTimeout;
  return std::min(std::chrono::milliseconds(value), kLongestTimeout);
}

std::chrono::milliseconds lsp_timeout() {
  return parse_lsp_timeout(std::getenv("DOVEX_LSP_TIMEOUT_MS"));
}

}  // namespace dovex::editor
