#include "schedule/schedule_changes.hpp"

#include <nlohmann/json.hpp>

namespace dovex::schedule {
namespace {

void send(app::AppHandle& app) {
  app.emit(kSchedulesChangedEvent, nlohmann::ordered_json(nullptr));
}

}  // namespace

void ScheduleChanges::announce(app::AppHandle& app) {
  if (asked_->exchange(true)) return;
  // Cleared before the event goes: a change the pages' read may miss asks for another.
  auto tell = [asked = asked_, &app] {
    asked->store(false);
    send(app);
  };
  // A host without a loop tells each change at once.
  if (!app.run_later(kGathering, tell)) tell();
}

void announce_schedule_change(app::AppHandle& app) {
  if (auto changes = app.states().find<ScheduleChanges>()) {
    changes->announce(app);
  } else {
    send(app);
  }
}

}  // namespace dovex::schedule
