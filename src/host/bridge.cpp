#include "host/bridge.hpp"

#include <string>
#include <utility>

#include "host/glib_handles.hpp"
#include "host/main_thread.hpp"
#include "host/page_reply.hpp"
#include "json/parse.hpp"

namespace dovex::host {

namespace {

// Absent or null arguments are no arguments.
nlohmann::json arguments_of(const nlohmann::ordered_json& message) {
  auto args = message.find("args");
  if (args == message.end() || args->is_null()) return nlohmann::json::object();
  return nlohmann::json(*args);
}

// Reads {cmd, args} of a message; the calling window is the one whose page
// posted it, whatever the message says.
Result<commands::PageCall> read_call(DesktopWindow& window, JSCValue* message) {
  GText text(jsc_value_to_json(message, 0));
  auto parsed = json::parse_untrusted(text ? text.get() : "null");
  if (!parsed) return fail(std::move(parsed.error()));
  const nlohmann::ordered_json& request = *parsed;
  if (!request.is_object()) return fail("A call needs a command name");
  auto cmd = request.find("cmd");
  if (cmd == request.end() || !cmd->is_string()) return fail("A call needs a command name");
  return commands::PageCall{.command = cmd->get<std::string>(),
                            .args = arguments_of(request),
                            .window = window.label(),
                            .own_page = window.shows_app_page()};
}

}  // namespace

void PageBridge::on_message(DesktopWindow& window, JSCValue* message,
                            WebKitScriptMessageReply* reply) {
  auto answer = std::make_shared<PageReply>(reply, jsc_value_get_context(message));
  if (!open_->load()) {
    // Nothing may start once the program's threads have been joined.
    answer->send(fail("The program is ending"));
    return;
  }
  auto call = read_call(window, message);
  if (!call) {
    answer->send(fail(std::move(call.error())));
    return;
  }
  router_.serve(*call, [answer](commands::CallAnswer reply) {
    // The asynchronous command answers from a worker: its reply goes out on
    // the main thread.
    if (on_main_thread()) {
      answer->send(std::move(reply));
    } else {
      post_to_main(
          [answer, reply = std::move(reply)]() mutable { answer->send(std::move(reply)); });
    }
  });
}

}  // namespace dovex::host
