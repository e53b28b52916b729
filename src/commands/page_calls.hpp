#pragma once

// Where a call from a page goes, the same in both hosts: the access gate
// first, then the host's own commands ("plugin:...") or the core's
// dispatcher. Each host only carries the calls in and the answers out.

#include <nlohmann/json.hpp>
#include <string>

#include "app/app_handle.hpp"
#include "commands/dispatcher.hpp"
#include "commands/host_surface.hpp"
#include "config/acl.hpp"

namespace dovex::commands {

struct PageCall {
  std::string command;
  nlohmann::json args = nlohmann::json::object();
  std::string window;    // the calling window's label
  bool own_page = true;  // the page is one the application serves itself
};

// Only the application's own pages reach the core, whatever the command;
// host commands pass the access table (the texts are the gate's own).
Status admit_page_call(const config::Authority& authority, const PageCall& call);

class PageCallRouter {
 public:
  // Everything given must outlive the router.
  PageCallRouter(const config::Authority& authority, const Dispatcher& dispatcher,
                 app::AppHandle& app, HostSurface& host)
      : authority_(authority), dispatcher_(dispatcher), app_(app), host_(host) {}

  // Answers through `reply` exactly once: on this thread for a refused call, a
  // host command and a synchronous core command (a file dialog once the user
  // has chosen), from a worker thread for the asynchronous core command.
  void serve(const PageCall& call, ReplyCallback reply) const;

 private:
  const config::Authority& authority_;
  const Dispatcher& dispatcher_;
  app::AppHandle& app_;
  HostSurface& host_;
};

}  // namespace dovex::commands
