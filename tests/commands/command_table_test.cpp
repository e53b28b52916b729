#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>
#include <sstream>

#include "commands/command_harness.hpp"
#include "util/background_threads.hpp"
#include "support/scoped_state.hpp"

namespace dovex::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using nlohmann::json;

// Every command with the arguments it reads, in reading order, and the shared
// state it receives, in order. "?" marks an optional argument.
struct CommandSpec {
  std::string name;
  std::vector<std::pair<std::string, std::string>> arguments;  // key, type
  std::vector<std::string> injected;
};

const std::vector<CommandSpec> kCommands = {
    {"list_scripts", {}, {"db"}},
    {"get_script", {{"id", "text"}}, {"db"}},
    {"create_script", {{"req", "CreateScriptRequest"}}, {"db"}},
    {"update_script", {{"req", "UpdateScriptRequest"}}, {"db"}},
    {"delete_script", {{"id", "text"}}, {"db"}},
    {"duplicate_script", {{"id", "text"}}, {"db"}},
    {"toggle_favorite", {{"id", "text"}}, {"db"}},
    {"reorder_scripts", {{"ids", "texts"}}, {"db"}},
    {"list_input_fields", {{"scriptId", "text"}}, {"db"}},
    {"save_input_fields", {{"scriptId", "text"}, {"fields", "fields"}}, {"db"}},
    {"save_preset_values", {{"scriptId", "text"}, {"values", "text map"}}, {"db"}},
    {"rename_category", {{"oldName", "text"}, {"newName", "text"}}, {"db"}},
    {"unset_category", {{"name", "text"}}, {"db"}},
    {"delete_category_scripts", {{"name", "text"}}, {"db"}},
    {"get_setting", {{"key", "text"}}, {"db"}},
    {"set_setting", {{"key", "text"}, {"value", "text"}}, {"db"}},
    {"check_path_exists", {{"path", "text"}, {"expectDir", "boolean"}}, {}},
    {"open_path", {{"path", "text"}}, {}},
    {"check_browser", {}, {}},
    {"set_browser_channel", {{"id", "text"}, {"channel", "text"}}, {"db"}},
    {"set_browser_keep_open", {{"id", "text"}, {"keepOpen", "boolean"}}, {"db"}},
    {"list_batches", {}, {"db"}},
    {"create_batch", {{"req", "SaveBatchRequest"}}, {"db"}},
    {"update_batch", {{"id", "text"}, {"req", "SaveBatchRequest"}}, {"db"}},
    {"delete_batch", {{"id", "text"}}, {"db"}},
    {"execute_batch", {{"batchId", "text"}, {"runtimeInputs", "?value maps"}},
     {"db", "running", "runningBatches"}},
    {"list_schedules", {}, {"db"}},
    {"get_schedule", {{"id", "text"}}, {"db"}},
    {"create_schedule", {{"req", "SaveScheduleRequest"}}, {"db"}},
    {"update_schedule", {{"id", "text"}, {"req", "SaveScheduleRequest"}}, {"db"}},
    {"delete_schedule", {{"id", "text"}}, {"db"}},
    {"set_schedule_enabled", {{"id", "text"}, {"enabled", "boolean"}}, {"db"}},
    {"run_schedule_now", {{"id", "text"}}, {"db", "running"}},
    {"list_schedule_runs", {{"scheduleId", "text"}, {"limit", "?i64"}}, {"db"}},
    {"preview_cron_next", {{"expr", "text"}, {"count", "?u64"}}, {}},
    {"set_window_opacity", {{"opacity", "number"}}, {"db"}},
    {"apply_window_opacity", {{"windowLabel", "text"}, {"opacity", "number"}}, {}},
    {"get_autostart_enabled", {}, {}},
    {"set_autostart_enabled", {{"enabled", "boolean"}}, {}},
    {"resolve_update_proxy", {{"url", "text"}}, {}},
    {"diagnose_update_connection", {}, {}},
    {"execute_script",
     {{"scriptId", "text"}, {"inputs", "value map"}, {"pendingPromptId", "?text"},
      {"source", "?source"}},
     {"db", "running"}},
    {"get_running_scripts", {}, {"running"}},
    {"cancel_execution", {{"scriptId", "text"}}, {"running"}},
    {"get_execution_logs", {{"scriptId", "text"}}, {"db"}},
    {"create_dovexrun", {{"scriptId", "text"}, {"savePath", "text"}}, {"db"}},
    {"get_launch_entry", {}, {}},
    {"complete_launch_entry", {{"pendingPromptId", "text"}}, {"db"}},
    {"requeue_launch_entry", {{"pendingPromptId", "text"}}, {"db"}},
    {"list_pending_prompts", {}, {"db"}},
    {"count_pending_prompts", {}, {"db"}},
    {"open_next_pending_prompt", {}, {"db"}},
    {"open_pending_prompt", {{"id", "text"}}, {"db"}},
    {"cancel_pending_prompt", {{"id", "text"}}, {"db"}},
    {"complete_pending_prompt", {{"scheduleId", "text"}}, {"db"}},
    {"start_lsp", {}, {"lsp"}},
    {"get_completions", {{"code", "text"}, {"line", "u32"}, {"column", "u32"}}, {"lsp"}},
    {"get_hover", {{"code", "text"}, {"line", "u32"}, {"column", "u32"}}, {"lsp"}},
    {"get_definition", {{"code", "text"}, {"line", "u32"}, {"column", "u32"}}, {"lsp"}},
    {"get_signature", {{"code", "text"}, {"line", "u32"}, {"column", "u32"}}, {"lsp"}},
    {"check_syntax", {{"code", "text"}}, {}},
    {"start_codegen", {{"url", "text"}, {"scriptId", "text"}}, {"db", "codegenState"}},
    {"cancel_codegen", {}, {"codegenState"}},
    {"export_script", {{"id", "text"}, {"path", "text"}, {"includeDefaults", "boolean"}}, {"db"}},
    {"export_script_encrypted",
     {{"id", "text"}, {"path", "text"}, {"includeDefaults", "boolean"}, {"password", "text"}},
     {"db"}},
    {"export_category",
     {{"category", "text"}, {"path", "text"}, {"includeDefaults", "boolean"}},
     {"db"}},
    {"export_category_encrypted",
     {{"category", "text"}, {"path", "text"}, {"includeDefaults", "boolean"},
      {"password", "text"}},
     {"db"}},
    {"check_export_warnings", {{"id", "text"}}, {"db"}},
    {"check_import", {{"path", "text"}, {"password", "?text"}}, {"db"}},
    {"import_script", {{"path", "text"}, {"mode", "text"}, {"password", "?text"}}, {"db"}},
    {"import_bundle",
     {{"path", "text"}, {"password", "?text"}, {"selectedOriginIds", "texts"},
      {"overrideCategory", "?text"}},
     {"db"}},
};

// A value of the type that the command accepts.
json sample(const std::string& type) {
  if (type == "text") return "sample";
  if (type == "boolean") return true;
  if (type == "u32") return 1;
  if (type == "number") return 0.5;
  if (type == "texts") return json::array();
  if (type == "text map" || type == "value map") return json::object();
  if (type == "fields") return json::array();
  if (type == "CreateScriptRequest") return {{"name", "n"}, {"description", ""}, {"code", ""}};
  if (type == "UpdateScriptRequest") {
    return {{"id", "x"}, {"name", "n"}, {"description", ""}, {"code", ""}};
  }
  if (type == "SaveBatchRequest") return {{"name", "B"}, {"mode", "sequential"}, {"script_ids", json::array()}};
  if (type == "SaveScheduleRequest") {
    return {{"name", "S"}, {"trigger_type", "startup"}, {"enabled", true},
            {"run_once_per_day", false}, {"catch_up", false}};
  }
  ADD_FAILURE() << "no sample for " << type;
  return nullptr;
}

json sample_arguments(const CommandSpec& spec) {
  json args = json::object();
  for (const auto& [key, type] : spec.arguments) {
    if (!type.starts_with("?")) args[key] = sample(type);
  }
  return args;
}

class CommandTableTest : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    // No real program may be started by a command under test.
    std::ofstream(dir_ / "xdg-open") << "#!/bin/sh\nexit 0\n";
    std::filesystem::permissions(dir_ / "xdg-open", std::filesystem::perms::owner_all);
    path_ = std::make_unique<ScopedEnvVar>("PATH", dir_.path().string() + ":/usr/bin:/bin");
  }
  std::unique_ptr<ScopedEnvVar> path_;
};

TEST_F(CommandTableTest, HoldsExactlyTheSystemsCommands) {
  std::vector<std::string> expected;
  for (const auto& spec : kCommands) expected.push_back(spec.name);
  EXPECT_EQ(kCommands.size(), 71u);
  EXPECT_THAT(dispatcher_.table().names(), ::testing::UnorderedElementsAreArray(expected));
}

TEST_F(CommandTableTest, AnEmptyObjectNamesTheFirstRequiredKeyOrRunsTheBody) {
  for (const auto& spec : kCommands) {
    auto answer = call(spec.name, json::object());
    auto required = std::find_if(spec.arguments.begin(), spec.arguments.end(),
                                 [](const auto& arg) { return !arg.second.starts_with("?"); });
    if (required != spec.arguments.end()) {
      ASSERT_FALSE(answer.has_value()) << spec.name;
      EXPECT_EQ(answer.error(),
                fmt::format("invalid args `{0}` for command `{1}`: command {1} missing required key {0}",
                            required->first, spec.name));
    } else if (!answer) {
      EXPECT_THAT(answer.error(), ::testing::Not(StartsWith("invalid args"))) << spec.name;
      EXPECT_THAT(answer.error(), ::testing::Not(StartsWith("state not managed"))) << spec.name;
    }
  }
}

TEST_F(CommandTableTest, SharedStateIsCheckedAfterTheArgumentsInParameterOrder) {
  RecordingApp bare;  // nothing registered
  for (const auto& spec : kCommands) {
    auto answer = dispatcher_.call(spec.name, commands::Payload(sample_arguments(spec)), bare);
    if (spec.injected.empty()) {
      if (!answer) {
        EXPECT_THAT(answer.error(), ::testing::Not(HasSubstr("not managed"))) << spec.name;
      }
      continue;
    }
    ASSERT_FALSE(answer.has_value()) << spec.name;
    EXPECT_EQ(answer.error(),
              fmt::format("state not managed for field `{}` on command `{}`. You must call "
                          "`.manage()` before using this command",
                          spec.injected.front(), spec.name));
  }
}

TEST_F(CommandTableTest, ValidArgumentsReachTheBody) {
  for (const auto& spec : kCommands) {
    auto answer = call(spec.name, sample_arguments(spec));
    if (answer) continue;
    EXPECT_THAT(answer.error(), ::testing::Not(StartsWith("invalid args"))) << spec.name;
    EXPECT_THAT(answer.error(), ::testing::Not(StartsWith("state not managed"))) << spec.name;
  }
}

// Argument values checked against their types, before any body runs.
TEST_F(CommandTableTest, ArgumentTypesAreCheckedByTheReader) {
  struct Case {
    std::string command;
    json args;
    std::string error;  // "" when the arguments are accepted
  };
  const json lines = {{"code", "x"}, {"column", 0}};
  auto with = [](json base, const std::string& key, json value) {
    base[key] = std::move(value);
    return base;
  };
  const std::vector<Case> cases = {
      {"get_script", {{"id", nullptr}},
       "invalid args `id` for command `get_script`: invalid type: null, expected a string"},
      {"get_script", {{"id", 5}},
       "invalid args `id` for command `get_script`: invalid type: integer `5`, expected a string"},
      {"get_completions", with(lines, "line", 1.5),
       "invalid args `line` for command `get_completions`: invalid type: floating point `1.5`, "
       "expected u32"},
      {"get_completions", with(lines, "line", -1),
       "invalid args `line` for command `get_completions`: invalid value: integer `-1`, expected u32"},
      {"get_completions", with(lines, "line", 4294967296),
       "invalid args `line` for command `get_completions`: invalid value: integer `4294967296`, "
       "expected u32"},
      {"get_completions", with(lines, "line", 4294967295), ""},
      {"preview_cron_next", {{"expr", "0 9 * * *"}, {"count", -1}},
       "invalid args `count` for command `preview_cron_next`: invalid value: integer `-1`, "
       "expected u64"},
      {"preview_cron_next", {{"expr", "0 9 * * *"}, {"count", nullptr}}, ""},
      {"set_window_opacity", {{"opacity", 1}}, ""},
      {"set_window_opacity", {{"opacity", "1"}},
       "invalid args `opacity` for command `set_window_opacity`: invalid type: string \"1\", "
       "expected f64"},
      {"set_browser_keep_open", {{"id", "x"}, {"keepOpen", 1}},
       "invalid args `keepOpen` for command `set_browser_keep_open`: invalid type: integer `1`, "
       "expected a boolean"},
      {"list_schedule_runs", {{"scheduleId", "s"}, {"limit", 2.5}},
       "invalid args `limit` for command `list_schedule_runs`: invalid type: floating point "
       "`2.5`, expected i64"},
      {"execute_script", {{"scriptId", "s"}, {"inputs", json::object()}, {"source", "bogus"}},
       "invalid args `source` for command `execute_script`: unknown variant `bogus`, expected one "
       "of `manual`, `runner`, `dovex_run`, `schedule_silent`, `schedule_popup`, `batch_internal`"},
      {"execute_script", {{"scriptId", "s"}, {"inputs", json::object()}, {"source", 3}},
       "invalid args `source` for command `execute_script`: invalid type: integer `3`, expected "
       "string or map"},
      {"execute_script", {{"scriptId", "s"}, {"inputs", json::object()}, {"source", "Runner"}},
       "invalid args `source` for command `execute_script`: unknown variant `Runner`, expected one "
       "of `manual`, `runner`, `dovex_run`, `schedule_silent`, `schedule_popup`, `batch_internal`"},
      {"execute_script", {{"scriptId", "s"}, {"inputs", json::object()}, {"source", {{"runner", nullptr}}}},
       "Script not found"},
      {"execute_script", {{"scriptId", "s"}, {"inputs", json::array()}},
       "invalid args `inputs` for command `execute_script`: invalid type: sequence, expected a map"},
      {"execute_script",
       {{"scriptId", "s"}, {"inputs", json::object()}, {"source", nullptr}, {"pendingPromptId", nullptr}},
       ""},
      {"save_preset_values", {{"scriptId", "s"}, {"values", {{"a", 1}}}},
       "invalid args `values` for command `save_preset_values`: invalid type: integer `1`, "
       "expected a string"},
      {"execute_batch", {{"batchId", "b"}, {"runtimeInputs", {{"s", 1}}}},
       "invalid args `runtimeInputs` for command `execute_batch`: invalid type: integer `1`, "
       "expected a map"},
      {"reorder_scripts", {{"ids", {"a", 2}}},
       "invalid args `ids` for command `reorder_scripts`: invalid type: integer `2`, expected a "
       "string"},
      {"create_script", {{"req", nullptr}},
       "invalid args `req` for command `create_script`: invalid type: null, expected struct "
       "CreateScriptRequest"},
      {"create_script", {{"req", {{"description", ""}, {"code", ""}}}},
       "invalid args `req` for command `create_script`: missing field `name`"},
      {"save_input_fields", {{"scriptId", "s"}, {"fields", json::object()}},
       "invalid args `fields` for command `save_input_fields`: invalid type: map, expected a "
       "sequence"},
      {"complete_pending_prompt", {{"pendingPromptId", "p"}},
       "invalid args `scheduleId` for command `complete_pending_prompt`: command "
       "complete_pending_prompt missing required key scheduleId"},
      {"import_bundle", {{"path", "p"}},
       "invalid args `selectedOriginIds` for command `import_bundle`: command import_bundle "
       "missing required key selectedOriginIds"},
      {"get_script", json::array({"id"}),
       "invalid args `id` for command `get_script`: command get_script missing required key id"},
      {"get_script", {{"id", "nope"}, {"extra", 1}}, "Script not found"},
  };
  for (const auto& c : cases) {
    auto answer = call(c.command, c.args);
    if (c.error.empty()) {
      if (!answer) {
        EXPECT_THAT(answer.error(), ::testing::Not(StartsWith("invalid args")))
            << c.command << " " << c.args.dump();
      }
    } else {
      ASSERT_FALSE(answer.has_value()) << c.command << " " << c.args.dump();
      EXPECT_EQ(answer.error(), c.error);
    }
  }
}

TEST_F(CommandTableTest, RawBytesOnlyFailCommandsThatReadArguments) {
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
  for (const char* name : {"List_scripts", "list_scripts ", " list_scripts", "listscripts"}) {
    auto answer = call(name, json::object());
    ASSERT_FALSE(answer.has_value()) << name;
    EXPECT_EQ(answer.error(), fmt::format("Command {} not found", name));
  }
}

TEST_F(CommandTableTest, UnbuiltCommandsSayTheyAreNotAvailable) {
  EXPECT_EQ(error("get_launch_entry", json::object()), "get_launch_entry is not available yet");
  EXPECT_EQ(error("diagnose_update_connection", json::object()),
            "diagnose_update_connection is not available yet");
}

TEST(Dispatcher, EveryCallIsAnsweredOnceEvenWhenABodyThrows) {
  commands::CommandTable table;
  table.add("throws", [](commands::Call&) -> commands::Reply {
    throw std::runtime_error("disk on fire");
  });
  table.add("throws_nothing_standard", [](commands::Call&) -> commands::Reply { throw 42; });
  table.add_async("slow", [](commands::Call&) -> commands::Reply {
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
                        [&](commands::Reply reply) {
                          if (answers.fetch_add(1) == 0) first.set_value(std::move(reply));
                        });
    EXPECT_EQ(first.get_future().get(), c.expected) << c.name;
    threads->join_all();
    EXPECT_EQ(answers.load(), 1) << c.name;
  }
}

// The worker of an asynchronous command belongs to the host, which joins it;
// a host that owns no threads gets an answer instead of a stray thread.
TEST(Dispatcher, AsynchronousCommandsRunOnTheHostsThreads) {
  commands::CommandTable table;
  std::atomic<bool> release = false;
  table.add_async("waits", [&](commands::Call&) -> commands::Reply {
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return nlohmann::ordered_json("done");
  });
  commands::Dispatcher dispatcher(std::move(table));

  RecordingApp without_owner;
  EXPECT_EQ(dispatcher.call("waits", commands::Payload(json::object()), without_owner),
            commands::Reply(fail("Command waits needs a worker, and none can be started")));

  RecordingApp app;
  auto threads = std::make_shared<BackgroundThreads>();
  app.states().manage(threads);
  std::promise<commands::Reply> answer;
  dispatcher.dispatch("waits", commands::Payload(json::object()), app,
                      [&](commands::Reply reply) { answer.set_value(std::move(reply)); });
  EXPECT_EQ(threads->held_count(), 1u);
  release = true;
  threads->join_all();
  EXPECT_EQ(threads->held_count(), 0u);
  EXPECT_EQ(answer.get_future().get(), commands::Reply(nlohmann::ordered_json("done")));
}

}  // namespace
}  // namespace dovex::testing
