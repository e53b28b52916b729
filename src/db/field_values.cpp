#include "db/field_values.hpp"

#include "crypto/field_cipher.hpp"
#include "path_utils/path_utils.hpp"

namespace dovex::db {

bool is_path_field(std::string_view field_type) {
  return field_type == "file" || field_type == "directory";
}

Result<std::string> encrypt_for_storage(std::string_view value) {
  if (value.empty()) return std::string();
  return crypto::encrypt_field_value(value);
}

Result<std::string> encode_field_value(std::string_view field_type, std::string_view value) {
  if (!is_path_field(field_type)) return encrypt_for_storage(value);
  return encrypt_for_storage(paths::portable_path_value(paths::normalize_path_value(value)));
}

std::optional<std::string> decode_field_value(std::string_view stored) {
  auto plain = crypto::decrypt_field_value(stored);
  if (!plain) return std::nullopt;
  return std::move(*plain);
}

std::optional<std::string> read_field_value(std::string_view field_type,
                                            const std::optional<std::string>& stored) {
  if (!stored) return std::nullopt;
  auto plain = decode_field_value(*stored);
  if (!plain || !is_path_field(field_type)) return plain;
  // Each path of the value (one path or a JSON array of them) gets its token
  // expanded; "/" already is the native separator here.
  return paths::expand_path_value(*plain);
}

}  // namespace dovex::db
