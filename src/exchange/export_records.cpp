// The value path: records read from an already parsed JSON value.

#include "exchange/export_records.hpp"

#include <string_view>

#include "exchange/export_values.hpp"
#include "json/reader.hpp"
#include "json/text_records.hpp"

namespace dovex::exchange {

namespace {

using json::as_record;
using json::as_record_list;
using json::defaulted_member;
using json::Member;
using json::read_optional;
using json::RecordSpec;
using json::required_member;
using namespace values;

// Every member may be left out of either form, keeping the record's default;
// these records have no array-length failure.
constexpr Member<ExportScriptData> kScriptMembers[] = {
    defaulted_member<&ExportScriptData::origin_id, text_or_empty>("origin_id"),
    defaulted_member<&ExportScriptData::name, text_or_empty>("name"),
    defaulted_member<&ExportScriptData::description, text_or_empty>("description"),
    defaulted_member<&ExportScriptData::code, text_or_empty>("code"),
    defaulted_member<&ExportScriptData::group_name, read_optional<json::read_text>>("group_name"),
    defaulted_member<&ExportScriptData::script_type, read_optional<json::read_text>>("script_type"),
    defaulted_member<&ExportScriptData::browser_channel, read_optional<json::read_text>>(
        "browser_channel"),
    defaulted_member<&ExportScriptData::browser_keep_open, read_optional<json::read_boolean>>(
        "browser_keep_open"),
};
constexpr RecordSpec<ExportScriptData> kScriptSpec{"struct ExportScriptData", "", kScriptMembers};

// Every member may be left out or be null, as with the script.
constexpr auto kFieldMembers = db::map_definition_members([]<auto Pointer, class T>(
    std::string_view key, bool) {
  // Pointer and T stand for one definition member and its type, so the reader is picked while
  // compiling: a new definition member joins both reading paths by itself, and one that is neither
  // optional nor of a type reader_for names stops the build. The flag passed along with the key is
  // ignored.
  return Member<db::FieldDefinition>{
      key, &db::read_definition_member<db::FieldDefinition, Pointer, reader_for<T>()>, true, true};
});
constexpr RecordSpec<db::FieldDefinition> kFieldSpec{"struct ExportFieldData", "", kFieldMembers};

// The order of the rows is part of the format: an entry in array form is read by position, so
// [{"name":"a"},[]] gives the script first and then the fields.
constexpr Member<ExportBundleEntry> kEntryMembers[] = {
    defaulted_member<&ExportBundleEntry::script, as_record<kScriptSpec>>("script"),
    defaulted_member<&ExportBundleEntry::fields, as_record_list<kFieldSpec>>("fields"),
};
constexpr RecordSpec<ExportBundleEntry> kEntrySpec{"struct ExportBundleEntry", "", kEntryMembers};

// A missing and a null version differ: without the key the record's initialiser leaves 1, while
// null goes through u32_or_zero and gives 0. Both are within what check_export_version takes.
constexpr Member<ExportFile> kFileMembers[] = {
    defaulted_member<&ExportFile::format, text_or_empty>("format"),
    defaulted_member<&ExportFile::version, u32_or_zero>("version"),
    defaulted_member<&ExportFile::script, as_record<kScriptSpec>>("script"),
    defaulted_member<&ExportFile::fields, as_record_list<kFieldSpec>>("fields"),
};
constexpr RecordSpec<ExportFile> kFileSpec{"struct ExportFile", "", kFileMembers};

constexpr Member<ExportBundleFile> kBundleMembers[] = {
    defaulted_member<&ExportBundleFile::format, text_or_empty>("format"),
    defaulted_member<&ExportBundleFile::version, u32_or_zero>("version"),
    defaulted_member<&ExportBundleFile::category, read_optional<json::read_text>>("category"),
    defaulted_member<&ExportBundleFile::entries, as_record_list<kEntrySpec>>("entries"),
};
constexpr RecordSpec<ExportBundleFile> kBundleSpec{"struct ExportBundleFile", "", kBundleMembers};

// These rows name json::read_text and json::read_u32 directly, not the forms that turn null into
// "" or 0, so a null member fails instead of passing as an empty payload.
constexpr Member<EncryptedExportFile> kEncryptedMembers[] = {
    required_member<&EncryptedExportFile::format, json::read_text>("format"),
    required_member<&EncryptedExportFile::version, json::read_u32>("version"),
    required_member<&EncryptedExportFile::payload, json::read_text>("payload"),
};
// The second text is the failure for an array that is too short. Its 3 is the number of rows above
// and has to change with them.
constexpr RecordSpec<EncryptedExportFile> kEncryptedSpec{
    "struct EncryptedExportFile", "struct EncryptedExportFile with 3 elements", kEncryptedMembers};

// Parses just the entry the reader stands at and converts it at once, so only one entry is held as
// parsed JSON at a time.
Result<ExportBundleEntry> read_entry_value(json::JsonText& text) {
  return json::read_record(kEntrySpec, DOVEX_TRY(text.read_value()));
}

}  // namespace

// Only the shape is read here: another format's name or a high version is stored as it stands and
// left for the caller to judge.
Result<ExportFile> read_export_file_seq(const nlohmann::json& value) {
  return json::read_record(kFileSpec, value);
}

Result<ExportBundleFile> read_export_bundle_file_seq(const nlohmann::json& value) {
  return json::read_record(kBundleSpec, value);
}

Result<EncryptedExportFile> read_encrypted_export_file_seq(const nlohmann::json& value) {
  return json::read_record(kEncryptedSpec, value);
}

Result<ExportBundleEntry> read_bundle_entry_seq(const nlohmann::json& value) {
  return json::read_record(kEntrySpec, value);
}

Result<ExportScriptData> read_export_script_data_seq(const nlohmann::json& value) {
  return json::read_record(kScriptSpec, value);
}

Result<db::FieldDefinition> read_export_field_seq(const nlohmann::json& value) {
  return json::read_record(kFieldSpec, value);
}

Result<std::vector<db::FieldDefinition>> read_export_fields_seq(const nlohmann::json& value) {
  return json::read_records(kFieldSpec, value);
}

Result<std::vector<ExportBundleEntry>> read_bundle_entries_seq(const nlohmann::json& value) {
  return json::read_records(kEntrySpec, value);
}

// An object reader collects the members as for a parsed object, except an array of entries, which
// is read aside and put in at the end. Each pass works on its own copy of the text reader, since
// reading moves it along and the map is const.
Result<ExportBundleFile> read_export_bundle_members(
    const std::map<std::string, json::JsonText>& members) {
  json::ObjectReader<ExportBundleFile> reader(kBundleSpec);
  // Stays empty when "entries" is missing or is not an array.
  std::vector<ExportBundleEntry> entries;
  // In the map's order, which is a parsed object's: the same member fails first.
  for (auto [key, at] : members) {
    // Skipped before its value is parsed, so a large unknown member costs nothing here.
    if (!reader.reads(key)) continue;
    if (key == "entries" && at.peek() == '[') {
      // The object reader gets an empty array, so the member counts as given, while the real
      // entries are read from the text on the next line. The first entry that fails ends the whole
      // read.
      DOVEX_CHECK(reader.take(key, nlohmann::json::array()));
      entries = DOVEX_TRY(json::read_list_text(at, read_entry_value));
      continue;
    }
    // An "entries" that is not an array comes here too, so null or a wrong type has the same
    // outcome as in read_export_bundle_file_seq.
    DOVEX_CHECK(reader.take(key, DOVEX_TRY(at.read_value())));
  }
  auto bundle = DOVEX_TRY(std::move(reader).finish());
  // Has to follow finish(): the record built by the reader saw at most the empty array given
  // above, and without this line the bundle would come back with no entries.
  bundle.entries = std::move(entries);
  return bundle;
}

}  // namespace dovex::exchange
