// The table of every command the pages may call: for each, the arguments it
// reads (in this order, which decides which bad key is reported), the shared
// state it receives, and its body.

#include <chrono>

#include "commands/batch_commands.hpp"
#include "commands/browser_commands.hpp"
#include "commands/category_commands.hpp"
#include "commands/dispatcher.hpp"
#include "commands/field_commands.hpp"
#include "commands/launch_hooks.hpp"
#include "commands/script_commands.hpp"
#include "commands/settings_commands.hpp"
#include "db/execution_logs.hpp"
#include "editor/code_recording.hpp"
#include "editor/jedi_server.hpp"
#include "editor/syntax_check.hpp"
#include "exchange/exports.hpp"
#include "exchange/imports.hpp"
#include "execution/run_engine.hpp"
#include "platform/autostart.hpp"
#include "platform/browser_paths.hpp"
#include "runner/launch_files.hpp"
#include "runner/launch_queue.hpp"
#include "runner/pending_prompts.hpp"
#include "runner/schedule_firing.hpp"
#include "schedule/cron.hpp"
#include "shell/opacity.hpp"
#include "updater/connection_diagnosis.hpp"
#include "updater/update_proxy.hpp"

namespace dovex::commands {

namespace {

using Clock = std::chrono::system_clock;

// The answer of a command that changed the schedules (or their targets): the
// schedules' thread is woken, so the change applies at once.
template <class T>
Reply woke(Call& c, T&& result) {
  if (result) wake_scheduler(c.app());
  return reply(std::forward<T>(result));
}

void add_script_commands(CommandTable& table) {
  // A library of thousands of scripts is read on a worker, and its records
  // are written as text straight from the rows.
  table.add_async("list_scripts", {{}, {SharedState::Db}}, [](Call& c) -> CallAnswer {
    auto db = DOVEX_TRY(c.db());
    return Answer(DOVEX_TRY(list_scripts(*db)));
  });
  table.add("get_script", {{arg::text("id")}, {SharedState::Db}}, [](Call& c) -> Reply {
    auto id = DOVEX_TRY(c.args().text("id"));
    auto db = DOVEX_TRY(c.db());
    return reply(get_script(*db, id));
  });
  table.add("create_script", {{arg::record("req", "CreateScriptRequest")}, {SharedState::Db}},
            [](Call& c) -> Reply {
              auto request = DOVEX_TRY(c.args().record("req", db::read_create_script_request));
              auto db = DOVEX_TRY(c.db());
              return reply(create_script(*db, request));
            });
  table.add("update_script", {{arg::record("req", "UpdateScriptRequest")}, {SharedState::Db}},
            [](Call& c) -> Reply {
              auto request = DOVEX_TRY(c.args().record("req", db::read_update_script_request));
              auto db = DOVEX_TRY(c.db());
              return reply(update_script(*db, request));
            });
  table.add("delete_script", {{arg::text("id")}, {SharedState::Db}}, [](Call& c) -> Reply {
    auto id = DOVEX_TRY(c.args().text("id"));
    auto db = DOVEX_TRY(c.db());
    return woke(c, delete_script(*db, id));
  });
  table.add("duplicate_script", {{arg::text("id")}, {SharedState::Db}}, [](Call& c) -> Reply {
    auto id = DOVEX_TRY(c.args().text("id"));
    auto db = DOVEX_TRY(c.db());
    return reply(duplicate_script(*db, id));
  });
  table.add("toggle_favorite", {{arg::text("id")}, {SharedState::Db}}, [](Call& c) -> Reply {
    auto id = DOVEX_TRY(c.args().text("id"));
    auto db = DOVEX_TRY(c.db());
    return reply(toggle_favorite(*db, id));
  });
  table.add("reorder_scripts", {{arg::texts("ids")}, {SharedState::Db}}, [](Call& c) -> Reply {
    auto ids = DOVEX_TRY(c.args().texts("ids"));
    auto db = DOVEX_TRY(c.db());
    return reply(reorder_scripts(*db, ids));
  });
}

void add_field_and_category_commands(CommandTable& table) {
  table.add("list_input_fields", {{arg::text("scriptId")}, {SharedState::Db}},
            [](Call& c) -> Reply {
              auto script_id = DOVEX_TRY(c.args().text("scriptId"));
              auto db = DOVEX_TRY(c.db());
              return reply(list_input_fields(*db, script_id));
            });
  table.add("save_input_fields",
            {{arg::text("scriptId"), arg::record("fields", "CreateInputFieldRequest list")},
             {SharedState::Db}},
            [](Call& c) -> Reply {
              auto script_id = DOVEX_TRY(c.args().text("scriptId"));
              auto fields =
                  DOVEX_TRY(c.args().record("fields", db::read_create_input_field_requests));
              auto db = DOVEX_TRY(c.db());
              return reply(save_input_fields(*db, script_id, fields));
            });
  table.add("save_preset_values",
            {{arg::text("scriptId"), arg::text_map("values")}, {SharedState::Db}},
            [](Call& c) -> Reply {
              auto script_id = DOVEX_TRY(c.args().text("scriptId"));
              auto values = DOVEX_TRY(c.args().text_map("values"));
              auto db = DOVEX_TRY(c.db());
              return reply(save_preset_values(*db, script_id, values));
            });
  table.add("rename_category", {{arg::text("oldName"), arg::text("newName")}, {SharedState::Db}},
            [](Call& c) -> Reply {
              auto old_name = DOVEX_TRY(c.args().text("oldName"));
              auto new_name = DOVEX_TRY(c.args().text("newName"));
              auto db = DOVEX_TRY(c.db());
              return reply(rename_category(*db, old_name, new_name));
            });
  table.add("unset_category", {{arg::text("name")}, {SharedState::Db}}, [](Call& c) -> Reply {
    auto name = DOVEX_TRY(c.args().text("name"));
    auto db = DOVEX_TRY(c.db());
    return reply(unset_category(*db, name));
  });
  table.add("delete_category_scripts", {{arg::text("name")}, {SharedState::Db}},
            [](Call& c) -> Reply {
              auto name = DOVEX_TRY(c.args().text("name"));
              auto db = DOVEX_TRY(c.db());
              return woke(c, delete_category_scripts(*db, name));
            });
}

void add_settings_and_browser_commands(CommandTable& table) {
  table.add("get_setting", {{arg::text("key")}, {SharedState::Db}}, [](Call& c) -> Reply {
    auto key = DOVEX_TRY(c.args().text("key"));
    auto db = DOVEX_TRY(c.db());
    return reply(get_setting(*db, key));
  });
  table.add("set_setting", {{arg::text("key"), arg::text("value")}, {SharedState::Db}},
            [](Call& c) -> Reply {
              auto key = DOVEX_TRY(c.args().text("key"));
              auto value = DOVEX_TRY(c.args().text("value"));
              auto db = DOVEX_TRY(c.db());
              Status stored = set_setting(*db, key, value);
              // The tray's menu speaks the interface language.
              if (stored && key == "language") c.app().refresh_tray_badge();
              return reply(std::move(stored));
            });
  table.add("check_path_exists", {{arg::text("path"), arg::boolean("expectDir")}, {}},
            [](Call& c) -> Reply {
              auto path = DOVEX_TRY(c.args().text("path"));
              auto expect_dir = DOVEX_TRY(c.args().boolean("expectDir"));
              return reply(Result<bool>(check_path_exists(path, expect_dir)));
            });
  table.add("open_path", {{arg::text("path")}, {}}, [](Call& c) -> Reply {
    auto path = DOVEX_TRY(c.args().text("path"));
    return reply(open_path(path));
  });
  table.add("check_browser", {{}, {}},
            [](Call&) -> Reply { return reply(platform::check_browser()); });
  table.add("set_browser_channel", {{arg::text("id"), arg::text("channel")}, {SharedState::Db}},
            [](Call& c) -> Reply {
              auto id = DOVEX_TRY(c.args().text("id"));
              auto channel = DOVEX_TRY(c.args().text("channel"));
              auto db = DOVEX_TRY(c.db());
              return reply(set_browser_channel(*db, id, channel));
            });
  table.add("set_browser_keep_open",
            {{arg::text("id"), arg::boolean("keepOpen")}, {SharedState::Db}}, [](Call& c) -> Reply {
              auto id = DOVEX_TRY(c.args().text("id"));
              auto keep_open = DOVEX_TRY(c.args().boolean("keepOpen"));
              auto db = DOVEX_TRY(c.db());
              return reply(set_browser_keep_open(*db, id, keep_open));
            });
}

void add_batch_and_schedule_commands(CommandTable& table) {
  table.add("list_batches", {{}, {SharedState::Db}}, [](Call& c) -> Reply {
    auto db = DOVEX_TRY(c.db());
    return reply(list_batches(*db));
  });
  table.add("create_batch", {{arg::record("req", "SaveBatchRequest")}, {SharedState::Db}},
            [](Call& c) -> Reply {
              auto request = DOVEX_TRY(c.args().record("req", db::read_save_batch_request));
              auto db = DOVEX_TRY(c.db());
              return reply(create_batch(*db, request));
            });
  table.add("update_batch",
            {{arg::text("id"), arg::record("req", "SaveBatchRequest")}, {SharedState::Db}},
            [](Call& c) -> Reply {
              auto id = DOVEX_TRY(c.args().text("id"));
              auto request = DOVEX_TRY(c.args().record("req", db::read_save_batch_request));
              auto db = DOVEX_TRY(c.db());
              return reply(update_batch(*db, id, request));
            });
  table.add("delete_batch", {{arg::text("id")}, {SharedState::Db}}, [](Call& c) -> Reply {
    auto id = DOVEX_TRY(c.args().text("id"));
    auto db = DOVEX_TRY(c.db());
    return woke(c, delete_batch(*db, id));
  });
  table.add("list_schedules", {{}, {SharedState::Db}}, [](Call& c) -> Reply {
    auto db = DOVEX_TRY(c.db());
    return reply(list_schedules(*db));
  });
  table.add("get_schedule", {{arg::text("id")}, {SharedState::Db}}, [](Call& c) -> Reply {
    auto id = DOVEX_TRY(c.args().text("id"));
    auto db = DOVEX_TRY(c.db());
    return reply(get_schedule(*db, id));
  });
  table.add("create_schedule", {{arg::record("req", "SaveScheduleRequest")}, {SharedState::Db}},
            [](Call& c) -> Reply {
              auto request = DOVEX_TRY(c.args().record("req", db::read_save_schedule_request));
              auto db = DOVEX_TRY(c.db());
              return woke(c, create_schedule(*db, request, Clock::now()));
            });
  table.add("update_schedule",
            {{arg::text("id"), arg::record("req", "SaveScheduleRequest")}, {SharedState::Db}},
            [](Call& c) -> Reply {
              auto id = DOVEX_TRY(c.args().text("id"));
              auto request = DOVEX_TRY(c.args().record("req", db::read_save_schedule_request));
              auto db = DOVEX_TRY(c.db());
              return woke(c, update_schedule(*db, id, request, Clock::now()));
            });
  table.add("delete_schedule", {{arg::text("id")}, {SharedState::Db}}, [](Call& c) -> Reply {
    auto id = DOVEX_TRY(c.args().text("id"));
    auto db = DOVEX_TRY(c.db());
    return woke(c, delete_schedule(*db, id));
  });
  table.add("set_schedule_enabled", {{arg::text("id"), arg::boolean("enabled")}, {SharedState::Db}},
            [](Call& c) -> Reply {
              auto id = DOVEX_TRY(c.args().text("id"));
              auto enabled = DOVEX_TRY(c.args().boolean("enabled"));
              auto db = DOVEX_TRY(c.db());
              return woke(c, set_schedule_enabled(*db, id, enabled, Clock::now()));
            });
  table.add("list_schedule_runs",
            {{arg::text("scheduleId"), arg::optional_i64("limit")}, {SharedState::Db}},
            [](Call& c) -> Reply {
              auto schedule_id = DOVEX_TRY(c.args().text("scheduleId"));
              auto limit = DOVEX_TRY(c.args().optional_i64("limit"));
              auto db = DOVEX_TRY(c.db());
              return reply(list_schedule_runs(*db, schedule_id, limit));
            });
  table.add("execute_batch",
            {{arg::text("batchId"), arg::optional_value_maps("runtimeInputs")},
             {SharedState::Db, SharedState::Running, SharedState::RunningBatches}},
            [](Call& c) -> Reply {
              auto batch_id = DOVEX_TRY(c.args().text("batchId"));
              auto runtime_inputs = DOVEX_TRY(c.args().optional_value_maps("runtimeInputs"));
              auto db = DOVEX_TRY(c.db());
              auto running = DOVEX_TRY(c.running());
              auto batches = DOVEX_TRY(c.running_batches());
              return reply(execute_batch(c.app(), std::move(db), std::move(running),
                                         std::move(batches), batch_id, runtime_inputs));
            });
  table.add("run_schedule_now", {{arg::text("id")}, {SharedState::Db, SharedState::Running}},
            [](Call& c) -> Reply {
              auto id = DOVEX_TRY(c.args().text("id"));
              auto db = DOVEX_TRY(c.db());
              DOVEX_CHECK(c.running());
              return reply(runner::run_schedule_now(c.app(), *db, id));
            });
  table.add("preview_cron_next", {{arg::text("expr"), arg::optional_u64("count")}, {}},
            [](Call& c) -> Reply {
              auto expr = DOVEX_TRY(c.args().text("expr"));
              auto count = DOVEX_TRY(c.args().optional_u64("count"));
              return reply(cron::preview_cron_next(expr, count, Clock::now()));
            });
}

// The window and session commands.
void add_shell_commands(CommandTable& table) {
  table.add("set_window_opacity", {{arg::number("opacity")}, {SharedState::Db}},
            [](Call& c) -> Reply {
              const double opacity = DOVEX_TRY(c.args().number("opacity"));
              auto db = DOVEX_TRY(c.db());
              return reply(shell::set_window_opacity(c.app(), *db, opacity));
            });
  table.add("apply_window_opacity", {{arg::text("windowLabel"), arg::number("opacity")}, {}},
            [](Call& c) -> Reply {
              auto label = DOVEX_TRY(c.args().text("windowLabel"));
              const double opacity = DOVEX_TRY(c.args().number("opacity"));
              return reply(shell::apply_window_opacity(c.app(), label, opacity));
            });
  table.add("get_autostart_enabled", {{}, {}},
            [](Call&) -> Reply { return reply(platform::is_autostart_enabled()); });
  table.add("set_autostart_enabled", {{arg::boolean("enabled")}, {}}, [](Call& c) -> Reply {
    const bool enabled = DOVEX_TRY(c.args().boolean("enabled"));
    return reply(enabled ? platform::enable_autostart() : platform::disable_autostart());
  });
  // Both may wait long on the network or the desktop's proxy settings, so
  // they answer from a worker and no window freezes meanwhile.
  table.add_async("resolve_update_proxy", {{arg::text("url")}, {}}, [](Call& c) -> Reply {
    auto url = DOVEX_TRY(c.args().text("url"));
    return as_json(shell::resolve_update_proxy(url));
  });
  table.add_async("diagnose_update_connection", {}, [](Call&) -> Reply {
    return shell::to_json(shell::diagnose_update_connection());
  });
}

void add_run_commands(CommandTable& table) {
  // Preparing a run lists the folders given to it, which can be large: it
  // answers from a worker, still once the child runs.
  table.add_async("execute_script",
                  {{arg::text("scriptId"), arg::value_map("inputs"),
                    arg::optional_text("pendingPromptId"), arg::optional_source("source")},
                   {SharedState::Db, SharedState::Running}},
                  [](Call& c) -> Reply {
                    auto script_id = DOVEX_TRY(c.args().text("scriptId"));
                    auto inputs = DOVEX_TRY(c.args().value_map("inputs"));
                    auto pending_prompt_id = DOVEX_TRY(c.args().optional_text("pendingPromptId"));
                    auto source = DOVEX_TRY(c.args().optional_launch_source("source"));
                    auto db = DOVEX_TRY(c.db());
                    auto running = DOVEX_TRY(c.running());
                    return reply(execution::start_execution(
                        script_id, nlohmann::json(inputs), pending_prompt_id, c.app(),
                        std::move(db), std::move(running), execution::run_source_for(source)));
                  });
  table.add("get_running_scripts", {{}, {SharedState::Running}}, [](Call& c) -> Reply {
    auto running = DOVEX_TRY(c.running());
    return reply(Result<std::vector<std::string>>(execution::get_running_scripts(*running)));
  });
  table.add("cancel_execution", {{arg::text("scriptId")}, {SharedState::Running}},
            [](Call& c) -> Reply {
              auto script_id = DOVEX_TRY(c.args().text("scriptId"));
              auto running = DOVEX_TRY(c.running());
              execution::cancel_execution(*running, script_id);
              return nlohmann::ordered_json(nullptr);
            });
  table.add("get_execution_logs", {{arg::text("scriptId")}, {SharedState::Db}},
            [](Call& c) -> Reply {
              auto script_id = DOVEX_TRY(c.args().text("scriptId"));
              auto db = DOVEX_TRY(c.db());
              return reply(execution::get_execution_logs(*db, script_id));
            });
}

// Export and import read and write files and derive keys from passwords (a
// noticeable part of a second each): they answer from a worker, so the window
// never waits on them.
void add_exchange_commands(CommandTable& table) {
  const auto export_args = [](std::string_view subject) {
    return std::vector{arg::text(subject), arg::text("path"), arg::boolean("includeDefaults")};
  };
  auto with_password = [](std::vector<ArgumentSpec> arguments) {
    arguments.push_back(arg::text("password"));
    return arguments;
  };
  table.add_async("export_script", {export_args("id"), {SharedState::Db}}, [](Call& c) -> Reply {
    auto id = DOVEX_TRY(c.args().text("id"));
    auto path = DOVEX_TRY(c.args().text("path"));
    const bool include_defaults = DOVEX_TRY(c.args().boolean("includeDefaults"));
    auto db = DOVEX_TRY(c.db());
    return reply(exchange::export_script(*db, id, path, include_defaults, std::nullopt));
  });
  table.add_async(
      "export_script_encrypted", {with_password(export_args("id")), {SharedState::Db}},
      [](Call& c) -> Reply {
        auto id = DOVEX_TRY(c.args().text("id"));
        auto path = DOVEX_TRY(c.args().text("path"));
        const bool include_defaults = DOVEX_TRY(c.args().boolean("includeDefaults"));
        auto password = DOVEX_TRY(c.args().text("password"));
        auto db = DOVEX_TRY(c.db());
        return reply(exchange::export_script(*db, id, path, include_defaults, password));
      });
  table.add_async(
      "export_category", {export_args("category"), {SharedState::Db}}, [](Call& c) -> Reply {
        auto category = DOVEX_TRY(c.args().text("category"));
        auto path = DOVEX_TRY(c.args().text("path"));
        const bool include_defaults = DOVEX_TRY(c.args().boolean("includeDefaults"));
        auto db = DOVEX_TRY(c.db());
        return reply(
            exchange::export_category(*db, category, path, include_defaults, std::nullopt));
      });
  table.add_async(
      "export_category_encrypted", {with_password(export_args("category")), {SharedState::Db}},
      [](Call& c) -> Reply {
        auto category = DOVEX_TRY(c.args().text("category"));
        auto path = DOVEX_TRY(c.args().text("path"));
        const bool include_defaults = DOVEX_TRY(c.args().boolean("includeDefaults"));
        auto password = DOVEX_TRY(c.args().text("password"));
        auto db = DOVEX_TRY(c.db());
        return reply(exchange::export_category(*db, category, path, include_defaults, password));
      });
  table.add_async("check_export_warnings", {{arg::text("id")}, {SharedState::Db}},
                  [](Call& c) -> Reply {
                    auto id = DOVEX_TRY(c.args().text("id"));
                    auto db = DOVEX_TRY(c.db());
                    return reply(exchange::check_export_warnings(*db, id));
                  });
  table.add_async("check_import",
                  {{arg::text("path"), arg::optional_text("password")}, {SharedState::Db}},
                  [](Call& c) -> Reply {
                    auto path = DOVEX_TRY(c.args().text("path"));
                    auto password = DOVEX_TRY(c.args().optional_text("password"));
                    auto db = DOVEX_TRY(c.db());
                    return reply(exchange::check_import(*db, path, password));
                  });
  table.add_async(
      "import_script",
      {{arg::text("path"), arg::text("mode"), arg::optional_text("password")}, {SharedState::Db}},
      [](Call& c) -> Reply {
        auto path = DOVEX_TRY(c.args().text("path"));
        auto mode = DOVEX_TRY(c.args().text("mode"));
        auto password = DOVEX_TRY(c.args().optional_text("password"));
        auto db = DOVEX_TRY(c.db());
        return reply(exchange::import_script(*db, path, mode, password));
      });
  table.add_async(
      "import_bundle",
      {{arg::text("path"), arg::optional_text("password"), arg::texts("selectedOriginIds"),
        arg::optional_text("overrideCategory")},
       {SharedState::Db}},
      [](Call& c) -> Reply {
        auto path = DOVEX_TRY(c.args().text("path"));
        auto password = DOVEX_TRY(c.args().optional_text("password"));
        auto selected = DOVEX_TRY(c.args().texts("selectedOriginIds"));
        auto override_category = DOVEX_TRY(c.args().optional_text("overrideCategory"));
        auto db = DOVEX_TRY(c.db());
        return reply(exchange::import_bundle(*db, path, password, selected, override_category));
      });
}

// The editor's language commands wait for Python children: they answer from
// a worker, so no window waits with them.
Result<editor::CodePosition> code_position(Call& c) {
  return editor::CodePosition{.code = DOVEX_TRY(c.args().text("code")),
                              .line = DOVEX_TRY(c.args().u32("line")),
                              .column = DOVEX_TRY(c.args().u32("column"))};
}

void add_editor_commands(CommandTable& table) {
  using LanguageRequest = Result<nlohmann::ordered_json> (*)(app::AppHandle&, editor::JediState&,
                                                             const editor::CodePosition&);
  const CommandSignature position{{arg::text("code"), arg::u32("line"), arg::u32("column")},
                                  {SharedState::Lsp}};
  table.add_async("start_lsp", {{}, {SharedState::Lsp}}, [](Call& c) -> Reply {
    auto lsp = DOVEX_TRY(c.lsp());
    return reply(editor::start_lsp(c.app(), *lsp));
  });
  for (auto [name, request] :
       {std::pair<const char*, LanguageRequest>{"get_completions", editor::get_completions},
        {"get_hover", editor::get_hover},
        {"get_definition", editor::get_definition},
        {"get_signature", editor::get_signature}}) {
    table.add_async(name, position, [request](Call& c) -> Reply {
      auto at = DOVEX_TRY(code_position(c));
      auto lsp = DOVEX_TRY(c.lsp());
      return request(c.app(), *lsp, at);
    });
  }
  table.add_async("check_syntax", {{arg::text("code")}, {}}, [](Call& c) -> Reply {
    auto code = DOVEX_TRY(c.args().text("code"));
    return editor::check_syntax(c.app(), code);
  });
  table.add(
      "start_codegen",
      {{arg::text("url"), arg::text("scriptId")}, {SharedState::Db, SharedState::CodegenState}},
      [](Call& c) -> Reply {
        auto url = DOVEX_TRY(c.args().text("url"));
        auto script_id = DOVEX_TRY(c.args().text("scriptId"));
        auto db = DOVEX_TRY(c.db());
        auto state = DOVEX_TRY(c.codegen_state());
        return reply(editor::start_codegen(c.app(), *db, std::move(state), url, script_id));
      });
  table.add("cancel_codegen", {{}, {SharedState::CodegenState}}, [](Call& c) -> Reply {
    auto state = DOVEX_TRY(c.codegen_state());
    editor::cancel_codegen(*state);
    return nlohmann::ordered_json(nullptr);
  });
}

// The launch files, the runner window's queue and the pending prompts.
void add_runner_commands(CommandTable& table) {
  table.add("create_dovexrun", {{arg::text("scriptId"), arg::text("savePath")}, {SharedState::Db}},
            [](Call& c) -> Reply {
              auto script_id = DOVEX_TRY(c.args().text("scriptId"));
              auto save_path = DOVEX_TRY(c.args().text("savePath"));
              auto db = DOVEX_TRY(c.db());
              return reply(runner::create_dovexrun(*db, script_id, save_path));
            });
  table.add("get_launch_entry", {{}, {}}, [](Call& c) -> Reply {
    return reply(Result<std::optional<execution::LaunchEntry>>(runner::get_launch_entry(c.app())));
  });
  table.add("complete_launch_entry", {{arg::text("pendingPromptId")}, {SharedState::Db}},
            [](Call& c) -> Reply {
              auto id = DOVEX_TRY(c.args().text("pendingPromptId"));
              auto db = DOVEX_TRY(c.db());
              return reply(runner::complete_launch_entry(c.app(), *db, id));
            });
  table.add("requeue_launch_entry", {{arg::text("pendingPromptId")}, {SharedState::Db}},
            [](Call& c) -> Reply {
              auto id = DOVEX_TRY(c.args().text("pendingPromptId"));
              auto db = DOVEX_TRY(c.db());
              return reply(runner::requeue_launch_entry(c.app(), *db, id));
            });
  table.add("list_pending_prompts", {{}, {SharedState::Db}}, [](Call& c) -> Reply {
    auto db = DOVEX_TRY(c.db());
    return reply(runner::list_pending_prompts(*db));
  });
  table.add("count_pending_prompts", {{}, {SharedState::Db}}, [](Call& c) -> Reply {
    auto db = DOVEX_TRY(c.db());
    return reply(runner::count_pending_prompts(*db));
  });
  table.add("open_next_pending_prompt", {{}, {SharedState::Db}}, [](Call& c) -> Reply {
    auto db = DOVEX_TRY(c.db());
    return reply(runner::open_next_pending_prompt(c.app(), *db));
  });
  table.add("open_pending_prompt", {{arg::text("id")}, {SharedState::Db}}, [](Call& c) -> Reply {
    auto id = DOVEX_TRY(c.args().text("id"));
    auto db = DOVEX_TRY(c.db());
    return reply(runner::open_pending_prompt(c.app(), *db, id));
  });
  table.add("cancel_pending_prompt", {{arg::text("id")}, {SharedState::Db}}, [](Call& c) -> Reply {
    auto id = DOVEX_TRY(c.args().text("id"));
    auto db = DOVEX_TRY(c.db());
    return reply(runner::cancel_pending_prompt(c.app(), *db, id));
  });
  table.add("complete_pending_prompt", {{arg::text("scheduleId")}, {SharedState::Db}},
            [](Call& c) -> Reply {
              auto schedule_id = DOVEX_TRY(c.args().text("scheduleId"));
              auto db = DOVEX_TRY(c.db());
              return reply(runner::complete_pending_prompt(c.app(), *db, schedule_id));
            });
}

}  // namespace

CommandTable build_command_table() {
  CommandTable table;
  add_script_commands(table);
  add_field_and_category_commands(table);
  add_settings_and_browser_commands(table);
  add_batch_and_schedule_commands(table);
  add_shell_commands(table);
  add_run_commands(table);
  add_exchange_commands(table);
  add_editor_commands(table);
  add_runner_commands(table);
  return table;
}

}  // namespace dovex::commands
