// The table of every command the pages may call: for each, the arguments it
// reads (in this order, which decides which bad key is reported), the shared
// state it receives, and its body.

#include <chrono>

#include "commands/batch_commands.hpp"
#include "commands/browser_commands.hpp"
#include "platform/browser_paths.hpp"
#include "commands/dispatcher.hpp"
#include "commands/library_commands.hpp"
#include "commands/script_commands.hpp"
#include "cron/cron.hpp"
#include "db/execution_logs.hpp"
#include "execution/run_engine.hpp"
#include "platform/autostart.hpp"
#include "shell/opacity.hpp"

namespace dovex::commands {

namespace {

using Clock = std::chrono::system_clock;

void add_script_commands(CommandTable& table) {
  table.add("list_scripts", [](Call& c) -> Reply {
    auto db = DOVEX_TRY(c.db());
    return reply(list_scripts(*db));
  });
  table.add("get_script", [](Call& c) -> Reply {
    auto id = DOVEX_TRY(c.args().text("id"));
    auto db = DOVEX_TRY(c.db());
    return reply(get_script(*db, id));
  });
  table.add("create_script", [](Call& c) -> Reply {
    auto request = DOVEX_TRY(c.args().record("req", db::read_create_script_request));
    auto db = DOVEX_TRY(c.db());
    return reply(create_script(*db, request));
  });
  table.add("update_script", [](Call& c) -> Reply {
    auto request = DOVEX_TRY(c.args().record("req", db::read_update_script_request));
    auto db = DOVEX_TRY(c.db());
    return reply(update_script(*db, request));
  });
  table.add("delete_script", [](Call& c) -> Reply {
    auto id = DOVEX_TRY(c.args().text("id"));
    auto db = DOVEX_TRY(c.db());
    return reply(delete_script(*db, id));
  });
  table.add("duplicate_script", [](Call& c) -> Reply {
    auto id = DOVEX_TRY(c.args().text("id"));
    auto db = DOVEX_TRY(c.db());
    return reply(duplicate_script(*db, id));
  });
  table.add("toggle_favorite", [](Call& c) -> Reply {
    auto id = DOVEX_TRY(c.args().text("id"));
    auto db = DOVEX_TRY(c.db());
    return reply(toggle_favorite(*db, id));
  });
  table.add("reorder_scripts", [](Call& c) -> Reply {
    auto ids = DOVEX_TRY(c.args().texts("ids"));
    auto db = DOVEX_TRY(c.db());
    return reply(reorder_scripts(*db, ids));
  });
}

void add_field_and_category_commands(CommandTable& table) {
  table.add("list_input_fields", [](Call& c) -> Reply {
    auto script_id = DOVEX_TRY(c.args().text("scriptId"));
    auto db = DOVEX_TRY(c.db());
    return reply(list_input_fields(*db, script_id));
  });
  table.add("save_input_fields", [](Call& c) -> Reply {
    auto script_id = DOVEX_TRY(c.args().text("scriptId"));
    auto fields = DOVEX_TRY(c.args().record("fields", db::read_create_input_field_requests));
    auto db = DOVEX_TRY(c.db());
    return reply(save_input_fields(*db, script_id, fields));
  });
  table.add("save_preset_values", [](Call& c) -> Reply {
    auto script_id = DOVEX_TRY(c.args().text("scriptId"));
    auto values = DOVEX_TRY(c.args().text_map("values"));
    auto db = DOVEX_TRY(c.db());
    return reply(save_preset_values(*db, script_id, values));
  });
  table.add("rename_category", [](Call& c) -> Reply {
    auto old_name = DOVEX_TRY(c.args().text("oldName"));
    auto new_name = DOVEX_TRY(c.args().text("newName"));
    auto db = DOVEX_TRY(c.db());
    return reply(rename_category(*db, old_name, new_name));
  });
  table.add("unset_category", [](Call& c) -> Reply {
    auto name = DOVEX_TRY(c.args().text("name"));
    auto db = DOVEX_TRY(c.db());
    return reply(unset_category(*db, name));
  });
  table.add("delete_category_scripts", [](Call& c) -> Reply {
    auto name = DOVEX_TRY(c.args().text("name"));
    auto db = DOVEX_TRY(c.db());
    return reply(delete_category_scripts(*db, name));
  });
}

void add_settings_and_browser_commands(CommandTable& table) {
  table.add("get_setting", [](Call& c) -> Reply {
    auto key = DOVEX_TRY(c.args().text("key"));
    auto db = DOVEX_TRY(c.db());
    return reply(get_setting(*db, key));
  });
  table.add("set_setting", [](Call& c) -> Reply {
    auto key = DOVEX_TRY(c.args().text("key"));
    auto value = DOVEX_TRY(c.args().text("value"));
    auto db = DOVEX_TRY(c.db());
    return reply(set_setting(*db, key, value));
  });
  table.add("check_path_exists", [](Call& c) -> Reply {
    auto path = DOVEX_TRY(c.args().text("path"));
    auto expect_dir = DOVEX_TRY(c.args().boolean("expectDir"));
    return reply(Result<bool>(check_path_exists(path, expect_dir)));
  });
  table.add("open_path", [](Call& c) -> Reply {
    auto path = DOVEX_TRY(c.args().text("path"));
    return reply(open_path(path));
  });
  table.add("check_browser", [](Call&) -> Reply { return reply(platform::check_browser()); });
  table.add("set_browser_channel", [](Call& c) -> Reply {
    auto id = DOVEX_TRY(c.args().text("id"));
    auto channel = DOVEX_TRY(c.args().text("channel"));
    auto db = DOVEX_TRY(c.db());
    return reply(set_browser_channel(*db, id, channel));
  });
  table.add("set_browser_keep_open", [](Call& c) -> Reply {
    auto id = DOVEX_TRY(c.args().text("id"));
    auto keep_open = DOVEX_TRY(c.args().boolean("keepOpen"));
    auto db = DOVEX_TRY(c.db());
    return reply(set_browser_keep_open(*db, id, keep_open));
  });
}

void add_batch_and_schedule_commands(CommandTable& table) {
  table.add("list_batches", [](Call& c) -> Reply {
    auto db = DOVEX_TRY(c.db());
    return reply(list_batches(*db));
  });
  table.add("create_batch", [](Call& c) -> Reply {
    auto request = DOVEX_TRY(c.args().record("req", db::read_save_batch_request));
    auto db = DOVEX_TRY(c.db());
    return reply(create_batch(*db, request));
  });
  table.add("update_batch", [](Call& c) -> Reply {
    auto id = DOVEX_TRY(c.args().text("id"));
    auto request = DOVEX_TRY(c.args().record("req", db::read_save_batch_request));
    auto db = DOVEX_TRY(c.db());
    return reply(update_batch(*db, id, request));
  });
  table.add("delete_batch", [](Call& c) -> Reply {
    auto id = DOVEX_TRY(c.args().text("id"));
    auto db = DOVEX_TRY(c.db());
    return reply(delete_batch(*db, id));
  });
  table.add("execute_batch", [](Call& c) -> Reply {
    DOVEX_TRY(c.args().text("batchId"));
    DOVEX_TRY(c.args().optional_value_maps("runtimeInputs"));
    DOVEX_TRY(c.db());
    DOVEX_TRY(c.running());
    DOVEX_TRY(c.running_batches());
    return c.not_available();
  });
  table.add("list_schedules", [](Call& c) -> Reply {
    auto db = DOVEX_TRY(c.db());
    return reply(list_schedules(*db));
  });
  table.add("get_schedule", [](Call& c) -> Reply {
    auto id = DOVEX_TRY(c.args().text("id"));
    auto db = DOVEX_TRY(c.db());
    return reply(get_schedule(*db, id));
  });
  table.add("create_schedule", [](Call& c) -> Reply {
    auto request = DOVEX_TRY(c.args().record("req", db::read_save_schedule_request));
    auto db = DOVEX_TRY(c.db());
    return reply(create_schedule(*db, request, Clock::now()));
  });
  table.add("update_schedule", [](Call& c) -> Reply {
    auto id = DOVEX_TRY(c.args().text("id"));
    auto request = DOVEX_TRY(c.args().record("req", db::read_save_schedule_request));
    auto db = DOVEX_TRY(c.db());
    return reply(update_schedule(*db, id, request, Clock::now()));
  });
  table.add("delete_schedule", [](Call& c) -> Reply {
    auto id = DOVEX_TRY(c.args().text("id"));
    auto db = DOVEX_TRY(c.db());
    return reply(delete_schedule(*db, id));
  });
  table.add("set_schedule_enabled", [](Call& c) -> Reply {
    auto id = DOVEX_TRY(c.args().text("id"));
    auto enabled = DOVEX_TRY(c.args().boolean("enabled"));
    auto db = DOVEX_TRY(c.db());
    return reply(set_schedule_enabled(*db, id, enabled, Clock::now()));
  });
  table.add("run_schedule_now", [](Call& c) -> Reply {
    DOVEX_TRY(c.args().text("id"));
    DOVEX_TRY(c.db());
    DOVEX_TRY(c.running());
    return c.not_available();
  });
  table.add("list_schedule_runs", [](Call& c) -> Reply {
    auto schedule_id = DOVEX_TRY(c.args().text("scheduleId"));
    auto limit = DOVEX_TRY(c.args().optional_i64("limit"));
    auto db = DOVEX_TRY(c.db());
    return reply(list_schedule_runs(*db, schedule_id, limit));
  });
  table.add("preview_cron_next", [](Call& c) -> Reply {
    auto expr = DOVEX_TRY(c.args().text("expr"));
    auto count = DOVEX_TRY(c.args().optional_u64("count"));
    return reply(cron::preview_cron_next(expr, count, Clock::now()));
  });
}

// The window and session commands; those whose work is built later read their
// arguments and take their shared state exactly as they will, then say that
// they are not available yet.
void add_shell_commands(CommandTable& table) {
  table.add("set_window_opacity", [](Call& c) -> Reply {
    const double opacity = DOVEX_TRY(c.args().number("opacity"));
    auto db = DOVEX_TRY(c.db());
    return reply(shell::set_window_opacity(c.app(), *db, opacity));
  });
  table.add("apply_window_opacity", [](Call& c) -> Reply {
    auto label = DOVEX_TRY(c.args().text("windowLabel"));
    const double opacity = DOVEX_TRY(c.args().number("opacity"));
    return reply(shell::apply_window_opacity(c.app(), label, opacity));
  });
  table.add("get_autostart_enabled", [](Call&) -> Reply {
    return reply(platform::is_autostart_enabled());
  });
  table.add("set_autostart_enabled", [](Call& c) -> Reply {
    const bool enabled = DOVEX_TRY(c.args().boolean("enabled"));
    return reply(enabled ? platform::enable_autostart() : platform::disable_autostart());
  });
  table.add("resolve_update_proxy", [](Call& c) -> Reply {
    DOVEX_TRY(c.args().text("url"));
    return c.not_available();
  });
  table.add_async("diagnose_update_connection", [](Call& c) -> Reply { return c.not_available(); });
}

void add_run_commands(CommandTable& table) {
  table.add("execute_script", [](Call& c) -> Reply {
    auto script_id = DOVEX_TRY(c.args().text("scriptId"));
    auto inputs = DOVEX_TRY(c.args().value_map("inputs"));
    auto pending_prompt_id = DOVEX_TRY(c.args().optional_text("pendingPromptId"));
    auto source = DOVEX_TRY(c.args().optional_launch_source("source"));
    auto db = DOVEX_TRY(c.db());
    auto running = DOVEX_TRY(c.running());
    return reply(execution::start_execution(script_id, nlohmann::json(inputs), pending_prompt_id,
                                            c.app(), std::move(db), std::move(running),
                                            execution::run_source_for(source)));
  });
  table.add("get_running_scripts", [](Call& c) -> Reply {
    auto running = DOVEX_TRY(c.running());
    return reply(Result<std::vector<std::string>>(execution::get_running_scripts(*running)));
  });
  table.add("cancel_execution", [](Call& c) -> Reply {
    auto script_id = DOVEX_TRY(c.args().text("scriptId"));
    auto running = DOVEX_TRY(c.running());
    execution::cancel_execution(*running, script_id);
    return nlohmann::ordered_json(nullptr);
  });
  table.add("get_execution_logs", [](Call& c) -> Reply {
    auto script_id = DOVEX_TRY(c.args().text("scriptId"));
    auto db = DOVEX_TRY(c.db());
    return reply(execution::get_execution_logs(*db, script_id));
  });
  table.add("create_dovexrun", [](Call& c) -> Reply {
    DOVEX_TRY(c.args().text("scriptId"));
    DOVEX_TRY(c.args().text("savePath"));
    DOVEX_TRY(c.db());
    return c.not_available();
  });
  table.add("get_launch_entry", [](Call& c) -> Reply { return c.not_available(); });
  for (const char* name : {"complete_launch_entry", "requeue_launch_entry"}) {
    table.add(name, [](Call& c) -> Reply {
      DOVEX_TRY(c.args().text("pendingPromptId"));
      DOVEX_TRY(c.db());
      return c.not_available();
    });
  }
  for (const char* name : {"list_pending_prompts", "count_pending_prompts",
                           "open_next_pending_prompt"}) {
    table.add(name, [](Call& c) -> Reply {
      DOVEX_TRY(c.db());
      return c.not_available();
    });
  }
  for (const char* name : {"open_pending_prompt", "cancel_pending_prompt"}) {
    table.add(name, [](Call& c) -> Reply {
      DOVEX_TRY(c.args().text("id"));
      DOVEX_TRY(c.db());
      return c.not_available();
    });
  }
  table.add("complete_pending_prompt", [](Call& c) -> Reply {
    DOVEX_TRY(c.args().text("scheduleId"));
    DOVEX_TRY(c.db());
    return c.not_available();
  });
}

void add_editor_commands(CommandTable& table) {
  table.add("start_lsp", [](Call& c) -> Reply {
    DOVEX_TRY(c.lsp());
    return c.not_available();
  });
  for (const char* name : {"get_completions", "get_hover", "get_definition", "get_signature"}) {
    table.add(name, [](Call& c) -> Reply {
      DOVEX_TRY(c.args().text("code"));
      DOVEX_TRY(c.args().u32("line"));
      DOVEX_TRY(c.args().u32("column"));
      DOVEX_TRY(c.lsp());
      return c.not_available();
    });
  }
  table.add("check_syntax", [](Call& c) -> Reply {
    DOVEX_TRY(c.args().text("code"));
    return c.not_available();
  });
  table.add("start_codegen", [](Call& c) -> Reply {
    DOVEX_TRY(c.args().text("url"));
    DOVEX_TRY(c.args().text("scriptId"));
    DOVEX_TRY(c.db());
    DOVEX_TRY(c.codegen_state());
    return c.not_available();
  });
  table.add("cancel_codegen", [](Call& c) -> Reply {
    DOVEX_TRY(c.codegen_state());
    return c.not_available();
  });
}

void add_exchange_commands(CommandTable& table) {
  for (const char* name : {"export_script", "export_category"}) {
    table.add(name, [](Call& c) -> Reply {
      DOVEX_TRY(c.args().text(c.command() == "export_script" ? "id" : "category"));
      DOVEX_TRY(c.args().text("path"));
      DOVEX_TRY(c.args().boolean("includeDefaults"));
      DOVEX_TRY(c.db());
      return c.not_available();
    });
  }
  for (const char* name : {"export_script_encrypted", "export_category_encrypted"}) {
    table.add(name, [](Call& c) -> Reply {
      DOVEX_TRY(c.args().text(c.command() == "export_script_encrypted" ? "id" : "category"));
      DOVEX_TRY(c.args().text("path"));
      DOVEX_TRY(c.args().boolean("includeDefaults"));
      DOVEX_TRY(c.args().text("password"));
      DOVEX_TRY(c.db());
      return c.not_available();
    });
  }
  table.add("check_export_warnings", [](Call& c) -> Reply {
    DOVEX_TRY(c.args().text("id"));
    DOVEX_TRY(c.db());
    return c.not_available();
  });
  table.add("check_import", [](Call& c) -> Reply {
    DOVEX_TRY(c.args().text("path"));
    DOVEX_TRY(c.args().optional_text("password"));
    DOVEX_TRY(c.db());
    return c.not_available();
  });
  table.add("import_script", [](Call& c) -> Reply {
    DOVEX_TRY(c.args().text("path"));
    DOVEX_TRY(c.args().text("mode"));
    DOVEX_TRY(c.args().optional_text("password"));
    DOVEX_TRY(c.db());
    return c.not_available();
  });
  table.add("import_bundle", [](Call& c) -> Reply {
    DOVEX_TRY(c.args().text("path"));
    DOVEX_TRY(c.args().optional_text("password"));
    DOVEX_TRY(c.args().texts("selectedOriginIds"));
    DOVEX_TRY(c.args().optional_text("overrideCategory"));
    DOVEX_TRY(c.db());
    return c.not_available();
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
  add_editor_commands(table);
  add_exchange_commands(table);
  return table;
}

}  // namespace dovex::commands
