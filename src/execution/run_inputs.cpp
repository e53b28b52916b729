#include "execution/run_inputs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "db/field_values.hpp"
#include "json/write.hpp"
#include "path_utils/path_utils.hpp"
#include "util/ascii.hpp"
#include "util/utf8.hpp"

namespace dovex::execution {
namespace {

using nlohmann::json;

const db::InputField* field_named(const std::vector<db::InputField>& fields,
                                  const std::string& name) {
  const auto found = std::ranges::find(fields, name, &db::InputField::name);
  return found == fields.end() ? nullptr : &*found;
}

// A sign the number readers below accept: std::from_chars takes a leading '-'
// but never a '+', so the sign is read here and the rest handed on unsigned.
struct SignedText {
  bool negative = false;
  std::string_view magnitude;
};

std::optional<SignedText> split_sign(std::string_view text) {
  SignedText split{false, text};
  if (text.starts_with('+') || text.starts_with('-')) {
    split.negative = text.front() == '-';
    split.magnitude.remove_prefix(1);
  }
  // "+-5" and "--5" would otherwise reach from_chars as a signed "-5".
  if (split.magnitude.empty() || split.magnitude.front() == '+' || split.magnitude.front() == '-') {
    return std::nullopt;
  }
  return split;
}

// A signed decimal integer and nothing else; none when it does not fit.
std::optional<std::int64_t> read_integer(std::string_view text) {
  const std::optional<SignedText> split = split_sign(text);
  if (!split || !std::ranges::all_of(split->magnitude, is_ascii_digit)) return std::nullopt;
  // The '-' stays in the text read, so that the most negative value, whose
  // magnitude has no positive counterpart, is read too.
  const std::string_view digits = split->negative ? text : split->magnitude;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// A finite decimal number ("1e3", ".5", "5.", "-0.5", "+5"). The words inf,
// infinity and nan are read by from_chars but are no number a script should
// get, and a value too large for a double is refused rather than made infinite.
std::optional<double> read_finite_double(std::string_view text) {
  const std::optional<SignedText> split = split_sign(text);
  if (!split) return std::nullopt;
  const std::string_view magnitude = split->magnitude;
  double value = 0;
  const auto [end, error] = std::from_chars(magnitude.data(), magnitude.data() + magnitude.size(),
                                            value, std::chars_format::general);
  if (error != std::errc{} || end != magnitude.data() + magnitude.size()) return std::nullopt;
  if (!std::isfinite(value)) return std::nullopt;
  return split->negative ? -value : value;
}

// Whole values of a double that an int64 holds exactly: -2^63 is, 2^63 is not.
std::optional<std::int64_t> whole_double_as_integer(double value) {
  constexpr double kTwoToThe63 = 9223372036854775808.0;
  if (std::trunc(value) != value) return std::nullopt;
  if (value < -kTwoToThe63 || value >= kTwoToThe63) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

Result<json> coerce_integer_text(const db::InputField& field, const std::string& trimmed) {
  if (const auto integer = read_integer(trimmed)) return json(*integer);
  // "1e3" and "12.0" name whole numbers too. One beyond the int64 range is an
  // error: turning it into the largest int64 would hand the script another number.
  if (const auto number = read_finite_double(trimmed)) {
    if (const auto integer = whole_double_as_integer(*number)) return json(*integer);
  }
  return fail(fmt::format("数値変換失敗: フィールド「{}」の値「{}」は整数として認識できません",
                          field.name, trimmed));
}

Result<json> coerce_number_text(const db::InputField& field, const std::string& trimmed) {
  if (const auto number = read_finite_double(trimmed)) return json(*number);
  return fail(fmt::format("数値変換失敗: フィールド「{}」の値「{}」は数値として認識できません",
                          field.name, trimmed));
}

Result<json> coerce_number_value(const db::InputField& field, const json& value) {
  if (value.is_number()) return value;
  if (!value.is_string()) {
    return fail(
        fmt::format("数値変換失敗: フィールド「{}」の値が文字列ではありません", field.name));
  }
  const std::string trimmed = trim_unicode(value.get_ref<const std::string&>());
  return field.integer_only ? coerce_integer_text(field, trimmed)
                            : coerce_number_text(field, trimmed);
}

json expand_path_tokens_in_value(const json& value) {
  if (value.is_string()) return paths::expand_path_value(value.get_ref<const std::string&>());
  if (value.is_array()) {
    return json(paths::expand_tokens_in_json(value.get_ref<const json::array_t&>()));
  }
  return value;
}

bool is_empty_value(const json& value) {
  return value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty());
}

Result<json> coerce_member(const db::InputField* field, const json& value) {
  if (field == nullptr) return value;
  if (field->allow_empty && is_empty_value(value)) return json(nullptr);
  if (db::is_path_field(field->field_type)) return expand_path_tokens_in_value(value);
  if (field->field_type == "number") return coerce_number_value(*field, value);
  return value;
}

// The text a value is stored as: a string as it is, anything else as JSON.
std::string last_value_text(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  return dovex::json::compact_text(value);
}

}  // namespace

std::string preset_default_value(const db::InputField& field) {
  if (field.default_value) return *field.default_value;
  if (field.field_type == "checkbox") return "false";
  return "";
}

json build_run_inputs(const std::vector<db::InputField>& fields, const json& caller_inputs) {
  json inputs = json::object();
  for (const db::InputField& field : fields) {
    if (field.timing == "preset") inputs[field.name] = preset_default_value(field);
  }
  if (caller_inputs.is_object()) {
    for (const auto& [name, value] : caller_inputs.items()) inputs[name] = value;
  }
  return inputs;
}

Result<json> coerce_runtime_inputs(const std::vector<db::InputField>& fields, const json& inputs) {
  if (!inputs.is_object()) return inputs;
  json coerced = json::object();
  for (const auto& [name, value] : inputs.items()) {
    coerced[name] = DOVEX_TRY(coerce_member(field_named(fields, name), value));
  }
  return coerced;
}

std::map<std::string, std::string> collect_last_values(const std::vector<db::InputField>& fields,
                                                       const json& inputs) {
  std::map<std::string, std::string> last_values;
  if (!inputs.is_object()) return last_values;
  for (const db::InputField& field : fields) {
    if (field.timing != "runtime") continue;
    const auto member = inputs.find(field.name);
    if (member == inputs.end()) continue;
    std::string text = last_value_text(*member);
    // Stored portable, so that the value still names the user's folder when
    // the library is used under another home folder.
    if (db::is_path_field(field.field_type))
      text = paths::portable_path_value(paths::normalize_path_value(text));
    last_values[field.name] = std::move(text);
  }
  return last_values;
}

}  // namespace dovex::execution
