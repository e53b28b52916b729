/*
 * Gates a page's call and then routes it, with one prefix test serving both steps so that they
 * agree on what a host command is. A refused call is answered with the gate's error and reaches
 * neither the host nor the dispatcher.
 */
#include "commands/page_calls.hpp"

#include <fmt/format.h>

#include "commands/host_commands.hpp"

namespace dovex::commands {

namespace {

bool is_host_command(const std::string& command) {
  return command.starts_with(config::kHostCommandPrefix);
}

}  // namespace

Status admit_page_call(const config::Authority& authority, const PageCall& call) {
  // A foreign page's core command stops here, before the access table; its host commands are still
  // judged by the table, which is told whose page it is.
  if (!call.own_page && !is_host_command(call.command)) {
    return fail(fmt::format("Command {} is not allowed from this page", call.command));
  }
  return config::check_command_access(authority, call.command, call.window, call.own_page);
}

void PageCallRouter::serve(const PageCall& call, ReplyCallback reply) const {
  if (auto admitted = admit_page_call(authority_, call); !admitted) {
    reply(fail(std::move(admitted.error())));
    return;
  }
  if (is_host_command(call.command)) {
    serve_host_command(host_, app_, call.window, call.command, call.args, reply);
    return;
  }
  dispatcher_.dispatch(call.command, Payload(call.args), app_, std::move(reply));
}

}  // namespace dovex::commands
