#pragma once

// Encryption at rest of input-field values (default and last values). A stored
// value is the empty text, "ENC:" + Base64(nonce[12] || AES-256-GCM ciphertext
// || tag[16]), or any other text taken as a plain value. The key is bound to the
// machine: SHA-256 of the host name followed by a label, derived anew on every
// call and never stored.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace dovex::crypto {

inline constexpr std::string_view kEncryptedPrefix = "ENC:";

// Built-in parts of the key; the environment variables DOVEX_FIELD_KEY_LABEL and
// DOVEX_FIELD_KEY_HOST_FALLBACK replace them when set and not empty.
inline constexpr std::string_view kDefaultFieldKeyLabel = "com.dovex.app/field-key/1";  // 25 bytes
inline constexpr std::string_view kDefaultHostFallback = "dovex-nohost-0";              // 14 bytes

using FieldKey = std::array<std::uint8_t, 32>;

// SHA-256(host name || label); the fallback text stands in for a host name
// that cannot be read. Cannot fail.
FieldKey derive_field_key();

// "" for "", otherwise "ENC:" + Base64 under a fresh random nonce. Fails only
// with "Failed to create cipher: ..." or "Encryption failed: ...".
Result<std::string> encrypt_field_value(std::string_view plain);

// "" for "", a text not starting with "ENC:" unchanged, otherwise the plain
// text, or one of: "Base64 decode failed: ...", "Invalid encrypted data: too
// short", "Failed to create cipher: ...", "Decryption failed: wrong key or
// corrupted data", "UTF-8 decode failed: ...".
Result<std::string> decrypt_field_value(std::string_view stored);

}  // namespace dovex::crypto
