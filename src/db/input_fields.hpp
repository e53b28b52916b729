#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "db/db_state.hpp"
#include "db/field_definition.hpp"

namespace dovex::db {

// One input field of a script as stored, with its values in read form.
struct InputField : FieldDefinition {
  std::string id;
  std::string script_id;
  std::optional<std::string> last_value;
};

nlohmann::ordered_json to_json(const InputField& field);

// Maps a row of the field SELECT (the eighteen columns in record order).
Result<InputField> read_input_field_row(RowReader& row);

// The fields of one script in their order, read leniently, on a connection the
// caller holds.
Result<std::vector<InputField>> select_input_field_rows(Connection& conn,
                                                        const std::string& script_id);
Result<std::vector<InputField>> select_input_fields(DbState& db, const std::string& script_id);

// Makes the script's fields equal to the given definitions, matched by name:
// a kept name keeps its row id and last value, other names are deleted or added.
// A stored value that does not decrypt here is kept byte for byte unless a new
// value is given. Answers whether the script exists (nothing changes when not).
Result<bool> sync_input_fields(DbState& db, const std::string& script_id,
                               const std::vector<FieldDefinition>& fields);
// The same inside a transaction the caller holds open on the connection.
Result<bool> sync_input_field_rows(Connection& conn, const std::string& script_id,
                                   const std::vector<FieldDefinition>& fields);

// Stores values by field name, encrypted; values are stored as given otherwise
// (path values come already normalised and portable). On a connection the
// caller holds, inside its transaction (a run's start: record_run_start).
Status update_last_value_rows(Connection& conn, const std::string& script_id,
                              const std::map<std::string, std::string>& values);
// The same for the default values, in a transaction of its own.
Status update_field_default_values(DbState& db, const std::string& script_id,
                                   const std::map<std::string, std::string>& values);

// Adds copies of the source script's fields to the target script, renumbered
// from 0, their values copied exactly as stored, inside the caller's transaction.
Status copy_input_fields(Connection& conn, const std::string& source_script_id,
                         const std::string& target_script_id);

}  // namespace dovex::db
