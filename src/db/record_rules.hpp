#pragma once

// What a stored record may hold, wherever it comes in: a page's command, a
// copy, an import. One set of rules for every entry, so that whatever the
// library holds its export can write and its import read back.
//
// A script's name is a non-blank text, its description and its category at
// most kMaxTextCharacters characters; its type one of kScriptTypes. A field's
// type is one of kFieldTypes and its timing one of kFieldTimings. Names,
// categories, cron expressions and setting keys hold no NUL character. The
// code may be blank: a new browser script starts without any.
//
// Earlier versions stored scripts without these rules: blank names (their
// pages saved one), longer texts, field types and timings outside their sets.
// A command
// judges only the values it sets, so such a script stays editable and
// copyable as it is; what it stores travels in its export as it is too, and
// its import takes that back (check_stored_script).

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "db/field_definition.hpp"
#include "db/requests.hpp"
#include "db/scripts.hpp"
#include "util/result.hpp"

namespace dovex::db {

// Names, descriptions and categories are shown in lists and dialogs.
inline constexpr std::size_t kMaxTextCharacters = 10'000;

inline constexpr std::array<std::string_view, 2> kScriptTypes = {"standard", "browser"};
inline constexpr std::array<std::string_view, 9> kFieldTypes = {
    "text", "number", "select", "file", "directory", "checkbox", "date", "username", "password"};
inline constexpr std::array<std::string_view, 2> kFieldTimings = {"preset", "runtime"};

// Blank: "Script name cannot be empty"; then a NUL, then the length.
Status check_script_name(std::string_view name);
Status check_script_description(std::string_view description);
// None is no category, and so passes.
Status check_category(const std::optional<std::string>& category);
Status check_category(std::string_view category);
Status check_script_type(std::string_view type);
// A script as it is stored: its name, description, category and type, in this
// order.
Status check_script(std::string_view name, std::string_view description,
                    const std::optional<std::string>& category, std::string_view type);

// A script's name, description and category as a command sets them, judged
// against what the script `stored` holds: a value kept byte for byte as
// stored passes, a changed one is judged as a new script's. Without a stored
// script every value is judged.
Status check_script_change(const std::optional<Script>& stored, std::string_view name,
                           std::string_view description,
                           const std::optional<std::string>& category);

// What any stored script may hold, whatever version stored it, and so what an
// export writes and an import takes back: a name and a category without a NUL
// character, a type of the set. A blank name and texts over the limit were
// stored before the limits were, and travel as they are.
Status check_stored_script(std::string_view name, const std::optional<std::string>& category,
                           std::string_view type);

// The field's name, type and timing.
Status check_field(const FieldDefinition& field);

// A field as a command sets it, judged against the stored field of the same
// name (none: a new field): a name, type or timing kept as stored passes.
Status check_field_change(const FieldDefinition& field, const FieldDefinition* stored);

// A page's field for the script `script_id`: the field itself, judged as
// check_field_change judges it against `stored`, and the script it names,
// which must be that one.
Status check_field_request(const CreateInputFieldRequest& field, std::string_view script_id,
                           const FieldDefinition* stored = nullptr);

// A type outside kFieldTypes, stored before the rules, is drawn and run as a
// text field: "text" for it, the type itself otherwise.
std::string_view field_type_as_used(std::string_view type);

// A timing outside kFieldTimings, stored before the rules (none, or another
// case such as "Runtime"), is shown as a preset field, as anything but
// "runtime" is: "preset" for it, the timing itself otherwise.
std::string_view field_timing_as_shown(std::string_view timing);

// A NUL in the name of a batch, a schedule or the like: "<what> must not
// contain a NUL character", e.g. check_no_nul(name, "Batch name").
Status check_no_nul(std::string_view text, std::string_view what);

// A value as a refusal quotes it: any length may come in, so only its first
// 60 characters are shown, then "…".
std::string shown_value(std::string_view value);

// The number of characters of UTF-8 text (its bytes that begin one).
std::size_t characters_in(std::string_view utf8);

}  // namespace dovex::db
