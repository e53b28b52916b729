#include "exchange/imports.hpp"

#include <map>
#include <set>
#include <variant>

#include "db/input_fields.hpp"
#include "db/record_rules.hpp"
#include "exchange/export_files.hpp"
#include "exchange/export_parse.hpp"
#include "platform/browser_paths.hpp"
#include "util/ids.hpp"

namespace dovex::exchange {

namespace {

// Hands each entry its partner: the library's scripts of an origin, oldest
// first, one per entry of that origin in file order.
class Partners {
 public:
  // The library's scripts of the origins concerned, oldest first.
  explicit Partners(std::vector<db::Script> scripts) {
    for (auto& script : scripts) pools_[script.origin_id].scripts.push_back(std::move(script));
  }

  std::optional<db::Script> next(const std::string& origin_id) {
    if (origin_id.empty()) return std::nullopt;
    auto pool = pools_.find(origin_id);
    if (pool == pools_.end() || pool->second.taken == pool->second.scripts.size()) {
      return std::nullopt;
    }
    return pool->second.scripts[pool->second.taken++];
  }

 private:
  struct Pool {
    std::vector<db::Script> scripts;
    std::size_t taken = 0;
  };
  std::map<std::string, Pool> pools_;
};

// The origins that can have partners: each once, the empty one never.
std::vector<std::string> origins_of(const std::vector<const ExportScriptData*>& scripts) {
  std::set<std::string> origins;
  for (const auto* script : scripts) {
    if (!script->origin_id.empty()) origins.insert(script->origin_id);
  }
  return {origins.begin(), origins.end()};
}

// One lookup for all the scripts of a file, however many.
Result<Partners> partners_in(db::DbState& db, const std::vector<const ExportScriptData*>& scripts) {
  return Partners(DOVEX_TRY(db::select_scripts_by_origins(db, origins_of(scripts))));
}

Result<Partners> partners_in(db::Connection& conn,
                             const std::vector<const ExportScriptData*>& scripts) {
  return Partners(DOVEX_TRY(db::select_scripts_of_origins(conn, origins_of(scripts))));
}

// What any stored script may hold (db/record_rules.hpp): an export writes a
// script as it is stored, also one stored before today's limits (a blank
// name, a longer text), and its backup must come back. The code may be blank:
// the library holds browser scripts without code.
Status check_script(const ExportScriptData& script,
                    const std::vector<db::FieldDefinition>& fields) {
  DOVEX_CHECK(db::check_stored_script(script.name, script.group_name,
                                      script.script_type.value_or("standard")));
  for (const auto& field : fields) DOVEX_CHECK(db::check_field(field));
  return {};
}

Status check_file(const ExportFile& file) {
  DOVEX_CHECK(check_export_version(file.version));
  DOVEX_CHECK(check_single_script(file.script.name, file.script.code));
  return check_script(file.script, file.fields);
}

Status check_file(const ExportBundleFile& bundle) {
  DOVEX_CHECK(check_export_version(bundle.version));
  if (bundle.category) DOVEX_CHECK(db::check_no_nul(*bundle.category, "Category"));
  if (bundle.entries.empty()) return fail("Bundle is empty");
  for (const auto& entry : bundle.entries) DOVEX_CHECK(check_script(entry.script, entry.fields));
  return {};
}

// A null type or timing reads as the empty text, which the file format allows
// and which means no choice: the script is a standard one, the field a text
// asked for before the run, as a field whose stored timing is none is. A
// field type outside the set is read as the text field it is drawn and run
// as, which is how an export writes it.
void read_as_used(ExportScriptData& script, std::vector<db::FieldDefinition>& fields) {
  if (script.script_type && script.script_type->empty()) script.script_type = "standard";
  for (auto& field : fields) {
    field.field_type = db::field_type_as_used(field.field_type);
    if (field.timing.empty()) field.timing = "preset";
  }
}

void read_as_used(ExportFile& file) {
  read_as_used(file.script, file.fields);
}

void read_as_used(ExportBundleFile& bundle) {
  for (auto& entry : bundle.entries) read_as_used(entry.script, entry.fields);
}

// Every import, and the preview, reads its file through here, so that what
// the preview refuses no import takes.
Result<ParsedExportFile> read_checked(const std::filesystem::path& path,
                                      const std::optional<std::string>& password,
                                      std::uint32_t rounds) {
  auto parsed = DOVEX_TRY(parse_export_file(DOVEX_TRY(read_export_text(path)), password, rounds));
  std::visit([](auto& file) { read_as_used(file); }, parsed);
  DOVEX_CHECK(std::visit([](const auto& file) { return check_file(file); }, parsed));
  return parsed;
}

std::optional<std::string> name_of(const std::optional<db::Script>& script) {
  if (!script) return std::nullopt;
  return script->name;
}

// The positions of new scripts at the end of the list: the next free one is
// looked up once per import and counted on from there, which the import's
// write transaction keeps true.
class Positions {
 public:
  Result<std::int64_t> take(db::Connection& conn) {
    if (!next_) next_ = DOVEX_TRY(db::next_script_position(conn));
    return (*next_)++;
  }

 private:
  std::optional<std::int64_t> next_;
};

// What a write of one script needs besides the file's records.
struct WriteContext {
  std::string now;
  std::string default_browser;  // for a script whose file names none
};

std::string detected_browser() {
  return platform::check_browser().value_or(std::string(platform::kDefaultBrowserChannel));
}

// A new script from the file's records; answers its id.
Result<std::string> create_script(db::Connection& conn, const ExportScriptData& script,
                                  const std::vector<db::FieldDefinition>& fields,
                                  const std::optional<std::string>& category,
                                  const WriteContext& context, Positions& positions) {
  const db::NewScriptRow row{
      .id = new_uuid_v4(),
      // A script without an origin gets one of its own, so it can be found
      // again when it comes back.
      .origin_id = script.origin_id.empty() ? new_uuid_v4() : script.origin_id,
      .name = script.name,
      .description = script.description,
      .code = script.code,
      .group_name = category,
      .script_type = script.script_type.value_or("standard"),
      .browser_channel = script.browser_channel.value_or(context.default_browser),
      .timestamp = context.now,
  };
  DOVEX_CHECK(db::insert_script_row_at(conn, row, DOVEX_TRY(positions.take(conn))));
  if (script.browser_keep_open) {
    // Not worth failing the import over: the script keeps the column's default.
    (void)db::update_browser_keep_open_row(conn, row.id, *script.browser_keep_open);
  }
  if (!fields.empty()) DOVEX_CHECK(db::sync_input_field_rows(conn, row.id, fields));
  return row.id;
}

// Overwrites the partner's texts, category and fields; everything else stays.
Status overwrite_script(db::Connection& conn, const std::string& id, const ExportScriptData& script,
                        const std::vector<db::FieldDefinition>& fields,
                        const std::optional<std::string>& category, const std::string& now) {
  DOVEX_CHECK(db::update_imported_script_row(conn, {.id = id,
                                                    .name = script.name,
                                                    .description = script.description,
                                                    .code = script.code,
                                                    .group_name = category,
                                                    .updated_at = now}));
  DOVEX_CHECK(db::sync_input_field_rows(conn, id, fields));
  return {};
}

Result<db::Script> read_back(db::Connection& conn, const std::string& id,
                             std::string_view missing) {
  auto found = DOVEX_TRY(db::select_script_row(conn, id));
  if (!found) return fail(std::string(missing));
  return std::move(*found);
}

// Runs the writes of one import as one transaction.
template <class Body>
auto in_one_transaction(db::DbState& db, Body&& body) {
  return db.with_connection(
      [&](db::Connection& conn) { return conn.transaction([&] { return body(conn); }); });
}

Result<ImportPreview> preview_single(db::DbState& db, const ExportFile& file) {
  auto partners = DOVEX_TRY(partners_in(db, {&file.script}));
  return ImportPreview{.kind = ImportPreview::Kind::Single,
                       .import_name = file.script.name,
                       .partner_name = name_of(partners.next(file.script.origin_id))};
}

Result<ImportPreview> preview_bundle(db::DbState& db, const ExportBundleFile& bundle) {
  std::vector<const ExportScriptData*> scripts;
  for (const auto& entry : bundle.entries) scripts.push_back(&entry.script);
  auto partners = DOVEX_TRY(partners_in(db, scripts));
  ImportPreview preview{.kind = ImportPreview::Kind::Bundle, .category = bundle.category};
  for (const auto* script : scripts) {
    preview.entries.push_back({.origin_id = script->origin_id,
                               .name = script->name,
                               .partner_name = name_of(partners.next(script->origin_id))});
  }
  return preview;
}

}  // namespace

nlohmann::ordered_json to_json(const ImportPreview& preview) {
  using Kind = ImportPreview::Kind;
  auto optional = [](const std::optional<std::string>& text) -> nlohmann::ordered_json {
    if (!text) return nullptr;
    return *text;
  };
  switch (preview.kind) {
    case Kind::PasswordNeeded:
      return {{"kind", nullptr}, {"encrypted", true}};
    case Kind::Single:
      return {{"kind", "single"},
              {"encrypted", false},
              {"exists", preview.partner_name.has_value()},
              {"existingName", optional(preview.partner_name)},
              {"importName", preview.import_name}};
    case Kind::Bundle: {
      nlohmann::ordered_json entries = nlohmann::ordered_json::array();
      for (const auto& e : preview.entries) {
        entries.push_back({{"originId", e.origin_id},
                           {"name", e.name},
                           {"exists", e.partner_name.has_value()},
                           {"existingName", optional(e.partner_name)}});
      }
      return {{"kind", "bundle"},
              {"encrypted", false},
              {"category", optional(preview.category)},
              {"entries", std::move(entries)}};
    }
  }
  return nullptr;
}

nlohmann::ordered_json to_json(const BundleImportResult& result) {
  return {{"imported", result.imported}, {"updated", result.updated}};
}

Result<ImportPreview> check_import(db::DbState& db, const std::filesystem::path& path,
                                   const std::optional<std::string>& password,
                                   std::uint32_t rounds) {
  auto parsed = read_checked(path, password, rounds);
  if (!parsed) {
    if (parsed.error() == kPasswordNeeded) return ImportPreview{};
    return fail(std::move(parsed.error()));
  }
  if (const auto* file = std::get_if<ExportFile>(&*parsed)) return preview_single(db, *file);
  return preview_bundle(db, std::get<ExportBundleFile>(*parsed));
}

Result<db::Script> import_script(db::DbState& db, const std::filesystem::path& path,
                                 const std::string& mode,
                                 const std::optional<std::string>& password, std::uint32_t rounds) {
  auto parsed = DOVEX_TRY(read_checked(path, password, rounds));
  const auto* file = std::get_if<ExportFile>(&parsed);
  if (!file) return fail("Bundle file cannot be imported as single script");
  const ExportScriptData& script = file->script;

  if (mode == "update") {
    return in_one_transaction(db, [&](db::Connection& conn) -> Result<db::Script> {
      const auto partner = DOVEX_TRY(partners_in(conn, {&script})).next(script.origin_id);
      if (!partner) return fail("Existing script not found");
      DOVEX_CHECK(overwrite_script(conn, partner->id, script, file->fields, script.group_name,
                                   now_rfc3339()));
      return read_back(conn, partner->id, "Failed to retrieve updated script");
    });
  }
  const WriteContext context{
      .now = now_rfc3339(),
      .default_browser = script.browser_channel ? std::string() : detected_browser(),
  };
  return in_one_transaction(db, [&](db::Connection& conn) -> Result<db::Script> {
    Positions positions;
    const std::string id =
        DOVEX_TRY(create_script(conn, script, file->fields, script.group_name, context, positions));
    return read_back(conn, id, "Failed to retrieve imported script");
  });
}

Result<BundleImportResult> import_bundle(db::DbState& db, const std::filesystem::path& path,
                                         const std::optional<std::string>& password,
                                         const std::vector<std::string>& selected_origin_ids,
                                         const std::optional<std::string>& override_category,
                                         std::uint32_t rounds) {
  // Before the file is read: a large one, or one under a password, takes a while.
  DOVEX_CHECK(db::check_category(override_category));
  auto parsed = DOVEX_TRY(read_checked(path, password, rounds));
  const auto* bundle = std::get_if<ExportBundleFile>(&parsed);
  if (!bundle) return fail("Not a bundle file");

  const std::set<std::string> selected(selected_origin_ids.begin(), selected_origin_ids.end());
  std::vector<const ExportBundleEntry*> entries;
  for (const auto& entry : bundle->entries) {
    if (selected.contains(entry.script.origin_id)) entries.push_back(&entry);
  }
  if (entries.empty()) return fail("No entries selected");

  const WriteContext context{.now = now_rfc3339(), .default_browser = detected_browser()};
  return in_one_transaction(db, [&](db::Connection& conn) -> Result<BundleImportResult> {
    std::vector<const ExportScriptData*> scripts;
    for (const auto* entry : entries) scripts.push_back(&entry->script);
    auto partners = DOVEX_TRY(partners_in(conn, scripts));
    Positions positions;
    BundleImportResult result;
    for (const ExportBundleEntry* entry : entries) {
      const auto& category = override_category ? override_category : entry->script.group_name;
      const auto partner = partners.next(entry->script.origin_id);
      if (partner) {
        DOVEX_CHECK(overwrite_script(conn, partner->id, entry->script, entry->fields, category,
                                     context.now));
        result.updated.push_back(partner->id);
      } else {
        result.imported.push_back(DOVEX_TRY(
            create_script(conn, entry->script, entry->fields, category, context, positions)));
      }
    }
    return result;
  });
}

}  // namespace dovex::exchange
