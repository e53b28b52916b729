#pragma once

// The updater's two page commands, entries of the host's command table
// (host_commands.hpp), served by both hosts:
//   "plugin:updater|check"  {timeout?: ms, headers?: {name: text}, proxy?: text}
//       answers null or {rid, currentVersion, version, date, body, rawJson};
//   "plugin:updater|download_and_install"  {rid, timeout?: ms}
//       sends "updater-download" events to the calling window ({event:
//       "Started", data: {contentLength?}}, {event: "Progress", data:
//       {chunkLength}}, {event: "Finished"}) and answers null once installed.
// Both work on a worker: they wait on the network. Arguments that are not an
// object read as none.

#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"
#include "commands/dispatcher.hpp"
#include "updater/updater.hpp"

namespace dovex::commands {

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

// Asked for when the program ends (its worker threads' owner stops them), so
// that waiting on the network never holds the end up; none without an owner.
std::stop_token program_end(app::AppHandle& app);

// "check": the update found, kept under the id the answer gives, or null.
Reply check_update(app::AppHandle& app, const nlohmann::json& args);

// "download_and_install": the found update with the id args.rid, installed
// with its progress sent to the window labelled `caller`.
Reply download_and_install_update(app::AppHandle& app, const std::string& caller,
                                  const nlohmann::json& args);

}  // namespace dovex::commands
