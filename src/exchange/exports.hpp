#pragma once

// Exporting scripts: the library's records as export records, written to a
// file, plain or under a password; and the network-path warnings of the
// export dialog.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "db/db_state.hpp"
#include "db/input_fields.hpp"
#include "db/scripts.hpp"
#include "exchange/export_files.hpp"
#include "exchange/export_records.hpp"

namespace dovex::exchange {

// One per field, in the same order. A default value travels only when asked
// for and the field is not a "username" or "password" field. Values come as the
// data store reads them: decrypted, paths expanded (a default that does not
// decrypt here reads as absent and travels as null). A type outside the set
// travels as "text", which is how such a field is drawn and run; a timing
// outside its set as "preset", which is how such a field is shown.
std::vector<db::FieldDefinition> export_field_definitions(const std::vector<db::InputField>& fields,
                                                          bool include_defaults);

ExportFile build_export_file(const db::Script& script, const std::vector<db::InputField>& fields,
                             bool include_defaults);

// With a password, the file is the encrypted wrapper of the same document.
// What the script stores travels as it is, a blank name or a text over the
// limits of today's rules included, and its import takes it back. Nothing is
// written that an import would refuse: a script holding what no stored
// script may (db::check_stored_script, a NUL in a field's name), or neither a
// name nor code (check_single_script), is refused by name; a type outside the
// set travels as "standard", which is how it runs; a file above `max_size`
// bytes, the most an import reads, is refused.
Status export_script(db::DbState& db, const std::string& id, const std::filesystem::path& path,
                     bool include_defaults, const std::optional<std::string>& password,
                     std::uint64_t max_size = kMaxExportFileSize);

// Every script whose category is exactly `category`, most recently updated
// first; answers how many were written. Refuses as export_script does, but a
// script of neither a name nor code travels: a bundle's import takes it.
Result<std::int64_t> export_category(db::DbState& db, const std::string& category,
                                     const std::filesystem::path& path, bool include_defaults,
                                     const std::optional<std::string>& password,
                                     std::uint64_t max_size = kMaxExportFileSize);

struct ExportWarnings {
  bool in_code = false;
  bool in_fields = false;  // in the default value of any field, of whatever type
};

nlohmann::ordered_json to_json(const ExportWarnings& warnings);

Result<ExportWarnings> check_export_warnings(db::DbState& db, const std::string& id);

}  // namespace dovex::exchange
