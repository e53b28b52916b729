// The text path: records read straight from JSON text (a decrypted payload),
// nested records and lists walked in the text itself, each failure ending
// with its position.

#include "exchange/export_records.hpp"
#include "exchange/export_values.hpp"
#include "json/text_records.hpp"

namespace dovex::exchange {

namespace {

using namespace values;
using json::JsonText;
using json::nested_text_member;
using json::text_member;
using json::TextMember;

// Every member may be absent on this path, so an array is never too short.
template <class Record, std::size_t N>
Result<Record> read_text(JsonText& text, std::string_view expecting,
                         const TextMember<Record> (&members)[N]) {
  // Not json::read_text, which the tables below name for a single string: this one reads a whole
  // record. The number of members is deduced from the table, which must therefore be a plain
  // array.
  return json::read_record_text(text, json::TextRecordSpec<Record>{expecting, "", members});
}

Result<ExportScriptData> parse_export_script_data_text(JsonText& text) {
  using S = ExportScriptData;
  // The rows keep the order of kScriptMembers on the value path. A script in array form is read by
  // position, so a row moved in only one of the tables would make the two paths read the same
  // array differently.
  static constexpr TextMember<S> kMembers[] = {
      text_member<&S::origin_id, text_or_empty>("origin_id"),
      text_member<&S::name, text_or_empty>("name"),
      text_member<&S::description, text_or_empty>("description"),
      text_member<&S::code, text_or_empty>("code"),
      text_member<&S::group_name, json::read_optional<json::read_text>>("group_name"),
      text_member<&S::script_type, json::read_optional<json::read_text>>("script_type"),
      text_member<&S::browser_channel, json::read_optional<json::read_text>>("browser_channel"),
      text_member<&S::browser_keep_open, json::read_optional<json::read_boolean>>(
          "browser_keep_open"),
  };
  return read_text(text, "struct ExportScriptData", kMembers);
}

Result<db::FieldDefinition> parse_export_field_text(JsonText& text) {
  static constexpr auto kMembers = db::map_definition_members([]<auto Pointer, class T>(
      std::string_view key, bool) { return text_member<Pointer, reader_for<T>()>(key); });
  // Calls the json function directly: the table comes out of a function call, so it is not a plain
  // array and read_text above could not deduce its length.
  return json::read_record_text(
      text, json::TextRecordSpec<db::FieldDefinition>{"struct ExportFieldData", "", kMembers});
}

// The list reader calls parse_export_field_text for one element after another on the same
// JsonText, so no parsed copy of the list is built.
Result<std::vector<db::FieldDefinition>> parse_export_fields_text(JsonText& text) {
  return json::read_list_text(text, parse_export_field_text);
}

// Both members are nested: their readers carry on in the text where this one stands, which is how
// a failure deep inside an entry can still tell its position.
Result<ExportBundleEntry> parse_bundle_entry_text(JsonText& text) {
  using E = ExportBundleEntry;
  static constexpr TextMember<E> kMembers[] = {
      nested_text_member<&E::script, parse_export_script_data_text>("script"),
      nested_text_member<&E::fields, parse_export_fields_text>("fields"),
  };
  return read_text(text, "struct ExportBundleEntry", kMembers);
}

Result<std::vector<ExportBundleEntry>> parse_bundle_entries_text(JsonText& text) {
  return json::read_list_text(text, parse_bundle_entry_text);
}

// In array form, ["dovex-script",1,{"name":"a"},[]] gives the format, version 1, a script with
// only its name set, and no fields. In object form an absent version stays 1 and a null one
// becomes 0.
Result<ExportFile> read_export_file_text(JsonText& text) {
  using X = ExportFile;
  static constexpr TextMember<X> kMembers[] = {
      text_member<&X::format, text_or_empty>("format"),
      text_member<&X::version, u32_or_zero>("version"),
      nested_text_member<&X::script, parse_export_script_data_text>("script"),
      nested_text_member<&X::fields, parse_export_fields_text>("fields"),
  };
  return read_text(text, "struct ExportFile", kMembers);
}

// A category that is absent and one that is null both end as none, unlike the format, where null
// gives the empty text.
Result<ExportBundleFile> read_export_bundle_text(JsonText& text) {
  using B = ExportBundleFile;
  static constexpr TextMember<B> kMembers[] = {
      text_member<&B::format, text_or_empty>("format"),
      text_member<&B::version, u32_or_zero>("version"),
      text_member<&B::category, json::read_optional<json::read_text>>("category"),
      nested_text_member<&B::entries, parse_bundle_entries_text>("entries"),
  };
  return read_text(text, "struct ExportBundleFile", kMembers);
}

}  // namespace

// read_export_file_text knows only its own record; parse_record_text wraps it to hold the whole
// text to that one record.
Result<ExportFile> parse_export_file_text(std::string_view text) {
  return json::parse_record_text(text, read_export_file_text);
}

// Neither the format nor the version is compared with anything: a document with version 9 is
// returned with 9, and the caller decides what to do with it.
Result<ExportBundleFile> parse_export_bundle_text(std::string_view text) {
  return json::parse_record_text(text, read_export_bundle_text);
}

}  // namespace dovex::exchange
