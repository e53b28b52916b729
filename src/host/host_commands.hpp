#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "commands/arguments.hpp"
#include "host/host_window.hpp"
#include "host/page_reply.hpp"

namespace dovex::host {

class DesktopApp;

// The host's own commands ("plugin:" + module + "|" + command) that the pages
// call: window operations, file dialogs, opening web addresses, the version,
// restart and notification permission. The access gate has admitted each call
// before it arrives here.
class HostCommands {
 public:
  explicit HostCommands(DesktopApp& app) : app_(app) {}

  void handle(HostWindow& caller, const std::string& command, const commands::Payload& payload,
              const PageReplyPtr& reply);

  // Opens an address in the desktop's program for it: web and mail addresses
  // only, so a page can never make the host start anything else.
  commands::Reply open_external_address(const std::string& address);

 private:
  commands::Reply window_operation(HostWindow& caller, const std::string& operation,
                                   const nlohmann::json& args);
  void file_dialog(HostWindow& caller, bool save, const nlohmann::json& args,
                   const PageReplyPtr& reply);

  DesktopApp& app_;
};

}  // namespace dovex::host
