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

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "db/field_definition.hpp"
#include "db/requests.hpp"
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

// The field's name, type and timing.
Status check_field(const FieldDefinition& field);

// A page's field for the script `script_id`: the field itself, and the script
// it names, which must be that one.
Status check_field_request(const CreateInputFieldRequest& field, std::string_view script_id);

// A NUL in the name of a batch, a schedule or the like: "<what> must not
// contain a NUL character", e.g. check_no_nul(name, "Batch name").
Status check_no_nul(std::string_view text, std::string_view what);

// A value as a refusal quotes it: any length may come in, so only its first
// 60 characters are shown, then "…".
std::string shown_value(std::string_view value);

// The number of characters of UTF-8 text (its bytes that begin one).
std::size_t characters_in(std::string_view utf8);

}  // namespace dovex::db
