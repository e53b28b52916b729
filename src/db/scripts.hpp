#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "db/db_state.hpp"

namespace dovex::db {

struct Script {
  std::string id;
  std::string origin_id;
  std::string name;
  std::string description;
  std::string code;
  std::optional<std::string> group_name;
  std::string script_type;
  std::string browser_channel;
  bool browser_keep_open = false;
  std::string created_at;
  std::string updated_at;
  bool favorite = false;
  std::int64_t execution_count = 0;
  std::optional<std::string> last_status;
  std::optional<std::string> last_executed_at;
  std::int64_t sort_order = 0;
};

nlohmann::ordered_json to_json(const Script& script);
// Appends the object to_json makes, as compact_text would write it, straight
// to text.
void append_script_json(std::string& out, const Script& script);

// The script columns in the order every script SELECT names them.
inline constexpr std::string_view kScriptColumns =
    "id, name, description, code, group_name, created_at, updated_at, favorite, "
    "execution_count, last_status, last_executed_at, origin_id, sort_order, script_type, "
    "browser_channel, browser_keep_open";

// Maps a row selected with kScriptColumns.
Result<Script> read_script_row(RowReader& row);

// The position after the highest one in use (0 for an empty table), on a
// connection the caller holds, so that nothing can take it in between.
Result<std::int64_t> next_script_position(Connection& conn);

struct NewScriptRow {
  std::string id;
  std::string origin_id;
  std::string name;
  std::string description;
  std::string code;
  std::optional<std::string> group_name;
  std::string script_type;
  std::string browser_channel;
  std::string timestamp;  // both created_at and updated_at
};

struct ScriptRowUpdate {
  std::string id;
  std::string name;
  std::string description;
  std::string code;
  std::optional<std::string> group_name;
  std::string updated_at;
};

Result<std::optional<Script>> select_script(DbState& db, const std::string& id);
// Every script whose origin is one of these, oldest first (of two created at
// one instant, the one stored first), in one scan. Origins are not unique.
Result<std::vector<Script>> select_scripts_by_origins(DbState& db,
                                                      const std::vector<std::string>& origin_ids);
Result<std::vector<Script>> select_scripts(DbState& db);
// The same list as one JSON array text, each record as append_script_json
// writes it: a library of thousands of scripts costs no JSON value per record.
Result<std::string> select_scripts_json(DbState& db);
// The same list and records without their "code" member: what a page that
// lists the library shows, a small part of a library whose code is megabytes.
Result<std::string> select_script_summaries_json(DbState& db);

Status insert_script(DbState& db, const NewScriptRow& row);
Status update_script_row(DbState& db, const ScriptRowUpdate& update);
Status delete_script_row(DbState& db, const std::string& id);
// A copy of the script and of all its fields, in one transaction.
Status insert_script_copy(DbState& db, const Script& source, const std::string& new_id,
                          const std::string& new_name, const std::string& now);
Result<std::int64_t> clear_script_group(DbState& db, const std::string& group_name,
                                        const std::string& updated_at);
Result<std::int64_t> rename_script_group(DbState& db, const std::string& old_name,
                                         const std::string& new_name,
                                         const std::string& updated_at);
Result<std::int64_t> delete_group_scripts(DbState& db, const std::string& group_name);
Status update_script_order(DbState& db, const std::vector<std::string>& ids);
Result<bool> flip_script_favorite(DbState& db, const std::string& id);
Status update_script_browser_channel(DbState& db, const std::string& id,
                                     const std::string& channel);
Status update_script_browser_keep_open(DbState& db, const std::string& id, bool keep_open);

// The same operations on a connection the caller holds, so that several of them
// can form one transaction (an import writes scripts and their fields as one).
Result<std::optional<Script>> select_script_row(Connection& conn, const std::string& id);
Result<std::vector<Script>> select_scripts_of_origins(Connection& conn,
                                                      const std::vector<std::string>& origin_ids);
// At the next free position; _at: at the position given, for a caller that
// holds a write transaction and places several scripts one after another.
Status insert_script_row(Connection& conn, const NewScriptRow& row);
Status insert_script_row_at(Connection& conn, const NewScriptRow& row, std::int64_t position);
Status update_imported_script_row(Connection& conn, const ScriptRowUpdate& update);
Status update_browser_keep_open_row(Connection& conn, const std::string& id, bool keep_open);

}  // namespace dovex::db
