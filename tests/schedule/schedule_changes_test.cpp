// How the pages are told that schedules' rows changed: changes close together
// by one event, sent from the host's loop.

#include "schedule/schedule_changes.hpp"

#include <gtest/gtest.h>

#include "commands/command_harness.hpp"

namespace dovex::testing {
namespace {

using schedule::kSchedulesChangedEvent;
using schedule::ScheduleChanges;

// A host whose loop cannot take work.
class LooplessApp : public RecordingApp {
 public:
  bool run_later(std::chrono::milliseconds, std::function<void()>) override { return false; }
};

std::size_t told(const RecordingApp& app) {
  std::size_t n = 0;
  for (const auto& event : app.events()) {
    if (event.name == kSchedulesChangedEvent) {
      EXPECT_TRUE(event.payload.is_null());
      EXPECT_EQ(event.window, std::nullopt);
      ++n;
    }
  }
  return n;
}

// Runs the work handed to the loop, as the loop would once its time came.
void run_loop(RecordingApp& app) {
  for (auto& later : app.take_later_work()) later.work();
}

TEST(ScheduleChanges, ChangesCloseTogetherAreToldOnceFromTheHostsLoop) {
  RecordingApp app;
  ScheduleChanges changes;
  for (int i = 0; i < 50; ++i) changes.announce(app);
  EXPECT_EQ(told(app), 0u);
  auto later = app.take_later_work();
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0].delay, ScheduleChanges::kGathering);
  later[0].work();
  EXPECT_EQ(told(app), 1u);

  // A change after the event went is told by another.
  changes.announce(app);
  changes.announce(app);
  run_loop(app);
  EXPECT_EQ(told(app), 2u);
  run_loop(app);
  EXPECT_EQ(told(app), 2u);
}

TEST(ScheduleChanges, WithoutALoopOrARegisteredStateEachChangeIsToldAtOnce) {
  LooplessApp loopless;
  ScheduleChanges changes;
  changes.announce(loopless);
  changes.announce(loopless);
  EXPECT_EQ(told(loopless), 2u);

  RecordingApp unregistered;
  schedule::announce_schedule_change(unregistered);
  EXPECT_EQ(told(unregistered), 1u);

  RecordingApp registered;
  registered.states().manage(std::make_shared<ScheduleChanges>());
  schedule::announce_schedule_change(registered);
  schedule::announce_schedule_change(registered);
  EXPECT_EQ(told(registered), 0u);
  run_loop(registered);
  EXPECT_EQ(told(registered), 1u);
}

}  // namespace
}  // namespace dovex::testing
