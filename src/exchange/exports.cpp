#include "exchange/exports.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "db/record_rules.hpp"
#include "exchange/encrypted_payload.hpp"
#include "exchange/export_files.hpp"
#include "exchange/export_parse.hpp"
#include "exchange/export_writer.hpp"
#include "exchange/network_pattern.hpp"

namespace dovex::exchange {

namespace {

constexpr std::uint32_t kWrittenVersion = 1;

bool may_carry_default(const db::InputField& field) {
  return field.field_type != "username" && field.field_type != "password";
}

ExportScriptData export_script_data(const db::Script& s) {
  return {
      .origin_id = s.origin_id,
      .name = s.name,
      .description = s.description,
      .code = s.code,
      .group_name = s.group_name,
      // A type outside the set, stored before the rules, runs as a standard
      // script: it travels as one, which an import takes.
      .script_type = db::check_script_type(s.script_type) ? s.script_type : "standard",
      .browser_channel = s.browser_channel,
      .browser_keep_open = s.browser_keep_open,
  };
}

// A field as it travels, in a form an import takes: a type outside the set,
// stored before the rules, is drawn and run as a text field and travels as
// one; a timing outside its set (none, or another case, as earlier versions
// stored) is shown as a preset field and travels as one.
db::FieldDefinition travelling_field(const db::InputField& field) {
  db::FieldDefinition definition = field;
  definition.field_type = db::field_type_as_used(field.field_type);
  definition.timing = db::field_timing_as_shown(field.timing);
  return definition;
}

Result<db::Script> existing_script(db::DbState& db, const std::string& id) {
  auto found = DOVEX_TRY(db::select_script(db, id));
  if (!found) return fail("Script not found");
  return std::move(*found);
}

// What no stored script may hold and an import refuses (a NUL character in a
// name; alone in its file, neither a name nor code): the export refuses it
// first, naming the script, so the user can mend it rather than keep a backup
// that does not come back. A script stored before the other rules (a blank
// name, a longer text, a type or timing outside its set) travels as it is or
// as it is used: its import takes it back.
Status check_exportable(const db::Script& script, const std::vector<db::InputField>& fields,
                        bool alone) {
  // Types outside their sets travel as the ones they are used as.
  Status valid = db::check_stored_script(script.name, script.group_name, "standard");
  if (valid && alone) valid = check_single_script(script.name, script.code);
  for (auto field = fields.begin(); valid && field != fields.end(); ++field) {
    valid = db::check_field(travelling_field(*field));
  }
  if (valid) return {};
  return fail(fmt::format(R"(Script "{}" cannot be exported: {})", db::shown_value(script.name),
                          valid.error()));
}

// The document's bytes, or under a password the wrapper around them, written
// only when an import reads a file of their size. A document already too
// large is refused before its encryption, whose wrapper is larger still.
Status write_document(const std::filesystem::path& path, const std::string& document,
                      std::string_view encrypted_format, const std::optional<std::string>& password,
                      std::uint64_t max_size) {
  DOVEX_CHECK(check_export_size(document.size(), max_size));
  if (!password) return replace_file(path, document);
  const EncryptedExportFile wrapper{
      .format = std::string(encrypted_format),
      .version = kWrittenVersion,
      .payload = DOVEX_TRY(encrypt_export_payload(document, *password)),
  };
  const std::string bytes = serialize_encrypted_export(wrapper);
  DOVEX_CHECK(check_export_size(bytes.size(), max_size));
  return replace_file(path, bytes);
}

}  // namespace

std::vector<db::FieldDefinition> export_field_definitions(const std::vector<db::InputField>& fields,
                                                          bool include_defaults) {
  std::vector<db::FieldDefinition> definitions;
  definitions.reserve(fields.size());
  for (const db::InputField& field : fields) {
    db::FieldDefinition& definition = definitions.emplace_back(travelling_field(field));
    if (!include_defaults || !may_carry_default(field)) definition.default_value.reset();
  }
  return definitions;
}

ExportFile build_export_file(const db::Script& script, const std::vector<db::InputField>& fields,
                             bool include_defaults) {
  return {
      .format = std::string(kSingleFormat),
      .version = kWrittenVersion,
      .script = export_script_data(script),
      .fields = export_field_definitions(fields, include_defaults),
  };
}

Status export_script(db::DbState& db, const std::string& id, const std::filesystem::path& path,
                     bool include_defaults, const std::optional<std::string>& password,
                     std::uint64_t max_size) {
  const db::Script script = DOVEX_TRY(existing_script(db, id));
  const auto fields = DOVEX_TRY(db::select_input_fields(db, id));
  DOVEX_CHECK(check_exportable(script, fields, true));
  const std::string document =
      serialize_export_file(build_export_file(script, fields, include_defaults));
  return write_document(path, document, kEncryptedSingleFormat, password, max_size);
}

Result<std::int64_t> export_category(db::DbState& db, const std::string& category,
                                     const std::filesystem::path& path, bool include_defaults,
                                     const std::optional<std::string>& password,
                                     std::uint64_t max_size) {
  auto scripts = DOVEX_TRY(db::select_scripts(db));
  // Exactly the category's bytes; scripts without a category never match.
  std::erase_if(scripts, [&](const db::Script& s) { return s.group_name != category; });
  if (scripts.empty()) return fail("No scripts in category");

  ExportBundleFile bundle{
      .format = std::string(kBundleFormat), .version = kWrittenVersion, .category = category};
  // The document holds at least the scripts' texts: once they pass the bound,
  // it is refused before it is written out in memory.
  std::uint64_t texts = 0;
  for (const auto& script : scripts) {
    const auto fields = DOVEX_TRY(db::select_input_fields(db, script.id));
    DOVEX_CHECK(check_exportable(script, fields, false));
    texts += script.name.size() + script.description.size() + script.code.size();
    DOVEX_CHECK(check_export_size(texts, max_size));
    ExportFile single = build_export_file(script, fields, include_defaults);
    bundle.entries.push_back({std::move(single.script), std::move(single.fields)});
  }
  DOVEX_CHECK(write_document(path, serialize_export_bundle(bundle), kEncryptedBundleFormat,
                             password, max_size));
  return static_cast<std::int64_t>(bundle.entries.size());
}

nlohmann::ordered_json to_json(const ExportWarnings& warnings) {
  return {{"inCode", warnings.in_code}, {"inFields", warnings.in_fields}};
}

Result<ExportWarnings> check_export_warnings(db::DbState& db, const std::string& id) {
  const db::Script script = DOVEX_TRY(existing_script(db, id));
  const auto fields = DOVEX_TRY(db::select_input_fields(db, id));
  // Every default counts, also those an export would leave out: the dialog
  // does not know yet whether defaults will go.
  return ExportWarnings{
      .in_code = mentions_network_path(script.code),
      .in_fields = std::any_of(fields.begin(), fields.end(),
                               [](const db::InputField& f) {
                                 return f.default_value && mentions_network_path(*f.default_value);
                               }),
  };
}

}  // namespace dovex::exchange
