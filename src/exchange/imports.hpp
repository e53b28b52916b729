#pragma once

// Importing export files: the preview that says what a file holds and which
// library scripts its scripts would overwrite, and the imports themselves.
//
// Partners: a script of the file overwrites a library script of the same
// origin. Several entries of one origin pair, in file order, with the library's
// scripts of that origin, oldest first; an entry left without a partner makes
// a new script. An empty origin pairs with nothing.
//
// Every import reads and checks the file first, as the preview does (its
// version, an encrypted wrapper's too; that a single script's file holds a
// script, a name or code; then what every stored script and field holds,
// db/record_rules.hpp: what an export writes comes back, a script stored
// before today's limits included), then writes everything (the scripts and
// their fields) in one transaction: a failure leaves the library as it was. A
// type or timing the file leaves empty (a null in the file) reads as
// "standard", "text" and "preset"; a field type outside the set as "text".

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "db/db_state.hpp"
#include "db/scripts.hpp"
#include "exchange/encrypted_payload.hpp"

namespace dovex::exchange {

struct PreviewEntry {
  std::string origin_id;
  std::string name;                         // as in the file
  std::optional<std::string> partner_name;  // the partner's current name
};

struct ImportPreview {
  enum class Kind { PasswordNeeded, Single, Bundle };
  Kind kind = Kind::PasswordNeeded;
  // Single: the file's script and its partner.
  std::string import_name;
  std::optional<std::string> partner_name;
  // Bundle.
  std::optional<std::string> category;
  std::vector<PreviewEntry> entries;
};

// {"kind": null, "encrypted": true}; {"kind": "single", "encrypted": false,
// "exists", "existingName", "importName"}; {"kind": "bundle", "encrypted":
// false, "category", "entries": [{"originId", "name", "exists",
// "existingName"}]}.
nlohmann::ordered_json to_json(const ImportPreview& preview);

struct BundleImportResult {
  std::vector<std::string> imported;  // ids of the new scripts, in entry order
  std::vector<std::string> updated;   // ids of the overwritten ones
};

nlohmann::ordered_json to_json(const BundleImportResult& result);

Result<ImportPreview> check_import(db::DbState& db, const std::filesystem::path& path,
                                   const std::optional<std::string>& password,
                                   std::uint32_t rounds = kPayloadKeyRounds);

// Mode "update" overwrites the partner of the file's script; any other mode
// makes a new script. Answers the script as stored.
Result<db::Script> import_script(db::DbState& db, const std::filesystem::path& path,
                                 const std::string& mode,
                                 const std::optional<std::string>& password,
                                 std::uint32_t rounds = kPayloadKeyRounds);

// The entries whose origin is among the selected ones, each overwriting its
// partner or made anew, all in the given category when one is given.
Result<BundleImportResult> import_bundle(db::DbState& db, const std::filesystem::path& path,
                                         const std::optional<std::string>& password,
                                         const std::vector<std::string>& selected_origin_ids,
                                         const std::optional<std::string>& override_category,
                                         std::uint32_t rounds = kPayloadKeyRounds);

}  // namespace dovex::exchange
