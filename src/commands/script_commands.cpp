#include "commands/script_commands.hpp"

#include "commands/browser_commands.hpp"
#include "db/record_rules.hpp"
#include "platform/browser_paths.hpp"
#include "util/ids.hpp"

namespace dovex::commands {

namespace {

// Reads a script back after a write, so the page sees exactly what is stored.
Result<db::Script> read_back(db::DbState& db, const std::string& id, std::string_view missing) {
  auto found = DOVEX_TRY(db::select_script(db, id));
  if (!found) return fail(std::string(missing));
  return std::move(*found);
}

}  // namespace

Result<JsonText> list_scripts(db::DbState& db) {
  return JsonText{DOVEX_TRY(db::select_scripts_json(db))};
}

Result<JsonText> list_script_summaries(db::DbState& db) {
  return JsonText{DOVEX_TRY(db::select_script_summaries_json(db))};
}

Result<db::Script> get_script(db::DbState& db, const std::string& id) {
  return read_back(db, id, "Script not found");
}

Result<db::Script> create_script(db::DbState& db, const db::CreateScriptRequest& request) {
  const std::string type = request.script_type.value_or("standard");
  DOVEX_CHECK(db::check_script(request.name, request.description, request.group_name, type));
  db::NewScriptRow row{
      .id = new_uuid_v4(),
      .origin_id = new_uuid_v4(),
      .name = request.name,
      .description = request.description,
      .code = request.code,
      .group_name = request.group_name,
      .script_type = type,
      // Every new script gets the browser it would run with; none found is no error.
      .browser_channel =
          platform::check_browser().value_or(std::string(platform::kDefaultBrowserChannel)),
      .timestamp = now_rfc3339(),
  };
  DOVEX_CHECK(db::insert_script(db, row));
  return read_back(db, row.id, "Failed to retrieve created script");
}

Result<db::Script> update_script(db::DbState& db, const db::UpdateScriptRequest& request) {
  // The type is fixed at creation: the request's script_type is not used.
  // Only what the request changes is judged, against the script as it is
  // stored in the same transaction: a script stored before the rules (a blank
  // name, a longer description) keeps its code saved while those stay.
  DOVEX_CHECK(db.with_connection([&](db::Connection& conn) {
    return conn.transaction([&]() -> Status {
      const auto stored = DOVEX_TRY(db::select_script_row(conn, request.id));
      DOVEX_CHECK(
          db::check_script_change(stored, request.name, request.description, request.group_name));
      return db::update_imported_script_row(conn, {.id = request.id,
                                                   .name = request.name,
                                                   .description = request.description,
                                                   .code = request.code,
                                                   .group_name = request.group_name,
                                                   .updated_at = now_rfc3339()});
    });
  }));
  return read_back(db, request.id, "Script not found after update");
}

Status delete_script(db::DbState& db, const std::string& id) {
  return db::delete_script_row(db, id);
}

// The copy holds what its source stores, also what a script stored before the
// rules holds (a blank name, a longer description, a type or a field outside
// its set); only its name is new, and is judged as a new script's name is.
Result<db::Script> duplicate_script(db::DbState& db, const std::string& id) {
  db::Script source = DOVEX_TRY(get_script(db, id));
  const std::string name = source.name + std::string(kCopySuffix);
  DOVEX_CHECK(db::check_script_change(source, name, source.description, source.group_name));
  std::string copy_id = new_uuid_v4();
  DOVEX_CHECK(db::insert_script_copy(db, source, copy_id, name, now_rfc3339()));
  return read_back(db, copy_id, "Failed to retrieve duplicated script");
}

Result<bool> toggle_favorite(db::DbState& db, const std::string& id) {
  return db::flip_script_favorite(db, id);
}

Status reorder_scripts(db::DbState& db, const std::vector<std::string>& ids) {
  return db::update_script_order(db, ids);
}

}  // namespace dovex::commands
