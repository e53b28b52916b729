#pragma once

// The payload of a password-protected export: Base64 of
// salt[16] || nonce[12] || AES-256-GCM ciphertext || tag[16], no associated
// data, under a key derived from the salt and the password's UTF-8 bytes:
//   U1 = HMAC-SHA256(key = salt, message = password)
//   Ui = HMAC-SHA256(key = U(i-1), message = password), i = 2 .. rounds
//   key = U1 ^ U2 ^ ... ^ U(rounds)
// This is not PBKDF2 (whose HMAC is keyed with the password and fed the salt
// with a block index): a PBKDF2 routine gives another key.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace dovex::exchange {

inline constexpr std::uint32_t kPayloadKeyRounds = 100'000;
inline constexpr std::size_t kPayloadSaltSize = 16;
inline constexpr std::size_t kPayloadNonceSize = 12;

using Digest = std::array<std::uint8_t, 32>;
using PayloadSalt = std::array<std::uint8_t, kPayloadSaltSize>;
using PayloadNonce = std::array<std::uint8_t, kPayloadNonceSize>;

Digest hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message);

// Derived anew for every call and never kept; `rounds` is at least 1.
Digest derive_payload_key(std::span<const std::uint8_t> salt, std::string_view password,
                          std::uint32_t rounds = kPayloadKeyRounds);

// The plaintext bytes (not checked for UTF-8), or one of:
// "Base64 decode failed: <decoder's message>", "Invalid encrypted data: too
// short", "Failed to create cipher: <message>", "Decryption failed: wrong
// password or corrupted data".
Result<std::string> decrypt_export_payload(std::string_view payload, std::string_view password,
                                           std::uint32_t rounds = kPayloadKeyRounds);

// The payload of the plaintext under a fresh random salt and nonce.
Result<std::string> encrypt_export_payload(std::string_view plaintext, std::string_view password);

// The same with the salt and nonce given.
Result<std::string> seal_export_payload(std::string_view plaintext, std::string_view password,
                                        const PayloadSalt& salt, const PayloadNonce& nonce,
                                        std::uint32_t rounds = kPayloadKeyRounds);

}  // namespace dovex::exchange
