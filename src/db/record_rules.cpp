/*
 * Judges the values of scripts and fields before they are stored, and turns a refusal into a
 * message that names the value or its kind. Small checks for NUL characters, length and set
 * membership are combined into checks for whole records, which stop at the first failure. The
 * variants that take a stored record skip values that equal the stored ones, so old records that
 * break today's rules can still be edited. Two further functions map unknown field types and
 * timings to a usable default instead of refusing them.
 */
#include "db/record_rules.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "util/utf8.hpp"

namespace dovex::db {

namespace {

constexpr std::size_t kShownCharacters = 60;

// The comparison is exact, case included: "Runtime" is not found in a set that holds "runtime".
template <std::size_t N>
bool is_one_of(const std::array<std::string_view, N>& set, std::string_view value) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

// The limit counts characters, not bytes, and is inclusive: 10,000 characters pass, 10,001 fail.
Status check_length(std::string_view text, std::string_view what) {
  if (characters_in(text) > kMaxTextCharacters) return fail(fmt::format("{} is too long", what));
  return {};
}

}  // namespace

std::string shown_value(std::string_view value) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // Only a byte that begins a character advances the count, so the cut falls between characters.
    // With 61 two-byte characters, the test holds at byte 120, where the 61st begins, and the
    // first 120 bytes are kept; with exactly 60 the loop runs out and the value is returned whole.
    if ((value[i] & 0xC0) != 0x80 && characters++ == kShownCharacters) {
      return std::string(value.substr(0, i)) + "…";
    }
  }
  return std::string(value);
}

// UTF-8 continuation bytes have the bit form 10xxxxxx and are skipped: "aé" is three bytes, 61 C3
// A9, and counts as 2. The text is not validated.
std::size_t characters_in(std::string_view utf8) {
  return static_cast<std::size_t>(
      std::count_if(utf8.begin(), utf8.end(), [](char byte) { return (byte & 0xC0) != 0x80; }));
}

Status check_no_nul(std::string_view text, std::string_view what) {
  if (text.find('\0') != std::string_view::npos) {
    return fail(fmt::format("{} must not contain a NUL character", what));
  }
  return {};
}

Status check_script_name(std::string_view name) {
  // Trimming serves only this test; the name itself is not changed, so surrounding spaces count
  // towards the length.
  if (trim_unicode(name).empty()) return fail("Script name cannot be empty");
  DOVEX_CHECK(check_no_nul(name, "Script name"));
  return check_length(name, "Script name");
}

Status check_script_description(std::string_view description) {
  return check_length(description, "Script description");
}

Status check_category(std::string_view category) {
  DOVEX_CHECK(check_no_nul(category, "Category"));
  return check_length(category, "Category");
}

Status check_category(const std::optional<std::string>& category) {
  if (!category) return {};
  // The explicit view selects the other overload. A plain std::string converts to either parameter
  // type, which would make the call ambiguous.
  return check_category(std::string_view(*category));
}

Status check_script_type(std::string_view type) {
  if (is_one_of(kScriptTypes, type)) return {};
  return fail(fmt::format(R"(Invalid script type "{}" (expected "standard" or "browser"))",
                          shown_value(type)));
}

Status check_script(std::string_view name, std::string_view description,
                    const std::optional<std::string>& category, std::string_view type) {
  DOVEX_CHECK(check_script_name(name));
  DOVEX_CHECK(check_script_description(description));
  DOVEX_CHECK(check_category(category));
  return check_script_type(type);
}

// Each value is judged on its own. If a stored name has 12,000 characters, a command that changes
// only the description passes with that name, but one that also alters the name is refused as too
// long. Testing `!stored` first keeps the null case from being dereferenced.
Status check_script_change(const std::optional<Script>& stored, std::string_view name,
                           std::string_view description,
                           const std::optional<std::string>& category) {
  if (!stored || name != stored->name) DOVEX_CHECK(check_script_name(name));
  if (!stored || description != stored->description) {
    DOVEX_CHECK(check_script_description(description));
  }
  if (!stored || category != stored->group_name) DOVEX_CHECK(check_category(category));
  return {};
}

Status check_stored_script(std::string_view name, const std::optional<std::string>& category,
                           std::string_view type) {
  DOVEX_CHECK(check_no_nul(name, "Script name"));
  if (category) DOVEX_CHECK(check_no_nul(*category, "Category"));
  return check_script_type(type);
}

Status check_field(const FieldDefinition& field) {
  return check_field_change(field, nullptr);
}

Status check_field_change(const FieldDefinition& field, const FieldDefinition* stored) {
  // Only a new field's name is judged, since a stored field is matched by that same name.
  if (!stored) DOVEX_CHECK(check_no_nul(field.name, "Field name"));
  if ((!stored || field.field_type != stored->field_type) &&
      !is_one_of(kFieldTypes, field.field_type)) {
    return fail(fmt::format(R"(Invalid type "{}" of field "{}")", shown_value(field.field_type),
                            shown_value(field.name)));
  }
  if ((!stored || field.timing != stored->timing) && !is_one_of(kFieldTimings, field.timing)) {
    return fail(fmt::format(R"(Invalid timing "{}" of field "{}" (expected "preset" or "runtime"))",
                            shown_value(field.timing), shown_value(field.name)));
  }
  return {};
}

// Ownership is tested before the field's own rules, so a field for another script is refused as
// such even if its type or timing is invalid too.
Status check_field_request(const CreateInputFieldRequest& field, std::string_view script_id,
                           const FieldDefinition* stored) {
  // A field that names another script was meant for that one: saving it here
  // would give this script a field it never had.
  if (field.script_id != script_id) {
    return fail(fmt::format(R"(Field "{}" belongs to another script)", shown_value(field.name)));
  }
  return check_field_change(field, stored);
}

// The result is either the caller's own view or a literal, so it must not outlive the text passed
// in.
std::string_view field_type_as_used(std::string_view type) {
  return is_one_of(kFieldTypes, type) ? type : "text";
}

std::string_view field_timing_as_shown(std::string_view timing) {
  return is_one_of(kFieldTimings, timing) ? timing : "preset";
}

}  // namespace dovex::db
