#pragma once

// The page bridge: every message a page posts to the "dovex" handler comes
// here, goes through the access gate to the host's commands or the core, and
// its answer goes back to the page on the main thread.

#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>

#include "app/app_handle.hpp"
#include "commands/dispatcher.hpp"
#include "commands/host_surface.hpp"
#include "commands/page_calls.hpp"
#include "config/acl.hpp"
#include "host/desktop_window.hpp"

namespace dovex::host {

class PageBridge {
 public:
  // `open` is cleared when the program ends; everything else must outlive the bridge.
  PageBridge(const config::Authority& authority, const commands::Dispatcher& dispatcher,
             app::AppHandle& app, commands::HostSurface& host,
             std::shared_ptr<const std::atomic<bool>> open)
      : router_(authority, dispatcher, app, host), open_(std::move(open)) {}

  // Main thread: one message from the page of `window`.
  void on_message(DesktopWindow& window, JSCValue* message, WebKitScriptMessageReply* reply);

 private:
  commands::PageCallRouter router_;
  std::shared_ptr<const std::atomic<bool>> open_;
};

}  // namespace dovex::host
