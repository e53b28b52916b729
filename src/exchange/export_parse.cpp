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

Result<ParsedExportFile> read_encrypted(EncryptedExportFile wrapper, bool bundle,
                                        const std::optional<std::string>& password,
                                        std::uint32_t rounds) {
  DOVEX_CHECK(check_export_version(wrapper.version));
  if (!password) return fail(std::string(kPasswordNeeded));
  const std::string plain = DOVEX_TRY(decrypt_export_payload(wrapper.payload, *password, rounds));
  std::string().swap(wrapper.payload);  // an assigned empty text would keep the buffer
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

// The wrapper as read from its parsed object, with the same failures, but its
// payload, about the whole file, taken from the text once: the parsed value
// holds an empty text in its place.
Result<EncryptedExportFile> read_wrapper(const Members& members) {
  nlohmann::json object = nlohmann::json::object();
  std::optional<std::string> payload;
  for (auto [key, at] : members) {
    if (key == "payload" && at.peek() == '"') {
      payload = DOVEX_TRY(at.read_string());
      object[key] = "";
    } else {
      object[key] = DOVEX_TRY(at.read_value());
    }
  }
  auto wrapper = read_encrypted_export_file_seq(object);
  if (!wrapper) return fail("Invalid encrypted file: " + wrapper.error());
  if (payload) wrapper->payload = std::move(*payload);
  return wrapper;
}

}  // namespace

Status check_export_version(std::uint32_t version) {
  if (version > 1) return fail("Unsupported version");
  return {};
}

Status check_single_script(std::string_view name, std::string_view code) {
  if (trim_unicode(name).empty() && trim_unicode(code).empty()) {
    return fail("Script name and code are required");
  }
  return {};
}

Result<ParsedExportFile> parse_export_file(std::string text,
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
    const bool bundle = name == kEncryptedBundleFormat;
    auto wrapper = DOVEX_TRY(read_wrapper(**members));
    // The payload is all the text held: the text goes before it is decrypted
    // (swapped, as an assigned empty text would keep the buffer).
    members->reset();
    std::string().swap(text);
    return read_encrypted(std::move(wrapper), bundle, password, rounds);
  }
  return fail(std::string(kInvalidFormat));
}

}  // namespace dovex::exchange
