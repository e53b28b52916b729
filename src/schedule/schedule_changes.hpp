#pragma once

// Tells the pages that what a schedule's row shows has changed: a firing
// recorded, waiting for input or taken by its run, a run's end, a prompt
// answered or dismissed, a planned time stored. The row is read again then,
// so it follows the firings while the page is open.

#include <atomic>
#include <chrono>
#include <memory>
#include <string_view>

#include "app/app_handle.hpp"

namespace dovex::schedule {

// No payload: the pages read the schedules again.
inline constexpr std::string_view kSchedulesChangedEvent = "schedules-changed";

// Changes that come close together (a firing and its prompt, the ends of many
// runs a dead program left) are told by one event: the first change asks the
// host's loop for the event a moment later, and the changes until it goes
// are told by it. A change made after it went asks for another.
class ScheduleChanges {
 public:
  // How long the changes that follow the first are gathered.
  static constexpr std::chrono::milliseconds kGathering{100};

  void announce(app::AppHandle& app);

 private:
  // Held by the event on the host's loop as well: whether one is on its way.
  std::shared_ptr<std::atomic<bool>> asked_ = std::make_shared<std::atomic<bool>>(false);
};

// Through the registered ScheduleChanges; at once without one.
void announce_schedule_change(app::AppHandle& app);

}  // namespace dovex::schedule
