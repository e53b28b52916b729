#include "exchange/export_parse.hpp"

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

Result<ParsedExportFile> read_encrypted(const nlohmann::json& value, bool bundle,
                                        const std::optional<std::string>& password,
                                        std::uint32_t rounds) {
  auto wrapper = read_encrypted_export_file_seq(value);
  if (!wrapper) return fail("Invalid encrypted file: " + wrapper.error());
  DOVEX_CHECK(check_export_version(wrapper->version));
  if (!password) return fail(std::string(kPasswordNeeded));
  const std::string plain = DOVEX_TRY(decrypt_export_payload(wrapper->payload, *password, rounds));
  if (auto bad = utf8_error(plain)) return fail("UTF-8 decode failed: " + *bad);
  // The outer format decides what the inner text is read as.
  if (bundle) return with_prefix(parse_export_bundle_text(plain), "Invalid decrypted bundle: ");
  return with_prefix(parse_export_file_text(plain), "Invalid decrypted data: ");
}

}  // namespace

Status check_export_version(std::uint32_t version) {
  if (version > 1) return fail("Unsupported version");
  return {};
}

Result<ParsedExportFile> parse_export_file(std::string_view text,
                                           const std::optional<std::string>& password,
                                           std::uint32_t rounds) {
  auto value = json::parse_json_text(text);
  if (!value) return fail(std::string(kInvalidFormat) + ": " + value.error());
  if (!value->is_object()) return fail(std::string(kInvalidFormat));
  const auto format = value->find("format");
  if (format == value->end() || !format->is_string()) return fail(std::string(kInvalidFormat));
  const auto& name = format->get_ref<const std::string&>();

  if (name == kSingleFormat) {
    return with_prefix(read_export_file_seq(*value), "Invalid file format: ");
  }
  if (name == kBundleFormat) {
    return with_prefix(read_export_bundle_file_seq(*value), "Invalid bundle file: ");
  }
  if (name == kEncryptedSingleFormat || name == kEncryptedBundleFormat) {
    return read_encrypted(*value, name == kEncryptedBundleFormat, password, rounds);
  }
  return fail(std::string(kInvalidFormat));
}

}  // namespace dovex::exchange
