// A schedule's firing through run_schedule_now, with real Python scripts: the
// run row, the schedule's state and what is announced, for each outcome.

#include <fstream>

#include "execution/run_engine_fixture.hpp"
#include "runner/launch_queue.hpp"
#include "schedule/schedule_changes.hpp"
#include "support/eventually.hpp"
#include "support/raw_sqlite.hpp"
#include "support/schedule_request.hpp"

namespace dovex::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

// Fixture for firing a schedule by command and reading back what the user would see. The helpers
// ask the app through its commands, so a test compares replies; where a test needs a column no
// reply gives it, it opens the database file with RawSqlite. app_ records notifications, events
// and window openings, and those tallies grow for the length of a test.
class ScheduleFiringTest : public RunEngineTest {
 protected:
  // The target object is merged over the stock request, so it carries either script_id or batch_id
  // and would override a stock key of the same name. Returns the new schedule's id, which the
  // other helpers take.
  std::string add_schedule(json target, const std::string& mode = "queue") {
    json req = schedule_request({{"runtime_prompt_mode", mode}});
    req.update(target);
    return ok("create_schedule", {{"req", req}}).get<std::string>();
  }

  // A snapshot: the reply goes through text into a value of its own, so one taken before a firing
  // can be compared with one taken after it.
  json schedule(const std::string& id) {
    return json::parse(ok("get_schedule", {{"id", id}}).dump());
  }

  // The tests rely on the newest row coming first: after two firings, [0] is the second and [1]
  // the first.
  json runs(const std::string& id) {
    return json::parse(ok("list_schedule_runs", {{"scheduleId", id}}).dump());
  }

  // The run row once it has left "running".
  json finished_run(const std::string& schedule_id) {
    // Declared outside the lambda so the row that met the condition is the one returned, without
    // another read. EXPECT is used because ASSERT cannot return from a function that gives a
    // value; on a timeout the caller therefore still gets the last row read.
    json latest;
    EXPECT_TRUE(eventually(
        [&] {
          // The firing must already have written its row. Any status other than "running" ends the
          // wait, "prompt_pending" included, so a firing that asks for input needs ended_run
          // instead.
          latest = runs(schedule_id)[0];
          return latest["status"] != "running";
        },
        std::chrono::seconds(20)));
    return latest;
  }

  // The newest run row once it has ended.
  json ended_run(const std::string& schedule_id) {
    json latest;
    EXPECT_TRUE(eventually(
        [&] {
          latest = runs(schedule_id)[0];
          // Waits on the end time, not the status: a row at "prompt_pending" is not running
          // either, but it has no end yet.
          return latest["finished_at"].is_string();
        },
        std::chrono::seconds(20)));
    return latest;
  }

  // Matches a part of the title, so a test names just the word that tells the outcome apart.
  // Adding the bool counts one per matching title.
  std::size_t notifications_titled(const std::string& part) {
    std::size_t n = 0;
    for (const auto& [title, body] : app_.notifications())
      n += title.find(part) != std::string::npos;
    return n;
  }

  // Unlike the titles, an event's name has to match in full.
  std::size_t events_named(const std::string& name) {
    std::size_t n = 0;
    for (const auto& e : app_.events()) n += e.name == name;
    return n;
  }

  // How many times the pages were told the schedules changed, once the
  // host's loop has run the work waiting on it.
  std::size_t told() {
    // Runs the work put off for the host's loop before counting, so the call has a side effect.
    // The count covers the whole test so far; callers keep an earlier result and look for a larger
    // one.
    for (auto& later : app_.take_later_work()) later.work();
    return events_named(std::string(schedule::kSchedulesChangedEvent));
  }
};

TEST_F(ScheduleFiringTest, AScriptRunsSilentlyAndItsEndIsRecorded) {
  std::string script = add_script("print('ran')\n");
  std::string id = add_schedule({{"script_id", script}});
  // Taken before the firing to show below that running a schedule by hand leaves its next planned
  // time where it was.
  const json before = schedule(id);

  std::string run_id = ok("run_schedule_now", {{"id", id}}).get<std::string>();
  json run = finished_run(id);
  // The command answers with the id of the run row, not that of the execution log, which the row
  // names separately.
  EXPECT_EQ(run["id"], run_id);
  EXPECT_EQ(run["status"], "success");
  EXPECT_TRUE(run["finished_at"].is_string());
  EXPECT_EQ(run["error_message"], nullptr);
  // The run row can be read as finished while the script is still listed as running, so the log is
  // looked at only after the script has left that list.
  wait_until_not_running(script);
  json logs = json::parse(ok("get_execution_logs", {{"scriptId", script}}).dump());
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(run["execution_log_id"], logs[0]["id"]);
  RawSqlite raw(dir_ / "dovex.db");
  // No WHERE is needed, since one script has run once in this test. The log points back to the
  // schedule as the run row points to the log.
  EXPECT_EQ(raw.scalar("SELECT schedule_id FROM execution_logs"), id);

  json after = schedule(id);
  EXPECT_EQ(after["run_count"], 1);
  EXPECT_EQ(after["last_status"], "success");
  // No input was awaited, so the firing and the run start at the same moment. Compare
  // ARunAnsweringAPromptIsTheFiringsRun, where the two differ.
  EXPECT_EQ(after["last_run_at"], run["started_at"]);
  EXPECT_EQ(after["next_run_at"], before["next_run_at"]);
  // A silent schedule run announces its start and end like a launch file's.
  EXPECT_EQ(app_.notifications().size(), 2u);
}

TEST_F(ScheduleFiringTest, AFailedScriptLeavesAFailureWithItsError) {
  std::string script = add_script("import sys\nprint('bad input', file=sys.stderr)\nsys.exit(1)\n");
  std::string id = add_schedule({{"script_id", script}});
  ok("run_schedule_now", {{"id", id}});
  json run = finished_run(id);
  EXPECT_EQ(run["status"], "failure");
  // The message is what the script wrote to stderr, without the line break that print added.
  EXPECT_EQ(run["error_message"], "bad input");
  EXPECT_EQ(schedule(id)["last_status"], "failure");
}

TEST_F(ScheduleFiringTest, ABusyScriptIsSkippedAndTheRepeatIsNotAnnouncedTwice) {
  const auto release = dir_ / "release";
  // Dumping the path as JSON quotes and escapes it, which gives a literal Python can read as well.
  // The script then stays busy until the test creates the file, with no guess about timing.
  std::string script = add_script("import os, time\nwhile not os.path.exists(" +
                                  json(release.string()).dump() + "):\n    time.sleep(0.02)\n");
  std::string id = add_schedule({{"script_id", script}});
  // Started directly and not by the schedule, so this run adds no row to the schedule's list: the
  // two rows found below are the two skips.
  ok("execute_script", {{"scriptId", script}, {"inputs", json::object()}});

  ok("run_schedule_now", {{"id", id}});
  ok("run_schedule_now", {{"id", id}});
  json listed = runs(id);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["status"], "skipped_busy");
  EXPECT_EQ(listed[1]["status"], "skipped_busy");
  json after = schedule(id);
  // A skip is recorded as a row but is not a run: neither the count nor the last run's time moves.
  EXPECT_EQ(after["run_count"], 0);
  EXPECT_EQ(after["last_run_at"], nullptr);
  // The notification's repeat filter finds the second skip's row before it.
  EXPECT_EQ(notifications_titled("スキップ"), 1u);
  // The temporary stream closes at the end of the statement, so the file exists from here on and
  // the script's loop ends. Waiting for it keeps the process from outliving the test's folder.
  std::ofstream(release).put('x');
  wait_for_done(script);
}

TEST_F(ScheduleFiringTest, AStartThatFailsIsAFailureAnnouncedWithTheScheduleName) {
  std::string script = add_script("print('never')\n");
  std::string id = add_schedule({{"script_id", script}});
  // Set after the schedule exists, so that just the firing meets a folder without Python.
  app_.resource_dir_ = dir_ / "no-python-here";

  ok("run_schedule_now", {{"id", id}});
  // Read without waiting: the failed start is already in the row when the command returns.
  json run = runs(id)[0];
  EXPECT_EQ(run["status"], "failure");
  EXPECT_THAT(run["error_message"].get<std::string>(), HasSubstr("Failed to start Python"));
  json after = schedule(id);
  // A start that failed counts as a run, unlike a skip or a firing that waits for input.
  EXPECT_EQ(after["run_count"], 1);
  EXPECT_EQ(after["last_status"], "failure");
  // Asserted, not just expected, because the next line calls back(), which needs a notification to
  // be there.
  ASSERT_EQ(notifications_titled("失敗"), 1u);
  EXPECT_THAT(app_.notifications().back().second, HasSubstr("Morning: Failed to start Python"));
}

TEST_F(ScheduleFiringTest, AScriptWithARuntimeFieldWaitsAsAPendingPrompt) {
  std::string script = add_script("print('asked')\n");
  // A text field with no timing given is asked for at run time, which turns the firing into a
  // prompt. The outer braces make a list holding one field.
  add_fields(script, {{{"name", "who"}, {"field_type", "text"}}});
  std::string id = add_schedule({{"script_id", script}});

  ok("run_schedule_now", {{"id", id}});
  json run = runs(id)[0];
  EXPECT_EQ(run["status"], "prompt_pending");
  json prompts = json::parse(ok("list_pending_prompts", json::object()).dump());
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0]["schedule_name"], "Morning");
  EXPECT_EQ(prompts[0]["script_id"], script);
  // Waiting is not yet a run: the count stays at 0, and the schedule shows the firing's start as
  // waiting_since instead of as its last run.
  EXPECT_EQ(schedule(id)["run_count"], 0);
  EXPECT_EQ(schedule(id)["waiting_since"], run["started_at"]);
  EXPECT_EQ(events_named("pending-prompts-updated"), 1u);
  EXPECT_EQ(notifications_titled("入力待ち"), 1u);
  EXPECT_THAT(app_.notifications().back().second, HasSubstr("Morning"));
  // In queue mode the prompt waits in the list and is announced, but the runner window is not
  // opened. APopupPromptIsOpenedForTheRunnerWindow shows the other mode.
  EXPECT_EQ(app_.runner_openings(), 0u);

  // One prompt per schedule waits at a time: the next firing is skipped.
  ok("run_schedule_now", {{"id", id}});
  EXPECT_EQ(runs(id)[0]["status"], "skipped_busy");
  // The second firing added a row but no second prompt, so the first is still the one waiting.
  EXPECT_EQ(ok("count_pending_prompts", json::object()), 1);
  EXPECT_EQ(schedule(id)["run_count"], 0);
}

// The run that answers a firing's prompt from the runner window is that
// firing's run, whatever its outcome, as a run that needed no input is; so is
// the run of a queued prompt that the launch queue starts without the window
// (its runtime field gone meanwhile).
TEST_F(ScheduleFiringTest, ARunAnsweringAPromptIsTheFiringsRun) {
  struct Case {
    const char* code;
    const char* status;
    bool from_the_queue;
  };
  // Each case makes its own script and schedule, while the database is shared by the three. That
  // is why the log is looked up by its id further down.
  for (const Case& c : {Case{"print('hello')\n", "success", false},
                        Case{"import sys\nsys.exit(1)\n", "failure", false},
                        Case{"print('hello')\n", "success", true}}) {
    SCOPED_TRACE(std::string(c.status) + (c.from_the_queue ? " from the queue" : ""));
    std::string script = add_script(c.code);
    add_fields(script, {{{"name", "who"}, {"field_type", "text"}}});
    // Popup mode puts the prompt straight into the launch queue, where both get_launch_entry and
    // dispatch_launch_queue find it.
    std::string id = add_schedule({{"script_id", script}}, "popup");
    std::string run_id = ok("run_schedule_now", {{"id", id}}).get<std::string>();
    if (c.from_the_queue) {
      // Giving the field again as a preset means nothing is left to ask, so the dispatch can start
      // the queued prompt by itself.
      add_fields(script, {{{"name", "who"}, {"field_type", "text"}, {"timing", "preset"}}});
      runner::dispatch_launch_queue(app_);
    } else {
      json entry = json::parse(ok("get_launch_entry", json::object()).dump());
      ASSERT_EQ(entry["script_id"], script);
      // pendingPromptId is what ties this run to the firing. A run started without it, as in the
      // busy tests, leaves the schedule's rows alone.
      ok("execute_script", {{"scriptId", script},
                            {"inputs", {{"who", "me"}}},
                            {"pendingPromptId", entry["pending_prompt_id"]},
                            {"source", "schedule_popup"}});
    }
    // The firing's row was at "prompt_pending" before the answer, so the wait has to be for its
    // end time.
    json run = ended_run(id);
    EXPECT_EQ(run["id"], run_id);
    EXPECT_EQ(run["status"], c.status);
    // The answer continues the firing's row and adds none, so the id returned when it fired still
    // names the run.
    EXPECT_EQ(runs(id).size(), 1u);
    wait_until_not_running(script);
    json logs = json::parse(ok("get_execution_logs", {{"scriptId", script}}).dump());
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(run["execution_log_id"], logs[0]["id"]);
    RawSqlite raw(dir_ / "dovex.db");
    EXPECT_EQ(raw.scalar("SELECT schedule_id FROM execution_logs WHERE id = '" +
                         logs[0]["id"].get<std::string>() + "'"),
              id);
    json after = schedule(id);
    EXPECT_EQ(after["last_status"], c.status);
    // The run's own start, when the answer came: after the firing's.
    EXPECT_GT(after["last_run_at"].get<std::string>(), run["started_at"].get<std::string>());
    // The firing and its answer count as one run together, added when the run starts and not when
    // the prompt appears.
    EXPECT_EQ(after["run_count"], 1);
    EXPECT_EQ(after["waiting_since"], nullptr);
  }
}

// An answer whose run does not start leaves the firing waiting with its
// prompt, and a later answer is still its run.
TEST_F(ScheduleFiringTest, AnAnswerThatDoesNotStartLeavesTheFiringWaiting) {
  const auto release = dir_ / "release";
  std::string script = add_script("import os, time\nwhile not os.path.exists(" +
                                  json(release.string()).dump() + "):\n    time.sleep(0.02)\n");
  add_fields(script, {{{"name", "who"}, {"field_type", "text"}}});
  std::string id = add_schedule({{"script_id", script}});
  ok("run_schedule_now", {{"id", id}});
  const std::string prompt =
      json::parse(ok("list_pending_prompts", json::object()).dump())[0]["id"];
  // The prompt does not hold the script, so a direct run can still take it and make the answer
  // below collide.
  ok("execute_script", {{"scriptId", script}, {"inputs", json::object()}});

  // Kept as one value because the same answer is sent twice: refused first, accepted once the
  // script is free.
  const json answer = {{"scriptId", script},
                       {"inputs", {{"who", "me"}}},
                       {"pendingPromptId", prompt},
                       {"source", "schedule_popup"}};
  EXPECT_EQ(error("execute_script", answer), "This script is already running");
  // The refusal must not use up the prompt or tie a log to the row, or the second answer would
  // have nothing to attach to.
  EXPECT_EQ(runs(id)[0]["status"], "prompt_pending");
  EXPECT_EQ(runs(id)[0]["execution_log_id"], nullptr);
  // The release file stays in place, so the run started by the second answer passes its loop at
  // once and ends by itself.
  std::ofstream(release).put('x');
  wait_for_done(script);
  wait_until_not_running(script);

  std::string log_id = ok("execute_script", answer).get<std::string>();
  json run = ended_run(id);
  EXPECT_EQ(run["status"], "success");
  EXPECT_EQ(run["execution_log_id"], log_id);
  EXPECT_EQ(schedule(id)["last_status"], "success");
  wait_until_not_running(script);
}

// What a schedule shows of its firings after one run that succeeded: the last
// run's time, its status and the count describe runs that started (or whose
// start failed), and a firing that waits for the user's input, in either
// mode, is shown as waiting, not as the last run, until the run that answers
// it starts.
TEST_F(ScheduleFiringTest, TheLastRunAndTheCountAreRunsThatHappened) {
  // Then is what happens to the second firing after it fires; Last says which of the two firings
  // the schedule's last_run_at should come from.
  enum class Then { nothing, dismiss, answer, answer_and_end, answer_while_busy };
  enum class Last { earlier_run, this_firing };
  struct Case {
    const char* name;
    const char* mode;
    bool asks;         // a runtime field by the second firing
    bool start_fails;  // no Python for the second firing
    Then then;
    const char* status;
    int count;
    Last last;
    bool waits;
  };
  // Each schedule already has one successful run, so a count of 1 means the second firing is not
  // counted and 2 means it is. For "answered, not started" the answer is refused, so the row keeps
  // success, 1 and the earlier run's time while the firing goes on waiting.
  const std::vector<Case> cases{
      {"queue: waits", "queue", true, false, Then::nothing, "success", 1, Last::earlier_run, true},
      {"popup: waits", "popup", true, false, Then::nothing, "success", 1, Last::earlier_run, true},
      {"dismissed", "queue", true, false, Then::dismiss, "success", 1, Last::earlier_run, false},
      {"answered, running", "queue", true, false, Then::answer, "running", 2, Last::this_firing,
       false},
      {"answered, ended", "popup", true, false, Then::answer_and_end, "success", 2,
       Last::this_firing, false},
      {"answered, not started", "queue", true, false, Then::answer_while_busy, "success", 1,
       Last::earlier_run, true},
      {"started at once, running", "queue", false, false, Then::nothing, "running", 2,
       Last::this_firing, false},
      {"a start that failed", "queue", false, true, Then::nothing, "failure", 2, Last::this_firing,
       false},
  };
  // Kept so the real folder can be put back after the case that hides Python; the cases after it
  // and the teardown share app_.
  const auto python = app_.resource_dir_;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The script runs while its hold file is there.
    const auto hold = dir_ / ("hold" + std::to_string(++n));
    std::string script = add_script("import os, time\nwhile os.path.exists(" +
                                    json(hold.string()).dump() + "):\n    time.sleep(0.02)\n");
    std::string id = add_schedule({{"script_id", script}}, c.mode);
    // The hold file does not exist yet and the script has no field, so this first firing starts at
    // once and ends quickly.
    ok("run_schedule_now", {{"id", id}});
    const json earlier = ended_run(id);
    ASSERT_EQ(earlier["status"], "success");
    // If the script were still listed as running, the second firing would be skipped as busy and
    // the case would test something else.
    wait_until_not_running(script);

    // Added only now, as the first firing had to run without asking. The hold file comes next, so
    // a run started from here stays running until the file is removed.
    if (c.asks) add_fields(script, {{{"name", "who"}, {"field_type", "text"}}});
    std::ofstream(hold).put('x');
    if (c.start_fails) app_.resource_dir_ = dir_ / "no-python-here";
    const std::string fired = ok("run_schedule_now", {{"id", id}}).get<std::string>();
    // The start is tried inside the command, so the real folder can come back straight after it.
    app_.resource_dir_ = python;
    const json firing = runs(id)[0];
    ASSERT_EQ(firing["id"], fired);

    RawSqlite raw(dir_ / "dovex.db");
    // Read from the table because a popup prompt is not among those the pending prompt commands
    // count. Cases that ask for nothing get an empty id, and they never send the answer built
    // below.
    const std::string prompt =
        c.asks ? raw.scalar("SELECT id FROM pending_prompts WHERE schedule_id = '" + id + "'")
                     .value_or("")
               : "";
    const json answer = {{"scriptId", script},
                         {"inputs", {{"who", "me"}}},
                         {"pendingPromptId", prompt},
                         {"source", "schedule_popup"}};
    switch (c.then) {
      case Then::nothing:
        break;
      case Then::dismiss:
        ok("cancel_pending_prompt", {{"id", prompt}});
        break;
      case Then::answer:
        // The hold file is still there, so the schedule is read while the run is going and has to
        // show "running".
        ok("execute_script", answer);
        break;
      case Then::answer_and_end:
        // Removed before the answer so that the script finds nothing to wait for and ended_run can
        // see the end.
        std::filesystem::remove(hold);
        ok("execute_script", answer);
        EXPECT_EQ(ended_run(id)["status"], "success");
        break;
      case Then::answer_while_busy:
        // This direct run is kept going by the hold file, so the answer on the next line finds the
        // script busy.
        ok("execute_script", {{"scriptId", script}, {"inputs", json::object()}});
        EXPECT_EQ(error("execute_script", answer), "This script is already running");
        break;
    }

    const json after = schedule(id);
    EXPECT_EQ(after["last_status"], c.status);
    EXPECT_EQ(after["run_count"], c.count);
    if (c.last == Last::earlier_run) {
      EXPECT_EQ(after["last_run_at"], earlier["started_at"]);
    } else {
      // The times are compared as text, which puts them in order as they share one format.
      // Equality is allowed: a firing that starts at once gives its own start, while an answered
      // one starts later.
      EXPECT_GE(after["last_run_at"].get<std::string>(), firing["started_at"].get<std::string>());
    }
    // A waiting firing shows its own start time here; once it is answered or dismissed, or if it
    // needed no input, the value is null.
    EXPECT_EQ(after["waiting_since"], c.waits ? firing["started_at"] : json(nullptr));

    // Removing a file that is already gone just returns false, so the case that removed it earlier
    // passes through here too. The wait below keeps a script from running on into the next case.
    std::filesystem::remove(hold);
    EXPECT_TRUE(eventually(
        [&] {
          json running = ok("get_running_scripts", json::object());
          return std::find(running.begin(), running.end(), script) == running.end();
        },
        std::chrono::seconds(30)));
  }
}

TEST_F(ScheduleFiringTest, APopupPromptIsOpenedForTheRunnerWindow) {
  std::string script = add_script("print('asked')\n");
  add_fields(script, {{{"name", "who"}, {"field_type", "text"}}});
  std::string id = add_schedule({{"script_id", script}}, "popup");

  ok("run_schedule_now", {{"id", id}});
  // The prompt exists, but in popup mode it is handed to the runner window and is not counted
  // among those waiting in the list.
  EXPECT_EQ(ok("count_pending_prompts", json::object()), 0);
  EXPECT_EQ(app_.runner_openings(), 1u);
  EXPECT_EQ(events_named("runner-launch"), 1u);
  // The entry the window fetches names the script to show, and its source marks the later run as
  // the answer to a schedule's prompt.
  json entry = json::parse(ok("get_launch_entry", json::object()).dump());
  EXPECT_EQ(entry["script_id"], script);
  EXPECT_EQ(entry["source"], "schedule_popup");
}

TEST_F(ScheduleFiringTest, ABatchTargetRunsTheBatch) {
  std::string script = add_script("print('in batch')\n");
  json req = {{"name", "Nightly"},
              {"mode", "sequential"},
              {"group_name", nullptr},
              {"script_ids", {script}}};
  std::string batch = json::parse(ok("create_batch", {{"req", req}}).dump())["id"];
  // The target holds batch_id in place of script_id; the rest of the request is the same as for a
  // script.
  std::string id = add_schedule({{"batch_id", batch}});

  ok("run_schedule_now", {{"id", id}});
  json run = finished_run(id);
  EXPECT_EQ(run["status"], "success");
  json after = schedule(id);
  EXPECT_EQ(after["run_count"], 1);
  EXPECT_EQ(after["last_status"], "success");
  // The script prints one line, so one output event shows that the batch ran it once.
  EXPECT_EQ(events_named("batch-stdout"), 1u);
}

// With the schedules' page open, each change of a firing is told to the pages
// once it is written, so the row read then shows it: the firing (its last
// run, next time or waiting line), the run answering a prompt, a dismissed
// prompt, a run's end.
TEST_F(ScheduleFiringTest, EveryChangeOfAFiringIsToldOnceTheRowShowsIt) {
  // What a case does in order: fire the schedule, let the held script end, dismiss the prompt, or
  // answer it.
  enum class Step { fire, release, dismiss, answer };
  struct Case {
    const char* name;
    bool asks = false;   // a runtime field
    bool batch = false;  // the batch of the script is the target
    bool no_python = false;
    bool busy = false;                         // the script already runs
    std::vector<std::pair<Step, json>> steps;  // and what the schedule reads once told
  };
  const json running = {{"last_status", "running"}, {"run_count", 1}, {"waiting_since", nullptr}};
  const json ended = {{"last_status", "success"}, {"run_count", 1}, {"waiting_since", nullptr}};
  const json untouched = {{"last_status", nullptr}, {"run_count", 0}, {"waiting_since", nullptr}};
  // Leaves out waiting_since because its value is a time that differs on each run; after the
  // firing it is checked just for being a string.
  const json waits = {{"last_status", nullptr}, {"run_count", 0}};
  // Each step pairs an action with what the schedule must read once the pages are told. The
  // answered case goes from a count of 0 while waiting to 1 while running, and stays at 1 when the
  // run ends.
  const std::vector<Case> cases{
      {.name = "a run needing no input, then its end",
       .steps = {{Step::fire, running}, {Step::release, ended}}},
      {.name = "a batch, then its end",
       .batch = true,
       .steps = {{Step::fire, running}, {Step::release, ended}}},
      {.name = "a start that failed",
       .no_python = true,
       .steps = {{Step::fire, {{"last_status", "failure"}, {"run_count", 1}}}}},
      {.name = "a busy script skipped", .busy = true, .steps = {{Step::fire, untouched}}},
      {.name = "a firing waiting for input, dismissed",
       .asks = true,
       .steps = {{Step::fire, waits}, {Step::dismiss, untouched}}},
      {.name = "a firing waiting for input, answered, then the run's end",
       .asks = true,
       .steps = {{Step::fire, waits}, {Step::answer, running}, {Step::release, ended}}},
  };
  const auto python = app_.resource_dir_;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The script runs while its hold file is there.
    const auto hold = dir_ / ("hold" + std::to_string(++n));
    std::ofstream(hold).put('x');
    std::string script = add_script("import os, time\nwhile os.path.exists(" +
                                    json(hold.string()).dump() + "):\n    time.sleep(0.02)\n");
    if (c.asks) add_fields(script, {{{"name", "who"}, {"field_type", "text"}}});
    json target = {{"script_id", script}};
    if (c.batch) {
      // The counter gives each batch a name of its own, as it does for the hold files.
      json req = {{"name", "Nightly " + std::to_string(n)},
                  {"mode", "sequential"},
                  {"group_name", nullptr},
                  {"script_ids", {script}}};
      target = {{"batch_id", json::parse(ok("create_batch", {{"req", req}}).dump())["id"]}};
    }
    std::string id = add_schedule(target);
    if (c.busy) ok("execute_script", {{"scriptId", script}, {"inputs", json::object()}});
    // Baseline taken after the setup, which may itself have announced changes, so that the first
    // step has to add its own.
    std::size_t before = told();

    for (const auto& [step, shown] : c.steps) {
      switch (step) {
        case Step::fire:
          if (c.no_python) app_.resource_dir_ = dir_ / "no-python-here";
          ok("run_schedule_now", {{"id", id}});
          app_.resource_dir_ = python;
          break;
        case Step::release:
          std::filesystem::remove(hold);
          break;
        case Step::dismiss:
          // The first prompt listed is this case's: no earlier case leaves one waiting.
          ok("cancel_pending_prompt",
             {{"id", json::parse(ok("list_pending_prompts", json::object()).dump())[0]["id"]}});
          break;
        case Step::answer: {
          json entry = json::parse(ok("get_launch_entry", json::object()).dump());
          // The schedules here use the default queue mode, so the prompt is not in the launch
          // queue until it is opened. After that the entry carries its id.
          if (entry.is_null()) {
            ok("open_pending_prompt",
               {{"id", json::parse(ok("list_pending_prompts", json::object()).dump())[0]["id"]}});
            entry = json::parse(ok("get_launch_entry", json::object()).dump());
          }
          ok("execute_script", {{"scriptId", script},
                                {"inputs", {{"who", "me"}}},
                                {"pendingPromptId", entry["pending_prompt_id"]},
                                {"source", "schedule_popup"}});
          break;
        }
      }
      // Each poll runs the waiting work and counts again. Asserted, because reading the row
      // without an announcement would say nothing about the order of the two.
      ASSERT_TRUE(eventually([&] { return told() > before; }, std::chrono::seconds(20)));
      // The new count becomes the baseline, so the next step cannot pass on this step's
      // announcement.
      before = told();
      const json now = schedule(id);
      // Just the keys named by the step are compared, which lets a step leave out a value it
      // cannot know.
      for (const auto& [key, value] : shown.items()) EXPECT_EQ(now[key], value) << key;
      if (c.asks && step == Step::fire) {
        EXPECT_TRUE(now["waiting_since"].is_string());
      }
    }
    std::filesystem::remove(hold);
    EXPECT_TRUE(eventually(
        [&] {
          json listed = ok("get_running_scripts", json::object());
          // Waits for an empty list and not for one script, so nothing that is still ending can
          // announce a change during the next case.
          return listed.empty();
        },
        std::chrono::seconds(30)));
    // Nothing further to tell.
    told();
    // Compared with the count at the last step: the end of the run must not have been told twice,
    // and in the busy case the end of the direct run is no change to the schedule.
    EXPECT_EQ(told(), before);
  }
}

// A run that a program killed beside this one left, fired by a schedule: this
// program ends it and its firing as it looks for such runs, and tells the
// pages once the row shows it.
TEST_F(ScheduleFiringTest, TheFiringOfARunAKilledProgramLeftIsToldOnceEnded) {
  std::string script = add_script("print('saved')\n");
  std::string id = add_schedule({{"script_id", script}});
  // Sets up the remains of a run without starting the script. Asserted since the rows written next
  // name that run's execution_id_.
  ASSERT_FALSE(leave_run_folder(script, {}).empty());
  // Written straight into the tables to give the state in the middle of a run: the row and the
  // schedule both at "running", the run already counted, and the log id tying the firing to the
  // run left behind.
  RawSqlite(dir_ / "dovex.db")
      .exec(
          "INSERT INTO schedule_runs (id, schedule_id, started_at, status, execution_log_id) "
          "VALUES ('fired', '" +
          id + "', '2026-12-15T05:30:05Z', 'running', '" + execution_id_ +
          "'); UPDATE schedules SET last_status = 'running', run_count = 1, "
          "last_run_at = '2026-12-15T05:30:05Z' WHERE id = '" +
          id + "'");
  const std::size_t before = told();
  // Started after the baseline is taken, so the announcement waited for below can only come from
  // the search for dead runs.
  execution::watch_for_dead_runs(app_, app_.states().find<db::DbState>());
  ASSERT_TRUE(eventually([&] { return told() > before; }, std::chrono::seconds(20)));
  // The run left no sign of how it ended, so both the schedule and the firing's row close as a
  // failure and do not stay at "running".
  EXPECT_EQ(schedule(id)["last_status"], "failure");
  EXPECT_EQ(runs(id)[0]["status"], "failure");
}

TEST_F(ScheduleFiringTest, AnUnknownScheduleIsNotFound) {
  // The id is looked up first, so the caller gets a plain error.
  EXPECT_EQ(error("run_schedule_now", {{"id", "nothing"}}), "Schedule not found");
}

}  // namespace
}  // namespace dovex::testing
