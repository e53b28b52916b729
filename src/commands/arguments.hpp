#pragma once

// Reading a command's arguments from the page's argument object. Every failure
// is the text the page receives: "invalid args `<key>` for command `<command>`:
// <detail>", where the detail is the JSON reader's message or one of the two
// fixed texts for a missing key and a raw-bytes payload. Only what the
// command's signature declares may be read, as the type declared.

#include <cstdint>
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
  Arguments(std::string_view command, const Payload& payload, const CommandSignature& signature)
      : command_(command), payload_(payload), signature_(signature) {}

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
    return read_required(key, ArgType::Record, std::forward<Read>(read));
  }

  // Reads the declared argument as its declared type, for a body that only
  // checks what it will read once it is built.
  Status check(const ArgumentSpec& spec) const;

 private:
  template <class Read>
  auto read_required(std::string_view key, ArgType type, Read&& read) const
      -> std::invoke_result_t<Read, const nlohmann::json&> {
    if (auto declared = check_declared(key, type); !declared) return fail(declared.error());
    auto value = required(key);
    if (!value) return fail(value.error());
    return wrap(key, read(**value));
  }
  template <class T, class Read>
  Result<std::optional<T>> read_optional(std::string_view key, ArgType type, Read read) const;

  // A body that reads an argument its signature does not declare (or as
  // another type) is a fault of the table, answered as such.
  Status check_declared(std::string_view key, ArgType type) const;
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
  const CommandSignature& signature_;
};

}  // namespace dovex::commands
