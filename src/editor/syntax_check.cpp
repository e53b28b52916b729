/*
 * Runs one short-lived Python child per check and returns the JSON it prints. The code is written
 * to the child while its output is read, then the child is ended and reaped before the outcome is
 * looked at. One deadline covers both the exchange and the child's exit. Failures to start or talk
 * to the child carry a common prefix, whereas unreadable output is taken as no error.
 */
#include "editor/syntax_check.hpp"

#include "editor/python_child.hpp"
#include "editor/python_sources.hpp"
#include "json/parse.hpp"
#include "json/write.hpp"
#include "platform/pipe_io.hpp"
#include "platform/process.hpp"
#include "util/utf8.hpp"

namespace dovex::editor {

namespace {

constexpr std::string_view kFailurePrefix = "Failed to check syntax: ";

// Ends the child unless it has ended by the deadline, and reaps it.
void end_child(pid_t pid, platform::Deadline deadline) {
  platform::ChildExitWatch watch(pid);
  // The exit is awaited before reaping, so that a child that hangs is killed rather than blocking
  // the reap without limit.
  if (!platform::wait_until_exited(watch, deadline)) platform::kill_process_tree(pid);
  platform::reap(pid);
}

}  // namespace

Result<nlohmann::ordered_json> check_syntax(app::AppHandle& app, const std::string& code) {
  std::filesystem::path interpreter = DOVEX_TRY(editor_interpreter(app));
  auto child = platform::spawn_with_pipes({.program = interpreter.string(),
                                           .args = {"-c", std::string(syntax_check_source())},
                                           .set_env = python_child_variables(),
                                           .input = platform::ChildStream::Pipe,
                                           .output = platform::ChildStream::Pipe,
                                           .errors = platform::ChildStream::Null});
  if (!child) return fail(std::string(kFailurePrefix) + child.error());

  const platform::Deadline deadline = std::chrono::steady_clock::now() + lsp_timeout();
  // As a JSON string the code keeps its quotes and line breaks and still reaches the child as a
  // single value.
  const std::string literal = json::compact_text(nlohmann::json(code));
  auto output = platform::feed_and_read_all(std::move(child->stdin_write),
                                            std::move(child->stdout_read), literal, deadline);
  // Done before the failure returns below, so none of them leaves a child behind; after a time-out
  // the deadline has already passed and a child still running is killed.
  end_child(child->pid, deadline);
  if (!output) {
    if (output.error().timed_out()) {
      return fail(std::string(kFailurePrefix) + "the check did not finish in time");
    }
    return fail(std::string(kFailurePrefix) + output.error().text);
  }

  // Whatever else Python printed, or nothing at all, counts as nothing to report.
  const std::string text = trim_unicode(utf8_with_replacement(*output));
  auto parsed = json::parse_untrusted(text);
  if (!parsed) return nlohmann::ordered_json(nullptr);
  return std::move(*parsed);
}

}  // namespace dovex::editor
