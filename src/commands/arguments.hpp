#pragma once

// Reading a command's arguments from the page's argument object. Every failure
// is the text the page receives: "invalid args `<key>` for command `<command>`:
// <detail>", where the detail is the JSON reader's message or one of the two
// fixed texts for a missing key and a raw-bytes payload. A command declares
// its arguments once, as the typed descriptors of `arg::` below; the
// dispatcher reads them in that order and hands the body their values.

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "commands/signature.hpp"
#include "execution/launch_source.hpp"
#include "json/reader.hpp"
#include "util/result.hpp"

namespace dovex::commands {

// A payload sent as raw bytes instead of a JSON value.
struct RawBytes {
  std::vector<std::uint8_t> bytes;
};

using Payload = std::variant<nlohmann::json, RawBytes>;

using ValueMap = std::map<std::string, nlohmann::json>;

class Arguments {
 public:
  Arguments(std::string_view command, const Payload& payload)
      : command_(command), payload_(payload) {}

  Result<std::string> text(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  Result<std::uint32_t> u32(std::string_view key) const;
  Result<double> number(std::string_view key) const;
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  Result<std::optional<std::int64_t>> optional_i64(std::string_view key) const;
  Result<std::optional<std::uint64_t>> optional_u64(std::string_view key) const;
  Result<std::optional<execution::LaunchSource>> optional_launch_source(std::string_view key) const;
  Result<std::vector<std::string>> texts(std::string_view key) const;
  Result<std::map<std::string, std::string>> text_map(std::string_view key) const;
  Result<ValueMap> value_map(std::string_view key) const;
  Result<std::optional<std::map<std::string, ValueMap>>> optional_value_maps(
      std::string_view key) const;

  // A value read by one of the record readers (request records, field lists).
  template <class Read>
  auto record(std::string_view key, Read&& read) const
      -> std::invoke_result_t<Read, const nlohmann::json&> {
    return read_required(key, std::forward<Read>(read));
  }

 private:
  template <class Read>
  auto read_required(std::string_view key, Read&& read) const
      -> std::invoke_result_t<Read, const nlohmann::json&> {
    auto value = required(key);
    if (!value) return fail(value.error());
    return wrap(key, read(**value));
  }
  template <class T, class Read>
  Result<std::optional<T>> read_optional(std::string_view key, Read read) const;

  // The value under the key; a missing key (or a payload that is no object)
  // fails for a required argument.
  Result<const nlohmann::json*> required(std::string_view key) const;
  // The value under the key, or none when it is absent or null.
  Result<const nlohmann::json*> optional(std::string_view key) const;

  template <class T>
  Result<T> wrap(std::string_view key, Result<T> read) const {
    if (read) return read;
    return fail(invalid(key, read.error()));
  }
  std::string invalid(std::string_view key, std::string_view detail) const;

  std::string_view command_;
  const Payload& payload_;
};

// One declared argument: its key and type as the signature lists them, and
// the read of its value as the C++ type `T` the body receives.
template <class T>
struct Argument {
  using type = T;
  ArgumentSpec spec;
  std::function<Result<T>(const Arguments&, std::string_view key)> read;

  Result<T> operator()(const Arguments& arguments) const { return read(arguments, spec.key); }
};

// Argument declarations as the table writes them: arg::text("id").
namespace arg {
inline Argument<std::string> text(std::string_view key) {
  return {{key, ArgType::Text}, &Arguments::text};
}
inline Argument<bool> boolean(std::string_view key) {
  return {{key, ArgType::Boolean}, &Arguments::boolean};
}
inline Argument<std::uint32_t> u32(std::string_view key) {
  return {{key, ArgType::U32}, &Arguments::u32};
}
inline Argument<double> number(std::string_view key) {
  return {{key, ArgType::Number}, &Arguments::number};
}
inline Argument<std::vector<std::string>> texts(std::string_view key) {
  return {{key, ArgType::Texts}, &Arguments::texts};
}
inline Argument<std::map<std::string, std::string>> text_map(std::string_view key) {
  return {{key, ArgType::TextMap}, &Arguments::text_map};
}
inline Argument<ValueMap> value_map(std::string_view key) {
  return {{key, ArgType::ValueMap}, &Arguments::value_map};
}
// A record read by `read` (a request record, a field list); `holds` names it
// for the listing, e.g. "CreateScriptRequest".
template <class Read>
auto record(std::string_view key, std::string_view holds, Read read)
    -> Argument<typename std::invoke_result_t<Read, const nlohmann::json&>::value_type> {
  return {{key, ArgType::Record, holds}, [read](const Arguments& arguments, std::string_view at) {
            return arguments.record(at, read);
          }};
}
inline Argument<std::optional<std::string>> optional_text(std::string_view key) {
  return {{key, ArgType::OptionalText}, &Arguments::optional_text};
}
inline Argument<std::optional<std::int64_t>> optional_i64(std::string_view key) {
  return {{key, ArgType::OptionalI64}, &Arguments::optional_i64};
}
inline Argument<std::optional<std::uint64_t>> optional_u64(std::string_view key) {
  return {{key, ArgType::OptionalU64}, &Arguments::optional_u64};
}
inline Argument<std::optional<execution::LaunchSource>> optional_source(std::string_view key) {
  return {{key, ArgType::OptionalSource}, &Arguments::optional_launch_source};
}
inline Argument<std::optional<std::map<std::string, ValueMap>>> optional_value_maps(
    std::string_view key) {
  return {{key, ArgType::OptionalValueMaps}, &Arguments::optional_value_maps};
}
}  // namespace arg

}  // namespace dovex::commands
