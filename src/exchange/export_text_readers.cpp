// The text path: records read straight from JSON text (a decrypted payload),
// nested records and lists walked in the text itself, each failure ending
// with its position.

#include <optional>
#include <span>

#include "exchange/export_records.hpp"
#include "exchange/export_values.hpp"
#include "exchange/json_text.hpp"

namespace dovex::exchange {

namespace {

using namespace values;

template <class Record>
struct TextMember {
  std::string_view key;
  // Reads the member's value at the cursor into the record.
  Status (*read)(JsonText& text, Record& record);
};

template <class>
struct FieldOf;
template <class R, class T>
struct FieldOf<T R::*> {
  using Record = R;
};
template <auto Field>
using RecordOf = typename FieldOf<decltype(Field)>::Record;

// A member whose value is a plain JSON value, converted as on the value path;
// a refused value is reported at its last byte.
template <auto Field, auto Convert>
Status scalar(JsonText& text, RecordOf<Field>& record) {
  const auto value = DOVEX_TRY(text.read_value());
  auto converted = Convert(value);
  if (!converted) return fail(text.at_taken(converted.error()));
  record.*Field = std::move(*converted);
  return {};
}

// A member that is itself a record or a list of records.
template <auto Field, auto Read>
Status nested(JsonText& text, RecordOf<Field>& record) {
  record.*Field = DOVEX_TRY(Read(text));
  return {};
}

template <class Record>
std::optional<std::size_t> member_index(std::span<const TextMember<Record>> members,
                                        std::string_view key) {
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (members[i].key == key) return i;
  }
  return std::nullopt;
}

// After the opening brace: members until the closing one.
template <class Record>
Result<Record> read_object_text(JsonText& text, std::span<const TextMember<Record>> members) {
  Record record{};
  std::vector<bool> seen(members.size(), false);
  if (text.peek() == '}') {
    text.take();
    return record;
  }
  for (;;) {
    const auto quote = text.peek();
    if (!quote) return fail(text.at_next("EOF while parsing an object"));
    if (*quote != '"') return fail(text.at_next("key must be a string"));
    const std::string key = DOVEX_TRY(text.read_string());
    const auto index = member_index(members, key);
    if (index && seen[*index]) return fail(text.at_taken(json::duplicate_member_failure(key)));
    const auto colon = text.peek();
    if (!colon) return fail(text.at_next("EOF while parsing an object"));
    if (*colon != ':') return fail(text.at_next("expected `:`"));
    text.take();
    if (index) {
      seen[*index] = true;
      DOVEX_CHECK(members[*index].read(text, record));
    } else {
      // Another key: its value is skipped, but must be well-formed.
      DOVEX_CHECK(text.read_value());
    }
    const auto next = text.peek();
    if (!next) return fail(text.at_next("EOF while parsing an object"));
    if (*next == '}') break;
    if (*next != ',') return fail(text.at_next("expected `,` or `}`"));
    text.take();
    if (text.peek() == '}') return fail(text.at_next("trailing comma"));
  }
  text.take();
  return record;
}

// After the opening bracket: member i from element i; a short array leaves the
// later members at their defaults, a long one is refused.
template <class Record>
Result<Record> read_array_text(JsonText& text, std::span<const TextMember<Record>> members) {
  Record record{};
  if (text.peek() == ']') {
    text.take();
    return record;
  }
  for (std::size_t i = 0;; ++i) {
    DOVEX_CHECK(members[i].read(text, record));
    const bool last = i + 1 == members.size();
    const auto next = text.peek();
    if (!next) return fail(text.at_next("EOF while parsing a list"));
    if (*next == ']') break;
    if (*next != ',')
      return fail(text.at_next(last ? "trailing characters" : "expected `,` or `]`"));
    text.take();
    if (text.peek() == ']') return fail(text.at_next("trailing comma"));
    if (last) return fail(text.at_next("trailing characters"));
  }
  text.take();
  return record;
}

template <class Record>
Result<Record> read_record_text(JsonText& text, std::string_view expecting,
                                std::span<const TextMember<Record>> members) {
  const auto next = text.peek();
  if (!next) return fail(text.at_next("EOF while parsing a value"));
  if (*next != '{' && *next != '[') {
    const auto value = DOVEX_TRY(text.read_value());
    return fail(text.at_taken(json::type_failure(value, expecting)));
  }
  DOVEX_CHECK(text.enter());
  auto record = *next == '{' ? read_object_text(text, members) : read_array_text(text, members);
  text.leave();
  return record;
}

template <class Element>
Result<std::vector<Element>> read_list_text(JsonText& text, Result<Element> (*read)(JsonText&)) {
  const auto next = text.peek();
  if (!next) return fail(text.at_next("EOF while parsing a value"));
  if (*next != '[') {
    const auto value = DOVEX_TRY(text.read_value());
    return fail(text.at_taken(json::type_failure(value, "a sequence")));
  }
  DOVEX_CHECK(text.enter());
  std::vector<Element> items;
  if (text.peek() != ']') {
    for (;;) {
      items.push_back(DOVEX_TRY(read(text)));
      const auto after = text.peek();
      if (!after) return fail(text.at_next("EOF while parsing a list"));
      if (*after == ']') break;
      if (*after != ',') return fail(text.at_next("expected `,` or `]`"));
      text.take();
      if (text.peek() == ']') return fail(text.at_next("trailing comma"));
    }
  }
  text.take();
  text.leave();
  return items;
}

template <class Record, std::size_t N>
Result<Record> read_text(JsonText& text, std::string_view expecting,
                         const TextMember<Record> (&members)[N]) {
  return read_record_text(text, expecting, std::span<const TextMember<Record>>(members));
}

Result<ExportScriptData> parse_export_script_data_text(JsonText& text) {
  using S = ExportScriptData;
  static constexpr TextMember<S> kMembers[] = {
      {"origin_id", scalar<&S::origin_id, text_or_empty>},
      {"name", scalar<&S::name, text_or_empty>},
      {"description", scalar<&S::description, text_or_empty>},
      {"code", scalar<&S::code, text_or_empty>},
      {"group_name", scalar<&S::group_name, json::read_optional<json::read_text>>},
      {"script_type", scalar<&S::script_type, json::read_optional<json::read_text>>},
      {"browser_channel", scalar<&S::browser_channel, json::read_optional<json::read_text>>},
      {"browser_keep_open", scalar<&S::browser_keep_open, json::read_optional<json::read_boolean>>},
  };
  return read_text(text, "struct ExportScriptData", kMembers);
}

Result<db::FieldDefinition> parse_export_field_text(JsonText& text) {
  static constexpr auto kMembers =
      db::map_definition_members([]<auto Pointer, class T>(std::string_view key, bool) {
        return TextMember<db::FieldDefinition>{key, scalar<Pointer, reader_for<T>()>};
      });
  return read_record_text(text, "struct ExportFieldData",
                          std::span<const TextMember<db::FieldDefinition>>(kMembers));
}

Result<std::vector<db::FieldDefinition>> parse_export_fields_text(JsonText& text) {
  return read_list_text(text, parse_export_field_text);
}

Result<ExportBundleEntry> parse_bundle_entry_text(JsonText& text) {
  using E = ExportBundleEntry;
  static constexpr TextMember<E> kMembers[] = {
      {"script", nested<&E::script, parse_export_script_data_text>},
      {"fields", nested<&E::fields, parse_export_fields_text>},
  };
  return read_text(text, "struct ExportBundleEntry", kMembers);
}

Result<std::vector<ExportBundleEntry>> parse_bundle_entries_text(JsonText& text) {
  return read_list_text(text, parse_bundle_entry_text);
}

// One record and nothing but white space after it.
template <class Record>
Result<Record> parse_whole(std::string_view text, Result<Record> (*read)(JsonText&)) {
  JsonText reader(text);
  auto record = DOVEX_TRY(read(reader));
  DOVEX_CHECK(reader.finish());
  return record;
}

Result<ExportFile> read_export_file_text(JsonText& text) {
  using X = ExportFile;
  static constexpr TextMember<X> kMembers[] = {
      {"format", scalar<&X::format, text_or_empty>},
      {"version", scalar<&X::version, u32_or_zero>},
      {"script", nested<&X::script, parse_export_script_data_text>},
      {"fields", nested<&X::fields, parse_export_fields_text>},
  };
  return read_text(text, "struct ExportFile", kMembers);
}

Result<ExportBundleFile> read_export_bundle_text(JsonText& text) {
  using B = ExportBundleFile;
  static constexpr TextMember<B> kMembers[] = {
      {"format", scalar<&B::format, text_or_empty>},
      {"version", scalar<&B::version, u32_or_zero>},
      {"category", scalar<&B::category, json::read_optional<json::read_text>>},
      {"entries", nested<&B::entries, parse_bundle_entries_text>},
  };
  return read_text(text, "struct ExportBundleFile", kMembers);
}

}  // namespace

Result<ExportFile> parse_export_file_text(std::string_view text) {
  return parse_whole(text, read_export_file_text);
}

Result<ExportBundleFile> parse_export_bundle_text(std::string_view text) {
  return parse_whole(text, read_export_bundle_text);
}

}  // namespace dovex::exchange
