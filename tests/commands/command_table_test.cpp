/*
 * Checks how a call passes through the dispatcher: the name is looked up, the arguments are read
 * in declared order, the shared states are fetched, and then the body runs, with a distinct error
 * text for each stage. The fixture tests walk the real command table with generated arguments,
 * while the Dispatcher tests build small tables whose bodies throw, wait or record what they got.
 * Asynchronous commands run on the BackgroundThreads registered in the host's states, so a test
 * that uses a host of its own registers one, and joins it before the locals its workers use go
 * away.
 */
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "commands/command_harness.hpp"
#include "support/scoped_state.hpp"
#include "util/background_threads.hpp"

namespace dovex::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A value of the type that an argument accepts.
json sample(const commands::ArgumentSpec& spec) {
  using commands::ArgType;
  // Record leaves the switch to be resolved by its name below. The default covers the optional
  // types, for which null is a valid value.
  switch (spec.type) {
    case ArgType::Text:
      return "sample";
    case ArgType::Boolean:
      return true;
    case ArgType::U32:
      return 1;
    case ArgType::Number:
      return 0.5;
    case ArgType::Texts:
      return json::array();
    case ArgType::TextMap:
    case ArgType::ValueMap:
      return json::object();
    case ArgType::Record:
      break;
    default:
      return nullptr;  // the optional ones
  }
  // A record argument is known here only by its name, so a command that requires a new record type
  // needs a sample added here; until then the failure at the end reports it.
  if (spec.record == "CreateInputFieldRequest list") return json::array();
  if (spec.record == "CreateScriptRequest")
    return {{"name", "n"}, {"description", ""}, {"code", ""}};
  if (spec.record == "UpdateScriptRequest") {
    return {{"id", "x"}, {"name", "n"}, {"description", ""}, {"code", ""}};
  }
  if (spec.record == "SaveBatchRequest") {
    return {{"name", "B"}, {"mode", "sequential"}, {"script_ids", json::array()}};
  }
  // A startup trigger lets the sample do without a cron expression or an interval.
  if (spec.record == "SaveScheduleRequest") {
    return {{"name", "S"},
            {"trigger_type", "startup"},
            {"enabled", true},
            {"run_once_per_day", false},
            {"catch_up", false}};
  }
  ADD_FAILURE() << "no sample for " << spec.record;
  return nullptr;
}

// Fills in the required keys only. Optional ones are left out, and a command without required keys
// gets an empty object rather than null.
json sample_arguments(const commands::CommandEntry& command) {
  json args = json::object();
  for (const auto& spec : command.signature.arguments) {
    if (!commands::is_optional(spec.type)) args[std::string(spec.key)] = sample(spec);
  }
  return args;
}

// The tests built on this run real command bodies, so a stub that just exits with 0 takes the
// place of the desktop's opener. It lies in the test's temporary folder, which is put at the head
// of PATH.
class CommandTableTest : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    // No real program may be started by a command under test.
    std::ofstream(dir_ / "xdg-open") << "#!/bin/sh\nexit 0\n";
    // Without the execute permission the search through PATH would pass over the stub and could
    // reach a real xdg-open.
    std::filesystem::permissions(dir_ / "xdg-open", std::filesystem::perms::owner_all);
    // The first match in PATH wins, so the stub hides an installed opener, while /usr/bin and /bin
    // keep the ordinary tools reachable.
    path_ = std::make_unique<ScopedEnvVar>("PATH", dir_.path().string() + ":/usr/bin:/bin");
  }
  // A pointer, because the variable is to be set only once SetUp has written the stub.
  std::unique_ptr<ScopedEnvVar> path_;
};

TEST_F(CommandTableTest, AnEmptyObjectNamesTheFirstRequiredKeyOrRunsTheBody) {
  for (const auto* command : dispatcher_.table().entries()) {
    const auto& arguments = command->signature.arguments;
    auto answer = call(command->name, json::object());
    // Finds the first required argument in declared order. Optional ones before it are passed
    // over, since a missing key is no error for them.
    auto required = std::find_if(arguments.begin(), arguments.end(), [](const auto& spec) {
      return !commands::is_optional(spec.type);
    });
    if (required != arguments.end()) {
      ASSERT_FALSE(answer.has_value()) << command->name;
      EXPECT_EQ(
          answer.error(),
          fmt::format("invalid args `{0}` for command `{1}`: command {1} missing required key {0}",
                      required->key, command->name));
    } else if (!answer) {
      // With no required key the body runs and may fail for its own reasons; only errors from the
      // argument and state stages are ruled out.
      EXPECT_THAT(answer.error(), ::testing::Not(StartsWith("invalid args"))) << command->name;
      EXPECT_THAT(answer.error(), ::testing::Not(StartsWith("state not managed"))) << command->name;
    }
  }
}

TEST_F(CommandTableTest, SharedStateIsCheckedAfterTheArgumentsInParameterOrder) {
  // No shared state registered; only the owner of the workers that the
  // asynchronous commands run on, which is not a command's state.
  RecordingApp bare;
  auto threads = std::make_shared<BackgroundThreads>();
  bare.states().manage(threads);
  for (const auto* command : dispatcher_.table().entries()) {
    // The arguments must be valid here, because an argument error would be reported before the
    // state check is reached.
    auto answer =
        dispatcher_.call(command->name, commands::Payload(sample_arguments(*command)), bare);
    // A command that declares no state gets as far as its body even on this host, so it may fail,
    // but not over a state.
    if (command->signature.states.empty()) {
      if (!answer) {
        EXPECT_THAT(answer.error(), ::testing::Not(HasSubstr("not managed"))) << command->name;
      }
      continue;
    }
    ASSERT_FALSE(answer.has_value()) << command->name;
    // Every declared state is missing, and the error names the first one in the declaration.
    EXPECT_EQ(answer.error(),
              fmt::format("state not managed for field `{}` on command `{}`. You must call "
                          "`.manage()` before using this command",
                          commands::state_field(command->signature.states.front()), command->name));
  }
  // A worker may still be finishing after its answer arrived, so all are joined while the host
  // they were given exists.
  threads->join_all();
}

// Every argument and state a body reads is declared as it reads it: with
// valid arguments no body meets an undeclared one.
TEST_F(CommandTableTest, ValidArgumentsReachTheBody) {
  for (const auto* command : dispatcher_.table().entries()) {
    // Success is not demanded: a body may well refuse "sample" as an id. What counts is that the
    // error does not come from reading arguments or states.
    auto answer = call(command->name, sample_arguments(*command));
    if (answer) continue;
    EXPECT_THAT(answer.error(), ::testing::Not(StartsWith("invalid args"))) << command->name;
    EXPECT_THAT(answer.error(), ::testing::Not(StartsWith("state not managed"))) << command->name;
    EXPECT_THAT(answer.error(), ::testing::Not(HasSubstr("declar"))) << command->name;
  }
}

// Argument values checked against their types, before any body runs.
TEST_F(CommandTableTest, ArgumentTypesAreCheckedByTheReader) {
  struct Case {
    std::string command;
    json args;
    std::string error;  // "" when the arguments are accepted
  };
  // Lacks the required "line" key on purpose; each get_completions case adds its own value for it.
  const json lines = {{"code", "x"}, {"column", 0}};
  // The base is taken by value, so the shared object stays as it is for the next case.
  auto with = [](json base, const std::string& key, json value) {
    base[key] = std::move(value);
    return base;
  };
  // The numeric cases sit at the edges: 4294967295 is the largest u32 and passes, one more is an
  // invalid value, and 1.5 is an invalid type. A whole number is accepted where f64 is expected. A
  // source may be a string or a map with the variant as its key, so {"runner": null} gets through
  // to the body, which then misses the script; the variant names are case-sensitive. A payload
  // that is an array has no keys, so "id" counts as missing, while an unknown extra key is
  // ignored.
  const std::vector<Case> cases = {
      {"get_script",
       {{"id", nullptr}},
       "invalid args `id` for command `get_script`: invalid type: null, expected a string"},
      {"get_script",
       {{"id", 5}},
       "invalid args `id` for command `get_script`: invalid type: integer `5`, expected a string"},
      {"get_completions", with(lines, "line", 1.5),
       "invalid args `line` for command `get_completions`: invalid type: floating point `1.5`, "
       "expected u32"},
      {"get_completions", with(lines, "line", -1),
       "invalid args `line` for command `get_completions`: invalid value: integer `-1`, expected "
       "u32"},
      {"get_completions", with(lines, "line", 4294967296),
       "invalid args `line` for command `get_completions`: invalid value: integer `4294967296`, "
       "expected u32"},
      {"get_completions", with(lines, "line", 4294967295), ""},
      {"preview_cron_next",
       {{"expr", "0 9 * * *"}, {"count", -1}},
       "invalid args `count` for command `preview_cron_next`: invalid value: integer `-1`, "
       "expected u64"},
      {"preview_cron_next", {{"expr", "0 9 * * *"}, {"count", nullptr}}, ""},
      {"set_window_opacity", {{"opacity", 1}}, ""},
      {"set_window_opacity",
       {{"opacity", "1"}},
       "invalid args `opacity` for command `set_window_opacity`: invalid type: string \"1\", "
       "expected f64"},
      {"set_browser_keep_open",
       {{"id", "x"}, {"keepOpen", 1}},
       "invalid args `keepOpen` for command `set_browser_keep_open`: invalid type: integer `1`, "
       "expected a boolean"},
      {"list_schedule_runs",
       {{"scheduleId", "s"}, {"limit", 2.5}},
       "invalid args `limit` for command `list_schedule_runs`: invalid type: floating point "
       "`2.5`, expected i64"},
      {"execute_script",
       {{"scriptId", "s"}, {"inputs", json::object()}, {"source", "bogus"}},
       "invalid args `source` for command `execute_script`: unknown variant `bogus`, expected one "
       "of `manual`, `runner`, `dovex_run`, `schedule_silent`, `schedule_popup`, `batch_internal`"},
      {"execute_script",
       {{"scriptId", "s"}, {"inputs", json::object()}, {"source", 3}},
       "invalid args `source` for command `execute_script`: invalid type: integer `3`, expected "
       "string or map"},
      {"execute_script",
       {{"scriptId", "s"}, {"inputs", json::object()}, {"source", "Runner"}},
       "invalid args `source` for command `execute_script`: unknown variant `Runner`, expected one "
       "of `manual`, `runner`, `dovex_run`, `schedule_silent`, `schedule_popup`, `batch_internal`"},
      {"execute_script",
       {{"scriptId", "s"}, {"inputs", json::object()}, {"source", {{"runner", nullptr}}}},
       "Script not found"},
      {"execute_script",
       {{"scriptId", "s"}, {"inputs", json::array()}},
       "invalid args `inputs` for command `execute_script`: invalid type: sequence, expected a "
       "map"},
      {"execute_script",
       {{"scriptId", "s"},
        {"inputs", json::object()},
        {"source", nullptr},
        {"pendingPromptId", nullptr}},
       ""},
      {"save_preset_values",
       {{"scriptId", "s"}, {"values", {{"a", 1}}}},
       "invalid args `values` for command `save_preset_values`: invalid type: integer `1`, "
       "expected a string"},
      {"execute_batch",
       {{"batchId", "b"}, {"runtimeInputs", {{"s", 1}}}},
       "invalid args `runtimeInputs` for command `execute_batch`: invalid type: integer `1`, "
       "expected a map"},
      {"reorder_scripts",
       {{"ids", {"a", 2}}},
       "invalid args `ids` for command `reorder_scripts`: invalid type: integer `2`, expected a "
       "string"},
      {"create_script",
       {{"req", nullptr}},
       "invalid args `req` for command `create_script`: invalid type: null, expected struct "
       "CreateScriptRequest"},
      {"create_script",
       {{"req", {{"description", ""}, {"code", ""}}}},
       "invalid args `req` for command `create_script`: missing field `name`"},
      {"save_input_fields",
       {{"scriptId", "s"}, {"fields", json::object()}},
       "invalid args `fields` for command `save_input_fields`: invalid type: map, expected a "
       "sequence"},
      {"complete_pending_prompt",
       {{"pendingPromptId", "p"}},
       "invalid args `scheduleId` for command `complete_pending_prompt`: command "
       "complete_pending_prompt missing required key scheduleId"},
      {"import_bundle",
       {{"path", "p"}},
       "invalid args `selectedOriginIds` for command `import_bundle`: command import_bundle "
       "missing required key selectedOriginIds"},
      {"get_script", json::array({"id"}),
       "invalid args `id` for command `get_script`: command get_script missing required key id"},
      {"get_script", {{"id", "nope"}, {"extra", 1}}, "Script not found"},
  };
  for (const auto& c : cases) {
    auto answer = call(c.command, c.args);
    // An accepted case may still fail in its body, so only the argument error is excluded.
    if (c.error.empty()) {
      if (!answer) {
        EXPECT_THAT(answer.error(), ::testing::Not(StartsWith("invalid args")))
            << c.command << " " << c.args.dump();
      }
    } else {
      // A fatal check, because error() may not be read from an answer that holds a value.
      ASSERT_FALSE(answer.has_value()) << c.command << " " << c.args.dump();
      EXPECT_EQ(answer.error(), c.error);
    }
  }
}

TEST_F(CommandTableTest, RawBytesOnlyFailCommandsThatReadArguments) {
  // Bytes have no keys, so list_scripts, which reads no argument, succeeds, while get_script fails
  // at its first one with a text that names the payload kind.
  commands::Payload bytes = commands::RawBytes{{1, 2, 3}};
  EXPECT_TRUE(dispatcher_.call("list_scripts", bytes, app_).has_value());
  auto answer = dispatcher_.call("get_script", bytes, app_);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(),
            "invalid args `id` for command `get_script`: command get_script expected a value for "
            "key id but the IPC call used a bytes payload");
  auto optional_first = dispatcher_.call("check_import", bytes, app_);
  ASSERT_FALSE(optional_first.has_value());
  EXPECT_THAT(optional_first.error(), StartsWith("invalid args `path`"));
}

TEST_F(CommandTableTest, NamesMatchExactly) {
  // Near misses in case, in blanks at either end and in the underscore. The answer repeats the
  // name as it was sent, blanks included.
  for (const char* name : {"List_scripts", "list_scripts ", " list_scripts", "listscripts"}) {
    auto answer = call(name, json::object());
    ASSERT_FALSE(answer.has_value()) << name;
    EXPECT_EQ(answer.error(), fmt::format("Command {} not found", name));
  }
}

TEST(Dispatcher, EveryCallIsAnsweredOnceEvenWhenABodyThrows) {
  commands::CommandTable table;
  // The message of a standard exception is appended to the answer. The thrown int in the next
  // command carries none, so its text ends after "unexpectedly".
  table.add("throws", []() -> commands::Reply { throw std::runtime_error("disk on fire"); });
  table.add("throws_nothing_standard", []() -> commands::Reply { throw 42; });
  // The short sleep makes it likely that dispatch has returned before the worker answers, which
  // exercises the late answer.
  table.add_async("slow", []() -> commands::Reply {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return nlohmann::ordered_json("done");
  });
  commands::Dispatcher dispatcher(std::move(table));
  RecordingApp app;
  auto threads = std::make_shared<BackgroundThreads>();
  app.states().manage(threads);
  struct Case {
    std::string name;
    commands::Reply expected;
  };
  const std::vector<Case> cases = {
      {"throws", fail("Command throws failed unexpectedly: disk on fire")},
      {"throws_nothing_standard", fail("Command throws_nothing_standard failed unexpectedly")},
      {"slow", nlohmann::ordered_json("done")},
      {"missing", fail("Command missing not found")},
  };
  for (const auto& c : cases) {
    std::atomic<int> answers = 0;
    std::promise<commands::Reply> first;
    dispatcher.dispatch(c.name, commands::Payload(json::object()), app,
                        [&](commands::CallAnswer reply) {
                          // Only the first answer fills the promise, since a second set_value
                          // would throw. Further answers are still counted and show up in the
                          // check below.
                          if (answers.fetch_add(1) == 0) first.set_value(commands::value_of(reply));
                        });
    EXPECT_EQ(first.get_future().get(), c.expected) << c.name;
    // get() waits only for the first answer. Joining lets the worker finish, so a second answer
    // would be counted by now, and no callback can touch this round's locals after they are gone.
    threads->join_all();
    EXPECT_EQ(answers.load(), 1) << c.name;
  }
}

// A command is declared once: its signature is what the dispatcher reads for
// the body, in the declared order, then the host and shared state its leading
// parameters name, in their order; the body gets the values.
TEST(Dispatcher, BodiesReceiveWhatTheirDeclarationReads) {
  using commands::SharedState;
  namespace arg = commands::arg;
  commands::CommandTable table;
  // The leading parameters, up to the running processes, are supplied from the host and its states
  // and need no argument spec. The four after them pair by position with the specs that follow the
  // lambda.
  table.add(
      "declared",
      [](app::AppHandle& app, std::shared_ptr<db::DbState> db, execution::RunningProcesses&,
         const std::string& id, std::optional<std::int64_t> limit, std::vector<std::string> ids,
         const json& record) -> commands::Reply {
        // Used as a counter of how often the body ran; it is checked at the end of the test.
        app.refresh_tray_badge();
        return nlohmann::ordered_json{{"id", id},
                                      {"limit", limit ? *limit : -1},
                                      {"ids", ids},
                                      {"record", record},
                                      {"db", db != nullptr}};
      },
      arg::text("id"), arg::optional_i64("limit"), arg::texts("ids"),
      arg::record("req", "Anything", [](const json& value) -> Result<json> {
        // A record is judged by the reader passed with it, and the reader's error text appears in
        // the answer behind the usual prefix.
        if (!value.is_object()) return fail("expected an object");
        return value;
      }));
  // A body that returns a bare Status has no value to give, so success is answered with null.
  table.add("nothing", []() -> Status { return {}; });
  commands::Dispatcher dispatcher(std::move(table));

  const auto* declared = dispatcher.table().find("declared");
  ASSERT_NE(declared, nullptr);
  std::vector<std::string> keys;
  for (const auto& spec : declared->signature.arguments) keys.emplace_back(spec.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "limit", "ids", "req"}));
  EXPECT_EQ(declared->signature.arguments.back().record, "Anything");
  // The host is a leading parameter too, but it is not listed as a state; only the database and
  // the running processes are.
  EXPECT_EQ(declared->signature.states,
            (std::vector<SharedState>{SharedState::Db, SharedState::Running}));

  RecordingApp bare;
  RecordingApp app;
  // A default-constructed connection is enough, as the body only checks that the pointer is not
  // null.
  app.states().manage(std::make_shared<db::DbState>(db::Connection()));
  app.states().manage(std::make_shared<execution::RunningProcesses>());
  const json valid = {{"id", "x"}, {"ids", {"a"}}, {"req", {{"k", 1}}}};
  // The host is held by reference, since its mutex makes it impossible to copy.
  struct Case {
    std::string label;
    RecordingApp& app;
    json args;
    commands::Reply expected;
  };
  // Formatted further down with fmt::runtime, because a std::string is not a format string known
  // at compile time.
  const std::string not_managed =
      "state not managed for field `{}` on command `declared`. You must call `.manage()` before "
      "using this command";
  // Several cases hold more than one mistake, to show which is reported. With id missing, limit as
  // text and ids as a number, the answer names id; once id is present it names limit, although
  // limit is optional. The last case has valid arguments, so the missing state is reached, and the
  // database comes before the running processes.
  const std::vector<Case> cases = {
      {"read in order", app, valid,
       nlohmann::ordered_json{
           {"id", "x"}, {"limit", -1}, {"ids", {"a"}}, {"record", {{"k", 1}}}, {"db", true}}},
      {"the first bad key in declared order",
       app,
       {{"limit", "many"}, {"ids", 1}},
       fail("invalid args `id` for command `declared`: command declared missing required key id")},
      {"an optional one before a later bad one",
       app,
       {{"id", "x"}, {"limit", "many"}, {"ids", 1}},
       fail("invalid args `limit` for command `declared`: invalid type: string \"many\", "
            "expected i64")},
      {"a record by its reader",
       app,
       {{"id", "x"}, {"ids", json::array()}, {"req", 1}},
       fail("invalid args `req` for command `declared`: expected an object")},
      {"state after the arguments, in parameter order", bare, valid,
       fail(fmt::format(fmt::runtime(not_managed), "db"))},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dispatcher.call("declared", commands::Payload(c.args), c.app), c.expected) << c.label;
  }
  // Of the five cases only the first got as far as the body.
  EXPECT_EQ(app.badge_refreshes(), 1u);
  EXPECT_EQ(dispatcher.call("nothing", commands::Payload(json::object()), bare),
            commands::Reply(nlohmann::ordered_json(nullptr)));
}

// The worker of an asynchronous command belongs to the host, which joins it;
// a host that owns no threads gets an answer instead of a stray thread.
TEST(Dispatcher, AsynchronousCommandsRunOnTheHostsThreads) {
  commands::CommandTable table;
  std::promise<void> release;
  // The body waits on this until the test releases it, so the worker is certain to be still
  // running when the threads are counted.
  const std::shared_future<void> released = release.get_future().share();
  table.add_async("waits", [&]() -> commands::Reply {
    released.wait();
    return nlohmann::ordered_json("done");
  });
  commands::Dispatcher dispatcher(std::move(table));

  RecordingApp without_owner;
  // The release has not been given yet, so a body that ran here would block the test for good;
  // getting an answer shows that it was not started.
  EXPECT_EQ(dispatcher.call("waits", commands::Payload(json::object()), without_owner),
            commands::Reply(fail("Command waits needs a worker, and none can be started")));

  RecordingApp app;
  auto threads = std::make_shared<BackgroundThreads>();
  app.states().manage(threads);
  std::promise<commands::Reply> answer;
  dispatcher.dispatch(
      "waits", commands::Payload(json::object()), app,
      [&](commands::CallAnswer reply) { answer.set_value(commands::value_of(reply)); });
  EXPECT_EQ(threads->held_count(), 1u);
  // Must come before join_all, which would otherwise wait forever for the blocked worker.
  release.set_value();
  threads->join_all();
  EXPECT_EQ(threads->held_count(), 0u);
  EXPECT_EQ(answer.get_future().get(), commands::Reply(nlohmann::ordered_json("done")));
}

// A command started on receipt does its first part before the dispatch
// returns, so before the next call is handled, and answers from a worker;
// a first part that fails answers at once, and a worker part that throws
// still answers.
TEST(Dispatcher, ACommandStartedOnReceiptBeginsBeforeTheNextCall) {
  commands::CommandTable table;
  // Needs no lock, because only the first part writes to it, and that runs on the test's own
  // thread inside dispatch.
  std::vector<std::string> begun;
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  table.add_started_on_receipt(
      "begins",
      [&](const std::string& what) -> Result<commands::WorkerPart> {
        // A failure returned here yields no worker part, so no thread is taken.
        if (what == "refused") return fail("refused on receipt");
        begun.push_back(what);
        // The text is copied because the parameter's reference need not last until the worker
        // runs. The shared future is captured by reference, so the workers must be joined before
        // the test ends.
        return commands::on_worker([&, what]() -> commands::Reply {
          released.wait();
          if (what == "throws") throw std::runtime_error("broke");
          return nlohmann::ordered_json(what);
        });
      },
      commands::arg::text("what"));
  commands::Dispatcher dispatcher(std::move(table));
  RecordingApp app;
  auto threads = std::make_shared<BackgroundThreads>();
  app.states().manage(threads);

  // Sized before the first dispatch, so the promises do not move while callbacks refer to them.
  std::vector<std::promise<commands::Reply>> answers(3);
  const std::vector<std::string> calls = {"first", "throws", "refused"};
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // The index is captured by value, since a worker answers after the loop has moved on.
    dispatcher.dispatch("begins", commands::Payload(json{{"what", calls[i]}}), app,
                        [&answers, i](commands::CallAnswer reply) {
                          answers[i].set_value(commands::value_of(reply));
                        });
  }
  // Both workers are still held back here, so the entries can only come from the first parts, in
  // the order of the calls.
  EXPECT_EQ(begun, (std::vector<std::string>{"first", "throws"}));
  // One thread each for "first" and "throws"; the refused call took none.
  EXPECT_EQ(threads->held_count(), 2u);
  // Can be read before the release, because the refusal was answered within its dispatch.
  EXPECT_EQ(answers[2].get_future().get(), commands::Reply(fail("refused on receipt")));
  release.set_value();
  threads->join_all();
  EXPECT_EQ(answers[0].get_future().get(), commands::Reply(nlohmann::ordered_json("first")));
  // An exception on the worker becomes the same kind of answer as one thrown by an ordinary body,
  // so the caller is not left waiting.
  EXPECT_EQ(answers[1].get_future().get(),
            commands::Reply(fail("Command begins failed unexpectedly: broke")));
}

}  // namespace
}  // namespace dovex::testing
