// The table of every command the pages may call: for each, its body and the
// arguments it reads (in this order, which decides which bad key is
// reported); the host and shared state it receives are its body's leading
// parameters.

#include <chrono>

#include "commands/batch_commands.hpp"
#include "commands/browser_commands.hpp"
#include "commands/category_commands.hpp"
#include "commands/dispatcher.hpp"
#include "commands/field_commands.hpp"
#include "commands/launch_hooks.hpp"
#include "commands/script_commands.hpp"
#include "commands/settings_commands.hpp"
#include "commands/updater_commands.hpp"
#include "db/execution_logs.hpp"
#include "editor/code_recording.hpp"
#include "editor/jedi_server.hpp"
#include "editor/syntax_check.hpp"
#include "exchange/exports.hpp"
#include "exchange/imports.hpp"
#include "execution/batch_runner.hpp"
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
using app::AppHandle;
using db::DbState;
using editor::CodegenState;
using editor::JediState;
using execution::RunningBatches;
using execution::RunningProcesses;

// The answer of a command that changed the schedules (or their targets): the
// schedules' thread is woken, so the change applies at once.
template <class T>
T woke(AppHandle& app, T result) {
  if (result) wake_scheduler(app);
  return result;
}

void add_script_commands(CommandTable& table) {
  // A library of thousands of scripts is read on a worker, and its records
  // are written as text straight from the rows.
  table.add_async("list_scripts", &list_scripts);
  table.add_async("list_script_summaries", &list_script_summaries);
  table.add("get_script", &get_script, arg::text("id"));
  table.add("create_script", &create_script,
            arg::record("req", "CreateScriptRequest", db::read_create_script_request));
  table.add("update_script", &update_script,
            arg::record("req", "UpdateScriptRequest", db::read_update_script_request));
  table.add(
      "delete_script",
      [](AppHandle& app, DbState& db, const std::string& id) {
        return woke(app, delete_script(db, id));
      },
      arg::text("id"));
  table.add("duplicate_script", &duplicate_script, arg::text("id"));
  table.add("toggle_favorite", &toggle_favorite, arg::text("id"));
  table.add("reorder_scripts", &reorder_scripts, arg::texts("ids"));
}

void add_field_and_category_commands(CommandTable& table) {
  table.add("list_input_fields", &list_input_fields, arg::text("scriptId"));
  table.add(
      "save_input_fields", &save_input_fields, arg::text("scriptId"),
      arg::record("fields", "CreateInputFieldRequest list", db::read_create_input_field_requests));
  table.add("save_preset_values", &save_preset_values, arg::text("scriptId"),
            arg::text_map("values"));
  table.add("rename_category", &rename_category, arg::text("oldName"), arg::text("newName"));
  table.add("unset_category", &unset_category, arg::text("name"));
  table.add(
      "delete_category_scripts",
      [](AppHandle& app, DbState& db, const std::string& name) {
        return woke(app, delete_category_scripts(db, name));
      },
      arg::text("name"));
}

void add_settings_and_browser_commands(CommandTable& table) {
  table.add("get_setting", &get_setting, arg::text("key"));
  table.add(
      "set_setting",
      [](AppHandle& app, DbState& db, const std::string& key, const std::string& value) {
        Status stored = set_setting(db, key, value);
        // The tray's menu speaks the interface language.
        if (stored && key == "language") app.refresh_tray_badge();
        return stored;
      },
      arg::text("key"), arg::text("value"));
  table.add(
      "check_path_exists",
      [](const std::string& path, bool expect_dir) {
        return Result<bool>(check_path_exists(path, expect_dir));
      },
      arg::text("path"), arg::boolean("expectDir"));
  table.add("open_path", &open_path, arg::text("path"));
  // The code editor's paste, when the page's paste event brought no text.
  table.add("read_clipboard_text",
            [](AppHandle& app) { return Result<std::string>(app.clipboard_text()); });
  table.add("check_browser", [] { return platform::check_browser(); });
  table.add("set_browser_channel", &set_browser_channel, arg::text("id"), arg::text("channel"));
  table.add("set_browser_keep_open", &set_browser_keep_open, arg::text("id"),
            arg::boolean("keepOpen"));
}

void add_batch_and_schedule_commands(CommandTable& table) {
  const auto save_batch = [] {
    return arg::record("req", "SaveBatchRequest", db::read_save_batch_request);
  };
  const auto save_schedule = [] {
    return arg::record("req", "SaveScheduleRequest", db::read_save_schedule_request);
  };
  table.add("list_batches", &list_batches);
  table.add("create_batch", &create_batch, save_batch());
  table.add("update_batch", &update_batch, arg::text("id"), save_batch());
  table.add(
      "delete_batch",
      [](AppHandle& app, DbState& db, const std::string& id) {
        return woke(app, delete_batch(db, id));
      },
      arg::text("id"));
  table.add("list_schedules", &list_schedules);
  table.add("get_schedule", &get_schedule, arg::text("id"));
  table.add(
      "create_schedule",
      [](AppHandle& app, DbState& db, const db::SaveScheduleRequest& request) {
        return woke(app, create_schedule(db, request, Clock::now()));
      },
      save_schedule());
  table.add(
      "update_schedule",
      [](AppHandle& app, DbState& db, const std::string& id,
         const db::SaveScheduleRequest& request) {
        return woke(app, update_schedule(db, id, request, Clock::now()));
      },
      arg::text("id"), save_schedule());
  table.add(
      "delete_schedule",
      [](AppHandle& app, DbState& db, const std::string& id) {
        return woke(app, delete_schedule(db, id));
      },
      arg::text("id"));
  table.add(
      "set_schedule_enabled",
      [](AppHandle& app, DbState& db, const std::string& id, bool enabled) {
        return woke(app, set_schedule_enabled(db, id, enabled, Clock::now()));
      },
      arg::text("id"), arg::boolean("enabled"));
  table.add("list_schedule_runs", &list_schedule_runs, arg::text("scheduleId"),
            arg::optional_i64("limit"));
  table.add("execute_batch", &execute_batch, arg::text("batchId"),
            arg::optional_value_maps("runtimeInputs"));
  // The run takes the running processes' registry, which must be there.
  table.add(
      "run_schedule_now",
      [](AppHandle& app, DbState& db, RunningProcesses&, const std::string& id) {
        return runner::run_schedule_now(app, db, id);
      },
      arg::text("id"));
  table.add(
      "preview_cron_next",
      [](const std::string& expr, std::optional<std::uint64_t> count) {
        return cron::preview_cron_next(expr, count, Clock::now());
      },
      arg::text("expr"), arg::optional_u64("count"));
}

// The window and session commands.
void add_shell_commands(CommandTable& table) {
  table.add("set_window_opacity", &shell::set_window_opacity, arg::number("opacity"));
  table.add(
      "apply_window_opacity",
      [](AppHandle& app, const std::string& label, double opacity) {
        return shell::apply_window_opacity(app, label, opacity);
      },
      arg::text("windowLabel"), arg::number("opacity"));
  table.add("get_autostart_enabled", &platform::is_autostart_enabled);
  table.add(
      "set_autostart_enabled",
      [](bool enabled) {
        return enabled ? platform::enable_autostart() : platform::disable_autostart();
      },
      arg::boolean("enabled"));
  // Both may wait long on the network or the desktop's proxy settings, so
  // they answer from a worker and no window freezes meanwhile.
  table.add_async(
      "resolve_update_proxy",
      [](const std::string& url) -> Reply { return as_json(shell::resolve_update_proxy(url)); },
      arg::text("url"));
  table.add_async("diagnose_update_connection", [](app::AppHandle& app) -> Reply {
    return shell::to_json(shell::diagnose_update_connection(program_end(app)));
  });
}

void add_run_commands(CommandTable& table) {
  // Preparing a run lists the folders given to it, which can be large: it
  // answers from a worker, still once the child runs. The script is reserved
  // first, before the next call is handled, so that a cancel sent right
  // behind the start finds the run it is meant for.
  table.add_started_on_receipt(
      "execute_script",
      [](AppHandle& app, std::shared_ptr<DbState> db, std::shared_ptr<RunningProcesses> running,
         const std::string& script_id, const ValueMap& inputs,
         const std::optional<std::string>& pending_prompt_id,
         std::optional<execution::LaunchSource> source) -> Result<WorkerPart> {
        auto reserved = execution::reserve_run(std::move(running), script_id);
        if (!reserved) return fail(std::move(reserved.error()));
        // Held by the worker's part, which std::function copies.
        auto reservation = std::make_shared<execution::RunReservation>(std::move(*reserved));
        return on_worker(
            [&app, db = std::move(db), reservation, inputs = nlohmann::json(inputs),
             options = execution::RunOptions{.pending_prompt_id = pending_prompt_id,
                                             .source = execution::run_source_for(source),
                                             // The worker that answers goes on to follow the run.
                                             .follow_on_calling_thread = true}] {
              return runner::start_prompted_run(std::move(*reservation), inputs, app, db, options);
            });
      },
      arg::text("scriptId"), arg::value_map("inputs"), arg::optional_text("pendingPromptId"),
      arg::optional_source("source"));
  table.add("get_running_scripts", [](RunningProcesses& running) {
    return Result<std::vector<std::string>>(execution::get_running_scripts(running));
  });
  // The pages stop a batch by its id, as they stop a script's run by the
  // script's: whichever is running under the id is ended.
  table.add(
      "cancel_execution",
      [](RunningProcesses& running, RunningBatches& batches, const std::string& id) -> Status {
        execution::cancel_batch(batches, running, id);
        execution::cancel_execution(running, id);
        return {};
      },
      arg::text("scriptId"));
  table.add("get_execution_logs", &execution::get_execution_logs, arg::text("scriptId"));
}

// Export and import read and write files and derive keys from passwords (a
// noticeable part of a second each): they answer from a worker, so the window
// never waits on them.
void add_exchange_commands(CommandTable& table) {
  const auto exporting = [&table](const std::string& name, std::string_view subject, auto write) {
    table.add_async(
        name,
        [write](DbState& db, const std::string& of, const std::string& path,
                bool include_defaults) {
          return write(db, of, path, include_defaults, std::nullopt, exchange::kMaxExportFileSize);
        },
        arg::text(subject), arg::text("path"), arg::boolean("includeDefaults"));
    table.add_async(
        name + "_encrypted",
        [write](DbState& db, const std::string& of, const std::string& path, bool include_defaults,
                const std::string& password) {
          return write(db, of, path, include_defaults, password, exchange::kMaxExportFileSize);
        },
        arg::text(subject), arg::text("path"), arg::boolean("includeDefaults"),
        arg::text("password"));
  };
  exporting("export_script", "id", &exchange::export_script);
  exporting("export_category", "category", &exchange::export_category);
  table.add_async("check_export_warnings", &exchange::check_export_warnings, arg::text("id"));
  // The imports' key derivation takes the program's own number of rounds.
  table.add_async(
      "check_import",
      [](DbState& db, const std::string& path, const std::optional<std::string>& password) {
        return exchange::check_import(db, path, password);
      },
      arg::text("path"), arg::optional_text("password"));
  table.add_async(
      "import_script",
      [](DbState& db, const std::string& path, const std::string& mode,
         const std::optional<std::string>& password) {
        return exchange::import_script(db, path, mode, password);
      },
      arg::text("path"), arg::text("mode"), arg::optional_text("password"));
  table.add_async(
      "import_bundle",
      [](DbState& db, const std::string& path, const std::optional<std::string>& password,
         const std::vector<std::string>& selected,
         const std::optional<std::string>& override_category) {
        return exchange::import_bundle(db, path, password, selected, override_category);
      },
      arg::text("path"), arg::optional_text("password"), arg::texts("selectedOriginIds"),
      arg::optional_text("overrideCategory"));
}

// The editor's language commands wait for Python children: they answer from
// a worker, so no window waits with them.
void add_editor_commands(CommandTable& table) {
  using LanguageRequest = Result<nlohmann::ordered_json> (*)(app::AppHandle&, editor::JediState&,
                                                             const editor::CodePosition&);
  table.add_async("start_lsp", &editor::start_lsp);
  for (auto [name, request] :
       {std::pair<const char*, LanguageRequest>{"get_completions", editor::get_completions},
        {"get_hover", editor::get_hover},
        {"get_definition", editor::get_definition},
        {"get_signature", editor::get_signature}}) {
    table.add_async(
        name,
        [request](AppHandle& app, JediState& lsp, std::string code, std::uint32_t line,
                  std::uint32_t column) {
          return request(app, lsp, {.code = std::move(code), .line = line, .column = column});
        },
        arg::text("code"), arg::u32("line"), arg::u32("column"));
  }
  table.add_async("check_syntax", &editor::check_syntax, arg::text("code"));
  table.add(
      "start_codegen",
      [](AppHandle& app, DbState& db, std::shared_ptr<CodegenState> state, const std::string& url,
         const std::string& script_id) {
        return editor::start_codegen(app, db, std::move(state), url, script_id);
      },
      arg::text("url"), arg::text("scriptId"));
  table.add("cancel_codegen", [](CodegenState& state) -> Status {
    editor::cancel_codegen(state);
    return {};
  });
}

// The launch files, the runner window's queue and the pending prompts.
void add_runner_commands(CommandTable& table) {
  table.add("create_dovexrun", &runner::create_dovexrun, arg::text("scriptId"),
            arg::text("savePath"));
  table.add("get_launch_entry", [](AppHandle& app) {
    return Result<std::optional<execution::LaunchEntry>>(runner::get_launch_entry(app));
  });
  table.add("complete_launch_entry", &runner::complete_launch_entry, arg::text("pendingPromptId"));
  table.add("requeue_launch_entry", &runner::requeue_launch_entry, arg::text("pendingPromptId"));
  table.add(
      "set_held_launches",
      [](AppHandle& app, std::uint32_t count) {
        runner::set_held_launches(app, count);
        return Status();
      },
      arg::u32("count"));
  table.add("list_pending_prompts", &runner::list_pending_prompts);
  table.add("count_pending_prompts", &runner::count_pending_prompts);
  table.add("show_pending_prompts", [](AppHandle& app) {
    show_pending_prompts(app);
    return Status();
  });
  table.add("take_pending_tab_request",
            [](AppHandle& app) { return Result<bool>(take_pending_tab_request(app)); });
  table.add("get_tray_shown", [](AppHandle& app) { return Result<bool>(tray_shown(app)); });
  table.add("open_next_pending_prompt", &runner::open_next_pending_prompt);
  table.add("open_pending_prompt", &runner::open_pending_prompt, arg::text("id"));
  table.add("cancel_pending_prompt", &runner::cancel_pending_prompt, arg::text("id"));
  table.add("complete_pending_prompt", &runner::complete_pending_prompt, arg::text("scheduleId"));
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
