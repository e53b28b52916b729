#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace dovex::crypto {

inline constexpr std::size_t kGcmTagSize = 16;

// Ends an AES-GCM decryption whose context already holds the key and nonce.
// `plain` is filled only when the tag proves the ciphertext unaltered under
// this key; otherwise it is wiped and left empty, so a wrong key or a changed
// byte never surfaces as a wrong plain value.
bool open_gcm(EVP_CIPHER_CTX* context, const std::uint8_t* ciphertext, std::size_t ciphertext_size,
              std::uint8_t* tag, std::string& plain);

}  // namespace dovex::crypto
