/*
 * Serves the check for an update and its later installation. A check validates its options, asks
 * the updater and files what it finds in the shared FoundUpdates, whose id goes back to the page.
 * The install call must bring that id, so a successful check has to come first. Both network calls
 * are handed the stop token of program_end, so the program's end can reach them.
 */
#include "commands/updater_commands.hpp"

#include <fmt/format.h>

#include <chrono>

#include "updater/updater_settings.hpp"
#include "util/background_threads.hpp"

namespace dovex::commands {

namespace {

using nlohmann::json;
using Ordered = nlohmann::ordered_json;

constexpr std::chrono::milliseconds kDefaultCheckTimeout{30000};
constexpr std::chrono::milliseconds kDefaultDownloadTimeout{300000};

// Absent and null give the fallback, and so do args that are no object, since find then returns
// end(). Anything above 86400000 ms, one day, is refused, which also keeps the cast below in
// range.
Result<std::chrono::milliseconds> timeout_of(const json& args, std::chrono::milliseconds fallback,
                                             std::string_view operation) {
  auto found = args.find("timeout");
  if (found == args.end() || found->is_null()) return fallback;
  if (!found->is_number() || found->get<double>() <= 0 || found->get<double>() > 86400000.0) {
    return fail(fmt::format("{} needs a positive \"timeout\" in milliseconds", operation));
  }
  // The cast cuts fractions: 1500.7 becomes 1500 ms.
  return std::chrono::milliseconds(static_cast<std::int64_t>(found->get<double>()));
}

Result<shell::UpdateCheckOptions> check_options(const json& args) {
  shell::UpdateCheckOptions options;
  options.timeout = DOVEX_TRY(timeout_of(args, kDefaultCheckTimeout, "check"));
  if (auto headers = args.find("headers"); headers != args.end() && !headers->is_null()) {
    if (!headers->is_object()) return fail("check needs \"headers\" as an object of texts");
    for (const auto& [name, value] : headers->items()) {
      // A line break would end the header early and a colon would end its name, so one entry could
      // become several. Values may hold colons.
      const bool clean = name.find_first_of("\r\n:") == std::string::npos;
      // The type is tested first because get<std::string>() throws on a value that is no text.
      if (!value.is_string() || !clean ||
          value.get<std::string>().find_first_of("\r\n") != std::string::npos) {
        return fail("check needs \"headers\" as an object of texts");
      }
      options.headers.emplace_back(name, value.get<std::string>());
    }
  }
  if (auto proxy = args.find("proxy"); proxy != args.end() && !proxy->is_null()) {
    if (!proxy->is_string()) return fail("check needs a text \"proxy\"");
    options.proxy = proxy->get<std::string>();
  }
  return options;
}

}  // namespace

// A default stop_token has no stop state, so without an owner a stop is never requested.
std::stop_token program_end(app::AppHandle& app) {
  auto threads = app.states().find<BackgroundThreads>();
  return threads ? threads->stop_token() : std::stop_token();
}

Reply check_update(app::AppHandle& app, const json& args) {
  auto options = DOVEX_TRY(check_options(args));
  auto update = DOVEX_TRY(shell::check_for_update(config::updater_settings(), DOVEX_VERSION,
                                                  options, program_end(app)));
  if (!update) return Ordered(nullptr);
  auto found = app.states().find<FoundUpdates>();
  if (!found) return fail("The updater is not set up");
  // Kept as a copy, because to_json still reads the update afterwards.
  const std::uint64_t id = found->keep(*update);
  return shell::to_json(*update, id);
}

namespace {

// Null data leaves the key out, as for "Finished"; an empty object is kept.
Ordered progress_event(std::string_view event, Ordered data = nullptr) {
  Ordered payload{{"event", event}};
  if (!data.is_null()) payload["data"] = std::move(data);
  return payload;
}

}  // namespace

Reply download_and_install_update(app::AppHandle& app, const std::string& caller,
                                  const json& args) {
  auto rid = args.find("rid");
  // Parsed JSON holds 3 as unsigned; -1 and 3.0 are refused here.
  if (rid == args.end() || !rid->is_number_unsigned()) {
    return fail("download_and_install needs the \"rid\" of a found update");
  }
  const auto timeout = DOVEX_TRY(timeout_of(args, kDefaultDownloadTimeout, "download_and_install"));
  auto found = app.states().find<FoundUpdates>();
  auto update = found ? found->find(rid->get<std::uint64_t>()) : std::nullopt;
  if (!update) return fail("No such update was found");
  auto emit = [&app, caller](Ordered payload) { app.emit(kUpdaterDownloadEvent, payload, caller); };
  shell::DownloadProgress events{
      .started =
          [&](std::optional<std::uint64_t> length) {
            // Starts as an object, not null, so "Started" carries "data" even when the length is
            // unknown.
            Ordered data = Ordered::object();
            if (length) data["contentLength"] = *length;
            emit(progress_event("Started", std::move(data)));
          },
      .progress =
          [&](std::size_t chunk) {
            emit(progress_event("Progress", Ordered{{"chunkLength", chunk}}));
          },
      .finished = [&] { emit(progress_event("Finished")); },
  };
  DOVEX_CHECK(shell::download_and_install(*update, config::updater_settings(), timeout, events,
                                          program_end(app)));
  return Ordered(nullptr);
}

// Ids rise from 1 under the lock and entries are not removed, so an id keeps naming the same
// update.
std::uint64_t FoundUpdates::keep(shell::UpdateDescriptor update) {
  std::lock_guard lock(mutex_);
  const std::uint64_t id = next_id_++;
  updates_.emplace(id, std::move(update));
  return id;
}

// The copy is made under the lock, so a long download neither holds the mutex nor depends on the
// map.
std::optional<shell::UpdateDescriptor> FoundUpdates::find(std::uint64_t id) const {
  std::lock_guard lock(mutex_);
  auto found = updates_.find(id);
  if (found == updates_.end()) return std::nullopt;
  return found->second;
}

}  // namespace dovex::commands
