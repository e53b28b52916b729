#include "exchange/export_parse.hpp"

#include <map>

#include "json/json_text.hpp"
#include "util/utf8.hpp"

namespace dovex::exchange {

namespace {

constexpr std::string_view kInvalidFormat = "Invalid file format";

template <class Record>
Result<ParsedExportFile> with_prefix(Result<Record> read, std::string_view prefix) {
  if (!read) return fail(std::string(prefix) + read.error());
  return ParsedExportFile(std::move(*read));
}

// The wrapper's parsed value is let go before the payload is decrypted: the
// file's text, the payload and its plaintext are enough at once.
Result<ParsedExportFile> read_encrypted(nlohmann::json value, bool bundle,
                                        const std::optional<std::string>& password,
                                        std::uint32_t rounds) {
  auto wrapper = read_encrypted_export_file_seq(value);
  value = nullptr;
  if (!wrapper) return fail("Invalid encrypted file: " + wrapper.error());
  DOVEX_CHECK(check_export_version(wrapper->version));
  if (!password) return fail(std::string(kPasswordNeeded));
  const std::string plain = DOVEX_TRY(decrypt_export_payload(wrapper->payload, *password, rounds));
  wrapper->payload = std::string();
  if (auto bad = utf8_error(plain)) return fail("UTF-8 decode failed: " + *bad);
  // The outer format decides what the inner text is read as.
  if (bundle) return with_prefix(parse_export_bundle_text(plain), "Invalid decrypted bundle: ");
  return with_prefix(parse_export_file_text(plain), "Invalid decrypted data: ");
}

using Members = std::map<std::string, json::JsonText>;

// The whole text checked as one JSON value, with the failures of
// parse_json_text, and nothing built: the members of its object, each key
// with a reader at its value (a repeated key keeps the later), or none when
// it holds another value.
Result<std::optional<Members>> top_level_members(std::string_view text) {
  json::JsonText reader(text);
  std::optional<Members> members;
  if (reader.peek() == '{') {
    members.emplace();
    DOVEX_CHECK(reader.read_members([&](std::string& key, json::JsonText& at) -> Status {
      members->insert_or_assign(std::move(key), at);
      return at.skip_value();
    }));
  } else {
    DOVEX_CHECK(reader.skip_value());
  }
  DOVEX_CHECK(reader.finish());
  return members;
}

// The object as parse_json_text would have answered it.
Result<nlohmann::json> parsed_object(const Members& members) {
  nlohmann::json object = nlohmann::json::object();
  for (auto [key, at] : members) object[key] = DOVEX_TRY(at.read_value());
  return object;
}

}  // namespace

Status check_export_version(std::uint32_t version) {
  if (version > 1) return fail("Unsupported version");
  return {};
}

Result<ParsedExportFile> parse_export_file(std::string_view text,
                                           const std::optional<std::string>& password,
                                           std::uint32_t rounds) {
  auto members = top_level_members(text);
  if (!members) return fail(std::string(kInvalidFormat) + ": " + members.error());
  if (!*members) return fail(std::string(kInvalidFormat));
  const auto format = (*members)->find("format");
  if (format == (*members)->end()) return fail(std::string(kInvalidFormat));
  const nlohmann::json format_value = DOVEX_TRY(json::JsonText(format->second).read_value());
  if (!format_value.is_string()) return fail(std::string(kInvalidFormat));
  const auto& name = format_value.get_ref<const std::string&>();

  // A bundle may hold any number of scripts: it is read entry by entry. The
  // other files are one script or one payload, read as one parsed value.
  if (name == kBundleFormat) {
    return with_prefix(read_export_bundle_members(**members), "Invalid bundle file: ");
  }
  if (name == kSingleFormat) {
    const auto value = DOVEX_TRY(parsed_object(**members));
    return with_prefix(read_export_file_seq(value), "Invalid file format: ");
  }
  if (name == kEncryptedSingleFormat || name == kEncryptedBundleFormat) {
    return read_encrypted(DOVEX_TRY(parsed_object(**members)), name == kEncryptedBundleFormat,
                          password, rounds);
  }
  return fail(std::string(kInvalidFormat));
}

}  // namespace dovex::exchange
