#pragma once

// The Python language server: one long-lived child that answers one JSON line
// per request (completion, hover, definition, signature) with Jedi. It is
// spoken to one request at a time under JediState's lock, and every wait has a
// time-out: three times the request's allowance for a server's first request,
// which loads Jedi. A server that has ended is replaced once by the request
// that finds it so; one that ran past its time-out is discarded and the next
// request starts another.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"
#include "editor/editor_state.hpp"
#include "util/result.hpp"

namespace dovex::editor {

inline constexpr std::string_view kNotStarted = "Jedi server not started";

// Where the editor's cursor is, with the whole code around it.
struct CodePosition {
  std::string code;
  std::uint32_t line = 1;    // 1-based
  std::uint32_t column = 0;  // 0-based
};

// Starts the server unless a running one is held (a held one that has ended
// is reaped and replaced).
Status start_lsp(app::AppHandle& app, JediState& state);

// The same start followed by one warm-up request, whose failure is dropped;
// a warm-up that times out ends the server, and the next request starts
// another.
Status start_jedi_server(app::AppHandle& app, JediState& state);

// The set-up's thread: start_jedi_server, any failure dropped without a trace.
void start_jedi_thread(app::AppHandle& app);

// Tells the state that start_jedi_thread will run soon: until then a request
// starts the server itself, as it replaces one that ran past its time-out,
// instead of answering kNotStarted. The desktop program starts the server
// after its window's first draw, and an editor may ask before that.
void expect_jedi_start(app::AppHandle& app);

// One request of the type ("complete", "hover", "goto", "signature") and the
// server's reply, whatever its shape, members in the server's order.
// kNotStarted until a start has started a server (or one is expected), and
// again after the program's end or a server that could not be started or
// replaced.
Result<nlohmann::ordered_json> jedi_call(app::AppHandle& app, JediState& state,
                                         std::string_view type, const CodePosition& position);

// The completion items of the reply (at most 50, as the server wrote them);
// an empty list for an error reply or any reply without a list of items.
Result<nlohmann::ordered_json> get_completions(app::AppHandle& app, JediState& state,
                                               const CodePosition& position);
Result<nlohmann::ordered_json> get_hover(app::AppHandle& app, JediState& state,
                                         const CodePosition& position);
Result<nlohmann::ordered_json> get_definition(app::AppHandle& app, JediState& state,
                                              const CodePosition& position);
Result<nlohmann::ordered_json> get_signature(app::AppHandle& app, JediState& state,
                                             const CodePosition& position);

// The end of the program: a held server is ended and reaped.
void end_jedi_server(JediState& state);

}  // namespace dovex::editor
