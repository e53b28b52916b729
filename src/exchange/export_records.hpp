#pragma once

// The records that travel in export files, and their readers. A field travels
// as its definition (db::FieldDefinition), whose defaults a missing member takes.
//
// Reading is lenient: a member that is missing takes the record's default (the
// initialisers below), a member given as null takes its type's zero value ("",
// 0, false, none), and a record may be an object or an array of its members in
// declared order. Two paths read them:
//  - the value path (the outer file, read as parsed values): failures carry no
//    position; a plain bundle's entries are parsed and read one at a time;
//  - the text path (a decrypted payload, read straight from its text): a known
//    key given twice is refused and every failure ends with its position.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/field_definition.hpp"
#include "json/json_text.hpp"
#include "util/result.hpp"

namespace dovex::exchange {

inline constexpr std::string_view kSingleFormat = "dovex-script";
inline constexpr std::string_view kBundleFormat = "dovex-script-bundle";
inline constexpr std::string_view kEncryptedSingleFormat = "dovex-script-encrypted";
inline constexpr std::string_view kEncryptedBundleFormat = "dovex-script-bundle-encrypted";

struct ExportScriptData {
  std::string origin_id;
  std::string name;
  std::string description;
  std::string code;
  std::optional<std::string> group_name;
  std::optional<std::string> script_type;
  std::optional<std::string> browser_channel;
  std::optional<bool> browser_keep_open;

  bool operator==(const ExportScriptData&) const = default;
};

struct ExportFile {
  std::string format;
  std::uint32_t version = 1;
  ExportScriptData script;
  std::vector<db::FieldDefinition> fields;

  bool operator==(const ExportFile&) const = default;
};

struct ExportBundleEntry {
  ExportScriptData script;
  std::vector<db::FieldDefinition> fields;

  bool operator==(const ExportBundleEntry&) const = default;
};

struct ExportBundleFile {
  std::string format;
  std::uint32_t version = 1;
  std::optional<std::string> category;
  std::vector<ExportBundleEntry> entries;

  bool operator==(const ExportBundleFile&) const = default;
};

// Every member required, none may be null.
struct EncryptedExportFile {
  std::string format;
  std::uint32_t version = 0;
  std::string payload;

  bool operator==(const EncryptedExportFile&) const = default;
};

// ---- Value path ------------------------------------------------------------

Result<ExportFile> read_export_file_seq(const nlohmann::json& value);
Result<ExportBundleFile> read_export_bundle_file_seq(const nlohmann::json& value);
Result<EncryptedExportFile> read_encrypted_export_file_seq(const nlohmann::json& value);
Result<ExportBundleEntry> read_bundle_entry_seq(const nlohmann::json& value);
Result<ExportScriptData> read_export_script_data_seq(const nlohmann::json& value);
Result<db::FieldDefinition> read_export_field_seq(const nlohmann::json& value);
Result<std::vector<db::FieldDefinition>> read_export_fields_seq(const nlohmann::json& value);
Result<std::vector<ExportBundleEntry>> read_bundle_entries_seq(const nlohmann::json& value);

// The bundle of a file whose top-level object's members are given, each key
// with a reader placed at its value (a repeated key's later one), the text
// already checked as JSON. Read as read_export_bundle_file_seq reads the
// parsed object, with the same failures, but an array of entries is parsed one
// entry at a time: a bundle of any size costs its records, not a parsed copy.
Result<ExportBundleFile> read_export_bundle_members(
    const std::map<std::string, json::JsonText>& members);

// ---- Text path -------------------------------------------------------------

// The whole text holds one record (object or array form) and white space.
Result<ExportFile> parse_export_file_text(std::string_view text);
Result<ExportBundleFile> parse_export_bundle_text(std::string_view text);

}  // namespace dovex::exchange
