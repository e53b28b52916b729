#include "db/input_fields.hpp"

#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "db/field_values.hpp"
#include "json/write.hpp"
#include "util/ids.hpp"

namespace dovex::db {

using json::optional_value;

namespace {

constexpr std::string_view kSelectFields =
    "SELECT id, script_id, name, label, field_type, required, options, sort_order, timing, "
    "multiple, last_value, extensions, min_val, max_val, integer_only, pattern, default_value, "
    "allow_empty FROM input_fields WHERE script_id = ?1 ORDER BY sort_order ASC";

constexpr std::string_view kInsertField =
    "INSERT INTO input_fields (id, script_id, name, label, field_type, required, options, "
    "sort_order, timing, multiple, last_value, extensions, min_val, max_val, integer_only, "
    "pattern, default_value, allow_empty) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18)";

constexpr std::string_view kUpdateKeptField =
    "UPDATE input_fields SET label = ?1, field_type = ?2, required = ?3, options = ?4, "
    "sort_order = ?5, timing = ?6, multiple = ?7, extensions = ?8, min_val = ?9, max_val = ?10, "
    "integer_only = ?11, pattern = ?12, default_value = ?13, last_value = ?14, allow_empty = ?15 "
    "WHERE id = ?16";

// A list of choices is kept as a JSON array of strings; anything else that
// the column holds reads as "no choices".
std::optional<std::vector<std::string>> parse_options(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto parsed = nlohmann::json::parse(*text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return std::nullopt;
  std::vector<std::string> options;
  for (const auto& element : parsed) {
    if (!element.is_string()) return std::nullopt;
    options.push_back(element.get<std::string>());
  }
  return options;
}

std::optional<std::string> options_text(const std::optional<std::vector<std::string>>& options) {
  if (!options) return std::nullopt;
  return json::compact_text(nlohmann::json(*options));
}

bool lenient_flag(RowReader& r, int col) {
  return r.try_i32(col).value_or(0) != 0;
}

// A member's value as the pages read it: none and numbers that are not finite
// as null.
nlohmann::ordered_json json_value(const std::optional<double>& value) {
  if (!value || !std::isfinite(*value)) return nullptr;
  return *value;
}

template <class T>
nlohmann::ordered_json json_value(const std::optional<T>& value) {
  return optional_value(value);
}

template <class T>
nlohmann::ordered_json json_value(const T& value) {
  return value;
}

// NULL for an absent or empty value, otherwise its storage form.
Result<std::optional<std::string>> stored_or_null(std::string_view field_type,
                                                  const std::optional<std::string>& value) {
  if (!value || value->empty()) return std::optional<std::string>();
  auto encoded = encode_field_value(field_type, *value);
  if (!encoded) return fail(encoded.error());
  return std::optional<std::string>(std::move(*encoded));
}

// A stored value as a save reads it: one that is not text (a BLOB, a number)
// is no value, as the listed fields show it; a text is read strictly.
std::optional<std::string> stored_value(RowReader& r, int col) {
  std::string scratch;
  if (!r.try_text_view(col, scratch)) return std::nullopt;
  return r.opt_text(col);
}

struct ExistingField {
  std::string id;
  std::optional<std::string> last_value;
  std::optional<std::string> default_value;
};

Result<std::unordered_map<std::string, ExistingField>> existing_fields(
    Connection& conn, const std::string& script_id) {
  auto stmt = conn.prepare(
      "SELECT id, name, last_value, default_value FROM input_fields WHERE script_id = ?1");
  if (!stmt) return fail(stmt.error());
  struct Row {
    std::string name;
    ExistingField field;
  };
  auto rows = stmt->collect({script_id}, [](RowReader& r) {
    Row row;
    row.field.id = r.text(0);
    row.name = r.text(1);
    row.field.last_value = stored_value(r, 2);
    row.field.default_value = stored_value(r, 3);
    return r.finish(std::move(row));
  });
  if (!rows) return fail(rows.error());
  std::unordered_map<std::string, ExistingField> by_name;
  // Two rows with one name: the later one stands for the name.
  for (auto& row : *rows) by_name[row.name] = std::move(row.field);
  return by_name;
}

Result<bool> script_exists(Connection& conn, const std::string& script_id) {
  auto stmt = conn.prepare("SELECT 1 FROM scripts WHERE id = ?1");
  if (!stmt) return fail(stmt.error());
  auto found = stmt->first({script_id}, [](RowReader& r) { return r.finish(true); });
  if (!found) return fail(found.error());
  return found->has_value();
}

// The last value a kept field carries into its new definition: re-encoded for
// the (possibly new) type, or, when it does not decrypt here, left exactly as
// stored so it is neither lost nor re-encrypted as if it were plain text.
Result<std::optional<std::string>> carried_last_value(const FieldDefinition& field,
                                                      const std::optional<std::string>& stored) {
  if (!stored) return std::optional<std::string>();
  auto plain = decode_field_value(*stored);
  if (!plain) return stored;
  return stored_or_null(field.field_type, plain);
}

bool undecryptable(const std::optional<std::string>& stored) {
  return stored && !decode_field_value(*stored);
}

// The default a kept field stores. The page sends no default for one it could
// not read (stored under another machine's key): that stored text is kept as
// it is, so it is not lost by saving the fields. Any default sent replaces it.
Result<std::optional<std::string>> kept_default_value(const FieldDefinition& field,
                                                      const std::optional<std::string>& stored) {
  if (!field.default_value && undecryptable(stored)) return stored;
  return stored_or_null(field.field_type, field.default_value);
}

// A new row for the definition, its values already in storage form and its
// place given (a copy is renumbered).
Status insert_field_row(Statement& insert, const std::string& id, const std::string& script_id,
                        const FieldDefinition& field, std::int32_t sort_order,
                        const std::optional<std::string>& last_value,
                        const std::optional<std::string>& default_value) {
  return insert.run({id, script_id, field.name, field.label, field.field_type, field.required,
                     options_text(field.options), sort_order, field.timing, field.multiple,
                     last_value, field.extensions, field.min_val, field.max_val, field.integer_only,
                     field.pattern, default_value, field.allow_empty});
}

Status delete_dropped_fields(Connection& conn, const std::string& script_id,
                             const std::unordered_map<std::string, ExistingField>& existing,
                             const std::vector<FieldDefinition>& fields) {
  std::unordered_set<std::string> kept;
  for (const auto& field : fields) kept.insert(field.name);
  std::optional<Statement> remove;
  for (const auto& [name, row] : existing) {
    if (kept.contains(name)) continue;
    if (!remove) {
      auto prepared = conn.prepare("DELETE FROM input_fields WHERE script_id = ?1 AND name = ?2");
      if (!prepared) return fail(prepared.error());
      remove = std::move(*prepared);
    }
    if (auto done = remove->run({script_id, name}); !done) return done;
  }
  return {};
}

Status update_value_rows(Connection& conn, std::string_view column, const std::string& script_id,
                         const std::map<std::string, std::string>& values) {
  std::string sql =
      "UPDATE input_fields SET " + std::string(column) + " = ?1 WHERE script_id = ?2 AND name = ?3";
  auto update = conn.prepare(sql);
  if (!update) return fail(update.error());
  for (const auto& [name, value] : values) {
    auto stored = encrypt_for_storage(value);
    if (!stored) return fail(stored.error());
    if (auto done = update->run({*stored, script_id, name}); !done) return done;
  }
  return {};
}

Status update_values_by_name(DbState& db, std::string_view column, const std::string& script_id,
                             const std::map<std::string, std::string>& values) {
  return db.with_connection([&](Connection& conn) {
    return conn.transaction(
        [&]() -> Status { return update_value_rows(conn, column, script_id, values); });
  });
}

}  // namespace

nlohmann::ordered_json to_json(const InputField& f) {
  nlohmann::ordered_json out{{"id", f.id}, {"script_id", f.script_id}};
  for_each_definition_member(f, [&](std::string_view key, const auto& value) {
    out[std::string(key)] = json_value(value);
    // The last value follows `multiple`, as its column does.
    if (key == "multiple") out["last_value"] = optional_value(f.last_value);
  });
  return out;
}

Result<InputField> read_input_field_row(RowReader& r) {
  InputField f;
  f.id = r.text(0);
  f.script_id = r.text(1);
  f.name = r.text(2);
  f.label = r.text(3);
  f.field_type = r.text(4);
  f.required = r.i32(5) != 0;
  f.options = parse_options(r.opt_text(6));
  f.sort_order = r.i32(7);
  f.timing = r.opt_text(8).value_or("preset");
  f.multiple = lenient_flag(r, 9);
  f.last_value = read_field_value(f.field_type, r.opt_text(10));
  f.extensions = r.opt_text(11);
  f.min_val = r.opt_f64(12);
  f.max_val = r.opt_f64(13);
  f.integer_only = lenient_flag(r, 14);
  f.pattern = r.opt_text(15);
  f.default_value = read_field_value(f.field_type, r.opt_text(16));
  f.allow_empty = lenient_flag(r, 17);
  return r.finish(std::move(f));
}

Result<std::vector<InputField>> select_input_field_rows(Connection& conn,
                                                        const std::string& script_id) {
  auto stmt = conn.prepare(kSelectFields);
  if (!stmt) return fail(stmt.error());
  // The list the pages and the runs see: one odd row must not hide the others.
  return stmt->collect({script_id}, read_input_field_row, ReadMode::lenient);
}

Result<std::vector<InputField>> select_input_fields(DbState& db, const std::string& script_id) {
  return db.with_connection(
      [&](Connection& conn) { return select_input_field_rows(conn, script_id); });
}

Result<bool> sync_input_fields(DbState& db, const std::string& script_id,
                               const std::vector<FieldDefinition>& fields) {
  return db.with_connection([&](Connection& conn) {
    return conn.transaction([&] { return sync_input_field_rows(conn, script_id, fields); });
  });
}

Result<bool> sync_input_field_rows(Connection& conn, const std::string& script_id,
                                   const std::vector<FieldDefinition>& fields) {
  if (!DOVEX_TRY(script_exists(conn, script_id))) return false;
  // A field whose id or name cannot be read would otherwise look new and be
  // added a second time: any failure here ends the whole sync.
  auto existing = DOVEX_TRY(existing_fields(conn, script_id));
  DOVEX_CHECK(delete_dropped_fields(conn, script_id, existing, fields));

  auto update = DOVEX_TRY(conn.prepare(kUpdateKeptField));
  auto insert = DOVEX_TRY(conn.prepare(kInsertField));
  for (const auto& field : fields) {
    auto options = options_text(field.options);
    if (auto kept = existing.find(field.name); kept != existing.end()) {
      auto default_value = DOVEX_TRY(kept_default_value(field, kept->second.default_value));
      auto last_value = DOVEX_TRY(carried_last_value(field, kept->second.last_value));
      DOVEX_CHECK(update.run({field.label, field.field_type, field.required, options,
                              field.sort_order, field.timing, field.multiple, field.extensions,
                              field.min_val, field.max_val, field.integer_only, field.pattern,
                              default_value, last_value, field.allow_empty, kept->second.id}));
    } else {
      auto default_value = DOVEX_TRY(stored_or_null(field.field_type, field.default_value));
      DOVEX_CHECK(insert_field_row(insert, new_uuid_v4(), script_id, field, field.sort_order,
                                   std::nullopt, default_value));
    }
  }
  return true;
}

Status update_last_value_rows(Connection& conn, const std::string& script_id,
                              const std::map<std::string, std::string>& values) {
  return update_value_rows(conn, "last_value", script_id, values);
}

Status update_field_default_values(DbState& db, const std::string& script_id,
                                   const std::map<std::string, std::string>& values) {
  return update_values_by_name(db, "default_value", script_id, values);
}

Status copy_input_fields(Connection& conn, const std::string& source_script_id,
                         const std::string& target_script_id) {
  auto fields = DOVEX_TRY(select_input_field_rows(conn, source_script_id));
  auto insert = DOVEX_TRY(conn.prepare(kInsertField));
  // The values are copied as they are stored: one that does not decrypt here
  // (another machine's key) would otherwise be lost, and one that does is
  // already in storage form.
  auto copy_values = DOVEX_TRY(conn.prepare(
      "UPDATE input_fields SET (last_value, default_value) = "
      "(SELECT last_value, default_value FROM input_fields WHERE id = ?2) WHERE id = ?1"));
  std::int32_t field_position = 0;
  for (const InputField& field : fields) {
    std::string copy_id = new_uuid_v4();
    DOVEX_CHECK(insert_field_row(insert, copy_id, target_script_id, field, field_position++,
                                 std::nullopt, std::nullopt));
    DOVEX_CHECK(copy_values.run({copy_id, field.id}));
  }
  return {};
}

}  // namespace dovex::db
