#include "editor/jedi_server.hpp"

#include <expected>
#include <utility>

#include "editor/python_child.hpp"
#include "editor/python_sources.hpp"
#include "json/parse.hpp"
#include "platform/pipe_io.hpp"
#include "platform/process.hpp"
#include "util/background_threads.hpp"
#include "util/utf8.hpp"

namespace dovex::editor {

namespace {

using nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kReaderBuffer = 8192;

// How an exchange failed decides what becomes of the server.
struct ExchangeError {
  enum class Kind {
    TimedOut,    // it is ended: it may still answer, to the wrong request
    ServerGone,  // it took no request or ended before answering: replaced once
    BadReply,    // it answered something that is not JSON: kept
  };
  Kind kind;
  std::string text;
};

using ExchangeResult = std::expected<ordered_json, ExchangeError>;

ExchangeError timed_out() {
  return {ExchangeError::Kind::TimedOut, std::string(kNoAnswerInTime)};
}

Result<JediProcess> spawn_server(app::AppHandle& app) {
  std::filesystem::path interpreter = DOVEX_TRY(editor_interpreter(app));
  std::filesystem::path folder = interpreter.parent_path();
  if (folder.empty()) return fail("Invalid Python path");
  auto child = platform::spawn_with_pipes({.program = interpreter.string(),
                                           .args = {"-c", std::string(jedi_server_source())},
                                           .set_env = python_child_variables(),
                                           .working_dir = folder.string(),
                                           .input = platform::ChildStream::Pipe,
                                           .output = platform::ChildStream::Pipe,
                                           .errors = platform::ChildStream::Null});
  if (!child) return fail("Failed to start Jedi server: " + child.error());
  if (!child->stdin_write || !child->stdout_read) {
    platform::kill_process_tree(child->pid);
    platform::reap(child->pid);
    return fail(!child->stdin_write ? "Failed to get stdin" : "Failed to get stdout");
  }
  return JediProcess{.pid = child->pid,
                     .stdin_write = std::move(child->stdin_write),
                     .reader = platform::LineReader(std::move(child->stdout_read), kReaderBuffer)};
}

// Ends the held server, if any, and reaps it: no zombie, and its id is never
// signalled again.
void discard(JediState& state) {
  if (!state.process) return;
  const pid_t pid = state.process->pid;
  state.process.reset();  // its pipes close first
  platform::kill_process_tree(pid);
  platform::reap(pid);
}

// Discards the server, and none is started until the next start.
void give_up(JediState& state) {
  discard(state);
  state.restart_on_request = false;
}

bool has_ended(const JediProcess& process) {
  return platform::ChildExitWatch(process.pid).exited();
}

// The request line: compact, members in this order, non-ASCII text as UTF-8.
Result<std::string> request_line(std::string_view type, const CodePosition& position) {
  ordered_json request;
  request["code"] = position.code;
  request["column"] = position.column;
  request["line"] = position.line;
  request["type"] = std::string(type);
  try {
    return request.dump() + "\n";
  } catch (const nlohmann::json::exception& error) {
    return fail(error.what());
  }
}

// The first request of a server loads Jedi and its caches; it may take longer.
Clock::duration allowance(const JediProcess& process) {
  return process.warm ? Clock::duration(lsp_timeout()) : Clock::duration(3 * lsp_timeout());
}

ExchangeResult exchange(JediProcess& process, const std::string& line) {
  const platform::Deadline deadline = Clock::now() + allowance(process);
  process.warm = true;
  if (auto written = platform::write_all(process.stdin_write.get(), line, deadline); !written) {
    if (written.error().timed_out()) return std::unexpected(timed_out());
    return std::unexpected(ExchangeError{ExchangeError::Kind::ServerGone, written.error().text});
  }
  auto reply = process.reader.read_line(deadline);
  if (!reply) {
    if (reply.error().timed_out()) return std::unexpected(timed_out());
    return std::unexpected(
        ExchangeError{ExchangeError::Kind::BadReply, "Jedi read error: " + reply.error().text});
  }
  if (utf8_error(*reply)) {
    return std::unexpected(ExchangeError{ExchangeError::Kind::BadReply,
                                         "Jedi read error: stream did not contain valid UTF-8"});
  }
  auto parsed = json::parse_untrusted(trim_unicode(*reply));
  if (parsed) return std::move(*parsed);
  // Nothing at all: the server ended without answering.
  const auto kind =
      reply->empty() ? ExchangeError::Kind::ServerGone : ExchangeError::Kind::BadReply;
  return std::unexpected(ExchangeError{kind, std::move(parsed.error())});
}

// Holds the lock for at most the time-out; the time-out's text otherwise.
Result<std::unique_lock<std::timed_mutex>> lock_state(JediState& state) {
  std::unique_lock lock(state.mutex, std::defer_lock);
  if (!lock.try_lock_for(lsp_timeout())) return fail(std::string(kNoAnswerInTime));
  return lock;
}

// With the lock held: a running server is kept; an ended or discarded one is
// replaced. A server that cannot be started leaves none, and gives up.
Status ensure_running(app::AppHandle& app, JediState& state) {
  if (state.process && !has_ended(*state.process)) return {};
  give_up(state);
  state.process = DOVEX_TRY(spawn_server(app));
  state.restart_on_request = true;
  return {};
}

// With the lock held: the exchange, with a new server when none is held (the
// last one ran past its time-out) or the held one has ended, and once more
// with a new server when the held one takes no request. A new server that
// fails before its first reply leaves no server held. A server that runs past
// its time-out is discarded, as it may still answer to the wrong request,
// and the next request starts another.
Result<ordered_json> exchange_with_replacement(app::AppHandle& app, JediState& state,
                                               const std::string& line) {
  bool replaced = false;
  if (!state.process || has_ended(*state.process)) {
    DOVEX_CHECK(ensure_running(app, state));
    replaced = true;
  }
  for (;;) {
    auto reply = exchange(*state.process, line);
    if (reply) return std::move(*reply);
    switch (reply.error().kind) {
      case ExchangeError::Kind::BadReply:
        return fail(std::move(reply.error().text));
      case ExchangeError::Kind::TimedOut:
        discard(state);
        return fail(std::move(reply.error().text));
      case ExchangeError::Kind::ServerGone:
        give_up(state);
        if (replaced) return fail(std::move(reply.error().text));
        DOVEX_CHECK(ensure_running(app, state));
        replaced = true;
        break;
    }
  }
}

Result<ordered_json> items_of(Result<ordered_json> reply) {
  ordered_json answer = DOVEX_TRY(std::move(reply));
  if (answer.is_object()) {
    auto items = answer.find("items");
    if (items != answer.end() && items->is_array()) return std::move(*items);
  }
  return ordered_json::array();
}

}  // namespace

Status start_lsp(app::AppHandle& app, JediState& state) {
  auto lock = DOVEX_TRY(lock_state(state));
  return ensure_running(app, state);
}

Status start_jedi_server(app::AppHandle& app, JediState& state) {
  auto lock = DOVEX_TRY(lock_state(state));
  if (state.process && !has_ended(*state.process)) return {};
  DOVEX_CHECK(ensure_running(app, state));
  const std::string warm_up = DOVEX_TRY(request_line("complete", {"import sys\n", 1, 0}));
  auto reply = exchange(*state.process, warm_up);
  if (!reply && reply.error().kind == ExchangeError::Kind::TimedOut) {
    discard(state);
    return fail(std::move(reply.error().text));
  }
  return {};
}

void start_jedi_thread(app::AppHandle& app) {
  if (auto state = app.states().find<JediState>()) (void)start_jedi_server(app, *state);
}

void expect_jedi_start(app::AppHandle& app) {
  auto state = app.states().find<JediState>();
  if (!state) return;
  std::lock_guard lock(state->mutex);
  state->restart_on_request = true;
}

Result<ordered_json> jedi_call(app::AppHandle& app, JediState& state, std::string_view type,
                               const CodePosition& position) {
  const std::string line = DOVEX_TRY(request_line(type, position));
  auto lock = DOVEX_TRY(lock_state(state));
  if (!state.process && !state.restart_on_request) return fail(std::string(kNotStarted));
  return exchange_with_replacement(app, state, line);
}

Result<ordered_json> get_completions(app::AppHandle& app, JediState& state,
                                     const CodePosition& position) {
  return items_of(jedi_call(app, state, "complete", position));
}

Result<ordered_json> get_hover(app::AppHandle& app, JediState& state,
                               const CodePosition& position) {
  return jedi_call(app, state, "hover", position);
}

Result<ordered_json> get_definition(app::AppHandle& app, JediState& state,
                                    const CodePosition& position) {
  return jedi_call(app, state, "goto", position);
}

Result<ordered_json> get_signature(app::AppHandle& app, JediState& state,
                                   const CodePosition& position) {
  return jedi_call(app, state, "signature", position);
}

void end_jedi_server(JediState& state) {
  std::lock_guard lock(state.mutex);
  give_up(state);
}

}  // namespace dovex::editor
