/*
 * Turns members of a command's JSON argument object into C++ values, or into an error text that
 * names the key and the command. Each public reader pairs a key with a value reader; read_required
 * and read_optional find the member through required and optional, run the reader and wrap its
 * failure with invalid. Lookup failures come back already wrapped and are passed on unchanged.
 * Command name and payload are only borrowed, so both must outlive the Arguments object.
 */
#include "commands/arguments.hpp"

#include <fmt/format.h>

#include <limits>

namespace dovex::commands {

using Json = nlohmann::json;
namespace reader = dovex::json;

namespace {

// An unsigned 64-bit reader beside the signed ones of the record readers.
Result<std::uint64_t> read_u64(const Json& value) {
  // The unsigned test must come first, because is_number_integer is also true for unsigned values:
  // 18446744073709551615 read as a signed number would be -1 and be refused.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    if (value.get<std::int64_t>() >= 0)
      return static_cast<std::uint64_t>(value.get<std::int64_t>());
    // A negative integer has the right type but a value out of range, so -1 fails here, while 1.5
    // or "7" gets the type failure below.
    return fail(reader::value_failure(value, "u64"));
  }
  return fail(reader::type_failure(value, "u64"));
}

Result<execution::LaunchSource> launch_source_named(const std::string& text) {
  if (auto source = execution::launch_source_from(text)) return *source;
  // The known names are joined as `a`, `b`, so the page sees every accepted spelling.
  std::string expected;
  for (auto name : execution::kLaunchSourceNames) {
    expected += expected.empty() ? "" : ", ";
    expected += fmt::format("`{}`", name);
  }
  return fail(fmt::format("unknown variant `{}`, expected one of {}", text, expected));
}

// A source is its name as a string, or an object whose one member is named
// after it (with the value null).
Result<execution::LaunchSource> read_launch_source(const Json& value) {
  if (value.is_string()) return launch_source_named(value.get_ref<const std::string&>());
  // The size test comes before begin(), which must not be read on an empty object.
  if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    return launch_source_named(value.begin().key());
  }
  return fail(reader::type_failure(value, "string or map"));
}

// Stops at the first member that does not read; its error carries the reader's message without the
// inner key.
template <class T, class ReadMember>
Result<std::map<std::string, T>> read_map(const Json& value, ReadMember read_member) {
  if (!value.is_object()) return fail(reader::type_failure(value, "a map"));
  std::map<std::string, T> out;
  for (const auto& [key, member] : value.items()) {
    auto read = read_member(member);
    if (!read) return fail(read.error());
    out.emplace(key, std::move(*read));
  }
  return out;
}

Result<ValueMap> read_value_map(const Json& value) {
  return read_map<Json>(value, [](const Json& member) -> Result<Json> { return member; });
}

}  // namespace

std::string Arguments::invalid(std::string_view key, std::string_view detail) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, detail);
}

Result<const Json*> Arguments::required(std::string_view key) const {
  // A bytes payload has no keys at all, so it gets its own text instead of the missing-key one.
  if (std::holds_alternative<RawBytes>(payload_)) {
    return fail(invalid(key, fmt::format("command {} expected a value for key {} but the IPC call "
                                         "used a bytes payload",
                                         command_, key)));
  }
  const Json& object = std::get<Json>(payload_);
  if (object.is_object()) {
    // A member that is present but null counts as found; the value reader then accepts or refuses
    // it. The pointer leads into the payload, so no value is copied here.
    if (auto found = object.find(key); found != object.end()) return &*found;
  }
  return fail(invalid(key, fmt::format("command {} missing required key {}", command_, key)));
}

Result<const Json*> Arguments::optional(std::string_view key) const {
  // With a bytes payload required always fails, which gives optional arguments the same error
  // text.
  if (std::holds_alternative<RawBytes>(payload_)) return required(key);
  const Json& object = std::get<Json>(payload_);
  // A payload that is no object, such as null, simply has no optional arguments.
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return nullptr;
  return &*found;
}

Result<std::string> Arguments::text(std::string_view key) const {
  return read_required(key, reader::read_text);
}

Result<bool> Arguments::boolean(std::string_view key) const {
  return read_required(key, reader::read_boolean);
}

Result<std::uint32_t> Arguments::u32(std::string_view key) const {
  return read_required(key, reader::read_u32);
}

Result<double> Arguments::number(std::string_view key) const {
  return read_required(key, reader::read_f64);
}

Result<std::vector<std::string>> Arguments::texts(std::string_view key) const {
  return read_required(key, reader::read_texts);
}

Result<std::map<std::string, std::string>> Arguments::text_map(std::string_view key) const {
  return read_required(
      key, [](const Json& value) { return read_map<std::string>(value, reader::read_text); });
}

Result<ValueMap> Arguments::value_map(std::string_view key) const {
  return read_required(key, read_value_map);
}

// Keeps three outcomes apart: a failed lookup, an absent or null member (an empty optional), and a
// present value, which must read correctly or fail. A malformed optional argument is therefore
// never taken for a missing one.
template <class T, class Read>
Result<std::optional<T>> Arguments::read_optional(std::string_view key, Read read) const {
  auto value = optional(key);
  if (!value) return fail(value.error());
  if (!*value) return std::optional<T>();
  auto read_value = read(**value);
  if (!read_value) return fail(invalid(key, read_value.error()));
  return std::optional<T>(std::move(*read_value));
}

Result<std::optional<std::string>> Arguments::optional_text(std::string_view key) const {
  return read_optional<std::string>(key, reader::read_text);
}

Result<std::optional<std::int64_t>> Arguments::optional_i64(std::string_view key) const {
  return read_optional<std::int64_t>(key, reader::read_i64);
}

Result<std::optional<std::uint64_t>> Arguments::optional_u64(std::string_view key) const {
  return read_optional<std::uint64_t>(key, read_u64);
}

Result<std::optional<execution::LaunchSource>> Arguments::optional_launch_source(
    std::string_view key) const {
  return read_optional<execution::LaunchSource>(key, read_launch_source);
}

Result<std::optional<std::map<std::string, ValueMap>>> Arguments::optional_value_maps(
    std::string_view key) const {
  // Only the whole argument may be null. An inner null, as in {"a": null}, fails because each
  // member must itself be an object.
  return read_optional<std::map<std::string, ValueMap>>(
      key, [](const Json& v) { return read_map<ValueMap>(v, read_value_map); });
}

}  // namespace dovex::commands
