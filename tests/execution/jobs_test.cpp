/*
 * Checks the bookkeeping around a script run without starting one: which state changes an
 * ExecutionJob accepts and which events they publish, how prompt claims are released and taken,
 * and how OutputBuffer shortens long output in memory and in its spool file. The JobsTest fixture
 * registers a receiver that records published events, and its tests drive a job and then compare
 * its state with those records. The buffer tests use a limit of 5 bytes, so that each cut can be
 * counted by hand.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/command_harness.hpp"
#include "execution/launch_entries.hpp"
#include "execution/output_buffer.hpp"
#include "execution/running_processes.hpp"
#include "support/temp_dir.hpp"

namespace dovex::testing {
namespace {

using execution::ExecutionJob;
using execution::ExecutionState;

// The events a job publishes, by kind index of ExecutionEvent, with the source.
class JobsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    execution::ExecutionHooks hooks;
    hooks.receivers.push_back([this](const execution::ExecutionEvent& event,
                                     execution::LaunchSource source, app::AppHandle&) {
      // The position of the event's type within the variant is recorded, which is what kStarted
      // and its neighbours are compared with.
      published_.emplace_back(event.index(), source);
      if (auto* started = std::get_if<execution::Started>(&event))
        names_.push_back(started->script_name);
      if (auto* failed = std::get_if<execution::Failed>(&event))
        names_.push_back(failed->script_name);
    });
    app_.states().manage(std::make_shared<execution::ExecutionHooks>(std::move(hooks)));
  }

  // Sets the state directly instead of going through the transitions, so a test can begin from any
  // state, including ones that must refuse every change. Only a running job gets a pid.
  ExecutionJob job_in(ExecutionState state) {
    ExecutionJob job{.execution_id = "e",
                     .script_id = "s",
                     .script_name = "Name",
                     .source = execution::LaunchSource::Runner};
    job.state = state;
    if (state == ExecutionState::Running) job.pid = 77;
    return job;
  }

  RecordingApp app_;
  std::vector<std::pair<std::size_t, execution::LaunchSource>> published_;
  // Filled for Started and Failed events only, so its entries do not line up with those of
  // published_.
  std::vector<std::string> names_;
};

// These must follow the order of the alternatives in ExecutionEvent; reordering the variant breaks
// the table below even if the jobs behave the same.
constexpr std::size_t kStarted = 0, kSucceeded = 1, kFailed = 2, kStartRefused = 3;

TEST_F(JobsTest, TransitionsFollowTheirTable) {
  enum class Transition { Start, StartFailed, Succeeded, Failed };
  struct Case {
    Transition transition;
    ExecutionState from;
    bool takes_place;
    ExecutionState to;
    // Read only when takes_place is true. The 0 in the refused rows is a filler, although it
    // equals kStarted.
    std::size_t event;
  };
  const std::vector<Case> cases = {
      {Transition::Start, ExecutionState::Pending, true, ExecutionState::Running, kStarted},
      {Transition::StartFailed, ExecutionState::Pending, true, ExecutionState::StartFailed,
       kStartRefused},
      {Transition::Succeeded, ExecutionState::Running, true, ExecutionState::Succeeded, kSucceeded},
      {Transition::Failed, ExecutionState::Running, true, ExecutionState::Failed, kFailed},
      {Transition::Start, ExecutionState::Running, false, ExecutionState::Running, 0},
      {Transition::StartFailed, ExecutionState::Running, false, ExecutionState::Running, 0},
      {Transition::Succeeded, ExecutionState::Pending, false, ExecutionState::Pending, 0},
      {Transition::Failed, ExecutionState::Pending, false, ExecutionState::Pending, 0},
      {Transition::Succeeded, ExecutionState::Failed, false, ExecutionState::Failed, 0},
      {Transition::Failed, ExecutionState::Succeeded, false, ExecutionState::Succeeded, 0},
      {Transition::Start, ExecutionState::StartFailed, false, ExecutionState::StartFailed, 0},
  };
  for (const auto& c : cases) {
    // The fixture is shared by all rows, so events of the previous row would otherwise be counted
    // in this one.
    published_.clear();
    ExecutionJob job = job_in(c.from);
    auto stop = std::make_shared<std::atomic<bool>>(false);
    bool took = false;
    std::optional<execution::ExecutionEvent> ended;
    switch (c.transition) {
      case Transition::Start:
        took = job.start(42, stop, app_);
        break;
      case Transition::StartFailed:
        took = job.mark_start_failed("Failed to start Python: x", app_);
        break;
      // An end answers its event, published once RunningProcesses' lock is
      // released, as the end of a run does.
      case Transition::Succeeded:
        ended = job.end_succeeded(std::nullopt);
        break;
      case Transition::Failed:
        ended = job.end_failed("d", "m", std::nullopt);
        break;
    }
    // An accepted end changes the state and hands back its event without publishing it, hence the
    // check that nothing has arrived yet. A refused end hands back nothing, so took stays false
    // and no event goes out.
    if (ended) {
      EXPECT_TRUE(published_.empty());
      took = true;
      execution::publish_execution_event(app_, *ended, job.source);
    }
    EXPECT_EQ(took, c.takes_place);
    EXPECT_EQ(job.state, c.to);
    if (c.takes_place) {
      // Has to stop the test on a mismatch, because the next lines read element 0.
      ASSERT_EQ(published_.size(), 1u);
      EXPECT_EQ(published_[0].first, c.event);
      EXPECT_EQ(published_[0].second, execution::LaunchSource::Runner);
    } else {
      EXPECT_TRUE(published_.empty());
    }
  }
}

TEST_F(JobsTest, ARefusedStartKeepsThePidAndTheFlag) {
  ExecutionJob job = job_in(ExecutionState::Pending);
  auto first = std::make_shared<std::atomic<bool>>(false);
  ASSERT_TRUE(job.start(10, first, app_));
  EXPECT_FALSE(job.start(20, std::make_shared<std::atomic<bool>>(false), app_));
  EXPECT_EQ(job.pid, 10u);
  // Compares the pointers, not the values: both flags hold false, so only identity shows that the
  // second one was not stored.
  EXPECT_EQ(job.browser_watch_stop, first);
  EXPECT_THAT(names_, ::testing::ElementsAre("Name"));
}

TEST(ExecutionEvents, PublishingWithoutReceiversDoesNothing) {
  // A plain app without the fixture's SetUp, so no ExecutionHooks are registered when the event is
  // published.
  RecordingApp bare;
  execution::publish_execution_event(bare, execution::PendingPromptsUpdated{},
                                     execution::LaunchSource::Manual);
  EXPECT_TRUE(bare.events().empty());
}

TEST(LaunchEntries, ClaimsAndTheirJson) {
  execution::ClaimedPrompts claimed;
  // Releasing an id that was not claimed is allowed and adds nothing.
  execution::release_prompt_claim(claimed, "never");
  EXPECT_TRUE(execution::take_claimed_prompts(claimed).empty());
  claimed.ids = {"a", "b"};
  execution::release_prompt_claim(claimed, "a");
  EXPECT_THAT(execution::take_claimed_prompts(claimed), ::testing::ElementsAre("b"));
  // Taking the claims also empties them, so a second take would not return "b" again.
  EXPECT_TRUE(claimed.ids.empty());
  EXPECT_EQ(execution::to_json(
                execution::LaunchEntry{"s", std::nullopt, execution::LaunchSource::DovexRun})
                .dump(),
            R"({"script_id":"s","pending_prompt_id":null,"source":"dovex_run"})");
}

TEST(OutputBuffer, KeepsTheFirstAndLastPartsWithAMarker) {
  struct Case {
    std::vector<std::string> appended;
    std::string text;
  };
  // With a limit of 5, the head and the tail each hold up to 5 bytes. In the second row "1234\n"
  // fills the head; "cd\n" would bring the tail to 6 bytes, so "ab\n" goes, then "ef\n" pushes out
  // "cd\n": 3 + 3 = 6 omitted. In the first row the 6 bytes exceed one part but fit in both, so no
  // marker appears.
  const std::vector<Case> cases = {
      {{"ab\n", "cd\n"}, "ab\ncd\n"},
      // The tail drops whole lines while it can.
      {{"1234\n", "ab\n", "cd\n", "ef\n"}, "1234\n[... 6 bytes of output omitted ...]\nef\n"},
      {{"1234\n", "xxxxxxxx\n"}, "1234\n[... 4 bytes of output omitted ...]\nxxxx\n"},
      // A cut never splits a character: "é" is two bytes.
      {{"1234\n", "aéxyz\n"}, "1234\n[... 3 bytes of output omitted ...]\nxyz\n"},
      // The tail wraps many times over (its dropped front is reclaimed on the way).
      {{"a1\n", "a2\n", "a3\n", "a4\n", "a5\n", "a6\n", "a7\n", "a8\n", "a9\n"},
       "a1\n[... 21 bytes of output omitted ...]\na9\n"},
  };
  for (const auto& c : cases) {
    execution::OutputBuffer buffer(5);
    for (const auto& text : c.appended) buffer.append(text);
    EXPECT_EQ(buffer.text(), c.text);
  }
  // The second line is 19 bytes and only its last 5, "line\n", stay in the tail. The search covers
  // what is kept, so a marker that was cut away is not found.
  execution::OutputBuffer buffer(5);
  buffer.append("x\n");
  buffer.append("__MARK__ long line\n");
  EXPECT_FALSE(buffer.contains("__MARK__"));
}

// The text kept on the disk as it is printed reads back as the text kept in
// memory at the last flush, however long the output grew and however much of
// it came between two flushes, in a file that does not grow with it: what a
// start-up after a kill writes into the run's log.
TEST(OutputBuffer, ItsSpoolReadsBackAsItsTextAtTheLastFlush) {
  namespace fs = std::filesystem;
  TempDir dir;
  std::vector<std::string> many;
  for (int i = 0; i < 200; ++i) many.push_back("line " + std::to_string(i) + "\n");
  struct Case {
    std::vector<std::string> appended;
    std::size_t per_flush = 1;  // appends between two flushes
  };
  // Spools are read by name relative to an open folder descriptor, while they are written by path.
  platform::UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder);
  const std::vector<Case> cases = {
      {{}},
      {{"ab\n", "cd\n"}},
      {{"1234\n", "ab\n", "cd\n", "ef\n"}},
      {{"1234\n", "a\xC3\xA9xyz\n"}},
      {{"an open line", " goes on\n"}},
      {many},
      // More than the limit between two flushes, over and over.
      {many, 3},
      {{"1234\n", "a long line\n", "x\n", "another long line\n", "y\n", "z\n"}, 2},
  };
  // Measures what a spool file takes before any output, as the base for the size bound. The 200
  // lines come to 1690 bytes, yet their file may exceed this base by 15 at most.
  execution::OutputBuffer nothing(5);
  nothing.spool_to(dir / "empty");
  const auto empty_size = fs::file_size(dir / "empty");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string name = "spool" + std::to_string(i);
    const fs::path file = dir / name;
    execution::OutputBuffer buffer(5);
    buffer.spool_to(file);
    const auto& appended = cases[i].appended;
    for (std::size_t j = 0; j < appended.size(); ++j) {
      buffer.append(appended[j]);
      // Flushes after every per_flush appends and always after the last one: 200 lines at 3 per
      // flush are flushed after 3, 6 and so on to 198, then after 200.
      if ((j + 1) % cases[i].per_flush != 0 && j + 1 < appended.size()) continue;
      buffer.flush_spool();
      // The limit passed here matches the buffer's own. A spool that cannot be read gives an empty
      // optional, which never equals the text and so fails too.
      ASSERT_EQ(execution::OutputBuffer::read_spool(folder.get(), name, 5), buffer.text()) << j;
    }
    // Appended after the last flush: not on the disk yet.
    buffer.append("unflushed\n");
    EXPECT_EQ(execution::OutputBuffer::read_spool(folder.get(), name, 5)
                  .value_or("none")
                  .find("unflushed"),
              std::string::npos);
    // The head, and the tail twice over.
    EXPECT_LE(fs::file_size(file), empty_size + 3 * 5);
  }
  // A missing spool is told apart from an empty one: no value, rather than an empty text.
  EXPECT_FALSE(execution::OutputBuffer::read_spool(folder.get(), "absent"));
}

}  // namespace
}  // namespace dovex::testing
