// Batches run through the real command table with real Python scripts.

#include <fstream>

#include "execution/run_engine_fixture.hpp"
#include "support/eventually.hpp"

namespace dovex::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

// Batches and scripts are made through commands, and results are read back from the events
// recorded in app_ or by further commands. Recorded events pile up during a test, so the helpers
// filter them by batch id, and a second run of the same batch has to skip those of the first.
class BatchRunnerTest : public RunEngineTest {
 protected:
  std::string add_named(const std::string& name, const std::string& code) {
    return add_script(code, {{"name", name}});
  }

  // The order of `ids` is kept in the request; a sequential batch runs its scripts in that order.
  std::string add_batch(const std::vector<std::string>& ids, const std::string& mode) {
    json req = {{"name", "Nightly"}, {"mode", mode}, {"group_name", nullptr}, {"script_ids", ids}};
    return json::parse(ok("create_batch", {{"req", req}}).dump())["id"];
  }

  std::vector<json> progress(const std::string& batch_id) {
    std::vector<json> found;
    for (const auto& e : app_.events()) {
      if (e.name == "batch-progress" && e.payload["batchId"] == batch_id) {
        // Written out and parsed again, so the result is a plain json value that stands apart from
        // the recorded event.
        found.push_back(json::parse(e.payload.dump()));
      }
    }
    return found;
  }

  // Waits for the batch's last progress event and answers those of this run
  // (the first `earlier` events belong to earlier runs).
  std::vector<json> wait_for_batch(const std::string& batch_id, std::size_t earlier = 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      auto events = progress(batch_id);
      // The min keeps the erase within the vector while fewer than `earlier` events exist. With
      // earlier = 2 and only the two old events present, nothing is left and the wait goes on; an
      // old "success" is not taken for the new end.
      events.erase(events.begin(), events.begin() + std::min(earlier, events.size()));
      // A batch ends after its scripts have left the table of running jobs.
      if (!events.empty() && events.back()["status"] != "running") return events;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Marks the test as failed without leaving it; the caller goes on with an empty list.
    ADD_FAILURE() << "the batch did not end";
    return {};
  }

  std::vector<std::string> batch_output(const std::string& batch_id) {
    std::vector<std::string> out;
    for (const auto& e : app_.events()) {
      if (e.name == "batch-stdout" && e.payload["batchId"] == batch_id) {
        out.push_back(e.payload["data"]);
      }
    }
    return out;
  }

  // Counts the stored runs of a script; 0 is how the tests tell that it was not started.
  std::size_t log_count(const std::string& script_id) {
    return ok("get_execution_logs", {{"scriptId", script_id}}).size();
  }

  json stored_batch(const std::string& batch_id) {
    for (const auto& listed : json::parse(ok("list_batches", json::object()).dump())) {
      if (listed["batch"]["id"] == batch_id) return listed["batch"];
    }
    // Becomes json null, whose execution_count equals no number, so a batch missing from the list
    // fails the comparison.
    return nullptr;
  }
};

// Each script that starts gives one "running" event and the batch's end gives one more. Failing
// exits with 3 as the second of three, so the events are 1 of 3, 2 of 3 and the error: three in
// all, with none for Never.
TEST_F(BatchRunnerTest, SequentialRunsInOrderAndStopsAtTheFirstFailure) {
  std::string first = add_named("First",
                                "import json, sys\n"
                                "print('first', json.load(open(sys.argv[1]))['n'])\n"
                                "print('careful', file=sys.stderr)\n");
  add_fields(first, {{{"name", "n"}, {"field_type", "text"}}});
  std::string failing = add_named("Failing", "import sys\nsys.exit(3)\n");
  std::string never = add_named("Never", "print('never')\n");
  std::string batch = add_batch({first, failing, never}, "sequential");

  // Runtime inputs are keyed by script id, then by field name. First reads n from the JSON file
  // named by its first argument, hence "first seven" in the output.
  json answer =
      ok("execute_batch", {{"batchId", batch}, {"runtimeInputs", {{first, {{"n", "seven"}}}}}});
  EXPECT_EQ(answer, batch);
  auto events = wait_for_batch(batch);

  ASSERT_EQ(events.size(), 3u);
  const json ids = {first, failing, never};
  // Compares the whole object, so an added or missing key fails as well as a wrong value.
  EXPECT_EQ(events[0], (json{{"batchId", batch},
                             {"status", "running"},
                             {"scriptName", "First"},
                             {"scriptId", first},
                             {"current", 1},
                             {"total", 3},
                             {"mode", "sequential"},
                             {"scriptIds", ids}}));
  EXPECT_EQ(events[1]["scriptName"], "Failing");
  EXPECT_EQ(events[1]["current"], 2);
  EXPECT_EQ(events[2]["status"], "error");
  EXPECT_EQ(events[2]["scriptName"], nullptr);
  EXPECT_EQ(events[2]["scriptIds"], ids);
  // Standard output and standard error are two pipes: their lines keep no order between them.
  EXPECT_THAT(batch_output(batch), UnorderedElementsAre("first seven\n", "[ERR] careful\n"));
  EXPECT_EQ(log_count(never), 0u);
  // A run that ends in error counts as an execution too.
  EXPECT_EQ(stored_batch(batch)["execution_count"], 1);

  // Runs inside a batch raise no notification of their own; the batch's end
  // does, once it has told its last progress.
  ASSERT_TRUE(eventually([&] { return !app_.notifications().empty(); }));
  ASSERT_EQ(app_.notifications().size(), 1u);
  EXPECT_THAT(app_.notifications()[0].first, HasSubstr("Nightly"));
  EXPECT_THAT(app_.notifications()[0].second, HasSubstr("3"));
}

TEST_F(BatchRunnerTest, ParallelRunsAllAtOnce) {
  // Each script waits for the other's file: both succeed only side by side.
  const std::string folder = (dir_ / "meet").string();
  std::filesystem::create_directories(folder);
  // Each script makes its own file, then looks for the other's up to 200 times, 0.05 s apart. Run
  // one after the other, the first would give up after about 10 s and exit with 1, well inside the
  // 30 s that wait_for_batch allows. Dumping the folder as JSON quotes and escapes it for use as a
  // Python string.
  auto meeting = [&](const std::string& mine, const std::string& other) {
    return "import os, time\n"
           "open(os.path.join(" +
           json(folder).dump() + ", '" + mine +
           "'), 'w').close()\n"
           "for _ in range(200):\n"
           "    if os.path.exists(os.path.join(" +
           json(folder).dump() + ", '" + other +
           "')):\n"
           "        raise SystemExit(0)\n"
           "    time.sleep(0.05)\n"
           "raise SystemExit(1)\n";
  };
  std::string a = add_named("A", meeting("a", "b"));
  std::string b = add_named("B", meeting("b", "a"));
  std::string batch = add_batch({a, b}, "parallel");

  ok("execute_batch", {{"batchId", batch}});
  auto events = wait_for_batch(batch);
  // A parallel batch reports its start once for all scripts, with no script name and current 0,
  // and then its end, with current equal to the total.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["status"], "running");
  EXPECT_EQ(events[0]["scriptName"], nullptr);
  EXPECT_EQ(events[0]["current"], 0);
  EXPECT_EQ(events[0]["scriptIds"], (json{a, b}));
  EXPECT_EQ(events[1]["status"], "success");
  EXPECT_EQ(events[1]["current"], 2);
  EXPECT_EQ(ok("get_running_scripts", json::object()), json::array());
}

TEST_F(BatchRunnerTest, ParallelEndsInErrorWhenOneFails) {
  std::string good = add_named("Good", "print('ok')\n");
  std::string bad = add_named("Bad", "raise SystemExit(2)\n");
  std::string batch = add_batch({good, bad}, "parallel");
  ok("execute_batch", {{"batchId", batch}});
  // Looks at the last event alone, because the order in which the two scripts end is not fixed.
  EXPECT_EQ(wait_for_batch(batch).back()["status"], "error");
}

TEST_F(BatchRunnerTest, AnEmptyBatchSucceedsAtOnce) {
  std::string batch = add_batch({}, "sequential");
  ok("execute_batch", {{"batchId", batch}});
  auto events = wait_for_batch(batch);
  // With no script to start there is no "running" event; the end is the first and last one.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["status"], "success");
  EXPECT_EQ(events[0]["total"], 0);
  EXPECT_EQ(events[0]["scriptIds"], json::array());
}

TEST_F(BatchRunnerTest, ARunningBatchIsRefusedAndAMissingOneIsNotFound) {
  // The script loops until this file exists, so the batch is certain to be still running when the
  // second start is tried.
  const auto release = dir_ / "release";
  std::string waiting =
      add_named("Waiting", "import os, time\nwhile not os.path.exists(" +
                               json(release.string()).dump() + "):\n    time.sleep(0.02)\n");
  std::string batch = add_batch({waiting}, "sequential");

  ok("execute_batch", {{"batchId", batch}});
  EXPECT_EQ(error("execute_batch", {{"batchId", batch}}), "This batch is already running");
  EXPECT_EQ(error("execute_batch", {{"batchId", "no-such-batch"}}), "Batch not found");
  // The file's existence is the signal, not its content. The temporary stream closes at the end of
  // the statement.
  std::ofstream(release).put('x');
  EXPECT_EQ(wait_for_batch(batch).back()["status"], "success");
  // The refused start has not raised the count.
  EXPECT_EQ(stored_batch(batch)["execution_count"], 1);

  // Once ended it runs again.
  const std::size_t earlier = progress(batch).size();
  ok("execute_batch", {{"batchId", batch}});
  // The release file is still there, so the script ends at its first look. Without `earlier`, the
  // first run's "success" would satisfy this wait at once.
  EXPECT_EQ(wait_for_batch(batch, earlier).back()["status"], "success");
  EXPECT_EQ(stored_batch(batch)["execution_count"], 2);
}

TEST_F(BatchRunnerTest, AScriptThatIsAlreadyRunningStopsASequentialBatch) {
  const auto release = dir_ / "release";
  std::string busy =
      add_named("Busy", "import os, time\nwhile not os.path.exists(" +
                            json(release.string()).dump() + "):\n    time.sleep(0.02)\n");
  std::string after = add_named("After", "print('after')\n");
  std::string batch = add_batch({busy, after}, "sequential");
  // Busy is started on its own, outside the batch, and holds until the release file is made.
  ok("execute_script", {{"scriptId", busy}, {"inputs", json::object()}});

  ok("execute_batch", {{"batchId", batch}});
  auto events = wait_for_batch(batch);
  // The batch ends while Busy still runs: it does not wait for its turn, since the release file is
  // made only further down.
  EXPECT_EQ(events.back()["status"], "error");
  // The refusal shows up in the batch's output as an error line, though the batch started no
  // process for it.
  EXPECT_THAT(batch_output(batch), ElementsAre("[ERR] This script is already running\n"));
  EXPECT_EQ(log_count(after), 0u);
  std::ofstream(release).put('x');
  // Lets the separately started run finish before the test ends.
  wait_for_done(busy);
}

// The pages stop a batch by its id: its scripts that run are ended as a
// cancel ends them, and none of its scripts starts after that.
TEST_F(BatchRunnerTest, ACancelOfTheBatchEndsItsRunsAndStartsNoOther) {
  // The flush sends the line through the pipe before the sleep, so the test can see that the
  // script is up. Left alone, the script would end after 20 s with success, so an "error" shows
  // that the cancel ended it.
  const std::string waiting =
      "import time\n"
      "print('waiting', flush=True)\n"
      "time.sleep(20)\n";
  for (const std::string mode : {"sequential", "parallel"}) {
    SCOPED_TRACE(mode);
    const std::string first = add_named("First", waiting);
    const std::string second = add_named("Second", waiting);
    const std::string after = add_named("After", "print('after')\n");
    // The scripts that should be running when the cancel comes: both in parallel, but only First
    // in sequence, with After next in line.
    const std::vector<std::string> started = mode == "parallel"
                                                 ? std::vector<std::string>{first, second}
                                                 : std::vector<std::string>{first};
    const std::string batch = add_batch(mode == "parallel" ? std::vector<std::string>{first, second}
                                                           : std::vector<std::string>{first, after},
                                        mode);
    ok("execute_batch", {{"batchId", batch}});
    for (const auto& id : started) {
      // Cancelling before the scripts have printed could hit a batch that has not started them
      // yet.
      ASSERT_TRUE(eventually([&] { return !lines("execution-stdout", id).empty(); }, 30s));
    }
    // The batch's id goes in the scriptId argument.
    EXPECT_EQ(ok("cancel_execution", {{"scriptId", batch}}), nullptr);
    EXPECT_EQ(wait_for_batch(batch).back()["status"], "error");
    for (const auto& id : started) EXPECT_EQ(wait_for_done(id)["status"], "error");
    EXPECT_EQ(log_count(after), 0u);
    EXPECT_EQ(ok("get_running_scripts", json::object()), json::array());
  }
}

}  // namespace
}  // namespace dovex::testing
