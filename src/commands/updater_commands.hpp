#pragma once

// The updater's two page commands, served by both hosts:
//   "plugin:updater|check"  {timeout?: ms, headers?: {name: text}, proxy?: text}
//       answers null or {rid, currentVersion, version, date, body, rawJson};
//   "plugin:updater|download_and_install"  {rid, timeout?: ms}
//       sends "updater-download" events to the calling window ({event:
//       "Started", data: {contentLength?}}, {event: "Progress", data:
//       {chunkLength}}, {event: "Finished"}) and answers null once installed.
// Both work on a worker: they wait on the network.

#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"
#include "commands/dispatcher.hpp"
#include "updater/updater.hpp"

namespace dovex::commands {

inline constexpr std::string_view kUpdaterCommandPrefix = "plugin:updater|";
inline constexpr std::string_view kUpdaterDownloadEvent = "updater-download";

// The updates the checks found, by the id the page holds, each with the proxy
// and headers that reached it.
class FoundUpdates {
 public:
  std::uint64_t keep(shell::UpdateDescriptor update);
  std::optional<shell::UpdateDescriptor> find(std::uint64_t id) const;

 private:
  mutable std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, shell::UpdateDescriptor> updates_;
};

bool is_updater_command(std::string_view command);

// Answers through `reply` exactly once, from a worker thread (on this one
// when the call is refused before any work).
void serve_updater_command(app::AppHandle& app, std::string_view caller, std::string_view command,
                           const nlohmann::json& args, ReplyCallback reply);

}  // namespace dovex::commands
